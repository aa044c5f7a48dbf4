// ComponentState: the component state of one thread that every layer above
// reads: the database object, the settings file path and user id, the
// settings, the error text and the rating call's savepoint. The start-up
// sequence that fills it is in component/modMain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <rating/Database.h>
#include <rating/Error.h>

namespace rating {

class RatingTrace;

// The settings read from the settings file at every Initialize.
struct RatingSettings {
    bool AllowZeroCharges = false;
    bool UseChargeStatus = false;
    std::string DateFormat;
    std::string UsagePrefix;
    std::string UsageInfix;
    std::string UsageSuffix;
    std::string UsageDatePrefix;
    std::string UsageDateSuffix;
    std::string OneTimeJournalDescription;
    std::string OneTimeJournalItemDescription;
    std::string OneTimeWithQuantityJournalItemDescription;
    std::string PeriodJournalDescription;
    std::string PeriodJournalItemDescription;
    std::string PeriodWithProrateJournalItemDescription;
    std::string PeriodWithQuantityJournalItemDescription;
    std::string PeriodWithProrateQuantityJournalItemDescription;
    std::string UsageJournalDescription;
    int16_t Prorating = 1;
    int16_t Usage = 1;
};

// The state itself. Start-up (component/modMain) writes it; every other
// module reads it through the functions below.
struct ComponentState {
    std::shared_ptr<Database> objDB;
    std::string strSystemINIFile;
    std::string strUserID;
    std::string strErrorMessage;
    RatingSettings settings;
    bool blnInitialized = false;
    bool blnSavepointOpen = false;
    // Inside a rating call: whether a routine trapped a failure (an error with
    // a number) and went on, so that the call cannot be trusted to be complete.
    bool blnInRatingCall = false;
    bool blnCallTrappedError = false;
    // Counts the rating calls of the thread (beginRatingCall adds one), so that
    // what a module remembers for one call is known not to belong to the next.
    uint64_t callNumber = 0;
    // The observer of the engine's decisions (context/RatingTrace.h); none by default.
    RatingTrace* trace = nullptr;
};

// This thread's state: one per thread (core/ThreadState), shared by every Main
// of the thread, made anew by resetThreadState().
ComponentState& componentState();

const RatingSettings& ratingSettings();

// The database object of this thread. Raises Error when there is none.
Database& objDB();
bool hasDatabase();
// The database object as a counted reference (empty when none). Modules that
// keep prepared statement handles hold it weakly to notice a new database object.
std::shared_ptr<Database> databaseReference();
// True after a successful Initialize and until Terminate or a failed Initialize.
bool isInitialized();
const std::string& strSystemINIFile();
const std::string& strUserID();

// The rating call's savepoint. beginRatingCall marks the start of a call;
// beginCallWrite opens the savepoint just before the call's first database
// write (later calls do nothing), so calls that only read take no write lock;
// endRatingCall releases it when the call succeeded and rolls it back when it
// failed. endRatingCall returns false (with a message) when the release failed;
// the call's writes are then rolled back. It also returns false, rolling back,
// when the call succeeded although a routine trapped a failure during it (an
// AddErrorMessage with an error number other than 0) and went on: such a
// call's journal could lack what that routine could not read.
void beginRatingCall();
void beginCallWrite();
bool endRatingCall(bool blnSuccess);

// The error text.
const std::string& strErrorMessage();
void clearErrorMessage();
// Appends strMessage (with a final "." added when missing), a line break and
// "[0: ]" (no error being handled) or "[number: description]" of error.
void AddErrorMessage(const std::string& strMessage);
void AddErrorMessage(const std::string& strMessage, const Error& error);
// Appends strMessage alone (with a final "." added when missing).
void AddMessage(const std::string& strMessage);

}  // namespace rating
