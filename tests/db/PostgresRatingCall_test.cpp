// Rating calls on PostgreSQL inside a transaction the host holds: a read that
// fails at the server ends the call with the server's own message, and the
// host's transaction stays usable (PostgreSQL would otherwise refuse every
// later statement of it). A call reads the quantity answer that selection and
// the charge both ask once, every call afresh. Skipped when RATING_PG_URL is
// not set.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "support/DatabaseDecorators.h"
#include "support/PostgresTestDatabase.h"
#include "support/TestDatabase.h"

#ifdef RATING_WITH_POSTGRES

namespace rating {
namespace {

using testing::postgresTestUrl;

// One one-time charge that needs the service's quantity answer. The answers
// come through a view that fails with a division by zero for the code 'BAD',
// so that reading that answer fails at the server, at run time.
constexpr const char* kCatalogue = R"SQL(
INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces, DisplayFormat) VALUES ('USD', 2, '0.00');
INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES ('MONTHLY', 1, 'M');
INSERT INTO tblServiceType (ServiceType) VALUES ('PHONE');
INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('BAD', 'Lines'), ('LINES', 'Lines');
INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('PHONE-R', 'USD');
INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('PHONE', 'PHONE-R');
INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate) VALUES (101, 1, 'PHONE', 'A', '2024-01-01');
ALTER TABLE tblServiceInfoResponse RENAME TO tblServiceInfoResponseData;
CREATE VIEW tblServiceInfoResponse AS
  SELECT ServiceInfoResponseKey, ServiceKey, ServiceInfoCode,
         CASE WHEN ServiceInfoCode = 'BAD' THEN CAST(1 / (length(ServiceInfoCode) - 3) AS TEXT) ELSE Response END
           AS Response
  FROM tblServiceInfoResponseData;
INSERT INTO tblServiceInfoResponseData (ServiceKey, ServiceInfoCode, Response) VALUES (101, 'BAD', '5'), (101, 'LINES', '5');
)SQL";

std::string rateOneTime(Main& main, std::vector<std::string>& records) {
    int16_t freeDays = 0;
    return main.RatePeriod(Value(int32_t{1}), "USD", Value(int32_t{101}), "S1", "PHONE", "MONTHLY", "", "",
                           Value(Date::fromYmd(2024, 1, 1)), Value::null(), Date::fromYmd(2024, 2, 1),
                           Value(int16_t{31}), Date::fromYmd(2024, 1, 1), Date::fromYmd(2024, 1, 31), 31, "2",
                           false, false, freeDays, records);
}

void addOneTimeItem(PostgresDatabase& db, const std::string& infoCode) {
    db.executeScript(
        "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
        "StartRatePeriod, "
        "EndRatePeriod, RatePeriodInterval, UseQuantityFlag, QuantityInfoCode, QuantityMinimum, "
        "CurrencyAmount, "
        "AccountCode) VALUES ('PHONE-R', 1, 'Set-up', '2', 0, '2000-01-01', 1, 0, 1, TRUE, '" +
        infoCode + "', 1, 10, 'SETUP')");
}

TEST(PostgresRatingCallTest, AFailedReadInsideTheHostsTransactionEndsTheCallAndKeepsTheTransactionUsable) {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    auto db = testing::openFreshPostgresDatabase();
    db->executeScript(kCatalogue);
    addOneTimeItem(*db, "BAD");
    const testing::SettingsFile settings("[Rating]\nOneTimeJournalDescription=Set-up\n");

    std::thread worker([&] {
        Main main;
        ASSERT_EQ(main.Initialize(db, settings.path(), "host"), "");
        // The host's own work, in its own transaction on the same connection.
        db->executeScript("BEGIN; INSERT INTO tblAccount (AccountCode, Status) VALUES ('HOST1', 'A')");
        std::vector<std::string> records;
        EXPECT_EQ(rateOneTime(main, records), "Unable to load service info response.\r\n[" +
                                                  std::to_string(sqlstateNumber("22012")) +
                                                  ": PostgreSQL error 22012: division by zero]");
        EXPECT_EQ(records, std::vector<std::string>{""});
        // The transaction goes on: more work, then the commit keeps all of it.
        EXPECT_TRUE(db->inTransaction());
        db->executeScript("INSERT INTO tblAccount (AccountCode, Status) VALUES ('HOST2', 'A'); COMMIT");
        EXPECT_EQ(testing::countRows(*db, "tblAccount", "AccountCode LIKE 'HOST%'"), 2);
        main.Terminate();
    });
    worker.join();
}

TEST(PostgresRatingCallTest, ARatingCallInsideTheHostsTransactionStaysPartOfIt) {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    auto db = testing::openFreshPostgresDatabase();
    db->executeScript(kCatalogue);
    addOneTimeItem(*db, "LINES");
    db->executeScript(
        "INSERT INTO tblRateItem (RateID, Sequence, RateItemType, Status, StartDate, StartRatePeriod, "
        "EndRatePeriod, "
        "RatePeriodInterval, BalanceType, UnitAmount, CurrencyAmount) "
        "VALUES ('PHONE-R', 2, '1', 0, '2000-01-01', 1, 0, 1, 'MIN', 10, 5);"
        "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 0)");
    const testing::SettingsFile settings("[Rating]\nOneTimeJournalDescription=Set-up\n");

    std::thread worker([&] {
        Main main;
        ASSERT_EQ(main.Initialize(db, settings.path(), "host"), "");
        std::vector<std::string> records;
        EXPECT_EQ(rateOneTime(main, records), "");
        EXPECT_GT(records.size(), 1u) << "the one-time charge makes journal records";

        // A balance posting inside the host's transaction: kept in it, undone with it.
        db->executeScript("BEGIN");
        int16_t freeDays = 0;
        EXPECT_EQ(main.RatePeriod(Value(int32_t{1}), "USD", Value(int32_t{101}), "S1", "PHONE", "MONTHLY", "",
                                  "", Value(Date::fromYmd(2024, 1, 1)), Value::null(),
                                  Date::fromYmd(2024, 2, 1), Value(int16_t{31}), Date::fromYmd(2024, 1, 1),
                                  Date::fromYmd(2024, 1, 31), 31, "1", false, false, freeDays, records),
                  "");
        EXPECT_TRUE(db->inTransaction()) << "the call's savepoint does not end the host's transaction";
        EXPECT_EQ(testing::countRows(*db, "tblUsageBalanceHistory"), 1);
        db->executeScript("ROLLBACK");
        EXPECT_EQ(testing::countRows(*db, "tblUsageBalanceHistory"), 0);
        main.Terminate();
    });
    worker.join();
}

// Selection and the quantity charge both ask the LINES answer: one read per
// call; a changed answer is seen by the next call; a read that fails at the
// server fails its call and is read again by the next one.
TEST(PostgresRatingCallTest, EachCallReadsItsAnswerOnce) {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    auto db = testing::openFreshPostgresDatabase();
    db->executeScript(kCatalogue);
    addOneTimeItem(*db, "LINES");
    const testing::SettingsFile settings("[Rating]\nOneTimeJournalDescription=Set-up\n");
    const auto view = [&](const char* response) {
        db->executeScript(std::string("CREATE OR REPLACE VIEW tblServiceInfoResponse AS SELECT "
                                      "ServiceInfoResponseKey, ServiceKey, ServiceInfoCode, ") +
                          response + " AS Response FROM tblServiceInfoResponseData");
    };
    struct Step {
        const char* name;
        const char* lines;  // the stored answer
        bool fails;         // the view fails at the server
        const char* item;   // the item record's amount (the lines above the minimum of 1 at 10)
    };
    const Step steps[] = {
        {"the first call", "5", false, "40"},
        {"the next call reads again", "5", false, "40"},
        {"an answer changed between calls", "3", false, "20"},
        {"a read failing at the server", "3", true, ""},
        {"the next call reads it again", "3", false, "20"},
    };
    std::thread worker([&] {
        auto counting = std::make_shared<testing::CountingDatabase>(db);
        Main main;
        ASSERT_EQ(main.Initialize(counting, settings.path(), "host"), "");
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            db->executeScript(std::string("UPDATE tblServiceInfoResponseData SET Response = '") + step.lines +
                              "' WHERE ServiceInfoCode = 'LINES'");
            view(step.fails ? "CAST(1 / (length(ServiceInfoCode) - 5) AS TEXT) COLLATE \"C\"" : "Response");
            counting->resetCounts();
            std::vector<std::string> records;
            const std::string error = rateOneTime(main, records);
            EXPECT_EQ(error.empty(), !step.fails) << error;
            EXPECT_EQ(counting->runCount("tblServiceInfoResponse"), 1);
            if (step.fails) {
                EXPECT_EQ(records, std::vector<std::string>{""});
            } else {
                ASSERT_EQ(records.size(), 2u);
                EXPECT_EQ(records[1].substr(records[1].rfind('\t') + 1), step.item) << records[1];
            }
        }
        main.Terminate();
    });
    worker.join();
}

}  // namespace
}  // namespace rating

#else  // no PostgreSQL support in this build

TEST(PostgresRatingCallTest, NotBuilt) { GTEST_SKIP() << "built without RATING_WITH_POSTGRES"; }

#endif
