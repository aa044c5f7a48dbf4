// `rater run --jobs N` on a small generated base (100 customers, 1,049 calls
// of every kind): four workers write exactly what one writes, output and
// balances, on SQLite and on PostgreSQL; on SQLite only the writer ever holds
// the write lock, so the workers that only read never wait for it.
#include <sqlite3.h>

#include <mutex>
#include <sstream>

#include <rating/DatabaseWrapper.h>

#include "RunCommand.h"
#include "db/SqliteDatabase.h"
#include "support/BillingRows.h"
#include "support/RaterFixture.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

using rating::testing::billingRows;

class RunWorkers : public RaterTest {
protected:
    void SetUp() override {
        RaterTest::SetUp();
        calls_ = (dir_ / "calls.csv").string();
        const Outcome g = rater({"generate", "--db", url("template.db"), "--customers", "100", "--rates",
                                 "50", "--calls", calls_, "--progress", "none"});
        ASSERT_EQ(g.code, 0) << g.err;
    }

    std::string freshCopy(const std::string& name) {
        fs::copy_file(dbPath("template.db"), dbPath(name), fs::copy_options::overwrite_existing);
        return url(name);
    }

    Outcome run(const std::string& db, int jobs) {
        return rater({"run", "--db", db, "--settings", settings_, "--jobs", std::to_string(jobs), calls_});
    }
};

TEST_F(RunWorkers, SqliteFourWorkersWriteExactlyWhatOneWorkerWrites) {
    const std::string one = freshCopy("one.db"), four = freshCopy("four.db");
    const Outcome a = run(one, 1);
    const Outcome b = run(four, 4);
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(lineCount(a.out), 1049);
    EXPECT_TRUE(a.out == b.out);
    EXPECT_EQ(billingRows(one), billingRows(four));
    EXPECT_TRUE(tablesDump("one.db") == tablesDump("four.db"));
}

// Records, for each connection it wraps, whether it ever held SQLite's write
// lock (a write transaction) and whether it read inside a transaction.
class LockWatch : public DatabaseWrapper {
public:
    struct Seen {
        bool wrote = false;
        bool readInTransaction = false;
    };

    LockWatch(std::shared_ptr<Database> inner, Seen& seen, std::mutex& mutex)
        : DatabaseWrapper(std::move(inner)), seen_(seen), mutex_(mutex) {}

    int16_t Query(int32_t option, int16_t query) override {
        const int16_t rs = DatabaseWrapper::Query(option, query);
        look();
        return rs;
    }
    void Execute(int16_t query) override {
        look();
        DatabaseWrapper::Execute(query);
        look();
    }
    void Savepoint(const std::string& name) override {
        DatabaseWrapper::Savepoint(name);
        look();
    }
    void ReleaseSavepoint(const std::string& name) override {
        look();
        DatabaseWrapper::ReleaseSavepoint(name);
    }

private:
    void look() {
        sqlite3* handle = dynamic_cast<SqliteDatabase&>(*innerReference()).handle();
        const int state = sqlite3_txn_state(handle, "main");
        std::lock_guard lock(mutex_);
        if (state == SQLITE_TXN_WRITE) seen_.wrote = true;
        if (state == SQLITE_TXN_READ && sqlite3_get_autocommit(handle) == 0) seen_.readInTransaction = true;
    }

    Seen& seen_;
    std::mutex& mutex_;
};

// With another connection's read transaction open all along, four workers
// finish the run; of the five connections (the ledger's and one per worker)
// the three that rate only the calls that read never hold the write lock.
TEST_F(RunWorkers, SqliteWorkersThatOnlyReadNeverTakeTheWriteLock) {
    const Outcome reference = run(freshCopy("reference.db"), 1);
    ASSERT_EQ(reference.code, 0) << reference.err;

    const std::string db = freshCopy("watched.db");
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath("watched.db").c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM tblAccount;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_txn_state(reader, "main"), SQLITE_TXN_READ);

    std::mutex mutex;
    std::vector<std::unique_ptr<LockWatch::Seen>> seen;
    RunOptions options;
    options.db = db;
    options.settings = settings_;
    options.calls = calls_;
    options.jobs = 4;
    options.progress = ProgressMode::None;
    options.connect = [&](const std::string& u) -> std::shared_ptr<Database> {
        std::lock_guard lock(mutex);
        seen.push_back(std::make_unique<LockWatch::Seen>());
        return std::make_shared<LockWatch>(openDatabase(u), *seen.back(), mutex);
    };
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runCalls(options, in, out, err), 0) << err.str();
    EXPECT_TRUE(out.str() == reference.out);
    EXPECT_EQ(billingRows(db), billingRows(url("reference.db")));
    sqlite3_exec(reader, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    ASSERT_EQ(seen.size(), 5u);
    int writers = 0, readers = 0;
    for (const auto& s : seen) {
        if (s->wrote)
            ++writers;
        else if (s->readInTransaction)
            ++readers;
    }
    EXPECT_EQ(writers, 2);  // the ledger's connection and worker 1's
    EXPECT_EQ(readers, 3);
}

#ifdef RATING_WITH_POSTGRES

// The same calls on PostgreSQL, where every worker commits batches of its
// own: one worker and four write the journal and the balances of SQLite.
TEST_F(RunWorkers, PostgresFourWorkersWriteExactlyWhatOneWorkerWrites) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    const std::string sqlite = freshCopy("sqlite.db");
    const Outcome reference = run(sqlite, 1);
    ASSERT_EQ(reference.code, 0) << reference.err;
    for (int jobs : {1, 4}) {
        SCOPED_TRACE("--jobs " + std::to_string(jobs));
        rating::testing::PostgresTestSchema schema(false);
        const Outcome g = rater(
            {"generate", "--db", schema.url(), "--customers", "100", "--rates", "50", "--progress", "none"});
        ASSERT_EQ(g.code, 0) << g.err;
        const Outcome o = run(schema.url(), jobs);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_TRUE(o.out == reference.out);
        EXPECT_EQ(billingRows(schema.url()), billingRows(sqlite));
    }
}

#endif

}  // namespace
}  // namespace rating::cli
