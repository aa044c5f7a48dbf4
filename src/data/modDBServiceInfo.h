// modDBServiceInfo: the service information codes and a service's answers to
// them, read one at a time through a statement prepared once. After Initialize
// with another database object the statement is prepared again on it (the
// codes stay loaded).
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/List.h"

namespace rating {

struct typServiceInfo {
    std::string ServiceInfoCode;
    std::string Description;
};

const List<typServiceInfo>& ServiceInfoCodes();
// Prepares the response statement, then loads the codes.
bool blnInitializeServiceInfo(bool blnForce);
bool blnLoadServiceInfoCodes();
int32_t lngFindServiceInfoCode(const std::string& strServiceInfoCode);
// The service's response text to a code ("" when it has none).
bool blnGetServiceInfoResponse(const Value& vntServiceKey, const std::string& strServiceInfoCode,
                               std::string& strResponse);
// The code's description ("" when the code is unknown); always true.
bool blnGetServiceInfoDescription(const std::string& strServiceInfoCode, std::string& strDescription);

}  // namespace rating
