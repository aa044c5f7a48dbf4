// modDBAccount: provisional bodies; replaced by the real module.
#include "data/modDBAccount.h"

namespace rating {

namespace { thread_local List<typAccount> sAccounts; }
const List<typAccount>& Accounts() { return sAccounts; }

bool blnInitializeAccounts(bool blnForce) { return true; }

bool blnLoadAccounts() { return true; }


}  // namespace rating
