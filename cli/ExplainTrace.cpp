// ExplainTrace: turns the engine's events for one call into the explain
// document (docs/explain.md), reading the loaded tables for the rows the
// events name.
#include "ExplainTrace.h"

#include <algorithm>

#include <rating/Error.h>
#include <rating/Journal.h>

#include "data/modDBRate.h"
#include "data/modDBServiceType.h"

namespace rating::cli {
namespace {

// Amounts go into the document as text, because a JSON number is commonly read back as a binary
// double, which cannot hold most decimal fractions exactly.
ExplainJson money(Money amount) { return amount.toString(); }
ExplainJson date(Date day) { return day.toIso(); }

// A value as JSON: numbers as numbers, Money as its exact decimal text, dates
// as ISO text, Empty and Null as null.
ExplainJson value(const Value& v) {
    // The switch has no default label, so a compiler that checks enum switches can point out a
    // type added later. The return after it serves a value outside the enumerators.
    switch (v.type()) {
        case Value::Type::Empty:
        case Value::Type::Null:
            return nullptr;
        case Value::Type::Int16:
        case Value::Type::Int32:
            return v.toInt32();
        case Value::Type::Double:
            return v.toDouble();
        case Value::Type::Money:
            return v.toMoney().toString();
        case Value::Type::Date:
            return v.toDate().toIso();
        case Value::Type::Bool:
            return v.toBool();
        case Value::Type::String:
            return v.toText();
    }
    return nullptr;
}

// A value as a short text for the sentences of the document ("?" when it has none).
std::string text(const Value& v) {
    // Null is answered before any conversion is tried. A value that cannot be converted gives "?"
    // instead of an exception, so a sentence about a bad value can still be written.
    try {
        if (v.isNull()) return "Null";
        if (v.isDate()) return v.toDate().toIso();
        return v.toText();
    } catch (const Error&) {
        return "?";
    }
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// A number as the component writes numbers (up to 15 significant digits).
std::string number(double d) { return Value(d).toText(); }

// The kind is a text code and is compared as text, so a blank or longer code falls through to the
// last line. The names are singular because writeCall() and candidate() add an "s" to them.
const char* kindName(const std::string& kind) {
    if (kind == "1") return "balance posting";
    if (kind == "2") return "one-time charge";
    if (kind == "3") return "periodic charge";
    if (kind == "4") return "usage charge";
    if (kind == "5") return "percentage modifier";
    if (kind == "6") return "category minimum";
    return "never rated (no such kind)";
}

// These words are the values of "rule" in the document, so changing one changes the document's
// format. Text after the switch is reached just for a value outside the enumerators.
const char* ruleName(TraceRule rule) {
    switch (rule) {
        case TraceRule::Status:
            return "status";
        case TraceRule::Dates:
            return "dates";
        case TraceRule::PeriodWindow:
            return "period_window";
        case TraceRule::ServiceMinimum:
            return "service_minimum";
        case TraceRule::ServiceMaximum:
            return "service_maximum";
        case TraceRule::CategoryPriority:
            return "category_priority";
        case TraceRule::QuantityMinimum:
            return "quantity_minimum";
        case TraceRule::PrepaidFlag:
            return "prepaid_flag";
        case TraceRule::ZeroUnitAmount:
            return "zero_unit_amount";
    }
    return "?";
}

// The fixed word for how a category minimum ended. minimumText() gives the sentence that goes with
// it.
const char* minimumName(TraceMinimum outcome) {
    switch (outcome) {
        case TraceMinimum::Collected:
            return "collected";
        case TraceMinimum::StartNotNumeric:
            return "start_not_numeric";
        case TraceMinimum::NotStarted:
            return "not_started";
        case TraceMinimum::EndNotNumeric:
            return "end_not_numeric";
        case TraceMinimum::Ended:
            return "ended";
        case TraceMinimum::AmountNotNumeric:
            return "amount_not_numeric";
    }
    return "?";
}

// The rounding of a method code: 0 down, 2 up, any other value to the nearest.
const char* roundingName(int16_t method) {
    if (method == 0) return "down";
    if (method == 2) return "up";
    return "nearest";
}

// Records a rounding that has already been done: both amounts are handed in and nothing is rounded
// here. "setting" names what the method and decimals belong to. Callers that pass method 1 get
// "nearest".
ExplainJson rounding(const char* setting, int16_t method, int16_t decimals, Money before, Money after) {
    return ExplainJson{{"step", "rounding"},   {"setting", setting},
                       {"method", method},     {"rounds", roundingName(method)},
                       {"decimals", decimals}, {"before", money(before)},
                       {"after", money(after)}};
}

// Positions count from 1, so 0 and anything above count() give a null pointer, which callers have
// to test. The result points into the loaded list and is not a copy.
const typRateItem* itemAt(int32_t position) {
    const List<typRateItem>& items = RateItems();
    return position >= 1 && position <= items.count() ? &items[position] : nullptr;
}

// Position 7 gives #7 with the quoted description, or just #7 when there is no such item, so it
// can be used for any number.
std::string itemName(int32_t position) {
    const typRateItem* item = itemAt(position);
    return "#" + std::to_string(position) + (item ? " " + inQuotes(item->Description) : std::string());
}

// Why the period number is outside an item's period window.
std::string periodWindowText(const typRateItem& item, int32_t n) {
    const std::string window = "its periods " + text(item.StartRatePeriod) + " to " +
                               text(item.EndRatePeriod) + " every " + text(item.RatePeriodInterval);
    // The tests go from the first period to the last, and what is left must be the interval. With
    // periods 1 to 12 every 3, period 5 is neither too early nor too late, so the last sentence
    // explains it. A bound that cannot be converted ends the tests early.
    try {
        if (item.StartRatePeriod.toInt32() > n)
            return "period " + std::to_string(n) + " is before its first period " +
                   text(item.StartRatePeriod) + " (" + window + ")";
        if (item.EndRatePeriod.toInt32() < n)
            return "period " + std::to_string(n) + " is after its last period " + text(item.EndRatePeriod) +
                   " (" + window + ")";
    } catch (const Error&) {
    }
    return "period " + std::to_string(n) + " is not its first period " + text(item.StartRatePeriod) +
           " plus a multiple of its interval " + text(item.RatePeriodInterval) + " (" + window + ")";
}

// The meaning of lngValue depends on the rule: the status, the period number, a count or position
// of services, the winner's priority, or the quantity. lngOther is read for CategoryPriority
// alone, as the position of the winning item.
std::string dropText(const typRateItem& item, TraceRule rule, int32_t lngValue, int32_t lngOther,
                     const Call& call, const ExplainJson& tier) {
    switch (rule) {
        case TraceRule::Status:
            return "Status is " + std::to_string(lngValue) + ", not 0";
        case TraceRule::Dates:
            return "valid " + text(item.StartDate) + " to " + text(item.EndDate) + ", the period is " +
                   call.period_start.toIso() + " to " + call.period_end.toIso();
        case TraceRule::PeriodWindow:
            return periodWindowText(item, lngValue);
        case TraceRule::ServiceMinimum:
        case TraceRule::ServiceMaximum: {
            // Both bounds share one sentence and differ in the last part. The number compared is a
            // count of services or the position of this one, so the sentence has to follow the
            // recorded tier test.
            const bool minimum = rule == TraceRule::ServiceMinimum;
            const std::string bound = minimum ? "below its ServiceMinimum " + text(item.ServiceMinimum)
                                              : "above its ServiceMaximum " + text(item.ServiceMaximum);
            // Without a recorded test the tier is null and the position wording is used. With
            // by_count and a value of 2 against a minimum of 3, the text says that the customer
            // has 2 services and that this is below 3.
            if (!tier.is_null() && tier.value("by_count", false))
                return "the customer has " + std::to_string(lngValue) + " services of type " +
                       inQuotes(item.ServiceType) + ", " + bound;
            return "this service is number " + std::to_string(lngValue) + " of the customer's " +
                   inQuotes(call.service_type) + " services, " + bound;
        }
        case TraceRule::CategoryPriority:
            // lngValue is the priority of the item that won. The priority of the dropped item is
            // read from its own row.
            return "rate category " + inQuotes(item.RateCategory) + " keeps one item: " + itemName(lngOther) +
                   " (priority " + std::to_string(lngValue) + ") wins over this one (priority " +
                   text(item.RatePriority) + ")";
        case TraceRule::QuantityMinimum:
            return "the quantity " + std::to_string(lngValue) + " is below its QuantityMinimum " +
                   text(item.QuantityMinimum);
        case TraceRule::PrepaidFlag:
            return std::string("PrepaidFlag ") + (item.PrepaidFlag ? "1 (prepaid)" : "0 (in arrears)") +
                   ", and the call rates " + (call.prepaid ? "prepaid items" : "items in arrears") +
                   " (prepaid " + (call.prepaid ? "true" : "false") + ")";
        case TraceRule::ZeroUnitAmount:
            return "a balance posting whose UnitAmount is 0 posts nothing";
    }
    return "";
}

// Takes all three responses, but a sentence quotes just the one its outcome turns on. An
// unreadable response is put in quotes, so that a blank one can be seen.
std::string minimumText(TraceMinimum outcome, const typRateItem& item, const Value& start, const Value& end,
                        const Value& amount, int32_t periodNumber) {
    const std::string n = std::to_string(periodNumber);
    switch (outcome) {
        case TraceMinimum::Collected:
            return "category " + inQuotes(item.MinRateCategory) + " is raised to at least " + text(amount) +
                   " in period " + n;
        case TraceMinimum::StartNotNumeric:
            return "the first period's response (" + item.MinStartRatePeriodInfoCode + ") " +
                   inQuotes(text(start)) + " is no number";
        case TraceMinimum::NotStarted:
            return "period " + n + " is before its first period " + text(start);
        case TraceMinimum::EndNotNumeric:
            return "the last period's response (" + item.MinEndRatePeriodInfoCode + ") " +
                   inQuotes(text(end)) + " is no number";
        case TraceMinimum::Ended:
            return "period " + n + " is after its last period " + text(end);
        case TraceMinimum::AmountNotNumeric:
            return "the amount's response (" + item.MinCurrencyAmountInfoCode + ") " +
                   inQuotes(text(amount)) + " is no number";
    }
    return "";
}

// How a rate map's field matched the call's.
std::string matchedBy(const std::string& mapValue, const std::string& callValue, bool blankCallMatchesAll) {
    // Makes no comparison of its own: it is called for maps that have already matched, so a map
    // value that is not blank must equal the call's, unless a blank call matches all. The map is
    // tested first, so two blanks give "any".
    if (mapValue.empty()) return "any";
    if (blankCallMatchesAll && callValue.empty()) return "any (the call has none)";
    return "exact";
}

}  // namespace

// The charge that the events now arriving belong to, which is the last one added. The reference
// points into charges_, and adding another charge may move the elements, so it must not be kept
// beyond that.
ExplainJson& ExplainTrace::currentCharge() {
    // An event outside a rated item (none is expected) gets a charge of its own.
    if (charges_.empty()) charges_.push_back(ExplainJson{{"rate_item", nullptr}});
    return charges_.back();
}

// Hands over the collected steps and leaves an empty array behind. The steps of one amount can
// therefore not turn up again under the next one.
ExplainJson ExplainTrace::takeSteps() {
    ExplainJson steps = ExplainJson::array();
    std::swap(steps, pendingSteps_);
    return steps;
}

// Kept for the whole call: categoryMinimum() also reads the number for its sentences, so this
// event has to come before those.
void ExplainTrace::periodNumber(int16_t intPeriodNumber, Date datIntervalStart, Date datIntervalEnd) {
    period_ = ExplainJson{{"number", intPeriodNumber},
                          {"interval_start", date(datIntervalStart)},
                          {"interval_end", date(datIntervalEnd)}};
}

// Records one matched map with its rate. lngRateMap is an index into RateMaps(), and lngRate is an
// index into Rates(), with 0 for a rate that was not found. The call's own fields are used to tell
// how each field matched.
void ExplainTrace::rateMapMatched(int32_t lngRateMap, int32_t lngRate, bool blnRateTaken) {
    const typRateMap& m = RateMaps()[lngRateMap];
    ExplainJson map{{"map", lngRateMap},
                    {"rate_map_key", value(m.RateMapKey)},
                    {"service_type", m.ServiceType},
                    {"service_period", m.ServicePeriod},
                    {"package", m.PackageID},
                    {"promotion", m.PromotionID},
                    {"currency", m.CurrencyCode},
                    {"rate_id", m.RateID},
                    {"matched_by",
                     {{"service_type", matchedBy(m.ServiceType, call_.service_type, false)},
                      {"service_period", matchedBy(m.ServicePeriod, call_.service_period, false)},
                      {"package", matchedBy(m.PackageID, call_.package, true)},
                      {"promotion", matchedBy(m.PromotionID, call_.promotion, false)},
                      {"currency", "exact"}}}};
    // Tested before the index, so a rate that was already taken is reported as a repeat. It gets
    // no rate object, and its items are not counted a second time.
    if (blnRateTaken) {
        map["rate"] = nullptr;
        map["text"] =
            "rate " + inQuotes(m.RateID) + " was matched by an earlier map: its items are listed once";
    } else if (lngRate == 0) {
        map["rate"] = nullptr;
        map["text"] = "rate " + inQuotes(m.RateID) + " does not exist (tblRate)";
    } else {
        const typRate& r = Rates()[lngRate];
        // Both ends belong to the range: first item 5 and last item 9 make 9 - 5 + 1 = 5 items. A
        // first item of 0 means there is no range, so the count is 0 and not 1.
        const int32_t items = r.lngFirstRateItem > 0 ? r.lngLastRateItem - r.lngFirstRateItem + 1 : 0;
        map["rate"] = ExplainJson{{"rate_id", r.RateID},
                                  {"description", r.Description},
                                  {"currency", r.CurrencyCode},
                                  {"first_item", r.lngFirstRateItem},
                                  {"items", items}};
        map["text"] = "rate " + inQuotes(r.RateID) + " (" + r.Description + "): " + std::to_string(items) +
                      (items == 1 ? " item" : " items");
    }
    rateMaps_.push_back(std::move(map));
}

// Keeps why the selection left an item out, stored under its position for candidate() to pick up.
void ExplainTrace::candidateDropped(int32_t lngRateItemIndex, TraceRule rule, int32_t lngValue,
                                    int32_t lngOther) {
    const typRateItem* item = itemAt(lngRateItemIndex);
    // The first reason stays: a later drop of the same item is ignored, as is a position with no
    // item behind it.
    if (!item || dropped_.count(lngRateItemIndex)) return;
    // The wording for a service bound depends on the tier test, so serviceTier() must have been
    // called for the item before this. Without a test the position wording is used.
    const auto tier = tierTests_.find(lngRateItemIndex);
    ExplainJson drop{{"rule", ruleName(rule)},
                     {"text", dropText(*item, rule, lngValue, lngOther, call_,
                                       tier == tierTests_.end() ? ExplainJson() : tier->second)}};
    // The numbers behind the sentence are stored as well, so a reader of the JSON does not have to
    // take them out of the text.
    if (rule == TraceRule::CategoryPriority) drop["kept"] = lngOther;
    if (rule == TraceRule::QuantityMinimum) drop["quantity"] = lngValue;
    dropped_[lngRateItemIndex] = std::move(drop);
}

// Records the value that an item's service bounds are tested with, whether or not the item passes.
// A second test of the same item replaces the first.
void ExplainTrace::serviceTier(int32_t lngRateItemIndex, bool blnByCount, int32_t lngTierValue,
                               bool blnFresh) {
    const typRateItem* item = itemAt(lngRateItemIndex);
    ExplainJson tier{{"by_count", blnByCount}, {"tier_value", lngTierValue}, {"fresh_read", blnFresh}};
    std::string what = blnByCount
                           ? "the customer's number of services of type " +
                                 inQuotes(item ? item->ServiceType : std::string()) + ": " +
                                 std::to_string(lngTierValue)
                           : "this service's position among the customer's " + inQuotes(call_.service_type) +
                                 " services: " + std::to_string(lngTierValue);
    if (blnFresh) what += " (read afresh: a new service)";
    tier["text"] = what;
    tierTests_[lngRateItemIndex] = std::move(tier);
}

void ExplainTrace::selectionQuantity(int32_t lngRateItemIndex, const std::string& strResponse,
                                     int32_t lngQuantity) {
    const typRateItem* item = itemAt(lngRateItemIndex);
    // There is one such record for the call, not one for each item, so a later event replaces it.
    // An unknown position leaves the code blank.
    selectionQuantity_ = ExplainJson{{"rate_item", lngRateItemIndex},
                                     {"code", item ? item->QuantityInfoCode : std::string()},
                                     {"response", strResponse},
                                     {"quantity", lngQuantity}};
}

// The spans do not own their elements, so the positions are copied for document(), which runs
// later. The flag is needed besides the lists, because a finished selection may be empty too.
void ExplainTrace::selectionMade(std::span<const int32_t> candidates, std::span<const int32_t> selected) {
    selectionMade_ = true;
    candidates_.assign(candidates.begin(), candidates.end());
    selected_.assign(selected.begin(), selected.end());
}

void ExplainTrace::categoryMinimum(int32_t lngRateItemIndex, TraceMinimum outcome, const Value& vntStart,
                                   const Value& vntEnd, const Value& vntAmount) {
    const typRateItem* item = itemAt(lngRateItemIndex);
    if (!item) return;
    // The period number may not have been recorded, and a lookup in null would fail, so the
    // sentence then names period 0.
    const int32_t n = period_.is_null() ? 0 : period_["number"].get<int32_t>();
    // Stored by position, since several items can each set a minimum. candidate() takes the text
    // from here as the rating of a category minimum item.
    minimums_[lngRateItemIndex] = ExplainJson{
        {"category", item->MinRateCategory},
        {"responses",
         {{"start", {{"code", item->MinStartRatePeriodInfoCode}, {"response", value(vntStart)}}},
          {"end", {{"code", item->MinEndRatePeriodInfoCode}, {"response", value(vntEnd)}}},
          {"amount", {{"code", item->MinCurrencyAmountInfoCode}, {"response", value(vntAmount)}}}}},
        {"outcome", minimumName(outcome)},
        {"text", minimumText(outcome, *item, vntStart, vntEnd, vntAmount, n)}};
}

// Opens the charge of an item. The events that follow add to it through currentCharge(), so this
// one has to come first for each item rated.
void ExplainTrace::itemRated(int32_t lngRateItemIndex) {
    ratingPass_[lngRateItemIndex] = ExplainJson{{"outcome", "rated"}, {"text", "rated"}};
    const typRateItem* item = itemAt(lngRateItemIndex);
    ExplainJson charge{{"rate_item", lngRateItemIndex}};
    // The descriptive fields exist just when the position is known, which is why writeCharge()
    // tests for the kind name and the account.
    if (item) {
        charge["description"] = item->Description;
        charge["kind"] = item->RateItemType;
        charge["kind_name"] = kindName(item->RateItemType);
        charge["category"] = item->RateCategory;
        charge["account"] = item->AccountCode;
        // The units and amount of a balance posting are taken from the item's row, as no later
        // event is needed to supply them.
        if (item->RateItemType == "1") {
            charge["balance_posting"] = ExplainJson{{"balance_type", item->BalanceType},
                                                    {"unit_amount", value(item->UnitAmount)},
                                                    {"amount", value(item->CurrencyAmount)}};
        }
        // The list is created at once, so a usage charge without any usage still has an empty one.
        if (item->RateItemType == "4") {
            charge["unit_type"] = item->UnitType;
            charge["by_day"] = item->CalcByDayFlag;
            charge["usage"] = ExplainJson::array();
        }
    }
    // Steps left over from an item before this one are thrown away, or they would appear at the
    // head of this item's calculation.
    pendingSteps_ = ExplainJson::array();
    charges_.push_back(std::move(charge));
}

// Replaces whatever rating result the item had. The two zeros stand for the value and the other
// position, so this fits rules whose sentence uses neither, such as PrepaidFlag and
// ZeroUnitAmount.
void ExplainTrace::itemPassedOver(int32_t lngRateItemIndex, TraceRule rule) {
    const typRateItem* item = itemAt(lngRateItemIndex);
    if (!item) return;
    ratingPass_[lngRateItemIndex] = ExplainJson{{"outcome", "passed_over"},
                                                {"rule", ruleName(rule)},
                                                {"text", dropText(*item, rule, 0, 0, call_, {})}};
}

// The step waits in pendingSteps_ until the amount it belongs to is reported by quantityLine(),
// chargeWorked() or usageCharged(). The order of the events is kept as the order of the steps.
void ExplainTrace::modifierApplied(int32_t lngModifier, double dblFraction, double dblBefore,
                                   double dblAfter) {
    const typRateItem* item = itemAt(lngModifier);
    // The amounts are doubles, not Money, because they are stored as they stand between modifiers.
    // The percentage is worked out for display: a fraction of 0.15 is shown as 15.
    pendingSteps_.push_back(ExplainJson{{"step", "modifier"},
                                        {"rate_item", lngModifier},
                                        {"description", item ? item->Description : std::string()},
                                        {"category", item ? item->RateCategory : std::string()},
                                        {"percent", dblFraction * 100.0},
                                        {"fraction", dblFraction},
                                        {"before", dblBefore},
                                        {"after", dblAfter}});
}

// Marks the change from the double of the modifiers to a Money. It has to follow the last modifier
// directly, since writeStep() looks at the step before it to tell whether any modifier applied.
void ExplainTrace::amountModified(double dblBefore, Money curAfter) {
    pendingSteps_.push_back(
        ExplainJson{{"step", "modifiers_applied"}, {"before", dblBefore}, {"after", money(curAfter)}});
}

// Waits with the modifier steps, so a minimum appears in the calculation at the point where it was
// applied.
void ExplainTrace::minimumApplied(const std::string& strRateCategory, Money curMinimum, Money curBefore,
                                  Money curAfter) {
    pendingSteps_.push_back(ExplainJson{{"step", "minimum"},
                                        {"category", strRateCategory},
                                        {"minimum", money(curMinimum)},
                                        {"before", money(curBefore)},
                                        {"after", money(curAfter)}});
}

// Records the response and the tiers of a quantity charge and gives it an empty list of lines. It
// replaces the whole object, so it must come before the quantityLine() events, whose lines would
// be lost otherwise.
void ExplainTrace::quantityCharge(const std::string& strQuantityInfoCode, bool blnRead,
                                  const std::string& strResponse, int32_t lngQuantity,
                                  std::span<const int32_t> tiers) {
    ExplainJson& charge = currentCharge();
    // A copy of the position, used below to tell the rated item from the other tiers. It is null
    // for a charge that has no item.
    const ExplainJson rated = charge["rate_item"];
    charge["quantity_charge"] = ExplainJson{{"code", strQuantityInfoCode},
                                            {"read", blnRead},
                                            {"response", strResponse},
                                            {"quantity", lngQuantity},
                                            {"tiers", std::vector<int32_t>(tiers.begin(), tiers.end())},
                                            {"lines", ExplainJson::array()}};
    for (const int32_t tier : tiers) {
        // The rated item is one of its own tiers and already has the outcome "rated", which must
        // not be overwritten.
        if (rated.is_number() && rated.get<int32_t>() == tier) continue;
        // The other tiers get no charge of their own. Marking them as covered keeps candidate()
        // from reporting them as not reached.
        ratingPass_[tier] = ExplainJson{
            {"outcome", "covered"},
            {"by", rated},
            {"text", "a tier of the quantity charge of " +
                         (rated.is_number() ? itemName(rated.get<int32_t>()) : std::string("another item")) +
                         " (one charge covers every tier of a quantity)"}};
    }
}

// Builds two calculations for one tier: the full charge, and the prorated one that starts from the
// full amount before rounding. Starting from the rounded amount would describe a different
// calculation.
void ExplainTrace::quantityLine(const TraceQuantityLine& line) {
    ExplainJson steps = ExplainJson::array();
    steps.push_back(ExplainJson{
        {"step", "price"}, {"amount", money(line.curPrice)}, {"tier_override", line.blnTierOverride}});
    // The modifier and minimum steps were reported before this line and belong between the price
    // and the quantity. Taking them also clears the store for the next tier.
    for (auto& step : takeSteps()) steps.push_back(std::move(step));
    // The result of this step is the amount before rounding, which the next step takes as its
    // start.
    steps.push_back(ExplainJson{{"step", "quantity"},
                                {"price_per_increment", money(line.curPricePerIncrement)},
                                {"quantity", line.lngCharged},
                                {"increment", line.lngIncrement},
                                {"after", money(line.curFull)}});
    steps.push_back(rounding("quantity lines", 1, line.intDecimals, line.curFull, line.curFullCharge));
    ExplainJson prorated = ExplainJson::array();
    // A ratio of exactly 1.0 adds no proration step, which leaves the rounding as the one step in
    // the list. writeCharge() counts on this: it shows the list just when it holds more than one
    // step.
    if (line.dblRatio != 1.0)
        prorated.push_back(ExplainJson{{"step", "proration"},
                                       {"ratio", line.dblRatio},
                                       {"before", money(line.curFull)},
                                       {"after", money(line.curProrated)}});
    prorated.push_back(
        rounding("quantity lines", 1, line.intDecimals, line.curProrated, line.curProratedCharge));
    const typRateItem* item = itemAt(line.lngRateItemIndex);
    ExplainJson json{{"rate_item", line.lngRateItemIndex},
                     {"description", item ? item->Description : std::string()},
                     {"quantity", line.lngQuantity},
                     {"minimum", line.lngMinimum},
                     {"maximum", line.lngMaximum},
                     {"upper", line.lngUpper},
                     {"tier_quantity", line.lngTierQuantity},
                     {"increment", line.lngIncrement},
                     {"charged_quantity", line.lngCharged},
                     {"steps", std::move(steps)},
                     {"full_charge", money(line.curFullCharge)},
                     {"proration_steps", std::move(prorated)},
                     {"charge", money(line.curProratedCharge)}};
    ExplainJson& charge = currentCharge();
    if (!charge.contains("quantity_charge"))
        charge["quantity_charge"] = ExplainJson{{"lines", ExplainJson::array()}};
    charge["quantity_charge"]["lines"].push_back(std::move(json));
}

// Completes the current charge. A plain charge gets its steps and amount here, while a quantity
// charge has had its lines from quantityLine() and needs just the common proration and the result
// of the posting.
void ExplainTrace::chargeWorked(const TraceCharge& c) {
    ExplainJson& charge = currentCharge();
    if (!c.blnQuantity) {
        ExplainJson steps = ExplainJson::array();
        steps.push_back(ExplainJson{{"step", "price"}, {"amount", money(c.curPrice)}});
        // The waiting steps go between the price and the proration, as they changed the price
        // before the days were applied.
        for (auto& step : takeSteps()) steps.push_back(std::move(step));
        if (c.blnProrate)
            steps.push_back(ExplainJson{{"step", "proration"},
                                        {"days", c.intDays},
                                        {"unused_free_days", c.intUnusedFreeDays},
                                        {"chargeable_days", c.intChargeableDays},
                                        {"total_days", c.intTotalDays},
                                        {"ratio", c.dblRatio},
                                        {"before", money(c.curFullAmount)},
                                        {"after", money(c.curProrated)}});
        // The rounding starts from the prorated amount, not from the full one. The full amount is
        // rounded separately and stored below, so that the two can be compared.
        steps.push_back(
            rounding("Prorating", c.intRoundingMethod, c.intDecimals, c.curProrated, c.curAmount));
        charge["steps"] = std::move(steps);
        charge["full_amount"] =
            ExplainJson{{"before_rounding", money(c.curFullAmount)}, {"rounded", money(c.curFullRounded)}};
        charge["amount"] = money(c.curAmount);
    } else {
        // The quantity lines have taken the steps they needed. Anything still waiting belongs to
        // no line and is dropped.
        pendingSteps_ = ExplainJson::array();
        if (c.blnProrate)
            charge["proration"] = ExplainJson{{"days", c.intDays},
                                              {"unused_free_days", c.intUnusedFreeDays},
                                              {"chargeable_days", c.intChargeableDays},
                                              {"total_days", c.intTotalDays},
                                              {"ratio", c.dblRatio}};
    }
    charge["posted"] = c.blnPosted;
    // Returns before a journal number is given out. Counting a charge that was not posted would
    // shift the numbers of all later ones.
    if (!c.blnPosted) {
        charge["text"] = c.blnQuantity
                             ? "no quantity line, and zero charges are not allowed (AllowZeroCharges)"
                             : "the amount is 0, and zero charges are not allowed (AllowZeroCharges)";
        return;
    }
    // A posted charge writes one item, or one per quantity line, in this order.
    if (!c.blnQuantity) {
        // The counter is raised first, so the numbers start at 1, as in the journal list of the
        // text form.
        charge["journal_item"] = ++journalItems_;
    } else if (charge.contains("quantity_charge")) {
        // The lines are numbered in the order they were reported: after 4 items, three lines
        // become 5, 6 and 7. This has to wait until the charge is known to be posted.
        for (auto& line : charge["quantity_charge"]["lines"]) line["journal_item"] = ++journalItems_;
    }
}

// Opens a new read with no rows. The usageRow() events that follow are added to the latest read,
// so reads must not overlap.
void ExplainTrace::usageLoaded(const std::string& strUnitType, bool blnByDay,
                               const std::string& strServiceCondition) {
    usageReads_.push_back(ExplainJson{{"unit_type", strUnitType},
                                      {"by_day", blnByDay},
                                      {"services", strServiceCondition},
                                      {"rows", ExplainJson::array()}});
}

void ExplainTrace::usageRow(const std::string& strUnitType, const Value& vntUseDate, double dblQuantity) {
    // A row that arrives before any read opens one itself, since back() on an empty list is
    // undefined. The unit type is used just for this.
    if (usageReads_.empty()) usageLoaded(strUnitType, false, "");
    // A null date is stored for usage that has no day, and the text form shows it as the total.
    usageReads_.back()["rows"].push_back(ExplainJson{{"date", value(vntUseDate)}, {"quantity", dblQuantity}});
}

// Adds one usage entry, for a day or for the whole period, to the current charge. Entries without
// a charge are kept too, with the reason.
void ExplainTrace::usageCharged(const TraceUsage& u) {
    ExplainJson& charge = currentCharge();
    if (!charge.contains("usage")) charge["usage"] = ExplainJson::array();
    ExplainJson json{{"date", value(u.vntUseDate)}, {"usage", u.dblUsage}, {"charged", u.blnCharged}};
    if (!u.blnCharged) {
        // Steps reported for this entry led to no charge, so they are cleared before the next
        // entry could pick them up.
        pendingSteps_ = ExplainJson::array();
        json["unit_minimum"] = u.dblUnitMinimum;
        // Two reasons are told apart: usage of 0 or less, and usage that does not exceed the
        // minimum. Usage of 80 against a minimum of 100 gives the second, and so does exactly 100.
        json["text"] = u.dblUsage <= 0.0 ? "no usage"
                                         : "the usage " + number(u.dblUsage) +
                                               " is not above the unit minimum " + number(u.dblUnitMinimum);
        charge["usage"].push_back(std::move(json));
        return;
    }
    ExplainJson steps = ExplainJson::array();
    // The price is a plain double under "rate", not a Money under "amount". writeStep() tells the
    // two apart by the key.
    steps.push_back(
        ExplainJson{{"step", "price"}, {"rate", u.dblPrice}, {"tier_override", u.blnTierOverride}});
    for (auto& step : takeSteps()) steps.push_back(std::move(step));
    steps.push_back(ExplainJson{{"step", "increments"},
                                {"increments", u.lngIncrements},
                                {"rate", u.dblRate},
                                {"after", money(u.curUnrounded)}});
    steps.push_back(rounding("Usage", u.intRoundingMethod, u.intDecimals, u.curUnrounded, u.curAmount));
    json["unit_minimum"] = u.dblUnitMinimum;
    json["unit_maximum"] = u.dblUnitMaximum;
    json["upper"] = u.dblUpper;
    json["tier_usage"] = u.dblTierUsage;
    json["increment"] = u.dblIncrement;
    json["increments"] = u.lngIncrements;
    // Kept because usageJournalLine() needs the decimals later, when it records the second
    // rounding of this line.
    json["decimals"] = u.intDecimals;
    json["steps"] = std::move(steps);
    json["amount"] = money(u.curAmount);
    charge["usage"].push_back(std::move(json));
    // Notes where the entry is, so that usageJournalLine() can find it. Indexes are kept and not
    // pointers, because both arrays still grow and may move their elements. Uncharged entries are
    // left out and take up no line number.
    usageLines_.emplace_back(charges_.size() - 1, charge["usage"].size() - 1);
}

// Adds what became of a usage line when the journal was written. It comes after the charges, so it
// works on an entry stored earlier and not on the current charge.
void ExplainTrace::usageJournalLine(int32_t lngLine, Money curBefore, Money curAfter, bool blnPosted) {
    if (lngLine < 1 || static_cast<size_t>(lngLine) > usageLines_.size()) return;
    const auto [c, u] = usageLines_[static_cast<size_t>(lngLine - 1)];
    ExplainJson& line = charges_[c]["usage"][u];
    // This rounding is added behind the one from usageCharged(), so the entry shows both in order.
    // The amount stored before is then replaced by the final one.
    line["steps"].push_back(
        rounding("usage journal", 1, line["decimals"].get<int16_t>(), curBefore, curAfter));
    line["amount"] = money(curAfter);
    line["posted"] = blnPosted;
    // Uses the same counter as chargeWorked(), so usage lines carry on the numbering of the other
    // charges. A line that is not posted takes no number.
    if (blnPosted)
        line["journal_item"] = ++journalItems_;
    else
        line["text"] = "the amount is 0, and zero charges are not allowed (AllowZeroCharges)";
}

void ExplainTrace::serviceTypeDescription(int32_t lngPromotionMap, const std::string& strDescription) {
    ExplainJson name{{"text", strDescription}};
    // An index above 0 names the promotion map that supplied the name. Otherwise the entry is
    // null, which the text form reads as the service type's own description.
    if (lngPromotionMap > 0) {
        const typPromotionServiceTypeMap& m = PromotionServiceTypeMaps()[lngPromotionMap];
        name["promotion_map"] = ExplainJson{{"promotion", m.PromotionID},
                                            {"service_type", m.ServiceType},
                                            {"service_period", m.ServicePeriod}};
    } else {
        name["promotion_map"] = nullptr;
    }
    serviceTypeName_ = std::move(name);
}

void ExplainTrace::freeDays(bool blnFreePeriod, int16_t intFreeDays) {
    freeDays_ = ExplainJson{{"free_period", blnFreePeriod}, {"unused_free_days", intFreeDays}};
}

// Describes one candidate from its row and from the events stored under its position. The position
// is not tested here, so the caller has to make sure that the item exists.
ExplainJson ExplainTrace::candidate(int32_t position) const {
    const typRateItem& item = RateItems()[position];
    const std::string& kind = item.RateItemType;
    ExplainJson c{{"rate_item", position},
                  {"rate_id", item.RateID},
                  {"rate_item_key", value(item.RateItemKey)},
                  {"sequence", value(item.Sequence)},
                  {"description", item.Description},
                  {"kind", kind},
                  {"kind_name", kindName(kind)},
                  {"status", value(item.Status)},
                  {"start_date", value(item.StartDate)},
                  {"end_date", value(item.EndDate)},
                  {"periods",
                   {{"start", value(item.StartRatePeriod)},
                    {"end", value(item.EndRatePeriod)},
                    {"interval", value(item.RatePeriodInterval)}}},
                  {"category", item.RateCategory},
                  {"priority", value(item.RatePriority)}};
    // Keys are set just for the kinds they mean something for, and writeCandidates() prints what
    // it finds. A key added for another kind would therefore show up in the text as well.
    if (kind == "1" || kind == "2" || kind == "3") c["prepaid"] = item.PrepaidFlag;
    if (kind == "3") c["prorate"] = item.ProrateFlag;
    // A modifier has a percentage in place of an amount: 0.25 is stored as 25. One that is not
    // numeric becomes null, so the conversion cannot fail. A category minimum gets neither, as its
    // amount comes from a response.
    if (kind == "5")
        c["modifier_percent"] = item.CurrencyAmountModifier.isNumeric()
                                    ? ExplainJson(item.CurrencyAmountModifier.toDouble() * 100.0)
                                    : ExplainJson();
    else if (kind != "6")
        c["amount"] = value(item.CurrencyAmount);
    if (kind == "1")
        c["balance"] =
            ExplainJson{{"balance_type", item.BalanceType}, {"unit_amount", value(item.UnitAmount)}};
    if (kind == "6")
        c["minimum"] = ExplainJson{{"category", item.MinRateCategory},
                                   {"start_code", item.MinStartRatePeriodInfoCode},
                                   {"end_code", item.MinEndRatePeriodInfoCode},
                                   {"amount_code", item.MinCurrencyAmountInfoCode}};
    bool serviceTier = false;
    // One bound above 0 is enough to show the tier. If a bound cannot be converted the tier is
    // shown too, so that the odd value can be seen in the document.
    try {
        serviceTier = item.ServiceMinimum.toDouble() > 0 || item.ServiceMaximum.toDouble() > 0;
    } catch (const Error&) {
        serviceTier = true;
    }
    if (serviceTier)
        c["service_tier"] = ExplainJson{{"minimum", value(item.ServiceMinimum)},
                                        {"maximum", value(item.ServiceMaximum)},
                                        {"by_count", item.ServiceTierOverrideFlag},
                                        {"service_type", item.ServiceType}};
    // Depends on the flag and not on the kind, so a usage item can have a quantity tier beside its
    // unit tier.
    if (item.UseQuantityFlag)
        c["quantity_tier"] = ExplainJson{{"code", item.QuantityInfoCode},
                                         {"minimum", value(item.QuantityMinimum)},
                                         {"maximum", value(item.QuantityMaximum)},
                                         {"increment", value(item.QuantityIncrement)},
                                         {"tier_override", item.QuantityTierOverrideFlag}};
    if (kind == "4")
        c["unit_tier"] = ExplainJson{{"unit_type", item.UnitType},
                                     {"by_day", item.CalcByDayFlag},
                                     {"minimum", value(item.UnitMinimum)},
                                     {"maximum", value(item.UnitMaximum)},
                                     {"increment", value(item.UnitIncrement)},
                                     {"tier_override", item.UnitTierOverrideFlag}};

    // The selection's decision, then what the rating did with a selected item.
    if (const auto tier = tierTests_.find(position); tier != tierTests_.end())
        c["service_tier_test"] = tier->second;
    const bool selected = std::find(selected_.begin(), selected_.end(), position) != selected_.end();
    c["selected"] = selected;
    // A recorded reason is used first. An item that was neither dropped nor selected gets
    // "not_decided", because the selection ended before it came to a decision on it.
    if (const auto drop = dropped_.find(position); drop != dropped_.end()) {
        c["dropped"] = drop->second;
    } else if (!selected) {
        c["dropped"] = ExplainJson{{"rule", "not_decided"},
                                   {"text", "the selection stopped before it decided (see the error)"}};
    } else {
        c["dropped"] = nullptr;
    }
    if (!selected) {
        // Null marks that rating does not apply. writeCandidates() leaves such an item before it
        // reads the rating text.
        c["rating"] = nullptr;
        return c;
    }
    // What an event reported goes before anything worked out from the kind. The branches below
    // explain items that no rating event mentioned.
    if (const auto pass = ratingPass_.find(position); pass != ratingPass_.end()) {
        c["rating"] = pass->second;
    } else if (kind == "5") {
        // A modifier has no charge of its own and shows up as a step in the charges of others. The
        // category "*" stands for all categories.
        c["rating"] = ExplainJson{
            {"outcome", "modifier"},
            {"text", item.RateCategory == "*"
                         ? std::string("applies to the amounts of every rate category")
                         : "applies to the amounts of rate category " + inQuotes(item.RateCategory)}};
    } else if (kind == "6") {
        const auto m = minimums_.find(position);
        // The minimum's outcome is looked up by position. Without one, the call ended before it
        // got to this item.
        c["rating"] = m != minimums_.end() ? ExplainJson{{"outcome", "category_minimum"},
                                                         {"minimum", m->second},
                                                         {"text", m->second["text"]}}
                                           : ExplainJson{{"outcome", "not_reached"},
                                                         {"text", "the call ended before its minimums"}};
    } else if (kind != call_.rate_item_type) {
        // The call rates one kind at a time. For a call of kind 2, a periodic item reads "not
        // rated: the call rates kind 2 (one-time charges)".
        c["rating"] =
            ExplainJson{{"outcome", "other_kind"},
                        {"text", std::string("not rated: the call rates kind ") + call_.rate_item_type +
                                     " (" + kindName(call_.rate_item_type) + "s)"}};
    } else {
        // The item has the kind the call rates, yet no event mentioned it, so the rating stopped
        // ahead of it.
        c["rating"] =
            ExplainJson{{"outcome", "not_reached"}, {"text", "the call ended before the item was rated"}};
    }
    return c;
}

// Puts the stored events together once the call is over, whether it succeeded or not. The
// candidates are read from the rate tables again, so it has to run while those still hold the rows
// of this call.
ExplainJson ExplainTrace::document(const ExplainOutcome& outcome) const {
    ExplainJson doc;
    const Call& k = call_;
    // A line number of 0 or less means there is none and is stored as null, which writeCall()
    // tests for.
    doc["call"] = ExplainJson{{"line", k.line > 0 ? ExplainJson(k.line) : ExplainJson()},
                              {"customer_key", value(k.customer_key)},
                              {"currency", k.currency},
                              {"service_key", value(k.service_key)},
                              {"service_id", k.service_id},
                              {"service_type", k.service_type},
                              {"service_period", k.service_period},
                              {"package", k.package},
                              {"promotion", k.promotion},
                              {"service_start", value(k.service_start)},
                              {"service_end", value(k.service_end)},
                              {"post_date", date(k.post_date)},
                              {"period_end_day", value(k.period_end_day)},
                              {"period_start", date(k.period_start)},
                              {"period_end", date(k.period_end)},
                              {"total_days", k.total_days},
                              {"rate_item_type", k.rate_item_type},
                              {"rate_item_type_name", kindName(k.rate_item_type)},
                              {"prepaid", k.prepaid},
                              {"new_service", k.new_service},
                              {"unused_free_days", k.unused_free_days}};
    doc["period"] = period_;
    doc["rate_maps"] = rateMaps_;
    doc["service_type_name"] = serviceTypeName_;
    doc["selection_quantity"] = selectionQuantity_;
    // Every candidate of the call, in candidate order.
    const List<int32_t>& list = CandidateRateItems();
    // After a finished selection the copied positions are used. If it broke off, the engine's own
    // list is read, so the candidates can still be shown as not decided.
    std::vector<int32_t> positions =
        selectionMade_ ? candidates_ : std::vector<int32_t>(list.begin(), list.end());
    if (rateMaps_.empty() && !selectionMade_)
        positions.clear();  // the call ended before the maps were matched
    ExplainJson candidates = ExplainJson::array();
    for (const int32_t p : positions)
        if (itemAt(p)) candidates.push_back(candidate(p));
    doc["candidates"] = std::move(candidates);
    doc["charges"] = charges_;
    doc["usage_reads"] = usageReads_;
    doc["free_days"] = freeDays_;

    ExplainJson journal = ExplainJson::array();
    // The records are taken apart just for a successful call. After a failure the journal stays an
    // empty array, and the error tells the rest.
    if (outcome.ok) {
        try {
            for (const JournalEntry& e : parseJournal(outcome.records)) {
                ExplainJson items = ExplainJson::array();
                for (const JournalItem& i : e.items)
                    items.push_back(ExplainJson{{"post_date", date(i.postDate)},
                                                {"account", i.accountCode},
                                                {"description", i.description},
                                                {"amount", money(i.amount)}});
                journal.push_back(ExplainJson{{"kind", e.kind},
                                              {"description", e.description},
                                              {"post_date", date(e.postDate)},
                                              {"period_start", date(e.periodStart)},
                                              {"period_end", date(e.periodEnd)},
                                              {"customer_key", value(e.customerKey)},
                                              {"service_key", value(e.serviceKey)},
                                              {"total", money(e.total())},
                                              {"items", std::move(items)}});
            }
        } catch (const Error&) {
            // A parse error drops the entries read so far, so the journal is either complete or
            // empty. The unparsed records are still in the result below.
            journal = ExplainJson::array();
        }
    }
    // The records go in beside the parsed journal, so the document holds both forms. The journal
    // is moved and must not be used after this.
    doc["result"] = ExplainJson{{"ok", outcome.ok},           {"error", outcome.error},
                                {"raised", outcome.raised},   {"unused_free_days", outcome.unusedFreeDays},
                                {"records", outcome.records}, {"journal", std::move(journal)}};
    return doc;
}

}  // namespace rating::cli
