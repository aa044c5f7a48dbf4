// PostgresDatabase: the database object contract over a PostgreSQL server,
// through libpq. One object is one connection; use one per thread.
//
// Connecting. The URL is a libpq URI, "postgresql://..." or "postgres://...";
// whatever it leaves out comes from libpq's environment variables (PGHOST,
// PGPORT, PGUSER, PGPASSWORD, PGDATABASE, ...). A password, from the URL or from
// the environment, never appears in an error text: messages name the URL with
// its password replaced by "***" (see redactUrl). The session is set to
// DateStyle ISO, full float precision and UTF-8.
//
// Statements. Each declared "[Name]" in a statement becomes one positional
// parameter ($1, $2, ... in order of first appearance; a name used twice maps
// to one $n) and is sent as a parameter, never spliced into the text. Type code
// 0 (kVerbatim) is the exception: its value is placed into the text as it
// stands. The server infers each parameter's type from where it is used; where
// it cannot, the statement is prepared again with the types of the declared
// type codes. Values are sent as text: Null (and Empty for keys and dates) as
// SQL NULL, money exactly as its decimal form, doubles with full precision,
// dates in ISO form, booleans as true/false. A fixed text is prepared once
// and kept (a least-recently-used cache of kStatementCacheSize entries); a
// text that holds verbatim values, and so changes from run to run, runs
// unnamed: parsed with its run and never kept, so it costs neither a prepare
// nor an eviction.
//
// Round trips. Each Query, Execute and savepoint method waits for the server
// once: the commands it needs go out together, a statement with what goes
// before it (the inner savepoint, see below, and the PREPARE of a new text)
// in libpq's pipeline mode, commands without parameters as one simple query
// (BEGIN with the first savepoint, RELEASE with COMMIT, ROLLBACK TO with
// RELEASE). The server stops at the first that fails, and the method that
// sent it raises its error, with the text the command would have raised on
// its own; a connection lost between two methods is reported by the next one.
//
// Reading. A result set streams its rows from the server (libpq single-row
// mode) instead of copying the whole result; when another statement needs the
// connection while a result set is still open, the rest of its rows is read
// into memory first. Column names match without regard to case. Fields are
// read from the server's text form: NUMERIC exactly (Money::parse), DATE and
// TIMESTAMP as dates, BOOLEAN as booleans, integers as 16/32-bit values and
// BIGINT keys as 32-bit values when they fit (else a double).
//
// Errors. A server error raises Error with number sqlstateNumber(SQLSTATE)
// (the five SQLSTATE characters read as a base-36 number, "23505" ->
// 3,505,685) and the description "PostgreSQL error SQLSTATE: message", for
// example "PostgreSQL error 40P01: deadlock detected" (number 6,750,865).
// Failures without a SQLSTATE from the server use "08001" (cannot connect),
// "08006" (the connection is lost, whether libpq has marked it so or finds it
// closed when it reads) or "XX000" (libpq failed on a connection that still
// works, such as running out of memory). Misuse of the contract (unknown handle, unknown
// column, reading past the last row) raises Error with the numbers in namespace
// pgerrors below.
//
// Handles are 16-bit, start at 1 and are unique among the open queries and
// result sets; a number is reused only after its handle closed. Parameter
// names match without regard to case; declaring a name twice is refused.
//
// Transactions. Savepoint names are identifiers (letters, digits, "_"; letter
// case counts); releasing or rolling back a name not set raises "no such
// savepoint: NAME". Savepoint begins a transaction when none is open and then
// sets the savepoint. The transactions it begins are REPEATABLE READ: when a
// call writes a row that another connection changed and committed after the
// call's transaction began, the write fails with "PostgreSQL error 40001:
// could not serialize access due to concurrent update" instead of working from
// a stale reading; the call's rollback leaves nothing half-written and the host
// retries. (A transaction the host holds keeps its own isolation level.)
// ReleaseSavepoint releases the savepoint and commits when that
// savepoint began the transaction; RollbackToSavepoint rolls back to it,
// releases it, and ends the transaction (ROLLBACK) when it began it. Inside a
// transaction PostgreSQL refuses every statement after a failed one until the
// transaction is rolled back. To keep a rating call's behaviour the same as on
// SQLite (a failed statement undoes only itself), every statement that runs
// inside an open transaction runs after a savepoint that nothing has changed
// since: the savepoint the component set last, while no statement has written
// since, or else an inner savepoint the adapter sets in the statement's flight
// (and releases with the next one). A read - a SELECT (or VALUES) without a
// locking clause and without INTO, whose functions change nothing - changes
// nothing, so the reads that follow one another share one such savepoint.
// When a statement fails, the adapter rolls back to its savepoint, which
// undoes that statement alone, and raises the statement's error; the
// transaction goes on unharmed. So a rating call that continues
// after a failed read (the parent service lookup, a quantity answer) sees the
// same results as on SQLite, and its error text names the real failure rather
// than "current transaction is aborted"; when the call fails, its rollback
// undoes everything it wrote.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rating/Database.h>

namespace rating {

// Numbers of the adapter's own errors (contract misuse). Server errors use sqlstateNumber.
namespace pgerrors {
inline constexpr int32_t kBadHandle = 3704;         // no open query or result set with that handle
inline constexpr int32_t kNoCurrentRow = 3021;      // GetField or MoveNext with no current row
inline constexpr int32_t kUnknownColumn = 3265;     // the result set has no such column
inline constexpr int32_t kUnknownParameter = 3708;  // SetParameter of a name that was not declared
inline constexpr int32_t kBadValue = 3421;          // a field or parameter value that cannot be converted
inline constexpr int32_t kTooManyHandles = 3709;    // every 16-bit handle is in use
inline constexpr int32_t kSavepoint = 3710;         // a savepoint name that is no identifier or was not set
}  // namespace pgerrors

// The SQLSTATE's five characters (0-9, A-Z) read as a base-36 number; -1 for a malformed code.
int32_t sqlstateNumber(const std::string& sqlstate);

// The URL with any password (in "user:password@" or a "password=" parameter) replaced by "***".
std::string redactUrl(const std::string& url);

// A statement as the adapter sends it: the text with each declared name as $n
// (verbatim values spliced in), the parameter texts in $n order (nullopt sends
// NULL), the type oid of each $n's declared type code (sent only when the
// server cannot infer the types, see isParameterTypeError), and whether the
// text holds verbatim values. Raises for a name declared twice.
struct PostgresStatement {
    std::string text;
    std::vector<std::optional<std::string>> values;
    std::vector<uint32_t> declaredTypes;
    bool textChanges = false;
};
PostgresStatement postgresStatement(const std::string& statement,
                                    const std::vector<QueryParameter>& parameters);

// The round trips in a protocol trace that traceProtocol wrote: each answer of
// the server that follows messages of the client (messages sent together, a
// pipeline, count once).
uint64_t roundTripsInTrace(const std::string& trace);

// True for the SQLSTATEs of a parameter whose type the server cannot infer
// (42P18, 42P08, 42725): the statement is then prepared with the declared types.
bool isParameterTypeError(const std::string& sqlstate);

class PostgresDatabase : public Database {
public:
    static constexpr size_t kStatementCacheSize = 256;

    // Connects; raises Error (with the redacted URL and the server's reason) when it cannot.
    explicit PostgresDatabase(const std::string& url);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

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

    // Runs SQL text without parameters (several statements allowed), for
    // schema scripts, set-up and a host's own BEGIN / COMMIT; raises Error like
    // any statement. It runs without an inner savepoint: a failure inside a
    // transaction aborts that transaction, as PostgreSQL does.
    void executeScript(const std::string& sql);

    // How many statements were prepared on the server (cache misses) and how
    // many component statements were run (Query and Execute calls that reached
    // the server). Transaction control and inner savepoints are not counted.
    uint64_t preparedStatementCount() const;
    uint64_t executedStatementCount() const;
    // Open handles (queries plus result sets), and prepared statements kept.
    size_t openHandleCount() const;
    size_t cachedStatementCount() const;
    // True while a transaction is open on the connection.
    bool inTransaction() const;
    // The URL this object was opened with, password redacted.
    const std::string& displayUrl() const;
    std::string displayName() const override { return displayUrl(); }
    // Writes libpq's trace of the protocol messages (without timestamps) to
    // out, nullptr to stop: a measurement aid (the bench counts round trips).
    void traceProtocol(std::FILE* out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Opens a PostgreSQL database by URL (see PostgresDatabase).
std::shared_ptr<Database> openPostgresDatabase(const std::string& url);

}  // namespace rating
