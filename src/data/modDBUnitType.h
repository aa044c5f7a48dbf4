// modDBUnitType: the unit types of metered usage, by code.
#pragma once

#include <cstdint>
#include <string>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typUnitType {
    std::string UnitType;
    std::string Description;
    std::string UnitName;
};

const List<typUnitType>& UnitTypes();
// Loads the table into the catalogue unless loaded there (or forced).
bool blnInitializeUnitTypes(Catalogue& catalogue, bool blnForce);
// The same on the calling thread's own catalogue.
bool blnInitializeUnitTypes(bool blnForce);
bool blnLoadUnitTypes();
int32_t lngFindUnitType(const std::string& strUnitType);

}  // namespace rating
