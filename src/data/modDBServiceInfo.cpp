// modDBServiceInfo: provisional bodies; replaced by the real module.
#include "data/modDBServiceInfo.h"

namespace rating {

namespace { thread_local List<typServiceInfo> sServiceInfoCodes; }
const List<typServiceInfo>& ServiceInfoCodes() { return sServiceInfoCodes; }

bool blnInitializeServiceInfo(bool blnForce) { return true; }

bool blnLoadServiceInfoCodes() { return true; }

int32_t lngFindServiceInfoCode(const std::string& strServiceInfoCode) { return 0; }

bool blnGetServiceInfoResponse(const Value& vntServiceKey, const std::string& strServiceInfoCode,
                               std::string& strResponse) { return true; }

bool blnGetServiceInfoDescription(const std::string& strServiceInfoCode, std::string& strDescription) { return true; }


}  // namespace rating
