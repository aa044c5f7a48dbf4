// modDBAccount: the active accounts, loaded at start-up.
#pragma once

#include <string>

#include "core/List.h"

namespace rating {

struct typAccount {
    std::string AccountCode;
    std::string Description;
    std::string AccountType;
};

const List<typAccount>& Accounts();
bool blnInitializeAccounts(bool blnForce);
bool blnLoadAccounts();

}  // namespace rating
