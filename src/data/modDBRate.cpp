// modDBRate: rate maps, rates (case-blind index by RateID) and rate items,
// loaded once per thread under one flag, and the candidate list: the rate
// items of every distinct rate whose maps match a service.
#include "data/modDBRate.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "context/RatingTrace.h"
#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// A rate map as the matching reads it: its texts as numbers (mapTextNumber) and,
// once looked up, the position of its rate, valid while ratesLoad is the
// rates' load it was looked up in.
struct MapMatch {
    int32_t lngMap;  // position in RateMaps
    int32_t lngServicePeriod;
    int32_t lngPackageID;
    int32_t lngPromotionID;
    int32_t lngRateID;
    int32_t lngRate;
    uint32_t ratesLoad;  // 0: not looked up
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
    uint64_t generation;
};

struct RateState {
    List<typRateMap> RateMaps;
    List<typRate> Rates;
    CaseBlindIndex rateIndex;
    List<typRateItem> RateItems;
    List<RateItemSelection> rateItemSelections;               // one per rate item, same positions
    std::unordered_map<std::string, int32_t> rateCategories;  // exact texts, numbered from 1
    List<int32_t> CandidateRateItems;
    uint64_t candidateGeneration = 0;  // the candidates' and items' current generation
    uint64_t generations = 0;          // the generations handed out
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
    uint32_t ratesLoad = 0;                             // counts the loads of the rates
    std::vector<int32_t> takenRateIDs;  // the matching's scratch: the rate ids added (a handful)
};

// A new generation of the candidates or the items.
void newCandidateGeneration() {
    threadState<RateState>().candidateGeneration = ++threadState<RateState>().generations;
}

// The number of a map's text, equal for equal exact texts; 0 for a blank.
int32_t mapTextNumber(const std::string& strText) {
    RateState& state = threadState<RateState>();
    if (strText.empty()) return 0;
    return state.mapTexts.try_emplace(strText, static_cast<int32_t>(state.mapTexts.size()) + 1).first->second;
}

// The number of a call's text: 0 for a blank, -1 for a text no map holds.
int32_t callTextNumber(const std::string& strText) {
    RateState& state = threadState<RateState>();
    if (strText.empty()) return 0;
    const auto it = state.mapTexts.find(strText);
    return it == state.mapTexts.end() ? -1 : it->second;
}

void groupRateMaps() {
    RateState& state = threadState<RateState>();
    state.madeCandidates.clear();
    state.mapGroups.clear();
    state.mapTexts.clear();
    for (int32_t i = 1; i <= state.RateMaps.count(); ++i) {
        const typRateMap& m = state.RateMaps[i];
        MapMatch match{i, mapTextNumber(m.ServicePeriod), 0, 0, 0, 0, 0};
        match.lngPackageID = mapTextNumber(m.PackageID);
        match.lngPromotionID = mapTextNumber(m.PromotionID);
        match.lngRateID = mapTextNumber(m.RateID);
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
    using data::boolField;
    using data::textField;
    using data::valueField;
    r.RateItemKey = valueField(db, rs, "RateItemKey", dbtype::kKey);
    r.RateID = textField(db, rs, "RateID");
    r.Sequence = valueField(db, rs, "Sequence", dbtype::kInt32, Value(int32_t{1}));
    r.Description = textField(db, rs, "Description");
    r.RateItemType = textField(db, rs, "RateItemType");
    r.Status = valueField(db, rs, "Status", dbtype::kInt16, Value(int16_t{1}));
    r.StartDate = valueField(db, rs, "StartDate", dbtype::kDate, farFutureDate());
    r.EndDate = valueField(db, rs, "EndDate", dbtype::kDate, farFutureDate());
    r.RateCategory = textField(db, rs, "RateCategory");
    r.RatePriority = valueField(db, rs, "RatePriority", dbtype::kInt32, Value(int32_t{1}));
    r.StartRatePeriod = valueField(db, rs, "StartRatePeriod", dbtype::kInt16, Value(int16_t{9999}));
    r.EndRatePeriod = valueField(db, rs, "EndRatePeriod", dbtype::kInt16, Value(int16_t{0}));
    // A missing or 0 end period leaves the item open-ended.
    if (r.EndRatePeriod == Value(int16_t{0})) r.EndRatePeriod = Value(int16_t{9999});
    r.RatePeriodInterval = valueField(db, rs, "RatePeriodInterval", dbtype::kInt16, Value(int16_t{1}));
    r.ServiceType = textField(db, rs, "ServiceType");
    r.ServiceMinimum = valueField(db, rs, "ServiceMinimum", dbtype::kInt32, Value(int32_t{0}));
    r.ServiceMaximum = valueField(db, rs, "ServiceMaximum", dbtype::kInt32, Value(int32_t{0}));
    r.ServiceTierOverrideFlag = boolField(db, rs, "ServiceTierOverrideFlag");
    r.PrepaidFlag = boolField(db, rs, "PrepaidFlag");
    r.ProrateFlag = boolField(db, rs, "ProrateFlag");
    r.UseQuantityFlag = boolField(db, rs, "UseQuantityFlag");
    r.QuantityInfoCode = textField(db, rs, "QuantityInfoCode");
    r.QuantityMinimum = valueField(db, rs, "QuantityMinimum", dbtype::kInt32, Value(int32_t{0}));
    r.QuantityMaximum = valueField(db, rs, "QuantityMaximum", dbtype::kInt32, Value(int32_t{0}));
    r.QuantityTierOverrideFlag = boolField(db, rs, "QuantityTierOverrideFlag");
    r.QuantityIncrement = valueField(db, rs, "QuantityIncrement", dbtype::kInt32, Value(int32_t{1}));
    r.BalanceType = textField(db, rs, "BalanceType");
    r.UnitAmount = valueField(db, rs, "UnitAmount", dbtype::kDouble, Value(0.0));
    r.AccountCode = textField(db, rs, "AccountCode");
    r.CurrencyAmount = valueField(db, rs, "CurrencyAmount", dbtype::kMoney, Value(Money()));
    r.UnitType = textField(db, rs, "UnitType");
    r.CalcByDayFlag = boolField(db, rs, "CalcByDayFlag");
    r.UnitMinimum = valueField(db, rs, "UnitMinimum", dbtype::kDouble, Value(0.0));
    r.UnitMaximum = valueField(db, rs, "UnitMaximum", dbtype::kDouble, Value(0.0));
    r.UnitTierOverrideFlag = boolField(db, rs, "UnitTierOverrideFlag");
    r.UnitIncrement = valueField(db, rs, "UnitIncrement", dbtype::kDouble, Value(1.0));
    // Held as a fraction: a stored 10 (percent) is held as 0.1.
    r.CurrencyAmountModifier =
        Value(valueField(db, rs, "CurrencyAmountModifier", dbtype::kDouble, Value(0.0)).toDouble() / 100.0);
    r.MinRateCategory = textField(db, rs, "MinRateCategory");
    r.MinStartRatePeriodInfoCode = textField(db, rs, "MinStartRatePeriodInfoCode");
    r.MinEndRatePeriodInfoCode = textField(db, rs, "MinEndRatePeriodInfoCode");
    r.MinCurrencyAmountInfoCode = textField(db, rs, "MinCurrencyAmountInfoCode");
    r.SelectedFlag = false;
}

// Keeps the conversion of one field, with its bit, unless it raises.
template <typename T, typename Convert>
void keepField(T& kept, uint16_t bit, RateItemSelection& s, Convert&& convert) {
    try {
        kept = convert();
        s.keptFields |= bit;
    } catch (const Error&) {
    }
}

RateItemSelection selectionOf(const typRateItem& r) {
    RateState& state = threadState<RateState>();
    using S = RateItemSelection;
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
    s.typeCode = rateItemTypeCode(r.RateItemType);
    return s;
}

}  // namespace

const List<typRateMap>& RateMaps() { return threadState<RateState>().RateMaps; }
const List<typRate>& Rates() { return threadState<RateState>().Rates; }
const List<typRateItem>& RateItems() { return threadState<RateState>().RateItems; }

void setSelectedFlag(int32_t lngPosition, bool blnSelected) {
    RateState& state = threadState<RateState>();
    typRateItem& item = state.RateItems[lngPosition];
    RateItemSelection& selection = state.rateItemSelections[lngPosition];
    item.SelectedFlag = blnSelected;
    selection.blnSelected = blnSelected;
}
const List<RateItemSelection>& rateItemSelections() { return threadState<RateState>().rateItemSelections; }
const List<int32_t>& CandidateRateItems() { return threadState<RateState>().CandidateRateItems; }
uint64_t candidateGeneration() { return threadState<RateState>().candidateGeneration; }

bool blnInitializeRates(bool blnForce) {
    RateState& state = threadState<RateState>();
    if (state.blnLoaded && !blnForce) return true;
    // The rate item loader looks rates up, so the order matters.
    if (!blnLoadRateMaps()) return false;
    if (!blnLoadRates()) return false;
    if (!blnLoadRateItems()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadRateMaps() {
    RateState& state = threadState<RateState>();
    state.RateMaps.clear();
    const bool blnOk = data::readTable(
        "SELECT tblRateMap.*, tblRate.CurrencyCode FROM tblRateMap, tblRate WHERE (tblRateMap.RateID = "
        "tblRate.RateID) ORDER BY tblRateMap.ServiceType, tblRateMap.ServicePeriod, tblRateMap.PackageID, "
        "tblRateMap.PromotionID, tblRate.CurrencyCode, tblRateMap.RateMapKey",
        "Unable to load rate maps.", [&](Database& db, int16_t rs) {
            typRateMap& r = state.RateMaps.add();
            r.RateMapKey = data::valueField(db, rs, "RateMapKey", dbtype::kKey);
            r.ServiceType = data::textField(db, rs, "ServiceType");
            r.ServicePeriod = data::textField(db, rs, "ServicePeriod");
            r.PackageID = data::textField(db, rs, "PackageID");
            r.PromotionID = data::textField(db, rs, "PromotionID");
            r.CurrencyCode = data::textField(db, rs, "CurrencyCode");
            r.RateID = data::textField(db, rs, "RateID");
        });
    // Also after a failed load: the maps read so far are the list.
    groupRateMaps();
    return blnOk;
}

bool blnLoadRates() {
    RateState& state = threadState<RateState>();
    ++state.ratesLoad;
    state.madeCandidates.clear();
    state.Rates.clear();
    state.rateIndex = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblRate ORDER BY RateID", "Unable to load rates.",
                           [&](Database& db, int16_t rs) {
                               typRate& r = state.Rates.add();
                               r.RateKey = data::valueField(db, rs, "RateKey", dbtype::kKey);
                               r.RateID = data::textField(db, rs, "RateID");
                               r.Description = data::textField(db, rs, "Description");
                               r.Notes = data::textField(db, rs, "Notes");
                               r.CurrencyCode = data::textField(db, rs, "CurrencyCode");
                               r.lngFirstRateItem = 0;
                               r.lngLastRateItem = 0;
                               state.rateIndex.add(r.RateID, state.Rates.count());
                           });
}

bool blnLoadRateItems() {
    RateState& state = threadState<RateState>();
    newCandidateGeneration();
    state.madeCandidates.clear();
    state.RateItems.clear();
    state.rateItemSelections.clear();
    state.rateCategories.clear();
    std::string strPreviousRateID;
    const bool blnOk =
        data::readTable("SELECT * FROM tblRateItem ORDER BY RateID, Sequence, RateItemKey DESC",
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
    state.rateItemSelections.reserve(state.RateItems.count());
    for (const typRateItem& r : state.RateItems) state.rateItemSelections.add(selectionOf(r));
    return blnOk;
}

int32_t lngFindRate(const std::string& strRateID) {
    return threadState<RateState>().rateIndex.find(strRateID);
}

bool blnFindRateID(const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const std::string& strCurrencyCode) {
    RateState& state = threadState<RateState>();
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
    const int32_t lngServicePeriod = callTextNumber(strServicePeriod);
    const int32_t lngPackageID = callTextNumber(strPackageID);
    const int32_t lngPromotionID = callTextNumber(strPromotionID);
    const CandidateKey key{anyType, ownType, lngServicePeriod, lngPackageID, lngPromotionID};
    // An observer sees the maps matched: the list is then made again (the same list).
    RatingTrace* const trace = ratingTrace();
    if (const auto made = state.madeCandidates.find(key); !trace && made != state.madeCandidates.end()) {
        state.CandidateRateItems.assign(made->second.items.begin(), made->second.items.end());
        state.candidateGeneration = made->second.generation;
        return blnResult;
    }
    newCandidateGeneration();
    std::vector<MapMatch>* lists[4];
    size_t next[4] = {0, 0, 0, 0};
    int listCount = 0;
    for (MapGroup* g : {anyType, ownType}) {
        if (!g) continue;
        if (lngPackageID == 0) {
            lists[listCount++] = &g->all;
            continue;
        }
        lists[listCount++] = &g->blankPackage;
        if (const auto it = g->byPackage.find(lngPackageID); it != g->byPackage.end())
            lists[listCount++] = &it->second;
    }
    std::vector<int32_t>& taken = state.takenRateIDs;
    taken.clear();
    for (;;) {
        int k = -1;  // the list whose next map comes first
        for (int j = 0; j < listCount; ++j)
            if (next[j] < lists[j]->size() &&
                (k < 0 || (*lists[j])[next[j]].lngMap < (*lists[k])[next[k]].lngMap))
                k = j;
        if (k < 0) break;
        MapMatch& m = (*lists[k])[next[k]++];
        if (m.lngServicePeriod != 0 && m.lngServicePeriod != lngServicePeriod) continue;
        if (lngPackageID != 0 && m.lngPackageID != 0 && m.lngPackageID != lngPackageID) continue;
        if (m.lngPromotionID != 0 && m.lngPromotionID != lngPromotionID) continue;
        if (std::find(taken.begin(), taken.end(), m.lngRateID) != taken.end()) {
            if (trace) trace->rateMapMatched(m.lngMap, 0, true);
            continue;
        }
        taken.push_back(m.lngRateID);
        if (m.ratesLoad != state.ratesLoad) {
            m.lngRate = lngFindRate(state.RateMaps[m.lngMap].RateID);
            m.ratesLoad = state.ratesLoad;
        }
        if (trace) trace->rateMapMatched(m.lngMap, m.lngRate, false);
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
                     state.candidateGeneration});
    }
    return blnResult;
}

}  // namespace rating
