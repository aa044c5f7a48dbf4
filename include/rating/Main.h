// Main: the class a billing host creates to rate services. It holds no data of
// its own: all component state (database object, settings, reference tables,
// prepared statements, working lists of a rating call) exists once per thread
// and is shared by every Main object of that thread. Calls on one thread run
// one at a time; use one Main (and one database connection) per thread to rate
// in parallel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Request.h>
#include <rating/Value.h>

namespace rating {

class Main {
public:
    // Stores the database object, the settings file path and the user id, reads
    // the settings and loads every reference table not yet loaded on this
    // thread. Returns "" on success, else the error text: the messages of the
    // failing step, each followed by "[number: description]" of the error that
    // caused it. A later Initialize keeps the tables already loaded.
    std::string Initialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                           const std::string& strUserID);

    // Releases the database object. Loaded tables stay loaded.
    void Terminate();

    // Rates one service for one billing period and one kind of charge
    // (strRateItemType "1" balance postings, "2" one-time, "3" periodic, "4"
    // usage). Returns "" on success, else the error text. strRecords is reset to
    // one empty string, then receives the journal records (records 1 to n at
    // positions 0 to n-1); intUnusedFreeDays receives the free days left over.
    //
    // The call is atomic in the database: its writes (balance postings,
    // charged-usage flags) are kept only when it succeeds.
    //
    // Raises: a run-time failure of the rating arithmetic (division by zero,
    // overflow, a conversion of Null or of text that is no number) is not turned
    // into error text; it propagates out of RatePeriod as an Error, after the
    // call's database writes were rolled back. Before a successful Initialize,
    // or after Terminate, the result is "Rating component is not initialized."
    std::string RatePeriod(const Value& vntCustomerKey, const std::string& strCurrencyCode,
                           const Value& vntServiceKey, const std::string& strServiceID,
                           const std::string& strServiceType, const std::string& strServicePeriod,
                           const std::string& strPackageID, const std::string& strPromotionID,
                           const Value& vntServiceStartDate, const Value& vntServiceEndDate, Date datPostDate,
                           const Value& vntPeriodEndDay, Date datPeriodStartDate, Date datPeriodEndDate,
                           int16_t intTotalDaysInPeriod, const std::string& strRateItemType, bool blnPrepaid,
                           bool blnNewService, int16_t& intUnusedFreeDays,
                           std::vector<std::string>& strRecords);

    // The same call from a request with named fields: RatePeriod with the
    // request's fields, its journal parsed (<rating/Journal.h>). Raises
    // nothing: a raised Error (or any other exception) is caught and reported
    // in the result (raised, errorNumber, errorDescription), after RatePeriod
    // rolled back the call's database writes.
    RateResult rate(const RateRequest& request);

    // The strict start for hosts (the C API and the Python module use it):
    // Initialize, after the settings file was checked. A settings path that is
    // empty, a file that does not exist, cannot be read (a folder, no
    // permission) or holds bytes that are no text is refused before anything
    // is stored: the thread keeps its database and settings. What the check
    // finds in a readable file comes back as warnings (<rating/Request.h>);
    // start-up reads the file as Initialize does. Raises StartupError naming
    // the settings file or the database, with a number that is never 0.
    // Initialize keeps its own rule: a missing file means the defaults.
    InitializeResult initialize(std::shared_ptr<Database> database, const std::string& settingsPath,
                                const std::string& userId = "");
};

}  // namespace rating
