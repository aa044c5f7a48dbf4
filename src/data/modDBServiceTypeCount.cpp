// modDBServiceTypeCount: provisional bodies; replaced by the real module.
#include "data/modDBServiceTypeCount.h"

namespace rating {

namespace { thread_local List<typServiceTypeCount> sServiceTypeCounts; }
const List<typServiceTypeCount>& ServiceTypeCounts() { return sServiceTypeCounts; }

namespace { thread_local List<typServiceList> sServiceLists; }
const List<typServiceList>& ServiceLists() { return sServiceLists; }

bool blnInitializeServiceTypeCounts() { return true; }

bool blnLoadServiceTypeCounts(const Value& vntCustomerKey, bool blnForce) { return true; }

int32_t lngFindServiceTypeCount(const std::string& strServiceType) { return 0; }

bool blnLoadServiceList(const Value& vntCustomerKey, const std::string& strServiceType, bool blnForce) { return true; }

int32_t lngFindServiceList(const std::string& strServiceType) { return 0; }

int32_t lngFindServicePosition(const std::string& strServiceType, const Value& vntServiceKey) { return 0; }


}  // namespace rating
