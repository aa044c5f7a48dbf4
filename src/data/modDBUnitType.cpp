// modDBUnitType: provisional bodies; replaced by the real module.
#include "data/modDBUnitType.h"

namespace rating {

namespace { thread_local List<typUnitType> sUnitTypes; }
const List<typUnitType>& UnitTypes() { return sUnitTypes; }

bool blnInitializeUnitTypes(bool blnForce) { return true; }

bool blnLoadUnitTypes() { return true; }

int32_t lngFindUnitType(const std::string& strUnitType) { return 0; }


}  // namespace rating
