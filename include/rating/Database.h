// Database: the contract of the host's database object. The component reaches
// the database only through this class. Every argument is a Value, handles are
// 16-bit, and every failure is raised as an Error carrying the database's own
// error number and message.
//
// Statement text marks a parameter by its declared name in square brackets
// ("[Customer Key]"). Only declared names are replaced: each is bound through
// the database's own parameter binding, except type code 0 (kVerbatim), whose
// text is placed into the statement as it stands. Square brackets that are not
// a declared name are left alone. Column names match without regard to case.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rating/Error.h>
#include <rating/Value.h>

namespace rating {

// Type codes of parameters and fields.
namespace dbtype {
inline constexpr int32_t kVerbatim = 0;  // text placed into the statement unchanged
inline constexpr int32_t kText = 1;
inline constexpr int32_t kInt16 = 2;
inline constexpr int32_t kInt32 = 3;
inline constexpr int32_t kDouble = 4;
inline constexpr int32_t kMoney = 5;
inline constexpr int32_t kDate = 6;
inline constexpr int32_t kBoolean = 9;
inline constexpr int32_t kKey = 11;        // record, customer and service keys
inline constexpr int32_t kStoredKey = 12;  // a key read or bound as stored, Null included
}  // namespace dbtype

// One parameter declaration of BuildQuery: name (without brackets), type code, initial value.
struct QueryParameter {
    std::string name;
    int32_t type = dbtype::kText;
    Value initial;
};

class Database {
public:
    virtual ~Database() = default;

    // Prepares a statement; option is always 0. Returns a query handle.
    virtual int16_t BuildQuery(int16_t option, const std::string& statement,
                               const std::vector<QueryParameter>& parameters) = 0;
    // Sets the value a declared parameter takes at the next run.
    virtual void SetParameter(int16_t query, const std::string& name, const Value& value) = 0;
    // Runs a query (option is always 1); returns a result-set handle on the first row.
    virtual int16_t Query(int32_t option, int16_t query) = 0;
    // True when the result set has no current row.
    virtual bool Eof(int16_t resultset) = 0;
    // The current row's column as a Value of the type code; Null for a null column.
    virtual Value GetField(int16_t resultset, const std::string& column, int32_t type) = 0;
    // The column read as text (GetField with kText, then toText()) or as a
    // 32-bit integer (kInt32, then toInt32()): the same results and the same
    // errors, a null column included. An adapter may read them without making
    // a Value; these do it through GetField. On an error the text is unchanged.
    virtual void GetText(int16_t resultset, const std::string& column, std::string& text) {
        text = GetField(resultset, column, dbtype::kText).toText();
    }
    virtual int32_t GetInt32(int16_t resultset, const std::string& column) {
        return GetField(resultset, column, dbtype::kInt32).toInt32();
    }
    virtual void MoveNext(int16_t resultset) = 0;
    // Runs an UPDATE or INSERT.
    virtual void Execute(int16_t query) = 0;
    // Releases a result set; handle 0 is accepted and does nothing.
    virtual void CloseResultset(int16_t resultset, bool flag) = 0;
    // Releases a statement; handle 0 is accepted and does nothing.
    virtual void CloseQuery(int16_t query, bool flag) = 0;

    // Savepoints that make a rating call atomic. Savepoint begins a transaction
    // when none is open (an immediate one where the database distinguishes it)
    // and nests inside a transaction the host holds. Release commits what the
    // savepoint covered into the enclosing transaction (or commits, when the
    // savepoint began it); RollbackToSavepoint undoes it and ends the savepoint.
    virtual void Savepoint(const std::string& name) = 0;
    virtual void ReleaseSavepoint(const std::string& name) = 0;
    virtual void RollbackToSavepoint(const std::string& name) = 0;

    // The database as messages name it: the URL openDatabase opened, a
    // password masked; "" when the object does not know it.
    virtual std::string displayName() const { return std::string(); }
};

// Whether openDatabase may create an SQLite database file.
enum class OpenMode {
    Existing,  // the file must exist (a mistyped path is an error, not a new empty database)
    Create,    // a missing file is created, empty
};

// Opens a database by URL: "sqlite:PATH", a bare path, ":memory:", or
// "postgresql://..." / "postgres://..." (when built with PostgreSQL support).
// An SQLite file must exist unless mode is OpenMode::Create or the URL is a
// "file:" URI asking for it ("sqlite:file:billing.db?mode=rwc"); ":memory:"
// and an in-memory URI ("mode=memory") are made anew either way. A
// PostgreSQL database is never created.
//
// Raises Error when the database cannot be opened, its text naming the
// database: "cannot open the database URL: no such file" with
// number errors::kFileNotFound (53) for a missing SQLite file; "cannot open
// the database URL: reason" with SQLite's own result code for a file that is
// no database, a folder or one without permission; the PostgreSQL adapter's
// "PostgreSQL error 08001: cannot connect to URL: reason". A password in the
// URL never appears in the error text (shownDatabaseUrl).
std::shared_ptr<Database> openDatabase(const std::string& url, OpenMode mode = OpenMode::Existing);

// The URL as messages show it: a password in a PostgreSQL URL replaced by
// "***" (user:password@ and password=); an SQLite URL as it stands.
std::string shownDatabaseUrl(const std::string& url);

}  // namespace rating
#pragma GCC visibility pop
