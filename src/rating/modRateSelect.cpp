// modRate, rate item selection: which rate items of the service's rates apply
// in the period being rated (status, dates, period number, service tiers, one
// item per rate category, quantity minimum).
#include <algorithm>
#include <vector>

#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServiceTypeCount.h"
#include "rating/modRate.h"

namespace rating {
namespace {

// A service information response read as a 32-bit quantity: the number
// rounded (halves to even) when the text reads as one, else 0.
int32_t lngResponseQuantity(const std::string& strResponse) {
    const Value response(strResponse);
    return response.isNumeric() ? response.toInt32() : 0;
}

}  // namespace

bool blnIsWithinDates(const typRateItem& item, Date datPeriodStartDate, Date datPeriodEndDate) {
    return item.StartDate.toDate() <= datPeriodEndDate && item.EndDate.toDate() >= datPeriodStartDate;
}

bool blnIsRatePeriodMatch(const typRateItem& item, int16_t intPeriodNumber) {
    const int32_t start = item.StartRatePeriod.toInt16();
    if (start > intPeriodNumber) return false;
    if (item.EndRatePeriod.toInt16() < intPeriodNumber) return false;
    const int32_t interval = item.RatePeriodInterval.toInt16();
    if (interval == 0) raiseDivisionByZero();
    return (intPeriodNumber - start) % interval == 0;
}

bool blnSelectRateItems(const Value& vntCustomerKey, const std::string& strCurrencyCode,
                        const Value& vntServiceKey, const std::string& strServiceType,
                        const std::string& strServicePeriod, const std::string& strPackageID,
                        const std::string& strPromotionID, bool blnNewService, Date datPeriodStartDate,
                        Date datPeriodEndDate, int16_t intPeriodNumber) {
    // Its result is not examined: an empty candidate list is what counts.
    blnFindRateID(strServiceType, strServicePeriod, strPackageID, strPromotionID, strCurrencyCode);
    const List<int32_t>& candidates = CandidateRateItems();
    if (candidates.empty()) return true;
    List<typRateItem>& items = RateItems();
    const int32_t count = candidates.count();

    // The candidates lie all over the catalogue: ask for the parts of them the
    // passes read at once, so that their loads from memory overlap.
    // (Positions outside the list are left to the passes, which raise on them.)
    for (const int32_t position : candidates) {
        if (position < 1 || position > items.count()) continue;
        const typRateItem& item = items[position];
        __builtin_prefetch(&item.Status);
        __builtin_prefetch(&item.EndDate);
        __builtin_prefetch(&item.EndRatePeriod);
        __builtin_prefetch(&item.ServiceMinimum);
        __builtin_prefetch(&item.SelectedFlag);
    }

    // Pass 1: eligibility; the tests stop at the first that fails.
    for (int32_t i = 1; i <= count; ++i) {
        typRateItem& item = items[candidates[i]];
        item.SelectedFlag = false;
        if (item.Status.toInt16() != 0) continue;
        if (!blnIsWithinDates(item, datPeriodStartDate, datPeriodEndDate)) continue;
        if (!blnIsRatePeriodMatch(item, intPeriodNumber)) continue;
        item.SelectedFlag = true;
    }

    // Pass 2: service tiers. Counts and lists are read only when a marked item
    // needs them, and only the first read of each asks for fresh data.
    bool blnFirstCountLoad = true;
    bool blnFirstListLoad = true;
    for (int32_t i = 1; i <= count; ++i) {
        typRateItem& item = items[candidates[i]];
        if (!item.SelectedFlag) continue;
        const int32_t lngMinimum = item.ServiceMinimum.toInt32();
        const int32_t lngMaximum = item.ServiceMaximum.toInt32();
        if (lngMinimum <= 0 && lngMaximum <= 0) continue;
        int32_t lngTierValue = 0;
        if (item.ServiceTierOverrideFlag) {
            if (!blnLoadServiceTypeCounts(vntCustomerKey, blnNewService && blnFirstCountLoad)) return false;
            blnFirstCountLoad = false;
            const int32_t lngIndex = lngFindServiceTypeCount(item.ServiceType);
            lngTierValue = lngIndex >= 1 ? ServiceTypeCounts()[lngIndex].ServiceTypeCount : 0;
        } else {
            if (!blnLoadServiceList(vntCustomerKey, strServiceType, blnNewService && blnFirstListLoad))
                return false;
            blnFirstListLoad = false;
            lngTierValue = lngFindServicePosition(strServiceType, vntServiceKey);
        }
        if (lngMinimum > 0 && lngMinimum > lngTierValue) item.SelectedFlag = false;
        if (lngMaximum > 0 && lngMaximum < lngTierValue) item.SelectedFlag = false;
    }

    // Pass 3: one item per rate category, the highest priority winning and the
    // earlier item among equals. Modifiers and uncategorised items stay. One
    // walk in list order, holding the item each category has kept so far.
    struct typCategoryBest {
        const std::string* strCategory;
        int32_t lngIndex;
        int32_t lngPriority;
    };
    std::vector<typCategoryBest> best;
    for (int32_t i = 1; i <= count; ++i) {
        typRateItem& item = items[candidates[i]];
        if (!item.SelectedFlag || item.RateItemType == "5" || item.RateCategory.empty()) continue;
        const int32_t lngPriority = item.RatePriority.toInt32();
        auto it = std::find_if(best.begin(), best.end(),
                               [&](const typCategoryBest& b) { return *b.strCategory == item.RateCategory; });
        if (it == best.end()) {
            best.push_back(typCategoryBest{&item.RateCategory, i, lngPriority});
        } else if (lngPriority > it->lngPriority) {
            items[candidates[it->lngIndex]].SelectedFlag = false;
            it->lngIndex = i;
            it->lngPriority = lngPriority;
        } else {
            item.SelectedFlag = false;
        }
    }

    // Pass 4: quantity minimum. The quantity is read once per call, with the
    // code of the first item that needs it.
    bool blnQuantityRead = false;
    int32_t lngQuantity = 0;
    for (int32_t i = 1; i <= count; ++i) {
        typRateItem& item = items[candidates[i]];
        if (!item.SelectedFlag || !item.UseQuantityFlag) continue;
        if (!blnQuantityRead) {
            std::string strResponse;
            if (!blnGetServiceInfoResponse(vntServiceKey, item.QuantityInfoCode, strResponse)) return false;
            lngQuantity = lngResponseQuantity(strResponse);
            blnQuantityRead = true;
        }
        const int32_t lngMinimum = item.QuantityMinimum.toInt32();
        if (lngMinimum > 0 && lngMinimum > lngQuantity) item.SelectedFlag = false;
    }
    return true;
}

}  // namespace rating
