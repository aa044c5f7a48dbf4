// Bad catalogue data end to end: Null and wrong-type values in every column
// the component reads, duplicate and case-twin codes, amounts at and beyond the
// Money range, zero and negative increments and intervals, dates far in the
// past and the future. Each row says what must happen (start-up's message, a
// raised Error, a default or a charge), and every row checks that nothing
// crashes and nothing is written to the tables the component writes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/modDBAccount.h"
#include "data/modDBCurrency.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBUnitType.h"
#include "support/RatingScenario.h"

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
        "SELECT COALESCE(group_concat(quote(UseSummaryKey) || ',' || quote(ServiceKey) || ',' || "
        "quote(UnitType) || "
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
    return "CREATE TABLE loose AS SELECT * FROM " + table + "; DROP TABLE " + table +
           "; ALTER TABLE loose RENAME TO " + table + ";";
}

// One row of every table the component loads, besides the base catalogue.
void addOneOfEverything(RatingScenario& s) {
    s.addItem({{"Description", Value("Set-up")},
               {"RateItemType", Value("2")},
               {"CurrencyAmount", Value(Money::fromInteger(25))}});
    s.addUnitType("DATA", "Data", "MB");
    s.execute(
        "INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('USERS', 'Users');"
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

// The failure of a value that cannot be read: the loader's lines, then where
// the value is ("table tblRateItem, row RateItemKey 1, column StartDate").
std::string valueFailure(const char* message, int32_t number, const char* description,
                         const std::string& location) {
    return failure(message, number, description) + "\r\n\r\n" + location + ": " + description + ".";
}

// The column that names a table's rows in that message.
std::string rowKeyColumn(const std::string& table) {
    static const std::pair<const char*, const char*> keys[] = {
        {"tblAccount", "AccountCode"},         {"tblCurrency", "CurrencyCode"},
        {"tblServicePeriod", "ServicePeriod"}, {"tblServiceType", "ServiceType"},
        {"tblUnitType", "UnitType"},           {"tblServiceInfo", "ServiceInfoCode"},
        {"tblRateMap", "RateMapKey"},          {"tblRate", "RateKey"},
        {"tblRateItem", "RateItemKey"},        {"tblPromotionServiceTypeMap", "PromotionServiceTypeMapKey"},
    };
    for (const auto& [t, key] : keys)
        if (table == t) return key;
    return "";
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
    auto flag = [](const char* column) {
        return Column{"tblRateItem", column, Read::Boolean, kItems, nullptr, std::nullopt};
    };
    auto itemValue = [&](const char* column, std::function<Value()> held, Value nullValue) {
        return Column{"tblRateItem", column, Read::Defaulted, kItems, std::move(held), nullValue};
    };
    return {
        text("tblAccount", "AccountCode", kAccounts),
        text("tblAccount", "Description", kAccounts),
        text("tblAccount", "AccountType", kAccounts),
        text("tblCurrency", "CurrencyCode", kCurrencies),
        text("tblCurrency", "Description", kCurrencies),
        {"tblCurrency", "DecimalPlaces", Read::Defaulted, kCurrencies,
         [] { return Currencies()[1].DecimalPlaces; }, Value(int16_t{0})},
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
        {"tblRateMap", "RateMapKey", Read::Key, kMaps, [] { return RateMaps()[1].RateMapKey; },
         Value::null()},
        text("tblRateMap", "ServiceType", kMaps),
        text("tblRateMap", "ServicePeriod", kMaps),
        text("tblRateMap", "PackageID", kMaps),
        text("tblRateMap", "PromotionID", kMaps),
        // A map whose RateID is Null matches no rate: the join leaves it out.
        {"tblRateMap", "RateID", Read::Text, kMaps, [] { return Value(RateMaps().count()); },
         Value(int32_t{0}), true},
        {"tblRate", "RateKey", Read::Key, kRates, [] { return Rates()[1].RateKey; }, Value::null()},
        text("tblRate", "RateID", kRates),
        text("tblRate", "Description", kRates),
        text("tblRate", "Notes", kRates),
        // The rate maps read the currency of their rate, and load first.
        text("tblRate", "CurrencyCode", kMaps),
        {"tblRateItem", "RateItemKey", Read::Key, kItems, [=] { return item().RateItemKey; }, Value::null()},
        text("tblRateItem", "RateID", kItems),
        itemValue(
            "Sequence", [=] { return item().Sequence; }, Value(int32_t{1})),
        text("tblRateItem", "Description", kItems),
        text("tblRateItem", "RateItemType", kItems),
        itemValue(
            "Status", [=] { return item().Status; }, Value(int16_t{1})),
        itemValue(
            "StartDate", [=] { return item().StartDate; }, date(3000, 12, 31)),
        itemValue(
            "EndDate", [=] { return item().EndDate; }, date(3000, 12, 31)),
        text("tblRateItem", "RateCategory", kItems),
        itemValue(
            "RatePriority", [=] { return item().RatePriority; }, Value(int32_t{1})),
        itemValue(
            "StartRatePeriod", [=] { return item().StartRatePeriod; }, Value(int16_t{9999})),
        itemValue(
            "EndRatePeriod", [=] { return item().EndRatePeriod; }, Value(int16_t{9999})),
        itemValue(
            "RatePeriodInterval", [=] { return item().RatePeriodInterval; }, Value(int16_t{1})),
        text("tblRateItem", "ServiceType", kItems),
        itemValue(
            "ServiceMinimum", [=] { return item().ServiceMinimum; }, Value(int32_t{0})),
        itemValue(
            "ServiceMaximum", [=] { return item().ServiceMaximum; }, Value(int32_t{0})),
        flag("ServiceTierOverrideFlag"),
        flag("PrepaidFlag"),
        flag("ProrateFlag"),
        flag("UseQuantityFlag"),
        text("tblRateItem", "QuantityInfoCode", kItems),
        itemValue(
            "QuantityMinimum", [=] { return item().QuantityMinimum; }, Value(int32_t{0})),
        itemValue(
            "QuantityMaximum", [=] { return item().QuantityMaximum; }, Value(int32_t{0})),
        flag("QuantityTierOverrideFlag"),
        itemValue(
            "QuantityIncrement", [=] { return item().QuantityIncrement; }, Value(int32_t{1})),
        text("tblRateItem", "BalanceType", kItems),
        itemValue(
            "UnitAmount", [=] { return item().UnitAmount; }, Value(0.0)),
        text("tblRateItem", "AccountCode", kItems),
        itemValue(
            "CurrencyAmount", [=] { return item().CurrencyAmount; }, Value(Money())),
        text("tblRateItem", "UnitType", kItems),
        flag("CalcByDayFlag"),
        itemValue(
            "UnitMinimum", [=] { return item().UnitMinimum; }, Value(0.0)),
        itemValue(
            "UnitMaximum", [=] { return item().UnitMaximum; }, Value(0.0)),
        flag("UnitTierOverrideFlag"),
        itemValue(
            "UnitIncrement", [=] { return item().UnitIncrement; }, Value(1.0)),
        itemValue(
            "CurrencyAmountModifier", [=] { return item().CurrencyAmountModifier; }, Value(0.0)),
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
            const std::string name =
                std::string(c.table) + "." + c.column + (wrongType ? " wrong type" : " Null");
            withFreshState([&] {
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
                const char* description = nullptr;
                if (!wrongType && (c.read == Read::Text || c.read == Read::Boolean) && !c.nullDropsRow)
                    description = kNull;
                if (wrongType && (c.read == Read::Boolean || c.read == Read::Defaulted))
                    description = kMismatch;
                if (description) {
                    // The loader's lines, then the value's table, row and column.
                    expected = failure(c.message, description == kNull ? 94 : 13, description);
                    // The rate maps' loader reads the currency of a map's rate with the map's row.
                    const std::string table = c.message == kMaps ? "tblRateMap" : c.table;
                    const std::string row = "\r\n\r\ntable " + table + ", row " + rowKeyColumn(table) + " ";
                    const std::string column = std::string(", column ") + c.column + ": " + description + ".";
                    EXPECT_EQ(error.substr(0, expected.size() + row.size()), expected + row);
                    ASSERT_GE(error.size(), column.size());
                    EXPECT_EQ(error.substr(error.size() - column.size()), column);
                    // A Null in the column that names the row is named NULL.
                    if (rowKeyColumn(c.table) == c.column && !wrongType)
                        EXPECT_EQ(error, expected + row + "NULL" + column);
                } else {
                    EXPECT_EQ(error, expected);
                }
                if (expected.empty() && c.held && (!wrongType || c.read == Read::Key)) {
                    const Value held = c.held();
                    if (wrongType) {
                        EXPECT_EQ(held.toText(), "no value");  // a key as it was stored
                    } else if (c.nullValue->isNull()) {
                        EXPECT_TRUE(held.isNull());
                    } else {
                        EXPECT_TRUE(held == *c.nullValue)
                            << held.toText() << " for " << c.nullValue->toText();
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

// What a row of the catalogue table expects of the rating call.
enum class Outcome { Succeeds, Fails, Raises };

struct CatalogueCase {
    const char* name;
    std::string sql;           // run on the base catalogue (with addOneOfEverything) before start-up
    std::string startError;    // start-up's exact error text ("" = starts)
    const char* rateItemType;  // the call, when start-up succeeded
    Outcome outcome;
    std::string callError;    // Fails: the exact error text; Raises: "number: description"
    std::string firstRecord;  // Succeeds: a piece of the first record ("" = the single empty record)
    RateCall call = {};
    bool flagsUsage = false;  // Succeeds: the usage rows are flagged charged
};

RateCall periodIn(int year) {
    RateCall call;
    call.periodStart = Date::fromYmd(year, 1, 1);
    call.periodEnd = Date::fromYmd(year, 1, 31);
    call.postDate = call.periodEnd;
    return call;
}

// The entry record's totals and item count: "negative, positive, items".
std::string totals(const char* negative, const char* positive, int items) {
    return std::string("\t\t\t") + negative + "\t\t\t" + positive + "\t\t\t" + std::to_string(items);
}

const char* const kSetUp = "UPDATE tblRateItem SET ";

std::vector<CatalogueCase> catalogueCases() {
    const std::string dup = kDuplicate;
    auto startFails = [&](const char* name, std::string sql, const char* message, int32_t number,
                          const char* description) {
        return CatalogueCase{name, std::move(sql), failure(message, number, description),
                             "2",  Outcome::Fails, "Rating component is not initialized.",
                             ""};
    };
    // A rate item value that cannot be read: start-up names the item and the column.
    auto itemValueFails = [&](const char* name, std::string sql, int32_t number, const char* description,
                              const char* column) {
        CatalogueCase c = startFails(name, std::move(sql), kItems, number, description);
        c.startError = valueFailure(kItems, number, description,
                                    std::string("table tblRateItem, row RateItemKey 1, column ") + column);
        return c;
    };
    auto charges = [](const char* name, std::string sql, const char* type, std::string firstRecord) {
        return CatalogueCase{name, std::move(sql), "", type, Outcome::Succeeds, "", std::move(firstRecord)};
    };
    auto raises = [](const char* name, std::string sql, const char* type, std::string error) {
        return CatalogueCase{name, std::move(sql), "", type, Outcome::Raises, std::move(error), ""};
    };
    auto fails = [](const char* name, std::string sql, const char* type, std::string error) {
        return CatalogueCase{name, std::move(sql), "", type, Outcome::Fails, std::move(error), ""};
    };
    // A successful usage call flags the usage it charged: its one write.
    auto writes = [](CatalogueCase c) {
        c.flagsUsage = true;
        return c;
    };
    const std::string kBadInterval =
        "Could not determine period number because interval length is invalid.\r\n[0: ]";
    const std::string quantity =
        "INSERT INTO tblServiceInfoResponse (ServiceKey, ServiceInfoCode, Response) VALUES (2002, 'USERS', "
        "'3');"
        "UPDATE tblRateItem SET UseQuantityFlag = 1, QuantityInfoCode = 'USERS', ";
    const std::string usage =
        "INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES (2002, 'DATA', "
        "'2024-01-10', 7);"
        "UPDATE tblRateItem SET RateItemType = '4', UnitType = 'DATA', CurrencyAmount = 1, ";
    std::vector<CatalogueCase> cases = {
        // Duplicate and case-twin codes: an index refuses them and start-up stops.
        startFails("duplicate currency code", "INSERT INTO tblCurrency (CurrencyCode) VALUES ('USD')",
                   kCurrencies, 457, kDuplicate),
        startFails("currency codes differing in case",
                   "INSERT INTO tblCurrency (CurrencyCode) VALUES ('usd')", kCurrencies, 457, kDuplicate),
        startFails("account codes differing in case", "INSERT INTO tblAccount (AccountCode) VALUES ('4000')",
                   kAccounts, 457, kDuplicate),
        startFails("service periods differing in case",
                   "INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval) VALUES ('mon', 1)",
                   kPeriods, 457, kDuplicate),
        startFails("service types differing in case",
                   "INSERT INTO tblServiceType (ServiceType) VALUES ('net')", kTypes, 457, kDuplicate),
        startFails("unit types differing in case", "INSERT INTO tblUnitType (UnitType) VALUES ('Data')",
                   kUnits, 457, kDuplicate),
        startFails("service info codes differing in case",
                   "INSERT INTO tblServiceInfo (ServiceInfoCode) VALUES ('users')", kInfo, 457, kDuplicate),
        startFails("rate ids differing in case",
                   "INSERT INTO tblRate (RateID, CurrencyCode) VALUES ('r1', 'USD')", kRates, 457,
                   kDuplicate),
        // Codes that differ by a blank are different codes.
        charges("currency code with a trailing blank",
                "INSERT INTO tblCurrency (CurrencyCode) VALUES ('USD ')", "2", totals("0", "25", 1)),
        // Rate maps and rate items have no index: twins are rows like any other.
        charges("two maps naming one rate: its items once",
                "INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('', 'R1')", "2", totals("0", "25", 1)),
        // The maps' statement joins their rate by an exact comparison.
        charges("a map naming its rate id in another case matches no rate",
                "UPDATE tblRateMap SET RateID = 'r1'", "2", ""),

        // Amounts at and beyond the Money range (922,337,203,685,477.5807).
        // Rounding to the currency's 2 decimals scales the amount by 100 in Money.
        charges("the largest whole amount that rounds to cents",
                kSetUp + std::string("CurrencyAmount = 9223372036854"), "2", totals("0", "9223372036854", 1)),
        charges("a large amount with cents is charged to the cent",
                kSetUp + std::string("CurrencyAmount = 5169524100432.39"), "2",
                totals("0", "5169524100432.39", 1)),
        charges("the smallest whole amount that rounds to cents",
                kSetUp + std::string("CurrencyAmount = -9223372036854"), "2",
                totals("9223372036854", "0", 1)),
        raises("an amount ten times larger: rounding to cents overflows",
               kSetUp + std::string("CurrencyAmount = 92233720368547"), "2", "6: Overflow"),
        raises("the largest whole amount: rounding to cents overflows",
               kSetUp + std::string("CurrencyAmount = 922337203685477"), "2", "6: Overflow"),
        raises("the smallest whole amount: rounding to cents overflows",
               kSetUp + std::string("CurrencyAmount = -922337203685477"), "2", "6: Overflow"),
        // SQLite keeps a NUMERIC decimal of 19 digits as a REAL, which rounds up beyond the range.
        itemValueFails("the largest amount to the last decimal",
                       kSetUp + std::string("CurrencyAmount = '922337203685477.5807'"), 6, kOverflow,
                       "CurrencyAmount"),
        itemValueFails("an amount beyond the range", kSetUp + std::string("CurrencyAmount = 922337203685478"),
                       6, kOverflow, "CurrencyAmount"),
        itemValueFails("an amount far beyond the range", kSetUp + std::string("CurrencyAmount = 1e300"), 6,
                       kOverflow, "CurrencyAmount"),
        itemValueFails("an amount beyond the range, as text",
                       kSetUp + std::string("CurrencyAmount = '922337203685477.5808'"), 6, kOverflow,
                       "CurrencyAmount"),
        charges("the largest whole amount in a currency of 0 decimals",
                "UPDATE tblCurrency SET DecimalPlaces = 0;" + std::string(kSetUp) +
                    "CurrencyAmount = 922337203685477",
                "2", totals("0", "922337203685477", 1)),
        // Each one-time charge is an entry of its own: no total adds them up.
        charges("two largest amounts in a currency of 0 decimals",
                "UPDATE tblCurrency SET DecimalPlaces = 0; INSERT INTO tblRateItem (RateID, Sequence, "
                "Description, RateItemType, Status, StartDate, "
                "StartRatePeriod, RatePeriodInterval, AccountCode, RateCategory, CurrencyAmount) VALUES "
                "('R1', 9, 'Twin', "
                "'2', 0, '2000-01-01', 1, 1, '4000', 'OTHER', 922337203685477);" +
                    std::string(kSetUp) + "CurrencyAmount = 922337203685477",
                "2", totals("0", "922337203685477", 1)),
        raises("the largest amount times a quantity overflows", quantity + "CurrencyAmount = 9223372036854",
               "2", "6: Overflow"),
        // A unit amount beyond the double range is read as infinite; posting it would
        // make the balance infinite.
        raises("a posting of a unit amount beyond the double range",
               "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'MIN', "
               "100);" +
                   std::string(kSetUp) + "RateItemType = '1', BalanceType = 'MIN', UnitAmount = 1e999",
               "1", "6: Overflow"),
        // A finite amount that would make the balance infinite.
        raises("a posting that would make the balance infinite",
               "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'MIN', "
               "1.7e308);" +
                   std::string(kSetUp) + "RateItemType = '1', BalanceType = 'MIN', UnitAmount = 1e308",
               "1", "6: Overflow"),

        // Zero and negative increments and intervals.
        raises("quantity increment 0", quantity + "QuantityIncrement = 0", "2", "11: Division by zero"),
        // A negative increment divides the charge by a negative count: the charge becomes a credit.
        charges("quantity increment -1", quantity + "QuantityIncrement = -1", "2", totals("75", "0", 1)),
        raises("unit increment 0", usage + "UnitIncrement = 0", "4", "11: Division by zero"),
        writes(charges("unit increment -1", usage + "UnitIncrement = -1", "4", totals("7", "0", 1))),
        raises("rate period interval 0", kSetUp + std::string("RatePeriodInterval = 0"), "2",
               "11: Division by zero"),
        charges("rate period interval -1", kSetUp + std::string("RatePeriodInterval = -1"), "2",
                totals("0", "25", 1)),
        fails("service interval 0", "UPDATE tblServicePeriod SET ServiceInterval = 0", "2", kBadInterval),
        fails("service interval -1", "UPDATE tblServicePeriod SET ServiceInterval = -1", "2", kBadInterval),

        // Dates far in the past and the future.
        itemValueFails("a start date before the year 100", kSetUp + std::string("StartDate = '0099-12-31'"),
                       13, kMismatch, "StartDate"),
        charges("a start date in the year 100", kSetUp + std::string("StartDate = '0100-01-01'"), "2",
                totals("0", "25", 1)),
        charges("an end date on the last day of 9999", kSetUp + std::string("EndDate = '9999-12-31'"), "2",
                totals("0", "25", 1)),
        charges("a start date on the last day of 9999: not yet",
                kSetUp + std::string("StartDate = '9999-12-31'"), "2", ""),
        charges("an end date in the year 1000: over", kSetUp + std::string("EndDate = '1000-01-01'"), "2",
                ""),
        // A number in a date column (stored as text) is no date.
        itemValueFails("a start date that is a huge number", kSetUp + std::string("StartDate = 1e300"), 13,
                       kMismatch, "StartDate"),
        itemValueFails("an end date that is a huge negative number", kSetUp + std::string("EndDate = -1e300"),
                       13, kMismatch, "EndDate"),
        itemValueFails("a date after 9999", kSetUp + std::string("EndDate = '10000-01-01'"), 13, kMismatch,
                       "EndDate"),
    };
    CatalogueCase far =
        raises("a period so far from the service start that its number passes 32767", "", "2", "6: Overflow");
    far.call = periodIn(5000);
    cases.push_back(far);
    CatalogueCase near = charges("a period in 2100, period number 913", "", "2", totals("0", "25", 1));
    near.call = periodIn(2100);
    cases.push_back(near);
    return cases;
}

TEST(BadCatalogue, DuplicatesAmountsIncrementsIntervalsAndDates) {
    for (const CatalogueCase& c : catalogueCases()) {
        withFreshState([&] {
            SCOPED_TRACE(c.name);
            RatingScenario s;
            addOneOfEverything(s);
            if (!c.sql.empty()) s.execute(c.sql);
            const std::string before = writtenTables(s);
            EXPECT_EQ(startUp(s), c.startError);
            RateCall call = c.call;
            call.rateItemType = c.rateItemType;
            try {
                const RateResult r = s.rate(call);
                EXPECT_NE(c.outcome, Outcome::Raises) << "no Error raised; error text: " << r.error;
                if (c.outcome == Outcome::Fails) {
                    EXPECT_EQ(r.error, c.callError);
                }
                if (c.outcome == Outcome::Succeeds) {
                    EXPECT_EQ(r.error, "");
                    if (c.firstRecord.empty()) {
                        EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
                    } else {
                        ASSERT_FALSE(r.records.empty());
                        EXPECT_NE(r.records[0].find(c.firstRecord), std::string::npos) << r.records[0];
                    }
                }
            } catch (const Error& e) {
                EXPECT_EQ(c.outcome, Outcome::Raises) << "raised " << e.number() << ": " << e.description();
                EXPECT_EQ(std::to_string(e.number()) + ": " + e.description(), c.callError);
            }
            const std::string after = writtenTables(s);
            if (c.flagsUsage) {
                EXPECT_NE(after.find("'2024-01-10',7.0,'1'"), std::string::npos) << after;
            } else {
                EXPECT_EQ(after, before);
            }
        });
    }
}

}  // namespace
}  // namespace rating::testing
