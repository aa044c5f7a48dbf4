// modDBServiceTypeCount: the number of a customer's services per service type
// and, per service type, the customer's services in order of their start,
// held for one customer at a time.
//
// A read that fails forgets what it half-read: nothing is held any more (not
// even for a customer key of Null, which compares equal to the Null the key
// is reset to), the counts read so far and a service list record appended by
// the failed read are dropped, so the next read goes to the database again.
// After Initialize, too, the first read for any customer (Null included)
// goes to the database.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/List.h"

namespace rating {

struct typServiceTypeCount {
    std::string ServiceType;
    int32_t ServiceTypeCount = 0;
};

struct typServiceList {
    std::string ServiceType;
    int32_t lngServiceCount = 0;
    List<Value> ServiceKeys;
};

const List<typServiceTypeCount>& ServiceTypeCounts();
const List<typServiceList>& ServiceLists();

bool blnInitializeServiceTypeCounts();
bool blnLoadServiceTypeCounts(const Value& vntCustomerKey, bool blnForce);
int32_t lngFindServiceTypeCount(const std::string& strServiceType);
bool blnLoadServiceList(const Value& vntCustomerKey, const std::string& strServiceType, bool blnForce);
int32_t lngFindServiceList(const std::string& strServiceType);
int32_t lngFindServicePosition(const std::string& strServiceType, const Value& vntServiceKey);

}  // namespace rating
