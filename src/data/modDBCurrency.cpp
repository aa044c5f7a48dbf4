// modDBCurrency: loads the currencies once per thread into a list with a
// case-blind index by CurrencyCode; a duplicate code fails the load.
#include "data/modDBCurrency.h"

#include "core/Collection.h"
#include "core/ThreadState.h"
#include "data/DataAccess.h"

namespace rating {
namespace {

// The index holds positions in Currencies, so the two are only valid together and are emptied and
// refilled as a pair.
struct CurrencyState {
    List<typCurrency> Currencies;
    CaseBlindIndex index;
    bool blnLoaded = false;
};

}  // namespace

// A reload empties and refills this same list, so don't keep a reference to one of its rows across
// a load.
const List<typCurrency>& Currencies() { return threadState<CurrencyState>().Currencies; }

bool blnInitializeCurrencies(bool blnForce) {
    CurrencyState& state = threadState<CurrencyState>();
    if (state.blnLoaded && !blnForce) return true;
    if (!blnLoadCurrencies()) return false;
    // Set only after a successful load, so when a thread's first load fails, its next call tries
    // again.
    state.blnLoaded = true;
    return true;
}

bool blnLoadCurrencies() {
    CurrencyState& state = threadState<CurrencyState>();
    state.Currencies.clear();
    // Without a fresh index, a reload would meet its own earlier codes as duplicates.
    state.index = CaseBlindIndex();
    return data::readTable("SELECT * FROM tblCurrency ORDER BY CurrencyCode", "Unable to load currencies.",
                           [&](Database& db, int16_t rs) {
                               typCurrency& r = state.Currencies.add();
                               r.CurrencyCode = data::textField(db, rs, "CurrencyCode");
                               r.Description = data::textField(db, rs, "Description");
                               r.DecimalPlaces = data::valueField(db, rs, "DecimalPlaces", dbtype::kInt16,
                                                                  Value(int16_t{0}));
                               r.EditFormat = data::textField(db, rs, "EditFormat");
                               r.DisplayFormat = data::textField(db, rs, "DisplayFormat");
                               r.ReportFormat = data::textField(db, rs, "ReportFormat");
                               r.BillFormat = data::textField(db, rs, "BillFormat");
                               // The row is already added, so the count is its position: the first
                               // currency gets 1, leaving 0 free.
                               state.index.add(r.CurrencyCode, state.Currencies.count());
                           });
}

// Gives the position in Currencies, or 0 for an unknown code; test for 0 before using it.
int32_t lngFindCurrency(const std::string& strCurrencyCode) {
    return threadState<CurrencyState>().index.find(strCurrencyCode);
}

}  // namespace rating
