// modRate: the rating of one service for one billing period: the driver, the
// period number, rate item selection and the charge rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rating/Date.h"
#include "rating/Value.h"

namespace rating {

bool blnRatePeriod(const Value& vntCustomerKey, const std::string& strCurrencyCode, const Value& vntServiceKey,
                   const std::string& strServiceID, const std::string& strServiceType,
                   const std::string& strServicePeriod, const std::string& strPackageID,
                   const std::string& strPromotionID, const Value& vntServiceStartDate,
                   const Value& vntServiceEndDate, Date datPostDate, const Value& vntPeriodEndDay,
                   Date datPeriodStartDate, Date datPeriodEndDate, int16_t intTotalDaysInPeriod,
                   const std::string& strRateItemType, bool blnPrepaid, bool blnNewService,
                   int16_t& intUnusedFreeDays, std::vector<std::string>& strRecords);

}  // namespace rating
