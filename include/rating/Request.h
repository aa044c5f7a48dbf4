// Request: one rating call as a request with named fields and its result
// with the journal already parsed, for Main::rate. The fields are the
// arguments of Main::RatePeriod, in its order; RatePeriod stays the call that
// does the work. And what Main::initialize, the strict start, reports: the
// settings warnings it hands the host, and the StartupError it raises.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Journal.h>
#include <rating/Value.h>

namespace rating {

// Which kind of rate items a call rates (RatePeriod's strRateItemType "1" to "4").
enum class RateItemType : int {
    BalancePosting = 1,  // balance postings (written to the database at once)
    OneTime = 2,         // one-time charges
    Periodic = 3,        // periodic charges
    Usage = 4,           // usage charges
};

struct RateRequest {
    Value customerKey;
    std::string currency;
    Value serviceKey;
    std::string serviceId;  // shown in descriptions as the parameter "Identifier"
    std::string serviceType;
    std::string servicePeriod;
    std::string package;
    std::string promotion;
    std::optional<Date> serviceStart;  // none: Null
    std::optional<Date> serviceEnd;    // none: Null
    Date postDate;
    std::optional<int16_t> periodEndDay;  // day of month on which monthly periods end; none: Null
    Date periodStart;
    Date periodEnd;
    int16_t totalDays = 0;  // days of a full billing cycle
    RateItemType rateItemType = RateItemType::Periodic;
    bool prepaid = false;
    bool newService = false;
    int16_t unusedFreeDays = 0;  // free days left over from the earlier periods
};

struct RateResult {
    bool ok = false;
    // Why the call failed: RatePeriod's error text, or for a raised Error
    // "Error N: description". Empty when ok.
    std::string error;
    // RatePeriod raised an Error (an arithmetic failure in the rating, a
    // failed database call) instead of returning error text: its number and
    // description.
    bool raised = false;
    int32_t errorNumber = 0;
    std::string errorDescription;
    // The free days left over for the next period (RatePeriod's
    // intUnusedFreeDays); the request's unusedFreeDays when the call failed.
    int16_t unusedFreeDays = 0;
    // The journal records as RatePeriod returned them, without the single
    // empty record of a call that wrote no journal. A failed call's records
    // are what it had written up to its failure: no journal to book.
    std::vector<std::string> records;
    // The journal of a successful call, parsed from the records; empty when
    // the call failed.
    std::vector<JournalEntry> journal;
};

// Something in the settings file that start-up does not read as written (the
// findings of `rater check-settings`): a misspelt section or key (with the
// nearest known name), a key given twice, a whole number that is none or a
// fraction, a rounding method other than 0, 1 and 2, a template placeholder
// that names no parameter, a line that is not read at all.
struct SettingsWarning {
    int line = 0;      // the file's line
    std::string text;  // "[Rating] PeriodJournalDescripton: did you mean PeriodJournalDescription?"
};

// What a successful Main::initialize reports.
struct InitializeResult {
    std::vector<SettingsWarning> warnings;  // by line; empty when the file is read as written
};

// Why Main::initialize failed. description() names the database or the
// settings file:
//   "Initialize failed: cannot read the settings file PATH: No such file or directory"
//     (number errors::kFileNotFound; errors::kFileAccess for a folder, a file
//     without permission, or bytes that are no text);
//   "Initialize failed on the database URL: " + Initialize's error text
//     (number: that of the first error the text names, errors::kStartupFailed
//     when it names none).
// errorText() is Initialize's error text exactly ("Unable to load
// accounts.\r\n[1: no such table: tblAccount]"), or the settings file's reason.
class StartupError : public Error {
public:
    StartupError(int32_t number, std::string description, std::string database, std::string errorText,
                 bool initializeRan)
        : Error(number, std::move(description)),
          database_(std::move(database)),
          errorText_(std::move(errorText)),
          initializeRan_(initializeRan) {}

    // The database as messages name it (password masked); "" when unknown.
    const std::string& database() const noexcept { return database_; }
    const std::string& errorText() const noexcept { return errorText_; }
    // False when the settings file was refused (nothing was stored); true when
    // Initialize ran and failed (the thread holds the database, as after a
    // failed Initialize).
    bool initializeRan() const noexcept { return initializeRan_; }

private:
    std::string database_;
    std::string errorText_;
    bool initializeRan_;
};

// The number of the first error an error text names ("message\r\n[N:
// description]", as Initialize and Main::ReloadCatalogue return it), or
// errors::kStartupFailed when it names none: the number StartupError and a
// failed reload carry.
int32_t errorTextNumber(const std::string& text);

}  // namespace rating
#pragma GCC visibility pop
