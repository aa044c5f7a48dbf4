// RatingScenario: a small catalogue on a real SQLite database (one currency,
// one monthly service period, one service type and one rate) to which a test
// adds rate items, responses and usage, then rates calls through rating::Main.
// Every scenario runs in withFreshState, so it starts with fresh component state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "support/FreshState.h"
#include "support/TestDatabase.h"

namespace rating::testing {

// The arguments of one RatePeriod call; the defaults rate January 2024 of a
// monthly service that started on 1 January 2024.
struct RateCall {
    Value customerKey = Value(int32_t{1001});
    std::string currency = "USD";
    Value serviceKey = Value(int32_t{2002});
    std::string serviceID = "555-0100";
    std::string serviceType = "NET";
    std::string servicePeriod = "MON";
    std::string package;
    std::string promotion;
    Value serviceStart = Value(Date::fromYmd(2024, 1, 1));
    Value serviceEnd = Value::null();
    Date postDate = Date::fromYmd(2024, 1, 31);
    Value periodEndDay = Value(int16_t{31});
    Date periodStart = Date::fromYmd(2024, 1, 1);
    Date periodEnd = Date::fromYmd(2024, 1, 31);
    int16_t totalDays = 31;
    std::string rateItemType = "3";
    bool prepaid = false;
    bool newService = false;
    int16_t unusedFreeDays = 0;
};

struct RateResult {
    std::string error;
    std::vector<std::string> records;
    int16_t unusedFreeDays = 0;
};

// Fields joined by the record separator (three TABs).
std::string record(const std::vector<std::string>& fields);

// The expected entry record of a call's journal entry, and of one item.
std::string entryRecord(const RateCall& call, const std::string& kind, const std::string& description,
                        const std::string& negativeTotal, const std::string& positiveTotal, int itemCount);
std::string itemRecord(const RateCall& call, const std::string& account, const std::string& description,
                       const std::string& amount);
// "mm/dd/yyyy".
std::string dateText(Date date);
// The descriptions of the item records of a call's journal, in order, joined by ",".
std::string chargedItems(const RateResult& result);

// The rate item selection of the call for its period number, made outside a
// rating call (blnSelectRateItems): true unless a read the selection needs fails.
bool selectRateItems(const RateCall& call, int16_t periodNumber = 1);

// Settings whose templates show the parameters of each description.
extern const char* const kScenarioSettings;

class RatingScenario {
public:
    // The base catalogue: currency USD (2 decimals, display "0.00"), service
    // period MON (1 month), service type NET "Internet", rate R1 mapped to NET,
    // account 4000, customer 1001 with service 2002 of type NET.
    RatingScenario();
    // The same catalogue in a fresh database of the backend (createBackendDatabase).
    explicit RatingScenario(const std::string& backend);

    // The SQLite database (the default constructor's only).
    SqliteDatabase& db() { return *db_; }
    std::shared_ptr<SqliteDatabase> database() const { return db_; }
    // The database of either constructor.
    Database& base() { return *base_; }

    // Adds a rate item of rate R1; unnamed columns take the defaults below
    // (status 0, valid from 2000-01-01, every period, account 4000, sequence
    // in order of adding). Returns its RateItemKey.
    int32_t addItem(const Row& columns);
    void addResponse(const std::string& code, const std::string& response,
                     const std::string& description = "");
    void addUnitType(const std::string& unitType, const std::string& description,
                     const std::string& unitName);
    void addUsage(const std::string& unitType, Date useDate, double quantity, int32_t serviceKey = 2002);
    void execute(const std::string& sql) { db_->executeScript(sql); }  // SQLite only

    // Starts the component with kScenarioSettings plus extra lines appended
    // to its [Rating] or [Rounding] sections ("[Rounding]\nProrating=2").
    // Fails the test when start-up fails.
    void start(const std::string& extraSettings = "");
    // Starts on a database object of the test's choosing (a decorator).
    void start(std::shared_ptr<Database> objDB, const std::string& extraSettings = "");
    Main& main() { return main_; }

    RateResult rate(const RateCall& call);

private:
    void addCatalogue();

    std::shared_ptr<SqliteDatabase> db_;
    std::shared_ptr<Database> base_;
    std::unique_ptr<SettingsFile> settings_;
    Main main_;
    int32_t sequence_ = 0;
};

}  // namespace rating::testing
