// LintRules: the rules of `rater lint`, one function each, over the catalogue
// as read (LintCatalogue.cpp). Where a rule asks what the component would do,
// it calls the component's own code: the case-blind index of the loaders, the
// interval reader of the period number, the value formatter and the template
// expansion. docs/lint.md lists the rules.
#include <algorithm>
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

std::string quote(const std::string& text) { return "\"" + text + "\""; }

// ---- Values as the loader reads them: its default in place of a Null.

double numberOr(const Value& v, double fallback) { return v.isNull() ? fallback : v.toDouble(); }
std::string numberText(double d) { return formatNumber(d); }
std::string storedText(const Value& v) { return v.isNull() ? std::string("missing") : v.toText(); }

Date farFuture() { return Date::fromYmd(3000, 12, 31); }
Date startDate(const typRateItem& i) { return i.StartDate.isNull() ? farFuture() : i.StartDate.toDate(); }
Date endDate(const typRateItem& i) { return i.EndDate.isNull() ? farFuture() : i.EndDate.toDate(); }
double startPeriod(const typRateItem& i) { return numberOr(i.StartRatePeriod, 9999); }
// A missing or 0 end period leaves the item open-ended.
double endPeriod(const typRateItem& i) {
    const double end = numberOr(i.EndRatePeriod, 0);
    return end == 0 ? 9999 : end;
}
bool isActive(const RateItemRow& row) { return row.readable && numberOr(row.item.Status, 1) == 0; }
// Items whose quantity tiers rating reads: those priced by quantity, and the
// tiers a quantity item collects by its QuantityInfoCode.
bool usesQuantity(const typRateItem& i) { return i.UseQuantityFlag || !i.QuantityInfoCode.empty(); }
bool isUsage(const typRateItem& i) { return i.RateItemType == "4"; }
// Kinds that write journal items to the item's account.
bool postsToAccount(const typRateItem& i) {
    return i.RateItemType == "2" || i.RateItemType == "3" || i.RateItemType == "4";
}

// The message with the item named after it: its rate and description.
void reportItem(Places& out, const RateItemRow& row, const std::string& message) {
    out.push_back(
        {"tblRateItem", row.key,
         message + " (rate " + quote(row.item.RateID) + ", item " + quote(row.item.Description) + ")"});
}

// A case-blind index of the codes of a table, built as the loader builds it;
// a code met twice keeps its first position (the duplicate is its own rule).
template <typename Rows, typename Code>
CaseBlindIndex indexOf(const Rows& rows, Code&& code) {
    CaseBlindIndex index;
    int32_t position = 0;
    for (const auto& row : rows) {
        ++position;
        if (!index.contains(code(row))) index.add(code(row), position);
    }
    return index;
}
CaseBlindIndex codeIndex(const std::vector<CodeRow>& rows) {
    return indexOf(rows, [](const CodeRow& r) -> const std::string& { return r.code; });
}

// ---- Rules -------------------------------------------------------------------

void valueUnreadable(const Catalogue& c, Places& out) {
    out.insert(out.end(), c.unreadable.begin(), c.unreadable.end());
}

// Adds each code to a case-blind index as the loader does and reports the
// code the index refuses.
template <typename Rows, typename Code, typename Keep>
void refusedKeys(const Rows& rows, const char* table, const char* column, const char* loadMessage,
                 Code&& code, Keep&& keep, Places& out) {
    CaseBlindIndex index;
    std::vector<std::string> held;
    for (const auto& row : rows) {
        if (!keep(row)) continue;
        const std::string& key = code(row);
        try {
            index.add(key, static_cast<int32_t>(held.size()) + 1);
            held.push_back(key);
        } catch (const Error&) {
            const std::string& first = held[static_cast<size_t>(index.find(key)) - 1];
            out.push_back({table, key,
                           std::string(column) + " " + quote(key) + " repeats " + quote(first) +
                               " (letter case ignored): Initialize fails with \"" + loadMessage + "\""});
        }
    }
}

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
        if (!row.readable || numberOr(row.item.Status, 1) == 0) continue;
        reportItem(out, row,
                   (row.item.Status.isNull() ? std::string("Status is missing (read as 1)")
                                             : "Status is " + row.item.Status.toText()) +
                       ": only items with Status 0 are ever selected");
    }
}

void itemStartDateMissing(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems)
        if (row.readable && row.item.StartDate.isNull())
            reportItem(out, row, "StartDate is missing: it is read as 3000-12-31, so the item starts then");
}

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
        if (!i.StartDate.isNull() && !i.EndDate.isNull() && endDate(i) < startDate(i))
            reportItem(out, row,
                       "EndDate " + i.EndDate.toText() + " is before StartDate " + i.StartDate.toText() +
                           ": no period is within its dates");
        if (!i.StartRatePeriod.isNull() && endPeriod(i) < startPeriod(i))
            reportItem(out, row,
                       "EndRatePeriod " + i.EndRatePeriod.toText() + " is below StartRatePeriod " +
                           i.StartRatePeriod.toText() + ": no period number is within them");
    }
}

bool isZero(const Value& v) { return !v.isNull() && v.toDouble() == 0; }
bool isNegative(const Value& v) { return !v.isNull() && v.toDouble() < 0; }

void divisionByZero(const Catalogue& c, Places& out) {
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        if (isZero(i.RatePeriodInterval))
            reportItem(out, row,
                       "RatePeriodInterval is 0: rating raises a division by zero when the period number is "
                       "within StartRatePeriod and EndRatePeriod");
        if (usesQuantity(i) && isZero(i.QuantityIncrement))
            reportItem(out, row,
                       "QuantityIncrement is 0: rating raises a division by zero on its quantity lines");
        if (isUsage(i) && isZero(i.UnitIncrement))
            reportItem(
                out, row,
                "UnitIncrement is 0: rating raises a division by zero when usage is above UnitMinimum");
    }
}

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
        const double sMin = numberOr(i.ServiceMinimum, 0), sMax = numberOr(i.ServiceMaximum, 0);
        if (sMin > 0 && sMax > 0 && sMin > sMax)
            reportItem(out, row,
                       "ServiceMinimum " + numberText(sMin) + " is above ServiceMaximum " + numberText(sMax) +
                           ": no service is within them, so the item is never selected");
        const double qMin = numberOr(i.QuantityMinimum, 0), qMax = numberOr(i.QuantityMaximum, 0);
        if (usesQuantity(i) && qMax != 0 && qMin > qMax)
            reportItem(out, row,
                       "QuantityMinimum " + numberText(qMin) + " is above QuantityMaximum " +
                           numberText(qMax) + ": a quantity above " + numberText(qMin) + " gets a line for " +
                           numberText(qMax - qMin));
        const double uMin = numberOr(i.UnitMinimum, 0), uMax = numberOr(i.UnitMaximum, 0);
        if (isUsage(i) && uMax != 0 && uMin > uMax)
            reportItem(out, row,
                       "UnitMinimum " + numberText(uMin) + " is above UnitMaximum " + numberText(uMax) +
                           ": usage above " + numberText(uMin) + " is charged for " +
                           numberText(uMax - uMin) + " units");
    }
}

// ---- Tiers: the items of one rate that split one quantity, one unit type's
// usage or the customer's services between them. Only items that can apply
// (Status 0) with the same dates and period window are one group; a tier
// whose minimum is above its maximum is the rule above's, not a tier.

enum class TierKind { Quantity, Unit, Service };

struct Tier {
    const RateItemRow* row;
    double low;   // quantity and usage: above low; services: from low
    double high;  // up to high, included; infinity when open
};

struct TierGroup {
    TierKind kind;
    std::string code;  // the quantity code or the unit type
    std::vector<Tier> tiers;
};

std::string windowKey(const typRateItem& i) {
    return numberText(startDate(i).serial()) + '\x1f' + numberText(endDate(i).serial()) + '\x1f' +
           numberText(startPeriod(i)) + '\x1f' + numberText(endPeriod(i)) + '\x1f' +
           numberText(numberOr(i.RatePeriodInterval, 1));
}

std::vector<TierGroup> tierGroups(const Catalogue& c) {
    constexpr double kOpen = std::numeric_limits<double>::infinity();
    std::vector<TierGroup> groups;
    std::map<std::string, size_t> byKey;
    const auto add = [&](TierKind kind, const std::string& code, std::string key, Tier tier) {
        key = std::to_string(static_cast<int>(kind)) + '\x1f' + tier.row->item.RateID + '\x1f' + key +
              '\x1f' + windowKey(tier.row->item);
        auto [it, fresh] = byKey.emplace(key, groups.size());
        if (fresh) groups.push_back({kind, code, {}});
        groups[it->second].tiers.push_back(tier);
    };
    for (const RateItemRow& row : c.rateItems) {
        if (!isActive(row)) continue;
        const typRateItem& i = row.item;
        if (i.UseQuantityFlag) {
            const double low = numberOr(i.QuantityMinimum, 0), max = numberOr(i.QuantityMaximum, 0);
            if (max == 0 || low <= max)
                add(TierKind::Quantity, i.QuantityInfoCode, i.RateItemType + '\x1f' + i.QuantityInfoCode,
                    {&row, low, max == 0 ? kOpen : max});
        }
        if (isUsage(i)) {
            const double low = numberOr(i.UnitMinimum, 0), max = numberOr(i.UnitMaximum, 0);
            if (max == 0 || low <= max)
                add(TierKind::Unit, i.UnitType, i.UnitType + '\x1f' + (i.CalcByDayFlag ? "1" : "0"),
                    {&row, low, max == 0 ? kOpen : max});
        }
        const double sMin = numberOr(i.ServiceMinimum, 0), sMax = numberOr(i.ServiceMaximum, 0);
        if ((sMin > 0 || sMax > 0) && !(sMin > 0 && sMax > 0 && sMin > sMax))
            add(TierKind::Service, "",
                i.RateItemType + '\x1f' + i.RateCategory + '\x1f' +
                    (i.ServiceTierOverrideFlag ? "1" + i.ServiceType : std::string("0")),
                {&row, std::max(sMin, 1.0), sMax > 0 ? sMax : kOpen});
    }
    for (TierGroup& g : groups)
        std::stable_sort(g.tiers.begin(), g.tiers.end(),
                         [](const Tier& a, const Tier& b) { return a.low < b.low; });
    return groups;
}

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
    return numberText(g.kind == TierKind::Service ? numberOr(t.row->item.ServiceMinimum, 0) : t.low);
}

// Walks each group in order of the tiers' minimums with the reach of the
// tiers before (the furthest maximum, and its tier), calling visit(group,
// tier, reach, reaching tier) for every tier after the first.
void walkTiers(const Catalogue& c,
               const std::function<void(const TierGroup&, const Tier&, double, const Tier&)>& visit) {
    for (const TierGroup& g : tierGroups(c)) {
        if (g.tiers.size() < 2) continue;
        const Tier* reaching = &g.tiers.front();
        for (size_t k = 1; k < g.tiers.size(); ++k) {
            const Tier& t = g.tiers[k];
            visit(g, t, reaching->high, *reaching);
            if (t.high > reaching->high) reaching = &t;
        }
    }
}

// A range of a tier group: services low to high, both included; quantities
// and usage above low up to high. high is infinity for no end.
std::string rangeText(const TierGroup& g, double low, double high) {
    const bool open = high == std::numeric_limits<double>::infinity();
    if (g.kind == TierKind::Service) {
        if (open) return "services from " + numberText(low);
        return low == high ? "service " + numberText(low)
                           : "services " + numberText(low) + " to " + numberText(high);
    }
    return tierSubject(g) + " above " + numberText(low) +
           (open ? std::string() : " up to " + numberText(high));
}

void tierGap(const Catalogue& c, Places& out) {
    walkTiers(c, [&](const TierGroup& g, const Tier& t, double reach, const Tier& before) {
        // Services are counted: a tier of 1 to 2 and one of 3 to 5 leave no gap.
        const bool service = g.kind == TierKind::Service;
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
        if (g.kind == TierKind::Service ? t.low > reach : t.low >= reach) return;
        const std::string reaches =
            reach == std::numeric_limits<double>::infinity()
                ? std::string("has no ") + maximumColumn(g.kind)
                : std::string("reaches ") + maximumColumn(g.kind) + " " + numberText(reach);
        reportItem(out, *t.row,
                   std::string(minimumColumn(g.kind)) + " " + minimumText(g, t) + " overlaps item " +
                       before.row->key + ", which " + reaches + ": both charge " +
                       rangeText(g, t.low, std::min(reach, t.high)));
    });
}

void servicePeriodInvalid(const Catalogue& c, Places& out) {
    for (const ServicePeriodRow& row : c.servicePeriods) {
        if (!row.readable) continue;
        const Value interval = row.ServiceInterval.isNull() ? Value(int16_t{1}) : row.ServiceInterval;
        // The day of month comes with each call; only the period's own columns are checked here.
        BillingInterval read;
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
    std::map<std::string, bool> exact;
    for (const RateRow& r : c.rates) exact[r.RateID] = true;
    const CaseBlindIndex index =
        indexOf(c.rates, [](const RateRow& r) -> const std::string& { return r.RateID; });
    for (const RateMapRow& m : c.rateMaps) {
        if (!m.readable || exact.count(m.RateID)) continue;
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

CaseBlindIndex rateIndex(const Catalogue& c) {
    return indexOf(c.rates, [](const RateRow& r) -> const std::string& { return r.RateID; });
}

void rateWithoutItems(const Catalogue& c, Places& out) {
    const CaseBlindIndex index = rateIndex(c);
    std::vector<bool> hasItems(c.rates.size() + 1, false);
    for (const RateItemRow& row : c.rateItems)
        hasItems[static_cast<size_t>(index.find(row.item.RateID))] = true;
    for (size_t r = 0; r < c.rates.size(); ++r)
        if (c.rates[r].readable && !hasItems[r + 1])
            out.push_back({"tblRate", c.rates[r].RateID, "the rate has no rate items: its maps add nothing"});
}

void itemRateMissing(const Catalogue& c, Places& out) {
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
    std::map<int32_t, std::string> lastSpelling;
    for (const RateItemRow& row : c.rateItems)
        if (const int32_t p = index.find(row.item.RateID); p > 0) lastSpelling[p] = row.item.RateID;
    for (const RateItemRow& row : c.rateItems) {
        const int32_t p = index.find(row.item.RateID);
        if (!row.readable || p == 0 || lastSpelling[p] == row.item.RateID) continue;
        reportItem(out, row,
                   "RateID " + quote(row.item.RateID) + " and " + quote(lastSpelling[p]) +
                       " name the same rate ignoring letter case: only the items spelt " +
                       quote(lastSpelling[p]) + " belong to it, so this item never applies");
    }
}

void rateCurrencyMissing(const Catalogue& c, Places& out) {
    const CaseBlindIndex currencies =
        indexOf(c.currencies, [](const CurrencyRow& r) -> const std::string& { return r.CurrencyCode; });
    for (const RateRow& r : c.rates)
        if (r.readable && !currencies.contains(r.CurrencyCode))
            out.push_back({"tblRate", r.RateID,
                           "no currency " + quote(r.CurrencyCode) +
                               ": its maps match only calls in that currency, and those fail"});
}

void itemUnitTypeMissing(const Catalogue& c, Places& out) {
    const CaseBlindIndex unitTypes = codeIndex(c.unitTypes);
    for (const RateItemRow& row : c.rateItems)
        if (row.readable && isUsage(row.item) && !unitTypes.contains(row.item.UnitType))
            reportItem(out, row,
                       "no unit type " + quote(row.item.UnitType) +
                           ": rating its usage fails with \"Unit type '" + row.item.UnitType +
                           "' not found.\"");
}

void itemAccountMissing(const Catalogue& c, Places& out) {
    std::vector<AccountRow> active, inactive;
    for (const AccountRow& a : c.accounts) (a.Status == "A" ? active : inactive).push_back(a);
    const auto code = [](const AccountRow& a) -> const std::string& { return a.AccountCode; };
    const CaseBlindIndex activeIndex = indexOf(active, code);
    const CaseBlindIndex inactiveIndex = indexOf(inactive, code);
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable || !postsToAccount(row.item) || activeIndex.contains(row.item.AccountCode))
            continue;
        const std::string& account = row.item.AccountCode;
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

void itemInfoCodeMissing(const Catalogue& c, Places& out) {
    const CaseBlindIndex codes = codeIndex(c.serviceInfoCodes);
    for (const RateItemRow& row : c.rateItems) {
        if (!row.readable) continue;
        const typRateItem& i = row.item;
        const auto check = [&](const char* column, const std::string& code, const char* effect) {
            if (!codes.contains(code))
                reportItem(
                    out, row,
                    std::string(column) + " " + quote(code) + " is no service information code: " + effect);
        };
        if (i.UseQuantityFlag)
            check("QuantityInfoCode", i.QuantityInfoCode, "its quantity lines are described as \"\"");
        if (i.RateItemType == "6") {
            check("MinStartRatePeriodInfoCode", i.MinStartRatePeriodInfoCode,
                  "services answer no such question");
            check("MinEndRatePeriodInfoCode", i.MinEndRatePeriodInfoCode, "services answer no such question");
            check("MinCurrencyAmountInfoCode", i.MinCurrencyAmountInfoCode,
                  "services answer no such question");
        }
    }
}

// A pattern the formatter rejects gives "" for every value: so does one that
// shows nothing for any amount, which leaves the same descriptions.
void displayFormatRejected(const Catalogue& c, Places& out) {
    for (const CurrencyRow& r : c.currencies) {
        if (!r.readable || r.DisplayFormat.empty()) continue;
        bool shows = false;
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
            strExpandPlaceholder(p.text, parameters);
        } catch (const Error& e) {
            out.push_back({"[Rating]", k.setting,
                           p.text + ": its width raises \"" + e.description() +
                               "\": every rating call that writes this description fails"});
        }
    });
}

void dateFormatRejected(const Catalogue& c, Places& out) {
    if (!c.settings || c.settings->DateFormat.empty()) return;
    if (!strFormatParameter(Value(Date::fromYmd(2024, 3, 14)), c.settings->DateFormat).empty()) return;
    out.push_back(
        {"[Rating]", "DateFormat",
         "DateFormat " + quote(c.settings->DateFormat) +
             " gives no text for a date (the formatter rejects it): usage lines charged by day show no "
             "day"});
}

// ---- Usage

std::string usageRows(const UsageCount& u) {
    return u.rows == "1" ? std::string("1 usage row names") : u.rows + " usage rows name";
}

void usageUnitTypeUnknown(const Catalogue& c, Places& out) {
    const CaseBlindIndex unitTypes = codeIndex(c.unitTypes);
    for (const UsageCount& u : c.usageUnknownUnitTypes) {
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
    for (const UsageCount& u : c.usageUnknownServices)
        out.push_back({"tblUseSummary", u.code,
                       usageRows(u) + " service " + u.code + ", which tblService does not hold"});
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
        {"division-by-zero", Severity::Error, divisionByZero},
        {"negative-increment", Severity::Error, negativeIncrement},
        {"minimum-above-maximum", Severity::Error, minimumAboveMaximum},
        {"tier-gap", Severity::Warning, tierGap},
        {"tier-overlap", Severity::Warning, tierOverlap},
        {"service-period-invalid", Severity::Error, servicePeriodInvalid},
        {"map-rate-missing", Severity::Warning, mapRateMissing},
        {"rate-without-items", Severity::Warning, rateWithoutItems},
        {"item-rate-missing", Severity::Warning, itemRateMissing},
        {"item-rate-spelling", Severity::Warning, itemRateSpelling},
        {"rate-currency-missing", Severity::Warning, rateCurrencyMissing},
        {"item-unit-type-missing", Severity::Error, itemUnitTypeMissing},
        {"item-account-missing", Severity::Error, itemAccountMissing},
        {"item-info-code-missing", Severity::Warning, itemInfoCodeMissing},
        {"display-format-rejected", Severity::Warning, displayFormatRejected},
        {"date-format-rejected", Severity::Warning, dateFormatRejected},
        {"template-parameter-unknown", Severity::Warning, templateParameterUnknown},
        {"template-pattern-rejected", Severity::Warning, templatePatternRejected},
        {"template-width-overflow", Severity::Error, templateWidthOverflow},
        {"usage-unit-type-unknown", Severity::Warning, usageUnitTypeUnknown},
        {"usage-service-unknown", Severity::Warning, usageServiceUnknown},
    };
    return all;
}

std::vector<Finding> lintCatalogue(const Catalogue& catalogue) {
    std::vector<Finding> findings;
    for (const Rule& rule : rules()) {
        Places places;
        rule.check(catalogue, places);
        for (Place& p : places)
            findings.push_back(
                {rule.id, rule.severity, std::move(p.table), std::move(p.key), std::move(p.message)});
    }
    return findings;
}

}  // namespace rating::cli::lint
