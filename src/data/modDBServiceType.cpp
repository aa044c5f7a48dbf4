// modDBServiceType: provisional bodies; replaced by the real module.
#include "data/modDBServiceType.h"

namespace rating {

namespace { thread_local List<typServiceType> sServiceTypes; }
const List<typServiceType>& ServiceTypes() { return sServiceTypes; }

namespace { thread_local List<typPromotionServiceTypeMap> sPromotionServiceTypeMaps; }
const List<typPromotionServiceTypeMap>& PromotionServiceTypeMaps() { return sPromotionServiceTypeMaps; }

bool blnInitializeServiceTypes(bool blnForce) { return true; }

bool blnLoadServiceTypes() { return true; }

bool blnLoadPromotionServiceTypeMaps() { return true; }

int32_t lngFindServiceType(const std::string& strServiceType) { return 0; }

std::string strGetServiceTypeDescription(const std::string& strPromotionID, const std::string& strServiceType,
                                         const std::string& strServicePeriod) { return ""; }


}  // namespace rating
