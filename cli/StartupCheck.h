// StartupCheck: after Initialize failed, a check of rater's own that says
// where: the table, the row's key and the column that the start-up could not
// read. The component's error text names only the load that failed ("Unable
// to load rate items. [13: Type mismatch]"); this check reads the same tables
// again through the database contract, in the start-up's order, with the
// start-up's queries, and converts each column the start-up reads as it
// converts it (the column lists are kept here, beside the loaders they
// follow: the tests hold each against the component).
//
// Faults it finds, the first one only (the start-up stops at its first too):
//   "table tblRateItem: no such table (create the tables with: rater init --db URL)"
//     when the table cannot be read at all (the database's reason follows);
//   "table tblRateItem: no column StartDate";
//   "table tblRateItem, row RateItemKey 17, column StartDate: "2024-13-45" is not a date";
//   "table tblCurrency, row CurrencyCode "usd": the code is there twice (letter case ignored)".
#pragma once

#include <string>

#include <rating/Database.h>

namespace rating::cli {

// The first fault found, or "" when the check finds none (the start-up failed
// for a reason it does not look at). url is only for the advice it gives.
std::string diagnoseStartup(Database& db, const std::string& url);

}  // namespace rating::cli
