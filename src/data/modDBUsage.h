// modDBUsage: usage summed per unit type for a service (and its parent) over
// a period or per day, held in a usage cache, and the flagging of charged usage.
//
// The service condition is spliced into the statements, so it is built only
// from keys that are numbers (written as decimal digits); a Null key or one
// that is no whole number fails the load or flag with its message before any
// statement runs. A load that fails leaves its record unmarked, so a later load
// queries again. Totals are held rounded to 10 significant digits, so that the
// order in which the database adds the rows leaves no trace in them (see
// core/UsageQuantity.h). The statements (and the remembered parent lookup) belong to
// the database object they were built on: after Initialize with another
// object they are built again. Flagging opens the rating call's savepoint
// (beginCallWrite) before it writes.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Date.h>
#include <rating/Value.h>

#include "core/List.h"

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
// The number of records in UsageSummaries.
int32_t lngUsageCount();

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
void clearUsageCache();

}  // namespace rating
