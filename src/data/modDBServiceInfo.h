// modDBServiceInfo: the service information codes and a service's answers to
// them, read one at a time through a statement prepared once. After Initialize
// with another database object the statement is prepared again on it (the
// codes stay loaded).
//
// Within one rating call an answer (the same service key, of the same kind of
// value, and the same code, letter case counting) is read from the database
// once and then answered from memory. The memory is emptied when the next call
// begins, so an answer changed between calls is seen, and when the call's
// savepoint opens, so that what the call reads inside its transaction is read
// there, as without the memory. A failed read is not remembered: it is read
// again when asked again. Outside a rating call every answer is read.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typServiceInfo {
    std::string ServiceInfoCode;
    std::string Description;
};

const List<typServiceInfo>& ServiceInfoCodes();
// Prepares the response statement on the calling thread's database object,
// unless prepared there already (or forced).
bool blnPrepareServiceInfo(bool blnForce);
// Loads the codes into the catalogue unless loaded there (or forced).
bool blnInitializeServiceInfo(Catalogue& catalogue, bool blnForce);
// Prepares the response statement, then loads the codes into the calling
// thread's own catalogue; with both done already, and not forced, nothing.
bool blnInitializeServiceInfo(bool blnForce);
bool blnLoadServiceInfoCodes();
int32_t lngFindServiceInfoCode(const std::string& strServiceInfoCode);
// The service's response text to a code ("" when it has none); see above for
// when it is answered from memory.
bool blnGetServiceInfoResponse(const Value& vntServiceKey, const std::string& strServiceInfoCode,
                               std::string& strResponse);
// The code's description ("" when the code is unknown); always true.
bool blnGetServiceInfoDescription(const std::string& strServiceInfoCode, std::string& strDescription);

}  // namespace rating
