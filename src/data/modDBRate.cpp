// modDBRate: rate maps, rates (case-blind index by RateID) and rate items,
// loaded into the catalogue under one flag, and, per thread, the selection
// marks and the candidate list: the rate items of every distinct rate whose
// maps match a service.
#include "data/modDBRate.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "context/RatingTrace.h"
#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/Catalogue.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// A rate map as the matching reads it: its texts as numbers (mapTextNumber) and
// the position of its rate (0 when no rate has its id), looked up whenever the
// maps or the rates are loaded.
struct MapMatch {
    int32_t lngMap;  // position in RateMaps
    int32_t lngServicePeriod;
    int32_t lngPackageID;
    int32_t lngPromotionID;
    int32_t lngRateID;
    int32_t lngRate;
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

}  // namespace

// The rate maps, rates and items of a catalogue, with what the matching and
// the selection read of them, made at load.
struct RateTables {
    List<typRateMap> RateMaps;
    List<typRate> Rates;
    CaseBlindIndex rateIndex;
    List<typRateItem> RateItems;
    // One per rate item, same positions, every mark clear: each thread
    // starts its own marks from a copy.
    List<RateItemSelection> rateItemSelections;
    std::unordered_map<std::string, int32_t> rateCategories;  // exact texts, numbered from 1
    // The rate maps by exact currency code, then by exact service type, each
    // list in list order: a call reads only the maps of its currency whose
    // service type is blank or its own.
    std::unordered_map<std::string, std::unordered_map<std::string, MapGroup>> mapGroups;
    std::unordered_map<std::string, int32_t> mapTexts;  // the maps' exact texts, numbered from 1
    bool blnLoaded = false;                             // covers rate maps, rates and rate items
    uint64_t serial = 0;  // data::newTableSerial() when made or changed; 0 for none
};

namespace {

// The per-thread state of the rate tables the thread holds (those of serial):
// the selection records with the thread's marks, the candidate list, and the
// candidate lists of the matchings made since those tables came, so that a
// call matching as an earlier one did takes its list (and its generation:
// what was derived from that list holds again). A matching that failed is not
// kept: it is made again, with its messages.
struct RateView {
    uint64_t serial = 0;
    List<RateItemSelection> rateItemSelections;
    List<int32_t> CandidateRateItems;
    uint64_t candidateGeneration = 0;  // the candidates' and items' current generation
    uint64_t generations = 0;          // the generations handed out
    std::unordered_map<CandidateKey, MadeCandidates, CandidateKeyHash> madeCandidates;
    std::vector<int32_t> takenRateIDs;  // the matching's scratch: the rate ids added (a handful)
};

const RateTables& rateTables() { return data::tableOf(data::catalogue().rates); }

// A new generation of the candidates or the items.
void newCandidateGeneration(RateView& view) { view.candidateGeneration = ++view.generations; }

// The calling thread's view of the rate tables it holds, made anew (marks
// clear, no candidates, a new generation) when they are other tables than
// the view was made for.
RateView& rateView() {
    RateView& view = threadState<RateView>();
    const RateTables& tables = rateTables();
    if (view.serial != tables.serial) {
        view.serial = tables.serial;
        view.rateItemSelections = tables.rateItemSelections;
        view.CandidateRateItems.clear();
        view.madeCandidates.clear();
        newCandidateGeneration(view);
    }
    return view;
}

// The number of a map's text, equal for equal exact texts; 0 for a blank.
int32_t mapTextNumber(RateTables& tables, const std::string& strText) {
    if (strText.empty()) return 0;
    return tables.mapTexts.try_emplace(strText, static_cast<int32_t>(tables.mapTexts.size()) + 1)
        .first->second;
}

// The number of a call's text: 0 for a blank, -1 for a text no map holds.
int32_t callTextNumber(const RateTables& tables, const std::string& strText) {
    if (strText.empty()) return 0;
    const auto it = tables.mapTexts.find(strText);
    return it == tables.mapTexts.end() ? -1 : it->second;
}

// Looks up every map's rate among the rates loaded.
void findMapRates(RateTables& tables) {
    for (auto& byCurrency : tables.mapGroups)
        for (auto& byType : byCurrency.second) {
            MapGroup& g = byType.second;
            const auto find = [&](std::vector<MapMatch>& matches) {
                for (MapMatch& m : matches)
                    m.lngRate = tables.rateIndex.find(tables.RateMaps[m.lngMap].RateID);
            };
            find(g.all);
            find(g.blankPackage);
            for (auto& byPackage : g.byPackage) find(byPackage.second);
        }
}

void groupRateMaps(RateTables& tables) {
    tables.mapGroups.clear();
    tables.mapTexts.clear();
    for (int32_t i = 1; i <= tables.RateMaps.count(); ++i) {
        const typRateMap& m = tables.RateMaps[i];
        MapMatch match{i, mapTextNumber(tables, m.ServicePeriod), 0, 0, 0, 0};
        match.lngPackageID = mapTextNumber(tables, m.PackageID);
        match.lngPromotionID = mapTextNumber(tables, m.PromotionID);
        match.lngRateID = mapTextNumber(tables, m.RateID);
        MapGroup& group = tables.mapGroups[m.CurrencyCode][m.ServiceType];
        group.all.push_back(match);
        if (match.lngPackageID == 0)
            group.blankPackage.push_back(match);
        else
            group.byPackage[match.lngPackageID].push_back(match);
    }
    findMapRates(tables);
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

RateItemSelection selectionOf(RateTables& state, const typRateItem& r) {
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
    s.blnSelected = false;
    s.typeCode = rateItemTypeCode(r.RateItemType);
    return s;
}

bool loadRateMaps(RateTables& state) {
    state.RateMaps.clear();
    const bool blnOk = data::readTable(
        "SELECT tblRateMap.*, tblRate.CurrencyCode FROM tblRateMap, tblRate WHERE (tblRateMap.RateID = "
        "tblRate.RateID) ORDER BY tblRateMap.ServiceType, tblRateMap.ServicePeriod, tblRateMap.PackageID, "
        "tblRateMap.PromotionID, tblRate.CurrencyCode, tblRateMap.RateMapKey",
        "Unable to load rate maps.", {"tblRateMap", "RateMapKey", false}, [&](Database& db, int16_t rs) {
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
    groupRateMaps(state);
    return blnOk;
}

bool loadRates(RateTables& state) {
    state.Rates.clear();
    state.rateIndex = CaseBlindIndex();
    const bool blnOk = data::readTable("SELECT * FROM tblRate ORDER BY RateID", "Unable to load rates.",
                                       {"tblRate", "RateKey", false}, [&](Database& db, int16_t rs) {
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
    findMapRates(state);
    return blnOk;
}

bool loadRateItems(RateTables& state) {
    state.RateItems.clear();
    state.rateItemSelections.clear();
    state.rateCategories.clear();
    std::string strPreviousRateID;
    const bool blnOk = data::readTable(
        "SELECT * FROM tblRateItem ORDER BY RateID, Sequence, RateItemKey DESC", "Unable to load rate items.",
        {"tblRateItem", "RateItemKey", false}, [&](Database& db, int16_t rs) {
            typRateItem& r = state.RateItems.add();
            readRateItem(db, rs, r);
            const int32_t count = state.RateItems.count();
            if (r.RateID != strPreviousRateID) {
                if (!strPreviousRateID.empty()) {
                    const int32_t p = state.rateIndex.find(strPreviousRateID);
                    if (p > 0) state.Rates[p].lngLastRateItem = count - 1;
                }
                const int32_t p = state.rateIndex.find(r.RateID);
                if (p > 0) state.Rates[p].lngFirstRateItem = count;
                strPreviousRateID = r.RateID;
            }
        });
    if (blnOk && !strPreviousRateID.empty()) {
        const int32_t p = state.rateIndex.find(strPreviousRateID);
        if (p > 0) state.Rates[p].lngLastRateItem = state.RateItems.count();
    }
    // Also after a failed load: every item read so far, the last one perhaps
    // in part, has its selection fields.
    state.rateItemSelections.reserve(state.RateItems.count());
    for (const typRateItem& r : state.RateItems) state.rateItemSelections.add(selectionOf(state, r));
    return blnOk;
}

// One of the three loaded again into a copy of the thread's own tables, the
// others kept.
template <typename Load>
bool reloadPart(Load&& load) {
    return data::loadOwnTables([&](Catalogue& c) {
        auto tables = std::make_shared<RateTables>(rateTables());
        const bool ok = load(*tables);
        tables->serial = data::newTableSerial();
        c.rates = tables;
        return ok;
    });
}

}  // namespace

const List<typRateMap>& RateMaps() { return rateTables().RateMaps; }
const List<typRate>& Rates() { return rateTables().Rates; }
const List<typRateItem>& RateItems() { return rateTables().RateItems; }

void setSelectedFlag(int32_t lngPosition, bool blnSelected) {
    rateView().rateItemSelections[lngPosition].blnSelected = blnSelected;
}
bool isRateItemSelected(int32_t lngPosition) {
    return rateView().rateItemSelections[lngPosition].blnSelected;
}
const List<RateItemSelection>& rateItemSelections() { return rateView().rateItemSelections; }
const List<int32_t>& CandidateRateItems() { return rateView().CandidateRateItems; }
uint64_t candidateGeneration() { return rateView().candidateGeneration; }

bool blnInitializeRates(Catalogue& catalogue, bool blnForce) {
    const bool ok = data::initializeTable(catalogue, &Catalogue::rates, blnForce, [](RateTables& tables) {
        tables.serial = data::newTableSerial();
        // The rate item loader looks rates up, so the order matters.
        return loadRateMaps(tables) && loadRates(tables) && loadRateItems(tables);
    });
    return ok;
}

bool blnInitializeRates(bool blnForce) {
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeRates(c, blnForce); });
}

bool blnLoadRateMaps() { return reloadPart(loadRateMaps); }
bool blnLoadRates() { return reloadPart(loadRates); }
bool blnLoadRateItems() { return reloadPart(loadRateItems); }

int32_t lngFindRate(const std::string& strRateID) { return rateTables().rateIndex.find(strRateID); }

bool blnFindRateID(const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const std::string& strCurrencyCode) {
    const RateTables& tables = rateTables();
    RateView& state = rateView();
    bool blnResult = true;
    state.CandidateRateItems.clear();
    // Only maps of the call's currency whose service type is blank or equal
    // can match, and of those, for a call with a package, only maps without a
    // package or with the call's: walk those lists merged, which is list order.
    const auto byCurrency = tables.mapGroups.find(strCurrencyCode);
    if (byCurrency == tables.mapGroups.end()) {
        newCandidateGeneration(state);
        return blnResult;
    }
    const auto group = [&](const std::string& strType) -> const MapGroup* {
        const auto it = byCurrency->second.find(strType);
        return it == byCurrency->second.end() ? nullptr : &it->second;
    };
    const MapGroup* const anyType = group(std::string());
    const MapGroup* const ownType = strServiceType.empty() ? nullptr : group(strServiceType);
    // The texts compare as numbers; a text of the call that no map holds
    // equals no map's text.
    const int32_t lngServicePeriod = callTextNumber(tables, strServicePeriod);
    const int32_t lngPackageID = callTextNumber(tables, strPackageID);
    const int32_t lngPromotionID = callTextNumber(tables, strPromotionID);
    const CandidateKey key{anyType, ownType, lngServicePeriod, lngPackageID, lngPromotionID};
    // An observer sees the maps matched: the list is then made again (the same list).
    RatingTrace* const trace = ratingTrace();
    if (const auto made = state.madeCandidates.find(key); !trace && made != state.madeCandidates.end()) {
        state.CandidateRateItems.assign(made->second.items.begin(), made->second.items.end());
        state.candidateGeneration = made->second.generation;
        return blnResult;
    }
    newCandidateGeneration(state);
    const std::vector<MapMatch>* lists[4];
    size_t next[4] = {0, 0, 0, 0};
    int listCount = 0;
    for (const MapGroup* g : {anyType, ownType}) {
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
        const MapMatch& m = (*lists[k])[next[k]++];
        if (m.lngServicePeriod != 0 && m.lngServicePeriod != lngServicePeriod) continue;
        if (lngPackageID != 0 && m.lngPackageID != 0 && m.lngPackageID != lngPackageID) continue;
        if (m.lngPromotionID != 0 && m.lngPromotionID != lngPromotionID) continue;
        if (std::find(taken.begin(), taken.end(), m.lngRateID) != taken.end()) {
            if (trace) trace->rateMapMatched(m.lngMap, 0, true);
            continue;
        }
        taken.push_back(m.lngRateID);
        if (trace) trace->rateMapMatched(m.lngMap, m.lngRate, false);
        if (m.lngRate == 0) {
            AddMessage("Rate id '" + tables.RateMaps[m.lngMap].RateID + "' not found.");
            blnResult = false;
            continue;
        }
        const typRate& rate = tables.Rates[m.lngRate];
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
