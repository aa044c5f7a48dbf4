// modDBServicePeriod: the service periods (billing intervals) by code.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typServicePeriod {
    Value ServicePeriodKey;
    std::string ServicePeriod;
    Value ServiceInterval;  // Null loads as the 16-bit integer 1
    std::string ServiceIntervalUnit;
};

const List<typServicePeriod>& ServicePeriods();
// Loads the table into the catalogue unless loaded there (or forced).
bool blnInitializeServicePeriods(Catalogue& catalogue, bool blnForce);
// The same on the calling thread's own catalogue.
bool blnInitializeServicePeriods(bool blnForce);
bool blnLoadServicePeriods();
int32_t lngFindServicePeriod(const std::string& strServicePeriod);

}  // namespace rating
