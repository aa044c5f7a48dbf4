// modRate: placeholder driver until the rating engine lands: resets the
// records and accepts an empty period, nothing more.
#include "rating/modRate.h"

#include "component/modMain.h"

namespace rating {

namespace {
// Being thread_local, each list exists once per thread, so the references returned by the
// accessors below show only what the calling thread put there.
thread_local List<typCategoryMinimum> sCategoryMinimums;
thread_local List<typQuantityCharge> sQuantityCharges;
thread_local List<typUsageCharge> sUsageCharges;
}  // namespace
List<typCategoryMinimum>& CategoryMinimums() { return sCategoryMinimums; }
List<typQuantityCharge>& QuantityCharges() { return sQuantityCharges; }
List<typUsageCharge>& UsageCharges() { return sUsageCharges; }

bool blnRatePeriod(const Value&, const std::string&, const Value&, const std::string&, const std::string&,
                   const std::string&, const std::string&, const std::string&, const Value&, const Value&, Date,
                   const Value&, Date datPeriodStartDate, Date datPeriodEndDate, int16_t, const std::string&, bool,
                   bool, int16_t&, std::vector<std::string>& strRecords) {
    // Drops whatever the caller's vector held and leaves one empty string, whichever result
    // follows.
    strRecords.assign(1, "");
    // Equal dates are a period of one day, not an empty one; start 2024-03-31 with end 2024-03-01
    // returns true here.
    if (datPeriodStartDate > datPeriodEndDate) return true;
    AddMessage("Rating is not available yet.");
    return false;
}

}  // namespace rating
