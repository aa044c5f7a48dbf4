// The engine's decision trace (context/RatingTrace.h): each kind of decision
// reports what it decided and with which values, in the order the engine
// decides, on a small catalogue rated through Main; and with no observer
// nothing is reported and the results are those of a traced call.
#include "context/RatingTrace.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "data/modDBRate.h"
#include "support/Amounts.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// An observer that writes each event as one line, rate items by description.
class EventLog : public RatingTrace {
public:
    // Lines build up over every call made while this log is attached and are never cleared, so a
    // test can compare the count before and after a later call.
    std::vector<std::string> lines;

    void periodNumber(int16_t n, Date start, Date end) override {
        add("period " + std::to_string(n) + ": " + start.toIso() + ".." + end.toIso());
    }
    // The order of the tests matters: a rate already taken is reported as "taken" whatever its
    // index, and only then does a rate index of 0 mean "missing". With two maps to R1, the log
    // reads "map 1: R1" and then "map 2: taken".
    void rateMapMatched(int32_t map, int32_t rate, bool taken) override {
        add("map " + std::to_string(map) + ": " +
            (taken  ? "taken"
             : rate ? Rates()[rate].RateID
                    : "missing"));
    }
    // The value is the one that decided the drop, and its meaning depends on the rule: the
    // winner's priority for a category, the item's own status for a status. An index of 0 for the
    // other item means there is no rival, so " by ..." is added for category drops such as
    // "dropped low: category 7 by high".
    void candidateDropped(int32_t item, TraceRule rule, int32_t value, int32_t other) override {
        add("dropped " + name(item) + ": " + ruleText(rule) + " " + std::to_string(value) +
            (other ? " by " + name(other) : ""));
    }
    void serviceTier(int32_t item, bool byCount, int32_t tierValue, bool fresh) override {
        add("tier " + name(item) + ": " + (byCount ? "count " : "position ") + std::to_string(tierValue) +
            (fresh ? " fresh" : ""));
    }
    void selectionQuantity(int32_t item, const std::string& response, int32_t quantity) override {
        add("selection quantity " + name(item) + ": \"" + response + "\" = " + std::to_string(quantity));
    }
    // Both the size of the candidate list and the size of the selection are written, so "selected
    // 0 of 2" still shows that candidates were considered when no name follows.
    void selectionMade(std::span<const int32_t> candidates, std::span<const int32_t> selected) override {
        std::string s =
            "selected " + std::to_string(selected.size()) + " of " + std::to_string(candidates.size());
        for (const int32_t p : selected) s += " " + name(p);
        add(s);
    }
    // The outcome is written as its enum number, so the expected texts depend on the order of
    // TraceMinimum's values. Values that were not read come out as "-", as in "2 (15.00, -, -)".
    void categoryMinimum(int32_t item, TraceMinimum outcome, const Value& start, const Value& end,
                         const Value& amount) override {
        add("category minimum " + name(item) + ": " + std::to_string(static_cast<int>(outcome)) + " (" +
            text(start) + ", " + text(end) + ", " + text(amount) + ")");
    }
    void itemRated(int32_t item) override { add("rated " + name(item)); }
    void itemPassedOver(int32_t item, TraceRule rule) override {
        add("passed over " + name(item) + ": " + ruleText(rule));
    }
    void modifierApplied(int32_t modifier, double fraction, double before, double after) override {
        add("modifier " + name(modifier) + " " + number(fraction) + ": " + number(before) + " -> " +
            number(after));
    }
    // Modifiers work on doubles, one after the other, and this event shows the final double beside
    // the Money it becomes, so a loss of precision at that conversion would be visible here.
    void amountModified(double before, Money after) override {
        add("modified " + number(before) + " -> " + after.toString());
    }
    void minimumApplied(const std::string& category, Money minimum, Money before, Money after) override {
        add("minimum " + category + " " + minimum.toString() + ": " + before.toString() + " -> " +
            after.toString());
    }
    void quantityCharge(const std::string& code, bool read, const std::string& response, int32_t quantity,
                        std::span<const int32_t> tiers) override {
        std::string s = "quantity charge " + code + (read ? "" : " unread") + " \"" + response +
                        "\" = " + std::to_string(quantity) + ", tiers";
        for (const int32_t p : tiers) s += " " + name(p);
        add(s);
    }
    // Reads as upper bound less minimum gives the tier's quantity, which is rounded up to whole
    // increments. For 25 addresses in a tier from 20 with increment 2: 25 - 20 = 5, charged as 6,
    // and 6 / 2 = 3 increments at 0.50 make the full amount 1.50.
    void quantityLine(const TraceQuantityLine& l) override {
        add("line " + name(l.lngRateItemIndex) + ": " + std::to_string(l.lngUpper) + " - " +
            std::to_string(l.lngMinimum) + " = " + std::to_string(l.lngTierQuantity) + " -> " +
            std::to_string(l.lngCharged) + " by " + std::to_string(l.lngIncrement) + ", " +
            l.curPrice.toString() + " -> " + l.curPricePerIncrement.toString() + ", full " +
            l.curFull.toString() + " x " + number(l.dblRatio) + " = " + l.curProrated.toString() +
            ", rounded " + l.curFullCharge.toString() + " / " + l.curProratedCharge.toString());
    }
    // A charge by quantity carries no amounts here, because each tier has already reported its own
    // in quantityLine. The day count is written only for a prorated charge, so its absence in an
    // expected line also asserts that no proration took place.
    void chargeWorked(const TraceCharge& c) override {
        std::string s = "charge";
        if (c.blnQuantity) {
            s += " by quantity";
        } else {
            s += " " + c.curPrice.toString() + " full " + c.curFullAmount.toString();
            if (c.blnProrate)
                s += ", " + std::to_string(c.intDays) + " - " + std::to_string(c.intUnusedFreeDays) + " = " +
                     std::to_string(c.intChargeableDays) + " of " + std::to_string(c.intTotalDays) + " days";
            s += ", ratio " + number(c.dblRatio) + ": " + c.curProrated.toString() + ", rounded " +
                 std::to_string(c.intRoundingMethod) + "/" + std::to_string(c.intDecimals) + ": " +
                 c.curFullRounded.toString() + " / " + c.curAmount.toString();
        }
        add(s + (c.blnPosted ? ", posted" : ", not posted"));
    }
    void usageLoaded(const std::string& unitType, bool byDay, const std::string& services) override {
        add("usage " + unitType + (byDay ? " by day" : " for the period") + " of " + services);
    }
    // A null date marks the single row that totals the whole period, as opposed to one row per
    // day.
    void usageRow(const std::string& unitType, const Value& date, double quantity) override {
        add("row " + unitType + " " + (date.isNull() ? std::string("total") : text(date)) + " " +
            number(quantity));
    }
    // Two shapes of line: usage that does not reach the tier ends at "not charged" with the
    // minimum it missed, and the rest of the structure is not written. Otherwise the whole
    // calculation follows, from the usage in the tier through the number of increments to the
    // rounded amount.
    void usageCharged(const TraceUsage& u) override {
        std::string s = "usage charge " + name(u.lngRateItemIndex) + " " +
                        (u.vntUseDate.isNull() ? std::string("period") : text(u.vntUseDate)) + " " +
                        number(u.dblUsage);
        if (!u.blnCharged) {
            add(s + ": not charged (minimum " + number(u.dblUnitMinimum) + ")");
            return;
        }
        add(s + ": " + number(u.dblUpper) + " - " + number(u.dblUnitMinimum) + " = " +
            number(u.dblTierUsage) + " / " + number(u.dblIncrement) + " -> " +
            std::to_string(u.lngIncrements) + " x " + number(u.dblPrice) +
            (u.blnTierOverride ? " (tier override)" : "") + " -> " + number(u.dblRate) + " = " +
            u.curUnrounded.toString() + ", rounded " + std::to_string(u.intRoundingMethod) + "/" +
            std::to_string(u.intDecimals) + ": " + u.curAmount.toString());
    }
    void usageJournalLine(int32_t line, Money before, Money after, bool posted) override {
        add("journal line " + std::to_string(line) + ": " + before.toString() + " -> " + after.toString() +
            (posted ? " posted" : " passed over"));
    }
    void serviceTypeDescription(int32_t map, const std::string& description) override {
        add("service type name \"" + description + "\" (map " + std::to_string(map) + ")");
    }
    void freeDays(bool freePeriod, int16_t days) override {
        add(std::string(freePeriod ? "free period" : "no free period") + ", " + std::to_string(days) +
            " days");
    }

private:
    void add(std::string line) { lines.push_back(std::move(line)); }
    // Looks the position up in the loaded rate items, so it works only while the catalogue of the
    // current call is in place. Items in one case need distinct descriptions, or their events
    // could not be told apart.
    static std::string name(int32_t position) { return RateItems()[position].Description; }
    // Goes through Value so that numbers have the engine's own text form: 4 / 30 is written
    // 0.133333333333333, and a whole number has no decimals.
    static std::string number(double d) { return Value(d).toText(); }
    // Empty is tested first because it stands for a value that was not read, which is different
    // from a value that was read and is zero.
    static std::string text(const Value& v) {
        if (v.isEmpty()) return "-";
        return v.isDate() ? v.toDate().toIso() : v.toText();
    }
    static std::string ruleText(TraceRule rule) {
        // Indexed by the enum's integer value, so the texts must stay in the order in which
        // TraceRule declares its rules, and a rule added there needs a text at the same place
        // here.
        const char* names[] = {"status",           "dates",           "period window",
                               "service minimum",  "service maximum", "category",
                               "quantity minimum", "prepaid flag",    "zero unit amount"};
        return names[static_cast<int>(rule)];
    }
};

// Rates the call with the log attached.
RateResult rateTraced(RatingScenario& s, const RateCall& call, EventLog& log) {
    // The destructor removes the observer on every way out, an exception included. The log belongs
    // to the caller's scope, so an observer left set would point at a destroyed object when the
    // next call is rated.
    struct Detach {
        ~Detach() { setRatingTrace(nullptr); }
    } detach;
    setRatingTrace(&log);
    return s.rate(call);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += "  " + line + "\n";
    return s;
}

// The expected lines appear in the log in this order (other events between them allowed).
void expectInOrder(const std::vector<std::string>& log, const std::vector<std::string>& expected) {
    // The position only moves forward over the whole list of expected lines, which is what turns a
    // search for each line into a check of their order.
    size_t at = 0;
    for (const std::string& line : expected) {
        while (at < log.size() && log[at] != line) ++at;
        // The expectation does not stop the function by itself, hence the return below: once one
        // line is missing, the log is used up and every later line would be reported as missing
        // too.
        EXPECT_LT(at, log.size()) << "missing, or out of order: " << line << "\nthe log:\n" << joined(log);
        if (at == log.size()) return;
        // Steps past the match, so one event cannot satisfy two expected lines; a line expected
        // twice has to be logged twice.
        ++at;
    }
}

// Builds the columns that a plain priced item needs. Modifiers and minimums have no CurrencyAmount
// of their own, so the cases write those rows out in full instead of calling this.
Row item(const char* description, const char* kind, const char* amount, Row extra = {}) {
    Row row = {{"Description", Value(description)},
               {"RateItemType", Value(kind)},
               {"CurrencyAmount", Value(money(amount))}};
    row.insert(row.end(), extra.begin(), extra.end());
    return row;
}

// One catalogue, one call and the events to look for. The catalogue function runs before the
// scenario starts, the call function afterwards on a default RateCall, so a case states only what
// differs from the defaults: January 2024 and items of kind "3".
struct Case {
    const char* name;
    std::function<void(RatingScenario&)> catalogue;
    std::function<void(RateCall&)> call;
    std::vector<std::string> expected;
    // Has a default so that most cases can leave it out; only the proration case needs a rounding
    // setting.
    const char* settings = "";
};

// The expected lists are excerpts: other events may stand between the lines, so a case names just
// the events it is about. Item order in a catalogue matters, since candidates are reported in that
// order.
const Case kCases[] = {
    {"rate maps: a rate matched twice is taken once; the promotion's name for the service type",
     [](RatingScenario& s) {
         // A second map to R1, beside the one the scenario already has. The rate must not be taken
         // twice, or "plan" would be a candidate twice and the selection would read 2 of 2.
         s.execute("INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('', 'R1')");
         s.execute(
             "INSERT INTO tblPromotionServiceTypeMap (PromotionID, ServiceType, ServicePeriod, Description)"
             " VALUES ('P1', 'NET', '', 'Internet, promoted')");
         s.addItem(item("plan", "3", "10.00"));
     },
     [](RateCall& c) { c.promotion = "P1"; },
     {"map 1: R1", "map 2: taken", "selected 1 of 1 plan",
      "service type name \"Internet, promoted\" (map 1)"}},
    {"dropped by status",
     [](RatingScenario& s) {
         s.addItem(item("active", "2", "1.00"));
         s.addItem(item("inactive", "2", "1.00", {{"Status", Value(int32_t{1})}}));
     },
     [](RateCall& c) { c.rateItemType = "2"; },
     {"period 1: 2024-01-01..2024-01-31", "map 1: R1", "dropped inactive: status 1", "selected 1 of 2 active",
      "rated active"}},
    {"dropped by dates",
     [](RatingScenario& s) {
         // The two items miss January by one day on either side: one ends on the day before it
         // begins, the other starts on the day after it ends. The dates rule reports 0 as its
         // value in both cases.
         s.addItem(item("ended", "2", "1.00", {{"EndDate", Value("2023-12-31")}}));
         s.addItem(item("starts later", "2", "1.00", {{"StartDate", Value("2024-02-01")}}));
     },
     [](RateCall& c) { c.rateItemType = "2"; },
     {"dropped ended: dates 0", "dropped starts later: dates 0", "selected 0 of 2"}},
    {"dropped by period window",
     [](RatingScenario& s) {
         // In period 2 this item has just begun and stays. The other one starts in period 1 with
         // an interval of 2, so it applies in periods 1, 3, 5 and is dropped with the period
         // number 2 as the value.
         s.addItem(item("from period 2", "2", "1.00", {{"StartRatePeriod", Value(int32_t{2})}}));
         s.addItem(item("every other period", "2", "1.00",
                        {{"StartRatePeriod", Value(int32_t{1})}, {"RatePeriodInterval", Value(int32_t{2})}}));
     },
     [](RateCall& c) {
         c.rateItemType = "2";
         c.periodStart = Date::fromYmd(2024, 2, 1);  // period 2
         c.periodEnd = Date::fromYmd(2024, 2, 29);
     },
     {"period 2: 2024-02-01..2024-02-29", "dropped every other period: period window 2",
      "selected 1 of 2 from period 2"}},
    {"dropped by category priority",
     [](RatingScenario& s) {
         // Covers both ways to lose: "low" stands first but has priority 5 against 7, and "equal"
         // ties at 7 but comes later. Both drops name the winner and its priority, 7, not the
         // loser's.
         s.addItem(
             item("low", "2", "1.00", {{"RateCategory", Value("A")}, {"RatePriority", Value(int32_t{5})}}));
         s.addItem(
             item("high", "2", "2.00", {{"RateCategory", Value("A")}, {"RatePriority", Value(int32_t{7})}}));
         s.addItem(
             item("equal", "2", "3.00", {{"RateCategory", Value("A")}, {"RatePriority", Value(int32_t{7})}}));
     },
     [](RateCall& c) { c.rateItemType = "2"; },
     {"dropped low: category 7 by high", "dropped equal: category 7 by high", "selected 1 of 3 high"}},
    {"dropped by service tier, its position and a new service's fresh read",
     [](RatingScenario& s) {
         // The two tiers measure different things. This one compares the service's position among
         // the customer's services, 1, with a minimum of 2; the next has the override flag and
         // compares the number of TV services, 0, with 1. The drops report the measured values,
         // not the limits.
         s.addItem(item("second service on", "2", "1.00", {{"ServiceMinimum", Value(int32_t{2})}}));
         s.addItem(item("a TV service", "2", "1.00",
                        {{"ServiceTierOverrideFlag", Value(true)},
                         {"ServiceType", Value("TV")},
                         {"ServiceMinimum", Value(int32_t{1})}}));
     },
     [](RateCall& c) {
         c.rateItemType = "2";
         // Makes the engine read the customer's services again, which is what the word "fresh" in
         // both tier lines shows.
         c.newService = true;
     },
     {"tier second service on: position 1 fresh", "dropped second service on: service minimum 1",
      "tier a TV service: count 0 fresh", "dropped a TV service: service minimum 0", "selected 0 of 2"}},
    {"dropped by quantity minimum",
     [](RatingScenario& s) {
         // The response is text and is read as the number 4, one below the item's minimum of 5, so
         // the log has both the text and the number before the drop.
         s.addResponse("LINES", "4", "lines");
         s.addItem(item("five lines on", "2", "1.00",
                        {{"UseQuantityFlag", Value(true)},
                         {"QuantityInfoCode", Value("LINES")},
                         {"QuantityMinimum", Value(int32_t{5})}}));
     },
     [](RateCall& c) { c.rateItemType = "2"; },
     {"selection quantity five lines on: \"4\" = 4", "dropped five lines on: quantity minimum 4",
      "selected 0 of 1"}},
    {"passed over by the prepaid flag",
     [](RatingScenario& s) {
         // The prepaid flag plays no part in selection: both items are selected, and the rating
         // pass then leaves out the prepaid one because the call is for charges in arrears.
         s.addItem(item("prepaid", "3", "10.00", {{"PrepaidFlag", Value(true)}}));
         s.addItem(item("in arrears", "3", "20.00"));
     },
     [](RateCall& c) { c.prepaid = false; },
     {"selected 2 of 2 prepaid in arrears", "passed over prepaid: prepaid flag", "rated in arrears",
      "charge 20 full 20, ratio 1: 20, rounded 1/2: 20 / 20, posted", "no free period, 0 days"}},
    {"a modifier, applied to the category's amount",
     [](RatingScenario& s) {
         // Modifiers compound instead of adding up: 10 percent off 100 gives 90, and -5 is a
         // surcharge on that 90, giving 94.5, where a sum of 5 percent off would give 95. The "*"
         // category reaches the PLAN item as well, and the charge still shows the original price
         // of 100.
         s.addItem(item("plan", "2", "100.00", {{"RateCategory", Value("PLAN")}}));
         s.addItem({{"Description", Value("ten off")},
                    {"RateItemType", Value("5")},
                    {"RateCategory", Value("PLAN")},
                    {"CurrencyAmountModifier", Value(10.0)}});
         s.addItem({{"Description", Value("five on")},
                    {"RateItemType", Value("5")},
                    {"RateCategory", Value("*")},
                    {"CurrencyAmountModifier", Value(-5.0)}});
     },
     [](RateCall& c) { c.rateItemType = "2"; },
     {"rated plan", "modifier ten off 0.1: 100 -> 90", "modifier five on -0.05: 90 -> 94.5",
      "modified 94.5 -> 94.5", "charge 100 full 94.5, ratio 1: 94.5, rounded 1/2: 94.5 / 94.5, posted"}},
    {"a category minimum, collected and applied",
     [](RatingScenario& s) {
         // The minimum starts in period 1, and its end of 0 means no end, since period 1 would
         // otherwise be past it. Support costs 12.00, below the 15.00 minimum, and is raised to
         // 15.00 before rounding.
         s.addResponse("MINFROM", "1");
         s.addResponse("MINTO", "0");
         s.addResponse("MINAMT", "15.00");
         s.addItem(item("support", "3", "12.00", {{"RateCategory", Value("SUP")}}));
         s.addItem({{"Description", Value("minimum")},
                    {"RateItemType", Value("6")},
                    {"MinRateCategory", Value("SUP")},
                    {"MinStartRatePeriodInfoCode", Value("MINFROM")},
                    {"MinEndRatePeriodInfoCode", Value("MINTO")},
                    {"MinCurrencyAmountInfoCode", Value("MINAMT")}});
         // Uses the amount's response as its start period, so it would begin in period 15. The
         // check stops there in period 1, which is why the end and the amount are reported as not
         // read.
         s.addItem({{"Description", Value("not yet")},
                    {"RateItemType", Value("6")},
                    {"MinRateCategory", Value("SUP")},
                    {"MinStartRatePeriodInfoCode", Value("MINAMT")},
                    {"MinEndRatePeriodInfoCode", Value("MINTO")},
                    {"MinCurrencyAmountInfoCode", Value("MINAMT")}});
     },
     [](RateCall&) {},
     {"category minimum minimum: 0 (1, 0, 15.00)", "category minimum not yet: 2 (15.00, -, -)",
      "rated support", "minimum SUP 15: 12 -> 15",
      "charge 12 full 15, ratio 1: 15, rounded 1/2: 15 / 15, posted"}},
    {"proration over part of the cycle, less the unused free days",
     [](RatingScenario& s) {
         s.addItem(item("line", "3", "10.00", {{"ProrateFlag", Value(true)}}));
     },
     [](RateCall& c) {
         // Seven days less 3 unused free days leave 4 of 30. 10.00 x 4 / 30 = 1.3333, and rounding
         // method 2 from the settings takes it up to 1.34, where rounding to the nearest cent
         // would give 1.33. The full amount stays 10.
         c.periodEnd = Date::fromYmd(2024, 1, 7);
         c.totalDays = 30;
         c.unusedFreeDays = 3;
     },
     {"charge 10 full 10, 7 - 3 = 4 of 30 days, ratio 0.133333333333333: 1.3333, rounded 2/2: 10 / 1.34, "
      "posted"},
     "[Rounding]\nProrating=2"},
    {"quantity tiers, each a line, the rest covered",
     [](RatingScenario& s) {
         s.addResponse("ADDR", "25", "addresses");
         // All three tiers share one quantity code, which makes them one charge: rating the first
         // tier works out the lines of all three, so 10.00 + 8.00 + 1.50 are charged together.
         const Row q = {{"UseQuantityFlag", Value(true)}, {"QuantityInfoCode", Value("ADDR")}};
         Row t1 = item("first ten", "2", "1.00", q), t2 = item("next ten", "2", "0.80", q),
             t3 = item("beyond", "2", "0.50", q);
         t1.insert(t1.end(),
                   {{"QuantityMinimum", Value(int32_t{0})}, {"QuantityMaximum", Value(int32_t{10})}});
         t2.insert(t2.end(),
                   {{"QuantityMinimum", Value(int32_t{10})}, {"QuantityMaximum", Value(int32_t{20})}});
         // Without a maximum the tier is open and its upper bound is the quantity itself, 25. The
         // increment of 2 makes the 5 addresses left count as 6.
         t3.insert(t3.end(),
                   {{"QuantityMinimum", Value(int32_t{20})}, {"QuantityIncrement", Value(int32_t{2})}});
         s.addItem(t1);
         s.addItem(t2);
         s.addItem(t3);
     },
     [](RateCall& c) { c.rateItemType = "2"; },
     {"rated first ten", "quantity charge ADDR \"25\" = 25, tiers first ten next ten beyond",
      "line first ten: 10 - 0 = 10 -> 10 by 1, 1 -> 1, full 10 x 1 = 10, rounded 10 / 10",
      "line next ten: 20 - 10 = 10 -> 10 by 1, 0.8 -> 0.8, full 8 x 1 = 8, rounded 8 / 8",
      "line beyond: 25 - 20 = 5 -> 6 by 2, 0.5 -> 0.5, full 1.5 x 1 = 1.5, rounded 1.5 / 1.5",
      "charge by quantity, posted"}},
    {"usage tiers over the period's usage, with its rows",
     [](RatingScenario& s) {
         s.addUnitType("GB", "Data", "GB");
         s.addItem({{"Description", Value("5 to 20")},
                    {"RateItemType", Value("4")},
                    {"UnitType", Value("GB")},
                    {"CurrencyAmount", Value(money("2.00"))},
                    {"UnitMinimum", Value(5.0)},
                    {"UnitMaximum", Value(20.0)},
                    {"UnitIncrement", Value(1.0)}});
         s.addItem({{"Description", Value("over 20")},
                    {"RateItemType", Value("4")},
                    {"UnitType", Value("GB")},
                    {"CurrencyAmount", Value(money("1.50"))},
                    {"UnitMinimum", Value(20.0)},
                    {"UnitIncrement", Value(1.0)}});
         s.addItem({{"Description", Value("over 30")},
                    {"RateItemType", Value("4")},
                    {"UnitType", Value("GB")},
                    {"CurrencyAmount", Value(money("1.00"))},
                    {"UnitMinimum", Value(30.0)},
                    {"UnitIncrement", Value(1.0)}});
         // The two rows add up to 23.75, on which the tiers work together. The first takes 20 - 5
         // = 15 units, the second 3.75 units rounded up to 4 increments, and the third is not
         // reached because it begins at 30. The two charged tiers give two journal lines, 30 and
         // 6.
         s.addUsage("GB", Date::fromYmd(2024, 1, 2), 13.25);
         s.addUsage("GB", Date::fromYmd(2024, 1, 20), 10.5);
     },
     [](RateCall& c) { c.rateItemType = "4"; },
     {"rated 5 to 20", "usage GB for the period of ServiceKey = 2002", "row GB total 23.75",
      "usage charge 5 to 20 period 23.75: 20 - 5 = 15 / 1 -> 15 x 2 -> 2 = 30, rounded 1/2: 30",
      "rated over 20",
      "usage charge over 20 period 23.75: 23.75 - 20 = 3.75 / 1 -> 4 x 1.5 -> 1.5 = 6, rounded 1/2: 6",
      "rated over 30", "usage charge over 30 period 23.75: not charged (minimum 30)",
      "journal line 1: 30 -> 30 posted", "journal line 2: 6 -> 6 posted"}},
    {"usage by day, each day's row and charge",
     [](RatingScenario& s) {
         s.addUnitType("MIN", "Calls", "min");
         s.addItem({{"Description", Value("calls")},
                    {"RateItemType", Value("4")},
                    {"UnitType", Value("MIN")},
                    {"CurrencyAmount", Value(money("0.05"))},
                    {"UnitIncrement", Value(1.0)},
                    {"CalcByDayFlag", Value(true)}});
         // Increments are rounded up per day: 42 x 0.05 = 2.10 and 17.5 -> 18 x 0.05 = 0.90. The
         // period as a whole, 59.5 -> 60, would also cost 3.00, so the separate events are what
         // shows the calculation by day.
         s.addUsage("MIN", Date::fromYmd(2024, 1, 4), 42);
         s.addUsage("MIN", Date::fromYmd(2024, 1, 11), 17.5);
     },
     [](RateCall& c) { c.rateItemType = "4"; },
     {"usage MIN by day of ServiceKey = 2002", "row MIN 2024-01-04 42", "row MIN 2024-01-11 17.5",
      "usage charge calls 2024-01-04 42: 42 - 0 = 42 / 1 -> 42 x 0.05 -> 0.05 = 2.1, rounded 1/2: 2.1",
      "usage charge calls 2024-01-11 17.5: 17.5 - 0 = 17.5 / 1 -> 18 x 0.05 -> 0.05 = 0.9, rounded 1/2: "
      "0.9"}},
};

TEST(RatingTrace, EachKindOfDecisionReportsWhatItDecided) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            // The catalogue is filled before the start, and the call is adjusted only after it.
            c.catalogue(s);
            s.start(c.settings);
            RateCall call;
            c.call(call);
            EventLog log;
            const RateResult r = rateTraced(s, call, log);
            // Checked before the events, so that a call that failed shows its own message and not
            // just a list of missing lines.
            EXPECT_EQ(r.error, "");
            expectInOrder(log.lines, c.expected);
        });
    }
}

// Without an observer a call reports nothing and rates exactly as a traced one.
TEST(RatingTrace, WithoutAnObserverNothingIsReportedAndTheResultIsTheSame) {
    withFreshState([] {
        RatingScenario s;
        // The catalogue brings proration, a modifier and a quantity charge into one call, so that
        // the comparison below passes through several of the places that report events.
        s.addResponse("ADDR", "7", "addresses");
        s.addItem(
            item("plan", "3", "10.00", {{"ProrateFlag", Value(true)}, {"RateCategory", Value("PLAN")}}));
        s.addItem({{"Description", Value("off")},
                   {"RateItemType", Value("5")},
                   {"RateCategory", Value("PLAN")},
                   {"CurrencyAmountModifier", Value(12.5)}});
        s.addItem(item("addresses", "3", "1.25",
                       {{"UseQuantityFlag", Value(true)}, {"QuantityInfoCode", Value("ADDR")}}));
        s.start();
        RateCall call;
        // Ends the period early, on January 20, so that the prorated plan is charged for part of
        // the cycle.
        call.periodEnd = Date::fromYmd(2024, 1, 20);
        EventLog log;
        const RateResult traced = rateTraced(s, call, log);
        // Without this check the test would also pass if the traced call had reported nothing, and
        // the comparison of the counts would then prove nothing.
        EXPECT_FALSE(log.lines.empty());
        EXPECT_EQ(ratingTrace(), nullptr);
        // The log outlives its attachment, so an event that still reached it during the plain call
        // would show as a higher count.
        const size_t seen = log.lines.size();
        const RateResult plain = s.rate(call);
        EXPECT_EQ(log.lines.size(), seen);
        EXPECT_EQ(plain.error, traced.error);
        // Compares the complete journal records, so a difference in any amount or text that
        // tracing caused would be found, not just a different total.
        EXPECT_EQ(plain.records, traced.records);
        EXPECT_EQ(plain.unusedFreeDays, traced.unusedFreeDays);
    });
}

}  // namespace
}  // namespace rating::testing
