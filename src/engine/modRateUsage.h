// modRateUsage: the price of the metered usage of one usage rate item for the
// period being rated, or for one usage day of it, appended as a line to
// UsageCharges; and the unit tier override rate.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/UsageQuantity.h"

namespace rating {

// Prices the usage held for the item's unit type (the whole period when
// vntUseDate is Null, else that day) and appends at most one line to
// UsageCharges. No usage, or usage not above UnitMinimum, is success without a
// line. False with a message when the usage or the unit type is not held.
// Raises division by zero for a UnitIncrement of 0 and overflow when the
// number of increments leaves the 32-bit range or the amount the Money range.
bool blnCalculateUsageCharge(int32_t lngRateItemIndex, int32_t lngCurrencyIndex,
                             const std::string& strEntryDescription, const Value& vntUseDate);

// The lowest CurrencyAmount among the marked usage items (kind "4") of the
// unit type whose UnitMinimum is below the usage; 0 when there is none.
// The unit minimums and the usage are compared as exact decimals; the double
// form takes the usage as its shortest decimal.
double dblFindUnitTierAmount(const std::string& strUnitType, double dblUsage);
double dblFindUnitTierAmount(const std::string& strUnitType, const QuantityDecimal& decUsage);

}  // namespace rating
