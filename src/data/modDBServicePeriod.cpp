// modDBServicePeriod: provisional bodies; replaced by the real module.
#include "data/modDBServicePeriod.h"

namespace rating {

namespace { thread_local List<typServicePeriod> sServicePeriods; }
const List<typServicePeriod>& ServicePeriods() { return sServicePeriods; }

bool blnInitializeServicePeriods(bool blnForce) { return true; }

bool blnLoadServicePeriods() { return true; }

int32_t lngFindServicePeriod(const std::string& strServicePeriod) { return 0; }


}  // namespace rating
