// modMain: start-up (the settings and the table loaders in their fixed order),
// the catalogue's reload, and Terminate.
#include "component/modMain.h"

#include "context/ComponentState.h"
#include "data/Catalogue.h"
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

// The loaders and the statements in their fixed order; the first failure
// ends. The tables are loaded into catalogue (a loader passes over a table
// loaded there, unless blnForce); with none, only the statements are prepared
// (on the calling thread's database object: those built on it already are
// kept, unless blnForce).
bool blnLoadAndPrepare(Catalogue* catalogue, bool blnForce) {
    const auto table = [&](bool (*load)(Catalogue&, bool)) {
        return !catalogue || load(*catalogue, blnForce);
    };
    return table(blnInitializeAccounts) && table(blnInitializeCurrencies) && table(blnInitializeRates) &&
           blnPrepareServiceInfo(blnForce) && table(blnInitializeServiceInfo) &&
           table(blnInitializeServicePeriods) && table(blnInitializeServiceTypes) &&
           blnInitializeServiceTypeCounts() && table(blnInitializeUnitTypes) && blnInitializeUsage(blnForce);
}

}  // namespace

bool blnInitialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                   const std::string& strUserID) {
    ComponentState& state = componentState();
    state.blnInitialized = false;
    state.objDB = std::move(objDB);
    state.strSystemINIFile = strSystemINIFile;
    state.strUserID = strUserID;
    SetINIFile(strSystemINIFile);
    if (!blnReadSettings()) return false;

    // The catalogue the process shares, when there is one; else this thread
    // loads it (threads that start up meanwhile wait, then share it) and the
    // tables it loaded stay loaded on this thread even when start-up fails.
    data::CatalogueLoad load;
    const bool blnShared = load.takeShared();
    const bool ok = blnLoadAndPrepare(blnShared ? nullptr : &load.next(), false);
    if (!blnShared) load.finish(ok, true);
    state.blnInitialized = ok;
    return ok;
}

bool blnReloadCatalogue() {
    if (!isInitialized()) {
        AddMessage("Rating component is not initialized.");
        return false;
    }
    data::CatalogueLoad load;
    load.startEmpty();
    const bool ok = blnLoadAndPrepare(&load.next(), true);
    load.finish(ok, false);
    return ok;
}

bool blnTerminate() {
    ComponentState& state = componentState();
    // Releases this component's share only; the database lives on while another shared reference,
    // such as the host's handle, exists.
    state.objDB.reset();
    state.blnInitialized = false;
    // The flag speaks of a savepoint on the database just dropped. beginCallWrite opens none while
    // it is true.
    state.blnSavepointOpen = false;
    return true;
}

// The results of the individual reads are ignored, so no single setting can end start-up by
// returning false.
bool blnReadSettings() {
    RatingSettings& s = componentState().settings;
    // The reader fills a 16-bit integer while the setting is a yes or no, so the value goes
    // through flag and anything but 0 counts as yes.
    int16_t flag = 0;
    blnReadINIInteger("Rating", "AllowZeroCharges", flag, Value(int16_t{0}));
    s.AllowZeroCharges = flag != 0;
    // Reset so that the value read for AllowZeroCharges cannot carry over into UseChargeStatus.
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
    // These two are kept as numbers, not reduced to yes or no, and pass 1 where the flags above
    // pass 0.
    blnReadINIInteger("Rounding", "Prorating", s.Prorating, Value(int16_t{1}));
    blnReadINIInteger("Rounding", "Usage", s.Usage, Value(int16_t{1}));
    return true;
}

}  // namespace rating
