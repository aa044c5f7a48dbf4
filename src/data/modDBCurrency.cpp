// modDBCurrency: provisional bodies; replaced by the real module.
#include "data/modDBCurrency.h"

namespace rating {

namespace { thread_local List<typCurrency> sCurrencies; }
const List<typCurrency>& Currencies() { return sCurrencies; }

bool blnInitializeCurrencies(bool blnForce) { return true; }

bool blnLoadCurrencies() { return true; }

int32_t lngFindCurrency(const std::string& strCurrencyCode) { return 0; }


}  // namespace rating
