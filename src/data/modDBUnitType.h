// modDBUnitType: the unit types of metered usage, by code.
#pragma once

#include <cstdint>
#include <string>

#include "core/List.h"

namespace rating {

struct typUnitType {
    std::string UnitType;
    std::string Description;
    std::string UnitName;
};

const List<typUnitType>& UnitTypes();
bool blnInitializeUnitTypes(bool blnForce);
bool blnLoadUnitTypes();
int32_t lngFindUnitType(const std::string& strUnitType);

}  // namespace rating
