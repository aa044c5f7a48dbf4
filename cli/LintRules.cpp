// LintRules: the rules of `rater lint`, one function each, over the catalogue
// as read (LintCatalogue.cpp). Where a rule asks what the component would do,
// it calls the component's own code: the case-blind index of the loaders, the
// interval reader of the period number, the value formatter and the template
// expansion. docs/lint.md lists the rules.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include <rating/Error.h>

#include "Lint.h"
#include "component/SettingsCheck.h"
#include "core/Collection.h"
#include "format/modFormat.h"
#include "format/modUtility.h"

namespace rating::cli::lint {
namespace {

using Places = std::vector<Place>;

// Puts the text between quotes without escaping anything inside it, so an empty code shows up in a
// message as a visible "".
std::string quote(const std::string& text) { return "\"" + text + "\""; }

// ---- Values as the loader reads them: its default in place of a Null.

double numberOr(const Value& v, double fallback) { return v.isNull() ? fallback : v.toDouble(); }
std::string numberText(double d) { return formatNumber(d); }
// For messages: tells a Null apart from a stored value, where numberOr would hide it behind the
// default.
std::string storedText(const Value& v) { return v.isNull() ? std::string("missing") : v.toText(); }

// Stands in for a missing start as well as a missing end. An item without an end date is therefore
// open-ended, while one without a start date begins only then.
Date farFuture() { return Date::fromYmd(3000, 12, 31); }
Date startDate(const typRateItem& i) { return i.StartDate.isNull() ? farFuture() : i.StartDate.toDate(); }
Date endDate(const typRateItem& i) { return i.EndDate.isNull() ? farFuture() : i.EndDate.toDate(); }
// A missing start reads as the same 9999 that endPeriod gives an open end, so such an item has the
// one-number window 9999 to 9999.
double startPeriod(const typRateItem& i) { return numberOr(i.StartRatePeriod, 9999); }
// A missing or 0 end period leaves the item open-ended.
double endPeriod(const typRateItem& i) {
    // Null becomes 0 and 0 becomes 9999, so the two spellings of "no end" compare as equal here
    // and in windowKey. A stored 12 stays 12.
    const double end = numberOr(i.EndRatePeriod, 0);
    return end == 0 ? 9999 : end;
}
// A missing Status reads as 1 and so counts as inactive. An unreadable row is not active either,
// whatever its Status holds.
bool isActive(const RateItemRow& row) { return row.readable && numberOr(row.item.Status, 1) == 0; }
// Items whose quantity tiers rating reads: those priced by quantity, and the
// tiers a quantity item collects by its QuantityInfoCode.
bool usesQuantity(const typRateItem& i) { return i.UseQuantityFlag || !i.QuantityInfoCode.empty(); }
// Decides whether the unit columns matter: the rules look at UnitIncrement, UnitMinimum,
// UnitMaximum and UnitType only for items of this type.
bool isUsage(const typRateItem& i) { return i.RateItemType == "4"; }
// Kinds that write journal items to the item's account.
bool postsToAccount(const typRateItem& i) {
    return i.RateItemType == "2" || i.RateItemType == "3" || i.RateItemType == "4";
}

// The message with the item named after it: its rate and description.
void reportItem(Places& out, const RateItemRow& row, const std::string& message) {
    // The place is keyed by the row's own key. The rate and description go into the text because
    // several items can share a rate, and the key alone tells a reader little.
    out.push_back(
        {"tblRateItem", row.key,
         message + " (rate " + quote(row.item.RateID) + ", item " + quote(row.item.Description) + ")"});
}

// A case-blind index of the codes of a table, built as the loader builds it;
// a code met twice keeps its first position (the duplicate is its own rule).
template <typename Rows, typename Code>
CaseBlindIndex indexOf(const Rows& rows, Code&& code) {
    // Positions start at 1, so that find can answer 0 for a code that is absent. Callers subtract
    // 1 to get back to the element of rows.
    CaseBlindIndex index;
    int32_t position = 0;
    for (const auto& row : rows) {
        // Counted for repeated codes too, which keeps a position in step with the vector. With
        // codes A, a, B the index holds A at 1 and B at 3, and rows[3 - 1] is B.
        ++position;
        // The test comes first because add throws on a code that the index already holds in
        // another letter case or the same one.
        if (!index.contains(code(row))) index.add(code(row), position);
    }
    return index;
}
CaseBlindIndex codeIndex(const std::vector<CodeRow>& rows) {
    return indexOf(rows, [](const CodeRow& r) -> const std::string& { return r.code; });
}

// The codes of a table as rating meets them: held exactly (a statement, a map
// or a category compares exactly), or only ignoring letter case (the loaders'
// index), with the table's spelling.
class Codes {
public:
    template <typename Rows, typename Code>
    Codes(const Rows& rows, Code&& code) {
        for (const auto& row : rows) {
            const std::string& c = code(row);
            exact_.emplace(c, true);
            if (!blind_.contains(c)) {
                spellings_.push_back(c);
                blind_.add(c, static_cast<int32_t>(spellings_.size()));
            }
        }
    }
    bool holds(const std::string& code) const { return exact_.count(code) > 0; }
    // The table's spelling of a code it holds only ignoring letter case; "" when none.
    std::string spelling(const std::string& code) const {
        const int32_t p = blind_.find(code);
        return p > 0 ? spellings_[static_cast<size_t>(p) - 1] : std::string();
    }
    // What is wrong with a code the table does not hold exactly: "COLUMN "x"
    // differs from "X" in letter case only", or "no NOUN "x"".
    std::string fault(const char* column, const char* noun, const std::string& code) const {
        const std::string spelt = spelling(code);
        return spelt.empty() ? std::string("no ") + noun + " " + quote(code)
                             : std::string(column) + " " + quote(code) + " differs from " + quote(spelt) +
                                   " in letter case only";
    }

private:
    std::map<std::string, bool> exact_;
    CaseBlindIndex blind_;
    std::vector<std::string> spellings_;
};

Codes codesOf(const std::vector<CodeRow>& rows) {
    return Codes(rows, [](const CodeRow& r) -> const std::string& { return r.code; });
}

// The categories of the items of the given kinds (a string of kind codes)
// that a modifier or a minimum can reach: minimums are applied to charges
// priced without quantity only.
Codes categoriesOf(const Catalogue& c, const std::string& kinds, bool withQuantity) {
    std::vector<std::string> categories;
    for (const RateItemRow& row : c.rateItems) {
        const typRateItem& i = row.item;
        if (i.RateItemType.size() == 1 && kinds.find(i.RateItemType[0]) != std::string::npos &&
            (withQuantity || !i.UseQuantityFlag))
            categories.push_back(i.RateCategory);
    }
    return Codes(categories, [](const std::string& s) -> const std::string& { return s; });
}

// ---- Rules -------------------------------------------------------------------

void valueUnreadable(const Catalogue& c, Places& out) {
    // These places were collected while the catalogue was read. Rules that test readable skip the
    // same rows, so one bad value does not bring a string of findings based on its default.
    out.insert(out.end(), c.unreadable.begin(), c.unreadable.end());
}

// Adds each code to a case-blind index as the loader does and reports the
// code the index refuses.
template <typename Rows, typename Code, typename Keep>
void refusedKeys(const Rows& rows, const char* table, const char* column, const char* loadMessage,
                 Code&& code, Keep&& keep, Places& out) {
    // Index and held grow together: the key at position n of the index is held[n - 1]. Rows that
    // keep turns down enter neither, so they can neither repeat a key nor be repeated.
    CaseBlindIndex index;
    std::vector<std::string> held;
    for (const auto& row : rows) {
        if (!keep(row)) continue;
        const std::string& key = code(row);
        try {
            // The position is the one the key will take in held, and it is appended there only
            // after add has accepted it. Appending first would shift the later positions whenever
            // a key is refused.
            index.add(key, static_cast<int32_t>(held.size()) + 1);
            held.push_back(key);
        } catch (const Error&) {
            // Finds the earlier spelling to name in the message. For USD, EUR, usd the third add
            // throws, find gives 1, and held[0] is USD. The refused key is not stored, so a fourth
            // row Usd is also reported against USD.
            const std::string& first = held[static_cast<size_t>(index.find(key)) - 1];
            out.push_back({table, key,
                           std::string(column) + " " + quote(key) + " repeats " + quote(first) +
                               " (letter case ignored): Initialize fails with \"" + loadMessage + "\""});
        }
    }
}

// Each call passes the message that Initialize would raise for that table. Accounts are filtered
// to Status "A", so an inactive account may share its code with an active one without a finding;
// the other tables check all their rows.
void duplicateKey(const Catalogue& c, Places& out) {
    const auto all = [](const auto&) { return true; };
    const auto code = [](const CodeRow& r) -> const std::string& { return r.code; };
    // In the order Initialize loads the tables.
    refusedKeys(
        c.accounts, "tblAccount", "AccountCode", "Unable to load accounts.",
        [](const AccountRow& r) -> const std::string& { return r.AccountCode; },
        [](const AccountRow& r) { return r.Status == "A"; }, out);
    refusedKeys(
        c.currencies, "tblCurrency", "CurrencyCode", "Unable to load currencies.",
        [](const CurrencyRow& r) -> const std::string& { return r.CurrencyCode; }, all, out);
    refusedKeys(
        c.rates, "tblRate", "RateID", "Unable to load rates.",
        [](const RateRow& r) -> const std::string& { return r.RateID; }, all, out);
    refusedKeys(c.serviceInfoCodes, "tblServiceInfo", "ServiceInfoCode", "Unable to load service info codes.",
                code, all, out);
    refusedKeys(
        c.servicePeriods, "tblServicePeriod", "ServicePeriod", "Unable to load service periods.",
        [](const ServicePeriodRow& r) -> const std::string& { return r.ServicePeriod; }, all, out);
    refusedKeys(c.serviceTypes, "tblServiceType", "ServiceType", "Unable to load service types.", code, all,
                out);
    refusedKeys(c.unitTypes, "tblUnitType", "UnitType", "Unable to load unit types.", code, all, out);
}

void itemStatus(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        // Repeats the test of isActive from the other side, but leaves unreadable rows out instead
        // of calling them inactive.
        if (!row.readable || numberOr(row.item.Status, 1) == 0) continue;
        reportItem(out, row,
                   (row.item.Status.isNull() ? std::string("Status is missing (read as 1)")
                                             : "Status is " + row.item.Status.toText()) +
                       ": only items with Status 0 are ever selected");
    }
}

// Looks at the stored value and not at startDate, because the default would be indistinguishable
// from a stored 3000-12-31.
void itemStartDateMissing(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems)
        if (row.readable && row.item.StartDate.isNull())
            reportItem(out, row, "StartDate is missing: it is read as 3000-12-31, so the item starts then");
}

// A stored 9999 is accepted; only a Null is reported, since it is the default that narrows the
// item to so late a period.
void itemStartPeriodMissing(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems)
        if (row.readable && row.item.StartRatePeriod.isNull())
            reportItem(out, row,
                       "StartRatePeriod is missing: it is read as 9999, so the item applies from period 9999 "
                       "only");
}

// Compared only where both ends are stored: a missing start is its own rule.
void itemEndBeforeStart(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        // Both dates must be stored, so the far-future default never takes part. Equal dates pass:
        // an item may start and end on the same day.
        if (!i.StartDate.isNull() && !i.EndDate.isNull() && endDate(i) < startDate(i))
            reportItem(out, row,
                       "EndDate " + i.EndDate.toText() + " is before StartDate " + i.StartDate.toText() +
                           ": no period is within its dates");
        // Only the start has to be stored, as endPeriod turns a missing or 0 end into 9999. Start
        // 5 with end 3 is reported; start 5 with end 0 is not, because 9999 is not below 5.
        if (!i.StartRatePeriod.isNull() && endPeriod(i) < startPeriod(i))
            reportItem(out, row,
                       "EndRatePeriod " + i.EndRatePeriod.toText() + " is below StartRatePeriod " +
                           i.StartRatePeriod.toText() + ": no period number is within them");
    }
}

// An end period below 1 (0 is no end) that is not below the start: the
// period numbers start at 1.
void itemPeriodUnreachable(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        if (i.EndRatePeriod.isNull() || endPeriod(i) >= 1 || endPeriod(i) < startPeriod(i)) continue;
        reportItem(out, row,
                   "EndRatePeriod " + i.EndRatePeriod.toText() +
                       " is below 1, the first period number: no period is within it");
    }
}

void itemKindUnknown(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        const std::string& kind = row.item.RateItemType;
        if (!row.readable || (kind.size() == 1 && kind[0] >= '1' && kind[0] <= '6')) continue;
        reportItem(out, row,
                   "RateItemType " + quote(kind) +
                       " is no kind (1 balance posting, 2 one-time, 3 periodic, 4 usage, 5 modifier, 6 "
                       "category minimum): the item is never rated");
    }
}

// ProrateFlag is read only when a periodic item is charged, CalcByDayFlag
// only when usage is summed.
void flagWithoutEffect(const Catalogue& c, Places& out) {
    static const char* const kKinds[] = {"balance posting", "one-time item", "periodic item",
                                         "usage item",      "modifier",      "category minimum"};
    for (const RateItemRow& row : c.rateItems) {
        const std::string& kind = row.item.RateItemType;
        if (!row.readable || kind.size() != 1 || kind[0] < '1' || kind[0] > '6') continue;
        const std::string on = std::string(" is set on a ") + kKinds[kind[0] - '1'] + ": ";
        if (row.item.ProrateFlag && kind != "3")
            reportItem(out, row,
                       "ProrateFlag" + on + "only periodic charges are prorated, so it never takes effect");
        if (row.item.CalcByDayFlag && kind != "4")
            reportItem(out, row,
                       "CalcByDayFlag" + on + "only usage is charged by day, so it never takes effect");
    }
}

// ---- One item per rate category: the selection keeps, of the items of one
// exact category, the highest RatePriority (a missing one is 1) and the first
// in the rate's order among equals. An item loses always when another item of
// its rate and category wins against it and is selected whenever it is.

// The service positions or counts a service tier admits: from its minimum
// and up to its maximum, each only when above 0.
std::pair<double, double> serviceRange(const typRateItem& i) {
    constexpr double kOpen = std::numeric_limits<double>::infinity();
    const double sMin = numberOr(i.ServiceMinimum, 0), sMax = numberOr(i.ServiceMaximum, 0);
    return {sMin > 0 ? sMin : -kOpen, sMax > 0 ? sMax : kOpen};
}
bool hasServiceTier(const typRateItem& i) {
    return numberOr(i.ServiceMinimum, 0) > 0 || numberOr(i.ServiceMaximum, 0) > 0;
}

// Whether a passes the selection's tests (dates, period window, service
// tier) in every period and for every service that b passes them.
bool selectedWhenever(const typRateItem& a, const typRateItem& b) {
    if (startDate(b) < startDate(a) || endDate(a) < endDate(b)) return false;
    const double sa = startPeriod(a), sb = startPeriod(b);
    if (sb < sa || endPeriod(a) < endPeriod(b)) return false;
    const double ia = numberOr(a.RatePeriodInterval, 1), ib = numberOr(b.RatePeriodInterval, 1);
    if (ia == 0 || ib == 0 || std::fmod(sb - sa, ia) != 0 || std::fmod(ib, ia) != 0) return false;
    if (!hasServiceTier(a)) return true;
    if (!hasServiceTier(b) || a.ServiceTierOverrideFlag != b.ServiceTierOverrideFlag ||
        (a.ServiceTierOverrideFlag && a.ServiceType != b.ServiceType))
        return false;
    const auto [lowA, highA] = serviceRange(a);
    const auto [lowB, highB] = serviceRange(b);
    return lowA <= lowB && highA >= highB;
}

// Categories compare exactly: two spellings of one category in a rate are
// two categories, each charged.
void categorySpelling(const Catalogue& c, Places& out) {
    std::map<std::string, std::vector<const RateItemRow*>> byRate;
    for (const RateItemRow& row : c.rateItems)
        if (isActive(row) && row.item.RateItemType != "5" && !row.item.RateCategory.empty())
            byRate[row.item.RateID].push_back(&row);
    for (const RateItemRow& row : c.rateItems) {
        if (!isActive(row) || row.item.RateItemType == "5" || row.item.RateCategory.empty()) continue;
        const std::string& category = row.item.RateCategory;
        for (const RateItemRow* first : byRate[row.item.RateID]) {
            if (first == &row) break;
            const std::string& other = first->item.RateCategory;
            if (other == category || CaseBlindIndex::fold(other) != CaseBlindIndex::fold(category)) continue;
            reportItem(
                out, row,
                "RateCategory " + quote(category) + " differs from " + quote(other) + " of item " +
                    first->key +
                    " in letter case only: categories compare exactly, so both items are charged where "
                    "one was meant to win");
            break;
        }
    }
}

void itemNeverWins(const Catalogue& c, Places& out) {
    // The competing items by exact rate and category, in the loader's order.
    std::map<std::pair<std::string, std::string>, std::vector<const RateItemRow*>> groups;
    for (const RateItemRow& row : c.rateItems)
        if (isActive(row) && row.item.RateItemType != "5" && !row.item.RateCategory.empty())
            groups[{row.item.RateID, row.item.RateCategory}].push_back(&row);
    for (const RateItemRow& row : c.rateItems) {
        if (!isActive(row) || row.item.RateItemType == "5" || row.item.RateCategory.empty()) continue;
        const typRateItem& b = row.item;
        const double pb = numberOr(b.RatePriority, 1);
        for (const RateItemRow* winner : groups[{b.RateID, b.RateCategory}]) {
            const typRateItem& a = winner->item;
            const double pa = numberOr(a.RatePriority, 1);
            if (winner == &row || pa < pb || (pa == pb && winner > &row) || !selectedWhenever(a, b)) continue;
            reportItem(out, row,
                       "loses rate category " + quote(b.RateCategory) + " to item " + winner->key +
                           " in every period it could apply (" +
                           (pa > pb ? "priority " + numberText(pa) + " above " + numberText(pb)
                                    : "the same priority " + numberText(pa) + ", and item " + winner->key +
                                          " comes first in the rate") +
                           "): it is never charged");
            break;
        }
    }
}

// A Null is not a zero here: a missing value takes the loader's default, so only a stored 0 is
// reported.
bool isZero(const Value& v) { return !v.isNull() && v.toDouble() == 0; }
bool isNegative(const Value& v) { return !v.isNull() && v.toDouble() < 0; }

void divisionByZero(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        // Asked of every readable item, whatever its type, because the interval belongs to the
        // period window. The two increments below matter only to items that use them.
        if (isZero(i.RatePeriodInterval))
            reportItem(out, row,
                       "RatePeriodInterval is 0: rating raises a division by zero when the period number is "
                       "within StartRatePeriod and EndRatePeriod");
        // The three checks are independent, so one item can give up to three findings, each naming
        // its own column.
        if (usesQuantity(i) && isZero(i.QuantityIncrement))
            reportItem(out, row,
                       "QuantityIncrement is 0: rating raises a division by zero on its quantity lines");
        if (isUsage(i) && isZero(i.UnitIncrement))
            reportItem(
                out, row,
                "UnitIncrement is 0: rating raises a division by zero when usage is above UnitMinimum");
    }
}

// Takes up where division-by-zero stops: a stored 0 is reported there and a value below 0 here, so
// one increment never appears under both rules. A negative RatePeriodInterval is not examined.
void negativeIncrement(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        if (usesQuantity(i) && isNegative(i.QuantityIncrement))
            reportItem(out, row,
                       "QuantityIncrement is " + i.QuantityIncrement.toText() +
                           ": its quantity lines come out negative");
        if (isUsage(i) && isNegative(i.UnitIncrement))
            reportItem(
                out, row,
                "UnitIncrement is " + i.UnitIncrement.toText() + ": its usage charges come out negative");
    }
}

void minimumAboveMaximum(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        // A service bound counts only when it is above 0. Minimum 5 with maximum 0 means from 5
        // upwards and passes; minimum 5 with maximum 3 is reported.
        const double sMin = numberOr(i.ServiceMinimum, 0), sMax = numberOr(i.ServiceMaximum, 0);
        if (sMin > 0 && sMax > 0 && sMin > sMax)
            reportItem(out, row,
                       "ServiceMinimum " + numberText(sMin) + " is above ServiceMaximum " + numberText(sMax) +
                           ": no service is within them, so the item is never selected");
        // Here a maximum of 0 alone means no upper limit. With minimum 10 and maximum 5 the
        // message states a line for 5 - 10 = -5, which shows how the clash ends up in the amounts.
        const double qMin = numberOr(i.QuantityMinimum, 0), qMax = numberOr(i.QuantityMaximum, 0);
        if (usesQuantity(i) && qMax != 0 && qMin > qMax)
            reportItem(out, row,
                       "QuantityMinimum " + numberText(qMin) + " is above QuantityMaximum " +
                           numberText(qMax) + ": a quantity above " + numberText(qMin) + " gets a line for " +
                           numberText(qMax - qMin));
        // The same arithmetic as for quantities, applied to usage items: minimum 100 and maximum
        // 60 give a charge for -40 units.
        const double uMin = numberOr(i.UnitMinimum, 0), uMax = numberOr(i.UnitMaximum, 0);
        if (isUsage(i) && uMax != 0 && uMin > uMax)
            reportItem(out, row,
                       "UnitMinimum " + numberText(uMin) + " is above UnitMaximum " + numberText(uMax) +
                           ": usage above " + numberText(uMin) + " is charged for " +
                           numberText(uMax - uMin) + " units");
    }
}

// A tier charges the quantity or usage above its minimum: one below 0 adds
// to what is counted.
void minimumNegative(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        if (usesQuantity(i) && isNegative(i.QuantityMinimum))
            reportItem(
                out, row,
                "QuantityMinimum " + i.QuantityMinimum.toText() + " is below 0: every quantity is charged " +
                    numberText(-i.QuantityMinimum.toDouble()) + " more than the service has (none too)");
        if (isUsage(i) && isNegative(i.UnitMinimum))
            reportItem(out, row,
                       "UnitMinimum " + i.UnitMinimum.toText() + " is below 0: usage is charged " +
                           numberText(-i.UnitMinimum.toDouble()) + " units more than was used");
    }
}

bool hasServiceTier(const typRateItem& i);

// A service tier with ServiceTierOverrideFlag counts the customer's services
// of the item's ServiceType (ignoring letter case); a type no table holds
// counts 0.
void itemServiceTypeMissing(const Catalogue& c, Places& out) {
    const CaseBlindIndex types = codeIndex(c.serviceTypes);
    for (const RateItemRow& row : c.rateItems) {
        const typRateItem& i = row.item;
        if (!row.readable || !i.ServiceTierOverrideFlag || !hasServiceTier(i) ||
            types.contains(i.ServiceType))
            continue;
        reportItem(out, row,
                   "no service type " + quote(i.ServiceType) +
                       " for its service tier: the count of it is 0, so " +
                       (numberOr(i.ServiceMinimum, 0) > 0 ? std::string("the item is never selected")
                                                          : std::string("the tier is never reached")));
    }
}

// ---- Tiers: the items of one rate that split one quantity, one unit type's
// usage or the customer's services between them. Only items that can apply
// (Status 0) with the same dates and period window are one group; a tier
// whose minimum is above its maximum is the rule above's, not a tier.

enum class TierKind { Quantity, Unit, Service };

// One item's share of a range. The row points into the catalogue's rateItems, so a Tier is valid
// only while that vector lives and does not change.
struct Tier {
    const RateItemRow* row;
    double low;   // quantity and usage: above low; services: from low
    double high;  // up to high, included; infinity when open
};

// Tiers that are compared with each other. The kind decides how the bounds are read and which
// columns a message names; code is empty for service tiers.
struct TierGroup {
    TierKind kind;
    std::string code;  // the quantity code or the unit type
    std::vector<Tier> tiers;
};

// Built from the values after defaults, so items that differ only in how they leave a column open
// share a window: an end period of 0, of 9999 or missing gives the same text. The separator keeps
// neighbouring numbers apart, since 1 and 23 would otherwise read like 12 and 3.
std::string windowKey(const typRateItem& i) {
    return numberText(startDate(i).serial()) + '\x1f' + numberText(endDate(i).serial()) + '\x1f' +
           numberText(startPeriod(i)) + '\x1f' + numberText(endPeriod(i)) + '\x1f' +
           numberText(numberOr(i.RatePeriodInterval, 1));
}

// One item can enter up to three groups, because its quantity, unit and service ranges are tested
// separately. Groups come out in the order their first item was read, which keeps the findings in
// a stable order.
std::vector<TierGroup> tierGroups(const Catalogue& c) {
    // Infinity lets an open tier take part in the comparisons without a special case: no minimum
    // lies above it, and min picks the other tier's end.
    constexpr double kOpen = std::numeric_limits<double>::infinity();
    std::vector<TierGroup> groups;
    std::map<std::string, size_t> byKey;
    const auto add = [&](TierKind kind, const std::string& code, std::string key, Tier tier) {
        // The kind leads the key, so a quantity code and a unit type of the same spelling stay
        // apart. RateID is taken exactly as spelt, so two spellings of one rate form separate
        // groups.
        key = std::to_string(static_cast<int>(kind)) + '\x1f' + tier.row->item.RateID + '\x1f' + key +
              '\x1f' + windowKey(tier.row->item);
        // The size is read before the push below, so it is the place the new group will take. If
        // the key is known, emplace changes nothing and returns the entry with the group's
        // existing place.
        auto [it, fresh] = byKey.emplace(key, groups.size());
        if (fresh) groups.push_back({kind, code, {}});
        groups[it->second].tiers.push_back(tier);
    };
    for (const RateItemRow& row : c.rateItems) {
        if (!isActive(row)) continue;
        const typRateItem& i = row.item;
        // Narrower than usesQuantity: an item that only carries a QuantityInfoCode does not split
        // a quantity here.
        if (i.UseQuantityFlag) {
            const double low = numberOr(i.QuantityMinimum, 0), max = numberOr(i.QuantityMaximum, 0);
            // With no limits stored the item is still a tier, from 0 without end, so two such
            // items for one code overlap. Minimum 10 with maximum 5 is left out, while 5 with 5
            // stays in.
            if (max == 0 || low <= max)
                add(TierKind::Quantity, i.QuantityInfoCode, i.RateItemType + '\x1f' + i.QuantityInfoCode,
                    {&row, low, max == 0 ? kOpen : max});
        }
        // CalcByDayFlag is part of the key for usage, so tiers charged by day are never compared
        // with tiers that are not.
        if (isUsage(i)) {
            const double low = numberOr(i.UnitMinimum, 0), max = numberOr(i.UnitMaximum, 0);
            if (max == 0 || low <= max)
                add(TierKind::Unit, i.UnitType, i.UnitType + '\x1f' + (i.CalcByDayFlag ? "1" : "0"),
                    {&row, low, max == 0 ? kOpen : max});
        }
        // Unlike quantities, an item with neither service bound is no tier at all: it does not
        // split the services.
        const double sMin = numberOr(i.ServiceMinimum, 0), sMax = numberOr(i.ServiceMaximum, 0);
        // The second part drops a minimum above its maximum. A maximum of 5 alone gives 1 to 5,
        // and a minimum of 3 alone gives 3 without end. ServiceType enters the key only when
        // ServiceTierOverrideFlag is set.
        if ((sMin > 0 || sMax > 0) && !(sMin > 0 && sMax > 0 && sMin > sMax))
            add(TierKind::Service, "",
                i.RateItemType + '\x1f' + i.RateCategory + '\x1f' +
                    (i.ServiceTierOverrideFlag ? "1" + i.ServiceType : std::string("0")),
                {&row, std::max(sMin, 1.0), sMax > 0 ? sMax : kOpen});
    }
    // walkTiers depends on this order. The stable sort leaves tiers with equal minimums as they
    // were read, so the later one is reported against the earlier.
    for (TierGroup& g : groups)
        std::stable_sort(g.tiers.begin(), g.tiers.end(),
                         [](const Tier& a, const Tier& b) { return a.low < b.low; });
    return groups;
}

// Gives the column name as the table spells it, so that a finding points at the value to change.
// Anything that is neither quantity nor unit is a service tier, here and in the two functions
// below.
const char* minimumColumn(TierKind k) {
    return k == TierKind::Quantity ? "QuantityMinimum"
           : k == TierKind::Unit   ? "UnitMinimum"
                                   : "ServiceMinimum";
}
const char* maximumColumn(TierKind k) {
    return k == TierKind::Quantity ? "QuantityMaximum"
           : k == TierKind::Unit   ? "UnitMaximum"
                                   : "ServiceMaximum";
}
std::string tierSubject(const TierGroup& g) {
    return g.kind == TierKind::Quantity ? quote(g.code) + " quantities"
           : g.kind == TierKind::Unit   ? quote(g.code) + " usage"
                                        : std::string("services");
}
// The tier's minimum as stored (a service tier without one starts at 1).
std::string minimumText(const TierGroup& g, const Tier& t) {
    // The low of a service tier may have been raised to 1, so the stored column is read again; a
    // missing minimum is shown as 0.
    return numberText(g.kind == TierKind::Service ? numberOr(t.row->item.ServiceMinimum, 0) : t.low);
}

// Walks each group in order of the tiers' minimums with the reach of the
// tiers before (the furthest maximum, and its tier), calling visit(group,
// tier, reach, reaching tier) for every tier after the first.
void walkTiers(const Catalogue& c,
               const std::function<void(const TierGroup&, const Tier&, double, const Tier&)>& visit) {
    // The groups are a temporary that lives for the whole loop, so the references handed to visit
    // hold during the call but must not be kept after it.
    for (const TierGroup& g : tierGroups(c)) {
        if (g.tiers.size() < 2) continue;
        // The tier with the furthest end so far is tracked, not simply the previous one. For 0 to
        // 10, 2 to 4 and 10 to 20, the third is measured against 10 and not 4, which would look
        // like a gap.
        const Tier* reaching = &g.tiers.front();
        for (size_t k = 1; k < g.tiers.size(); ++k) {
            const Tier& t = g.tiers[k];
            visit(g, t, reaching->high, *reaching);
            // Updated after visit, so a tier is never compared with itself. The strict comparison
            // keeps the earlier tier when two reach equally far.
            if (t.high > reaching->high) reaching = &t;
        }
    }
}

// A range of a tier group: services low to high, both included; quantities
// and usage above low up to high. high is infinity for no end.
std::string rangeText(const TierGroup& g, double low, double high) {
    // An open range must be caught before its end is formatted, otherwise infinity would be
    // printed as a number.
    const bool open = high == std::numeric_limits<double>::infinity();
    if (g.kind == TierKind::Service) {
        if (open) return "services from " + numberText(low);
        // A range of one service is worded in the singular: 3 to 3 becomes "service 3".
        return low == high ? "service " + numberText(low)
                           : "services " + numberText(low) + " to " + numberText(high);
    }
    return tierSubject(g) + " above " + numberText(low) +
           (open ? std::string() : " up to " + numberText(high));
}

// Reports on the tier after the gap and names the one before it. After an open tier nothing can be
// a gap, because its reach is infinite.
void tierGap(const Catalogue& c, Places& out) {
    walkTiers(c, [&](const TierGroup& g, const Tier& t, double reach, const Tier& before) {
        // Services are counted: a tier of 1 to 2 and one of 3 to 5 leave no gap.
        const bool service = g.kind == TierKind::Service;
        // Usage 0 to 10 followed by 12 to 20 has 12 above 10, and the gap reads "above 10 up to
        // 12". Services 1 to 2 followed by 5 to 6 have 5 above 2 + 1, and the gap reads "services
        // 3 to 4".
        if (t.low <= (service ? reach + 1 : reach)) return;
        reportItem(out, *t.row,
                   std::string(minimumColumn(g.kind)) + " " + minimumText(g, t) +
                       " leaves a gap after item " + before.row->key + ", which ends at " +
                       maximumColumn(g.kind) + " " + numberText(reach) + ": no tier charges " +
                       (service ? rangeText(g, reach + 1, t.low - 1) : rangeText(g, reach, t.low)));
    });
}

void tierOverlap(const Catalogue& c, Places& out) {
    walkTiers(c, [&](const TierGroup& g, const Tier& t, double reach, const Tier& before) {
        // Touching bounds differ by kind. Usage 0 to 100 and 100 to 200 do not overlap, as the
        // second starts above 100. Services 1 to 3 and 3 to 5 do, as both hold service 3.
        if (g.kind == TierKind::Service ? t.low > reach : t.low >= reach) return;
        const std::string reaches =
            reach == std::numeric_limits<double>::infinity()
                ? std::string("has no ") + maximumColumn(g.kind)
                : std::string("reaches ") + maximumColumn(g.kind) + " " + numberText(reach);
        // The shared range ends at the nearer of the two ends: usage 0 to 100 with 50 to 80 gives
        // "above 50 up to 80". A tier is compared only with the furthest-reaching one before it,
        // so it gives at most one finding.
        reportItem(out, *t.row,
                   std::string(minimumColumn(g.kind)) + " " + minimumText(g, t) + " overlaps item " +
                       before.row->key + ", which " + reaches + ": both charge " +
                       rangeText(g, t.low, std::min(reach, t.high)));
    });
}

void servicePeriodInvalid(const Catalogue& c, Places& out) {
    for (const ServicePeriodRow& row : c.servicePeriods) {
        if (!row.readable) continue;
        // A missing interval is checked as 1, while the message below uses the stored value and
        // says "missing".
        const Value interval = row.ServiceInterval.isNull() ? Value(int16_t{1}) : row.ServiceInterval;
        // The day of month comes with each call; only the period's own columns are checked here.
        BillingInterval read;
        // The answer is the reason for a refusal, or empty when the interval can be read. That
        // phrase goes into the quoted error unchanged. The 1 passed for the day of month is only a
        // filler, and the interval read is not used.
        const std::string phrase = readInterval(interval, row.ServiceIntervalUnit, Value(int16_t{1}), read);
        if (phrase.empty()) continue;
        out.push_back({"tblServicePeriod", row.ServicePeriod,
                       "ServiceInterval " + storedText(row.ServiceInterval) + " with ServiceIntervalUnit " +
                           quote(row.ServiceIntervalUnit) +
                           ": rating a service of this period fails with \"Could not determine period number "
                           "because " +
                           phrase + ".\""});
    }
}

// The loader joins each map to its rate by the exact RateID.
void mapRateMissing(const Catalogue& c, Places& out) {
    // Two lookups: the exact one decides whether there is a finding, the case-blind one only
    // chooses its wording.
    std::map<std::string, bool> exact;
    for (const RateRow& r : c.rates) exact[r.RateID] = true;
    const CaseBlindIndex index =
        indexOf(c.rates, [](const RateRow& r) -> const std::string& { return r.RateID; });
    for (const RateMapRow& m : c.rateMaps) {
        if (!m.readable || exact.count(m.RateID)) continue;
        // A map with RateID "gold" and a rate "GOLD" gets here because the exact lookup missed,
        // and p then leads to the rate to name. With no such rate in any letter case p is 0, and
        // the second wording is used.
        const int32_t p = index.find(m.RateID);
        out.push_back(
            {"tblRateMap", m.key,
             p > 0 ? "RateID " + quote(m.RateID) + " names rate " +
                         quote(c.rates[static_cast<size_t>(p) - 1].RateID) +
                         " only ignoring letter case: maps are joined to their rate exactly, so the map "
                         "is never loaded"
                   : "no rate " + quote(m.RateID) + ": the map is never loaded"});
    }
}

// A map's service type and period are compared exactly with the call's, while
// a call's codes are looked up in their tables ignoring letter case (and a
// call whose code no table holds fails).
void mapCodeMissing(const Catalogue& c, Places& out, const char* column, const char* noun,
                    std::string RateMapRow::*member, const Codes& codes) {
    for (const RateMapRow& m : c.rateMaps) {
        const std::string& code = m.*member;
        if (!m.readable || code.empty() || codes.holds(code)) continue;
        const std::string spelt = codes.spelling(code);
        out.push_back({"tblRateMap", m.key,
                       codes.fault(column, noun, code) + ": " +
                           (spelt.empty() ? std::string("the map matches only calls that fail")
                                          : std::string("calls of ") + noun + " " + quote(spelt) +
                                                " never match the map") +
                           ", so rate " + quote(m.RateID) + " is never charged through it"});
    }
}

void mapServiceTypeMissing(const Catalogue& c, Places& out) {
    mapCodeMissing(c, out, "ServiceType", "service type", &RateMapRow::ServiceType, codesOf(c.serviceTypes));
}

void mapServicePeriodMissing(const Catalogue& c, Places& out) {
    mapCodeMissing(c, out, "ServicePeriod", "service period", &RateMapRow::ServicePeriod,
                   Codes(c.servicePeriods,
                         [](const ServicePeriodRow& r) -> const std::string& { return r.ServicePeriod; }));
}

// A call's promotion is compared exactly with the rate maps' and with the
// promotions' own service type names: one promotion spelt two ways gets only
// one of them.
void mapPromotionSpelling(const Catalogue& c, Places& out) {
    const Codes names = codesOf(c.promotionNames);
    for (const RateMapRow& m : c.rateMaps) {
        if (!m.readable || m.PromotionID.empty() || names.holds(m.PromotionID)) continue;
        const std::string spelt = names.spelling(m.PromotionID);
        if (spelt.empty()) continue;
        out.push_back(
            {"tblRateMap", m.key,
             "PromotionID " + quote(m.PromotionID) + " differs from " + quote(spelt) +
                 " of tblPromotionServiceTypeMap in letter case only: promotions compare exactly, so "
                 "calls of promotion " +
                 quote(spelt) + " are named as the promotion but never get rate " + quote(m.RateID)});
    }
}

// Shared by the rules on items and rates. Its positions are those of c.rates plus 1, and a
// repeated RateID leads to the first rate that has it.
CaseBlindIndex rateIndex(const Catalogue& c) {
    return indexOf(c.rates, [](const RateRow& r) -> const std::string& { return r.RateID; });
}

void rateWithoutItems(const Catalogue& c, Places& out) {
    const CaseBlindIndex index = rateIndex(c);
    // One slot more than there are rates: slot 0 takes the items whose rate is not found, so the
    // marking loop needs no test. Rate r is at slot r + 1.
    std::vector<bool> hasItems(c.rates.size() + 1, false);
    // Unreadable items count as well, so a rate is not called empty because its only item has a
    // bad value. The rate itself must be readable to be reported.
    for (const RateItemRow& row : c.rateItems)
        hasItems[static_cast<size_t>(index.find(row.item.RateID))] = true;
    for (size_t r = 0; r < c.rates.size(); ++r)
        if (c.rates[r].readable && !hasItems[r + 1])
            out.push_back({"tblRate", c.rates[r].RateID, "the rate has no rate items: its maps add nothing"});
}

void rateWithoutMaps(const Catalogue& c, Places& out) {
    const CaseBlindIndex index = rateIndex(c);
    std::vector<bool> hasItems(c.rates.size() + 1, false);
    for (const RateItemRow& row : c.rateItems)
        hasItems[static_cast<size_t>(index.find(row.item.RateID))] = true;
    // A map naming the rate in other letter case is map-rate-missing's.
    const CaseBlindIndex mapped =
        indexOf(c.rateMaps, [](const RateMapRow& m) -> const std::string& { return m.RateID; });
    for (size_t r = 0; r < c.rates.size(); ++r)
        if (c.rates[r].readable && hasItems[r + 1] && !mapped.contains(c.rates[r].RateID))
            out.push_back(
                {"tblRate", c.rates[r].RateID, "no rate map names the rate: its items never apply"});
}

void itemRateMissing(const Catalogue& c, Places& out) {
    // The lookup ignores letter case, so an item whose RateID differs only in case is not reported
    // here but left to the spelling rule.
    const CaseBlindIndex index = rateIndex(c);
    for (const RateItemRow& row : c.rateItems)
        if (row.readable && !index.contains(row.item.RateID))
            reportItem(
                out, row,
                "no rate " + quote(row.item.RateID) + ": the item belongs to no rate and never applies");
}

// The loader gives a rate the range of the items read since its RateID last
// changed (exactly), so when the items spell one rate's id in more than one
// way, only those of the last spelling in RateID order belong to it.
void itemRateSpelling(const Catalogue& c, Places& out) {
    const CaseBlindIndex index = rateIndex(c);
    // Keyed by the rate's position, so all spellings of one id share an entry and each item
    // overwrites it. What remains is the spelling read last, which makes the order of rateItems
    // matter.
    std::map<int32_t, std::string> lastSpelling;
    for (const RateItemRow& row : c.rateItems)
        if (const int32_t p = index.find(row.item.RateID); p > 0) lastSpelling[p] = row.item.RateID;
    // A second pass is needed, because the last spelling is known only once all items were seen.
    // For items GOLD, GOLD, gold the entry ends as gold, and the first two are reported.
    for (const RateItemRow& row : c.rateItems) {
        const int32_t p = index.find(row.item.RateID);
        // Items without a rate have p 0 and are skipped before lastSpelling is touched, so the
        // lookup does not add an entry for them.
        if (!row.readable || p == 0 || lastSpelling[p] == row.item.RateID) continue;
        reportItem(out, row,
                   "RateID " + quote(row.item.RateID) + " and " + quote(lastSpelling[p]) +
                       " name the same rate ignoring letter case: only the items spelt " +
                       quote(lastSpelling[p]) + " belong to it, so this item never applies");
    }
}

// A call's currency is looked up ignoring letter case, but the maps it may
// match are those of rates in exactly its currency.
void rateCurrencyMissing(const Catalogue& c, Places& out) {
    const Codes currencies(c.currencies,
                           [](const CurrencyRow& r) -> const std::string& { return r.CurrencyCode; });
    for (const RateRow& r : c.rates) {
        if (!r.readable || currencies.holds(r.CurrencyCode)) continue;
        const std::string spelt = currencies.spelling(r.CurrencyCode);
        out.push_back({"tblRate", r.RateID,
                       spelt.empty() ? "no currency " + quote(r.CurrencyCode) +
                                           ": its maps match only calls in that currency, and those fail"
                                     : currencies.fault("CurrencyCode", "currency", r.CurrencyCode) +
                                           ": maps are chosen by the call's exact currency, so calls in " +
                                           quote(spelt) + " never find the rate"});
    }
}

void currencyDecimalsMissing(const Catalogue& c, Places& out) {
    for (const CurrencyRow& r : c.currencies)
        if (r.readable && r.DecimalPlaces.isNull())
            out.push_back({"tblCurrency", r.CurrencyCode,
                           "DecimalPlaces is missing: it is read as 0, so every amount in " +
                               quote(r.CurrencyCode) +
                               " is rounded to whole units (49.95 is charged as 50)"});
}

// Rounding keeps a negative count as 0 places, and amounts hold 4 places:
// beyond them it only scales by 10 per place, which leaves the money range
// for large amounts and, from 15 places, for every amount.
void currencyDecimalsOutOfRange(const Catalogue& c, Places& out) {
    for (const CurrencyRow& r : c.currencies) {
        if (!r.readable || r.DecimalPlaces.isNull()) continue;
        const int16_t places = r.DecimalPlaces.toInt16();
        const std::string stated = "DecimalPlaces " + std::to_string(places);
        if (places < 0)
            out.push_back({"tblCurrency", r.CurrencyCode,
                           stated + " is below 0: rounding takes it as 0, so every amount in " +
                               quote(r.CurrencyCode) +
                               " is rounded to whole units (49.95 is charged as 50)"});
        else if (places >= 15)
            out.push_back({"tblCurrency", r.CurrencyCode,
                           stated +
                               " is above 4, the places an amount keeps: rounding to it raises an "
                               "overflow, so every call in " +
                               quote(r.CurrencyCode) + " that charges fails"});
        else if (places > 4)
            out.push_back({"tblCurrency", r.CurrencyCode,
                           stated + " is above 4, the places an amount keeps: amounts in " +
                               quote(r.CurrencyCode) +
                               " keep only 4 places, and rounding a large amount raises an overflow"});
    }
}

// The unit type is looked up ignoring letter case; its usage is summed by the
// item's exact code.
void itemUnitTypeMissing(const Catalogue& c, Places& out) {
    const Codes unitTypes = codesOf(c.unitTypes);
    for (const RateItemRow& row : c.rateItems) {
        const std::string& code = row.item.UnitType;
        if (!row.readable || !isUsage(row.item) || unitTypes.holds(code)) continue;
        const std::string spelt = unitTypes.spelling(code);
        reportItem(out, row,
                   spelt.empty()
                       ? "no unit type " + quote(code) + ": rating its usage fails with \"Unit type '" +
                             code + "' not found.\""
                       : unitTypes.fault("UnitType", "unit type", code) +
                             ": the unit type is found, but usage is summed by the exact code, so usage "
                             "recorded as " +
                             quote(spelt) + " is never charged");
    }
}

void itemAccountMissing(const Catalogue& c, Places& out) {
    // Split so that an inactive account gets its own message. The rows are copied, and the
    // positions of each index belong to its own vector, not to c.accounts.
    std::vector<AccountRow> active, inactive;
    for (const AccountRow& a : c.accounts) (a.Status == "A" ? active : inactive).push_back(a);
    const auto code = [](const AccountRow& a) -> const std::string& { return a.AccountCode; };
    const CaseBlindIndex activeIndex = indexOf(active, code);
    const CaseBlindIndex inactiveIndex = indexOf(inactive, code);
    for (const RateItemRow& row : c.rateItems) {
        // An active account is enough, even if an inactive one has the same code. Items that post
        // nothing are not asked for an account.
        if (!row.readable || !postsToAccount(row.item) || activeIndex.contains(row.item.AccountCode))
            continue;
        const std::string& account = row.item.AccountCode;
        // Reached only when no active account matched. The position leads into inactive, to show
        // the Status that keeps the account from being loaded.
        if (const int32_t p = inactiveIndex.find(account); p > 0)
            reportItem(out, row,
                       "account " + quote(account) + " is not active (Status " +
                           quote(inactive[static_cast<size_t>(p) - 1].Status) +
                           "): its charges are posted to an account the component does not load");
        else
            reportItem(out, row,
                       "no account " + quote(account) + ": its charges are posted to it all the same");
    }
}

// The service information codes an item asks its service for: a quantity, or
// a category minimum's periods and amount; with what a code that is no
// service information code does to the item.
struct InfoCode {
    const char* column;
    const std::string& code;
    const char* effect;
};
std::vector<InfoCode> infoCodes(const typRateItem& i) {
    std::vector<InfoCode> codes;
    if (i.UseQuantityFlag)
        codes.push_back({"QuantityInfoCode", i.QuantityInfoCode, "its quantity lines are described as \"\""});
    if (i.RateItemType == "6") {
        codes.push_back(
            {"MinStartRatePeriodInfoCode", i.MinStartRatePeriodInfoCode, "services answer no such question"});
        codes.push_back(
            {"MinEndRatePeriodInfoCode", i.MinEndRatePeriodInfoCode, "services answer no such question"});
        codes.push_back(
            {"MinCurrencyAmountInfoCode", i.MinCurrencyAmountInfoCode, "services answer no such question"});
    }
    return codes;
}

void itemInfoCodeMissing(const Catalogue& c, Places& out) {
    const CaseBlindIndex codes = codeIndex(c.serviceInfoCodes);
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        for (const InfoCode& k : infoCodes(row.item))
            if (!codes.contains(k.code))
                reportItem(out, row,
                           std::string(k.column) + " " + quote(k.code) +
                               " is no service information code: " + k.effect);
    }
}

// The code is found in tblServiceInfo ignoring letter case, but a service's
// answer is read by the item's exact code.
void itemInfoCodeCase(const Catalogue& c, Places& out) {
    const Codes codes = codesOf(c.serviceInfoCodes);
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        for (const InfoCode& k : infoCodes(row.item)) {
            const std::string spelt = codes.holds(k.code) ? std::string() : codes.spelling(k.code);
            if (spelt.empty()) continue;
            reportItem(
                out, row,
                codes.fault(k.column, "service information code", k.code) +
                    ": answers are read by the exact code, so the answers recorded as " + quote(spelt) +
                    " are never found and " +
                    (row.item.RateItemType == "6" ? "the minimum is never applied" : "its quantity is 0"));
        }
    }
}

// The kinds that charge CurrencyAmount: one-time, periodic and usage.
bool chargesAmount(const typRateItem& i) {
    return i.RateItemType == "2" || i.RateItemType == "3" || i.RateItemType == "4";
}

void amountMissing(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        if (chargesAmount(i) && i.CurrencyAmount.isNull())
            reportItem(out, row, "CurrencyAmount is missing: it is read as 0, so its charges come out as 0");
        if (i.RateItemType == "1" && i.UnitAmount.isNull())
            reportItem(out, row,
                       "UnitAmount is missing: it is read as 0, so no units are ever posted to the balance");
        if (i.RateItemType == "5" && i.CurrencyAmountModifier.isNull())
            reportItem(
                out, row,
                "CurrencyAmountModifier is missing: it is read as 0, so the modifier changes no charge");
    }
}

void priceNegative(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems)
        if (row.readable && chargesAmount(row.item) && isNegative(row.item.CurrencyAmount))
            reportItem(out, row,
                       "CurrencyAmount " + row.item.CurrencyAmount.toText() +
                           " is below 0: every charge of the item is a credit");
}

void modifierOutOfRange(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        const typRateItem& i = row.item;
        if (!row.readable || i.RateItemType != "5" || numberOr(i.CurrencyAmountModifier, 0) <= 100) continue;
        reportItem(out, row,
                   "CurrencyAmountModifier " + i.CurrencyAmountModifier.toText() +
                       " is above 100 (percent off): the charges of rate category " + quote(i.RateCategory) +
                       " it modifies become credits");
    }
}

// Modifiers reach the charges of their exact category ("*": every category).
void modifierCategoryMissing(const Catalogue& c, Places& out) {
    const Codes categories = categoriesOf(c, "234", true);
    for (const RateItemRow& row : c.rateItems) {
        const typRateItem& i = row.item;
        if (!row.readable || i.RateItemType != "5" || i.RateCategory == "*" ||
            categories.holds(i.RateCategory))
            continue;
        reportItem(
            out, row,
            categories.fault("RateCategory", "one-time, periodic or usage item of rate category",
                             i.RateCategory) +
                (categories.spelling(i.RateCategory).empty() ? ": " : ": categories compare exactly, so ") +
                "the modifier never changes a charge");
    }
}

// A category minimum reaches the one-time and periodic charges priced without
// quantity of its exact category.
void minimumCategoryMissing(const Catalogue& c, Places& out) {
    const Codes categories = categoriesOf(c, "23", false);
    for (const RateItemRow& row : c.rateItems) {
        const typRateItem& i = row.item;
        if (!row.readable || i.RateItemType != "6" || categories.holds(i.MinRateCategory)) continue;
        reportItem(
            out, row,
            categories.fault("MinRateCategory",
                             "one-time or periodic charge (without quantity) of rate category",
                             i.MinRateCategory) +
                (categories.spelling(i.MinRateCategory).empty() ? ": "
                                                                : ": categories compare exactly, so ") +
                "the minimum is never applied");
    }
}

// A pattern the formatter rejects gives "" for every value: so does one that
// shows nothing for any amount, which leaves the same descriptions.
void displayFormatRejected(const Catalogue& c, Places& out) {
    for (const CurrencyRow& r : c.currencies) {
        // An empty DisplayFormat is not a pattern and is passed over; it would otherwise be judged
        // by what the formatter does without one.
        if (!r.readable || r.DisplayFormat.empty()) continue;
        bool shows = false;
        // Tries a positive, a negative and a zero amount, as a pattern may show text for some
        // signs only. One text is enough to accept it, and the formatter is not called again after
        // that.
        for (const double amount : {1234.5, -1234.5, 0.0})
            shows = shows || !strFormatMoney(Money::fromDouble(amount), r.DisplayFormat).empty();
        if (!shows)
            out.push_back(
                {"tblCurrency", r.CurrencyCode,
                 "DisplayFormat " + quote(r.DisplayFormat) +
                     " gives no text for any amount (the formatter rejects it): amounts in descriptions "
                     "show as nothing"});
    }
}

// ---- Settings: the descriptions' templates and the usage day's format.

// The templates, their parameters and placeholders are the library's
// (component/SettingsCheck.h), shared with the settings check.
using Sample = TemplateSample;

// Calls check(setting, kind, parameters, placeholder) for every placeholder of
// every template of the settings.
void eachPlaceholder(const Catalogue& c,
                     const std::function<void(const TemplateKind&, const std::vector<Sample>&,
                                              const ParameterCollection&, const Placeholder&)>& check) {
    if (!c.settings) return;
    for (const TemplateKind& k : templateKinds()) {
        const std::vector<Sample> s = templateSamples(k);
        ParameterCollection parameters;
        for (const Sample& sample : s) parameters.add(sample.name, sample.value);
        for (const Placeholder& p : placeholders((*c.settings).*k.member)) check(k, s, parameters, p);
    }
}

void templateParameterUnknown(const Catalogue& c, Places& out) {
    if (!c.settings) return;
    for (TemplateFinding& f : unknownTemplateParameters(*c.settings))
        out.push_back({"[Rating]", f.setting, std::move(f.message)});
}

void templatePatternRejected(const Catalogue& c, Places& out) {
    eachPlaceholder(c, [&](const TemplateKind& k, const std::vector<Sample>&,
                           const ParameterCollection& parameters, const Placeholder& p) {
        const Value value = vntGetParameter(p.name, parameters);
        // An unknown name is left to the rule above, and a placeholder without a pattern has
        // nothing to reject. The pattern is tried on the sample of that parameter, so a date
        // pattern meets a date and an amount meets text.
        if (value.isNull() || p.pattern.empty() || !strFormatParameter(value, p.pattern).empty()) return;
        out.push_back({"[Rating]", k.setting,
                       p.text + ": the pattern " + quote(p.pattern) + " gives no text for " + p.name +
                           " (the formatter rejects it): the placeholder shows nothing"});
    });
}

void templateWidthOverflow(const Catalogue& c, Places& out) {
    eachPlaceholder(c, [&](const TemplateKind& k, const std::vector<Sample>&,
                           const ParameterCollection& parameters, const Placeholder& p) {
        try {
            // Run only to see whether it throws; the expanded text is dropped. The placeholder is
            // expanded alone, so the finding can name the one that fails.
            strExpandPlaceholder(p.text, parameters);
        } catch (const Error& e) {
            out.push_back({"[Rating]", k.setting,
                           p.text + ": its width raises \"" + e.description() +
                               "\": every rating call that writes this description fails"});
        }
    });
}

void dateFormatRejected(const Catalogue& c, Places& out) {
    // An empty DateFormat is not checked, and neither is anything without a settings file.
    if (!c.settings || c.settings->DateFormat.empty()) return;
    // One fixed date is enough for the test, as only an empty result counts, not the text itself.
    if (!strFormatParameter(Value(Date::fromYmd(2024, 3, 14)), c.settings->DateFormat).empty()) return;
    out.push_back(
        {"[Rating]", "DateFormat",
         "DateFormat " + quote(c.settings->DateFormat) +
             " gives no text for a date (the formatter rejects it): usage lines charged by day show no "
             "day"});
}

// ---- Usage

std::string usageRows(const UsageCount& u) {
    // The count arrives as text, so it is compared with "1" and printed without conversion. The
    // verb is included to agree with it.
    return u.rows == "1" ? std::string("1 usage row names") : u.rows + " usage rows name";
}

void usageUnitTypeUnknown(const Catalogue& c, Places& out) {
    const CaseBlindIndex unitTypes = codeIndex(c.unitTypes);
    for (const UsageCount& u : c.usageUnknownUnitTypes) {
        // The codes listed have no exact match in the unit types. A case-blind hit therefore means
        // a difference in letter case: usage under "kwh" beside a unit type "KWH" names the
        // latter.
        const int32_t p = unitTypes.find(u.code);
        out.push_back(
            {"tblUseSummary", u.code,
             usageRows(u) + " unit type " + quote(u.code) +
                 (p > 0 ? ", which differs from " + quote(c.unitTypes[static_cast<size_t>(p) - 1].code) +
                              " in letter case only: usage is summed by the exact code"
                        : ", which does not exist")});
    }
}

void usageServiceUnknown(const Catalogue& c, Places& out) {
    // The service is printed without quotes, unlike the codes elsewhere. The reading step has
    // already picked out the unknown ones, so each entry becomes one finding.
    for (const UsageCount& u : c.usageUnknownServices)
        out.push_back({"tblUseSummary", u.code,
                       usageRows(u) + " service " + u.code + ", which tblService does not hold"});
}

void usageUnitTypeUnpriced(const Catalogue& c, Places& out) {
    for (const UsageCount& u : c.usageUnpricedUnitTypes)
        out.push_back({"tblUseSummary", u.code,
                       usageRows(u) + " unit type " + quote(u.code) +
                           ", which no active usage item prices: that usage is never charged"});
}

// The usage statement compares UseDate with the period's dates: a date with
// a time of day comes after the period's last day.
void usageTimeOfDay(const Catalogue& c, Places& out) {
    for (const UsageCount& u : c.usageTimesOfDay)
        out.push_back({"tblUseSummary", u.code,
                       usageRows(u) + " unit type " + quote(u.code) +
                           " with a time of day in UseDate: a row on the last day of a period is outside "
                           "that period, so it is not charged with it"});
}

}  // namespace

const std::vector<Rule>& rules() {
    static const std::vector<Rule> all = {
        {"value-unreadable", Severity::Error, valueUnreadable},
        {"duplicate-key", Severity::Error, duplicateKey},
        {"item-status", Severity::Warning, itemStatus},
        {"item-start-date-missing", Severity::Warning, itemStartDateMissing},
        {"item-start-period-missing", Severity::Warning, itemStartPeriodMissing},
        {"item-end-before-start", Severity::Warning, itemEndBeforeStart},
        {"item-period-unreachable", Severity::Warning, itemPeriodUnreachable},
        {"item-kind-unknown", Severity::Warning, itemKindUnknown},
        {"flag-without-effect", Severity::Warning, flagWithoutEffect},
        {"item-never-wins", Severity::Error, itemNeverWins},
        {"category-spelling", Severity::Error, categorySpelling},
        {"division-by-zero", Severity::Error, divisionByZero},
        {"negative-increment", Severity::Error, negativeIncrement},
        {"minimum-above-maximum", Severity::Error, minimumAboveMaximum},
        {"minimum-negative", Severity::Error, minimumNegative},
        {"item-service-type-missing", Severity::Error, itemServiceTypeMissing},
        {"tier-gap", Severity::Warning, tierGap},
        {"tier-overlap", Severity::Warning, tierOverlap},
        {"service-period-invalid", Severity::Error, servicePeriodInvalid},
        {"map-rate-missing", Severity::Warning, mapRateMissing},
        {"map-service-type-missing", Severity::Error, mapServiceTypeMissing},
        {"map-service-period-missing", Severity::Error, mapServicePeriodMissing},
        {"map-promotion-spelling", Severity::Error, mapPromotionSpelling},
        {"rate-without-items", Severity::Warning, rateWithoutItems},
        {"rate-without-maps", Severity::Warning, rateWithoutMaps},
        {"item-rate-missing", Severity::Warning, itemRateMissing},
        {"item-rate-spelling", Severity::Warning, itemRateSpelling},
        {"rate-currency-missing", Severity::Error, rateCurrencyMissing},
        {"currency-decimals-missing", Severity::Error, currencyDecimalsMissing},
        {"currency-decimals-out-of-range", Severity::Error, currencyDecimalsOutOfRange},
        {"item-unit-type-missing", Severity::Error, itemUnitTypeMissing},
        {"item-account-missing", Severity::Error, itemAccountMissing},
        {"item-info-code-missing", Severity::Warning, itemInfoCodeMissing},
        {"item-info-code-case", Severity::Error, itemInfoCodeCase},
        {"amount-missing", Severity::Error, amountMissing},
        {"price-negative", Severity::Warning, priceNegative},
        {"modifier-out-of-range", Severity::Error, modifierOutOfRange},
        {"modifier-category-missing", Severity::Error, modifierCategoryMissing},
        {"minimum-category-missing", Severity::Error, minimumCategoryMissing},
        {"display-format-rejected", Severity::Warning, displayFormatRejected},
        {"date-format-rejected", Severity::Warning, dateFormatRejected},
        {"template-parameter-unknown", Severity::Warning, templateParameterUnknown},
        {"template-pattern-rejected", Severity::Warning, templatePatternRejected},
        {"template-width-overflow", Severity::Error, templateWidthOverflow},
        {"usage-unit-type-unknown", Severity::Warning, usageUnitTypeUnknown},
        {"usage-service-unknown", Severity::Warning, usageServiceUnknown},
        {"usage-unit-type-unpriced", Severity::Warning, usageUnitTypeUnpriced},
        {"usage-time-of-day", Severity::Error, usageTimeOfDay},
    };
    return all;
}

std::vector<Finding> lintCatalogue(const Catalogue& catalogue) {
    std::vector<Finding> findings;
    for (const Rule& rule : rules()) {
        // Each rule gets its own empty list, so it cannot see or change the places of another. The
        // rule's id and severity are added here, which is why the rule functions deal only in
        // places.
        Places places;
        rule.check(catalogue, places);
        // The texts are moved out of places, which is discarded at the end of this pass. Within a
        // rule the findings keep the order in which it reported them.
        for (Place& p : places)
            findings.push_back(
                {rule.id, rule.severity, std::move(p.table), std::move(p.key), std::move(p.message)});
    }
    return findings;
}

}  // namespace rating::cli::lint
