// modUtility: money rounding, value helpers, money formatting and billing
// interval end dates. No state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

namespace rating {

// Nearest with halves away from zero, to intDecimals places (4 or more: unchanged).
// Raises an overflow Error when amount x 10^decimals leaves the Money range.
Money curRound(Money curAmount, int16_t intDecimals);
// Away from zero.
Money curRoundUp(Money curAmount, int16_t intDecimals);
// Toward zero.
Money curRoundDown(Money curAmount, int16_t intDecimals);
// floor(value x 10^decimals + 0.5) / 10^decimals: halves toward +infinity.
// Raises an overflow Error when the product is not finite.
double dblRound(double dblValue, int16_t intDecimals);
// Rounds by a rounding-method code: 0 curRoundDown, 2 curRoundUp, else curRound.
Money roundByMethod(Money curAmount, int16_t intDecimals, int16_t intMethod);

// 0 when equal (two Nulls too), 1 when the first is Null or below the second,
// -1 otherwise: the opposite sign of Value::compare (a positive result means
// the second value is the greater).
int16_t intCompareValues(const Value& vntFirst, const Value& vntSecond);
// The value as a 16-bit integer (halves to even); on failure the fallback
// converted the same way (without fallback), else 0. Never raises.
int16_t intSafeInteger(const Value& vntValue, const std::optional<Value>& vntFallback = std::nullopt);

// The amount formatted with a display pattern; "" when the pattern is rejected.
std::string strFormatMoney(Money curAmount, const std::string& strFormat);

// The last day of the interval starting on datStartDate, into vntEndDate.
// Returns "" on success, else a phrase such as "interval unit is invalid".
std::string strGetIntervalEndDate(Date datStartDate, const Value& vntIntervalLength,
                                  const std::string& strIntervalUnit, const Value& vntDayOfMonth,
                                  Value& vntEndDate);

// The arguments of strGetIntervalEndDate, read and found valid: length above
// 0, unit 'D', 'W' or 'M', day of month 1-31 (read for 'M' only, else 0).
struct BillingInterval {
    int32_t length = 0;
    char unit = 0;
    int dayOfMonth = 0;
};
// Reads them as strGetIntervalEndDate does: "" when valid, else its phrase.
std::string readInterval(const Value& vntIntervalLength, const std::string& strIntervalUnit,
                         const Value& vntDayOfMonth, BillingInterval& interval);
// The last day of the interval starting on datStartDate.
Date intervalEndDate(Date datStartDate, const BillingInterval& interval);

}  // namespace rating
