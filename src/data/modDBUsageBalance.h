// modDBUsageBalance: balance postings: the customer's balance of a balance
// type moves by the unit amount, and a history row records the posting.
// Both statements are built at the first posting on a database object and
// kept; each write first opens the rating call's savepoint (beginCallWrite).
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
