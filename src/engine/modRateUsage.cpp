// modRateUsage: usage above the unit minimum, capped at the unit maximum,
// counted in whole increments and priced at the item's rate after the
// modifiers of its category; rounded by the Usage setting and described in
// words built from the settings.
//
// Quantities (the usage total, the unit minimum, maximum and increment) are
// exact decimals (core/UsageQuantity.h): the total is the exact sum of its
// rows, each item quantity the shortest decimal of its double. They are
// compared, and the tier usage and its count of increments worked out, exactly
// in decimal, so a tier usage that is a whole number of increments is never
// counted one increment up because of binary noise, no digit of a byte count
// is lost, and the description shows the decimal as it is.
#include "engine/modRateUsage.h"

#include <cmath>
#include <limits>

#include "context/ComponentState.h"
#include "context/RatingTrace.h"
#include "core/UsageQuantity.h"
#include "data/modDBCurrency.h"
#include "data/modDBRate.h"
#include "data/modDBUnitType.h"
#include "data/modDBUsage.h"
#include "engine/modRate.h"
#include "format/modFormat.h"
#include "format/modUtility.h"

namespace rating {

double dblFindUnitTierAmount(const std::string& strUnitType, double dblUsage) {
    return dblFindUnitTierAmount(strUnitType, quantityDecimal(dblUsage));
}

double dblFindUnitTierAmount(const std::string& strUnitType, const QuantityDecimal& decUsage) {
    double dblBest = -1.0;
    const List<int32_t>& candidates = CandidateRateItems();
    const List<typRateItem>& items = RateItems();
    const List<RateItemSelection>& selections = rateItemSelections();
    for (int32_t i = 1; i <= candidates.count(); ++i) {
        // The kind and the mark, from the selection record: other items are not read.
        const RateItemSelection& s = selections[candidates[i]];
        if (s.typeCode != '4' || !s.blnSelected) continue;
        const typRateItem& item = items[candidates[i]];
        if (item.UnitType != strUnitType) continue;
        if (compareQuantities(quantityDecimal(item.UnitMinimum.toDouble()), decUsage) != -1) continue;
        const double dblAmount = item.CurrencyAmount.toDouble();
        if (dblBest == -1.0 || dblAmount < dblBest) dblBest = dblAmount;
    }
    return dblBest < 0.0 ? 0.0 : dblBest;
}

bool blnCalculateUsageCharge(int32_t lngRateItemIndex, int32_t lngCurrencyIndex,
                             const std::string& strEntryDescription, const Value& vntUseDate) {
    const typRateItem& item = RateItems()[lngRateItemIndex];
    const int32_t lngUsageIndex = lngFindUsage(item.UnitType);
    if (lngUsageIndex < 1) {
        AddErrorMessage("Unexpected error - invalid lngUsageIndex in blnCalculateUsageCharge.");
        return false;
    }
    const int32_t lngUnitTypeIndex = lngFindUnitType(item.UnitType);
    if (lngUnitTypeIndex < 1) {
        AddErrorMessage("Unit type '" + item.UnitType + "' not found.");
        return false;
    }
    const RatingSettings& settings = ratingSettings();
    const typUsageSummary& summary = UsageSummaries()[lngUsageIndex];

    std::string strDayText;  // the day's text, for a charge by day
    QuantityDecimal decUsage;
    if (item.CalcByDayFlag) {
        strDayText = formatKept(vntUseDate, settings.DateFormat);
        const Date datUseDate = vntUseDate.toDate();
        for (const typUsageDay& day : summary.DailyUsage) {
            if (day.datUseDate == datUseDate) {
                decUsage = day.decUsage;
                break;
            }
        }
    } else {
        decUsage = summary.decPeriodUsage;
    }
    const double dblUsage = quantityDouble(decUsage);
    const QuantityDecimal kZero;
    // Not above 0 (a NaN total included, as a double comparison would take it).
    if (compareQuantities(decUsage, kZero) != 1) {
        if (RatingTrace* const trace = ratingTrace())
            trace->usageCharged(TraceUsage{
                .lngRateItemIndex = lngRateItemIndex, .vntUseDate = vntUseDate, .dblUsage = dblUsage});
        return true;
    }
    const QuantityDecimal decUnitMinimum = quantityDecimal(item.UnitMinimum.toDouble());
    const double dblUnitMinimum = quantityDouble(decUnitMinimum);
    if (compareQuantities(decUnitMinimum, decUsage) != -1) {
        if (RatingTrace* const trace = ratingTrace())
            trace->usageCharged(TraceUsage{.lngRateItemIndex = lngRateItemIndex,
                                           .vntUseDate = vntUseDate,
                                           .dblUsage = dblUsage,
                                           .dblUnitMinimum = dblUnitMinimum});
        return true;
    }

    double dblRate = item.UnitTierOverrideFlag ? dblFindUnitTierAmount(item.UnitType, decUsage)
                                               : item.CurrencyAmount.toDouble();
    const double dblPrice = dblRate;  // before the modifiers
    ApplyCurrencyAmountModifiersDbl(dblRate, item.RateCategory, false);

    const QuantityDecimal decUnitMaximum = quantityDecimal(item.UnitMaximum.toDouble());
    const double dblUnitMaximum = quantityDouble(decUnitMaximum);
    const int intMaximumToUsage = compareQuantities(decUnitMaximum, decUsage);
    const bool blnCapped = !decUnitMaximum.isZero() && (intMaximumToUsage == -1 || intMaximumToUsage == 0);
    const QuantityDecimal& decUpper = blnCapped ? decUnitMaximum : decUsage;
    const double dblUpper = quantityDouble(decUpper);

    const QuantityDecimal decIncrement = quantityDecimal(item.UnitIncrement.toDouble());
    const double dblIncrement = quantityDouble(decIncrement);
    if (decIncrement.isZero()) raiseDivisionByZero();
    QuantityDecimal decTierUsage;
    double dblTierUsage = 0.0;
    double dblIncrements = 0.0;
    std::string strTierUsage;
    if (quantityIncrements(decUpper, decUnitMinimum, decIncrement, decTierUsage, dblIncrements)) {
        dblTierUsage = quantityDouble(decTierUsage);
        strTierUsage = quantityText(decTierUsage);
    } else {
        // Quantities too far apart in scale for an exact count (or not finite): in doubles.
        dblTierUsage = dblUpper - dblUnitMinimum;
        const double dblQuotient = dblTierUsage / dblIncrement;
        dblIncrements = std::floor(dblQuotient);
        if (dblQuotient != dblIncrements) dblIncrements += 1.0;
        strTierUsage = formatNumber(dblTierUsage);
    }
    if (!(dblIncrements >= std::numeric_limits<int32_t>::min() &&
          dblIncrements <= std::numeric_limits<int32_t>::max()))
        raiseOverflow();
    const int32_t lngIncrements = static_cast<int32_t>(dblIncrements);

    const typCurrency& currency = Currencies()[lngCurrencyIndex];
    const Money curAmount = roundByMethod(Money::fromDouble(lngIncrements * dblRate),
                                          currency.DecimalPlaces.toInt16(), settings.Usage);

    const typUnitType& unitType = UnitTypes()[lngUnitTypeIndex];
    // The tier usage is shown as counted, before rounding up to increments.
    std::string strDescription;
    strDescription.reserve(96);
    strDescription += unitType.Description;
    strDescription += settings.UsagePrefix;
    strDescription += strTierUsage;
    strDescription += settings.UsageInfix;
    strDescription += unitType.UnitName;
    strDescription += settings.UsageSuffix;
    strDescription += " x ";
    strDescription += formatKept(Value(dblRate), currency.DisplayFormat);
    if (item.CalcByDayFlag) {
        strDescription += settings.UsageDatePrefix;
        strDescription += strDayText;
        strDescription += settings.UsageDateSuffix;
    }

    if (RatingTrace* const trace = ratingTrace())
        trace->usageCharged(TraceUsage{.lngRateItemIndex = lngRateItemIndex,
                                       .vntUseDate = vntUseDate,
                                       .dblUsage = dblUsage,
                                       .blnCharged = true,
                                       .dblUnitMinimum = dblUnitMinimum,
                                       .dblUnitMaximum = dblUnitMaximum,
                                       .dblUpper = dblUpper,
                                       .dblTierUsage = dblTierUsage,
                                       .dblIncrement = dblIncrement,
                                       .lngIncrements = lngIncrements,
                                       .blnTierOverride = item.UnitTierOverrideFlag,
                                       .dblPrice = dblPrice,
                                       .dblRate = dblRate,
                                       .curUnrounded = Money::fromDouble(lngIncrements * dblRate),
                                       .intRoundingMethod = settings.Usage,
                                       .intDecimals = currency.DecimalPlaces.toInt16(),
                                       .curAmount = curAmount});

    typUsageCharge& line = UsageCharges().add();
    line.UnitType = item.UnitType;
    line.UseDate = vntUseDate;
    line.AccountCode = item.AccountCode;
    line.Description = std::move(strDescription);
    line.Amount = curAmount;
    line.EntryDescription = strEntryDescription;
    return true;
}

}  // namespace rating
