// Many rating threads against one PostgreSQL server: each thread has its own
// Main (its own per-thread component state) and its own connection, and they
// post balances and rate usage for the same customers at the same time. Calls
// may fail only with the server's serialization or deadlock report, named in
// their error text. After each run every balance equals its opening value plus
// its history rows, the history holds one row per successful posting, and no
// usage row was flagged as charged twice; a last usage call per service, alone,
// charges what failed calls left. Skipped when RATING_PG_URL is not set.
#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "support/PostgresTestDatabase.h"
#include "support/TestDatabase.h"

#ifdef RATING_WITH_POSTGRES

namespace rating {
namespace {

using testing::PostgresTestSchema;
using testing::postgresTestUrl;

constexpr int kCustomers = 4;
constexpr int kCallsPerThread = 6;
constexpr int kRunsPerThreadCount = 20;
constexpr double kOpeningBalance = 100.0;
constexpr int kUsageRowsPerService = 3;

int32_t serviceKey(int customer) { return 100 + customer; }

// The catalogue: one rate with a balance posting (kind "1") and a usage charge
// (kind "4") for minutes, and an audit of every charged-usage flag.
constexpr const char* kCatalogue = R"SQL(
INSERT INTO tblCurrency (CurrencyCode, Description, DecimalPlaces, DisplayFormat) VALUES ('USD', 'US dollar', 2, '0.00');
INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES ('MONTHLY', 1, 'M');
INSERT INTO tblServiceType (ServiceType, Description) VALUES ('PHONE', 'Phone line');
INSERT INTO tblUnitType (UnitType, Description, UnitName) VALUES ('MIN', 'Call minutes', 'min');
INSERT INTO tblAccount (AccountCode, Description, AccountType) VALUES ('USAGE', 'Usage revenue', 'R');
INSERT INTO tblRate (RateID, Description, CurrencyCode) VALUES ('PHONE-R', 'Phone rate', 'USD');
INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('PHONE', 'PHONE-R');
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
    EndRatePeriod, RatePeriodInterval, BalanceType, UnitAmount, CurrencyAmount, AccountCode)
  VALUES ('PHONE-R', 1, 'Minutes bundle', '1', 0, '2000-01-01', 1, 0, 1, 'MIN', 10, 5, 'USAGE');
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
    EndRatePeriod, RatePeriodInterval, UnitType, UnitIncrement, CurrencyAmount, AccountCode)
  VALUES ('PHONE-R', 2, 'Call minutes', '4', 0, '2000-01-01', 1, 0, 1, 'MIN', 1, 0.1, 'USAGE');
CREATE TABLE tblFlagAudit (UseSummaryKey BIGINT NOT NULL);
CREATE FUNCTION audit_charge_flag() RETURNS trigger LANGUAGE plpgsql AS
  $$ BEGIN INSERT INTO tblFlagAudit VALUES (OLD.UseSummaryKey); RETURN NEW; END $$;
CREATE TRIGGER trFlagAudit AFTER UPDATE OF ChargeStatus ON tblUseSummary
  FOR EACH ROW EXECUTE FUNCTION audit_charge_flag();
)SQL";

constexpr const char* kSettings =
    "[Rating]\n"
    "AllowZeroCharges=0\n"
    "UseChargeStatus=1\n"
    "UsageJournalDescription=Usage <Identifier>\n"
    "UsagePrefix=[\n"
    "UsageInfix=]\n"
    "[Rounding]\n"
    "Usage=1\n";

// Customers, services, opening balances and uncharged usage of a fresh run.
void resetRun(PostgresDatabase& db) {
    std::string sql =
        "TRUNCATE tblService, tblUsageBalance, tblUsageBalanceHistory, tblUseSummary, tblFlagAudit "
        "RESTART IDENTITY;\n";
    for (int c = 1; c <= kCustomers; ++c) {
        const std::string customer = std::to_string(c), service = std::to_string(serviceKey(c));
        sql += "INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate) VALUES (" +
               service + ", " + customer + ", 'PHONE', 'A', '2024-01-01');\n";
        sql += "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (" + customer +
               ", 'MIN', 100);\n";
        for (int u = 1; u <= kUsageRowsPerService; ++u)
            sql += "INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES (" + service +
                   ", 'MIN', '2024-01-0" + std::to_string(u) + "', " + std::to_string(u) + ");\n";
    }
    db.executeScript(sql);
}

struct ThreadResult {
    int postings = 0;                   // successful balance-posting calls
    int usageCalls = 0;                 // successful usage calls
    double chargedUsage = 0;            // usage charged in the journals of successful calls
    std::vector<std::string> failures;  // error texts of failed calls
};

// The usage a journal charges: its usage lines read "Call minutes[N]min x 0.10".
double chargedUsage(const std::vector<std::string>& records) {
    double total = 0;
    for (const auto& r : records) {
        const size_t p = r.find("Call minutes[");
        if (p != std::string::npos) total += std::strtod(r.c_str() + p + 13, nullptr);
    }
    return total;
}

// Rates the customer's service for January 2024; returns the error text (or
// the description of an Error raised out of the call) and adds the usage its
// journal charged to *charged.
std::string rateCustomer(Main& main, int customer, const char* kind, double* charged = nullptr) {
    int16_t freeDays = 0;
    std::vector<std::string> records;
    try {
        const std::string error = main.RatePeriod(
            Value(int32_t{customer}), "USD", Value(serviceKey(customer)), "S" + std::to_string(customer),
            "PHONE", "MONTHLY", "", "", Value(Date::fromYmd(2024, 1, 1)), Value::null(),
            Date::fromYmd(2024, 2, 1), Value(int16_t{31}), Date::fromYmd(2024, 1, 1),
            Date::fromYmd(2024, 1, 31), 31, kind, false, false, freeDays, records);
        if (charged && error.empty()) *charged += chargedUsage(records);
        return error;
    } catch (const Error& e) {
        return "raised: " + e.description();
    }
}

// After a run, on a thread and connection of its own, rates the usage of every
// service once more, with nobody else rating: the error texts of the calls.
std::vector<std::string> rateAllUsageAlone(const std::string& url, const std::string& settings,
                                           double* charged = nullptr) {
    std::vector<std::string> errors;
    std::thread worker([&] {
        Main main;
        const std::string error =
            main.Initialize(std::make_shared<PostgresDatabase>(url), settings, "sweeper");
        if (!error.empty()) {
            errors.push_back("Initialize: " + error);
            return;
        }
        for (int c = 1; c <= kCustomers; ++c) {
            const std::string e = rateCustomer(main, c, "4", charged);
            if (!e.empty()) errors.push_back(e);
        }
        main.Terminate();
    });
    worker.join();
    return errors;
}

// One rating thread: its own connection and Main; balance postings and usage
// ratings for the customers in turn, recording new usage between the calls.
void rateInThread(const std::string& url, const std::string& settings, const std::vector<std::string>& kinds,
                  int thread, std::barrier<>& start, ThreadResult& result) {
    std::shared_ptr<PostgresDatabase> db;
    Main main;
    std::string error;
    try {
        db = std::make_shared<PostgresDatabase>(url);
        error = main.Initialize(db, settings, "rater" + std::to_string(thread));
    } catch (const Error& e) {
        error = e.description();
    }
    start.arrive_and_wait();
    if (!error.empty()) {
        result.failures.push_back("Initialize: " + error);
        return;
    }
    for (int i = 0; i < kCallsPerThread; ++i) {
        const int c = (thread + i) % kCustomers + 1;
        for (const std::string& kind : kinds) {
            error = rateCustomer(main, c, kind.c_str(), &result.chargedUsage);
            if (!error.empty()) {
                result.failures.push_back(error);
            } else if (kind == "1") {
                ++result.postings;
            } else {
                ++result.usageCalls;
            }
        }
        // Usage recorded while the other threads rate.
        testing::insertRow(*db, "tblUseSummary",
                           {{"ServiceKey", Value(serviceKey(c))},
                            {"UnitType", Value("MIN")},
                            {"UseDate", Value(Date::fromYmd(2024, 1, 20))},
                            {"Quantity", Value(1.0)}});
    }
    main.Terminate();
}

bool namesSerializationOrDeadlock(const std::string& text) {
    return text.find("40001") != std::string::npos || text.find("40P01") != std::string::npos;
}

TEST(PostgresConcurrencyTest, ParallelRatersKeepBalancesHistoryAndUsageFlagsConsistent) {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    PostgresTestSchema schema;
    auto admin = schema.open();
    admin->executeScript(kCatalogue);
    const testing::SettingsFile settings(kSettings);

    for (int threads : {2, 4, 8}) {
        for (int run = 1; run <= kRunsPerThreadCount; ++run) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", run " + std::to_string(run));
            resetRun(*admin);
            std::vector<ThreadResult> results(threads);
            std::barrier start(threads);
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back(rateInThread, schema.url(), settings.path(),
                                     std::vector<std::string>{"1", "4"}, t, std::ref(start),
                                     std::ref(results[t]));
            for (auto& w : workers) w.join();

            int postings = 0, usageCalls = 0;
            for (const auto& r : results) {
                postings += r.postings;
                usageCalls += r.usageCalls;
                // The only acceptable failures are the server's serialization and deadlock
                // reports, which the error text names.
                for (const auto& f : r.failures) EXPECT_TRUE(namesSerializationOrDeadlock(f)) << f;
            }
            EXPECT_GT(postings, 0);
            EXPECT_GT(usageCalls, 0);

            // Every balance is its opening value plus its history rows.
            for (int c = 1; c <= kCustomers; ++c) {
                const std::string where = "CustomerKey = " + std::to_string(c);
                const double balance =
                    testing::queryValue(*admin, "SELECT CurrentBalance FROM tblUsageBalance WHERE " + where,
                                        "CurrentBalance", dbtype::kDouble)
                        .toDouble();
                const double posted =
                    testing::queryValue(
                        *admin,
                        "SELECT COALESCE(SUM(UnitAmount), 0) AS Posted FROM tblUsageBalanceHistory "
                        "WHERE " +
                            where,
                        "Posted", dbtype::kDouble)
                        .toDouble();
                EXPECT_EQ(balance, kOpeningBalance + posted) << "customer " << c;
            }
            // One history row per successful posting, each with the item's amounts.
            EXPECT_EQ(testing::countRows(*admin, "tblUsageBalanceHistory"), postings);
            EXPECT_EQ(testing::countRows(*admin, "tblUsageBalanceHistory",
                                         "UnitAmount = 10 AND CurrencyAmount = 5 AND BalanceType = 'MIN'"),
                      postings);
            // No usage row flagged twice, and every flag set to '1'.
            EXPECT_EQ(testing::countRows(*admin,
                                         "(SELECT UseSummaryKey FROM tblFlagAudit GROUP BY UseSummaryKey "
                                         "HAVING COUNT(*) > 1) AS twice"),
                      0);
            EXPECT_EQ(testing::countRows(*admin, "tblFlagAudit"),
                      testing::countRows(*admin, "tblUseSummary", "ChargeStatus IS NOT NULL"));
            EXPECT_EQ(testing::countRows(*admin, "tblUseSummary",
                                         "ChargeStatus IS NOT NULL AND ChargeStatus <> '1'"),
                      0);
            // Usage left uncharged by calls that failed is charged by the next call, once.
            EXPECT_EQ(rateAllUsageAlone(schema.url(), settings.path()), std::vector<std::string>{});
            EXPECT_EQ(testing::countRows(*admin, "tblUseSummary", "ChargeStatus IS NULL"), 0);
            EXPECT_EQ(testing::countRows(*admin,
                                         "(SELECT UseSummaryKey FROM tblFlagAudit GROUP BY UseSummaryKey "
                                         "HAVING COUNT(*) > 1) AS twice"),
                      0);
            if (HasFailure()) return;
        }
    }
}

// Usage rated by many threads at once is charged exactly once: the usage the
// journals of the successful calls charge adds up to the usage flagged.
TEST(PostgresConcurrencyTest, UsageRatedByManyThreadsAtOnceIsChargedExactlyOnce) {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    // A usage call opens its savepoint before it reads its usage: otherwise two
    // calls could both charge the same uncharged usage, and usage recorded
    // between a call's read and its flag would be flagged uncharged.
    PostgresTestSchema schema;
    auto admin = schema.open();
    admin->executeScript(kCatalogue);
    const testing::SettingsFile settings(kSettings);
    for (int run = 1; run <= kRunsPerThreadCount; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        resetRun(*admin);
        const int threads = 8;
        std::vector<ThreadResult> results(threads);
        std::barrier start(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back(rateInThread, schema.url(), settings.path(), std::vector<std::string>{"4"},
                                 t, std::ref(start), std::ref(results[t]));
        for (auto& w : workers) w.join();
        double charged = 0;
        for (const auto& r : results) {
            charged += r.chargedUsage;
            for (const auto& f : r.failures) EXPECT_TRUE(namesSerializationOrDeadlock(f)) << f;
        }
        EXPECT_EQ(rateAllUsageAlone(schema.url(), settings.path(), &charged), std::vector<std::string>{});
        EXPECT_EQ(testing::countRows(*admin, "tblUseSummary", "ChargeStatus IS NULL"), 0);
        EXPECT_EQ(charged, testing::queryValue(*admin, "SELECT SUM(Quantity) AS q FROM tblUseSummary", "q",
                                               dbtype::kDouble)
                               .toDouble());
        if (HasFailure()) return;
    }
}

// Two balance postings of one call against a host transaction that takes the
// same two rows in the opposite order: the server breaks the deadlock by
// failing the rating call, whose error text names it and whose first posting
// is undone with it. Run again after the host committed, the call posts both.
TEST(PostgresConcurrencyTest, ADeadlockFailsTheCallWithItsNameAndLeavesNothingHalfWritten) {
    if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
    PostgresTestSchema schema;
    auto admin = schema.open();
    admin->executeScript(R"SQL(
INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('USD', 2);
INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES ('MONTHLY', 1, 'M');
INSERT INTO tblServiceType (ServiceType) VALUES ('PHONE');
INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('PHONE-R', 'USD');
INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('PHONE', 'PHONE-R');
INSERT INTO tblRateItem (RateID, Sequence, RateItemType, Status, StartDate, StartRatePeriod, EndRatePeriod,
    RatePeriodInterval, BalanceType, UnitAmount, CurrencyAmount)
  VALUES ('PHONE-R', 1, '1', 0, '2000-01-01', 1, 0, 1, 'MIN', 10, 5),
         ('PHONE-R', 2, '1', 0, '2000-01-01', 1, 0, 1, 'SMS', 20, 1);
INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate) VALUES (101, 1, 'PHONE', 'A', '2024-01-01');
INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 100), (1, 'SMS', 100);
)SQL");
    const testing::SettingsFile settings(kSettings);

    // The host holds SMS; its own deadlock check waits long, so the rating call is the one the server fails.
    auto host = schema.open();
    host->executeScript("SET deadlock_timeout = '30s'");
    host->executeScript(
        "BEGIN; UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1000 WHERE BalanceType = 'SMS'");

    // The rating call's connection carries a name of its own, so that its lock
    // wait is told apart from those of tests running beside this one.
    const std::string raterUrl = schema.url() + "&application_name=" + schema.name();
    auto rate = [&settings, raterUrl](std::string* error) {
        return std::thread([&settings, raterUrl, error] {
            Main main;
            *error = main.Initialize(std::make_shared<PostgresDatabase>(raterUrl), settings.path(), "rater");
            if (!error->empty()) return;
            int16_t freeDays = 0;
            std::vector<std::string> records;
            *error = main.RatePeriod(Value(int32_t{1}), "USD", Value(int32_t{101}), "S1", "PHONE", "MONTHLY",
                                     "", "", Value(Date::fromYmd(2024, 1, 1)), Value::null(),
                                     Date::fromYmd(2024, 2, 1), Value(int16_t{31}), Date::fromYmd(2024, 1, 1),
                                     Date::fromYmd(2024, 1, 31), 31, "1", false, false, freeDays, records);
            main.Terminate();
        });
    };
    std::string firstError;
    std::thread first = rate(&firstError);
    // Wait until the call has posted MIN and waits for SMS.
    bool waiting = false;
    for (int i = 0; i < 200 && !waiting; ++i) {
        waiting =
            testing::queryValue(*admin,
                                "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                "AND application_name = '" +
                                    schema.name() + "'",
                                "n", dbtype::kInt32)
                .toInt32() == 1;
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!waiting) {
        host->executeScript("COMMIT");
        first.join();
        FAIL() << "the rating call never waited for the host's row: " << firstError;
    }
    // Now the host wants MIN, which the call holds: a deadlock.
    host->executeScript(
        "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1000 WHERE BalanceType = 'MIN'");
    host->executeScript("COMMIT");
    first.join();

    EXPECT_NE(firstError.find("PostgreSQL error 40P01: deadlock detected"), std::string::npos) << firstError;
    EXPECT_EQ(testing::countRows(*admin, "tblUsageBalanceHistory"), 0);
    EXPECT_EQ(
        testing::queryValue(*admin, "SELECT CurrentBalance FROM tblUsageBalance WHERE BalanceType = 'MIN'",
                            "CurrentBalance", dbtype::kDouble)
            .toDouble(),
        1100.0);

    std::string secondError = "not run";
    std::thread second = rate(&secondError);
    second.join();
    EXPECT_EQ(secondError, "");
    EXPECT_EQ(testing::countRows(*admin, "tblUsageBalanceHistory"), 2);
    EXPECT_EQ(testing::queryValue(*admin, "SELECT SUM(CurrentBalance) AS total FROM tblUsageBalance", "total",
                                  dbtype::kDouble)
                  .toDouble(),
              2230.0);
}

}  // namespace
}  // namespace rating

#else  // no PostgreSQL support in this build

TEST(PostgresConcurrencyTest, NotBuilt) { GTEST_SKIP() << "built without RATING_WITH_POSTGRES"; }

#endif
