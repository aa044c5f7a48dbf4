// modRate: the rating of one service for one billing period: the driver, the
// period number, rate item selection, the charge rules, the one-time, periodic
// and usage charges with their descriptions, and the working lists of a call.
//
// The rating engine traps no run-time error: a division by zero (a
// RatePeriodInterval, QuantityIncrement or UnitIncrement of 0, a prorated
// charge with intTotalDaysInPeriod of 0 or less), an overflow (Money, a 16-bit
// day or period count) or a failed conversion raises Error out of
// blnRatePeriod and so out of Main::RatePeriod.
//
// Decisions where the rules leave a choice:
// - A service start date that is not Null goes through the standard date
//   conversion: a date as it is, a number as a day serial, text in ISO or
//   month/day/year form; other text raises the type-mismatch Error.
// - The period number walk counts in 16 bits: a period start more than 32,767
//   intervals after the service start raises the overflow Error.
// - Day counts (the days of the period, the chargeable days) are 16-bit and
//   raise the overflow Error beyond that range.
// - ProrationAmount is the ratio x 100 rounded to 2 decimals for every
//   periodic item; an item without ProrateFlag has ratio 1 and so shows 100.
// - Period-number arithmetic in blnIsRatePeriodMatch is done in 32 bits, so no
//   pair of 16-bit bounds can overflow it.
// - A usage call empties UsageCharges and the usage cache together, so each
//   call reads usage afresh: re-rating after the usage was flagged charges
//   nothing twice, and usage recorded between two calls is seen.
// - The usage journal takes each unit type once, by exact comparison of the
//   whole code (letter case counts), in the order of its first line; a unit
//   type that produced no line is neither journaled nor flagged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "core/List.h"
#include "data/modDBRate.h"

namespace rating {

// A category minimum of the current call (rate items of kind "6").
struct typCategoryMinimum {
    std::string RateCategory;
    Money MinimumAmount;
};

// One quantity tier line of the current quantity charge.
struct typQuantityCharge {
    std::string Description;
    int32_t Quantity = 0;     // the tier's quantity, rounded up to whole increments
    Money PricePerIncrement;  // after modifiers
    int32_t Increment = 0;
    Money FullCharge;      // before proration, rounded with curRound
    Money ProratedCharge;  // after proration, rounded with curRound: the amount posted
};

// One usage charge line of the current usage call.
struct typUsageCharge {
    std::string UnitType;
    Value UseDate;  // Null for the whole period, else the usage day
    std::string AccountCode;
    std::string Description;
    Money Amount;
    std::string EntryDescription;
};

// The working lists of the current rating call (per thread).
List<typCategoryMinimum>& CategoryMinimums();
List<typQuantityCharge>& QuantityCharges();
List<typUsageCharge>& UsageCharges();

// The twenty arguments of one RatePeriod call, in their order, as
// Main::RatePeriod passes them on: the driver and the selection read them
// here, where the host's objects lie (nothing is copied). They must not change
// while the call runs; a text that is one of strRecords would, when the
// records are reset, so Main::RatePeriod then passes private copies of the
// texts.
struct RatePeriodRequest {
    const Value& vntCustomerKey;
    const std::string& strCurrencyCode;
    const Value& vntServiceKey;
    const std::string& strServiceID;
    const std::string& strServiceType;
    const std::string& strServicePeriod;
    const std::string& strPackageID;
    const std::string& strPromotionID;
    const Value& vntServiceStartDate;
    const Value& vntServiceEndDate;  // accepted, not used
    Date datPostDate;
    const Value& vntPeriodEndDay;
    Date datPeriodStartDate;
    Date datPeriodEndDate;
    int16_t intTotalDaysInPeriod;
    const std::string& strRateItemType;
    bool blnPrepaid;
    bool blnNewService;
    // In: the free days left over from earlier periods; out (on success only):
    // the free days this period leaves.
    int16_t& intUnusedFreeDays;
    // Out: reset to one empty element, then the journal records on success.
    std::vector<std::string>& strRecords;
};

// Rates one service for one billing period and one kind of charge. Returns
// false with the reason in the error text; raises Error for run-time failures
// of the arithmetic.
bool blnRatePeriod(const RatePeriodRequest& request);
// The rate item (its position in RateItems) that the rating pass of this
// thread's current or last call was rating when that call raised or failed;
// 0 when it raised elsewhere (the selection, the journal) or did not. For a
// host's message about a raised call.
int32_t rateItemInHand();

// The 1-based number of the billing interval (laid end to end from the service
// start) whose last day is on or after datPeriodStartDate; 0 with a message
// appended when it cannot be determined. Raises the overflow Error when more
// than 32,767 intervals lie before the period start.
int16_t intGetPeriodNumber(const Value& vntPeriodEndDay, int16_t intServiceInterval,
                           const std::string& strServiceIntervalUnit, const Value& vntServiceStartDate,
                           Date datPeriodStartDate);

// Rebuilds the candidate list of the service's rates and marks (SelectedFlag)
// the candidates that apply in period intPeriodNumber of the request. Reads
// the request's customer and service keys, currency, service type and period,
// package, promotion, period dates and new-service flag. False when a load
// that a test needs fails (its message is in the error text).
bool blnSelectRateItems(const RatePeriodRequest& request, int16_t intPeriodNumber);
// The candidates the last selection marked, in candidate order (empty after a
// selection that failed). Marks are only ever cleared after the selection, so
// a walk over the marked candidates needs only these, reading each mark as it
// goes.
const std::vector<int32_t>& selectedRateItems();
// Those of them that are modifiers (kind "5"), in the same order.
const std::vector<int32_t>& selectedModifiers();
// Counts the selections made on this thread: what is derived from the marked
// candidates holds while it is the same.
uint64_t selectionNumber();
// True when the item's validity dates overlap the period, end days included.
bool blnIsWithinDates(const typRateItem& item, Date datPeriodStartDate, Date datPeriodEndDate);
// True when StartRatePeriod <= n <= EndRatePeriod and (n - StartRatePeriod) is
// a multiple of RatePeriodInterval. Raises division by zero for an interval 0.
bool blnIsRatePeriodMatch(const typRateItem& item, int16_t intPeriodNumber);

// Applies the marked percentage modifiers (kind "5") of the category (or "*")
// to the amount, in place.
void ApplyCurrencyAmountModifiers(Money& curAmount, const std::string& strRateCategory,
                                  bool blnHighestPriorityOnly);
void ApplyCurrencyAmountModifiersDbl(double& dblAmount, const std::string& strRateCategory,
                                     bool blnHighestPriorityOnly);
// Raises the amount to the first category minimum of the category when it is below it.
void ApplyCategoryMinimum(Money& curAmount, const std::string& strRateCategory);
// Fills QuantityCharges with one line per marked tier of the type and code that
// the service's quantity reaches, then clears the marks of all those tiers.
void CalculateQuantityCharges(const Value& vntServiceKey, const std::string& strRateItemType,
                              const std::string& strRateCategory, const std::string& strQuantityInfoCode,
                              const Value& vntDecimalPlaces, double dblProrationRatio);
// The lowest CurrencyAmount among the marked tiers that the quantity reaches; 0 when none.
Money curFindQuantityTierAmount(const std::string& strRateItemType, const std::string& strQuantityInfoCode,
                                int32_t lngQuantity);

}  // namespace rating
