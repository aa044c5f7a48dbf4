// modMain: the per-thread component state, start-up, settings and error text.
#include "component/modMain.h"

#include "data/modDBAccount.h"
#include "data/modDBCurrency.h"
#include "data/modDBRate.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBServiceTypeCount.h"
#include "data/modDBUnitType.h"
#include "data/modDBUsage.h"
#include "settings/modINI.h"

namespace rating {
namespace {

constexpr const char* kCallSavepoint = "rating_call";

struct MainState {
    std::shared_ptr<Database> objDB;
    std::string strSystemINIFile;
    std::string strUserID;
    std::string strErrorMessage;
    typSettings settings;
    bool blnInitialized = false;
    bool blnSavepointOpen = false;
    // Inside a rating call: whether a routine trapped a failure (an error with
    // a number) and went on, so that the call cannot be trusted to be complete.
    bool blnInRatingCall = false;
    bool blnCallTrappedError = false;
};
thread_local MainState state;

std::string withFullStop(const std::string& strMessage) {
    if (strMessage.empty() || strMessage.back() != '.') return strMessage + ".";
    return strMessage;
}

void append(const std::string& m) {
    if (!state.strErrorMessage.empty()) state.strErrorMessage += "\r\n\r\n";
    state.strErrorMessage += m;
}

}  // namespace

bool blnInitialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                   const std::string& strUserID) {
    state.blnInitialized = false;
    state.objDB = std::move(objDB);
    state.strSystemINIFile = strSystemINIFile;
    state.strUserID = strUserID;
    SetINIFile(strSystemINIFile);
    if (!blnReadSettings()) return false;

    // The table loaders, in their fixed order; the first failure ends start-up.
    const bool ok = blnInitializeAccounts(false) && blnInitializeCurrencies(false) && blnInitializeRates(false) &&
                    blnInitializeServiceInfo(false) && blnInitializeServicePeriods(false) &&
                    blnInitializeServiceTypes(false) && blnInitializeServiceTypeCounts() &&
                    blnInitializeUnitTypes(false) && blnInitializeUsage(false);
    state.blnInitialized = ok;
    return ok;
}

bool blnTerminate() {
    state.objDB.reset();
    state.blnInitialized = false;
    state.blnSavepointOpen = false;
    return true;
}

bool blnReadSettings() {
    typSettings& s = state.settings;
    int16_t flag = 0;
    blnReadINIInteger("Rating", "AllowZeroCharges", flag, Value(int16_t{0}));
    s.AllowZeroCharges = flag != 0;
    flag = 0;
    blnReadINIInteger("Rating", "UseChargeStatus", flag, Value(int16_t{0}));
    s.UseChargeStatus = flag != 0;
    blnReadINIString("Rating", "DateFormat", s.DateFormat);
    blnReadINIStringUntrimmed("Rating", "UsagePrefix", s.UsagePrefix);
    blnReadINIStringUntrimmed("Rating", "UsageInfix", s.UsageInfix);
    blnReadINIStringUntrimmed("Rating", "UsageSuffix", s.UsageSuffix);
    blnReadINIStringUntrimmed("Rating", "UsageDatePrefix", s.UsageDatePrefix);
    blnReadINIStringUntrimmed("Rating", "UsageDateSuffix", s.UsageDateSuffix);
    blnReadINIStringUntrimmed("Rating", "OneTimeJournalDescription", s.OneTimeJournalDescription);
    blnReadINIStringUntrimmed("Rating", "OneTimeJournalItemDescription", s.OneTimeJournalItemDescription);
    blnReadINIStringUntrimmed("Rating", "OneTimeWithQuantityJournalItemDescription",
                              s.OneTimeWithQuantityJournalItemDescription);
    blnReadINIStringUntrimmed("Rating", "PeriodJournalDescription", s.PeriodJournalDescription);
    blnReadINIStringUntrimmed("Rating", "PeriodJournalItemDescription", s.PeriodJournalItemDescription);
    blnReadINIStringUntrimmed("Rating", "PeriodWithProrateJournalItemDescription",
                              s.PeriodWithProrateJournalItemDescription);
    blnReadINIStringUntrimmed("Rating", "PeriodWithQuantityJournalItemDescription",
                              s.PeriodWithQuantityJournalItemDescription);
    blnReadINIStringUntrimmed("Rating", "PeriodWithProrateQuantityJournalItemDescription",
                              s.PeriodWithProrateQuantityJournalItemDescription);
    blnReadINIStringUntrimmed("Rating", "UsageJournalDescription", s.UsageJournalDescription);
    blnReadINIInteger("Rounding", "Prorating", s.Prorating, Value(int16_t{1}));
    blnReadINIInteger("Rounding", "Usage", s.Usage, Value(int16_t{1}));
    return true;
}

const typSettings& Settings() { return state.settings; }

Database& objDB() {
    if (!state.objDB) throw Error(errors::kNotInitialized, "Object variable not set");
    return *state.objDB;
}

bool blnHasDatabase() { return static_cast<bool>(state.objDB); }
std::shared_ptr<Database> objDBReference() { return state.objDB; }
bool blnIsInitialized() { return state.blnInitialized && state.objDB; }
const std::string& strSystemINIFile() { return state.strSystemINIFile; }
const std::string& strUserID() { return state.strUserID; }

void BeginRatingCall() {
    state.blnSavepointOpen = false;
    state.blnInRatingCall = true;
    state.blnCallTrappedError = false;
}

void BeginCallWrite() {
    if (state.blnSavepointOpen) return;
    objDB().Savepoint(kCallSavepoint);
    state.blnSavepointOpen = true;
}

bool EndRatingCall(bool blnSuccess) {
    const bool blnTrapped = state.blnCallTrappedError;
    state.blnInRatingCall = false;
    state.blnCallTrappedError = false;
    // A routine that trapped a failure and went on (a quantity response or a
    // parent service that could not be read) leaves a result that lacks what it
    // could not read: the call fails, its writes are undone, the host retries.
    // The trapped failure's message is in the error text already.
    const bool blnFailed = blnSuccess && blnTrapped;
    if (blnFailed) blnSuccess = false;
    if (!state.blnSavepointOpen) return !blnFailed;
    state.blnSavepointOpen = false;
    if (blnSuccess) {
        try {
            objDB().ReleaseSavepoint(kCallSavepoint);
            return true;
        } catch (...) {
            AddErrorMessage("Unable to commit the rating call.", caughtError());
        }
    }
    try {
        objDB().RollbackToSavepoint(kCallSavepoint);
    } catch (...) {
        AddErrorMessage("Unable to roll back the rating call.", caughtError());
    }
    return false;
}

const std::string& strErrorMessage() { return state.strErrorMessage; }
void ClearErrorMessage() { state.strErrorMessage.clear(); }

void AddErrorMessage(const std::string& strMessage) { AddErrorMessage(strMessage, Error(0, "")); }

void AddErrorMessage(const std::string& strMessage, const Error& error) {
    if (state.blnInRatingCall && error.number() != 0) state.blnCallTrappedError = true;
    append(withFullStop(strMessage) + "\r\n[" + std::to_string(error.number()) + ": " + error.description() + "]");
}

void AddMessage(const std::string& strMessage) { append(withFullStop(strMessage)); }

}  // namespace rating
