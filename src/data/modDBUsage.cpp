// modDBUsage: provisional bodies; replaced by the real module.
#include "data/modDBUsage.h"

namespace rating {

namespace { thread_local List<typUsageSummary> sUsageSummaries; }
const List<typUsageSummary>& UsageSummaries() { return sUsageSummaries; }

bool blnInitializeUsage(bool blnForce) { return true; }

bool blnLoadUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                  Date datPeriodEndDate, bool blnByDay) { return true; }

int32_t lngFindUsage(const std::string& strUnitType) { return 0; }

bool blnFlagChargedUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodEndDate) { return true; }

bool blnLoadUsageByPeriod(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                          Date datPeriodEndDate) { return true; }

bool blnLoadUsageByDay(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                       Date datPeriodEndDate) { return true; }

std::string strGetUsageWhereClause(const Value& vntServiceKey) { return ""; }

bool blnGetParentServiceKey(const Value& vntServiceKey, Value& vntParentServiceKey) { return true; }

void ClearUsageCache() {}


}  // namespace rating
