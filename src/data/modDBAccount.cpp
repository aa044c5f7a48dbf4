// modDBAccount: loads the active accounts (Status 'A') once per thread. No
// lookup is offered; the table is loaded with the other reference tables. Like
// every keyed table it indexes its code, so a duplicate code (letter case
// ignored) fails the load.
#include "data/modDBAccount.h"

#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

struct AccountState {
    List<typAccount> Accounts;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

}  // namespace

const List<typAccount>& Accounts() { return threadState<AccountState>().Accounts; }

bool blnInitializeAccounts(bool blnForce) {
    AccountState& state = threadState<AccountState>();
    if (state.blnLoaded && !blnForce) return true;
    if (!blnLoadAccounts()) return false;
    state.blnLoaded = true;
    return true;
}

bool blnLoadAccounts() {
    AccountState& state = threadState<AccountState>();
    state.Accounts.clear();
    state.index = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblAccount WHERE Status = 'A' ORDER BY AccountCode",
                           "Unable to load accounts.", [&](Database& db, int16_t rs) {
                               typAccount& r = state.Accounts.add();
                               r.AccountCode = data::textField(db, rs, "AccountCode");
                               r.Description = data::textField(db, rs, "Description");
                               r.AccountType = data::textField(db, rs, "AccountType");
                               state.index.add(r.AccountCode, state.Accounts.count());
                           });
}

}  // namespace rating
