// Tests of the calls that succeed and charge nothing: each way the demo
// catalogue can leave a call without a rate item is found and named, the
// calls whose item came to nothing are not counted, and --strict fails them.
#include "CallRating.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

const std::string kHeader =
    "customer_key,currency,service_key,service_type,service_period,package,promotion,service_start,post_date,"
    "period_end_day,period_start,period_end,total_days,rate_item_type,prepaid\n";

// A March 2024 call of the demo: customer, currency, service, type, period,
// package, promotion, kind, prepaid.
std::string call(const std::string& customer, const std::string& currency, const std::string& service,
                 const std::string& type, const std::string& kind, const std::string& prepaid,
                 const std::string& period = "MONTHLY", const std::string& package = "",
                 const std::string& promotion = "", const std::string& start = "2023-11-01",
                 const std::string& from = "2024-03-01", const std::string& to = "2024-03-31") {
    return customer + "," + currency + "," + service + "," + type + "," + period + "," + package + "," +
           promotion + "," + start + ",2024-03-31,31," + from + "," + to + ",31," + kind + "," + prepaid +
           "\n";
}

struct Case {
    const char* name;
    std::string setup;  // SQL run on the demo database first
    std::string call;
    std::string cause;  // "" when the call is not one that charged nothing
};

// Rate items of the demo: 2 FIBRE plan, 3 and 4 FIBRE extra addresses, 9 the
// mobile line (LINE, prepaid), 10 and 11 DATA usage tiers.
TEST_F(RaterTest, CallsThatChargedNothingAreFoundWithTheirCause) {
    const Case cases[] = {
        {"unknown service type", "", call("1001", "USD", "2001", "BROADBNAD", "3", "1"),
         "no rate map has service type \"BROADBNAD\" (or a blank one); service type \"BROADBNAD\" is not in "
         "tblServiceType"},
        {"prepaid left out for prepaid items", "", call("1001", "USD", "2001", "BROADBAND", "3", "0"),
         "3 periodic charge items of rate \"FIBRE\" are all prepaid (PrepaidFlag 1, entries \"P\"), and the "
         "call's prepaid is false: give prepaid 1 to rate them"},
        {"prepaid given for items in arrears", "", call("1004", "EUR", "2007", "SUPPORT", "3", "1"),
         "1 periodic charge item of rate \"SUPPORT-EU\" is billed in arrears (PrepaidFlag 0, entries \"F\"), "
         "and "
         "the call's prepaid is true: give prepaid 0 to rate them"},
        {"another currency", "", call("1001", "EUR", "2001", "BROADBAND", "3", "1"),
         "no rate map of service type \"BROADBAND\" has a rate in currency \"EUR\""},
        {"another service period", "", call("1003", "USD", "2005", "MOBILE", "3", "1", "QUARTERLY"),
         "no rate map of service type \"MOBILE\" matches service period \"QUARTERLY\""},
        {"another package", "UPDATE tblRateMap SET PackageID = 'GOLD' WHERE RateID = 'MOBILE'",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "MONTHLY", "SILVER"),
         "no rate map of service type \"MOBILE\" matches package \"SILVER\""},
        {"no promotion", "UPDATE tblRateMap SET PromotionID = 'P1' WHERE RateID = 'MOBILE'",
         call("1003", "USD", "2005", "MOBILE", "3", "1"),
         "no rate map of service type \"MOBILE\" matches promotion \"\""},
        {"a rate without items",
         "INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('EMPTY', 'USD'); "
         "INSERT INTO tblRateMap (ServiceType, ServicePeriod, RateID) VALUES ('MOBILE', 'QUARTERLY', "
         "'EMPTY')",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "QUARTERLY"),
         "the rates that the rate maps give have no rate items"},
        {"no item of the kind", "", call("1001", "USD", "2002", "VOICE", "2", "0"),
         "the rate maps give rate \"PHONE\", which has no one-time charge items (rate_item_type 2)"},
        {"outside its dates", "UPDATE tblRateItem SET EndDate = '2023-12-31' WHERE RateItemKey = 9",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "MONTHLY", "", "", "2024-02-01"),
         "the 1 periodic charge item of rate \"MOBILE\" (prepaid) does not apply to the period 2024-03-01 to "
         "2024-03-31 (period 2 of the service): item 9 dates 2020-01-01 to 2023-12-31"},
        {"inactive", "UPDATE tblRateItem SET Status = 1 WHERE RateItemKey = 9",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "MONTHLY", "", "", "2024-02-01"),
         "the 1 periodic charge item of rate \"MOBILE\" (prepaid) does not apply to the period 2024-03-01 to "
         "2024-03-31 (period 2 of the service): item 9 Status 1"},
        {"the free first period, by period numbers and quantity minimums", "",
         call("1002", "USD", "2003", "BROADBAND", "3", "1", "MONTHLY", "", "", "2024-03-18", "2024-03-18"),
         "the 3 periodic charge items of rate \"FIBRE\" (prepaid) do not apply to the period 2024-03-18 to "
         "2024-03-31 (period 1 of the service): item 2 periods 2 to 9999 every 1; item 3 quantity minimum 1 "
         "of "
         "\"IPADDR\"; item 4 quantity minimum 4 of \"IPADDR\""},
        {"service tiers", "UPDATE tblRateItem SET ServiceMinimum = 2 WHERE RateItemKey = 9",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "MONTHLY", "", "", "2024-02-01"),
         "the 1 periodic charge item of rate \"MOBILE\" (prepaid) does not apply to the period 2024-03-01 to "
         "2024-03-31 (period 2 of the service): item 9 service tiers 2 to 0"},
        {"the category went to an item of the other prepaid flag",
         "INSERT INTO tblRateItem (RateItemKey, RateID, Sequence, Description, RateItemType, Status, "
         "StartDate, "
         "RateCategory, RatePriority, StartRatePeriod, PrepaidFlag, AccountCode, CurrencyAmount) VALUES "
         "(14, 'MOBILE', 20, 'Line in arrears', '3', 0, '2020-01-01', 'LINE', 5, 1, 0, '4200', 12)",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "MONTHLY", "", "", "2024-02-01"),
         "the 1 periodic charge item of rate \"MOBILE\" (prepaid) does not apply to the period 2024-03-01 to "
         "2024-03-31 (period 2 of the service): item 9 category \"LINE\" went to item 14"},
        // Calls that had their item: not counted, whatever their journal.
        {"a charge", "", call("1001", "USD", "2001", "BROADBAND", "3", "1"), ""},
        {"a balance posting writes no journal", "", call("1001", "USD", "2002", "VOICE", "1", "1"), ""},
        {"a charge of 0 is not posted", "UPDATE tblRateItem SET CurrencyAmount = 0 WHERE RateItemKey = 9",
         call("1003", "USD", "2005", "MOBILE", "3", "1", "MONTHLY", "", "", "2024-02-01"), ""},
        {"usage items and no usage", "",
         call("1003", "USD", "2006", "DATA", "4", "0", "MONTHLY", "", "", "2024-02-01", "2024-04-01",
              "2024-04-30"),
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(++n) + ".db";
        const std::string db = demoDatabase(name);
        if (!c.setup.empty()) sql(c.setup, name);
        const auto results = rateCalls(db, settings_, kHeader + c.call);
        ASSERT_EQ(results.size(), 1u);
        const CallResult& r = results[0];
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.chargedNothing, !c.cause.empty());
        EXPECT_EQ(r.noChargeCause, c.cause);
    }
}

TEST_F(RaterTest, StrictFailsACallThatChargedNothingWithItsCause) {
    const std::string db = demoDatabase();
    auto results = rateCalls(db, settings_,
                             kHeader + call("1001", "USD", "2001", "BROADBAND", "3", "1") +
                                 call("1001", "USD", "2001", "BROADBAND", "3", "0"));
    ASSERT_EQ(results.size(), 2u);
    RunSummary summary;
    summary.strict = true;
    for (auto& r : results) {
        failChargedNothing(r);
        summary.add(r);
    }
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_FALSE(results[1].raised);
    const std::string cause =
        "3 periodic charge items of rate \"FIBRE\" are all prepaid (PrepaidFlag 1, entries \"P\"), and the "
        "call's "
        "prepaid is false: give prepaid 1 to rate them";
    EXPECT_EQ(results[1].error, "The call charged nothing: " + cause);
    EXPECT_EQ(summary.failedCalls, 1);
    EXPECT_EQ(summary.chargedNothing, 1);
    const std::string text = summary.text(std::chrono::seconds(0));
    EXPECT_NE(text.find("  failed calls    1\n  charged nothing 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("rater: 1 call that charged nothing failed (--strict): no rate item applied to it\n"
                        "  call 2 (line 3): " +
                        cause + "\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace rating::cli
