// modDBUsage: usage summed per unit type for a service (and its parent) over
// a period or per day, held in a usage cache, and the flagging of charged usage.
//
// The service key and its parent's are bound as keys ("Service Key",
// "Parent Service Key"; the parent Null when the service has none or is its
// own parent), so each statement is prepared once and its text never changes
// with the service: the reads take the service's rows UNION ALL its parent's,
// the flag UPDATE the rows of either. The keys must be whole numbers: a Null
// key or one that is no whole number fails the load or flag with its message
// before any statement runs.
// A load that fails leaves its record unmarked, so a later load queries
// again. The statements read the rows themselves, and each total is their
// exact decimal sum (core/UsageQuantity.h), held beside its nearest double: so
// the order in which the database returns the rows leaves no trace, and no
// digit of a row is lost. The statements (and the remembered parent lookup)
// belong to the database object they were built on: after Initialize with
// another object they are built again. Flagging opens the rating call's
// savepoint (beginCallWrite) before it writes.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Date.h>
#include <rating/Value.h>

#include "core/List.h"
#include "core/UsageQuantity.h"

namespace rating {

struct typUsageDay {
    Date datUseDate;
    double dblUsage = 0.0;     // the nearest double of decUsage
    QuantityDecimal decUsage;  // the exact sum of the day's rows
};

struct typUsageSummary {
    std::string strUnitType;
    bool blnPeriodLoaded = false;
    double dblPeriodUsage = 0.0;     // the nearest double of decPeriodUsage
    QuantityDecimal decPeriodUsage;  // the exact sum of the period's rows
    bool blnDailyLoaded = false;
    int32_t lngDayCount = 0;
    List<typUsageDay> DailyUsage;
};

const List<typUsageSummary>& UsageSummaries();
// The number of records in UsageSummaries.
int32_t lngUsageCount();

bool blnInitializeUsage(bool blnForce);
// Makes sure the cache holds the unit type's sums for the service and period.
// The days of a load by day follow the first row of each day as the database
// returns them (the statements ask for no order).
bool blnLoadUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                  Date datPeriodEndDate, bool blnByDay);
int32_t lngFindUsage(const std::string& strUnitType);
bool blnFlagChargedUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodEndDate);
bool blnLoadUsageByPeriod(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                          Date datPeriodEndDate);
bool blnLoadUsageByDay(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                       Date datPeriodEndDate);
// The service condition as text ("ServiceKey = 10", "ServiceKey IN (10, 20)"),
// as a trace shows it; raises Error for a key that is not a number.
std::string strGetUsageWhereClause(const Value& vntServiceKey);
bool blnGetParentServiceKey(const Value& vntServiceKey, Value& vntParentServiceKey);
// Empties the usage cache (the driver does this at the start of every usage call).
void clearUsageCache();

}  // namespace rating
