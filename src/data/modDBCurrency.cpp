// modDBCurrency: loads the currencies into the catalogue: a list with a
// case-blind index by CurrencyCode; a duplicate code fails the load.
#include "data/modDBCurrency.h"

#include "core/Collection.h"
#include "data/DataAccess.h"

namespace rating {

// Reads the currency rows into a fresh table that becomes read-only once a catalogue holds it.
// Lookups and the list go through the calling thread's catalogue, so a load on one thread's own
// catalogue leaves other threads' results unchanged.
struct CurrencyTable {
    List<typCurrency> Currencies;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

namespace {

const CurrencyTable& currencyTable() { return data::tableOf(data::catalogue().currencies); }

bool loadCurrencies(CurrencyTable& table) {
    return data::readTable("SELECT * FROM tblCurrency ORDER BY CurrencyCode", "Unable to load currencies.",
                           {"tblCurrency", "CurrencyCode", true}, [&](Database& db, int16_t rs) {
                               typCurrency& r = table.Currencies.add();
                               r.CurrencyCode = data::textField(db, rs, "CurrencyCode");
                               r.Description = data::textField(db, rs, "Description");
                               // A Null here becomes 0 decimal places, whereas a Null in one of
                               // the text columns fails the whole load.
                               r.DecimalPlaces = data::valueField(db, rs, "DecimalPlaces", dbtype::kInt16,
                                                                  Value(int16_t{0}));
                               r.EditFormat = data::textField(db, rs, "EditFormat");
                               r.DisplayFormat = data::textField(db, rs, "DisplayFormat");
                               r.ReportFormat = data::textField(db, rs, "ReportFormat");
                               r.BillFormat = data::textField(db, rs, "BillFormat");
                               // The count already includes this row, so positions start at 1: the
                               // third currency read is indexed as 3.
                               table.index.add(r.CurrencyCode, table.Currencies.count());
                           });
}

}  // namespace

// The reference stays valid only while something holds this table; replacing the thread's
// catalogue may free it.
const List<typCurrency>& Currencies() { return currencyTable().Currencies; }

bool blnInitializeCurrencies(Catalogue& catalogue, bool blnForce) {
    return data::initializeTable(catalogue, &Catalogue::currencies, blnForce, loadCurrencies);
}

bool blnInitializeCurrencies(bool blnForce) {
    return data::loadOwnTables([&](Catalogue& c) { return blnInitializeCurrencies(c, blnForce); });
}

// Rows are replaced even when the read fails partway. On a table never marked loaded the mark
// stays false, so a later unforced blnInitializeCurrencies reads again.
bool blnLoadCurrencies() {
    return data::loadOwnTables(
        [](Catalogue& c) { return data::reloadTable(c, &Catalogue::currencies, loadCurrencies); });
}

int32_t lngFindCurrency(const std::string& strCurrencyCode) {
    return currencyTable().index.find(strCurrencyCode);
}

}  // namespace rating
