// modUtility: money rounding, value helpers, money formatting, interval end dates.
#include "format/modUtility.h"

#include <cmath>

#include <rating/Error.h>

#include "core/Format.h"

namespace rating {
namespace {

// What happens to the digits beyond the wanted places. Up and Down are measured from zero, not
// along the number line: at 0 decimals -1.2 becomes -2 with Up and -1 with Down.
enum class Rounding { Nearest, Up, Down };

// 10^decimals as Money (raises overflow beyond the Money range). A negative
// count is treated as 0: no caller passes one.
Money scaleFor(int16_t intDecimals) {
    Money scale = Money::fromInteger(1);
    // More than 14 decimals raise even for a zero amount: 10^15 held in ten-thousandths is 10^19,
    // beyond 64 bits.
    for (int16_t i = 0; i < intDecimals; ++i) scale = scale * 10;
    return scale;
}

// Scales the amount so that the wanted digits are whole, settles the remainder, then scales back.
// 2.345 to 2 places: the product 234.5 has raw 2345000, truncated is 234 and the remainder 5000,
// so Nearest gives 235, returned as raw 23500, which is 2.35.
Money roundMoney(Money curAmount, int16_t intDecimals, Rounding how) {
    const Money scale = scaleFor(intDecimals);
    // amount x scale, a Money product exact for up to 4 decimals.
    const Money product = curAmount * (scale.raw() / Money::kScale);
    const int64_t raw = product.raw();
    const int64_t truncated = raw / Money::kScale;  // toward zero
    int64_t whole = truncated;
    switch (how) {
        case Rounding::Nearest:
            // trunc(product - 0.5) below zero, else trunc(product + 0.5): one
            // more unit away from zero when the fraction is half or more.
            // Taken from the remainder, since adding the half could leave the
            // range next to its ends.
            if (curAmount.raw() < 0) {
                if (raw % Money::kScale <= -Money::kScale / 2) whole = truncated - 1;
            } else {
                if (raw % Money::kScale >= Money::kScale / 2) whole = truncated + 1;
            }
            break;
        case Rounding::Up:
            // The sign comes from the amount because truncated may be 0: -0.001 to 2 places scales
            // to -0.1, truncates to 0 and must become -0.01.
            if (raw % Money::kScale != 0) whole = curAmount.raw() >= 0 ? truncated + 1 : truncated - 1;
            break;
        case Rounding::Down:
            break;
    }
    // whole / scale, exactly: in ten-thousandths that is whole x 10^(4 - decimals).
    // (Through a double the quotient loses the last digits of amounts above
    // about 10^11: 5169524100432.39 came back as 5169524100432.3896.)
    int64_t resultRaw = whole;
    // Starts at 0 for a negative count, matching scaleFor. The check is needed because rounding
    // away from zero can pass the end of the range although the product fitted.
    for (int16_t i = intDecimals < 0 ? 0 : intDecimals; i < 4; ++i)
        if (__builtin_mul_overflow(resultRaw, int64_t{10}, &resultRaw)) raiseOverflow();
    // Beyond 4 places the product has no remainder and whole carries extra zeros, so these
    // divisions are exact and give the amount back.
    for (int16_t i = 4; i < intDecimals; ++i) resultRaw /= 10;
    return Money::fromRaw(resultRaw);
}

}  // namespace

Money curRound(Money curAmount, int16_t intDecimals) {
    return roundMoney(curAmount, intDecimals, Rounding::Nearest);
}
Money curRoundUp(Money curAmount, int16_t intDecimals) {
    return roundMoney(curAmount, intDecimals, Rounding::Up);
}
Money curRoundDown(Money curAmount, int16_t intDecimals) {
    return roundMoney(curAmount, intDecimals, Rounding::Down);
}

Money roundByMethod(Money curAmount, int16_t intDecimals, int16_t intMethod) {
    switch (intMethod) {
        case 0:
            return curRoundDown(curAmount, intDecimals);
        case 2:
            return curRoundUp(curAmount, intDecimals);
        default:
            return curRound(curAmount, intDecimals);
    }
}

// Unlike curRound, negative halves go up: -2.5 to 0 places gives -2 here and -3 there.
double dblRound(double dblValue, int16_t intDecimals) {
    // 10^0 to 10^22 are exact doubles, which pow gives too.
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // A negative count is not treated as 0 here: -2 rounds to hundreds.
    const double scale =
        intDecimals >= 0 && intDecimals <= 22 ? kPowers[intDecimals] : std::pow(10.0, intDecimals);
    const double product = dblValue * scale;
    // Also catches a value that was already infinite or NaN.
    if (!std::isfinite(product)) raiseOverflow();
    return std::floor(product + 0.5) / scale;
}

int16_t intCompareValues(const Value& vntFirst, const Value& vntSecond) {
    const bool firstNull = vntFirst.isNull(), secondNull = vntSecond.isNull();
    // Nulls are settled before compare is called, and rank below every other value.
    if (firstNull && secondNull) return 0;
    if (firstNull) return 1;
    if (secondNull) return -1;
    const int c = vntFirst.compare(vntSecond);
    if (c == 0) return 0;
    return c < 0 ? 1 : -1;
}

int16_t intSafeInteger(const Value& vntValue, const std::optional<Value>& vntFallback) {
    try {
        return vntValue.toInt16();
    } catch (...) {
    }
    // The inner call gets no fallback of its own, so the recursion ends after one step.
    return vntFallback ? intSafeInteger(*vntFallback) : int16_t{0};
}

std::string strFormatMoney(Money curAmount, const std::string& strFormat) {
    try {
        return formatValue(Value(curAmount), strFormat);
    } catch (...) {
        return "";
    }
}

std::string strGetIntervalEndDate(Date datStartDate, const Value& vntIntervalLength,
                                  const std::string& strIntervalUnit, const Value& vntDayOfMonth,
                                  Value& vntEndDate) {
    BillingInterval interval;
    const std::string strPhrase = readInterval(vntIntervalLength, strIntervalUnit, vntDayOfMonth, interval);
    if (!strPhrase.empty()) return strPhrase;
    // Reached only with a valid interval; when a phrase is returned, vntEndDate keeps its old
    // value.
    vntEndDate = Value(intervalEndDate(datStartDate, interval));
    return "";
}

// Checks length, then unit, then day, and returns the phrase of the first failure; interval is
// assigned only once all have passed.
std::string readInterval(const Value& vntIntervalLength, const std::string& strIntervalUnit,
                         const Value& vntDayOfMonth, BillingInterval& interval) {
    if (!vntIntervalLength.isNumeric()) return "interval length is missing";
    // A failed conversion gives 0 and so is reported as invalid instead of raising.
    const int32_t length = intSafeInteger(vntIntervalLength);
    if (length <= 0) return "interval length is invalid";
    int d = 0;
    // Units match whole and by case: "m" is invalid.
    if (strIntervalUnit == "M") {
        if (!vntDayOfMonth.isNumeric()) return "interval day of month is missing";
        d = intSafeInteger(vntDayOfMonth);
        if (d < 1 || d > 31) return "interval day of month is invalid";
    } else if (strIntervalUnit != "D" && strIntervalUnit != "W") {
        return strIntervalUnit.empty() ? "interval unit is missing" : "interval unit is invalid";
    }
    interval = BillingInterval{length, strIntervalUnit[0], d};
    return "";
}

Date intervalEndDate(Date datStartDate, const BillingInterval& interval) {
    const int32_t length = interval.length;
    // The start day counts as the first day, hence the -1: one week from the 3rd ends on the 9th.
    if (interval.unit == 'D') return datStartDate.addDays(length - 1);
    if (interval.unit == 'W') return datStartDate.addDays(7 * length - 1);
    int y = 0, mo = 0, dd = 0;
    datStartDate.toYmd(y, mo, dd);
    // A start on or before the billing day makes this month's billing day the first end. With day
    // 15 and length 1, 10 January ends on 15 January, 20 January on 15 February.
    const int m = dd <= interval.dayOfMonth ? mo + length - 1 : mo + length;
    // m may run past 12, so it is made zero-based to carry years: m = 14 gives the next year,
    // month 2.
    const int endYear = y + (m - 1) / 12;
    const int endMonth = (m - 1) % 12 + 1;
    const int last = Date::daysInMonth(endYear, endMonth);
    // A billing day the month lacks becomes its last day, such as 31 in April giving 30.
    return Date::fromYmd(endYear, endMonth, interval.dayOfMonth > last ? last : interval.dayOfMonth);
}

}  // namespace rating
