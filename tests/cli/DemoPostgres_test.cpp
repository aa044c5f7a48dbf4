// The demo end to end on PostgreSQL: `rater init` creates the PostgreSQL
// schema and the demo catalogue in a fresh schema of the test server, and
// `rater run` prints the same journal as on SQLite. Skipped without a server
// (RATING_PG_URL, set by tests/support/with-postgres.sh).
#include "support/RaterFixture.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

#ifdef RATING_WITH_POSTGRES

// A number read back through the adapter.
std::string scalar(Database& db, const std::string& sql) {
    const int16_t q = db.BuildQuery(0, sql, {});
    const int16_t rs = db.Query(1, q);
    const std::string text = db.Eof(rs) ? "(none)" : db.GetField(rs, "v", dbtype::kText).toText();
    db.CloseResultset(rs, false);
    db.CloseQuery(q, false);
    return text;
}

TEST_F(RaterTest, DemoOnPostgresPrintsTheSameJournal) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    rating::testing::PostgresTestSchema schema(false);
    const std::string db = schema.url();

    Outcome o = rater({"init", "--db", db, "--demo"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "rater: created 15 tables and the run ledger, and loaded the demo catalogue (24 statements)\n");
    o = rater({"init", "--db", db});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.rfind("rater: the database already has 15 tables of the schema", 0), 0u) << o.err;

    // A dry run first: same journal, nothing written.
    auto connection = schema.open();
    o = runDemo(db, {"--format", "records", "--dry-run", "--jobs", "4"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedRecords());
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) AS v FROM tblUsageBalanceHistory"), "0");
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) AS v FROM tblUseSummary WHERE ChargeStatus IS NOT NULL"),
              "0");

    o = runDemo(db, {"--format", "records", "--jobs", "4"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, expectedRecords());
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) AS v FROM tblUsageBalanceHistory"), "1");
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) AS v FROM tblUseSummary WHERE ChargeStatus = '1'"), "9");

    o = rater({"init", "--db", db, "--demo", "--force"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(scalar(*connection, "SELECT COUNT(*) AS v FROM tblUsageBalanceHistory"), "0");
}

#endif

}  // namespace
}  // namespace rating::cli
