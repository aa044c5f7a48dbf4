// Main: the class a billing host creates to rate services. It holds no data of
// its own.
//
// Per thread, shared by every Main object of that thread: the database
// object, the settings file path, the user id and the settings, the prepared
// statements, the error text and the working lists of a rating call. Calls on
// one thread run one at a time; use one Main (and one database connection)
// per thread to rate in parallel.
//
// Per process: the catalogue, that is the reference tables (accounts,
// currencies, rate maps, rates, rate items, service information codes,
// service periods, service types, promotion service type maps, unit types)
// and their indexes: one immutable snapshot that every rating thread shares.
// The first Initialize that finds no catalogue loads it through its database
// object (a thread that Initializes meanwhile waits, then shares it); every
// later Initialize, on any thread and with any database object, shares the
// one loaded, as a classic Initialize keeps the tables already loaded. So
// threads that Initialize on different databases at the same time all rate
// with one catalogue, the first one's. ReloadCatalogue replaces it for all.
// The catalogue lives while a thread holds it: a thread holds it from its
// first successful Initialize until the thread ends (Terminate keeps it);
// once every thread that held it has ended, the next Initialize loads again.
//
// Each rating call rates with one catalogue from its start to its end: a
// thread takes a reloaded catalogue at the start of its next RatePeriod.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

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
    // the settings, takes the process's catalogue (or, when there is none,
    // loads every reference table not yet loaded on this thread) and prepares
    // this thread's statements. Returns "" on success, else the error text: the
    // messages of the failing step, each followed by "[number: description]"
    // of the error that caused it; for a catalogue value that cannot be read,
    // a last message names it: "table tblRateItem, row RateItemKey 12, column
    // StartDate: Type mismatch." A later Initialize keeps the tables already
    // loaded.
    std::string Initialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                           const std::string& strUserID);

    // Loads every reference table into a new catalogue and prepares every
    // statement again, as start-up does, through this thread's database
    // object. Only when all of it succeeded does the new catalogue replace the
    // old one: this thread rates with it at once, every other thread from the
    // start of its next RatePeriod (a call in progress finishes on the old
    // one). Returns "" on success, else the error text as Initialize words it;
    // a failed reload changes nothing, and rating goes on with the old
    // catalogue. Before a successful Initialize, or after Terminate, the
    // result is "Rating component is not initialized."
    //
    // A long-running host calls it when the catalogue changed in the
    // database (a price, a new rate): Initialize alone never loads again.
    std::string ReloadCatalogue();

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
#pragma GCC visibility pop
