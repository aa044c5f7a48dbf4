// Recording: a Database decorator that writes down every statement a rating
// call (or Initialize) sends to its database - the text as the SQLite adapter
// expands it, the values it binds, the statement and values as built, the
// columns read and the rows stepped - and the SQLite floor: the same
// statements run straight through the SQLite C API (the PostgreSQL floor is
// in PostgresFloor.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <rating/Database.h>
#include <rating/DatabaseWrapper.h>

struct sqlite3;
struct sqlite3_stmt;

namespace rating::bench {

// A value bound to a numbered SQLite parameter, converted as the SQLite
// adapter converts it.
struct Bind {
    enum class Kind { Null, Integer, Real, Text };
    int index = 0;  // 1-based parameter number
    Kind kind = Kind::Null;
    int64_t i = 0;
    double d = 0;
    std::string s;
};

// One statement of a call, in the order the component ran it.
struct Op {
    enum class Kind { Query, Execute, Savepoint, Release, Rollback };
    Kind kind = Kind::Query;
    std::string sql;           // expanded text; the savepoint name for savepoint ops
    bool textChanges = false;  // the text holds spliced (verbatim) values
    std::vector<Bind> binds;
    std::vector<std::string> columns;  // columns read, first use order
    int steps = 0;                     // sqlite3_step calls (Query: 1 + MoveNext calls)
    // The statement as built and its declarations with this run's values
    // (for the PostgreSQL floor, which expands them as its adapter does).
    std::string statement;
    std::vector<QueryParameter> parameters;
};

using Trace = std::vector<Op>;

// Forwards every method to the inner database; while a trace is set, appends
// one Op per statement run.
class RecordingDatabase : public DatabaseWrapper {
public:
    using DatabaseWrapper::DatabaseWrapper;

    void record(Trace* trace) { trace_ = trace; }

    int16_t BuildQuery(int16_t option, const std::string& statement,
                       const std::vector<QueryParameter>& parameters) override;
    void SetParameter(int16_t query, const std::string& name, const Value& value) override;
    int16_t Query(int32_t option, int16_t query) override;
    Value GetField(int16_t resultset, const std::string& column, int32_t type) override;
    void MoveNext(int16_t resultset) override;
    void Execute(int16_t query) override;
    void CloseResultset(int16_t resultset, bool flag) override;
    void CloseQuery(int16_t query, bool flag) override;
    void Savepoint(const std::string& name) override;
    void ReleaseSavepoint(const std::string& name) override;
    void RollbackToSavepoint(const std::string& name) override;

private:
    struct QueryInfo {
        std::string text;
        std::vector<QueryParameter> parameters;
    };
    Op expand(const QueryInfo& q, Op::Kind kind) const;

    Trace* trace_ = nullptr;
    std::unordered_map<int16_t, QueryInfo> queries_;
    std::unordered_map<int16_t, size_t> open_;  // result set -> its Op in the trace
};

// The floor: replays traces on its own SQLite connection. Statements whose
// text is fixed are prepared once and kept; statements whose text changes are
// prepared once in the call that uses them and finalized at its end, as any
// program running those texts must. Column positions are resolved once, when
// a trace is compiled.
class Floor {
public:
    explicit Floor(const std::string& path);
    ~Floor();
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    struct CompiledOp {
        Op::Kind kind;
        sqlite3_stmt* stmt = nullptr;  // fixed text: the kept statement
        std::string sql;               // changing text: prepared at each run
        std::vector<Bind> binds;
        std::vector<int> columns;
        int steps = 0;
        sqlite3_stmt* second = nullptr;  // Rollback: the RELEASE that follows
    };
    using Compiled = std::vector<CompiledOp>;

    Compiled compile(const Trace& trace);
    // Runs one compiled call; returns a checksum of the values read.
    uint64_t run(const Compiled& call);
    void exec(const char* sql);

    // sqlite3_prepare calls made by run() (not by compile()).
    uint64_t prepares() const { return prepares_; }
    uint64_t statements() const { return statements_; }
    sqlite3* handle() const { return db_; }

private:
    sqlite3_stmt* kept(const std::string& sql);
    sqlite3_stmt* prepare(const std::string& sql);
    void bindAll(sqlite3_stmt* stmt, const std::vector<Bind>& binds);
    uint64_t stepAndRead(sqlite3_stmt* stmt, const CompiledOp& op);
    void simple(sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> kept_;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    std::vector<bool> began_;  // per open savepoint: it began the transaction
    uint64_t prepares_ = 0;
    uint64_t statements_ = 0;
};

// Statements (queries, executes, savepoint commands) in a trace.
size_t statementCount(const Trace& trace);

}  // namespace rating::bench
