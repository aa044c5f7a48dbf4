// modDBRate: rate maps, rates (case-blind index by RateID) and rate items,
// loaded once per thread under one flag, and the candidate list: the rate
// items of every distinct rate whose maps match a service.
#include "data/modDBRate.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/DataAccess.h"
#include "platform/Collection.h"

namespace rating {
namespace {

struct RateState {
    List<typRateMap> RateMaps;
    List<typRate> Rates;
    CaseBlindIndex rateIndex;
    List<typRateItem> RateItems;
    List<int32_t> CandidateRateItems;
    uint64_t lngCandidateGeneration = 0;  // counts the changes of the candidates or the items
    bool blnLoaded = false;  // covers rate maps, rates and rate items
    // The positions of the rate maps by exact currency code, then by exact
    // service type, each list ascending: a call reads only the maps of its
    // currency whose service type is blank or its own, in list order.
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<int32_t>>> mapGroups;
};
thread_local RateState state;

void groupRateMaps() {
    state.mapGroups.clear();
    for (int32_t i = 1; i <= state.RateMaps.count(); ++i) {
        const typRateMap& m = state.RateMaps[i];
        state.mapGroups[m.CurrencyCode][m.ServiceType].push_back(i);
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

}  // namespace

const List<typRateMap>& RateMaps() { return state.RateMaps; }
const List<typRate>& Rates() { return state.Rates; }
List<typRateItem>& RateItems() { return state.RateItems; }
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
    ++state.lngCandidateGeneration;
    state.RateItems.clear();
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
    return blnOk;
}

int32_t lngFindRate(const std::string& strRateID) { return state.rateIndex.find(strRateID); }

bool blnFindRateID(const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const std::string& strCurrencyCode) {
    bool blnResult = true;
    ++state.lngCandidateGeneration;
    state.CandidateRateItems.clear();
    // Only maps of the call's currency whose service type is blank or equal
    // can match: walk those two groups merged, which is list order.
    const auto byCurrency = state.mapGroups.find(strCurrencyCode);
    if (byCurrency == state.mapGroups.end()) return blnResult;
    static const std::vector<int32_t> none;
    const auto group = [&](const std::string& strType) -> const std::vector<int32_t>& {
        const auto it = byCurrency->second.find(strType);
        return it == byCurrency->second.end() ? none : it->second;
    };
    const std::vector<int32_t>& anyType = group(std::string());
    const std::vector<int32_t>& ownType = strServiceType.empty() ? none : group(strServiceType);
    std::vector<std::string_view> taken;  // exact rate ids already added (a handful per call)
    size_t a = 0, o = 0;
    while (a < anyType.size() || o < ownType.size()) {
        int32_t p;
        if (o == ownType.size() || (a < anyType.size() && anyType[a] < ownType[o]))
            p = anyType[a++];
        else
            p = ownType[o++];
        const typRateMap& m = state.RateMaps[p];
        if (!m.ServicePeriod.empty() && m.ServicePeriod != strServicePeriod) continue;
        if (!strPackageID.empty() && !m.PackageID.empty() && m.PackageID != strPackageID) continue;
        if (!m.PromotionID.empty() && m.PromotionID != strPromotionID) continue;
        if (std::find(taken.begin(), taken.end(), std::string_view(m.RateID)) != taken.end()) continue;
        taken.emplace_back(m.RateID);
        const int32_t r = lngFindRate(m.RateID);
        if (r == 0) {
            AddMessage("Rate id '" + m.RateID + "' not found.");
            blnResult = false;
            continue;
        }
        const typRate& rate = state.Rates[r];
        if (rate.lngFirstRateItem > 0)
            for (int32_t i = rate.lngFirstRateItem; i <= rate.lngLastRateItem; ++i)
                state.CandidateRateItems.add(i);
    }
    return blnResult;
}

}  // namespace rating
