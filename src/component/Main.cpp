// Main: the class the host calls. Each method clears the error text, calls one
// routine and turns its success flag into the string result.
#include "rating/Main.h"

#include "component/modMain.h"
#include "rating/modRate.h"

namespace rating {

std::string Main::Initialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                             const std::string& strUserID) {
    ClearErrorMessage();
    return blnInitialize(std::move(objDB), strSystemINIFile, strUserID) ? std::string() : strErrorMessage();
}

void Main::Terminate() {
    ClearErrorMessage();
    blnTerminate();
}

std::string Main::RatePeriod(const Value& vntCustomerKey, const std::string& strCurrencyCode,
                             const Value& vntServiceKey, const std::string& strServiceID,
                             const std::string& strServiceType, const std::string& strServicePeriod,
                             const std::string& strPackageID, const std::string& strPromotionID,
                             const Value& vntServiceStartDate, const Value& vntServiceEndDate, Date datPostDate,
                             const Value& vntPeriodEndDay, Date datPeriodStartDate, Date datPeriodEndDate,
                             int16_t intTotalDaysInPeriod, const std::string& strRateItemType, bool blnPrepaid,
                             bool blnNewService, int16_t& intUnusedFreeDays, std::vector<std::string>& strRecords) {
    ClearErrorMessage();
    if (!blnIsInitialized()) {
        // No database object to rate against: nothing is read or written.
        strRecords.assign(1, std::string());
        AddMessage("Rating component is not initialized.");
        return strErrorMessage();
    }
    // Private copies of the by-value arguments: the driver may be handed
    // references into the caller's own state.
    const Value customerKey = vntCustomerKey, serviceKey = vntServiceKey;
    const Value serviceStart = vntServiceStartDate, serviceEnd = vntServiceEndDate, periodEndDay = vntPeriodEndDay;
    const std::string currency = strCurrencyCode, serviceID = strServiceID, serviceType = strServiceType,
                      servicePeriod = strServicePeriod, package = strPackageID, promotion = strPromotionID,
                      rateItemType = strRateItemType;

    BeginRatingCall();
    bool ok = false;
    try {
        ok = blnRatePeriod(customerKey, currency, serviceKey, serviceID, serviceType, servicePeriod, package,
                           promotion, serviceStart, serviceEnd, datPostDate, periodEndDay, datPeriodStartDate,
                           datPeriodEndDate, intTotalDaysInPeriod, rateItemType, blnPrepaid, blnNewService,
                           intUnusedFreeDays, strRecords);
    } catch (...) {
        EndRatingCall(false);
        throw;
    }
    if (!EndRatingCall(ok) && ok) {
        // The writes could not be kept: the journal must not reach the host either.
        strRecords.assign(1, std::string());
        ok = false;
    }
    return ok ? std::string() : strErrorMessage();
}

}  // namespace rating
