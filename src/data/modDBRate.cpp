// modDBRate: provisional bodies; replaced by the real module.
#include "data/modDBRate.h"

namespace rating {

namespace { thread_local List<typRateMap> sRateMaps; }
const List<typRateMap>& RateMaps() { return sRateMaps; }

namespace { thread_local List<typRate> sRates; }
const List<typRate>& Rates() { return sRates; }

namespace { thread_local List<typRateItem> sRateItems; }
List<typRateItem>& RateItems() { return sRateItems; }

namespace { thread_local List<int32_t> sCandidateRateItems; }
const List<int32_t>& CandidateRateItems() { return sCandidateRateItems; }

bool blnInitializeRates(bool blnForce) { return true; }

bool blnLoadRateMaps() { return true; }

bool blnLoadRates() { return true; }

bool blnLoadRateItems() { return true; }

int32_t lngFindRate(const std::string& strRateID) { return 0; }

bool blnFindRateID(const std::string& strServiceType, const std::string& strServicePeriod,
                   const std::string& strPackageID, const std::string& strPromotionID,
                   const std::string& strCurrencyCode) { return true; }


}  // namespace rating
