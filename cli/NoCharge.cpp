// NoCharge: finds, from the component's loaded tables and the call's
// selection, why no rate item applied to a call (rules in NoCharge.h).
#include "NoCharge.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <rating/Error.h>

#include "Calls.h"
#include "Output.h"
#include "context/ComponentState.h"
#include "data/modDBRate.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBUsage.h"
#include "engine/modRate.h"

namespace rating::cli {
namespace {

const char* kindName(char kind) {
    switch (kind) {
        case '1':
            return "balance posting";
        case '2':
            return "one-time charge";
        case '3':
            return "periodic charge";
        default:
            return "usage charge";
    }
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string plural(size_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The value as a short text; "?" when it has none.
std::string shortText(const Value& v) {
    try {
        if (v.isDate()) return v.toDate().toIso();
        return v.toText();
    } catch (const Error&) {
        return "?";
    }
}

// The distinct rate ids of the items, in order.
std::vector<std::string> rateIds(const std::vector<int32_t>& positions) {
    std::vector<std::string> names;
    for (const int32_t p : positions) {
        const std::string& id = RateItems()[p].RateID;
        if (std::find(names.begin(), names.end(), id) == names.end()) names.push_back(id);
    }
    return names;
}

// The rates of the items, at most three named.
std::string rateNames(const std::vector<int32_t>& positions) {
    const std::vector<std::string> names = rateIds(positions);
    std::string text = names.size() == 1 ? "rate " : "rates ";
    for (size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + quoted(names[i]);
    if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
    return text;
}

// Why the rate maps gave no candidates: the first of the call's attributes
// that no map (left by the ones before) matches, by the component's matching:
// exact texts; a map's blank service type, period, package or promotion
// matches any; a call without a package matches maps of every package.
std::string noCandidates(const Call& call) {
    std::vector<const typRateMap*> maps;
    for (const typRateMap& m : RateMaps()) maps.push_back(&m);
    const auto keep = [&](const std::function<bool(const typRateMap&)>& matches) {
        std::vector<const typRateMap*> kept;
        for (const typRateMap* m : maps)
            if (matches(*m)) kept.push_back(m);
        maps = std::move(kept);
        return !maps.empty();
    };
    std::string cause;
    if (!keep(
            [&](const typRateMap& m) { return m.ServiceType.empty() || m.ServiceType == call.service_type; }))
        cause = "no rate map has service type " + quoted(call.service_type) + " (or a blank one)";
    else if (!keep([&](const typRateMap& m) { return m.CurrencyCode == call.currency; }))
        cause = "no rate map of service type " + quoted(call.service_type) + " has a rate in currency " +
                quoted(call.currency);
    else if (!keep([&](const typRateMap& m) {
                 return m.ServicePeriod.empty() || m.ServicePeriod == call.service_period;
             }))
        cause = "no rate map of service type " + quoted(call.service_type) + " matches service period " +
                quoted(call.service_period);
    else if (!keep([&](const typRateMap& m) {
                 return call.package.empty() || m.PackageID.empty() || m.PackageID == call.package;
             }))
        cause = "no rate map of service type " + quoted(call.service_type) + " matches package " +
                quoted(call.package);
    else if (!keep([&](const typRateMap& m) {
                 return m.PromotionID.empty() || m.PromotionID == call.promotion;
             }))
        cause = "no rate map of service type " + quoted(call.service_type) + " matches promotion " +
                quoted(call.promotion);
    else {
        // Maps match: their rates are missing or have no items.
        std::string missing;
        for (const typRateMap* m : maps)
            if (lngFindRate(m->RateID) < 1) missing = m->RateID;
        cause = missing.empty() ? "the rates that the rate maps give have no rate items"
                                : "the rate maps give rate " + quoted(missing) + ", which tblRate lacks";
    }
    if (lngFindServiceType(call.service_type) < 1)
        cause += "; service type " + quoted(call.service_type) + " is not in tblServiceType";
    return cause;
}

// The period number of the call, as the component computed it; 0 when it cannot tell.
int16_t periodNumber(const Call& call) {
    try {
        const int32_t p = lngFindServicePeriod(call.service_period);
        if (p < 1) return 0;
        const typServicePeriod& period = ServicePeriods()[p];
        return intGetPeriodNumber(call.period_end_day, period.ServiceInterval.toInt16(),
                                  period.ServiceIntervalUnit, call.service_start, call.period_start);
    } catch (const Error&) {
        return 0;
    }
}

// A test of the selection on one item; nullopt when it raises (its field does not convert).
template <typename Test>
std::optional<bool> tried(Test&& test) {
    try {
        return test();
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

NoChargeMark noChargeMark() { return NoChargeMark{selectionNumber(), componentState().callNumber}; }

std::string raisedItem(const NoChargeMark& before) {
    if (componentState().callNumber == before.call) return "";  // it raised before the call began
    const int32_t position = rateItemInHand();
    if (position < 1 || position > RateItems().count()) return "";
    const typRateItem& item = RateItems()[position];
    return "while rating rate item RateItemKey " + shortText(item.RateItemKey) + " " +
           quoted(item.Description) + " of rate " + quoted(item.RateID);
}

std::optional<std::string> noChargeCause(const Call& call, const NoChargeMark& before) {
    // The reader lets only kinds 1 to 4 through.
    const char kind = rateItemTypeCode(call.rate_item_type);
    if (kind < '1' || kind > '4')
        return "rate_item_type " + quoted(call.rate_item_type) + " is no kind of charge";
    // A call that succeeded without a selection: the component stopped before it.
    if (selectionNumber() == before.selections) return "the call was not rated (no rate items were selected)";

    const List<int32_t>& candidates = CandidateRateItems();
    if (candidates.empty()) return noCandidates(call);
    const List<typRateItem>& items = RateItems();

    std::vector<int32_t> ofKind;
    for (const int32_t p : candidates)
        if (p >= 1 && p <= items.count() && rateItemTypeCode(items[p].RateItemType) == kind)
            ofKind.push_back(p);
    const std::string kinds = std::string(kindName(kind)) + " items";
    if (ofKind.empty()) {
        std::vector<int32_t> all(candidates.begin(), candidates.end());
        return "the rate maps give " + rateNames(all) + ", which " +
               (rateIds(all).size() == 1 ? "has" : "have") + " no " + kindName(kind) +
               " items (rate_item_type " + call.rate_item_type + ")";
    }

    // Kinds 1 to 3 take the items whose PrepaidFlag is the call's prepaid; usage takes all.
    std::vector<int32_t> eligible;
    for (const int32_t p : ofKind)
        if (kind == '4' || items[p].PrepaidFlag == call.prepaid) eligible.push_back(p);
    if (eligible.empty())
        return plural(ofKind.size(), std::string(kindName(kind)) + " item", kinds) + " of " +
               rateNames(ofKind) + (ofKind.size() == 1 ? " is " : " are all ") +
               (call.prepaid ? "billed in arrears (PrepaidFlag 0, entries \"F\")"
                             : "prepaid (PrepaidFlag 1, entries \"P\")") +
               ", and the call's prepaid is " + (call.prepaid ? "true" : "false") + ": " +
               (call.prepaid ? "give prepaid 0 to rate them" : "give prepaid 1 to rate them");

    const std::vector<int32_t>& selected = selectedRateItems();
    for (const int32_t p : eligible)
        if (std::find(selected.begin(), selected.end(), p) != selected.end()) return std::nullopt;

    // Why the selection left each one out, from the item's own fields: the
    // first of its tests that it fails, in the order the selection makes them.
    const int16_t number = periodNumber(call);
    std::vector<std::string> reasons;
    for (const int32_t p : eligible) {
        const typRateItem& item = items[p];
        std::string why;
        if (tried([&] { return item.Status.toInt16() == 0; }) == false) {
            why = "Status " + shortText(item.Status);
        } else if (tried([&] { return blnIsWithinDates(item, call.period_start, call.period_end); }) ==
                   false) {
            why = "dates " + shortText(item.StartDate) + " to " + shortText(item.EndDate);
        } else if (number > 0 && tried([&] { return blnIsRatePeriodMatch(item, number); }) == false) {
            why = "periods " + shortText(item.StartRatePeriod) + " to " + shortText(item.EndRatePeriod) +
                  " every " + shortText(item.RatePeriodInterval);
        } else if (tried([&] {
                       return item.ServiceMinimum.toInt32() > 0 || item.ServiceMaximum.toInt32() > 0;
                   }).value_or(false)) {
            why = "service tiers " + shortText(item.ServiceMinimum) + " to " + shortText(item.ServiceMaximum);
        } else {
            // Another item of its category won (one item per category).
            const typRateItem* winner = nullptr;
            if (!item.RateCategory.empty())
                for (const int32_t s : selected)
                    if (s != p && items[s].RateCategory == item.RateCategory && items[s].RateItemType != "5")
                        winner = &items[s];
            if (winner)
                why = "category " + quoted(item.RateCategory) + " went to item " +
                      shortText(winner->RateItemKey);
            else if (item.UseQuantityFlag)
                why = "quantity minimum " + shortText(item.QuantityMinimum) + " of " +
                      quoted(item.QuantityInfoCode);
            else
                why = "left out by the selection";
        }
        reasons.push_back("item " + shortText(item.RateItemKey) + " " + why);
    }
    std::string text = "the " + plural(eligible.size(), std::string(kindName(kind)) + " item", kinds) +
                       " of " + rateNames(eligible) +
                       (kind == '4'    ? ""
                        : call.prepaid ? " (prepaid)"
                                       : " (in arrears)") +
                       (eligible.size() == 1 ? " does" : " do") + " not apply to the period " +
                       call.period_start.toIso() + " to " + call.period_end.toIso();
    if (number > 0) text += " (period " + std::to_string(number) + " of the service)";
    text += ": ";
    constexpr size_t kShown = 3;
    for (size_t i = 0; i < reasons.size() && i < kShown; ++i) text += (i ? "; " : "") + reasons[i];
    if (reasons.size() > kShown) text += "; and " + std::to_string(reasons.size() - kShown) + " more";
    return text;
}

void checkCharged(CallResult& result, const Call& call, const NoChargeMark& before) {
    if (!result.ok || !result.records.empty()) return;
    if (auto cause = noChargeCause(call, before)) {
        result.chargedNothing = true;
        result.noChargeCause = std::move(*cause);
    }
}

void checkUsageFound(CallResult& result, const Call& call, const NoChargeMark& before) {
    if (!result.ok || call.rate_item_type != "4" || selectionNumber() == before.selections) return;
    const List<typRateItem>& items = RateItems();
    const List<RateItemSelection>& selections = rateItemSelections();
    for (const int32_t position : selectedRateItems()) {
        const RateItemSelection& s = selections[position];
        if (!s.blnSelected || s.typeCode != '4') continue;
        const typRateItem& item = items[position];
        const int32_t usage = lngFindUsage(item.UnitType);
        if (usage < 1) continue;  // not read: the call did not reach the item
        const typUsageSummary& summary = UsageSummaries()[usage];
        const bool none = item.CalcByDayFlag ? summary.blnDailyLoaded && summary.lngDayCount == 0
                                             : summary.blnPeriodLoaded && summary.decPeriodUsage.isZero();
        result.usageItems.push_back({item.UnitType, !none});
    }
}

void failChargedNothing(CallResult& result) {
    if (!result.chargedNothing || !result.ok) return;
    result.ok = false;
    result.error = "The call charged nothing: " + result.noChargeCause;
}

}  // namespace rating::cli
