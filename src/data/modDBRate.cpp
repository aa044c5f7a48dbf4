// modDBRate: rate maps, rates (case-blind index by RateID) and rate items,
// loaded once per thread under one flag, and the candidate list: the rate
// items of every distinct rate whose maps match a service.
#include "data/modDBRate.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "core/Collection.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// A rate map as the matching reads it: its texts as numbers (lngMapText) and,
// once looked up, the position of its rate, valid while lngRatesLoad is the
// rates' load it was looked up in.
struct MapMatch {
    int32_t lngMap;  // position in RateMaps
    int32_t lngServicePeriod;
    int32_t lngPackageID;
    int32_t lngPromotionID;
    int32_t lngRateID;
    int32_t lngRate;
    uint32_t lngRatesLoad;  // 0: not looked up
};

// The maps of one currency and service type, each list in list order: all of
// them, and the same maps split by package - those without one, and per
// package (by its text's number) those of that package. A call with a package
// can match only maps without one or with its own.
struct MapGroup {
    std::vector<MapMatch> all;
    std::vector<MapMatch> blankPackage;
    std::unordered_map<int32_t, std::vector<MapMatch>> byPackage;
};

// What the matching of a call reads: the map groups of its currency (blank
// service type and its own) and its texts as numbers. The candidate list
// depends on nothing else while the maps, rates and items stay loaded.
struct CandidateKey {
    const MapGroup* anyType;
    const MapGroup* ownType;
    int32_t lngServicePeriod;
    int32_t lngPackageID;
    int32_t lngPromotionID;
    bool operator==(const CandidateKey&) const = default;
};
struct CandidateKeyHash {
    size_t operator()(const CandidateKey& k) const noexcept {
        uint64_t h = reinterpret_cast<uintptr_t>(k.anyType) * 0x9E3779B97F4A7C15ull;
        for (const uint64_t v : {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(k.ownType)),
                                 static_cast<uint64_t>(static_cast<uint32_t>(k.lngServicePeriod)),
                                 static_cast<uint64_t>(static_cast<uint32_t>(k.lngPackageID)),
                                 static_cast<uint64_t>(static_cast<uint32_t>(k.lngPromotionID))})
            h = (h ^ v) * 0x100000001B3ull + (h >> 29);
        return static_cast<size_t>(h);
    }
};
// A candidate list made already, with the generation it was made under.
struct MadeCandidates {
    std::vector<int32_t> items;
    uint64_t lngGeneration;
};

struct RateState {
    List<typRateMap> RateMaps;
    List<typRate> Rates;
    CaseBlindIndex rateIndex;
    List<typRateItem> RateItems;
    List<typRateItemSelection> RateItemSelections;            // one per rate item, same positions
    std::unordered_map<std::string, int32_t> rateCategories;  // exact texts, numbered from 1
    List<int32_t> CandidateRateItems;
    uint64_t lngCandidateGeneration = 0;  // the candidates' and items' current generation
    uint64_t lngGenerations = 0;          // the generations handed out
    // The candidate lists of the matchings made since the last load, so that
    // a call matching as an earlier one did takes its list (and its
    // generation: what was derived from that list holds again). A matching
    // that failed is not kept: it is made again, with its messages.
    std::unordered_map<CandidateKey, MadeCandidates, CandidateKeyHash> madeCandidates;
    bool blnLoaded = false;  // covers rate maps, rates and rate items
    // The rate maps by exact currency code, then by exact service type, each
    // list in list order: a call reads only the maps of its currency whose
    // service type is blank or its own.
    std::unordered_map<std::string, std::unordered_map<std::string, MapGroup>> mapGroups;
    std::unordered_map<std::string, int32_t> mapTexts;  // the maps' exact texts, numbered from 1
    uint32_t lngRatesLoad = 0;                          // counts the loads of the rates
};
thread_local RateState state;

// A new generation of the candidates or the items.
void newCandidateGeneration() { state.lngCandidateGeneration = ++state.lngGenerations; }

// The number of a map's text, equal for equal exact texts; 0 for a blank.
int32_t lngMapText(const std::string& strText) {
    if (strText.empty()) return 0;
    return state.mapTexts.try_emplace(strText, static_cast<int32_t>(state.mapTexts.size()) + 1).first->second;
}

// The number of a call's text: 0 for a blank, -1 for a text no map holds.
int32_t lngCallText(const std::string& strText) {
    if (strText.empty()) return 0;
    const auto it = state.mapTexts.find(strText);
    return it == state.mapTexts.end() ? -1 : it->second;
}

void groupRateMaps() {
    state.madeCandidates.clear();
    state.mapGroups.clear();
    state.mapTexts.clear();
    for (int32_t i = 1; i <= state.RateMaps.count(); ++i) {
        const typRateMap& m = state.RateMaps[i];
        MapMatch match{i, lngMapText(m.ServicePeriod), 0, 0, 0, 0, 0};
        match.lngPackageID = lngMapText(m.PackageID);
        match.lngPromotionID = lngMapText(m.PromotionID);
        match.lngRateID = lngMapText(m.RateID);
        MapGroup& group = state.mapGroups[m.CurrencyCode][m.ServiceType];
        group.all.push_back(match);
        if (match.lngPackageID == 0)
            group.blankPackage.push_back(match);
        else
            group.byPackage[match.lngPackageID].push_back(match);
    }
}

// 3000-12-31, the date that stands for a missing start or end date.
Value farFutureDate() { return Value(Date::fromYmd(3000, 12, 31)); }

void readRateItem(Database& db, int16_t rs, typRateItem& r) {
    using data::blnField;
    using data::strField;
    using data::vntField;
    r.RateItemKey = vntField(db, rs, "RateItemKey", dbtype::kKey);
    r.RateID = strField(db, rs, "RateID");
    r.Sequence = vntField(db, rs, "Sequence", dbtype::kInt32, Value(int32_t{1}));
    r.Description = strField(db, rs, "Description");
    r.RateItemType = strField(db, rs, "RateItemType");
    r.Status = vntField(db, rs, "Status", dbtype::kInt16, Value(int16_t{1}));
    r.StartDate = vntField(db, rs, "StartDate", dbtype::kDate, farFutureDate());
    r.EndDate = vntField(db, rs, "EndDate", dbtype::kDate, farFutureDate());
    r.RateCategory = strField(db, rs, "RateCategory");
    r.RatePriority = vntField(db, rs, "RatePriority", dbtype::kInt32, Value(int32_t{1}));
    r.StartRatePeriod = vntField(db, rs, "StartRatePeriod", dbtype::kInt16, Value(int16_t{9999}));
    r.EndRatePeriod = vntField(db, rs, "EndRatePeriod", dbtype::kInt16, Value(int16_t{0}));
    // A missing or 0 end period leaves the item open-ended.
    if (r.EndRatePeriod == Value(int16_t{0})) r.EndRatePeriod = Value(int16_t{9999});
    r.RatePeriodInterval = vntField(db, rs, "RatePeriodInterval", dbtype::kInt16, Value(int16_t{1}));
    r.ServiceType = strField(db, rs, "ServiceType");
    r.ServiceMinimum = vntField(db, rs, "ServiceMinimum", dbtype::kInt32, Value(int32_t{0}));
    r.ServiceMaximum = vntField(db, rs, "ServiceMaximum", dbtype::kInt32, Value(int32_t{0}));
    r.ServiceTierOverrideFlag = blnField(db, rs, "ServiceTierOverrideFlag");
    r.PrepaidFlag = blnField(db, rs, "PrepaidFlag");
    r.ProrateFlag = blnField(db, rs, "ProrateFlag");
    r.UseQuantityFlag = blnField(db, rs, "UseQuantityFlag");
    r.QuantityInfoCode = strField(db, rs, "QuantityInfoCode");
    r.QuantityMinimum = vntField(db, rs, "QuantityMinimum", dbtype::kInt32, Value(int32_t{0}));
    r.QuantityMaximum = vntField(db, rs, "QuantityMaximum", dbtype::kInt32, Value(int32_t{0}));
    r.QuantityTierOverrideFlag = blnField(db, rs, "QuantityTierOverrideFlag");
    r.QuantityIncrement = vntField(db, rs, "QuantityIncrement", dbtype::kInt32, Value(int32_t{1}));
    r.BalanceType = strField(db, rs, "BalanceType");
    r.UnitAmount = vntField(db, rs, "UnitAmount", dbtype::kDouble, Value(0.0));
    r.AccountCode = strField(db, rs, "AccountCode");
    r.CurrencyAmount = vntField(db, rs, "CurrencyAmount", dbtype::kMoney, Value(Money()));
    r.UnitType = strField(db, rs, "UnitType");
    r.CalcByDayFlag = blnField(db, rs, "CalcByDayFlag");
    r.UnitMinimum = vntField(db, rs, "UnitMinimum", dbtype::kDouble, Value(0.0));
    r.UnitMaximum = vntField(db, rs, "UnitMaximum", dbtype::kDouble, Value(0.0));
    r.UnitTierOverrideFlag = blnField(db, rs, "UnitTierOverrideFlag");
    r.UnitIncrement = vntField(db, rs, "UnitIncrement", dbtype::kDouble, Value(1.0));
    // Held as a fraction: a stored 10 (percent) is held as 0.1.
    r.CurrencyAmountModifier =
        Value(vntField(db, rs, "CurrencyAmountModifier", dbtype::kDouble, Value(0.0)).toDouble() / 100.0);
    r.MinRateCategory = strField(db, rs, "MinRateCategory");
    r.MinStartRatePeriodInfoCode = strField(db, rs, "MinStartRatePeriodInfoCode");
    r.MinEndRatePeriodInfoCode = strField(db, rs, "MinEndRatePeriodInfoCode");
    r.MinCurrencyAmountInfoCode = strField(db, rs, "MinCurrencyAmountInfoCode");
    r.SelectedFlag = false;
}

// Keeps the conversion of one field, with its bit, unless it raises.
template <typename T, typename Convert>
void keepField(T& kept, uint16_t bit, typRateItemSelection& s, Convert&& convert) {
    try {
        kept = convert();
        s.intKept |= bit;
    } catch (const Error&) {
    }
}

typRateItemSelection selectionOf(const typRateItem& r) {
    using S = typRateItemSelection;
    S s;
    keepField(s.Status, S::kStatus, s, [&] { return r.Status.toInt16(); });
    keepField(s.StartDate, S::kStartDate, s, [&] { return r.StartDate.toDate(); });
    keepField(s.EndDate, S::kEndDate, s, [&] { return r.EndDate.toDate(); });
    keepField(s.StartRatePeriod, S::kStartRatePeriod, s, [&] { return r.StartRatePeriod.toInt16(); });
    keepField(s.EndRatePeriod, S::kEndRatePeriod, s, [&] { return r.EndRatePeriod.toInt16(); });
    keepField(s.RatePeriodInterval, S::kRatePeriodInterval, s,
              [&] { return r.RatePeriodInterval.toInt16(); });
    keepField(s.ServiceMinimum, S::kServiceMinimum, s, [&] { return r.ServiceMinimum.toInt32(); });
    keepField(s.ServiceMaximum, S::kServiceMaximum, s, [&] { return r.ServiceMaximum.toInt32(); });
    keepField(s.RatePriority, S::kRatePriority, s, [&] { return r.RatePriority.toInt32(); });
    keepField(s.QuantityMinimum, S::kQuantityMinimum, s, [&] { return r.QuantityMinimum.toInt32(); });
    if (!r.RateCategory.empty()) {
        const auto [it, added] = state.rateCategories.try_emplace(
            r.RateCategory, static_cast<int32_t>(state.rateCategories.size()) + 1);
        s.lngRateCategory = it->second;
    }
    s.blnModifier = r.RateItemType == "5";
    s.ServiceTierOverrideFlag = r.ServiceTierOverrideFlag;
    s.UseQuantityFlag = r.UseQuantityFlag;
    s.blnSelected = r.SelectedFlag;
    s.chRateItemType = chRateItemTypeCode(r.RateItemType);
    return s;
}

}  // namespace

const List<typRateMap>& RateMaps() { return state.RateMaps; }
const List<typRate>& Rates() { return state.Rates; }
const List<typRateItem>& RateItems() { return state.RateItems; }

void SetSelectedFlag(int32_t lngPosition, bool blnSelected) {
    typRateItem& item = state.RateItems[lngPosition];
    typRateItemSelection& selection = state.RateItemSelections[lngPosition];
    item.SelectedFlag = blnSelected;
    selection.blnSelected = blnSelected;
}
const List<typRateItemSelection>& RateItemSelections() { return state.RateItemSelections; }
const List<int32_t>& CandidateRateItems() { return state.CandidateRateItems; }
uint64_t lngCandidateGeneration() { return state.lngCandidateGeneration; }

bool blnInitializeRates(bool blnForce) {
    if (state.blnLoaded && !blnForce) return true;
    // The rate item loader looks rates up, so the order matters.
    if (!blnLoadRateMaps()) return false;
    if (!blnLoadRates()) return false;
    if (!blnLoadRateItems()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadRateMaps() {
    state.RateMaps.clear();
    const bool blnOk = data::blnReadTable(
        "SELECT tblRateMap.*, tblRate.CurrencyCode FROM tblRateMap, tblRate WHERE (tblRateMap.RateID = "
        "tblRate.RateID) ORDER BY tblRateMap.ServiceType, tblRateMap.ServicePeriod, tblRateMap.PackageID, "
        "tblRateMap.PromotionID, tblRate.CurrencyCode, tblRateMap.RateMapKey",
        "Unable to load rate maps.", [](Database& db, int16_t rs) {
            typRateMap& r = state.RateMaps.add();
            r.RateMapKey = data::vntField(db, rs, "RateMapKey", dbtype::kKey);
            r.ServiceType = data::strField(db, rs, "ServiceType");
            r.ServicePeriod = data::strField(db, rs, "ServicePeriod");
            r.PackageID = data::strField(db, rs, "PackageID");
            r.PromotionID = data::strField(db, rs, "PromotionID");
            r.CurrencyCode = data::strField(db, rs, "CurrencyCode");
            r.RateID = data::strField(db, rs, "RateID");
        });
    // Also after a failed load: the maps read so far are the list.
    groupRateMaps();
    return blnOk;
}

bool blnLoadRates() {
    ++state.lngRatesLoad;
    state.madeCandidates.clear();
    state.Rates.clear();
    state.rateIndex = CaseBlindIndex();
    return data::blnReadTable("SELECT * FROM tblRate ORDER BY RateID", "Unable to load rates.",
                              [](Database& db, int16_t rs) {
                                  typRate& r = state.Rates.add();
                                  r.RateKey = data::vntField(db, rs, "RateKey", dbtype::kKey);
                                  r.RateID = data::strField(db, rs, "RateID");
                                  r.Description = data::strField(db, rs, "Description");
                                  r.Notes = data::strField(db, rs, "Notes");
                                  r.CurrencyCode = data::strField(db, rs, "CurrencyCode");
                                  r.lngFirstRateItem = 0;
                                  r.lngLastRateItem = 0;
                                  state.rateIndex.add(r.RateID, state.Rates.count());
                              });
}

bool blnLoadRateItems() {
    newCandidateGeneration();
    state.madeCandidates.clear();
    state.RateItems.clear();
    state.RateItemSelections.clear();
    state.rateCategories.clear();
    std::string strPreviousRateID;
    const bool blnOk =
        data::blnReadTable("SELECT * FROM tblRateItem ORDER BY RateID, Sequence, RateItemKey DESC",
                           "Unable to load rate items.", [&](Database& db, int16_t rs) {
                               typRateItem& r = state.RateItems.add();
                               readRateItem(db, rs, r);
                               const int32_t count = state.RateItems.count();
                               if (r.RateID != strPreviousRateID) {
                                   if (!strPreviousRateID.empty()) {
                                       const int32_t p = lngFindRate(strPreviousRateID);
                                       if (p > 0) state.Rates[p].lngLastRateItem = count - 1;
                                   }
                                   const int32_t p = lngFindRate(r.RateID);
                                   if (p > 0) state.Rates[p].lngFirstRateItem = count;
                                   strPreviousRateID = r.RateID;
                               }
                           });
    if (blnOk && !strPreviousRateID.empty()) {
        const int32_t p = lngFindRate(strPreviousRateID);
        if (p > 0) state.Rates[p].lngLastRateItem = state.RateItems.count();
    }
    // Also after a failed load: every item read so far, the last one perhaps
    // in part, has its selection fields.
    state.RateItemSelections.reserve(state.RateItems.count());
    for (const typRateItem& r : state.RateItems) state.RateItemSelections.add(selectionOf(r));
    return blnOk;
}

int32_t lngFindRate(const std::string& strRateID) { return state.rateIndex.find(strRateID); }

bool blnFindRateID(const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const std::string& strCurrencyCode) {
    bool blnResult = true;
    state.CandidateRateItems.clear();
    // Only maps of the call's currency whose service type is blank or equal
    // can match, and of those, for a call with a package, only maps without a
    // package or with the call's: walk those lists merged, which is list order.
    const auto byCurrency = state.mapGroups.find(strCurrencyCode);
    if (byCurrency == state.mapGroups.end()) {
        newCandidateGeneration();
        return blnResult;
    }
    const auto group = [&](const std::string& strType) -> MapGroup* {
        const auto it = byCurrency->second.find(strType);
        return it == byCurrency->second.end() ? nullptr : &it->second;
    };
    MapGroup* const anyType = group(std::string());
    MapGroup* const ownType = strServiceType.empty() ? nullptr : group(strServiceType);
    // The texts compare as numbers; a text of the call that no map holds
    // equals no map's text.
    const int32_t lngServicePeriod = lngCallText(strServicePeriod);
    const int32_t lngPackageID = lngCallText(strPackageID);
    const int32_t lngPromotionID = lngCallText(strPromotionID);
    const CandidateKey key{anyType, ownType, lngServicePeriod, lngPackageID, lngPromotionID};
    if (const auto made = state.madeCandidates.find(key); made != state.madeCandidates.end()) {
        state.CandidateRateItems.assign(made->second.items.begin(), made->second.items.end());
        state.lngCandidateGeneration = made->second.lngGeneration;
        return blnResult;
    }
    newCandidateGeneration();
    std::vector<MapMatch>* lists[4];
    size_t next[4] = {0, 0, 0, 0};
    int lngLists = 0;
    for (MapGroup* g : {anyType, ownType}) {
        if (!g) continue;
        if (lngPackageID == 0) {
            lists[lngLists++] = &g->all;
            continue;
        }
        lists[lngLists++] = &g->blankPackage;
        if (const auto it = g->byPackage.find(lngPackageID); it != g->byPackage.end())
            lists[lngLists++] = &it->second;
    }
    thread_local std::vector<int32_t> taken;  // exact rate ids already added (a handful per call)
    taken.clear();
    for (;;) {
        int k = -1;  // the list whose next map comes first
        for (int j = 0; j < lngLists; ++j)
            if (next[j] < lists[j]->size() &&
                (k < 0 || (*lists[j])[next[j]].lngMap < (*lists[k])[next[k]].lngMap))
                k = j;
        if (k < 0) break;
        MapMatch& m = (*lists[k])[next[k]++];
        if (m.lngServicePeriod != 0 && m.lngServicePeriod != lngServicePeriod) continue;
        if (lngPackageID != 0 && m.lngPackageID != 0 && m.lngPackageID != lngPackageID) continue;
        if (m.lngPromotionID != 0 && m.lngPromotionID != lngPromotionID) continue;
        if (std::find(taken.begin(), taken.end(), m.lngRateID) != taken.end()) continue;
        taken.push_back(m.lngRateID);
        if (m.lngRatesLoad != state.lngRatesLoad) {
            m.lngRate = lngFindRate(state.RateMaps[m.lngMap].RateID);
            m.lngRatesLoad = state.lngRatesLoad;
        }
        if (m.lngRate == 0) {
            AddMessage("Rate id '" + state.RateMaps[m.lngMap].RateID + "' not found.");
            blnResult = false;
            continue;
        }
        const typRate& rate = state.Rates[m.lngRate];
        if (rate.lngFirstRateItem > 0)
            for (int32_t i = rate.lngFirstRateItem; i <= rate.lngLastRateItem; ++i)
                state.CandidateRateItems.add(i);
    }
    if (blnResult) {
        if (state.madeCandidates.size() >= 4096) state.madeCandidates.clear();
        state.madeCandidates.emplace(
            key, MadeCandidates{
                     std::vector<int32_t>(state.CandidateRateItems.begin(), state.CandidateRateItems.end()),
                     state.lngCandidateGeneration});
    }
    return blnResult;
}

}  // namespace rating
