// modDBUsage: usage summed per unit type for a service (and its parent) over
// a period or per day, held in a usage cache, and the flagging of charged usage.
#pragma once

#include <cstdint>
#include <string>

#include "rating/Date.h"
#include "rating/List.h"
#include "rating/Value.h"

namespace rating {

struct typUsageDay {
    Date datUseDate;
    double dblUsage = 0.0;
};

struct typUsageSummary {
    std::string strUnitType;
    bool blnPeriodLoaded = false;
    double dblPeriodUsage = 0.0;
    bool blnDailyLoaded = false;
    int32_t lngDayCount = 0;
    List<typUsageDay> DailyUsage;
};

const List<typUsageSummary>& UsageSummaries();

bool blnInitializeUsage(bool blnForce);
// Makes sure the cache holds the unit type's sums for the service and period.
bool blnLoadUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                  Date datPeriodEndDate, bool blnByDay);
int32_t lngFindUsage(const std::string& strUnitType);
bool blnFlagChargedUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodEndDate);
bool blnLoadUsageByPeriod(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                          Date datPeriodEndDate);
bool blnLoadUsageByDay(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                       Date datPeriodEndDate);
// The service condition; raises Error for a key that is not a number.
std::string strGetUsageWhereClause(const Value& vntServiceKey);
bool blnGetParentServiceKey(const Value& vntServiceKey, Value& vntParentServiceKey);
// Empties the usage cache (the driver does this at the start of every usage call).
void ClearUsageCache();

}  // namespace rating
