// modRate, the driver: one service, one billing period, one kind of charge:
// validation, the period number, selection, category minimums, the one-time,
// periodic and usage charges with their descriptions, balance postings, the
// usage journal, the journal records and the left-over free days.
#include "engine/modRate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "context/ComponentState.h"
#include "context/RatingTrace.h"
#include "core/ThreadState.h"
#include "data/modDBCurrency.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBUsage.h"
#include "data/modDBUsageBalance.h"
#include "engine/modRateUsage.h"
#include "format/modFormat.h"
#include "format/modUtility.h"
#include "journal/modJournal.h"

namespace rating {
namespace {

// What the driver derives from the request for the charges and descriptions.
struct CallState {
    int32_t lngCurrencyIndex = 0;
    int16_t intDecimalPlaces = 0;
    Value vntDecimalPlaces;
    std::string strDisplayFormat;
    bool blnEntryParameters = false;  // the call's description parameters made
};

// ---- Descriptions ----------------------------------------------------------

// The parameters of descriptions, by position: the call's own ones first.
enum DescriptionParameter : std::size_t {
    kIdentifier,
    kServiceType,
    kServiceTypeDescription,
    kStartDate,
    kEndDate,
    kRateItemDescription,  // the first of a description's own ones
    kProrationAmount,
    kQuantityDescription,
    kQuantity,
    kPricePerIncrement,
    kIncrement,
    kChargeAmount,
    kParameterCount
};
constexpr std::string_view kParameterNameTexts[kParameterCount] = {
    "Identifier",          "ServiceType",     "ServiceTypeDescription", "StartDate", "EndDate",
    "RateItemDescription", "ProrationAmount", "QuantityDescription",    "Quantity",  "PricePerIncrement",
    "Increment",           "ChargeAmount"};
constexpr ParameterNames kParameterNames{kParameterNameTexts, kParameterCount};

// The values of the description being made; a parameter not set for it is
// absent. Texts are read where they are held (the call, the rate item, the
// quantity line), not copied.
struct DescriptionParameters {
    Value values[kParameterCount];
    ParameterValue present[kParameterCount];
    std::string strServiceTypeDescription;
    const std::string* strDisplayFormat = nullptr;  // the call's, for amounts

    void set(DescriptionParameter p, Value&& value) {
        values[p] = std::move(value);
        present[p] = ParameterValue{&values[p], nullptr};
    }
    void setText(DescriptionParameter p, const std::string& text) {
        present[p] = ParameterValue{nullptr, &text};
    }
    // An amount in the call's display format, formatted only if the template shows it.
    void setAmount(DescriptionParameter p, const Money& curAmount) {
        present[p] = ParameterValue{nullptr, nullptr, &curAmount, strDisplayFormat};
    }
    std::string expand(const std::string& strTemplate) const {
        std::string text = journalText();
        expandTemplateInto(text, strTemplate, kParameterNames, present);
        return text;
    }
};

struct RateState {
    List<typCategoryMinimum> categoryMinimums;
    List<typQuantityCharge> quantityCharges;
    List<typUsageCharge> usageCharges;
    bool blnFreePeriod = false;
    const RatePeriodRequest* request = nullptr;  // the call being rated (set while it runs)
    CallState call;
    DescriptionParameters parameters;  // of the description being made
    // The item the rating pass is rating (its position in RateItems) and the
    // call it belongs to (ComponentState::callNumber); 0 between items.
    int32_t lngItemInHand = 0;
    uint64_t itemInHandCall = 0;
};

constexpr std::size_t kRecordsReserved = 8;

int16_t checkedInt16(int64_t value) {
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        raiseOverflow();
    return static_cast<int16_t>(value);
}

// Calendar days from start to end, both included, time of day ignored (16-bit).
int16_t daysInPeriod(Date datStart, Date datEnd) {
    return checkedInt16(Date::daysBetween(datStart, datEnd) + 1);
}

// The call's parameters, ready for a description's own ones to be set. They
// depend only on the call, so they are made at its first description.
DescriptionParameters& entryParameters() {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    CallState& call = state.call;
    DescriptionParameters& parameters = state.parameters;
    if (!call.blnEntryParameters) {
        parameters.strDisplayFormat = &call.strDisplayFormat;
        parameters.setText(kIdentifier, request.strServiceID);
        parameters.setText(kServiceType, request.strServiceType);
        serviceTypeDescriptionInto(request.strPromotionID, request.strServiceType, request.strServicePeriod,
                                   parameters.strServiceTypeDescription);
        parameters.setText(kServiceTypeDescription, parameters.strServiceTypeDescription);
        parameters.set(kStartDate, Value(request.datPeriodStartDate));
        parameters.set(kEndDate, Value(request.datPeriodEndDate));
        call.blnEntryParameters = true;
    }
    for (std::size_t p = kRateItemDescription; p < kParameterCount; ++p)
        parameters.present[p] = ParameterValue{};
    return parameters;
}

DescriptionParameters& fullParameters(const typRateItem& item) {
    DescriptionParameters& p = entryParameters();
    p.setText(kRateItemDescription, item.Description);
    return p;
}

void setQuantityParameters(DescriptionParameters& p, const typQuantityCharge& line) {
    p.setText(kQuantityDescription, line.Description);
    p.set(kQuantity, Value(line.Quantity));
    p.setAmount(kPricePerIncrement, line.PricePerIncrement);
    p.set(kIncrement, Value(line.Increment));
}

double prorationAmount(double dblRatio) { return dblRound(dblRatio * 100.0, 2); }

std::string fullDescription(const std::string& strTemplate, const typRateItem& item) {
    return fullParameters(item).expand(strTemplate);
}

std::string usageEntryDescription() {
    return entryParameters().expand(ratingSettings().UsageJournalDescription);
}

std::string oneTimeQuantityDescription(const typRateItem& item, const typQuantityCharge& line) {
    const std::string& strTemplate = ratingSettings().OneTimeWithQuantityJournalItemDescription;
    DescriptionParameters& p = fullParameters(item);
    setQuantityParameters(p, line);
    return p.expand(strTemplate);
}

std::string periodDescription(const std::string& strTemplate, const typRateItem& item, double dblRatio,
                              Money curFullAmount) {
    DescriptionParameters& p = fullParameters(item);
    p.set(kProrationAmount, Value(prorationAmount(dblRatio)));
    p.setAmount(kChargeAmount, curFullAmount);
    return p.expand(strTemplate);
}

std::string periodQuantityDescription(const std::string& strTemplate, const typRateItem& item,
                                      double dblRatio, const typQuantityCharge& line) {
    DescriptionParameters& p = fullParameters(item);
    p.set(kProrationAmount, Value(prorationAmount(dblRatio)));
    setQuantityParameters(p, line);
    p.setAmount(kChargeAmount, line.FullCharge);
    return p.expand(strTemplate);
}

bool startEntry(std::string&& strDescription, const std::string& strEntryKind) {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    return blnStartJournalEntry(request.vntCustomerKey, request.vntServiceKey, request.datPostDate,
                                request.datPeriodStartDate, request.datPeriodEndDate,
                                std::move(strDescription), strEntryKind);
}

// Whether a charge is posted: a non-zero amount, at least one quantity line,
// or zero charges allowed.
bool postCharge(const typRateItem& item, Money curAmount) {
    RateState& state = threadState<RateState>();
    if (!item.UseQuantityFlag && curAmount != Money()) return true;
    if (item.UseQuantityFlag && !state.quantityCharges.empty()) return true;
    return ratingSettings().AllowZeroCharges;
}

// ---- One-time and periodic charges ----------------------------------------

// The charge as worked out, for the observer: the amounts before and after
// rounding (a one-time charge's full amount is its amount), the proration.
TraceCharge tracedCharge(const typRateItem& item, Money curFullAmount, Money curProrated,
                         Money curFullRounded, Money curAmount, int16_t intChargeableDays, double dblRatio,
                         bool blnPosted) {
    const RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    TraceCharge charge;
    charge.blnQuantity = item.UseQuantityFlag;
    if (!item.UseQuantityFlag) charge.curPrice = item.CurrencyAmount.toMoney();
    charge.curFullAmount = curFullAmount;
    charge.blnProrate = item.RateItemType == "3" && item.ProrateFlag;
    if (charge.blnProrate) {
        charge.intDays = daysInPeriod(request.datPeriodStartDate, request.datPeriodEndDate);
        charge.intUnusedFreeDays = request.intUnusedFreeDays;
        charge.intChargeableDays = intChargeableDays;
        charge.intTotalDays = request.intTotalDaysInPeriod;
    }
    charge.dblRatio = dblRatio;
    charge.curProrated = curProrated;
    charge.intRoundingMethod = ratingSettings().Prorating;
    charge.intDecimals = state.call.intDecimalPlaces;
    charge.curFullRounded = curFullRounded;
    charge.curAmount = curAmount;
    charge.blnPosted = blnPosted;
    return charge;
}

bool rateOneTimeCharge(const typRateItem& item) {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    const CallState& call = state.call;
    const RatingSettings& settings = ratingSettings();
    Money curAmount;
    Money curFullAmount;  // before rounding
    if (!item.UseQuantityFlag) {
        curAmount = item.CurrencyAmount.toMoney();
        ApplyCurrencyAmountModifiers(curAmount, item.RateCategory, false);
        ApplyCategoryMinimum(curAmount, item.RateCategory);
        curFullAmount = curAmount;
        curAmount = roundByMethod(curAmount, call.intDecimalPlaces, settings.Prorating);
    } else {
        CalculateQuantityCharges(request.vntServiceKey, item.RateItemType, item.RateCategory,
                                 item.QuantityInfoCode, call.vntDecimalPlaces, 1.0);
    }
    std::string strEntryDescription = fullDescription(settings.OneTimeJournalDescription, item);
    const bool blnPost = postCharge(item, curAmount);
    if (RatingTrace* const trace = ratingTrace())
        trace->chargeWorked(
            tracedCharge(item, curFullAmount, curFullAmount, curAmount, curAmount, 0, 1.0, blnPost));
    if (!blnPost) return true;
    if (!startEntry(std::move(strEntryDescription), "O")) return false;
    if (!item.UseQuantityFlag) {
        std::string strItemDescription = fullDescription(settings.OneTimeJournalItemDescription, item);
        if (!blnWriteJournalEntry(request.datPostDate, item.AccountCode, std::move(strItemDescription),
                                  curAmount))
            return false;
    } else {
        for (const typQuantityCharge& line : state.quantityCharges) {
            std::string strItemDescription = oneTimeQuantityDescription(item, line);
            if (!blnWriteJournalEntry(request.datPostDate, item.AccountCode, std::move(strItemDescription),
                                      line.ProratedCharge))
                return false;
        }
    }
    return blnEndJournalEntry();
}

// The share of the billing cycle charged: chargeable days over the cycle's days.
double prorationRatio(int16_t intChargeableDays) {
    RateState& state = threadState<RateState>();
    const int16_t intTotalDays = state.request->intTotalDaysInPeriod;
    if (intTotalDays <= 0) raiseDivisionByZero();
    return static_cast<double>(intChargeableDays) / intTotalDays;
}

bool ratePeriodicCharge(const typRateItem& item) {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    const CallState& call = state.call;
    const RatingSettings& settings = ratingSettings();
    if (item.CurrencyAmount.toMoney() > Money()) state.blnFreePeriod = false;

    // Free days left over from earlier periods are not charged; more free days
    // than days give a negative count and so a credit.
    int16_t intChargeableDays = 0;
    if (item.ProrateFlag) {
        const int16_t intDays = daysInPeriod(request.datPeriodStartDate, request.datPeriodEndDate);
        intChargeableDays = checkedInt16(int32_t{intDays} - request.intUnusedFreeDays);
    }

    Money curAmount;
    Money curFullAmount;
    Money curUnroundedFull, curUnrounded;  // before rounding
    double dblRatio = 1.0;
    if (!item.UseQuantityFlag) {
        curAmount = item.CurrencyAmount.toMoney();
        ApplyCurrencyAmountModifiers(curAmount, item.RateCategory, false);
        ApplyCategoryMinimum(curAmount, item.RateCategory);
        curFullAmount = curAmount;
        if (item.ProrateFlag) {
            dblRatio = prorationRatio(intChargeableDays);
            // The product with the whole number of days is exact; the quotient is a double.
            curAmount =
                Money::fromDouble((curAmount * intChargeableDays).toDouble() / request.intTotalDaysInPeriod);
        }
        curUnroundedFull = curFullAmount;
        curUnrounded = curAmount;
        curFullAmount = roundByMethod(curFullAmount, call.intDecimalPlaces, settings.Prorating);
        curAmount = roundByMethod(curAmount, call.intDecimalPlaces, settings.Prorating);
    } else {
        if (item.ProrateFlag) dblRatio = prorationRatio(intChargeableDays);
        CalculateQuantityCharges(request.vntServiceKey, item.RateItemType, item.RateCategory,
                                 item.QuantityInfoCode, call.vntDecimalPlaces, dblRatio);
    }

    std::string strEntryDescription = fullDescription(settings.PeriodJournalDescription, item);
    const bool blnPost = postCharge(item, curAmount);
    if (RatingTrace* const trace = ratingTrace())
        trace->chargeWorked(tracedCharge(item, curUnroundedFull, curUnrounded, curFullAmount, curAmount,
                                         intChargeableDays, dblRatio, blnPost));
    if (!blnPost) return true;
    if (!startEntry(std::move(strEntryDescription), item.PrepaidFlag ? "P" : "F")) return false;
    const bool blnProrated = dblRatio < 1.0 && item.ProrateFlag;
    if (!item.UseQuantityFlag) {
        const std::string& strTemplate = blnProrated ? settings.PeriodWithProrateJournalItemDescription
                                                     : settings.PeriodJournalItemDescription;
        std::string strItemDescription = periodDescription(strTemplate, item, dblRatio, curFullAmount);
        if (!blnWriteJournalEntry(request.datPostDate, item.AccountCode, std::move(strItemDescription),
                                  curAmount))
            return false;
    } else {
        const std::string& strTemplate = blnProrated
                                             ? settings.PeriodWithProrateQuantityJournalItemDescription
                                             : settings.PeriodWithQuantityJournalItemDescription;
        for (const typQuantityCharge& line : state.quantityCharges) {
            std::string strItemDescription = periodQuantityDescription(strTemplate, item, dblRatio, line);
            if (!blnWriteJournalEntry(request.datPostDate, item.AccountCode, std::move(strItemDescription),
                                      line.ProratedCharge))
                return false;
        }
    }
    return blnEndJournalEntry();
}

// ---- Usage -----------------------------------------------------------------

// Visits every distinct usage date of a summary once, in ascending order,
// between the low and high sentinel dates. visit returns false to stop.
template <typename Visit>
bool walkUsageDays(const typUsageSummary& summary, Visit&& visit) {
    // Each distinct date once, ascending, strictly between the sentinels.
    static const Date datLowSentinel = Date::fromYmd(1000, 1, 1);
    static const Date datHighSentinel = Date::fromYmd(3000, 12, 31);
    std::vector<Date> dates;
    dates.reserve(static_cast<size_t>(summary.DailyUsage.count()));
    for (const typUsageDay& day : summary.DailyUsage)
        if (day.datUseDate > datLowSentinel && day.datUseDate < datHighSentinel)
            dates.push_back(day.datUseDate);
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    for (const Date datUseDate : dates)
        if (!visit(datUseDate)) return false;
    return true;
}

bool rateUsageCharge(int32_t lngRateItemIndex) {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    const CallState& call = state.call;
    const typRateItem& item = RateItems()[lngRateItemIndex];
    if (!blnLoadUsage(request.vntServiceKey, item.UnitType, request.datPeriodStartDate,
                      request.datPeriodEndDate, item.CalcByDayFlag))
        return false;
    const std::string& strTemplate = ratingSettings().UsageJournalDescription;
    if (!item.CalcByDayFlag) {
        return blnCalculateUsageCharge(lngRateItemIndex, call.lngCurrencyIndex,
                                       fullDescription(strTemplate, item), Value::null());
    }
    const int32_t lngUsageIndex = lngFindUsage(item.UnitType);
    if (lngUsageIndex < 1) return true;
    // The description has the same parameters for every day: worded once.
    std::string strDescription;
    bool blnWorded = false;
    return walkUsageDays(UsageSummaries()[lngUsageIndex], [&](Date datUseDate) {
        if (!blnWorded) {
            strDescription = fullDescription(strTemplate, item);
            blnWorded = true;
        }
        return blnCalculateUsageCharge(lngRateItemIndex, call.lngCurrencyIndex, strDescription,
                                       Value(datUseDate));
    });
}

// Posts one usage line into the unit type's open entry, opening it first.
bool postUsageLine(typUsageCharge& line, bool& blnEntryOpen) {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    const CallState& call = state.call;
    const Money curBefore = line.Amount;
    line.Amount = curRound(line.Amount, call.intDecimalPlaces);
    if (RatingTrace* const trace = ratingTrace())
        trace->usageJournalLine(static_cast<int32_t>(&line - &*state.usageCharges.begin()) + 1, curBefore,
                                line.Amount, line.Amount != Money() || ratingSettings().AllowZeroCharges);
    if (line.Amount == Money() && !ratingSettings().AllowZeroCharges) return true;
    if (!blnEntryOpen) {
        if (!startEntry(usageEntryDescription(), "U")) return false;
        blnEntryOpen = true;
    }
    return blnWriteJournalEntry(request.datPostDate, line.AccountCode, line.Description, line.Amount);
}

// The usage journal: per unit type (in the order of its first line) one entry
// of the whole-period lines, one of the by-day lines in day order, then the
// unit type's usage is flagged as charged.
bool writeUsageJournal() {
    RateState& state = threadState<RateState>();
    const RatePeriodRequest& request = *state.request;
    List<typUsageCharge>& lines = state.usageCharges;
    std::vector<std::string> unitTypes;
    for (const typUsageCharge& line : lines) {
        bool blnSeen = false;
        for (const std::string& strUnitType : unitTypes) blnSeen = blnSeen || strUnitType == line.UnitType;
        if (!blnSeen) unitTypes.push_back(line.UnitType);
    }
    for (const std::string& strUnitType : unitTypes) {
        bool blnEntryOpen = false;
        for (typUsageCharge& line : lines) {
            if (!line.UseDate.isNull() || line.UnitType != strUnitType) continue;
            if (!postUsageLine(line, blnEntryOpen)) return false;
        }
        if (blnEntryOpen && !blnEndJournalEntry()) return false;

        blnEntryOpen = false;
        const int32_t lngUsageIndex = lngFindUsage(strUnitType);
        if (lngUsageIndex >= 1) {
            // The dated lines of the unit type by date, in list order within a date.
            std::vector<std::pair<Date, typUsageCharge*>> dated;
            bool blnIndexed = false;
            const bool ok = walkUsageDays(UsageSummaries()[lngUsageIndex], [&](Date datUseDate) {
                if (!blnIndexed) {
                    for (typUsageCharge& line : lines)
                        if (!line.UseDate.isNull() && line.UnitType == strUnitType)
                            dated.emplace_back(line.UseDate.toDate(), &line);
                    std::stable_sort(dated.begin(), dated.end(),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
                    blnIndexed = true;
                }
                auto it = std::lower_bound(dated.begin(), dated.end(), datUseDate,
                                           [](const auto& a, Date d) { return a.first < d; });
                for (; it != dated.end() && it->first == datUseDate; ++it)
                    if (!postUsageLine(*it->second, blnEntryOpen)) return false;
                return true;
            });
            if (!ok) return false;
            if (blnEntryOpen && !blnEndJournalEntry()) return false;
        }
        if (!blnFlagChargedUsage(request.vntServiceKey, strUnitType, request.datPeriodEndDate)) return false;
    }
    return true;
}

// ---- Category minimums ------------------------------------------------------

// Reads one response of a category minimum item; false when the read failed.
bool minimumResponse(const std::string& strCode, Value& vntResponse) {
    RateState& state = threadState<RateState>();
    std::string strResponse;
    if (!blnGetServiceInfoResponse(state.request->vntServiceKey, strCode, strResponse)) return false;
    vntResponse = Value(strResponse);
    return true;
}

bool collectCategoryMinimums(int16_t intPeriodNumber) {
    RateState& state = threadState<RateState>();
    state.categoryMinimums.clear();
    const List<typRateItem>& items = RateItems();
    const List<RateItemSelection>& selections = rateItemSelections();
    RatingTrace* const trace = ratingTrace();
    for (const int32_t position : selectedRateItems()) {
        // The mark and the kind, from the item's selection record.
        const RateItemSelection& s = selections[position];
        if (!s.blnSelected || s.typeCode != '6') continue;
        const typRateItem& item = items[position];
        Value vntStart, vntEnd, vntAmount;
        const auto report = [&](TraceMinimum outcome) {
            if (trace) trace->categoryMinimum(position, outcome, vntStart, vntEnd, vntAmount);
        };
        if (!minimumResponse(item.MinStartRatePeriodInfoCode, vntStart)) return false;
        if (!vntStart.isNumeric() || intPeriodNumber < vntStart.toInt16()) {
            report(vntStart.isNumeric() ? TraceMinimum::NotStarted : TraceMinimum::StartNotNumeric);
            continue;
        }
        if (!minimumResponse(item.MinEndRatePeriodInfoCode, vntEnd)) return false;
        if (!vntEnd.isNumeric()) {
            report(TraceMinimum::EndNotNumeric);
            continue;
        }
        const int16_t intEnd = vntEnd.toInt16();
        if (intEnd != 0 && intPeriodNumber > intEnd) {  // an end of 0: no last period
            report(TraceMinimum::Ended);
            continue;
        }
        if (!minimumResponse(item.MinCurrencyAmountInfoCode, vntAmount)) return false;
        if (!vntAmount.isNumeric()) {
            report(TraceMinimum::AmountNotNumeric);
            continue;
        }
        state.categoryMinimums.add(typCategoryMinimum{item.MinRateCategory, vntAmount.toMoney()});
        report(TraceMinimum::Collected);
    }
    return true;
}

}  // namespace

List<typCategoryMinimum>& CategoryMinimums() { return threadState<RateState>().categoryMinimums; }
List<typQuantityCharge>& QuantityCharges() { return threadState<RateState>().quantityCharges; }
List<typUsageCharge>& UsageCharges() { return threadState<RateState>().usageCharges; }

int16_t intGetPeriodNumber(const Value& vntPeriodEndDay, int16_t intServiceInterval,
                           const std::string& strServiceIntervalUnit, const Value& vntServiceStartDate,
                           Date datPeriodStartDate) {
    if (vntServiceStartDate.isNull()) {
        AddErrorMessage("Service start date is missing.");
        return 0;
    }
    const Date datStart = vntServiceStartDate.toDate().datePart();
    // The interval's arguments are read and checked once; each interval end is then date arithmetic only.
    BillingInterval interval;
    const std::string strPhrase =
        readInterval(Value(intServiceInterval), strServiceIntervalUnit, vntPeriodEndDay, interval);
    if (!strPhrase.empty()) {
        AddErrorMessage("Could not determine period number because " + strPhrase + ".");
        return 0;
    }
    const Date datFirstEnd = intervalEndDate(datStart, interval);
    if (!(datFirstEnd < datPeriodStartDate)) {
        if (RatingTrace* const trace = ratingTrace()) trace->periodNumber(1, datStart, datFirstEnd);
        return 1;
    }
    // The intervals are laid end to end, each starting the day after the last
    // one ended: interval k ends (k - 1) lengths after the first one (for
    // months: that many calendar months later, on the day of month or the
    // month's last day). The number is that of the first interval whose end
    // is not before the period start; it is found from an estimate, then the
    // ends either side of it are compared. Only the ends of the intervals up
    // to that one are made, so an end beyond the calendar raises the overflow
    // Error exactly when one of those intervals ends beyond it.
    int64_t firstMonth = 0;  // months since year 0, of the first end
    if (interval.unit == 'M') {
        int y = 0, m = 0, d = 0;
        datFirstEnd.toYmd(y, m, d);
        firstMonth = int64_t{y} * 12 + (m - 1);
    }
    const int64_t stepDays = interval.unit == 'W' ? int64_t{7} * interval.length : interval.length;
    const auto endOf = [&](int64_t k) {
        if (interval.unit != 'M') return datFirstEnd.addDays((k - 1) * stepDays);
        const int64_t month = firstMonth + (k - 1) * interval.length;
        const int y = static_cast<int>(std::min<int64_t>(month / 12, std::numeric_limits<int>::max()));
        const int m = static_cast<int>(month % 12) + 1;
        if (y > 9999) raiseOverflow();  // beyond the calendar (checked before the month is made)
        const int last = Date::daysInMonth(y, m);
        return Date::fromYmd(y, m, interval.dayOfMonth > last ? last : interval.dayOfMonth);
    };
    int64_t
        k;  // an estimate: the interval whose end lies in (or first after) the period start's month or day
    if (interval.unit == 'M') {
        int y = 0, m = 0, d = 0;
        datPeriodStartDate.toYmd(y, m, d);
        const int64_t months = int64_t{y} * 12 + (m - 1) - firstMonth;
        k = 1 + (months + interval.length - 1) / interval.length;
    } else {
        const double dblDays = datPeriodStartDate.serial() - datFirstEnd.serial();
        k = 1 + static_cast<int64_t>(std::ceil(dblDays / static_cast<double>(stepDays)));
    }
    k = std::max<int64_t>(k, 2);
    // From here on the interval before k ends before the period start.
    while (k > 2 && !(endOf(k - 1) < datPeriodStartDate)) --k;
    for (;;) {
        // The period number is a 16-bit count: more intervals before the period start are an overflow.
        if (k - 1 >= std::numeric_limits<int16_t>::max()) raiseOverflow();
        if (!(endOf(k) < datPeriodStartDate)) {
            if (RatingTrace* const trace = ratingTrace())
                trace->periodNumber(static_cast<int16_t>(k), endOf(k - 1).addDays(1), endOf(k));
            return static_cast<int16_t>(k);
        }
        ++k;
    }
}

int32_t rateItemInHand() {
    const RateState& state = threadState<RateState>();
    return state.itemInHandCall == componentState().callNumber ? state.lngItemInHand : 0;
}

bool blnRatePeriod(const RatePeriodRequest& request) {
    RateState& state = threadState<RateState>();
    // One empty record until the journal's records replace it, with room for
    // a call's usual few, so that writing them does not move the vector again.
    request.strRecords.clear();
    request.strRecords.reserve(kRecordsReserved);
    request.strRecords.emplace_back();
    if (request.datPeriodStartDate > request.datPeriodEndDate) return true;

    const int32_t lngCurrencyIndex = lngFindCurrency(request.strCurrencyCode);
    if (lngCurrencyIndex < 1) {
        AddErrorMessage("Currency code '" + request.strCurrencyCode + "' not found.");
        return false;
    }
    const int32_t lngServicePeriodIndex = lngFindServicePeriod(request.strServicePeriod);
    if (lngServicePeriodIndex < 1) {
        AddErrorMessage("Service period '" + request.strServicePeriod + "' not found.");
        return false;
    }
    const typServicePeriod& servicePeriod = ServicePeriods()[lngServicePeriodIndex];
    const int16_t intPeriodNumber = intGetPeriodNumber(
        request.vntPeriodEndDay, servicePeriod.ServiceInterval.toInt16(), servicePeriod.ServiceIntervalUnit,
        request.vntServiceStartDate, request.datPeriodStartDate);
    if (intPeriodNumber == 0) return false;

    const typCurrency& currency = Currencies()[lngCurrencyIndex];
    state.request = &request;
    CallState& call = state.call;
    call.blnEntryParameters = false;
    call.lngCurrencyIndex = lngCurrencyIndex;
    call.intDecimalPlaces = currency.DecimalPlaces.toInt16();
    call.vntDecimalPlaces = currency.DecimalPlaces;
    call.strDisplayFormat = currency.DisplayFormat;

    if (!blnSelectRateItems(request, intPeriodNumber)) return false;

    const List<int32_t>& candidates = CandidateRateItems();
    if (candidates.empty()) {
        state.blnFreePeriod = true;
    } else {
        if (!blnStartJournalTransaction()) return false;
        if (request.strRateItemType == "4") {
            // Usage is read afresh for every usage call: re-rating after the
            // usage was flagged must not charge it again.
            state.usageCharges.clear();
            clearUsageCache();
            // A usage call writes (its charged-usage flags): its savepoint opens
            // before the usage is read, so the usage it charges and the usage it
            // flags are the same rows even with other raters at work.
            try {
                beginCallWrite();
            } catch (...) {
                AddErrorMessage("Unable to start the rating call's transaction.", caughtError());
                return false;
            }
        }
        if (lngFindServiceType(request.strServiceType) < 1) {
            AddErrorMessage("Service type '" + request.strServiceType + "' not found.");
            return false;
        }
        if (!collectCategoryMinimums(intPeriodNumber)) return false;
        state.blnFreePeriod = true;

        // The rating pass rates the marked items of the call's kind, for
        // kinds "1" to "4". A quantity charge clears the marks of the tiers it
        // covered, so the mark is read when the pass reaches each item. The
        // mark and the kind are read from the item's selection record, so the
        // items of other kinds are not read at all.
        const List<typRateItem>& items = RateItems();
        const List<RateItemSelection>& selections = rateItemSelections();
        const char kind = rateItemTypeCode(request.strRateItemType);
        if (kind >= '1' && kind <= '4') {
            RatingTrace* const trace = ratingTrace();
            for (const int32_t lngRateItemIndex : selectedRateItems()) {
                const RateItemSelection& s = selections[lngRateItemIndex];
                if (!s.blnSelected || s.typeCode != kind) continue;
                const typRateItem& item = items[lngRateItemIndex];
                // Whether the item is rated, or passed over by its prepaid flag (or a unit amount of 0).
                const auto rated = [&](bool blnRated) {
                    if (!trace) return blnRated;
                    if (blnRated)
                        trace->itemRated(lngRateItemIndex);
                    else
                        trace->itemPassedOver(lngRateItemIndex, item.PrepaidFlag != request.blnPrepaid
                                                                    ? TraceRule::PrepaidFlag
                                                                    : TraceRule::ZeroUnitAmount);
                    return blnRated;
                };
                state.lngItemInHand = lngRateItemIndex;
                state.itemInHandCall = componentState().callNumber;
                bool ok = true;
                switch (kind) {
                    case '1':
                        if (rated(item.PrepaidFlag == request.blnPrepaid &&
                                  item.UnitAmount.toDouble() != 0.0))
                            ok = blnPostUsageBalance(request.vntCustomerKey, request.datPostDate, item);
                        break;
                    case '2':
                        if (rated(item.PrepaidFlag == request.blnPrepaid)) ok = rateOneTimeCharge(item);
                        break;
                    case '3':
                        if (rated(item.PrepaidFlag == request.blnPrepaid)) ok = ratePeriodicCharge(item);
                        break;
                    default:  // '4'
                        if (trace) trace->itemRated(lngRateItemIndex);
                        ok = rateUsageCharge(lngRateItemIndex);
                        break;
                }
                state.lngItemInHand = 0;
                if (!ok) return false;
            }
        }

        if (request.strRateItemType == "4" && !writeUsageJournal()) return false;
        if (!blnEndJournalTransaction(request.strRecords)) return false;
    }

    // Free days: a periodic rating that charged nothing hands the rest of a
    // short period's cycle back to the host.
    int16_t intFreeDays = 0;
    if (state.blnFreePeriod && request.strRateItemType == "3") {
        const int16_t intDays = daysInPeriod(request.datPeriodStartDate, request.datPeriodEndDate);
        if (intDays < request.intTotalDaysInPeriod)
            intFreeDays = checkedInt16(int32_t{request.intTotalDaysInPeriod} - intDays);
    }
    if (RatingTrace* const trace = ratingTrace(); trace && request.strRateItemType == "3")
        trace->freeDays(state.blnFreePeriod, intFreeDays);
    request.intUnusedFreeDays = intFreeDays;
    return true;
}

}  // namespace rating
