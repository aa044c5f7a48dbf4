// Rate maps, rates and rate items: the defaults that stand for Null, the rate
// item range of each rate, rate map matching and the candidate list, duplicate
// rate ids, and the messages of the three loaders.
#include "data/modDBRate.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::duplicateKey;
using testing::injected;
using testing::Method;
using testing::Row;

// The keys of the candidate items, to compare against the rows inserted.
std::vector<int32_t> candidateKeys() {
    std::vector<int32_t> out;
    for (int32_t p : CandidateRateItems()) out.push_back(RateItems()[p].RateItemKey.toInt32());
    return out;
}

class RateTest : public DataTest {
protected:
    void rate(const char* id, const char* currency = "USD") {
        insert("tblRate", {{"RateID", Value(id)},
                           {"Description", Value(std::string("Rate ") + id)},
                           {"Notes", Value("n")},
                           {"CurrencyCode", Value(currency)}});
    }
    void item(int32_t key, const char* rateId, int32_t sequence) {
        insert("tblRateItem",
               {{"RateItemKey", Value(key)}, {"RateID", Value(rateId)}, {"Sequence", Value(sequence)}});
    }
    void map(const char* type, const char* period, const char* package, const char* promotion,
             const char* rateId) {
        insert("tblRateMap", {{"ServiceType", Value(type)},
                              {"ServicePeriod", Value(period)},
                              {"PackageID", Value(package)},
                              {"PromotionID", Value(promotion)},
                              {"RateID", Value(rateId)}});
    }
    // One item per rate, its key the rate's number from 1; the rates in USD
    // except the one at eurIndex.
    void ratesWithOneItem(const std::vector<const char*>& ids, int eurIndex = -1) {
        for (int32_t i = 0; i < static_cast<int32_t>(ids.size()); ++i) {
            rate(ids[static_cast<size_t>(i)], i == eurIndex ? "EUR" : "USD");
            item(i + 1, ids[static_cast<size_t>(i)], 1);
        }
    }
    std::vector<int32_t> candidates() const {
        std::vector<int32_t> out;
        for (int32_t p : CandidateRateItems()) out.push_back(p);
        return out;
    }
};

TEST_P(RateTest, ReplacesNullColumnsOfARateItemByTheirDefaults) {
    rate("R1");
    item(1, "R1", 1);
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    ASSERT_EQ(RateItems().count(), 1);
    const typRateItem& r = RateItems()[1];
    struct Case {
        const char* name;
        const Value& held;
        Value expected;
    };
    const Value farFuture(Date::fromYmd(3000, 12, 31));
    const Case cases[] = {
        {"Sequence", r.Sequence, Value(int32_t{1})},
        {"Status", r.Status, Value(int16_t{1})},
        {"StartDate", r.StartDate, farFuture},
        {"EndDate", r.EndDate, farFuture},
        {"RatePriority", r.RatePriority, Value(int32_t{1})},
        {"StartRatePeriod", r.StartRatePeriod, Value(int16_t{9999})},
        {"EndRatePeriod", r.EndRatePeriod, Value(int16_t{9999})},
        {"RatePeriodInterval", r.RatePeriodInterval, Value(int16_t{1})},
        {"ServiceMinimum", r.ServiceMinimum, Value(int32_t{0})},
        {"ServiceMaximum", r.ServiceMaximum, Value(int32_t{0})},
        {"QuantityMinimum", r.QuantityMinimum, Value(int32_t{0})},
        {"QuantityMaximum", r.QuantityMaximum, Value(int32_t{0})},
        {"QuantityIncrement", r.QuantityIncrement, Value(int32_t{1})},
        {"UnitAmount", r.UnitAmount, Value(0.0)},
        {"CurrencyAmount", r.CurrencyAmount, Value(Money())},
        {"UnitMinimum", r.UnitMinimum, Value(0.0)},
        {"UnitMaximum", r.UnitMaximum, Value(0.0)},
        {"UnitIncrement", r.UnitIncrement, Value(1.0)},
        {"CurrencyAmountModifier", r.CurrencyAmountModifier, Value(0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.held.type(), c.expected.type());
        EXPECT_TRUE(c.held == c.expected) << c.held.toText();
    }
    EXPECT_EQ(r.RateItemKey.toInt32(), 1);
    EXPECT_EQ(r.RateID, "R1");
    EXPECT_EQ(r.Description, "");
    EXPECT_FALSE(r.PrepaidFlag);
    EXPECT_FALSE(isRateItemSelected(1));
}

TEST_P(RateTest, KeepsStoredValuesAndTurnsTheModifierIntoAFraction) {
    rate("R1");
    insert("tblRateItem", {{"RateItemKey", Value(int32_t{1})},
                           {"RateID", Value("R1")},
                           {"Sequence", Value(int32_t{1})},
                           {"Description", Value("Line")},
                           {"RateItemType", Value("3")},
                           {"Status", Value(int16_t{2})},
                           {"StartDate", Value(Date::fromYmd(2024, 1, 1))},
                           {"EndDate", Value(Date::fromYmd(2024, 12, 31))},
                           {"RateCategory", Value("BASE")},
                           {"StartRatePeriod", Value(int16_t{0})},
                           {"EndRatePeriod", Value(int16_t{0})},
                           {"PrepaidFlag", Value(true)},
                           {"CalcByDayFlag", Value(true)},
                           {"UnitAmount", Value(60.0)},
                           {"CurrencyAmount", Value(Money::fromRaw(199900))},
                           {"UnitIncrement", Value(0.5)},
                           {"CurrencyAmountModifier", Value(12.5)},
                           {"UnitType", Value("MIN")},
                           {"MinCurrencyAmountInfoCode", Value("MINAMT")}});
    insert("tblRateItem", {{"RateItemKey", Value(int32_t{2})},
                           {"RateID", Value("R1")},
                           {"Sequence", Value(int32_t{2})},
                           {"EndRatePeriod", Value(int16_t{12})},
                           {"CurrencyAmountModifier", Value(-10.0)}});
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    const typRateItem& a = RateItems()[1];
    EXPECT_EQ(a.Description, "Line");
    EXPECT_EQ(a.RateItemType, "3");
    EXPECT_EQ(a.Status.toInt16(), 2);
    EXPECT_TRUE(a.StartDate == Value(Date::fromYmd(2024, 1, 1)));
    EXPECT_TRUE(a.EndDate == Value(Date::fromYmd(2024, 12, 31)));
    EXPECT_EQ(a.RateCategory, "BASE");
    EXPECT_EQ(a.StartRatePeriod.toInt16(), 0);   // a stored 0 start period stays 0
    EXPECT_EQ(a.EndRatePeriod.toInt16(), 9999);  // a stored 0 end period is open-ended
    EXPECT_TRUE(a.PrepaidFlag);
    EXPECT_TRUE(a.CalcByDayFlag);
    EXPECT_FALSE(a.ProrateFlag);
    EXPECT_DOUBLE_EQ(a.UnitAmount.toDouble(), 60.0);
    EXPECT_EQ(a.CurrencyAmount.toMoney(), Money::fromRaw(199900));
    EXPECT_DOUBLE_EQ(a.UnitIncrement.toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(a.CurrencyAmountModifier.toDouble(), 0.125);
    EXPECT_EQ(a.UnitType, "MIN");
    EXPECT_EQ(a.MinCurrencyAmountInfoCode, "MINAMT");
    const typRateItem& b = RateItems()[2];
    EXPECT_EQ(b.EndRatePeriod.toInt16(), 12);
    EXPECT_DOUBLE_EQ(b.CurrencyAmountModifier.toDouble(), -0.1);
}

// The selection reads its fields from the kept copy: each must equal the
// item's own conversion, at the item's position, and a category's number
// must tell exact texts apart (case included).
TEST_P(RateTest, KeepsTheSelectionFieldsOfEachItemAtItsPosition) {
    rate("R1");
    rate("R2");
    auto add = [&](int32_t key, const char* rateId, const char* type, const char* category,
                   std::vector<std::pair<const char*, Value>> more = {}) {
        Row row = {{"RateItemKey", Value(key)},
                   {"RateID", Value(rateId)},
                   {"Sequence", Value(key)},
                   {"RateItemType", Value(type)},
                   {"RateCategory", Value(category)}};
        for (auto& [column, value] : more) row.emplace_back(column, value);
        insert("tblRateItem", row);
    };
    add(1, "R2", "3", "BASE",
        {{"Status", Value(int16_t{0})},
         {"StartDate", Value(Date::fromYmd(2024, 1, 1))},
         {"EndDate", Value(Date::fromYmd(2024, 12, 31))},
         {"StartRatePeriod", Value(int16_t{2})},
         {"EndRatePeriod", Value(int16_t{24})},
         {"RatePeriodInterval", Value(int16_t{3})},
         {"ServiceMinimum", Value(int32_t{5})},
         {"ServiceMaximum", Value(int32_t{-7})},
         {"RatePriority", Value(int32_t{40})},
         {"QuantityMinimum", Value(int32_t{100000})},
         {"ServiceTierOverrideFlag", Value(true)},
         {"UseQuantityFlag", Value(true)}});
    add(2, "R1", "5", "base");
    add(3, "R1", "2", "");
    add(4, "R2", "2", "BASE");
    add(5, "R1", "3", "BASE ");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    const List<RateItemSelection>& selections = rateItemSelections();
    ASSERT_EQ(selections.count(), RateItems().count());
    for (int32_t p = 1; p <= RateItems().count(); ++p) {
        const typRateItem& item = RateItems()[p];
        const RateItemSelection& s = selections[p];
        SCOPED_TRACE(item.RateItemKey.toText());
        EXPECT_EQ(s.keptFields, 0x3FF);  // every field converted
        EXPECT_EQ(s.Status, item.Status.toInt16());
        EXPECT_EQ(s.StartDate, item.StartDate.toDate());
        EXPECT_EQ(s.EndDate, item.EndDate.toDate());
        EXPECT_EQ(s.StartRatePeriod, item.StartRatePeriod.toInt16());
        EXPECT_EQ(s.EndRatePeriod, item.EndRatePeriod.toInt16());
        EXPECT_EQ(s.RatePeriodInterval, item.RatePeriodInterval.toInt16());
        EXPECT_EQ(s.ServiceMinimum, item.ServiceMinimum.toInt32());
        EXPECT_EQ(s.ServiceMaximum, item.ServiceMaximum.toInt32());
        EXPECT_EQ(s.RatePriority, item.RatePriority.toInt32());
        EXPECT_EQ(s.QuantityMinimum, item.QuantityMinimum.toInt32());
        EXPECT_EQ(s.blnModifier, item.RateItemType == "5");
        EXPECT_EQ(s.ServiceTierOverrideFlag, item.ServiceTierOverrideFlag);
        EXPECT_EQ(s.UseQuantityFlag, item.UseQuantityFlag);
        EXPECT_EQ(s.lngRateCategory == 0, item.RateCategory.empty());
        for (int32_t q = 1; q <= RateItems().count(); ++q) {
            if (item.RateCategory.empty() || RateItems()[q].RateCategory.empty()) continue;
            EXPECT_EQ(s.lngRateCategory == selections[q].lngRateCategory,
                      item.RateCategory == RateItems()[q].RateCategory);
        }
    }
    // The stored values themselves, for the item that sets them all.
    int32_t lngFull = 1;
    while (RateItems()[lngFull].RateItemKey.toInt32() != 1) ++lngFull;
    const RateItemSelection& full = selections[lngFull];
    EXPECT_EQ(full.StartDate, Date::fromYmd(2024, 1, 1));
    EXPECT_EQ(full.EndRatePeriod, 24);
    EXPECT_EQ(full.ServiceMaximum, -7);
    EXPECT_EQ(full.QuantityMinimum, 100000);
    EXPECT_TRUE(full.ServiceTierOverrideFlag);

    // A load that fails part way keeps the selection fields of what it read.
    db().failOnStatement(Method::GetField, "tblRateItem", "PrepaidFlag");
    EXPECT_FALSE(blnInitializeRates(true));
    EXPECT_EQ(RateItems().count(), 1);
    EXPECT_EQ(rateItemSelections().count(), 1);
    db().clearFailures();
}

TEST_P(RateTest, GivesEachRateTheRangeOfItsItems) {
    rate("R1");
    rate("R2");
    rate("R3");  // no items
    rate("R4");
    // Inserted out of order: the load orders by rate, sequence, then key descending.
    item(5, "R2", 1);
    item(1, "R1", 2);
    item(2, "R1", 1);
    item(3, "R1", 1);
    item(4, "R2", 2);
    item(6, "R4", 1);
    item(7, "ZZ", 1);  // a rate id missing from the rates: loaded, in no range
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    ASSERT_EQ(RateItems().count(), 7);
    std::vector<int32_t> keys;
    for (const typRateItem& r : RateItems()) keys.push_back(r.RateItemKey.toInt32());
    EXPECT_EQ(keys, (std::vector<int32_t>{3, 2, 1, 5, 4, 6, 7}));
    struct Case {
        const char* rate;
        int32_t first;
        int32_t last;
    };
    for (const Case& c : {Case{"R1", 1, 3}, Case{"R2", 4, 5}, Case{"R3", 0, 0}, Case{"R4", 6, 6}}) {
        SCOPED_TRACE(c.rate);
        const typRate& r = Rates()[lngFindRate(c.rate)];
        EXPECT_EQ(r.lngFirstRateItem, c.first);
        EXPECT_EQ(r.lngLastRateItem, c.last);
    }
    EXPECT_EQ(Rates()[lngFindRate("r2")].Description, "Rate R2");
}

TEST_P(RateTest, AnEmptyRateItemTableLeavesEveryRateWithoutItems) {
    rate("R1");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    EXPECT_EQ(RateItems().count(), 0);
    EXPECT_EQ(Rates()[1].lngFirstRateItem, 0);
}

TEST_P(RateTest, RateIdsThatDifferOnlyInCaseFailTheRateLoad) {
    rate("R1");
    rate("r1");
    attach();
    EXPECT_FALSE(blnInitializeRates(true));
    EXPECT_EQ(strErrorMessage(), duplicateKey("Unable to load rates."));
    // The rate items were not loaded after the failure.
    EXPECT_EQ(db().builtCount("tblRateItem"), 0);
}

struct MatchCase {
    const char* name;
    const char* type;
    const char* period;
    const char* package;
    const char* promotion;
    const char* currency;
    std::vector<int32_t> keys;  // the keys of the candidate items, in order
};

// Each case's call finds the candidates of its keys, without a message; the
// second pass takes the lists the first one made, each under the generation
// it was made under.
template <size_t N>
void expectMatches(const MatchCase (&cases)[N]) {
    std::vector<uint64_t> generations;
    for (int pass = 1; pass <= 2; ++pass) {
        for (size_t i = 0; i < N; ++i) {
            const MatchCase& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + ", pass " + std::to_string(pass));
            clearErrorMessage();
            EXPECT_TRUE(blnFindRateID(c.type, c.period, c.package, c.promotion, c.currency));
            EXPECT_EQ(candidateKeys(), c.keys);
            EXPECT_EQ(strErrorMessage(), "");
            if (pass == 1) {
                generations.push_back(candidateGeneration());
                if (i > 0) {
                    EXPECT_NE(generations[i], generations[i - 1]);
                }
            } else if (std::string(c.currency) != "GBP") {  // a currency without maps: nothing kept
                EXPECT_EQ(candidateGeneration(), generations[i]);
            }
        }
    }
}

TEST_P(RateTest, MatchesRateMapsByEveryAttribute) {
    ratesWithOneItem({"ANY", "CELL", "CELLM", "PKG", "PROMO", "EUR", "CASE"}, 5);
    map("", "", "", "", "ANY");
    map("CELL", "", "", "", "CELL");
    map("CELL", "M", "", "", "CELLM");
    map("", "", "GOLD", "", "PKG");
    map("", "", "", "SPRING", "PROMO");
    map("", "", "", "", "EUR");
    map("cell", "", "", "", "CASE");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    const MatchCase cases[] = {
        // Maps are ordered by type, period, package, promotion: blanks first.
        {"all blank asks match blank maps and every package", "", "", "", "", "USD", {1, 4}},
        {"service type and period", "CELL", "M", "SILVER", "", "USD", {1, 2, 3}},
        {"blank package matches maps of every package", "CELL", "M", "", "", "USD", {1, 4, 2, 3}},
        {"a package must equal a map's package", "PHONE", "Y", "GOLD", "", "USD", {1, 4}},
        {"blank promotion skips promotion maps", "X", "Y", "Z", "", "USD", {1}},
        {"a promotion matches its maps", "X", "Y", "Z", "SPRING", "USD", {1, 5}},
        {"currency must equal", "CELL", "M", "", "SPRING", "EUR", {6}},
        {"service type case counts", "cell", "Q", "Z", "", "USD", {1, 7}},
        {"no map in the currency", "CELL", "M", "", "", "GBP", {}},
        {"texts no map holds match blanks only", "CELL", "Q", "NOPE", "WINTER", "USD", {1, 2}},
        {"texts other columns hold match blanks only", "CELL", "CELL", "PKG", "ANY", "USD", {1, 2}},
    };
    expectMatches(cases);
}

TEST_P(RateTest, PackageMapsAndMapsWithoutAPackageMatchInListOrder) {
    // Maps of both groups (blank and own service type), with and without a
    // package, interleaved in list order by their periods.
    ratesWithOneItem({"A", "B", "C", "D", "E", "F", "G"});
    map("CELL", "M", "SILVER", "", "F");
    map("", "", "GOLD", "", "A");
    map("CELL", "M", "GOLD", "", "E");
    map("CELL", "", "", "", "B");
    map("", "M", "", "", "G");
    map("CELL", "M", "", "", "D");
    map("CELL", "", "GOLD", "", "C");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    const MatchCase cases[] = {
        {"a package: maps without one and its own", "CELL", "M", "GOLD", "", "USD", {1, 7, 2, 3, 4, 5}},
        {"another package", "CELL", "M", "SILVER", "", "USD", {7, 2, 4, 6}},
        {"a blank package: every map", "CELL", "M", "", "", "USD", {1, 7, 2, 3, 4, 5, 6}},
        {"a package no map holds: maps without one", "CELL", "M", "NOPE", "", "USD", {7, 2, 4}},
        {"a package and a blank period", "CELL", "", "GOLD", "", "USD", {1, 2, 3}},
        {"a package and another type", "PHONE", "M", "GOLD", "", "USD", {1, 7}},
    };
    expectMatches(cases);
}

TEST_P(RateTest, TakesARateOnceHoweverManyMapsNameIt) {
    rate("R1");
    item(1, "R1", 1);
    item(2, "R1", 2);
    rate("R0");  // a matching rate without items adds nothing
    map("", "", "", "", "R1");
    map("CELL", "", "", "", "R1");
    map("CELL", "M", "", "", "R0");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    EXPECT_TRUE(blnFindRateID("CELL", "M", "", "", "USD"));
    EXPECT_EQ(candidates(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(strErrorMessage(), "");
}

TEST_P(RateTest, AMappedRateMissingFromTheRatesIsReportedAndTheOtherMapsStillCount) {
    rate("R1");
    item(1, "R1", 1);
    map("", "", "", "", "R1");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    // A rate whose maps were read but that is gone from the rate table; the
    // map load joins on the rate, so drop it between the two loads.
    rate("GONE");
    map("A", "", "", "", "GONE");
    ASSERT_TRUE(blnLoadRateMaps());
    EXPECT_FALSE(blnFindRateID("A", "", "", "", "USD"));
    EXPECT_EQ(strErrorMessage(), "Rate id 'GONE' not found.");
    EXPECT_EQ(candidates(), (std::vector<int32_t>{1}));
    // A failed matching is not kept: the next call reports it again.
    clearErrorMessage();
    EXPECT_FALSE(blnFindRateID("A", "", "", "", "USD"));
    EXPECT_EQ(strErrorMessage(), "Rate id 'GONE' not found.");
    EXPECT_EQ(candidates(), (std::vector<int32_t>{1}));

    // Each load of the rates is looked up afresh: the rate found once ...
    item(2, "GONE", 1);
    ASSERT_TRUE(blnInitializeRates(true));
    clearErrorMessage();
    EXPECT_TRUE(blnFindRateID("A", "", "", "", "USD"));
    EXPECT_EQ(candidateKeys(), (std::vector<int32_t>{1, 2}));
    // ... is missing again when the rates are loaded without it.
    testing::executeSql(raw(), "DELETE FROM tblRate WHERE RateID = 'GONE'");
    ASSERT_TRUE(blnLoadRates());
    clearErrorMessage();
    EXPECT_FALSE(blnFindRateID("A", "", "", "", "USD"));
    EXPECT_EQ(strErrorMessage(), "Rate id 'GONE' not found.");
}

// A kept candidate list lasts until the next load of maps, rates or items:
// after one, the same call matches afresh, under a new generation.
TEST_P(RateTest, EveryLoadMakesTheCandidatesAfresh) {
    ratesWithOneItem({"A", "B"});
    map("", "", "", "", "A");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    ASSERT_TRUE(blnFindRateID("CELL", "", "", "", "USD"));
    EXPECT_EQ(candidateKeys(), (std::vector<int32_t>{1}));
    uint64_t generation = candidateGeneration();
    map("CELL", "", "", "", "B");
    // In the order a reload needs: the rates (their item ranges cleared until
    // the items are loaded), the items, the maps (the new one read).
    const struct {
        std::function<bool()> load;
        std::vector<int32_t> keys;
    } steps[] = {{blnLoadRates, {}}, {blnLoadRateItems, {1}}, {blnLoadRateMaps, {1, 2}}};
    for (const auto& step : steps) {
        ASSERT_TRUE(step.load());
        ASSERT_TRUE(blnFindRateID("CELL", "", "", "", "USD"));
        EXPECT_EQ(candidateKeys(), step.keys);
        EXPECT_NE(candidateGeneration(), generation);
        generation = candidateGeneration();
    }
    ASSERT_TRUE(blnFindRateID("CELL", "", "", "", "USD"));
    EXPECT_EQ(candidateGeneration(), generation);
}

// A call's texts and groups are looked up afresh after a load of the maps:
// a period no map held, and a service type without maps of its own, find
// the maps the load added.
TEST_P(RateTest, AMapLoadGivesTheCallsTextsTheirNewMaps) {
    ratesWithOneItem({"A", "B", "C"});
    map("", "M", "", "", "A");
    attach();
    ASSERT_TRUE(blnInitializeRates(true));
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(blnFindRateID("CELL", "M", "", "", "USD"));
        EXPECT_EQ(candidateKeys(), (std::vector<int32_t>{1}));
        ASSERT_TRUE(blnFindRateID("CELL", "Q", "", "", "USD"));
        EXPECT_EQ(candidateKeys(), (std::vector<int32_t>{}));
    }
    map("", "Q", "", "", "B");
    map("CELL", "", "", "", "C");
    ASSERT_TRUE(blnLoadRateMaps());
    ASSERT_TRUE(blnFindRateID("CELL", "Q", "", "", "USD"));
    EXPECT_EQ(candidateKeys(), (std::vector<int32_t>{2, 3}));
    ASSERT_TRUE(blnFindRateID("CELL", "M", "", "", "USD"));
    EXPECT_EQ(candidateKeys(), (std::vector<int32_t>{1, 3}));
}

TEST_P(RateTest, EachRateLoaderReportsItsMessage) {
    rate("R1");
    item(1, "R1", 1);
    map("", "", "", "", "R1");
    attach();
    struct Case {
        const char* name;
        const char* statement;
        const char* message;
        int rateItemReads;
    };
    const Case cases[] = {
        {"rate maps", "FROM tblRateMap, tblRate", "Unable to load rate maps.", 0},
        {"rates", "SELECT * FROM tblRate ORDER", "Unable to load rates.", 0},
        {"rate items", "tblRateItem", "Unable to load rate items.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().clearFailures();
        db().failOnStatement(Method::GetField, c.statement);
        clearErrorMessage();
        db().resetCounts();
        EXPECT_FALSE(blnInitializeRates(true));
        EXPECT_EQ(strErrorMessage(), injected(c.message));
        EXPECT_EQ(db().builtCount("tblRateItem"), c.rateItemReads);
        EXPECT_TRUE(db().openResultsets().empty());
    }
    db().clearFailures();
}

TEST_P(RateTest, AValueThatCannotBeConvertedFailsTheRateItemLoad) {
    rate("R1");
    item(1, "R1", 1);
    item(2, "R1", 2);
    attach();
    db().failOnStatement(Method::GetField, "tblRateItem", "PrepaidFlag");
    EXPECT_FALSE(blnInitializeRates(true));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load rate items."));
    // The partly read item stays; the range of its rate was never set.
    EXPECT_EQ(RateItems().count(), 1);
    EXPECT_EQ(Rates()[1].lngFirstRateItem, 0);
    db().clearFailures();
}

INSTANTIATE_TEST_SUITE_P(Backends, RateTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
