// modDBUsageBalance: balance postings: the customer's balance of a balance
// type moves by the unit amount, and a history row records the posting.
// The statements are built at the first posting on a database object and
// kept; each write first opens the rating call's savepoint (beginCallWrite).
// The balance is checked as the amount is: blnPostUsageBalance raises the
// overflow Error, before anything is written, for an amount that is not
// finite and for one that would make a balance row it moves infinite (read
// just before the update: a concurrent posting between the two is not lost,
// since the update adds in the database, but is not part of the check).
#pragma once

#include <string>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "data/modDBRate.h"

namespace rating {

bool blnPostUsageBalance(const Value& vntCustomerKey, Date datPostDate, const typRateItem& item);
bool blnUpdateUsageBalance(const Value& vntCustomerKey, const std::string& strBalanceType,
                           double dblUnitAmount);
bool blnAddUsageBalanceHistory(const Value& vntCustomerKey, const std::string& strBalanceType,
                               Date datPostDate, Money curCurrencyAmount, double dblUnitAmount);

}  // namespace rating
