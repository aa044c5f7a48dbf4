// modDBCurrency: the currency table with its case-blind index by code.
#pragma once

#include <cstdint>
#include <string>

#include <rating/Value.h>

#include "core/List.h"
#include "data/Catalogue.h"

namespace rating {

struct typCurrency {
    std::string CurrencyCode;
    std::string Description;
    Value DecimalPlaces;  // Null loads as the 16-bit integer 0
    std::string EditFormat;
    std::string DisplayFormat;
    std::string ReportFormat;
    std::string BillFormat;
};

const List<typCurrency>& Currencies();
// Loads the table into the catalogue unless loaded there (or forced).
bool blnInitializeCurrencies(Catalogue& catalogue, bool blnForce);
// The same on the calling thread's own catalogue.
bool blnInitializeCurrencies(bool blnForce);
bool blnLoadCurrencies();
int32_t lngFindCurrency(const std::string& strCurrencyCode);

}  // namespace rating
