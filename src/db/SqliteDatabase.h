// SqliteDatabase: the database object contract over the SQLite C API, for an
// embedded database file or an in-memory database. One connection per object;
// an object is used by one thread at a time (one object per worker thread).
//
// Statements: a query handle keeps the statement text and its declared
// parameters. The text is expanded in one pass: every "[Name]" of a declared
// parameter becomes a numbered SQLite parameter bound with the parameter's
// value, except type code 0, whose value's text is spliced in as it stands.
// Brackets that do not name a declared parameter are left alone. The text is
// split at BuildQuery; a text without a spliced parameter is expanded then,
// once, and one with a spliced parameter at each run. The prepared statements
// are cached by their expanded text and reused; a result set is SQLite's own
// cursor over one of them. The savepoint and transaction commands of
// Savepoint, ReleaseSavepoint and RollbackToSavepoint are prepared once and kept.
//
// Values bound: text as text; 16/32-bit integers and booleans (0/1) as
// integers; doubles as reals; Money as an integer when whole, else as the text
// of its exact decimal; Dates as ISO text ("YYYY-MM-DD" at midnight, else
// "YYYY-MM-DD HH:MM:SS"); Null as NULL. Empty binds as "" for a text parameter,
// 0 for a numeric one and NULL otherwise.
//
// Fields read (GetField): a NULL column gives Null for every type code (the
// text and boolean readers of the component then fail on it, which is why the
// schema declares those columns NOT NULL). Otherwise by type code: 1 text;
// 2 and 3 integers (rounded halves to even, range checked); 4 double;
// 5 Money read exactly from the stored integer or decimal text; 6 Date from ISO
// text (or month/day/year text, or a number taken as a day serial); 9 boolean
// (numbers: not 0); 11 key: an integer as a 32-bit integer when it fits, else
// as a double; 12 and any other code: the value as stored. GetText and
// GetInt32 read a text or an integer column straight from SQLite, and any
// other as GetField does before converting.
//
// Errors: every SQLite failure raises Error(extended result code, message).
// The adapter's own refusals use SQLite's codes too: SQLITE_MISUSE (21) for a
// handle that is not open, SQLITE_RANGE (25) for an unknown parameter or
// column, SQLITE_ERROR (1) for reading past the last row or a bad savepoint name.
//
// Handles are 16-bit, start at 1 and are unique among the open queries and
// result sets of the object; numbers are reused only after their handle closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <rating/Database.h>

#include "core/Collection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rating {

class SqliteDatabase : public Database {
public:
    // Opens (creating when missing) the database file at path, or an in-memory
    // database for ":memory:". A file database runs in WAL mode with a busy
    // timeout of 5 seconds, so several connections can work on one file.
    //
    // The first object made before SQLite is initialised also sets two of
    // SQLite's process-wide settings (a host that initialised SQLite itself
    // keeps its own):
    // - memory statistics off: they take one process-wide mutex on every
    //   allocation, which serialises connections working on different
    //   threads; the adapter reads none;
    // - savepoint and statement journals held in memory: a rating call inside
    //   a longer transaction (the host's, or a batch of calls) journals each
    //   page it changes for its savepoint, and beyond 64 KiB SQLite would write
    //   that journal to a temporary file, page by page, and read it back on a
    //   rollback, for the rest of the transaction. The journal holds the pages
    //   the open savepoints changed. (`PRAGMA temp_store=MEMORY` would do it
    //   per connection, but also moves transient tables into memory, whose
    //   page buffers then take SQLite's page-memory mutex far more often.)
    explicit SqliteDatabase(const std::string& path);
    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    int16_t BuildQuery(int16_t option, const std::string& statement,
                       const std::vector<QueryParameter>& parameters) override;
    void SetParameter(int16_t query, const std::string& name, const Value& value) override;
    int16_t Query(int32_t option, int16_t query) override;
    bool Eof(int16_t resultset) override;
    Value GetField(int16_t resultset, const std::string& column, int32_t type) override;
    void GetText(int16_t resultset, const std::string& column, std::string& text) override;
    int32_t GetInt32(int16_t resultset, const std::string& column) override;
    void MoveNext(int16_t resultset) override;
    void Execute(int16_t query) override;
    void CloseResultset(int16_t resultset, bool flag) override;
    void CloseQuery(int16_t query, bool flag) override;

    void Savepoint(const std::string& name) override;
    void ReleaseSavepoint(const std::string& name) override;
    void RollbackToSavepoint(const std::string& name) override;

    // Runs SQL text of one or more statements without parameters (schema
    // scripts, a host's own BEGIN / COMMIT).
    void executeScript(const std::string& sql);

    // Counters for tests and benchmarks: statements prepared by SQLite (the
    // savepoint and transaction commands included, each prepared once), and
    // statements run (each Query and each Execute).
    uint64_t preparedStatementCount() const { return prepared_; }
    uint64_t executedStatementCount() const { return executed_; }
    // Open handles (queries plus result sets).
    size_t openHandleCount() const { return openQueries_ + openResultsets_; }
    // Cached statements not in use.
    size_t cachedStatementCount() const { return idle_; }

    sqlite3* handle() const { return db_; }

    std::string displayName() const override { return displayName_; }
    // The URL openDatabase opened the object by (the path when made directly).
    void setDisplayName(std::string name) { displayName_ = std::move(name); }

private:
    // The text of a query split once, at BuildQuery, into literal pieces and
    // references to declared parameters; the names folded once.
    struct TextPiece {
        size_t from = 0, length = 0;  // a literal piece of the text
        int parameter = -1;           // or a declared parameter (0-based)
    };
    struct Prepared;
    struct QueryState {
        std::string text;
        std::vector<QueryParameter> parameters;  // current values in `initial`
        std::vector<std::string> foldedNames;
        std::vector<TextPiece> pieces;
        std::vector<int> bound;  // the bound parameters (0-based), ascending, each once
        bool verbatim = false;   // a verbatim parameter is spliced in: the text changes with its value
        std::string expanded;    // the expanded text when it cannot change
        // The statement of the last run of the expanded text: taken again
        // without looking the text up while it is idle and no cached statement
        // has been finalized since (finalized_ counts them).
        mutable Prepared* lastStatement = nullptr;
        mutable uint64_t lastFinalized = 0;
        // Where SetParameter looks first: callers set a query's parameters in
        // the order they were declared, by the names they were declared with.
        size_t nextParameter = 0;
    };
    // The columns of a prepared statement, found by name.
    struct Columns {
        std::unordered_map<std::string, int, CaseBlindIndex::FoldHash, CaseBlindIndex::FoldEqual> folded;
        // The names as SQLite reports them -> the index their folded name
        // finds: a field asked for by its own spelling is found at once.
        std::unordered_map<std::string, int> exact;
        int reprepared = -1;  // SQLite's re-prepare count when they were read
        // The names as SQLite reports them, by position: rows are read column
        // after column in the same order, so the column after the last one
        // read is tried first.
        std::vector<std::string> names;
    };
    // A prepared statement, idle (in the cache) or in use by a run.
    struct Prepared {
        std::string sql;  // the expanded text (the cache key)
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
        uint64_t lastUse = 0;
        Columns columns;
        // The texts bound to the statement, by parameter index - 1, one slot
        // per parameter of the statement, made when it is prepared. SQLite
        // reads a bound text where it lies here, without a copy of its own:
        // a slot changes only when its parameter is bound again, and the
        // slots never move, so what SQLite points at stays valid until the
        // statement is finalized. The bindings are not cleared after a run:
        // the next one binds every parameter again (see prepareRun). A slot
        // keeps the storage of the longest text bound to it while the
        // statement stays cached.
        std::vector<std::string> texts;
    };
    struct ResultsetState {
        Prepared* statement = nullptr;  // nullptr: the slot is free
        sqlite3_stmt* stmt = nullptr;
        const Columns* columns = nullptr;
        int nextColumn = 0;  // the column GetField tries first
        int16_t handle = 0;
        bool eof = true;
    };

    // The commands of one savepoint name (owned by commands_).
    struct SavepointCommands {
        std::string name;
        sqlite3_stmt* savepoint = nullptr;
        sqlite3_stmt* release = nullptr;
        sqlite3_stmt* rollback = nullptr;
    };

    [[noreturn]] void raise() const;
    void check(int rc) const;
    int16_t nextHandle();
    QueryState& queryState(int16_t query);
    ResultsetState& resultsetState(int16_t resultset);
    // Expands the text of a query and returns a statement with its values bound.
    Prepared* prepareRun(const QueryState& q);
    Prepared* acquire(const std::string& sql);
    void release(Prepared* statement);
    // The statement's columns, read again when SQLite prepared it anew.
    const Columns& columns(Prepared& statement);
    void step(ResultsetState& rs);
    // The position of a column of the current row (raises for an unknown
    // column, then for no current row).
    int currentColumn(ResultsetState& rs, const std::string& column);
    void bind(Prepared& statement, int index, const QueryParameter& p);
    // The command of that savepoint name, prepared once and kept (slot: the
    // member of SavepointCommands that holds it).
    void savepointCommand(const char* verb, sqlite3_stmt* SavepointCommands::*slot, const std::string& name);
    // Runs a statement without parameters or rows (savepoint and transaction
    // commands), prepared once and kept.
    void runCommand(const std::string& sql);
    sqlite3_stmt* command(const std::string& sql);
    void runStatement(sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    std::string displayName_;
    int16_t lastHandle_ = 0;
    // Open queries by handle number (an empty slot is not open); the open
    // result sets are in resultsets_ below.
    std::vector<std::unique_ptr<QueryState>> queries_;
    // The open result sets, each in slot handle mod size (a power of two). A
    // handle whose slot is taken doubles the table until every open handle
    // has its own slot (at 32768 slots, each handle has one): a few result
    // sets are open at a time, so the table stays small and stays in cache
    // while the handles go round.
    std::vector<ResultsetState> resultsets_ = std::vector<ResultsetState>(16);
    ResultsetState* resultsetSlot(int16_t handle) {
        return &resultsets_[static_cast<size_t>(handle) & (resultsets_.size() - 1)];
    }
    void placeResultset(const ResultsetState& rs);
    size_t openQueries_ = 0;
    size_t openResultsets_ = 0;
    // Prepared statements by expanded text (several may share a text when
    // runs of it overlap); the idle ones are the cache, the least recently
    // used of them finalized beyond its limit.
    std::unordered_map<std::string, std::vector<std::unique_ptr<Prepared>>> statements_;
    size_t idle_ = 0;
    uint64_t finalized_ = 0;  // the cached statements finalized so far
    uint64_t useClock_ = 0;
    std::string sqlBuffer_;
    // Savepoints open, innermost last; true where the savepoint began the transaction.
    std::vector<std::pair<std::string, bool>> savepoints_;
    // Savepoint and transaction commands, kept prepared (a few names in use).
    std::unordered_map<std::string, sqlite3_stmt*> commands_;
    // The savepoint commands of the savepoint names in use (a component uses
    // one or two), found without building their text.
    std::vector<SavepointCommands> savepointCommands_;
    uint64_t prepared_ = 0;
    uint64_t executed_ = 0;
};

}  // namespace rating
