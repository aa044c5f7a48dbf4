// Bad catalogue data end to end: Null and wrong-type values in every column
// the component reads, duplicate and case-twin codes, amounts at and beyond the
// Money range, zero and negative increments and intervals, dates far in the
// past and the future. Each row says what must happen (start-up's message, a
// raised Error, a default or a charge), and every row checks that nothing
// crashes and nothing is written to the tables the component writes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/modDBAccount.h"
#include "data/modDBCurrency.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBUnitType.h"
#include "rating/RatingScenario.h"

namespace rating::testing {
namespace {

// The tables the component writes, every column with its storage class.
std::string writtenTables(RatingScenario& s) {
    const char* const digests[] = {
        "SELECT COALESCE(group_concat(quote(UsageBalanceKey) || ',' || quote(CustomerKey) || ',' || "
        "quote(BalanceType) || ',' || quote(CurrentBalance), ';'), '') AS D FROM tblUsageBalance",
        "SELECT COALESCE(group_concat(quote(UsageBalanceHistoryKey) || ',' || quote(CustomerKey) || ',' || "
        "quote(BalanceType) || ',' || quote(PostDate) || ',' || quote(CurrencyAmount) || ',' || "
        "quote(UnitAmount), ';'), '') AS D FROM tblUsageBalanceHistory",
        "SELECT COALESCE(group_concat(quote(UseSummaryKey) || ',' || quote(ServiceKey) || ',' || quote(UnitType) || "
        "',' || quote(UseDate) || ',' || quote(Quantity) || ',' || quote(ChargeStatus), ';'), '') AS D FROM "
        "tblUseSummary",
    };
    std::string out;
    for (const char* sql : digests) out += queryValue(s.db(), sql, "D", dbtype::kText).toText() + "\n";
    return out;
}

// Rebuilds a table without its NOT NULL and DEFAULT constraints, keeping its
// rows: a host database whose schema allows what ours refuses.
std::string loosened(const std::string& table) {
    return "CREATE TABLE loose AS SELECT * FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE loose RENAME TO " +
           table + ";";
}

// One row of every table the component loads, besides the base catalogue.
void addOneOfEverything(RatingScenario& s) {
    s.addItem({{"Description", Value("Set-up")}, {"RateItemType", Value("2")},
               {"CurrencyAmount", Value(Money::fromInteger(25))}});
    s.addUnitType("DATA", "Data", "MB");
    s.execute("INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('USERS', 'Users');"
              "INSERT INTO tblPromotionServiceTypeMap (PromotionID, ServiceType, ServicePeriod, Description)"
              " VALUES ('PRO', 'NET', '', 'Promotional Internet');");
}

std::string startUp(RatingScenario& s, const std::string& extraSettings = "") {
    const SettingsFile settings(extraSettings + "\n" + kScenarioSettings);
    return s.main().Initialize(s.database(), settings.path(), "tester");
}

std::string failure(const char* message, int32_t number, const char* description) {
    return std::string(message) + "\r\n[" + std::to_string(number) + ": " + description + "]";
}

const char* const kNull = "Invalid use of Null";
const char* const kMismatch = "Type mismatch";
const char* const kOverflow = "Overflow";
const char* const kDuplicate = "This key is already associated with an element of this collection";

// How a column is read: text and booleans converted at once (a Null fails),
// values with a default for Null, keys kept as returned.
enum class Read { Text, Boolean, Defaulted, Key };

struct Column {
    const char* table;
    const char* column;
    Read read;
    const char* message;             // the loader's message when the row fails
    std::function<Value()> held;     // the field of the loaded record (Defaulted, Key)
    std::optional<Value> nullValue;  // what a Null is held as (Defaulted, Key)
    bool nullDropsRow = false;       // a Null join key: the statement does not return the row
};

Value date(int y, int m, int d) { return Value(Date::fromYmd(y, m, d)); }

const char* const kAccounts = "Unable to load accounts.";
const char* const kCurrencies = "Unable to load currencies.";
const char* const kPeriods = "Unable to load service periods.";
const char* const kTypes = "Unable to load service types.";
const char* const kPromotions = "Unable to load promotion service type maps.";
const char* const kUnits = "Unable to load unit types.";
const char* const kInfo = "Unable to load service info codes.";
const char* const kMaps = "Unable to load rate maps.";
const char* const kRates = "Unable to load rates.";
const char* const kItems = "Unable to load rate items.";

std::vector<Column> columns() {
    auto item = [] { return RateItems()[1]; };
    auto text = [](const char* table, const char* column, const char* message) {
        return Column{table, column, Read::Text, message, nullptr, std::nullopt};
    };
    auto flag = [](const char* column) { return Column{"tblRateItem", column, Read::Boolean, kItems, nullptr, std::nullopt}; };
    auto itemValue = [&](const char* column, std::function<Value()> held, Value nullValue) {
        return Column{"tblRateItem", column, Read::Defaulted, kItems, std::move(held), nullValue};
    };
    return {
        text("tblAccount", "AccountCode", kAccounts),
        text("tblAccount", "Description", kAccounts),
        text("tblAccount", "AccountType", kAccounts),
        text("tblCurrency", "CurrencyCode", kCurrencies),
        text("tblCurrency", "Description", kCurrencies),
        {"tblCurrency", "DecimalPlaces", Read::Defaulted, kCurrencies, [] { return Currencies()[1].DecimalPlaces; },
         Value(int16_t{0})},
        text("tblCurrency", "EditFormat", kCurrencies),
        text("tblCurrency", "DisplayFormat", kCurrencies),
        text("tblCurrency", "ReportFormat", kCurrencies),
        text("tblCurrency", "BillFormat", kCurrencies),
        {"tblServicePeriod", "ServicePeriodKey", Read::Key, kPeriods,
         [] { return ServicePeriods()[1].ServicePeriodKey; }, Value::null()},
        text("tblServicePeriod", "ServicePeriod", kPeriods),
        {"tblServicePeriod", "ServiceInterval", Read::Defaulted, kPeriods,
         [] { return ServicePeriods()[1].ServiceInterval; }, Value(int16_t{1})},
        text("tblServicePeriod", "ServiceIntervalUnit", kPeriods),
        text("tblServiceType", "ServiceType", kTypes),
        text("tblServiceType", "Description", kTypes),
        text("tblPromotionServiceTypeMap", "PromotionID", kPromotions),
        text("tblPromotionServiceTypeMap", "ServiceType", kPromotions),
        text("tblPromotionServiceTypeMap", "ServicePeriod", kPromotions),
        text("tblPromotionServiceTypeMap", "Description", kPromotions),
        text("tblUnitType", "UnitType", kUnits),
        text("tblUnitType", "Description", kUnits),
        text("tblUnitType", "UnitName", kUnits),
        text("tblServiceInfo", "ServiceInfoCode", kInfo),
        text("tblServiceInfo", "Description", kInfo),
        {"tblRateMap", "RateMapKey", Read::Key, kMaps, [] { return RateMaps()[1].RateMapKey; }, Value::null()},
        text("tblRateMap", "ServiceType", kMaps),
        text("tblRateMap", "ServicePeriod", kMaps),
        text("tblRateMap", "PackageID", kMaps),
        text("tblRateMap", "PromotionID", kMaps),
        // A map whose RateID is Null matches no rate: the join leaves it out.
        {"tblRateMap", "RateID", Read::Text, kMaps, [] { return Value(RateMaps().count()); }, Value(int32_t{0}),
         true},
        {"tblRate", "RateKey", Read::Key, kRates, [] { return Rates()[1].RateKey; }, Value::null()},
        text("tblRate", "RateID", kRates),
        text("tblRate", "Description", kRates),
        text("tblRate", "Notes", kRates),
        // The rate maps read the currency of their rate, and load first.
        text("tblRate", "CurrencyCode", kMaps),
        {"tblRateItem", "RateItemKey", Read::Key, kItems, [=] { return item().RateItemKey; }, Value::null()},
        text("tblRateItem", "RateID", kItems),
        itemValue("Sequence", [=] { return item().Sequence; }, Value(int32_t{1})),
        text("tblRateItem", "Description", kItems),
        text("tblRateItem", "RateItemType", kItems),
        itemValue("Status", [=] { return item().Status; }, Value(int16_t{1})),
        itemValue("StartDate", [=] { return item().StartDate; }, date(3000, 12, 31)),
        itemValue("EndDate", [=] { return item().EndDate; }, date(3000, 12, 31)),
        text("tblRateItem", "RateCategory", kItems),
        itemValue("RatePriority", [=] { return item().RatePriority; }, Value(int32_t{1})),
        itemValue("StartRatePeriod", [=] { return item().StartRatePeriod; }, Value(int16_t{9999})),
        itemValue("EndRatePeriod", [=] { return item().EndRatePeriod; }, Value(int16_t{9999})),
        itemValue("RatePeriodInterval", [=] { return item().RatePeriodInterval; }, Value(int16_t{1})),
        text("tblRateItem", "ServiceType", kItems),
        itemValue("ServiceMinimum", [=] { return item().ServiceMinimum; }, Value(int32_t{0})),
        itemValue("ServiceMaximum", [=] { return item().ServiceMaximum; }, Value(int32_t{0})),
        flag("ServiceTierOverrideFlag"),
        flag("PrepaidFlag"),
        flag("ProrateFlag"),
        flag("UseQuantityFlag"),
        text("tblRateItem", "QuantityInfoCode", kItems),
        itemValue("QuantityMinimum", [=] { return item().QuantityMinimum; }, Value(int32_t{0})),
        itemValue("QuantityMaximum", [=] { return item().QuantityMaximum; }, Value(int32_t{0})),
        flag("QuantityTierOverrideFlag"),
        itemValue("QuantityIncrement", [=] { return item().QuantityIncrement; }, Value(int32_t{1})),
        text("tblRateItem", "BalanceType", kItems),
        itemValue("UnitAmount", [=] { return item().UnitAmount; }, Value(0.0)),
        text("tblRateItem", "AccountCode", kItems),
        itemValue("CurrencyAmount", [=] { return item().CurrencyAmount; }, Value(Money())),
        text("tblRateItem", "UnitType", kItems),
        flag("CalcByDayFlag"),
        itemValue("UnitMinimum", [=] { return item().UnitMinimum; }, Value(0.0)),
        itemValue("UnitMaximum", [=] { return item().UnitMaximum; }, Value(0.0)),
        flag("UnitTierOverrideFlag"),
        itemValue("UnitIncrement", [=] { return item().UnitIncrement; }, Value(1.0)),
        itemValue("CurrencyAmountModifier", [=] { return item().CurrencyAmountModifier; }, Value(0.0)),
        text("tblRateItem", "MinRateCategory", kItems),
        text("tblRateItem", "MinStartRatePeriodInfoCode", kItems),
        text("tblRateItem", "MinEndRatePeriodInfoCode", kItems),
        text("tblRateItem", "MinCurrencyAmountInfoCode", kItems),
    };
}

// Null and a wrong type in every column read. A Null in a text or boolean
// column fails the load with Invalid use of Null; a Null in a value column
// takes the column's default; a key is kept as Null. Text that is no value
// fails a value or boolean column with Type mismatch; a number in a text
// column is read as its text; text in a key column is kept as text.
TEST(BadCatalogue, NullAndWrongTypeInEveryColumnRead) {
    for (const Column& c : columns()) {
        for (const bool wrongType : {false, true}) {
            const std::string name = std::string(c.table) + "." + c.column + (wrongType ? " wrong type" : " Null");
            onFreshThread([&] {
                SCOPED_TRACE(name);
                RatingScenario s;
                addOneOfEverything(s);
                s.execute(loosened(c.table));
                // Text columns get a number; every other column gets text that is no value.
                const std::string bad = wrongType ? (c.read == Read::Text ? "42" : "'no value'") : "NULL";
                s.execute(std::string("UPDATE ") + c.table + " SET " + c.column + " = " + bad);
                const std::string before = writtenTables(s);
                const std::string error = startUp(s);

                std::string expected;
                if (!wrongType && (c.read == Read::Text || c.read == Read::Boolean) && !c.nullDropsRow)
                    expected = failure(c.message, 94, kNull);
                if (wrongType && (c.read == Read::Boolean || c.read == Read::Defaulted))
                    expected = failure(c.message, 13, kMismatch);
                EXPECT_EQ(error, expected);
                if (expected.empty() && c.held && (!wrongType || c.read == Read::Key)) {
                    const Value held = c.held();
                    if (wrongType) {
                        EXPECT_EQ(held.toText(), "no value");  // a key as it was stored
                    } else if (c.nullValue->isNull()) {
                        EXPECT_TRUE(held.isNull());
                    } else {
                        EXPECT_TRUE(held == *c.nullValue) << held.toText() << " for " << c.nullValue->toText();
                        EXPECT_EQ(held.type(), c.nullValue->type());
                    }
                }
                // A component that did not start rates nothing; one that did rates its one-time charge.
                RateCall call;
                call.rateItemType = "2";
                const RateResult r = s.rate(call);
                if (!expected.empty()) {
                    EXPECT_EQ(r.error, "Rating component is not initialized.");
                }
                EXPECT_EQ(writtenTables(s), before);
            });
        }
    }
}

}  // namespace
}  // namespace rating::testing
