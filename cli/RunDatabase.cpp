// RunDatabase: faults told apart, the bounded lock wait, reconnection.
#include "RunDatabase.h"

#include <sqlite3.h>

#include <exception>
#include <thread>
#include <utility>

#include <rating/DatabaseWrapper.h>

#include "InitCommand.h"
#include "Open.h"
#include "RunSignals.h"
#include "db/SqliteDatabase.h"
#ifdef RATING_WITH_POSTGRES
#include "db/PostgresDatabase.h"
#endif

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The adapter of type A under any wrappers a test put around it; null when
// the database is another one.
template <typename A>
A* findAdapter(Database* db) {
    // Each pass tests the current layer before peeling it off, so the outermost match wins. A
    // layer that is neither an A nor a wrapper ends the search with null, as does a null argument.
    while (db) {
        if (auto* a = dynamic_cast<A*>(db)) return a;
        auto* w = dynamic_cast<DatabaseWrapper*>(db);
        db = w ? w->innerReference().get() : nullptr;
    }
    return nullptr;
}

// The methods below use a null result as their test for the PostgreSQL path.
SqliteDatabase* findSqlite(Database* db) { return findAdapter<SqliteDatabase>(db); }

// Whether the server holds a transaction open on the connection (PostgreSQL;
// false for SQLite, whose transactions rater ends itself).
bool serverTransactionOpen(Database* db) {
#ifdef RATING_WITH_POSTGRES
    if (auto* p = findAdapter<PostgresDatabase>(db)) return p->inTransaction();
#else
    (void)db;
#endif
    return false;
}

}  // namespace

// The number holds the five characters as base-36 digits, the last character lowest, so the loop
// fills the text from the right. 6718465 is 4 * 36^4 + 1 and gives "40001".
std::string sqlstateOf(int32_t number) {
    // Only 0 up to 36^5 - 1 fits five digits. Negative numbers, such as kBatchStateError, give "",
    // which faultOf reads as no fault.
    if (number < 0 || number >= 36 * 36 * 36 * 36 * 36) return "";
    std::string code(5, '0');
    for (int i = 4; i >= 0; --i) {
        const int digit = number % 36;
        code[static_cast<size_t>(i)] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        number /= 36;
    }
    return code;
}

Fault faultOf(const Error& e, bool postgres) {
    if (!postgres) {
        // SQLite's extended result codes: the primary code in the low byte.
        if (e.number() < 0 || e.number() > 0xffff) return Fault::None;
        // An extended code adds its detail above the low byte: SQLITE_BUSY_SNAPSHOT is 517, and
        // 517 & 0xff is 5, SQLITE_BUSY.
        switch (e.number() & 0xff) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                return Fault::Locked;
            case SQLITE_NOMEM:
            case SQLITE_READONLY:
            case SQLITE_IOERR:
            case SQLITE_CORRUPT:
            case SQLITE_FULL:
            case SQLITE_CANTOPEN:
            case SQLITE_PROTOCOL:
            case SQLITE_NOTADB:
                return Fault::Storage;
            default:
                return Fault::None;
        }
    }
    const std::string state = sqlstateOf(e.number());
    if (state.empty()) return Fault::None;
    const std::string cls = state.substr(0, 2);
    // The adapter reports a connection closed under it as 08006; XX000 (a
    // failure of libpq without the server's SQLSTATE, or the server's own
    // internal error) is taken as lost too: a new connection settles it, and
    // reconnecting is bounded.
    if (cls == "08" || state == "57P01" || state == "57P02" || state == "57P03" || state == "XX000")
        return Fault::Lost;
    if (state == "40001" || state == "40P01") return Fault::Conflict;
    if (state == "55P03" || state == "57014") return Fault::Locked;
    // XX000 has already returned as Lost, so class XX here covers the other codes, such as XX001.
    if (cls == "53" || cls == "58" || cls == "XX" || state == "25006") return Fault::Storage;
    return Fault::None;
}

bool isDuplicateKey(const Error& e, bool postgres) {
    if (postgres) return sqlstateOf(e.number()) == "23505";
    // The full extended codes are compared, since the primary code SQLITE_CONSTRAINT alone would
    // also match NOT NULL or foreign key failures.
    return e.number() == SQLITE_CONSTRAINT_PRIMARYKEY || e.number() == SQLITE_CONSTRAINT_UNIQUE;
}

// Forwards every call and notes the first fault among the errors raised.
struct RunConnection::Watched : DatabaseWrapper {
    Watched(std::shared_ptr<Database> inner, bool postgres)
        : DatabaseWrapper(std::move(inner)), postgres(postgres) {}

    // Notes the first fault among the errors raised.
    void note(const Error& e) {
        if (fault != Fault::None) return;
        const Fault f = faultOf(e, postgres);
        if (f == Fault::None) return;
        fault = f;
        error = e;
    }
    template <typename F>
    auto guard(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const Error& e) {
            note(e);
            throw;
        }
    }
    // A read of a value that cannot be converted (Type mismatch, Overflow,
    // Invalid use of Null) is a fault of the data, not of the database: on
    // SQLite those numbers are result codes too (13 SQLITE_FULL, 6
    // SQLITE_LOCKED), and a StartDate of 2024-13-45 would stop the run as a
    // full disk.
    template <typename F>
    auto read(F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const Error& e) {
            if (e.number() != errors::kTypeMismatch && e.number() != errors::kOverflow &&
                e.number() != errors::kInvalidUseOfNull)
                note(e);
            throw;
        }
    }

    int16_t BuildQuery(int16_t option, const std::string& statement,
                       const std::vector<QueryParameter>& parameters) override {
        return guard([&] { return inner().BuildQuery(option, statement, parameters); });
    }
    void SetParameter(int16_t query, const std::string& name, const Value& value) override {
        guard([&] { inner().SetParameter(query, name, value); });
    }
    int16_t Query(int32_t option, int16_t query) override {
        return guard([&] { return inner().Query(option, query); });
    }
    bool Eof(int16_t resultset) override {
        return guard([&] { return inner().Eof(resultset); });
    }
    Value GetField(int16_t resultset, const std::string& column, int32_t type) override {
        return read([&] { return inner().GetField(resultset, column, type); });
    }
    void GetText(int16_t resultset, const std::string& column, std::string& text) override {
        read([&] { inner().GetText(resultset, column, text); });
    }
    int32_t GetInt32(int16_t resultset, const std::string& column) override {
        return read([&] { return inner().GetInt32(resultset, column); });
    }
    void MoveNext(int16_t resultset) override {
        guard([&] { inner().MoveNext(resultset); });
    }
    void Execute(int16_t query) override {
        guard([&] { inner().Execute(query); });
    }
    void CloseResultset(int16_t resultset, bool flag) override {
        guard([&] { inner().CloseResultset(resultset, flag); });
    }
    void CloseQuery(int16_t query, bool flag) override {
        guard([&] { inner().CloseQuery(query, flag); });
    }
    void Savepoint(const std::string& name) override {
        if (firstWrite && name.rfind("rater_", 0) != 0) {
            const auto before = std::move(firstWrite);
            firstWrite = nullptr;
            guard([&] { before(); });
        }
        guard([&] { inner().Savepoint(name); });
    }
    void ReleaseSavepoint(const std::string& name) override {
        guard([&] { inner().ReleaseSavepoint(name); });
    }
    void RollbackToSavepoint(const std::string& name) override {
        guard([&] { inner().RollbackToSavepoint(name); });
    }

    bool postgres;
    Fault fault = Fault::None;
    // Meaningful only while fault is not None.
    Error error{0, ""};
    std::function<void()> firstWrite;
};

// State shared with SQLite's C callback. It lives on the heap behind busy_, so the pointer
// registered in attach stays the same for every connection this object opens.
struct RunConnection::BusyWait {
    std::chrono::milliseconds timeout{0};
    const std::atomic<bool>* stopping = nullptr;
    Clock::time_point since{};
    bool timedOut = false;

    // Returning 1 makes SQLite try the lock again; returning 0 makes the statement fail as busy.
    // count is the number of earlier calls for the same wait.
    static int handler(void* self, int count) {
        auto* w = static_cast<BusyWait*>(self);
        const auto now = Clock::now();
        // A count of 0 starts a new wait, so the clock and the result of the previous wait are
        // reset here.
        if (count == 0) {
            w->since = now;
            w->timedOut = false;
        }
        // timedOut stays false on this exit, which lets lockTimedOut tell a stopping run from a
        // lock that was held too long.
        if (runSignalReceived() || (w->stopping && w->stopping->load())) return 0;
        const auto waited = now - w->since;
        if (waited >= w->timeout) {
            w->timedOut = true;
            return 0;
        }
        static const int kPauses[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        // Counts past the end of the table use its last entry, so from the twelfth call on each
        // pause is 100 ms.
        const int pause = kPauses[std::min<size_t>(static_cast<size_t>(count), std::size(kPauses) - 1)];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w->timeout - waited);
        // The last pause is cut to the time left. With 10 ms left it sleeps 11 ms, not 100; the
        // extra millisecond makes up for the cast rounding down, so the next call finds the
        // timeout passed instead of retrying with pauses of zero.
        std::this_thread::sleep_for(
            std::min(std::chrono::milliseconds(pause), left + std::chrono::milliseconds(1)));
        return 1;
    }
};

// postgres_ is derived from the member url_, because the parameter has been moved from by then.
// This relies on url_ being declared before postgres_.
RunConnection::RunConnection(std::string url, Connect connect, std::chrono::milliseconds lockTimeout,
                             const std::atomic<bool>* stopping)
    : url_(std::move(url)),
      connect_(std::move(connect)),
      lockTimeout_(lockTimeout),
      stopping_(stopping),
      postgres_(isPostgresUrl(url_)),
      busy_(std::make_unique<BusyWait>()) {
    busy_->timeout = lockTimeout;
    busy_->stopping = stopping;
}

RunConnection::~RunConnection() {
    // The ledger works on *watched_, so it goes first.
    ledger_.reset();
    // A holder of shared() can keep the database open longer than this object. Its handler would
    // then point at the freed busy_, so it is removed.
    if (watched_)
        if (auto* s = findSqlite(watched_.get())) sqlite3_busy_handler(s->handle(), nullptr, nullptr);
}

// The new Watched starts without a fault and without a first-write hook, so onFirstWrite has to be
// called again after a reconnect.
void RunConnection::attach(std::shared_ptr<Database> raw) {
    ledger_.reset();
    watched_ = std::make_shared<Watched>(std::move(raw), postgres_);
    if (auto* s = findSqlite(watched_.get()))
        sqlite3_busy_handler(s->handle(), &BusyWait::handler, busy_.get());
    // The ledger gets the watched database rather than the raw one, so faults in its own
    // statements are noted too.
    ledger_ = std::make_unique<Ledger>(*watched_, postgres_);
}

void RunConnection::open() { attach(connect_ ? connect_(url_) : openExistingDatabase(url_)); }

// Needs an open connection: watched_ is null before open and after close. The same holds for
// ledger.
Database& RunConnection::db() { return *watched_; }
std::shared_ptr<Database> RunConnection::shared() { return watched_; }
Ledger& RunConnection::ledger() { return *ledger_; }

void RunConnection::onFirstWrite(std::function<void()> before) {
    if (watched_) watched_->firstWrite = std::move(before);
}

Fault RunConnection::takeFault() {
    if (!watched_ || watched_->fault == Fault::None) return Fault::None;
    const Fault f = watched_->fault;
    // The error is copied out, so faultError still answers after the connection is closed or
    // replaced.
    faultError_ = watched_->error;
    watched_->fault = Fault::None;
    return f;
}

// Keeps its value until the next lock wait begins, so it says something only right after a Locked
// fault.
bool RunConnection::lockTimedOut() const { return busy_->timedOut; }

// Changes the limit of the busy handler only. lockTimeout_ keeps the constructor's value, which
// lockTimeout reports and reconnect uses for its deadline.
void RunConnection::setLockTimeout(std::chrono::milliseconds timeout) { busy_->timeout = timeout; }

bool RunConnection::reconnect(std::string& why,
                              const std::function<std::string(std::shared_ptr<Database>)>& prepare) {
    const auto deadline = Clock::now() + lockTimeout_;
    auto pause = std::chrono::milliseconds(100);
    for (;;) {
        if (runSignalReceived() || (stopping_ && stopping_->load())) {
            why = "the run is stopping";
            return false;
        }
        try {
            // The new connection is opened before the old one is dropped, so a failed open leaves
            // the old objects in place. When prepare fails, the new connection stays attached
            // until the next try replaces it.
            std::shared_ptr<Database> raw = connect_ ? connect_(url_) : openExistingDatabase(url_);
            ledger_.reset();
            watched_.reset();
            attach(std::move(raw));
            const std::string error = prepare ? prepare(watched_) : std::string();
            if (error.empty()) return true;
            why = error;
        } catch (...) {
            why = caughtError().description();
        }
        // Gives up as soon as the next pause would end past the deadline. If the tries themselves
        // take no time, a timeout of 1 s allows tries at 0, 100, 300 and 700 ms; the next pause of
        // 800 ms would be too long.
        if (Clock::now() + pause > deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(5000));
    }
}

// The rater_ prefix keeps begin from setting off the first-write hook.
const char* const kBatchSavepoint = "rater_batch";
// rater's own error: the server's transaction is not where rater holds it.
constexpr int32_t kBatchStateError = -2147220990;

// Whether it ran is what it raises: a failure to close the statement
// afterwards changes nothing in the database, and notes no fault.
void RunConnection::statement(const char* sql) {
    Database& db = *watched_;
    const int16_t q = db.BuildQuery(0, sql, {});
    std::exception_ptr failure;
    try {
        db.Execute(q);
    } catch (...) {
        failure = std::current_exception();
    }
    const Fault fault = watched_->fault;
    const Error error = watched_->error;
    try {
        db.CloseQuery(q, false);
    } catch (...) {
        watched_->fault = fault;
        watched_->error = error;
    }
    if (failure) std::rethrow_exception(failure);
}

void RunConnection::begin() {
    try {
        if (findSqlite(watched_.get())) {
            statement("BEGIN IMMEDIATE");
        } else {
            watched_->Savepoint(kBatchSavepoint);
        }
    } catch (const Error& e) {
        if (watched_->fault == Fault::None) {
            watched_->fault = faultOf(e, postgres_);
            watched_->error = e;
        }
        throw;
    }
}

void RunConnection::commit() {
    if (findSqlite(watched_.get())) {
        statement("COMMIT");
        return;
    }
    watched_->ReleaseSavepoint(kBatchSavepoint);
    // The batch's results are written only once it is committed: a release
    // that left the transaction open committed nothing.
    if (serverTransactionOpen(watched_.get())) {
        watched_->fault = Fault::Storage;
        watched_->error = Error(kBatchStateError, "the batch's commit left its transaction open");
        try {
#ifdef RATING_WITH_POSTGRES
            findAdapter<PostgresDatabase>(watched_.get())->executeScript("ROLLBACK");
#endif
        } catch (...) {
            // Without the connection the server rolls the transaction back.
        }
        throw watched_->error;
    }
}

void RunConnection::rollback() {
    if (!watched_) return;
    if (auto* s = findSqlite(watched_.get())) {
        if (sqlite3_get_autocommit(s->handle()) != 0) return;
        // A rollback notes no fault, and never leaves the transaction open:
        // when the one through the wrappers fails, the adapter's own ends it.
        const Fault fault = watched_->fault;
        const Error error = watched_->error;
        try {
            statement("ROLLBACK");
        } catch (...) {
        }
        watched_->fault = fault;
        watched_->error = error;
        if (sqlite3_get_autocommit(s->handle()) == 0)
            sqlite3_exec(s->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    try {
        watched_->RollbackToSavepoint(kBatchSavepoint);
    } catch (...) {
        // Without the connection the server rolls the transaction back.
    }
    watched_->fault = Fault::None;
}

void RunConnection::beginRead() {
    // Inside an open transaction BEGIN would fail, so nothing is done there. If BEGIN fails, the
    // statements simply run each in its own transaction.
    if (auto* s = findSqlite(watched_.get()); s && sqlite3_get_autocommit(s->handle()) != 0)
        sqlite3_exec(s->handle(), "BEGIN", nullptr, nullptr, nullptr);
}

void RunConnection::endRead() {
    // This checks only that a transaction is open, not who opened it: called between begin and
    // commit, it would commit the batch.
    if (auto* s = findSqlite(watched_.get()); s && sqlite3_get_autocommit(s->handle()) == 0)
        sqlite3_exec(s->handle(), "COMMIT", nullptr, nullptr, nullptr);
}

void RunConnection::close() {
    ledger_.reset();
    watched_.reset();
}

// A closed connection also gives true, because the answer is false only for a SQLite handle back
// in autocommit.
bool RunConnection::inTransaction() const {
    auto* s = watched_ ? findSqlite(watched_.get()) : nullptr;
    return !s || sqlite3_get_autocommit(s->handle()) == 0;
}

std::string RunConnection::databaseFile() const {
    if (!watched_) return "";
    auto* s = findSqlite(watched_.get());
    if (!s) return "";
    // SQLite owns the returned text, so it is copied into the result.
    const char* name = sqlite3_db_filename(s->handle(), "main");
    return name ? name : "";
}

}  // namespace rating::cli
