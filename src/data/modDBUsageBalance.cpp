// modDBUsageBalance: provisional bodies; replaced by the real module.
#include "data/modDBUsageBalance.h"

namespace rating {

bool blnPostUsageBalance(const Value& vntCustomerKey, Date datPostDate, const typRateItem& item) { return true; }

bool blnUpdateUsageBalance(const Value& vntCustomerKey, const std::string& strBalanceType, double dblUnitAmount) { return true; }

bool blnAddUsageBalanceHistory(const Value& vntCustomerKey, const std::string& strBalanceType, Date datPostDate,
                               Money curCurrencyAmount, double dblUnitAmount) { return true; }


}  // namespace rating
