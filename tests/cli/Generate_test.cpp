// rater generate: the seeded catalogue and customer base - the same seed gives
// the same rows, the sizes it reports, the services it recomputes without a
// database, billing run calls that all rate, and its refusals.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "GenerateCommand.h"
#include "db/SqliteDatabase.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

// Runs rater generate into database files of the fixture's directory, then checks them with plain
// SQL and against what the generator returns in-process. The helper generate turns a file name and
// extra options into one command line, and customerRows flattens the customer tables into a single
// string, so two databases compare as text. Tests that recompute services or calls fill a
// GenerateOptions with the same customers, rates and seed as their command line. The two must
// change together, or the comparison is between rows of different inputs.
class GenerateTest : public RaterTest {
protected:
    // The extra options follow --db, so a test names only the sizes it cares about and the rest
    // keep their defaults. The outcome carries the exit code and both output streams.
    Outcome generate(const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args{"generate", "--db", url(name)};
        args.insert(args.end(), extra.begin(), extra.end());
        return rater(args);
    }
    // The rows of the customer tables, in key order.
    std::string customerRows(const std::string& name) const {
        // UseSummaryKey orders the usage rows but is not among the columns compared, while
        // tblService is compared with all its columns.
        return sql(
            "SELECT * FROM tblService ORDER BY ServiceKey; "
            "SELECT ServiceKey, ServiceInfoCode, Response FROM tblServiceInfoResponse ORDER BY 1, 2; "
            "SELECT ServiceKey, UnitType, UseDate, Quantity FROM tblUseSummary ORDER BY UseSummaryKey;",
            name);
    }
};

TEST_F(GenerateTest, TheSameSeedGivesTheSameRowsAndAnotherSeedOtherRows) {
    const std::vector<std::string> small{"--customers", "40", "--rates", "300"};
    // Appends to a copy, so small stays as it is and the seed is the only difference between the
    // three databases.
    auto with = [&](const char* seed) {
        auto args = small;
        args.insert(args.end(), {"--seed", seed});
        return args;
    };
    ASSERT_EQ(generate("a.db", with("5")).code, 0);
    ASSERT_EQ(generate("b.db", with("5")).code, 0);
    ASSERT_EQ(generate("c.db", with("6")).code, 0);
    const std::string a = customerRows("a.db");
    // Two empty results would also be equal, so this makes sure that the comparisons below have
    // rows to work on.
    EXPECT_GT(lineCount(a), 1000);
    EXPECT_EQ(a, customerRows("b.db"));
    EXPECT_NE(a, customerRows("c.db"));
    // The catalogue must repeat as well. SELECT * takes in the keys, so the items must also be
    // numbered alike.
    EXPECT_EQ(sql("SELECT * FROM tblRateItem ORDER BY RateItemKey", "a.db"),
              sql("SELECT * FROM tblRateItem ORDER BY RateItemKey", "b.db"));
}

TEST_F(GenerateTest, ReportsTheSizesItWrote) {
    // No --rates is given, so the expected counts are those of the default catalogue size. A
    // change to that default or to how items and maps are made changes these numbers here and in
    // the SQL check below.
    const Outcome o = generate("g.db", {"--customers", "20", "--seed", "2"});
    ASSERT_EQ(o.code, 0) << o.err;
    // The text stops after the customer count, so whatever the command reports behind it is not
    // pinned down.
    EXPECT_NE(o.out.find("generated 2005 rates, 40725 rate items, 10000 rate maps; 20 customers, "),
              std::string::npos)
        << o.out;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblRate; SELECT COUNT(*) FROM tblRateItem; SELECT COUNT(*) FROM "
                  "tblRateMap;",
                  "g.db"),
              "2005\n40725\n10000\n");
    // Every kind of rate item, every currency among the rates.
    EXPECT_EQ(
        sql("SELECT GROUP_CONCAT(k) FROM (SELECT DISTINCT RateItemType AS k FROM tblRateItem ORDER BY 1)",
            "g.db"),
        "1,2,3,4,5,6\n");
    EXPECT_EQ(sql("SELECT COUNT(DISTINCT CurrencyCode) FROM tblRate", "g.db"), "5\n");
    // Wildcards: maps with a blank service type, period, package.
    EXPECT_EQ(sql("SELECT COUNT(*) > 0 FROM tblRateMap WHERE ServiceType = ''; "
                  "SELECT COUNT(*) > 0 FROM tblRateMap WHERE ServicePeriod = ''; "
                  "SELECT COUNT(*) > 0 FROM tblRateMap WHERE PackageID = '';",
                  "g.db"),
              "1\n1\n1\n");
}

TEST_F(GenerateTest, RecomputesTheServicesItWroteWithoutTheDatabase) {
    ASSERT_EQ(generate("s.db", {"--customers", "60", "--rates", "300", "--seed", "9"}).code, 0);
    // Options absent from the command line above keep their defaults here too. No database is
    // named, since the services follow from the options alone.
    GenerateOptions o;
    o.customers = 60;
    o.rates = 300;
    o.seed = 9;
    std::string expected;
    // Rebuilds the printed form of each row: fields joined by a bar, in the column order of
    // tblService. A parentKey of 0 stands for no parent and must come out as an empty last field,
    // as in "...|2020-01-01|".
    for (const GeneratedService& s : generatedServices(o))
        expected += std::to_string(s.serviceKey) + "|" + std::to_string(s.customerKey) + "|" + s.serviceType +
                    "|" + s.status + "|" + s.startDate.toIso() + "|" +
                    (s.parentKey ? std::to_string(s.parentKey) : "") + "\n";
    EXPECT_EQ(sql("SELECT * FROM tblService ORDER BY ServiceKey", "s.db"), expected);
    // Add-on services have a parent of the same customer.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblService s JOIN tblService p ON p.ServiceKey = s.ParentServiceKey "
                  "WHERE p.CustomerKey <> s.CustomerKey",
                  "s.db"),
              "0\n");
}

TEST_F(GenerateTest, UsageArrivesDayByDayAndHeavyServicesHaveTheirRows) {
    ASSERT_EQ(generate("u.db", {"--customers", "30", "--rates", "300", "--usage-rows", "10", "--heavy-rows",
                                "62", "--heavy-share", "0.5"})
                  .code,
              0);
    // Rows are in date order over the whole table: day by day for every service.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM tblUseSummary a JOIN tblUseSummary b ON b.UseSummaryKey = "
                  "a.UseSummaryKey + 1 "
                  "WHERE b.UseDate < a.UseDate",
                  "u.db"),
              "0\n");
    // Counts the rows of each service and lists the different counts. Just the ordinary 10 and the
    // heavy 62 may appear, so one service with a row too many or too few shows as a third number.
    EXPECT_EQ(sql("SELECT GROUP_CONCAT(n) FROM (SELECT DISTINCT COUNT(*) AS n FROM tblUseSummary GROUP BY "
                  "ServiceKey ORDER BY 1)",
                  "u.db"),
              "10,62\n");
    EXPECT_EQ(sql("SELECT MIN(UseDate), MAX(UseDate) FROM tblUseSummary", "u.db"), "2024-03-01|2024-03-31\n");
}

TEST_F(GenerateTest, EveryBillingRunCallRates) {
    ASSERT_EQ(generate("r.db", {"--customers", "25", "--rates", "300", "--seed", "4"}).code, 0);
    GenerateOptions o;
    o.customers = 25;
    o.rates = 300;
    o.seed = 4;
    const auto calls = billingRunCalls(generatedServices(o));
    std::set<std::string> kinds;
    int64_t journalled = 0;
    auto db = std::make_shared<SqliteDatabase>(dbPath("r.db"));
    Main main;
    // An empty text means success. The test stops here otherwise, because no call can be rated by
    // a component that has not loaded its catalogue.
    ASSERT_EQ(main.Initialize(db, settings_, "test"), "");
    for (const Call& c : calls) {
        // Both are made anew for each call, so nothing one call leaves in them reaches the next.
        int16_t unused = c.unused_free_days;
        std::vector<std::string> records;
        const std::string e =
            main.RatePeriod(c.customer_key, c.currency, c.service_key, c.service_id, c.service_type,
                            c.service_period, c.package, c.promotion, c.service_start, c.service_end,
                            c.post_date, c.period_end_day, c.period_start, c.period_end, c.total_days,
                            c.rate_item_type, c.prepaid, c.new_service, unused, records);
        // EXPECT rather than ASSERT, so one failing call does not hide the others; the message
        // tells which service and kind it was.
        EXPECT_EQ(e, "") << "service " << c.service_key.toText() << " kind " << c.rate_item_type;
        kinds.insert(c.rate_item_type);
        // A single record does not count as journalled; it takes at least two.
        if (records.size() > 1) ++journalled;
    }
    main.Terminate();
    // The billing run covers kinds 1 to 4, although the catalogue also holds items of types 5 and
    // 6.
    EXPECT_EQ(kinds, (std::set<std::string>{"1", "2", "3", "4"}));
    // Without this, calls that succeed but charge nothing would pass. The division rounds down: of
    // 7 calls more than 3, so at least 4, must be journalled.
    EXPECT_GT(journalled, static_cast<int64_t>(calls.size() / 2));
}

TEST_F(GenerateTest, WritesTheBillingRunCallsForRaterRun) {
    const std::string calls = (dir_ / "calls.csv").string();
    ASSERT_EQ(generate("c.db", {"--customers", "5", "--rates", "300", "--calls", calls}).code, 0);
    // Feeds the written file straight back to rater run, so the CSV must be in the form which that
    // command reads.
    const Outcome o = rater({"run", "--db", url("c.db"), "--settings", settings_, "--dry-run", calls});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("failed calls   0"), std::string::npos) << o.err;
}

TEST_F(GenerateTest, RefusesAnExistingSchemaUnlessForcedAndBadSizes) {
    ASSERT_EQ(generate("x.db", {"--customers", "2", "--rates", "300"}).code, 0);
    // The same command again: the schema is there now, so it must end with code 2 and leave the
    // database alone.
    const Outcome again = generate("x.db", {"--customers", "2", "--rates", "300"});
    EXPECT_EQ(again.code, 2);
    EXPECT_NE(again.err.find("nothing was changed. Use --force"), std::string::npos) << again.err;
    EXPECT_EQ(generate("x.db", {"--customers", "3", "--rates", "300", "--force"}).code, 0);
    EXPECT_EQ(sql("SELECT COUNT(DISTINCT CustomerKey) FROM tblService", "x.db"), "3\n");

    // Calls runGenerate directly with a share of 2, outside 0 to 1. One message serves all the
    // size checks, so it also names options that were fine.
    GenerateOptions bad;
    bad.db = url("y.db");
    bad.heavyShare = 2;
    std::ostringstream out, err;
    EXPECT_EQ(runGenerate(bad, out, err), 2);
    EXPECT_EQ(err.str(),
              "rater: generate: sizes must not be negative, --rates at least 1, --heavy-share from 0 to 1\n");
}

}  // namespace
}  // namespace rating::cli
