// modDBServiceType: the service types by code and the promotion service type
// maps, which give a promotion's own name for a service type.
#pragma once

#include <cstdint>
#include <string>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typServiceType {
    std::string ServiceType;
    std::string Description;
};

struct typPromotionServiceTypeMap {
    std::string PromotionID;
    std::string ServiceType;
    std::string ServicePeriod;  // "" = any service period
    std::string Description;
};

const List<typServiceType>& ServiceTypes();
const List<typPromotionServiceTypeMap>& PromotionServiceTypeMaps();
// Loads the service types, then the promotion maps, into the catalogue unless
// loaded there (or forced).
bool blnInitializeServiceTypes(Catalogue& catalogue, bool blnForce);
// The same on the calling thread's own catalogue.
bool blnInitializeServiceTypes(bool blnForce);
bool blnLoadServiceTypes();
bool blnLoadPromotionServiceTypeMaps();
int32_t lngFindServiceType(const std::string& strServiceType);
// The promotion's name for the service type (last matching map wins), else the
// service type's own description, else "".
std::string strGetServiceTypeDescription(const std::string& strPromotionID, const std::string& strServiceType,
                                         const std::string& strServicePeriod);
// The same, written over strDescription (whose storage is reused).
void serviceTypeDescriptionInto(const std::string& strPromotionID, const std::string& strServiceType,
                                const std::string& strServicePeriod, std::string& strDescription);

}  // namespace rating
