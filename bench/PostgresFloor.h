// PostgresFloor: the floor of the PostgreSQL workloads. It replays recorded
// traces on a libpq connection of its own with the cheapest protocol that
// still runs the very same statements with the same values: each statement
// is one round trip, fixed texts as named statements prepared once (before
// the rounds), texts that change (the usage statements carry the service key)
// as unnamed statements (parse, bind and execute in one message flight),
// whole results read at once, columns by position. Savepoints follow the
// adapter's pattern, each in one round trip: a savepoint that begins the
// transaction goes out with its BEGIN, a release that ends it with its
// COMMIT, a rollback with its RELEASE.
//
// ProtocolTrace counts round trips from libpq's own protocol trace (PQtrace):
// a round trip is a run of messages the client sends followed by the server's
// answer, so messages sent together (a pipeline) count once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Recording.h"

struct pg_conn;

namespace rating::bench {

class PostgresFloor {
public:
    explicit PostgresFloor(const std::string& url);
    ~PostgresFloor();
    PostgresFloor(const PostgresFloor&) = delete;
    PostgresFloor& operator=(const PostgresFloor&) = delete;

    struct CompiledOp {
        Op::Kind kind = Op::Kind::Query;
        std::string name;  // the prepared statement; empty: run unnamed
        std::string text;  // unnamed statements: the text; savepoint ops: the quoted name
        std::vector<std::optional<std::string>> values;
        std::vector<uint32_t> types;  // unnamed statements whose types the server cannot infer
        std::vector<int> columns;
        int steps = 0;
    };
    using Compiled = std::vector<CompiledOp>;

    // Prepares the trace's fixed texts (once per text) and resolves its columns.
    Compiled compile(const Trace& trace);
    // Runs one compiled call; returns a checksum of the values read.
    uint64_t run(const Compiled& call);
    // Runs SQL without parameters (the round's BEGIN and ROLLBACK).
    void exec(const char* sql);
    pg_conn* connection() const { return conn_; }

private:
    void pipeline(const std::vector<const char*>& commands);
    [[noreturn]] void raise(const void* result) const;

    pg_conn* conn_ = nullptr;
    std::unordered_map<std::string, std::string> named_;  // text -> prepared statement name
    std::vector<bool> began_;                             // per open savepoint: it began the transaction
    std::vector<const char*> pointers_;                   // scratch: parameter texts of one run
};

// A libpq protocol trace into memory, for counting round trips.
class ProtocolTrace {
public:
    ProtocolTrace();
    ~ProtocolTrace();
    ProtocolTrace(const ProtocolTrace&) = delete;
    ProtocolTrace& operator=(const ProtocolTrace&) = delete;
    std::FILE* file() const { return file_; }
    // Round trips in the trace written so far (the writer must have stopped).
    uint64_t roundTrips();

private:
    std::FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

// Round trips of f on a connection traced with start(out) / start(nullptr).
template <typename Start, typename F>
uint64_t countRoundTrips(Start&& start, F&& f) {
    ProtocolTrace trace;
    struct Stop {
        Start& start;
        ~Stop() { start(nullptr); }
    };
    start(trace.file());
    {
        Stop stop{start};
        f();
    }
    return trace.roundTrips();
}

}  // namespace rating::bench
