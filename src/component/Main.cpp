// Main: the class the host calls. Each method clears the error text, calls one
// routine and turns its success flag into the string result.
#include <functional>

#include <rating/Main.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "data/Catalogue.h"
#include "engine/modRate.h"

namespace rating {

std::string Main::Initialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                             const std::string& strUserID) {
    clearErrorMessage();
    return blnInitialize(std::move(objDB), strSystemINIFile, strUserID) ? std::string() : strErrorMessage();
}

std::string Main::ReloadCatalogue() {
    clearErrorMessage();
    return blnReloadCatalogue() ? std::string() : strErrorMessage();
}

void Main::Terminate() {
    clearErrorMessage();
    blnTerminate();
}

std::string Main::RatePeriod(const Value& vntCustomerKey, const std::string& strCurrencyCode,
                             const Value& vntServiceKey, const std::string& strServiceID,
                             const std::string& strServiceType, const std::string& strServicePeriod,
                             const std::string& strPackageID, const std::string& strPromotionID,
                             const Value& vntServiceStartDate, const Value& vntServiceEndDate,
                             Date datPostDate, const Value& vntPeriodEndDay, Date datPeriodStartDate,
                             Date datPeriodEndDate, int16_t intTotalDaysInPeriod,
                             const std::string& strRateItemType, bool blnPrepaid, bool blnNewService,
                             int16_t& intUnusedFreeDays, std::vector<std::string>& strRecords) {
    clearErrorMessage();
    if (!isInitialized()) {
        // No database object to rate against: nothing is read or written.
        strRecords.assign(1, std::string());
        AddMessage("Rating component is not initialized.");
        return strErrorMessage();
    }
    // The call rates with one catalogue from start to end: a reload by
    // another thread is taken here, between calls.
    data::refreshCatalogue();
    // The call writes into the host's objects only through strRecords and
    // intUnusedFreeDays. A text argument that is one of the records would be
    // destroyed when the records are reset, so the texts are then rated from
    // private copies; otherwise every argument is read where it lies (a Value
    // or a Date cannot be one of the records).
    const std::string* const firstRecord = strRecords.data();
    const std::string* const endRecord = firstRecord + strRecords.size();
    enum { kCurrency, kServiceID, kServiceType, kServicePeriod, kPackage, kPromotion, kRateItemType, kTexts };
    const std::string* texts[kTexts] = {&strCurrencyCode, &strServiceID,   &strServiceType, &strServicePeriod,
                                        &strPackageID,    &strPromotionID, &strRateItemType};
    std::vector<std::string> copies;
    for (const std::string* text : texts) {
        if (!std::less<const std::string*>{}(text, firstRecord) &&
            std::less<const std::string*>{}(text, endRecord)) {
            copies.reserve(kTexts);
            for (const std::string*& t : texts) t = &copies.emplace_back(*t);
            break;
        }
    }

    const RatePeriodRequest request{
        vntCustomerKey,       *texts[kCurrency],      vntServiceKey,        *texts[kServiceID],
        *texts[kServiceType], *texts[kServicePeriod], *texts[kPackage],     *texts[kPromotion],
        vntServiceStartDate,  vntServiceEndDate,      datPostDate,          vntPeriodEndDay,
        datPeriodStartDate,   datPeriodEndDate,       intTotalDaysInPeriod, *texts[kRateItemType],
        blnPrepaid,           blnNewService,          intUnusedFreeDays,    strRecords};
    beginRatingCall();
    bool ok = false;
    try {
        ok = blnRatePeriod(request);
    } catch (...) {
        endRatingCall(false);
        throw;
    }
    if (!endRatingCall(ok) && ok) {
        // The writes could not be kept: the journal must not reach the host either.
        strRecords.assign(1, std::string());
        ok = false;
    }
    return ok ? std::string() : strErrorMessage();
}

}  // namespace rating
