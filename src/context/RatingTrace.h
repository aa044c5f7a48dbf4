// RatingTrace: an observer of the rating engine's decisions (the period
// number, the rate maps matched, why each candidate rate item was selected or
// not, the arithmetic of every charge, the usage read), for tools that explain
// a call, such as `rater explain`.
//
// Off by default: the per-thread component state holds no observer, and every
// place that reports tests the pointer first and makes the event's arguments
// only when there is one. An observer is called on the rating thread while the
// call runs, in the order the engine decides; it must not call the component
// or change its state. Positions name rows of the loaded tables (RateItems,
// RateMaps, Rates, PromotionServiceTypeMaps), which the observer may read
// when it is called and after the call. References passed to an event are
// valid during the event only.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "context/ComponentState.h"
#include "core/ThreadState.h"

namespace rating {

// Why a candidate rate item left the selection (the first rule that failed),
// or why the rating pass passed a selected one over.
enum class TraceRule : uint8_t {
    Status,            // Status is not 0 (value: the status)
    Dates,             // StartDate..EndDate does not overlap the period
    PeriodWindow,      // the period number is outside StartRatePeriod..EndRatePeriod or off its
                       // RatePeriodInterval (value: the period number)
    ServiceMinimum,    // the tier value is below ServiceMinimum (value: the tier value)
    ServiceMaximum,    // the tier value is above ServiceMaximum (value: the tier value)
    CategoryPriority,  // another item of the rate category was kept (other: its position)
    QuantityMinimum,   // the service's quantity is below QuantityMinimum (value: the quantity)
    PrepaidFlag,       // the rating pass: PrepaidFlag differs from the call's prepaid
    ZeroUnitAmount,    // the rating pass: a balance posting whose UnitAmount is 0
};

// What became of a category minimum item (kind "6") of the call.
enum class TraceMinimum : uint8_t {
    Collected,         // its minimum applies to its category in this period
    StartNotNumeric,   // the first period's response is no number
    NotStarted,        // the period number is below the first period
    EndNotNumeric,     // the last period's response is no number
    Ended,             // the period number is above the last period (an end of 0 has none)
    AmountNotNumeric,  // the amount's response is no number
};

// A one-time or periodic charge without quantity, as the driver worked it out.
// (With UseQuantityFlag the amounts are those of the quantity lines.)
struct TraceCharge {
    bool blnQuantity = false;  // UseQuantityFlag: see the quantity lines
    Money curPrice{};          // CurrencyAmount
    Money curFullAmount{};     // after the modifiers and the category minimum, before proration
    bool blnProrate = false;   // ProrateFlag (periodic charges)
    int16_t intDays = 0;       // days of the period, both ends included
    int16_t intUnusedFreeDays = 0;
    int16_t intChargeableDays = 0;  // days - unused free days
    int16_t intTotalDays = 0;       // of a full billing cycle
    double dblRatio = 1.0;          // chargeable days / total days; 1 without proration
    Money curProrated{};            // full amount x chargeable days / total days, before rounding
    int16_t intRoundingMethod = 1;  // the Prorating setting: 0 down, 2 up, else to the nearest
    int16_t intDecimals = 0;
    Money curFullRounded{};  // the full amount rounded (periodic charges show it)
    Money curAmount{};       // the amount rounded: what an item posts
    bool blnPosted = false;  // an entry is written; else the amount is 0 (or no quantity line) and
                             // zero charges are not allowed
};

// One quantity tier line of a quantity charge.
struct TraceQuantityLine {
    int32_t lngRateItemIndex = 0;  // the tier
    int32_t lngQuantity = 0;       // the service's quantity
    int32_t lngMinimum = 0;        // QuantityMinimum
    int32_t lngMaximum = 0;        // QuantityMaximum (0: no maximum)
    int32_t lngUpper = 0;  // the maximum when it is not 0 and not above the quantity, else the quantity
    int32_t lngTierQuantity = 0;   // upper - minimum
    int32_t lngIncrement = 0;      // QuantityIncrement
    int32_t lngCharged = 0;        // the tier quantity rounded up to whole increments
    bool blnTierOverride = false;  // priced at the lowest CurrencyAmount of the tiers reached
    Money curPrice{};              // CurrencyAmount, or the tier override price
    Money curPricePerIncrement{};  // the price after the modifiers
    Money curFull{};               // price x charged / increment, before rounding
    double dblRatio = 1.0;         // the proration ratio
    Money curProrated{};           // full x ratio, before rounding
    int16_t intDecimals = 0;       // the lines round to the nearest, halves away from zero
    Money curFullCharge{};
    Money curProratedCharge{};  // what the line posts
};

// One usage charge of a usage item (kind "4"): for the whole period or one day.
struct TraceUsage {
    int32_t lngRateItemIndex = 0;
    Value vntUseDate{};       // Null: the whole period
    double dblUsage = 0.0;    // of the period or of the day
    bool blnCharged = false;  // false: the usage is 0 or less, or not above the unit minimum
    double dblUnitMinimum = 0.0;
    double dblUnitMaximum = 0.0;  // 0: no maximum
    double dblUpper = 0.0;        // the maximum when it is not 0 and not above the usage, else the usage
    double dblTierUsage = 0.0;    // upper - minimum
    double dblIncrement = 0.0;    // UnitIncrement
    int32_t lngIncrements = 0;    // tier usage / increment, a started increment counting whole
    bool blnTierOverride = false;
    double dblPrice = 0.0;          // CurrencyAmount, or the tier override price
    double dblRate = 0.0;           // the price after the modifiers
    Money curUnrounded{};           // increments x rate
    int16_t intRoundingMethod = 1;  // the Usage setting: 0 down, 2 up, else to the nearest
    int16_t intDecimals = 0;
    Money curAmount{};  // the line's amount
};

class RatingTrace {
public:
    virtual ~RatingTrace() = default;

    // The driver: the period number, and the billing interval that holds the period start.
    virtual void periodNumber(int16_t /*intPeriodNumber*/, Date /*datIntervalStart*/,
                              Date /*datIntervalEnd*/) {}

    // A rate map that matched the call, in map order (lngRateMap in RateMaps):
    // lngRate is the mapped rate's position in Rates, 0 when the rate id was
    // not found; or, with blnRateTaken (and lngRate 0), an earlier map had the
    // rate already (its items are in the candidate list once).
    virtual void rateMapMatched(int32_t /*lngRateMap*/, int32_t /*lngRate*/, bool /*blnRateTaken*/) {}

    // Selection. A candidate left out: the rule, with the rule's value and
    // other position (see TraceRule).
    virtual void candidateDropped(int32_t /*lngRateItemIndex*/, TraceRule /*rule*/, int32_t /*lngValue*/,
                                  int32_t /*lngOther*/) {}
    // A service tier test: the tier value is the customer's number of services
    // of the item's ServiceType (blnByCount, ServiceTierOverrideFlag) or this
    // service's position among the customer's services of its type; blnFresh:
    // the read asked for fresh data (a new service's first read of the call).
    virtual void serviceTier(int32_t /*lngRateItemIndex*/, bool /*blnByCount*/, int32_t /*lngTierValue*/,
                             bool /*blnFresh*/) {}
    // The quantity the quantity minimums are tested against: the response of
    // the first quantity item's QuantityInfoCode.
    virtual void selectionQuantity(int32_t /*lngRateItemIndex*/, const std::string& /*strResponse*/,
                                   int32_t /*lngQuantity*/) {}
    // The selection made: the candidate list and the items selected, in
    // candidate order.
    virtual void selectionMade(std::span<const int32_t> /*candidates*/,
                               std::span<const int32_t> /*selected*/) {}

    // The driver: a category minimum item and its three responses (Empty when
    // not read).
    virtual void categoryMinimum(int32_t /*lngRateItemIndex*/, TraceMinimum /*outcome*/,
                                 const Value& /*vntStart*/, const Value& /*vntEnd*/,
                                 const Value& /*vntAmount*/) {}
    // The rating pass: a selected item of the call's kind is rated (the charge
    // events that follow are its), or passed over.
    virtual void itemRated(int32_t /*lngRateItemIndex*/) {}
    virtual void itemPassedOver(int32_t /*lngRateItemIndex*/, TraceRule /*rule*/) {}

    // The charge rules. One percentage modifier applied (lngModifier its rate
    // item, dblFraction the modifier as a fraction): after = (1 - fraction) x before.
    virtual void modifierApplied(int32_t /*lngModifier*/, double /*dblFraction*/, double /*dblBefore*/,
                                 double /*dblAfter*/) {}
    // A money amount through the modifiers: dblBefore the last product (the
    // amount in double when no modifier applied), curAfter it back to Money.
    virtual void amountModified(double /*dblBefore*/, Money /*curAfter*/) {}
    // The category's first minimum, raising the amount when it is below it.
    virtual void minimumApplied(const std::string& /*strRateCategory*/, Money /*curMinimum*/,
                                Money /*curBefore*/, Money /*curAfter*/) {}
    // A quantity charge: the response read and the quantity (0 when it is no
    // number; blnRead false: the read failed and no line is made), the marked
    // tiers of its type and code (all unmarked after it), then its lines.
    virtual void quantityCharge(const std::string& /*strQuantityInfoCode*/, bool /*blnRead*/,
                                const std::string& /*strResponse*/, int32_t /*lngQuantity*/,
                                std::span<const int32_t> /*tiers*/) {}
    virtual void quantityLine(const TraceQuantityLine& /*line*/) {}
    // A one-time or periodic charge worked out.
    virtual void chargeWorked(const TraceCharge& /*charge*/) {}

    // Usage: a usage read for the call (strServiceCondition: the services
    // counted), each row it read (vntUseDate Null: the period's total), then
    // each usage charge.
    virtual void usageLoaded(const std::string& /*strUnitType*/, bool /*blnByDay*/,
                             const std::string& /*strServiceCondition*/) {}
    virtual void usageRow(const std::string& /*strUnitType*/, const Value& /*vntUseDate*/,
                          double /*dblQuantity*/) {}
    virtual void usageCharged(const TraceUsage& /*usage*/) {}
    // The usage journal: a usage charge line (lngLine, 1-based, in the order
    // the charges were made) rounded to the nearest (halves away from zero)
    // and posted, or passed over (an amount of 0, zero charges not allowed).
    virtual void usageJournalLine(int32_t /*lngLine*/, Money /*curBefore*/, Money /*curAfter*/,
                                  bool /*blnPosted*/) {}

    // The service type's name in descriptions: from the promotion map at
    // lngPromotionMap (in PromotionServiceTypeMaps), or, with 0, the service
    // type's own description.
    virtual void serviceTypeDescription(int32_t /*lngPromotionMap*/, const std::string& /*strDescription*/) {}

    // The driver, a periodic call: whether it was a free period (no periodic
    // item with a positive amount) and the free days it hands back.
    virtual void freeDays(bool /*blnFreePeriod*/, int16_t /*intFreeDays*/) {}
};

// This thread's observer; nullptr (the default) when none.
inline RatingTrace* ratingTrace() { return threadState<ComponentState>().trace; }

// Sets this thread's observer (nullptr: none). The caller keeps it alive while it is set.
inline void setRatingTrace(RatingTrace* trace) { threadState<ComponentState>().trace = trace; }

}  // namespace rating
