// One catalogue per process and its reload, through Main on both databases:
// a host that rates, has a price changed under it and reloads; a reload that
// fails and keeps the old catalogue; threads that share one load; threads
// rating while another reloads, each call wholly on one catalogue; and a
// catalogue value that cannot be read, named by table, row and column.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "support/DatabaseDecorators.h"
#include "support/FreshState.h"
#include "support/TestBackends.h"
#include "support/TestDatabase.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating {
namespace {

using testing::executeSql;
using testing::withFreshState;

// One database of the backend that opens as many connections as asked.
class SharedDatabase {
public:
    explicit SharedDatabase(const std::string& backend) : backend_(backend) {
        if (backend == "sqlite") {
            file_ = std::make_unique<testing::TempFile>();
            first_ = testing::createSqliteTestDatabase(file_->path());
        }
#ifdef RATING_WITH_POSTGRES
        if (backend == "postgresql") {
            schema_ = std::make_unique<testing::PostgresTestSchema>();
            first_ = schema_->open();
        }
#endif
    }
    // The connection the test writes through.
    Database& admin() { return *first_; }
    std::shared_ptr<Database> connect() {
        if (backend_ == "sqlite") return std::make_shared<SqliteDatabase>(file_->path());
#ifdef RATING_WITH_POSTGRES
        return schema_->open();
#else
        return nullptr;
#endif
    }

private:
    std::string backend_;
    std::unique_ptr<testing::TempFile> file_;
#ifdef RATING_WITH_POSTGRES
    std::unique_ptr<testing::PostgresTestSchema> schema_;
#endif
    std::shared_ptr<Database> first_;
};

// A periodic charge of two items, 10.00 and 20.00: a call for January
// charges both.
void addCatalogue(Database& db) {
    executeSql(db, "INSERT INTO tblAccount (AccountCode, Status) VALUES ('4000', 'A')");
    executeSql(
        db, "INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces, DisplayFormat) VALUES ('USD', 2, '0.00')");
    executeSql(db,
               "INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES "
               "('MON', 1, 'M')");
    executeSql(db, "INSERT INTO tblServiceType (ServiceType, Description) VALUES ('NET', 'Internet')");
    executeSql(db, "INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('R1', 'USD')");
    executeSql(db, "INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('NET', 'R1')");
    for (const char* item : {"1, 'Set-up', 'A', 10", "2, 'Modem', 'B', 20"})
        executeSql(db, std::string("INSERT INTO tblRateItem (RateID, Sequence, Description, RateCategory, "
                                   "CurrencyAmount, RateItemType, Status, StartDate, StartRatePeriod, "
                                   "AccountCode) VALUES ('R1', ") +
                           item + ", '3', 0, '2000-01-01', 1, '4000')");
}

struct Charged {
    std::string error;
    std::vector<std::string> amounts;  // of each journal entry, in order
};

Charged rateJanuary(Main& main) {
    RateRequest request;
    request.customerKey = Value(int32_t{1});
    request.currency = "USD";
    request.serviceKey = Value(int32_t{2});
    request.serviceId = "555";
    request.serviceType = "NET";
    request.servicePeriod = "MON";
    request.serviceStart = Date::fromYmd(2024, 1, 1);
    request.postDate = Date::fromYmd(2024, 1, 1);
    request.periodStart = Date::fromYmd(2024, 1, 1);
    request.periodEnd = Date::fromYmd(2024, 1, 31);
    request.totalDays = 31;
    request.periodEndDay = 31;
    request.rateItemType = RateItemType::Periodic;
    const RateResult r = main.rate(request);
    Charged c;
    c.error = r.error;
    for (const JournalEntry& entry : r.journal) c.amounts.push_back(entry.total().toString());
    return c;
}

const std::vector<std::string> kOldPrices{"10", "20"};
const std::vector<std::string> kNewPrices{"11", "21"};

void setPrices(Database& db, int first, int second) {
    executeSql(db, "UPDATE tblRateItem SET CurrencyAmount = " + std::to_string(first) +
                       " WHERE Description = 'Set-up'");
    executeSql(db, "UPDATE tblRateItem SET CurrencyAmount = " + std::to_string(second) +
                       " WHERE Description = 'Modem'");
}

class CatalogueTest : public ::testing::TestWithParam<std::string> {};

TEST_P(CatalogueTest, AReloadRatesTheNewPriceAndAFailedOneKeepsTheOld) {
    withFreshState([&] {
        SharedDatabase db(GetParam());
        addCatalogue(db.admin());
        Main main;
        ASSERT_EQ(main.Initialize(db.connect(), "", "host"), "");
        EXPECT_EQ(rateJanuary(main).amounts, kOldPrices);

        setPrices(db.admin(), 11, 21);
        // Initialize keeps the tables loaded: the old prices still.
        main.Terminate();
        ASSERT_EQ(main.Initialize(db.connect(), "", "host"), "");
        EXPECT_EQ(rateJanuary(main).amounts, kOldPrices);
        ASSERT_EQ(main.ReloadCatalogue(), "");
        EXPECT_EQ(rateJanuary(main).amounts, kNewPrices);

        // A catalogue that cannot be loaded: the reload says why, rating goes on with the one loaded.
        setPrices(db.admin(), 12, 22);
        executeSql(db.admin(), "INSERT INTO tblCurrency (CurrencyCode) VALUES ('usd')");
        EXPECT_EQ(main.ReloadCatalogue(),
                  "Unable to load currencies.\r\n[457: This key is already associated with an element of "
                  "this collection]");
        EXPECT_EQ(rateJanuary(main).amounts, kNewPrices);
        executeSql(db.admin(), "DELETE FROM tblCurrency WHERE CurrencyCode = 'usd'");
        ASSERT_EQ(main.ReloadCatalogue(), "");
        EXPECT_EQ(rateJanuary(main).amounts, (std::vector<std::string>{"12", "22"}));

        main.Terminate();
        EXPECT_EQ(main.ReloadCatalogue(), "Rating component is not initialized.");
    });
}

// Counts the reads of the rate items' table through a connection.
struct CountingConnection {
    std::shared_ptr<testing::FailingDatabase> db;
    int itemTableReads() const { return db->builtCount("FROM tblRateItem"); }
};

TEST_P(CatalogueTest, ThreadsShareOneLoadAndAReloadReachesEveryThreadAtItsNextCall) {
    withFreshState([&] {
        SharedDatabase db(GetParam());
        addCatalogue(db.admin());
        constexpr int kThreads = 4;
        std::vector<CountingConnection> connections;
        for (int i = 0; i < kThreads; ++i)
            connections.push_back({std::make_shared<testing::FailingDatabase>(db.connect())});
        // Every thread starts up at once; one of them loads the catalogue.
        std::vector<std::thread> threads;
        std::vector<Charged> before(kThreads), after(kThreads);
        std::vector<std::string> started(kThreads);
        std::atomic<int> ready{0}, reloaded{0};
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                Main main;
                started[i] = main.Initialize(connections[i].db, "", "host");
                before[i] = rateJanuary(main);
                ++ready;
                while (reloaded.load() == 0) std::this_thread::yield();
                after[i] = rateJanuary(main);
            });
        while (ready.load() < kThreads) std::this_thread::yield();
        // This thread reloads after a price change: every other thread rates the new price next.
        setPrices(db.admin(), 11, 21);
        Main main;
        EXPECT_EQ(main.Initialize(db.connect(), "", "host"), "");
        EXPECT_EQ(main.ReloadCatalogue(), "");
        reloaded = 1;
        for (std::thread& t : threads) t.join();
        int loads = 0;
        for (int i = 0; i < kThreads; ++i) {
            SCOPED_TRACE("thread " + std::to_string(i));
            EXPECT_EQ(started[i], "");
            EXPECT_EQ(before[i].amounts, kOldPrices);
            EXPECT_EQ(after[i].amounts, kNewPrices);
            loads += connections[i].itemTableReads();
        }
        EXPECT_EQ(loads, 1);
    });
}

TEST_P(CatalogueTest, EachCallRatesWhollyOnOneCatalogueWhileAnotherThreadReloads) {
    withFreshState([&] {
        SharedDatabase db(GetParam());
        addCatalogue(db.admin());
        constexpr int kRaters = 3;
        constexpr int kReloads = 20;
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::vector<std::vector<Charged>> seen(kRaters);
        std::vector<std::thread> raters;
        for (int i = 0; i < kRaters; ++i)
            raters.emplace_back([&, i] {
                Main main;
                if (!main.Initialize(db.connect(), "", "host").empty()) {
                    ++started;
                    return;
                }
                ++started;
                while (!stop.load()) seen[i].push_back(rateJanuary(main));
                seen[i].push_back(rateJanuary(main));
            });
        while (started.load() < kRaters) std::this_thread::yield();
        Main main;
        EXPECT_EQ(main.Initialize(db.connect(), "", "host"), "");
        // The prices of both items change together: a call that mixed two
        // catalogues would charge one old and one new price.
        for (int k = 1; k <= kReloads; ++k) {
            const bool odd = k % 2 == 1;
            setPrices(db.admin(), odd ? 11 : 10, odd ? 21 : 20);
            EXPECT_EQ(main.ReloadCatalogue(), "");
        }
        stop = true;
        for (std::thread& t : raters) t.join();
        for (int i = 0; i < kRaters; ++i) {
            SCOPED_TRACE("rater " + std::to_string(i));
            ASSERT_FALSE(seen[i].empty());
            for (const Charged& c : seen[i]) {
                ASSERT_EQ(c.error, "");
                EXPECT_TRUE(c.amounts == kOldPrices || c.amounts == kNewPrices)
                    << c.amounts.size() << " items, first " << (c.amounts.empty() ? "" : c.amounts[0]);
            }
            // The last call of each rater came after the last reload (an even one: the old prices).
            EXPECT_EQ(seen[i].back().amounts, kOldPrices);
        }
    });
}

// A value of the catalogue that does not convert: start-up and reload keep
// the loader's lines and name the table, the row and the column.
TEST_P(CatalogueTest, AValueThatCannotBeReadIsNamedByTableRowAndColumn) {
    const bool postgres = GetParam() == "postgresql";
    struct Case {
        const char* name;
        const char* table;   // the value's table and column, made text first on PostgreSQL, as a
        const char* column;  // host's schema may have it (before start-up: the statements stay valid)
        const char* value;   // what the first row of the table gets
        std::string error;
    };
    const std::string items =
        "Unable to load rate items.\r\n[13: Type mismatch]\r\n\r\ntable tblRateItem, row RateItemKey ";
    const Case cases[] = {
        {"a start date that is no date", "tblRateItem", "StartDate", "'2024-13-45'",
         items + "1, column StartDate: Type mismatch."},
        {"a flag of Y", "tblRateItem", "ProrateFlag", "'Y'", items + "1, column ProrateFlag: Type mismatch."},
        {"text in an amount", "tblRateItem", "CurrencyAmount", "'ten'",
         items + "1, column CurrencyAmount: Type mismatch."},
        {"text in the decimal places of a currency", "tblCurrency", "DecimalPlaces", "'two'",
         "Unable to load currencies.\r\n[13: Type mismatch]\r\n\r\ntable tblCurrency, row CurrencyCode "
         "\"USD\", column DecimalPlaces: Type mismatch."},
        {"text in a service interval", "tblServicePeriod", "ServiceInterval", "'x'",
         "Unable to load service periods.\r\n[13: Type mismatch]\r\n\r\ntable tblServicePeriod, row "
         "ServicePeriod \"MON\", column ServiceInterval: Type mismatch."},
    };
    const auto prepare = [&](Database& db, const Case& c) {
        addCatalogue(db);
        if (postgres)
            executeSql(db,
                       std::string("ALTER TABLE ") + c.table + " ALTER COLUMN " + c.column + " TYPE TEXT");
    };
    const auto spoil = [](Database& db, const Case& c) {
        const std::string first =
            std::string(c.table) == "tblRateItem" ? " WHERE Description = 'Set-up'" : "";
        executeSql(db, std::string("UPDATE ") + c.table + " SET " + c.column + " = " + c.value + first);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            SharedDatabase db(GetParam());
            prepare(db.admin(), c);
            Main main;
            // Loaded before the value went bad, a reload reports it and keeps rating.
            ASSERT_EQ(main.Initialize(db.connect(), "", "host"), "");
            spoil(db.admin(), c);
            EXPECT_EQ(main.ReloadCatalogue(), c.error);
            EXPECT_EQ(rateJanuary(main).amounts, kOldPrices);
        });
        withFreshState([&] {
            SharedDatabase db(GetParam());
            prepare(db.admin(), c);
            spoil(db.admin(), c);
            Main main;
            EXPECT_EQ(main.Initialize(db.connect(), "", "host"), c.error);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
