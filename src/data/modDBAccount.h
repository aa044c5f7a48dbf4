// modDBAccount: the active accounts, loaded at start-up.
#pragma once

#include <string>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typAccount {
    std::string AccountCode;
    std::string Description;
    std::string AccountType;
};

const List<typAccount>& Accounts();
// Loads the accounts into the catalogue unless loaded there (or forced).
bool blnInitializeAccounts(Catalogue& catalogue, bool blnForce);
// The same on the calling thread's own catalogue.
bool blnInitializeAccounts(bool blnForce);
bool blnLoadAccounts();

}  // namespace rating
