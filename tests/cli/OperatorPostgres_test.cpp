// The operator's checks on PostgreSQL: a catalogue loaded with init --load,
// a call that charged nothing found with the same cause as on SQLite, and a
// failed Initialize traced to its row. Skipped without a server (RATING_PG_URL,
// set by tests/support/with-postgres.sh).
#include "CallRating.h"
#include "Open.h"
#include "StartupCheck.h"
#include "support/RaterFixture.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

#ifdef RATING_WITH_POSTGRES

void execute(Database& db, const std::string& sql) {
    const int16_t q = db.BuildQuery(0, sql, {});
    db.Execute(q);
    db.CloseQuery(q, false);
}

TEST_F(RaterTest, OperatorChecksWorkOnPostgres) {
    if (rating::testing::postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    rating::testing::PostgresTestSchema schema(false);
    const std::string db = schema.url();
    Outcome o = rater({"init", "--db", db, "--load", sourcePath("examples/demo/demo.sql")});
    ASSERT_EQ(o.code, 0) << o.err;

    const auto results =
        rateCalls(db, settings_,
                  "customer_key,currency,service_key,service_type,service_period,service_start,"
                  "post_date,period_end_day,period_start,period_end,total_days,rate_item_type,"
                  "prepaid\n1001,USD,2001,BROADBAND,MONTHLY,2023-11-01,2024-03-31,31,2024-03-01,"
                  "2024-03-31,31,3,0\n");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].chargedNothing);
    EXPECT_EQ(
        results[0].noChargeCause,
        "3 periodic charge items of rate \"FIBRE\" are all prepaid (PrepaidFlag 1, entries \"P\"), and the "
        "call's prepaid is false: give prepaid 1 to rate them");

    auto connection = schema.open();
    execute(*connection, "INSERT INTO tblCurrency (CurrencyCode) VALUES ('usd')");
    EXPECT_EQ(diagnoseStartup(*connection, db),
              "table tblCurrency, row CurrencyCode \"usd\": the code is there twice (letter case ignored)");
    execute(*connection, "DROP TABLE tblUnitType");
    execute(*connection, "DELETE FROM tblCurrency WHERE CurrencyCode = 'usd'");
    const std::string fault = diagnoseStartup(*connection, db);
    EXPECT_EQ(fault.rfind("table tblUnitType cannot be read: ", 0), 0u) << fault;
    const std::string advice = " (create the tables with: rater init --db " + shownUrl(db) + ")";
    ASSERT_GE(fault.size(), advice.size());
    EXPECT_EQ(fault.substr(fault.size() - advice.size()), advice);
}

#endif

}  // namespace
}  // namespace rating::cli
