// ComponentState: the per-thread component state, the error text and the
// rating call's savepoint.
#include "context/ComponentState.h"

#include "core/ThreadState.h"

namespace rating {
namespace {

constexpr const char* kCallSavepoint = "rating_call";

std::string withFullStop(const std::string& strMessage) {
    if (strMessage.empty() || strMessage.back() != '.') return strMessage + ".";
    return strMessage;
}

void append(const std::string& m) {
    ComponentState& state = componentState();
    if (!state.strErrorMessage.empty()) state.strErrorMessage += "\r\n\r\n";
    state.strErrorMessage += m;
}

}  // namespace

ComponentState& componentState() { return threadState<ComponentState>(); }

const RatingSettings& ratingSettings() { return componentState().settings; }

Database& objDB() {
    ComponentState& state = componentState();
    if (!state.objDB) throw Error(errors::kNotInitialized, "Object variable not set");
    return *state.objDB;
}

bool hasDatabase() { return static_cast<bool>(componentState().objDB); }
std::shared_ptr<Database> databaseReference() { return componentState().objDB; }
bool isInitialized() {
    const ComponentState& state = componentState();
    return state.blnInitialized && state.objDB;
}
const std::string& strSystemINIFile() { return componentState().strSystemINIFile; }
const std::string& strUserID() { return componentState().strUserID; }

void beginRatingCall() {
    ComponentState& state = componentState();
    state.blnSavepointOpen = false;
    state.blnInRatingCall = true;
    state.blnCallTrappedError = false;
    ++state.callNumber;
}

void beginCallWrite() {
    ComponentState& state = componentState();
    if (state.blnSavepointOpen) return;
    objDB().Savepoint(kCallSavepoint);
    state.blnSavepointOpen = true;
}

bool endRatingCall(bool blnSuccess) {
    ComponentState& state = componentState();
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

const std::string& strErrorMessage() { return componentState().strErrorMessage; }
void clearErrorMessage() { componentState().strErrorMessage.clear(); }

void AddErrorMessage(const std::string& strMessage) { AddErrorMessage(strMessage, Error(0, "")); }

void AddErrorMessage(const std::string& strMessage, const Error& error) {
    ComponentState& state = componentState();
    if (state.blnInRatingCall && error.number() != 0) state.blnCallTrappedError = true;
    append(withFullStop(strMessage) + "\r\n[" + std::to_string(error.number()) + ": " + error.description() +
           "]");
}

void AddMessage(const std::string& strMessage) { append(withFullStop(strMessage)); }

}  // namespace rating
