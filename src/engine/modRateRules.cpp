// modRate, charge rules: percentage modifiers of a rate category, category
// minimums and quantity charges split over quantity tiers. They read the
// candidate list of the current call and only its marked items.
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "context/RatingTrace.h"
#include "core/ThreadState.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "engine/modRate.h"
#include "format/modUtility.h"

namespace rating {
namespace {

int32_t checkedInt32(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        raiseOverflow();
    return static_cast<int32_t>(value);
}

// The marked items of one item type and quantity code (the quantity tiers of
// a charge), in candidate order, made once per selection for each pair asked
// for; the marks are read live (they are only ever cleared after the
// selection, so no other candidate can be a marked tier).
struct QuantityTierItems {
    uint64_t selection = 0;
    bool blnMade = false;
    struct Tiers {
        std::string strRateItemType;
        std::string strQuantityInfoCode;
        std::vector<int32_t> items;  // rate item positions
    };
    // A few pairs per candidate list; a list stays where it is while others
    // are added. The first `used` are this candidate list's; the others are
    // kept, with their storage, for the next candidate lists.
    std::deque<Tiers> lists;
    size_t used = 0;
};

const std::vector<int32_t>& markedQuantityTiers(const std::string& strRateItemType,
                                                const std::string& strQuantityInfoCode) {
    const uint64_t selection = selectionNumber();
    QuantityTierItems& cache = threadState<QuantityTierItems>();
    if (!cache.blnMade || cache.selection != selection) {
        cache.used = 0;
        cache.selection = selection;
        cache.blnMade = true;
    }
    for (size_t k = 0; k < cache.used; ++k) {
        const QuantityTierItems::Tiers& tiers = cache.lists[k];
        if (tiers.strRateItemType == strRateItemType && tiers.strQuantityInfoCode == strQuantityInfoCode)
            return tiers.items;
    }
    if (cache.used == cache.lists.size()) cache.lists.emplace_back();
    QuantityTierItems::Tiers& tiers = cache.lists[cache.used++];
    tiers.strRateItemType = strRateItemType;
    tiers.strQuantityInfoCode = strQuantityInfoCode;
    tiers.items.clear();
    const List<typRateItem>& items = RateItems();
    const List<RateItemSelection>& selections = rateItemSelections();
    // A one-character type (not NUL) is compared with the selection record's
    // copy first, so the items of other kinds are not read.
    const char typeCode = rateItemTypeCode(strRateItemType);
    for (const int32_t position : selectedRateItems()) {
        if (typeCode != '\0' && selections[position].typeCode != typeCode) continue;
        const typRateItem& item = items[position];
        if (item.RateItemType == strRateItemType && item.QuantityInfoCode == strQuantityInfoCode)
            tiers.items.push_back(position);
    }
    return tiers.items;
}

}  // namespace

void ApplyCurrencyAmountModifiersDbl(double& dblAmount, const std::string& strRateCategory,
                                     bool blnHighestPriorityOnly) {
    const List<typRateItem>& items = RateItems();
    RatingTrace* const trace = ratingTrace();
    int32_t lngBestPriority = 0;
    double dblBestModifier = 0.0;
    int32_t lngBest = 0;  // the best modifier's position, for the observer
    // The marks are read again: the list is the selection's, and marks may
    // only have been cleared since.
    for (const int32_t position : selectedModifiers()) {
        const typRateItem& item = items[position];
        if (!isRateItemSelected(position)) continue;
        if (item.RateCategory != strRateCategory && item.RateCategory != "*") continue;
        if (blnHighestPriorityOnly) {
            const int32_t lngPriority = item.RatePriority.toInt32();
            if (lngPriority > lngBestPriority) {
                lngBestPriority = lngPriority;
                dblBestModifier = item.CurrencyAmountModifier.toDouble();
                lngBest = position;
            }
        } else {
            const double dblBefore = dblAmount;
            const double dblModifier = item.CurrencyAmountModifier.toDouble();
            dblAmount = (1.0 - dblModifier) * dblAmount;
            if (trace) trace->modifierApplied(position, dblModifier, dblBefore, dblAmount);
        }
    }
    if (blnHighestPriorityOnly) {
        const double dblBefore = dblAmount;
        dblAmount = (1.0 - dblBestModifier) * dblAmount;
        if (trace && lngBest != 0) trace->modifierApplied(lngBest, dblBestModifier, dblBefore, dblAmount);
    }
}

void ApplyCurrencyAmountModifiers(Money& curAmount, const std::string& strRateCategory,
                                  bool blnHighestPriorityOnly) {
    double dblAmount = curAmount.toDouble();
    ApplyCurrencyAmountModifiersDbl(dblAmount, strRateCategory, blnHighestPriorityOnly);
    curAmount = Money::fromDouble(dblAmount);
    if (RatingTrace* const trace = ratingTrace()) trace->amountModified(dblAmount, curAmount);
}

void ApplyCategoryMinimum(Money& curAmount, const std::string& strRateCategory) {
    for (const typCategoryMinimum& minimum : CategoryMinimums()) {
        if (minimum.RateCategory != strRateCategory) continue;
        const Money curBefore = curAmount;
        if (minimum.MinimumAmount > curAmount) curAmount = minimum.MinimumAmount;
        if (RatingTrace* const trace = ratingTrace())
            trace->minimumApplied(strRateCategory, minimum.MinimumAmount, curBefore, curAmount);
        return;  // only the first record of the category counts
    }
}

Money curFindQuantityTierAmount(const std::string& strRateItemType, const std::string& strQuantityInfoCode,
                                int32_t lngQuantity) {
    const Money curNoTier = Money::fromInteger(-1);
    Money curBest = curNoTier;
    const List<typRateItem>& items = RateItems();
    for (const int32_t position : markedQuantityTiers(strRateItemType, strQuantityInfoCode)) {
        const typRateItem& item = items[position];
        if (!isRateItemSelected(position)) continue;
        if (!(item.QuantityMinimum.toInt32() < lngQuantity)) continue;
        const Money curAmount = item.CurrencyAmount.toMoney();
        if (curBest == curNoTier || curAmount < curBest) curBest = curAmount;
    }
    return curBest < Money() ? Money() : curBest;
}

void CalculateQuantityCharges(const Value& vntServiceKey, const std::string& strRateItemType,
                              const std::string& strRateCategory, const std::string& strQuantityInfoCode,
                              const Value& vntDecimalPlaces, double dblProrationRatio) {
    List<typQuantityCharge>& lines = QuantityCharges();
    lines.clear();
    std::string strResponse;
    RatingTrace* const trace = ratingTrace();
    // A failed read leaves the list empty and every mark as it was; the caller goes on.
    if (!blnGetServiceInfoResponse(vntServiceKey, strQuantityInfoCode, strResponse)) {
        if (trace) trace->quantityCharge(strQuantityInfoCode, false, strResponse, 0, {});
        return;
    }
    const Value response(strResponse);
    const int32_t lngQuantity = response.isNumeric() ? response.toInt32() : 0;
    std::string strDescription;
    blnGetServiceInfoDescription(strQuantityInfoCode, strDescription);
    const int16_t intDecimals = vntDecimalPlaces.toInt16();

    const List<typRateItem>& items = RateItems();
    const std::vector<int32_t>& tiers = markedQuantityTiers(strRateItemType, strQuantityInfoCode);
    if (trace) trace->quantityCharge(strQuantityInfoCode, true, strResponse, lngQuantity, tiers);
    // The tier amount depends on the marks, which this loop leaves alone: it
    // is the same for every tier that asks for it, so it is found once.
    bool blnTierAmountFound = false;
    Money curTierAmount;
    for (const int32_t position : tiers) {
        const typRateItem& item = items[position];
        if (!isRateItemSelected(position)) continue;
        const int32_t lngMinimum = item.QuantityMinimum.toInt32();
        if (!(lngMinimum < lngQuantity)) continue;

        if (item.QuantityTierOverrideFlag && !blnTierAmountFound) {
            curTierAmount = curFindQuantityTierAmount(strRateItemType, strQuantityInfoCode, lngQuantity);
            blnTierAmountFound = true;
        }
        Money curPrice = item.QuantityTierOverrideFlag ? curTierAmount : item.CurrencyAmount.toMoney();
        const Money curListPrice = curPrice;  // before the modifiers
        ApplyCurrencyAmountModifiers(curPrice, strRateCategory, false);

        const int32_t lngMaximum = item.QuantityMaximum.toInt32();
        const int32_t lngUpper = (lngMaximum != 0 && lngMaximum <= lngQuantity) ? lngMaximum : lngQuantity;
        int32_t lngTierQuantity = checkedInt32(int64_t{lngUpper} - lngMinimum);
        const int32_t lngUncharged = lngTierQuantity;  // before rounding up to increments
        const int32_t lngIncrement = item.QuantityIncrement.toInt32();
        if (lngIncrement == 0) raiseDivisionByZero();
        // Round the tier quantity up to whole increments.
        const double dblIncrements = static_cast<double>(lngTierQuantity) / lngIncrement;
        if (dblIncrements != std::floor(dblIncrements))
            lngTierQuantity =
                checkedInt32((static_cast<int64_t>(std::floor(dblIncrements)) + 1) * lngIncrement);

        // Price x quantity / increment in double: only the charge itself must fit Money.
        const Money curFull =
            Money::fromDouble(curPrice.toDouble() * static_cast<double>(lngTierQuantity) / lngIncrement);
        const Money curProrated =
            dblProrationRatio == 1.0 ? curFull : Money::fromDouble(curFull.toDouble() * dblProrationRatio);

        typQuantityCharge& line = lines.add();
        line.Description = strDescription;
        line.Quantity = lngTierQuantity;
        line.PricePerIncrement = curPrice;
        line.Increment = lngIncrement;
        line.FullCharge = curRound(curFull, intDecimals);
        line.ProratedCharge = curRound(curProrated, intDecimals);
        if (trace)
            trace->quantityLine(TraceQuantityLine{
                position, lngQuantity, lngMinimum, lngMaximum, lngUpper, lngUncharged, lngIncrement,
                lngTierQuantity, item.QuantityTierOverrideFlag, curListPrice, curPrice, curFull,
                dblProrationRatio, curProrated, intDecimals, line.FullCharge, line.ProratedCharge});
    }

    // One call charges every tier of the quantity: the rating pass meets none of them again.
    for (const int32_t position : tiers) setSelectedFlag(position, false);
}

}  // namespace rating
