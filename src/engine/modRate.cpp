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

// The values of the rating call that the charges and descriptions read.
struct typRateCall {
    Value vntCustomerKey;
    Value vntServiceKey;
    std::string strServiceID;
    std::string strServiceType;
    std::string strServicePeriod;
    std::string strPromotionID;
    Date datPostDate;
    Date datPeriodStartDate;
    Date datPeriodEndDate;
    int16_t intTotalDaysInPeriod = 0;
    int16_t intUnusedFreeDays = 0;  // as passed in
    int32_t lngCurrencyIndex = 0;
    int16_t intDecimalPlaces = 0;
    Value vntDecimalPlaces;
    std::string strDisplayFormat;
    bool blnEntryParameters = false;  // the call's description parameters made
};

struct RateState {
    List<typCategoryMinimum> categoryMinimums;
    List<typQuantityCharge> quantityCharges;
    List<typUsageCharge> usageCharges;
    bool blnFreePeriod = false;
    typRateCall call;
};
thread_local RateState state;

constexpr std::size_t kRecordsReserved = 8;

int16_t intChecked(int64_t value) {
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        raiseOverflow();
    return static_cast<int16_t>(value);
}

// Calendar days from start to end, both included, time of day ignored (16-bit).
int16_t intDaysInPeriod(Date datStart, Date datEnd) {
    return intChecked(Date::daysBetween(datStart, datEnd) + 1);
}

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

    void set(DescriptionParameter p, Value&& value) {
        values[p] = std::move(value);
        present[p] = ParameterValue{&values[p], nullptr};
    }
    void setText(DescriptionParameter p, const std::string& text) {
        present[p] = ParameterValue{nullptr, &text};
    }
    // An amount in the call's display format, formatted only if the template shows it.
    void setAmount(DescriptionParameter p, const Money& curAmount) {
        present[p] = ParameterValue{nullptr, nullptr, &curAmount, &state.call.strDisplayFormat};
    }
    std::string expand(const std::string& strTemplate) const {
        std::string text = strJournalText();
        ExpandTemplate(text, strTemplate, kParameterNames, present);
        return text;
    }
};
thread_local DescriptionParameters parameters;

// The call's parameters, ready for a description's own ones to be set. They
// depend only on the call, so they are made at its first description.
DescriptionParameters& EntryParameters() {
    typRateCall& call = state.call;
    if (!call.blnEntryParameters) {
        parameters.setText(kIdentifier, call.strServiceID);
        parameters.setText(kServiceType, call.strServiceType);
        GetServiceTypeDescription(call.strPromotionID, call.strServiceType, call.strServicePeriod,
                                  parameters.strServiceTypeDescription);
        parameters.setText(kServiceTypeDescription, parameters.strServiceTypeDescription);
        parameters.set(kStartDate, Value(call.datPeriodStartDate));
        parameters.set(kEndDate, Value(call.datPeriodEndDate));
        call.blnEntryParameters = true;
    }
    for (std::size_t p = kRateItemDescription; p < kParameterCount; ++p)
        parameters.present[p] = ParameterValue{};
    return parameters;
}

DescriptionParameters& FullParameters(const typRateItem& item) {
    DescriptionParameters& p = EntryParameters();
    p.setText(kRateItemDescription, item.Description);
    return p;
}

void SetQuantityParameters(DescriptionParameters& p, const typQuantityCharge& line) {
    p.setText(kQuantityDescription, line.Description);
    p.set(kQuantity, Value(line.Quantity));
    p.setAmount(kPricePerIncrement, line.PricePerIncrement);
    p.set(kIncrement, Value(line.Increment));
}

double dblProrationAmount(double dblRatio) { return dblRound(dblRatio * 100.0, 2); }

std::string strFullDescription(const std::string& strTemplate, const typRateItem& item) {
    return FullParameters(item).expand(strTemplate);
}

std::string strUsageEntryDescription() {
    return EntryParameters().expand(Settings().UsageJournalDescription);
}

std::string strOneTimeQuantityDescription(const typRateItem& item, const typQuantityCharge& line) {
    const std::string& strTemplate = Settings().OneTimeWithQuantityJournalItemDescription;
    DescriptionParameters& p = FullParameters(item);
    SetQuantityParameters(p, line);
    return p.expand(strTemplate);
}

std::string strPeriodDescription(const std::string& strTemplate, const typRateItem& item, double dblRatio,
                                 Money curFullAmount) {
    DescriptionParameters& p = FullParameters(item);
    p.set(kProrationAmount, Value(dblProrationAmount(dblRatio)));
    p.setAmount(kChargeAmount, curFullAmount);
    return p.expand(strTemplate);
}

std::string strPeriodQuantityDescription(const std::string& strTemplate, const typRateItem& item,
                                         double dblRatio, const typQuantityCharge& line) {
    DescriptionParameters& p = FullParameters(item);
    p.set(kProrationAmount, Value(dblProrationAmount(dblRatio)));
    SetQuantityParameters(p, line);
    p.setAmount(kChargeAmount, line.FullCharge);
    return p.expand(strTemplate);
}

bool blnStartEntry(std::string&& strDescription, const std::string& strEntryKind) {
    const typRateCall& call = state.call;
    return blnStartJournalEntry(call.vntCustomerKey, call.vntServiceKey, call.datPostDate,
                                call.datPeriodStartDate, call.datPeriodEndDate, std::move(strDescription),
                                strEntryKind);
}

// Whether a charge is posted: a non-zero amount, at least one quantity line,
// or zero charges allowed.
bool blnPostCharge(const typRateItem& item, Money curAmount) {
    if (!item.UseQuantityFlag && curAmount != Money()) return true;
    if (item.UseQuantityFlag && !state.quantityCharges.empty()) return true;
    return Settings().AllowZeroCharges;
}

// ---- One-time and periodic charges ----------------------------------------

bool blnRateOneTimeCharge(const typRateItem& item) {
    const typRateCall& call = state.call;
    const typSettings& settings = Settings();
    Money curAmount;
    if (!item.UseQuantityFlag) {
        curAmount = item.CurrencyAmount.toMoney();
        ApplyCurrencyAmountModifiers(curAmount, item.RateCategory, false);
        ApplyCategoryMinimum(curAmount, item.RateCategory);
        curAmount = curRoundByMethod(curAmount, call.intDecimalPlaces, settings.Prorating);
    } else {
        CalculateQuantityCharges(call.vntServiceKey, item.RateItemType, item.RateCategory,
                                 item.QuantityInfoCode, call.vntDecimalPlaces, 1.0);
    }
    std::string strEntryDescription = strFullDescription(settings.OneTimeJournalDescription, item);
    if (!blnPostCharge(item, curAmount)) return true;
    if (!blnStartEntry(std::move(strEntryDescription), "O")) return false;
    if (!item.UseQuantityFlag) {
        std::string strItemDescription = strFullDescription(settings.OneTimeJournalItemDescription, item);
        if (!blnWriteJournalEntry(call.datPostDate, item.AccountCode, std::move(strItemDescription),
                                  curAmount))
            return false;
    } else {
        for (const typQuantityCharge& line : state.quantityCharges) {
            std::string strItemDescription = strOneTimeQuantityDescription(item, line);
            if (!blnWriteJournalEntry(call.datPostDate, item.AccountCode, std::move(strItemDescription),
                                      line.ProratedCharge))
                return false;
        }
    }
    return blnEndJournalEntry();
}

// The share of the billing cycle charged: chargeable days over the cycle's days.
double dblProrationRatio(int16_t intChargeableDays) {
    const int16_t intTotalDays = state.call.intTotalDaysInPeriod;
    if (intTotalDays <= 0) raiseDivisionByZero();
    return static_cast<double>(intChargeableDays) / intTotalDays;
}

bool blnRatePeriodicCharge(const typRateItem& item) {
    const typRateCall& call = state.call;
    const typSettings& settings = Settings();
    if (item.CurrencyAmount.toMoney() > Money()) state.blnFreePeriod = false;

    // Free days left over from earlier periods are not charged; more free days
    // than days give a negative count and so a credit.
    int16_t intChargeableDays = 0;
    if (item.ProrateFlag) {
        const int16_t intDays = intDaysInPeriod(call.datPeriodStartDate, call.datPeriodEndDate);
        intChargeableDays = intChecked(int32_t{intDays} - call.intUnusedFreeDays);
    }

    Money curAmount;
    Money curFullAmount;
    double dblRatio = 1.0;
    if (!item.UseQuantityFlag) {
        curAmount = item.CurrencyAmount.toMoney();
        ApplyCurrencyAmountModifiers(curAmount, item.RateCategory, false);
        ApplyCategoryMinimum(curAmount, item.RateCategory);
        curFullAmount = curAmount;
        if (item.ProrateFlag) {
            dblRatio = dblProrationRatio(intChargeableDays);
            // The product with the whole number of days is exact; the quotient is a double.
            curAmount =
                Money::fromDouble((curAmount * intChargeableDays).toDouble() / call.intTotalDaysInPeriod);
        }
        curFullAmount = curRoundByMethod(curFullAmount, call.intDecimalPlaces, settings.Prorating);
        curAmount = curRoundByMethod(curAmount, call.intDecimalPlaces, settings.Prorating);
    } else {
        if (item.ProrateFlag) dblRatio = dblProrationRatio(intChargeableDays);
        CalculateQuantityCharges(call.vntServiceKey, item.RateItemType, item.RateCategory,
                                 item.QuantityInfoCode, call.vntDecimalPlaces, dblRatio);
    }

    std::string strEntryDescription = strFullDescription(settings.PeriodJournalDescription, item);
    if (!blnPostCharge(item, curAmount)) return true;
    if (!blnStartEntry(std::move(strEntryDescription), item.PrepaidFlag ? "P" : "F")) return false;
    const bool blnProrated = dblRatio < 1.0 && item.ProrateFlag;
    if (!item.UseQuantityFlag) {
        const std::string& strTemplate = blnProrated ? settings.PeriodWithProrateJournalItemDescription
                                                     : settings.PeriodJournalItemDescription;
        std::string strItemDescription = strPeriodDescription(strTemplate, item, dblRatio, curFullAmount);
        if (!blnWriteJournalEntry(call.datPostDate, item.AccountCode, std::move(strItemDescription),
                                  curAmount))
            return false;
    } else {
        const std::string& strTemplate = blnProrated
                                             ? settings.PeriodWithProrateQuantityJournalItemDescription
                                             : settings.PeriodWithQuantityJournalItemDescription;
        for (const typQuantityCharge& line : state.quantityCharges) {
            std::string strItemDescription = strPeriodQuantityDescription(strTemplate, item, dblRatio, line);
            if (!blnWriteJournalEntry(call.datPostDate, item.AccountCode, std::move(strItemDescription),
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
bool blnWalkUsageDays(const typUsageSummary& summary, Visit&& visit) {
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

bool blnRateUsageCharge(int32_t lngRateItemIndex) {
    const typRateCall& call = state.call;
    const typRateItem& item = RateItems()[lngRateItemIndex];
    if (!blnLoadUsage(call.vntServiceKey, item.UnitType, call.datPeriodStartDate, call.datPeriodEndDate,
                      item.CalcByDayFlag))
        return false;
    const std::string& strTemplate = Settings().UsageJournalDescription;
    if (!item.CalcByDayFlag) {
        return blnCalculateUsageCharge(lngRateItemIndex, call.lngCurrencyIndex,
                                       strFullDescription(strTemplate, item), Value::null());
    }
    const int32_t lngUsageIndex = lngFindUsage(item.UnitType);
    if (lngUsageIndex < 1) return true;
    // The description has the same parameters for every day: worded once.
    std::string strDescription;
    bool blnWorded = false;
    return blnWalkUsageDays(UsageSummaries()[lngUsageIndex], [&](Date datUseDate) {
        if (!blnWorded) {
            strDescription = strFullDescription(strTemplate, item);
            blnWorded = true;
        }
        return blnCalculateUsageCharge(lngRateItemIndex, call.lngCurrencyIndex, strDescription,
                                       Value(datUseDate));
    });
}

// Posts one usage line into the unit type's open entry, opening it first.
bool blnPostUsageLine(typUsageCharge& line, bool& blnEntryOpen) {
    const typRateCall& call = state.call;
    line.Amount = curRound(line.Amount, call.intDecimalPlaces);
    if (line.Amount == Money() && !Settings().AllowZeroCharges) return true;
    if (!blnEntryOpen) {
        if (!blnStartEntry(strUsageEntryDescription(), "U")) return false;
        blnEntryOpen = true;
    }
    return blnWriteJournalEntry(call.datPostDate, line.AccountCode, line.Description, line.Amount);
}

// The usage journal: per unit type (in the order of its first line) one entry
// of the whole-period lines, one of the by-day lines in day order, then the
// unit type's usage is flagged as charged.
bool blnWriteUsageJournal() {
    const typRateCall& call = state.call;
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
            if (!blnPostUsageLine(line, blnEntryOpen)) return false;
        }
        if (blnEntryOpen && !blnEndJournalEntry()) return false;

        blnEntryOpen = false;
        const int32_t lngUsageIndex = lngFindUsage(strUnitType);
        if (lngUsageIndex >= 1) {
            // The dated lines of the unit type by date, in list order within a date.
            std::vector<std::pair<Date, typUsageCharge*>> dated;
            bool blnIndexed = false;
            const bool ok = blnWalkUsageDays(UsageSummaries()[lngUsageIndex], [&](Date datUseDate) {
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
                    if (!blnPostUsageLine(*it->second, blnEntryOpen)) return false;
                return true;
            });
            if (!ok) return false;
            if (blnEntryOpen && !blnEndJournalEntry()) return false;
        }
        if (!blnFlagChargedUsage(call.vntServiceKey, strUnitType, call.datPeriodEndDate)) return false;
    }
    return true;
}

// ---- Category minimums ------------------------------------------------------

// Reads one response of a category minimum item; false when the read failed.
bool blnMinimumResponse(const std::string& strCode, Value& vntResponse) {
    std::string strResponse;
    if (!blnGetServiceInfoResponse(state.call.vntServiceKey, strCode, strResponse)) return false;
    vntResponse = Value(strResponse);
    return true;
}

bool blnCollectCategoryMinimums(int16_t intPeriodNumber) {
    state.categoryMinimums.clear();
    const List<typRateItem>& items = RateItems();
    const List<typRateItemSelection>& selections = RateItemSelections();
    for (const int32_t position : SelectedRateItems()) {
        // The mark and the kind, from the item's selection record.
        const typRateItemSelection& s = selections[position];
        if (!s.blnSelected || s.chRateItemType != '6') continue;
        const typRateItem& item = items[position];
        Value vntStart, vntEnd, vntAmount;
        if (!blnMinimumResponse(item.MinStartRatePeriodInfoCode, vntStart)) return false;
        if (!vntStart.isNumeric() || intPeriodNumber < vntStart.toInt16()) continue;
        if (!blnMinimumResponse(item.MinEndRatePeriodInfoCode, vntEnd)) return false;
        if (!vntEnd.isNumeric()) continue;
        const int16_t intEnd = vntEnd.toInt16();
        if (intEnd != 0 && intPeriodNumber > intEnd) continue;  // an end of 0: no last period
        if (!blnMinimumResponse(item.MinCurrencyAmountInfoCode, vntAmount)) return false;
        if (!vntAmount.isNumeric()) continue;
        state.categoryMinimums.add(typCategoryMinimum{item.MinRateCategory, vntAmount.toMoney()});
    }
    return true;
}

}  // namespace

List<typCategoryMinimum>& CategoryMinimums() { return state.categoryMinimums; }
List<typQuantityCharge>& QuantityCharges() { return state.quantityCharges; }
List<typUsageCharge>& UsageCharges() { return state.usageCharges; }

int16_t intGetPeriodNumber(const Value& vntPeriodEndDay, int16_t intServiceInterval,
                           const std::string& strServiceIntervalUnit, const Value& vntServiceStartDate,
                           Date datPeriodStartDate) {
    if (vntServiceStartDate.isNull()) {
        AddErrorMessage("Service start date is missing.");
        return 0;
    }
    const Date datStart = vntServiceStartDate.toDate().datePart();
    // The interval's arguments are read once; the walk repeats only the date arithmetic.
    typInterval interval;
    const std::string strPhrase =
        strReadInterval(Value(intServiceInterval), strServiceIntervalUnit, vntPeriodEndDay, interval);
    if (!strPhrase.empty()) {
        AddErrorMessage("Could not determine period number because " + strPhrase + ".");
        return 0;
    }
    const Date datFirstEnd = datIntervalEndDate(datStart, interval);
    if (!(datFirstEnd < datPeriodStartDate)) return 1;
    // The intervals are laid end to end, each starting the day after the last
    // one ended: interval k ends (k - 1) lengths after the first one (for
    // months: that many calendar months later, on the day of month or the
    // month's last day). The number is that of the first interval whose end
    // is not before the period start; it is found from an estimate, then the
    // ends either side of it are compared, and only the ends the interval by
    // interval walk would reach are made (a date beyond the calendar raises
    // where the walk raised).
    int64_t lngFirstMonth = 0;  // months since year 0, of the first end
    if (interval.chrUnit == 'M') {
        int y = 0, m = 0, d = 0;
        datFirstEnd.toYmd(y, m, d);
        lngFirstMonth = int64_t{y} * 12 + (m - 1);
    }
    const int64_t lngStepDays =
        interval.chrUnit == 'W' ? int64_t{7} * interval.lngLength : interval.lngLength;
    const auto endOf = [&](int64_t k) {
        if (interval.chrUnit != 'M') return datFirstEnd.addDays((k - 1) * lngStepDays);
        const int64_t lngMonth = lngFirstMonth + (k - 1) * interval.lngLength;
        const int y = static_cast<int>(std::min<int64_t>(lngMonth / 12, std::numeric_limits<int>::max()));
        const int m = static_cast<int>(lngMonth % 12) + 1;
        if (y > 9999) raiseOverflow();  // as the calendar does, without computing its month
        const int last = Date::daysInMonth(y, m);
        return Date::fromYmd(y, m, interval.intDayOfMonth > last ? last : interval.intDayOfMonth);
    };
    int64_t
        k;  // an estimate: the interval whose end lies in (or first after) the period start's month or day
    if (interval.chrUnit == 'M') {
        int y = 0, m = 0, d = 0;
        datPeriodStartDate.toYmd(y, m, d);
        const int64_t lngMonths = int64_t{y} * 12 + (m - 1) - lngFirstMonth;
        k = 1 + (lngMonths + interval.lngLength - 1) / interval.lngLength;
    } else {
        const double dblDays = datPeriodStartDate.serial() - datFirstEnd.serial();
        k = 1 + static_cast<int64_t>(std::ceil(dblDays / static_cast<double>(lngStepDays)));
    }
    k = std::max<int64_t>(k, 2);
    // From here on the interval before k ends before the period start.
    while (k > 2 && !(endOf(k - 1) < datPeriodStartDate)) --k;
    for (;;) {
        // The period number is a 16-bit count: a longer walk is an overflow, not a hang.
        if (k - 1 >= std::numeric_limits<int16_t>::max()) raiseOverflow();
        if (!(endOf(k) < datPeriodStartDate)) return static_cast<int16_t>(k);
        ++k;
    }
}

bool blnRatePeriod(const Value& vntCustomerKey, const std::string& strCurrencyCode,
                   const Value& vntServiceKey, const std::string& strServiceID,
                   const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const Value& vntServiceStartDate, const Value& /*vntServiceEndDate: accepted, not used*/,
                   Date datPostDate, const Value& vntPeriodEndDay, Date datPeriodStartDate,
                   Date datPeriodEndDate, int16_t intTotalDaysInPeriod, const std::string& strRateItemType,
                   bool blnPrepaid, bool blnNewService, int16_t& intUnusedFreeDays,
                   std::vector<std::string>& strRecords) {
    // One empty record until the journal's records replace it, with room for
    // a call's usual few, so that writing them does not move the vector again.
    strRecords.clear();
    strRecords.reserve(kRecordsReserved);
    strRecords.emplace_back();
    if (datPeriodStartDate > datPeriodEndDate) return true;

    const int32_t lngCurrencyIndex = lngFindCurrency(strCurrencyCode);
    if (lngCurrencyIndex < 1) {
        AddErrorMessage("Currency code '" + strCurrencyCode + "' not found.");
        return false;
    }
    const int32_t lngServicePeriodIndex = lngFindServicePeriod(strServicePeriod);
    if (lngServicePeriodIndex < 1) {
        AddErrorMessage("Service period '" + strServicePeriod + "' not found.");
        return false;
    }
    const typServicePeriod& servicePeriod = ServicePeriods()[lngServicePeriodIndex];
    const int16_t intPeriodNumber =
        intGetPeriodNumber(vntPeriodEndDay, servicePeriod.ServiceInterval.toInt16(),
                           servicePeriod.ServiceIntervalUnit, vntServiceStartDate, datPeriodStartDate);
    if (intPeriodNumber == 0) return false;

    const typCurrency& currency = Currencies()[lngCurrencyIndex];
    // Every field is set anew (the texts over their kept storage).
    typRateCall& call = state.call;
    call.blnEntryParameters = false;
    call.vntCustomerKey = vntCustomerKey;
    call.vntServiceKey = vntServiceKey;
    call.strServiceID = strServiceID;
    call.strServiceType = strServiceType;
    call.strServicePeriod = strServicePeriod;
    call.strPromotionID = strPromotionID;
    call.datPostDate = datPostDate;
    call.datPeriodStartDate = datPeriodStartDate;
    call.datPeriodEndDate = datPeriodEndDate;
    call.intTotalDaysInPeriod = intTotalDaysInPeriod;
    call.intUnusedFreeDays = intUnusedFreeDays;
    call.lngCurrencyIndex = lngCurrencyIndex;
    call.intDecimalPlaces = currency.DecimalPlaces.toInt16();
    call.vntDecimalPlaces = currency.DecimalPlaces;
    call.strDisplayFormat = currency.DisplayFormat;

    if (!blnSelectRateItems(vntCustomerKey, strCurrencyCode, vntServiceKey, strServiceType, strServicePeriod,
                            strPackageID, strPromotionID, blnNewService, datPeriodStartDate, datPeriodEndDate,
                            intPeriodNumber))
        return false;

    const List<int32_t>& candidates = CandidateRateItems();
    if (candidates.empty()) {
        state.blnFreePeriod = true;
    } else {
        if (!blnStartJournalTransaction()) return false;
        if (strRateItemType == "4") {
            // Usage is read afresh for every usage call: re-rating after the
            // usage was flagged must not charge it again.
            state.usageCharges.clear();
            ClearUsageCache();
            // A usage call writes (its charged-usage flags): its savepoint opens
            // before the usage is read, so the usage it charges and the usage it
            // flags are the same rows even with other raters at work.
            try {
                BeginCallWrite();
            } catch (...) {
                AddErrorMessage("Unable to start the rating call's transaction.", caughtError());
                return false;
            }
        }
        if (lngFindServiceType(strServiceType) < 1) {
            AddErrorMessage("Service type '" + strServiceType + "' not found.");
            return false;
        }
        if (!blnCollectCategoryMinimums(intPeriodNumber)) return false;
        state.blnFreePeriod = true;

        // The rating pass rates the marked items of the call's kind, for
        // kinds "1" to "4". A quantity charge clears the marks of the tiers it
        // covered, so the mark is read when the pass reaches each item. The
        // mark and the kind are read from the item's selection record, so the
        // items of other kinds are not read at all.
        const List<typRateItem>& items = RateItems();
        const List<typRateItemSelection>& selections = RateItemSelections();
        const char chKind = chRateItemTypeCode(strRateItemType);
        if (chKind >= '1' && chKind <= '4') {
            for (const int32_t lngRateItemIndex : SelectedRateItems()) {
                const typRateItemSelection& s = selections[lngRateItemIndex];
                if (!s.blnSelected || s.chRateItemType != chKind) continue;
                const typRateItem& item = items[lngRateItemIndex];
                bool ok = true;
                switch (chKind) {
                    case '1':
                        if (item.PrepaidFlag == blnPrepaid && item.UnitAmount.toDouble() != 0.0)
                            ok = blnPostUsageBalance(vntCustomerKey, datPostDate, item);
                        break;
                    case '2':
                        if (item.PrepaidFlag == blnPrepaid) ok = blnRateOneTimeCharge(item);
                        break;
                    case '3':
                        if (item.PrepaidFlag == blnPrepaid) ok = blnRatePeriodicCharge(item);
                        break;
                    default:  // '4'
                        ok = blnRateUsageCharge(lngRateItemIndex);
                        break;
                }
                if (!ok) return false;
            }
        }

        if (strRateItemType == "4" && !blnWriteUsageJournal()) return false;
        if (!blnEndJournalTransaction(strRecords)) return false;
    }

    // Free days: a periodic rating that charged nothing hands the rest of a
    // short period's cycle back to the host.
    int16_t intFreeDays = 0;
    if (state.blnFreePeriod && strRateItemType == "3") {
        const int16_t intDays = intDaysInPeriod(datPeriodStartDate, datPeriodEndDate);
        if (intDays < intTotalDaysInPeriod) intFreeDays = intChecked(int32_t{intTotalDaysInPeriod} - intDays);
    }
    intUnusedFreeDays = intFreeDays;
    return true;
}

}  // namespace rating
