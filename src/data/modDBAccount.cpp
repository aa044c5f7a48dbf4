// modDBAccount: loads the active accounts (Status 'A') into the catalogue. No
// lookup is offered; the table is loaded with the other reference tables. Like
// every keyed table it indexes its code, so a duplicate code (letter case
// ignored) fails the load.
#include "data/modDBAccount.h"

#include "core/Collection.h"
#include "data/DataAccess.h"

namespace rating {

struct AccountTable {
    List<typAccount> Accounts;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

namespace {

const AccountTable& accountTable() { return data::tableOf(data::catalogue().accounts); }

bool loadAccounts(AccountTable& table) {
    return data::readTable("SELECT * FROM tblAccount WHERE Status = 'A' ORDER BY AccountCode",
                           "Unable to load accounts.", {"tblAccount", "AccountCode", true},
                           [&](Database& db, int16_t rs) {
                               typAccount& r = table.Accounts.add();
                               r.AccountCode = data::textField(db, rs, "AccountCode");
                               r.Description = data::textField(db, rs, "Description");
                               r.AccountType = data::textField(db, rs, "AccountType");
                               table.index.add(r.AccountCode, table.Accounts.count());
                           });
}

}  // namespace

const List<typAccount>& Accounts() { return accountTable().Accounts; }

bool blnInitializeAccounts(Catalogue& catalogue, bool blnForce) {
    return data::initializeTable(catalogue, &Catalogue::accounts, blnForce, loadAccounts);
}

bool blnInitializeAccounts(bool blnForce) {
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeAccounts(c, blnForce); });
}

bool blnLoadAccounts() {
    return data::loadOwnTables(
        [](Catalogue& c) { return data::reloadTable(c, &Catalogue::accounts, loadAccounts); });
}

}  // namespace rating
