// RunDatabase: the connections of a billing run. Each one watches the errors
// its database raises, so that a call that failed because of the database
// (not because of its data) is told apart and never recorded as the call's
// own failure; bounds SQLite's wait for the write lock; and opens itself again
// after a lost PostgreSQL connection.
//
// Faults, by the database's error number:
//   Locked    SQLite busy or locked: the write lock was not had within the
//             run's lock timeout (or the run was stopping); PostgreSQL 55P03
//             (lock not available) and 57014 (statement cancelled).
//   Lost      PostgreSQL class 08 (connection; the adapter's 08006 for a
//             connection closed under it), 57P01-57P03 (shut down or
//             starting), XX000 (a failure of libpq on a connection that
//             still works, or the server's internal error): open a new
//             connection and rate the call again (20 times at most without a
//             commit in between).
//   Conflict  PostgreSQL 40001 (serialization) and 40P01 (deadlock): rate the
//             call again, a bounded number of times.
//   Storage   SQLite I/O error, full disk, read-only, corrupt, out of memory,
//             cannot open; PostgreSQL classes 53 (insufficient resources),
//             58 (system error), XX001 and XX002 (data corrupted), 25006
//             (read-only transaction): the run stops.
// Every other error is the call's own (a missing row, a bad value).
//
// The lock wait: SQLite's busy handler of each connection is replaced by one
// that waits with growing pauses (1 ms up to 100 ms) and gives up once one
// wait has lasted the lock timeout, or at once when the run is stopping.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <rating/Database.h>
#include <rating/Error.h>

#include "Ledger.h"

namespace rating::cli {

enum class Fault { None, Locked, Lost, Conflict, Storage };

Fault faultOf(const Error& e, bool postgres);
// A unique or primary key violation (the call's ledger row exists already).
bool isDuplicateKey(const Error& e, bool postgres);
// The five SQLSTATE characters of a PostgreSQL error number ("" when it is none).
std::string sqlstateOf(int32_t number);

class RunConnection {
public:
    using Connect = std::function<std::shared_ptr<Database>(const std::string&)>;

    // connect: empty for openExistingDatabase (Open.h: no SQLite file is
    // created). stopping: when set, a lock wait gives up at once.
    RunConnection(std::string url, Connect connect, std::chrono::milliseconds lockTimeout,
                  const std::atomic<bool>* stopping = nullptr);
    ~RunConnection();
    RunConnection(const RunConnection&) = delete;
    RunConnection& operator=(const RunConnection&) = delete;

    // Opens the connection; raises OpenError (Open.h), or what connect raises.
    void open();
    bool isOpen() const { return static_cast<bool>(watched_); }
    bool postgres() const { return postgres_; }
    Database& db();
    std::shared_ptr<Database> shared();
    Ledger& ledger();

    // Runs before the next savepoint someone else than rater sets (the
    // component's, just before a rating call's first write), once; nullptr
    // for none. What it raises reaches the one who set the savepoint.
    void onFirstWrite(std::function<void()> before);

    // The first fault the database raised since the last call (then cleared).
    Fault takeFault();
    // The error of the last fault taken.
    const Error& faultError() const { return faultError_; }
    // Whether the last lock wait gave up because the lock timeout passed.
    bool lockTimedOut() const;
    std::chrono::milliseconds lockTimeout() const { return lockTimeout_; }
    void setLockTimeout(std::chrono::milliseconds timeout);

    // Opens a new connection in place of a lost one, pausing between tries
    // (0.1 s, doubling up to 5 s) until one opens and prepare (when given:
    // Initialize on the new connection, returning its error text) succeeds or
    // the lock timeout has passed. False with the last reason in why.
    bool reconnect(std::string& why,
                   const std::function<std::string(std::shared_ptr<Database>)>& prepare = {});

    // A transaction of rater's own around a batch of calls. SQLite: BEGIN
    // IMMEDIATE, COMMIT, ROLLBACK (the calls' savepoints nest inside it as
    // they would in a host's transaction; an outer savepoint would make
    // SQLite journal every page of the batch for it, and walk that journal
    // each time a call's savepoint is released). PostgreSQL: the savepoint
    // rater_batch, which begins the transaction (its release commits it).
    // begin and commit raise the database's Error (begin notes its fault);
    // rollback never raises.
    void begin();
    void commit();
    void rollback();
    // SQLite: a read transaction (BEGIN, deferred) for calls that only read,
    // so that they read one snapshot without taking and dropping a read lock
    // at every statement; ended by endRead. Nothing on PostgreSQL. Never raise.
    void beginRead();
    void endRead();
    // Drops the connection (a PostgreSQL server then rolls back what was open).
    void close();

    // False once SQLite itself ended the open transaction (a full disk, an
    // I/O error); always true on PostgreSQL.
    bool inTransaction() const;

    // The path of the SQLite database's main file ("" for PostgreSQL or memory).
    std::string databaseFile() const;

private:
    struct Watched;
    struct BusyWait;
    void attach(std::shared_ptr<Database> raw);
    // Runs a statement of rater's own through the connection's wrappers (so
    // that what watches or tests the connection sees it, as it sees the
    // calls' statements); raises what running it raised.
    void statement(const char* sql);

    std::string url_;
    Connect connect_;
    std::chrono::milliseconds lockTimeout_;
    const std::atomic<bool>* stopping_;
    bool postgres_;
    std::shared_ptr<Watched> watched_;
    std::unique_ptr<BusyWait> busy_;
    std::unique_ptr<Ledger> ledger_;
    Error faultError_{0, ""};
};

}  // namespace rating::cli
