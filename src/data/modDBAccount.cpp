// modDBAccount: loads the active accounts (Status 'A') once per thread. No
// lookup is offered; the table is loaded with the other reference tables.
#include "data/modDBAccount.h"

#include "data/DataAccess.h"

namespace rating {
namespace {

struct AccountState {
    List<typAccount> Accounts;
    bool blnLoaded = false;
};
thread_local AccountState state;

}  // namespace

const List<typAccount>& Accounts() { return state.Accounts; }

bool blnInitializeAccounts(bool blnForce) {
    if (state.blnLoaded && !blnForce) return true;
    if (!blnLoadAccounts()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadAccounts() {
    state.Accounts.clear();
    return data::blnReadTable("SELECT * FROM tblAccount WHERE Status = 'A' ORDER BY AccountCode",
                              "Unable to load accounts.", [](Database& db, int16_t rs) {
                                  typAccount& r = state.Accounts.add();
                                  r.AccountCode = data::strField(db, rs, "AccountCode");
                                  r.Description = data::strField(db, rs, "Description");
                                  r.AccountType = data::strField(db, rs, "AccountType");
                              });
}

}  // namespace rating
