// Start-up on one database holding every table: Main::Initialize returns ""
// with every reference table loaded and every statement prepared; a second
// Initialize reads nothing again; each run starts with fresh
// component state.
#include <string>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "data/modDBAccount.h"
#include "data/modDBCurrency.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBUnitType.h"
#include "data/modDBUsage.h"
#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::Method;
using testing::withFreshState;

// Puts at least one row in each table that the first test looks up, so a loader that reads nothing
// shows up as a missing row or a count of 0.
class StartupTest : public DataTest {
protected:
    void SetUp() override {
        // The base fixture must be set up first, because the inserts below rely on it.
        DataTest::SetUp();
        insert("tblAccount", {{"AccountCode", Value("4000")}, {"Status", Value("A")}});
        insert("tblCurrency", {{"CurrencyCode", Value("USD")}, {"DecimalPlaces", Value(int16_t{2})}});
        insert("tblRate", {{"RateID", Value("R1")}, {"CurrencyCode", Value("USD")}});
        // The map names no period, package or promotion, so it still matches the lookup for period
        // "M" in the first test.
        insert("tblRateMap", {{"ServiceType", Value("CELL")}, {"RateID", Value("R1")}});
        insert("tblRateItem",
               {{"RateItemKey", Value(int32_t{1})}, {"RateID", Value("R1")}, {"RateItemType", Value("3")}});
        insert("tblServiceInfo", {{"ServiceInfoCode", Value("QTY")}});
        insert("tblServicePeriod", {{"ServicePeriod", Value("M")},
                                    {"ServiceInterval", Value(int16_t{1})},
                                    {"ServiceIntervalUnit", Value("m")}});
        insert("tblServiceType", {{"ServiceType", Value("CELL")}, {"Description", Value("Cell")}});
        // The description differs from the "Cell" stored for the plain service type, so a lookup
        // shows which of the two tables answered.
        insert("tblPromotionServiceTypeMap", {{"PromotionID", Value("P")},
                                              {"ServiceType", Value("CELL")},
                                              {"Description", Value("Promo cell")}});
        insert("tblUnitType", {{"UnitType", Value("MIN")}});
    }
};

TEST_P(StartupTest, LoadsEveryTableFromOneDatabase) {
    // A starting text other than "" makes the last check fail if the body never assigns a result.
    std::string result = "not run";
    withFreshState([&] {
        Main main;
        result = main.Initialize(db_, "", "tester");
        EXPECT_EQ(Accounts().count(), 1);
        EXPECT_EQ(lngFindCurrency("USD"), 1);
        EXPECT_EQ(RateMaps().count(), 1);
        // Positions count from 1, and a rate without items would hold 0 here.
        EXPECT_EQ(Rates()[lngFindRate("R1")].lngFirstRateItem, 1);
        EXPECT_EQ(RateItems().count(), 1);
        EXPECT_EQ(lngFindServiceInfoCode("QTY"), 1);
        EXPECT_EQ(lngFindServicePeriod("M"), 1);
        EXPECT_EQ(strGetServiceTypeDescription("P", "CELL", "M"), "Promo cell");
        EXPECT_EQ(lngFindUnitType("MIN"), 1);
        EXPECT_TRUE(blnFindRateID("CELL", "M", "", "", "USD"));
        // Reads the list that the blnFindRateID call just above has made, so the two lines must
        // stay in this order.
        EXPECT_EQ(CandidateRateItems().count(), 1);
        // The table reads closed every handle they opened.
        EXPECT_TRUE(db().openResultsets().empty());
        main.Terminate();
    });
    EXPECT_EQ(result, "");
}

TEST_P(StartupTest, ReadsTheTablesInTheStartUpOrder) {
    withFreshState([&] {
        Main main;
        // A failed ASSERT leaves only the lambda; the statement check after it still runs.
        ASSERT_EQ(main.Initialize(db_, "", "tester"), "");
        main.Terminate();
    });
    std::vector<std::string> order;
    // Where one table name begins another, the piece carries more of the statement:
    // "tblServiceInfo" alone would also match the tblServiceInfoResponse statement.
    const char* pieces[] = {"tblAccount",
                            "tblCurrency",
                            "FROM tblRateMap",
                            "FROM tblRate ORDER",
                            "tblRateItem",
                            "tblServiceInfoResponse",
                            "FROM tblServiceInfo ORDER",
                            "tblServicePeriod",
                            "FROM tblServiceType ORDER",
                            "tblPromotionServiceTypeMap",
                            "COUNT(tblService.ServiceKey)",
                            "tblService.ServiceType = [Service Type]",
                            "tblUnitType",
                            "SELECT Quantity FROM tblUseSummary"};
    size_t next = 0;
    for (const std::string& s : db().builtStatements()) {
        // Each statement advances the search by at most one piece, and statements that match
        // nothing are skipped. If tblCurrency were read only before tblAccount, next would stop at
        // 1. The bound is tested first because next reaches 14, one past the last piece, once all
        // are found.
        if (next < std::size(pieces) && s.find(pieces[next]) != std::string::npos) ++next;
    }
    EXPECT_EQ(next, std::size(pieces)) << "stopped before " << (next < std::size(pieces) ? pieces[next] : "");
}

TEST_P(StartupTest, ASecondInitializeReadsNoTableAgain) {
    // Both starts share one fresh state, so the second finds what the first loaded even though
    // Terminate ran between them.
    withFreshState([&] {
        Main main;
        ASSERT_EQ(main.Initialize(db_, "", "tester"), "");
        main.Terminate();
        // Drops the first start's calls from the counts checked below.
        db().resetCounts();
        ASSERT_EQ(main.Initialize(db_, "", "tester"), "");
        // Only the per-customer service statements are prepared anew.
        EXPECT_EQ(db().count(Method::Query), 0);
        EXPECT_EQ(db().count(Method::BuildQuery), 2);
        // Equal to the BuildQuery count above, so no other statement was prepared.
        EXPECT_EQ(db().builtCount("FROM tblService WHERE"), 2);
        main.Terminate();
    });
}

TEST_P(StartupTest, AFailingLoaderStopsStartUpWithItsMessage) {
    // Rate items load midway through start-up, which leaves loaders both before and after the
    // failure.
    db().failOnStatement(Method::Query, "tblRateItem");
    std::string result;
    withFreshState([&] {
        Main main;
        result = main.Initialize(db_, "", "tester");
        main.Terminate();
    });
    EXPECT_EQ(result, testing::injected("Unable to load rate items."));
    // Service periods come after rate items in the start-up order, so no such statement may have
    // been built.
    EXPECT_EQ(db().builtCount("tblServicePeriod"), 0);
    db().clearFailures();
}

// Runs each test above once for every name that backendNames() returns.
INSTANTIATE_TEST_SUITE_P(Backends, StartupTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
