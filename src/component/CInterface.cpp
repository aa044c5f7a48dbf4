// CInterface: the C functions of <rating/rating.h> over Main, openDatabase
// and Main::rate. Each function catches every exception and turns it into a
// status and the thread's last error.
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Main.h>
#include <rating/Request.h>
#include <rating/Value.h>
#include <rating/rating.h>

// The handle owns one share of the database. Deleting it drops that share, and the database lives
// on while another shared_ptr still holds it.
struct rating_database {
    std::shared_ptr<rating::Database> database;
};

// One host-side rater: the Main object plus the results of its last calls. The C functions lend
// out pointers into records and warnings, so whatever clears or replaces those vectors ends the
// life of the pointers handed out before.
struct rating_rater {
    rating::Main main;
    // Tells rating_rater_free whether Terminate is still due. It is set by a successful
    // initialize, or by a failed one that got far enough to run, and reset by terminate.
    bool initialized = false;
    std::vector<std::string> records;
    int unusedFreeDays = 0;
    std::vector<rating::SettingsWarning> warnings;  // of the last initialize
};

namespace {

// Per thread, so a failure on one thread does not overwrite the text another is about to read.
// Success does not clear it: it means something only right after a status other than RATING_OK.
thread_local std::string lastError;
thread_local int32_t lastErrorNumber = 0;

// Returns the status it was given so that a caller can record the error and leave in one
// statement. The number stays 0 for failures that carry none.
rating_status fail(rating_status status, std::string text, int32_t number = 0) {
    lastError = std::move(text);
    lastErrorNumber = number;
    return status;
}

// Inside a catch block: the exception as a status and the last error.
rating_status failFromException(rating_status statusOfError) {
    // Rethrows the exception being handled in order to sort it by type, so this may be called only
    // from a catch block; with no exception active, a bare throw ends the program. The bad_alloc
    // handler must stay ahead of std::exception, its base class.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        lastError = "Out of memory";
        lastErrorNumber = rating::errors::kOutOfMemory;
        return RATING_OUT_OF_MEMORY;
    } catch (const rating::Error& e) {
        // Only a rating::Error takes the caller's status, for example RATING_OPEN_FAILED.
        // Exceptions of the other kinds are reported as out of memory or internal, whichever
        // function was called.
        return fail(statusOfError, e.description(), e.number());
    } catch (const std::exception& e) {
        return fail(RATING_INTERNAL_ERROR, e.what(), rating::errors::kInternal);
    } catch (...) {
        return fail(RATING_INTERNAL_ERROR, "Unknown error", rating::errors::kInternal);
    }
}

// A request field that did not read: what it holds and what it should hold.
struct BadArgument {
    // The struct has no std::exception base, so rating_rate has to catch it by its own type. In
    // failFromException it would end as "Unknown error" and the text would be lost.
    std::string text;
};

// A null pointer from C becomes the empty string; building a std::string from null is undefined
// behaviour.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

rating::Date requiredDate(const char* field, const char* s) {
    rating::Date date;
    if (!rating::Date::parseIso(text(s), date))
        throw BadArgument{std::string(field) + ": \"" + text(s) +
                          "\" is no date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)."};
    return date;
}

// Null and "" both mean that no date was given. Other text has to parse, so a mistyped date is
// refused and not taken as absent.
std::optional<rating::Date> optionalDate(const char* field, const char* s) {
    if (s == nullptr || *s == '\0') return std::nullopt;
    return requiredDate(field, s);
}

// Checked before the cast, which would wrap silently: 40000 would become -25536.
int16_t smallNumber(const char* field, int value) {
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        throw BadArgument{std::string(field) + ": " + std::to_string(value) + " is outside -32768 to 32767."};
    return static_cast<int16_t>(value);
}

// The fields are converted in order and the first bad one throws, so a request with several
// mistakes reports one at a time.
rating::RateRequest toRequest(const rating_request& r) {
    rating::RateRequest request;
    request.customerKey = rating::Value::key(r.customer_key);
    request.currency = text(r.currency);
    // The flag alone decides whether there is a key; a service_key of 0 with the flag unset is
    // passed on as a key.
    request.serviceKey = r.service_key_null ? rating::Value::null() : rating::Value::key(r.service_key);
    request.serviceId = text(r.service_id);
    request.serviceType = text(r.service_type);
    request.servicePeriod = text(r.service_period);
    request.package = text(r.package);
    request.promotion = text(r.promotion);
    request.serviceStart = optionalDate("service_start", r.service_start);
    request.serviceEnd = optionalDate("service_end", r.service_end);
    request.postDate = requiredDate("post_date", r.post_date);
    // With the flag set, period_end_day is neither read nor range-checked.
    if (!r.period_end_day_null) request.periodEndDay = smallNumber("period_end_day", r.period_end_day);
    request.periodStart = requiredDate("period_start", r.period_start);
    request.periodEnd = requiredDate("period_end", r.period_end);
    request.totalDays = smallNumber("total_days", r.total_days);
    // The cast below would accept any number, so the range is tested first. The test relies on the
    // four types being consecutive from RATING_BALANCE_POSTING to RATING_USAGE.
    if (r.rate_item_type < RATING_BALANCE_POSTING || r.rate_item_type > RATING_USAGE)
        throw BadArgument{"rate_item_type: " + std::to_string(r.rate_item_type) + " is none of 1 to 4."};
    request.rateItemType = static_cast<rating::RateItemType>(r.rate_item_type);
    request.prepaid = r.prepaid != 0;
    request.newService = r.new_service != 0;
    request.unusedFreeDays = smallNumber("unused_free_days", r.unused_free_days);
    return request;
}

}  // namespace

extern "C" {

const char* rating_version(void) { return RATING_VERSION_STRING; }

// The pointer leads into this thread's string and is valid until the thread's next failure changes
// it. It is never null; before the first failure it is empty.
const char* rating_last_error(void) { return lastError.c_str(); }

int32_t rating_last_error_number(void) { return lastErrorNumber; }

void rating_request_init(rating_request* request) {
    if (request == nullptr) return;
    *request = rating_request{};
    // Zeroing alone would make day 0 count as a given period end day.
    request->period_end_day_null = 1;
    // Zero is outside the accepted 1 to 4, so a zeroed type would be refused by toRequest.
    request->rate_item_type = RATING_PERIODIC;
}

namespace {

// Shared by open and create, which differ in the mode and in the name put into messages. The
// caller's pointer is nulled before anything else can fail, so after a failure it holds null and
// not a stale handle.
rating_status openDatabase(const char* function, const char* url, rating::OpenMode mode,
                           rating_database** database) {
    if (database == nullptr)
        return fail(RATING_INVALID_ARGUMENT, std::string(function) + ": database is NULL.");
    *database = nullptr;
    if (url == nullptr) return fail(RATING_INVALID_ARGUMENT, std::string(function) + ": url is NULL.");
    try {
        // The unique_ptr frees the handle if opening throws; ownership passes to the caller only
        // once the database is open.
        auto handle = std::make_unique<rating_database>();
        handle->database = rating::openDatabase(url, mode);
        *database = handle.release();
        return RATING_OK;
    } catch (...) {
        return failFromException(RATING_OPEN_FAILED);
    }
}

}  // namespace

rating_status rating_database_open(const char* url, rating_database** database) {
    return openDatabase("rating_database_open", url, rating::OpenMode::Existing, database);
}

rating_status rating_database_create(const char* url, rating_database** database) {
    return openDatabase("rating_database_create", url, rating::OpenMode::Create, database);
}

void rating_database_free(rating_database* database) { delete database; }

rating_status rating_rater_new(rating_rater** rater) {
    if (rater == nullptr) return fail(RATING_INVALID_ARGUMENT, "rating_rater_new: rater is NULL.");
    *rater = new (std::nothrow) rating_rater;
    // The nothrow form reports a failed allocation as null, which becomes a status here.
    if (*rater == nullptr) return fail(RATING_OUT_OF_MEMORY, "Out of memory", rating::errors::kOutOfMemory);
    return RATING_OK;
}

rating_status rating_rater_initialize(rating_rater* rater, rating_database* database,
                                      const char* settings_path, const char* user_id) {
    if (rater == nullptr) return fail(RATING_INVALID_ARGUMENT, "rating_rater_initialize: rater is NULL.");
    if (database == nullptr)
        return fail(RATING_INVALID_ARGUMENT, "rating_rater_initialize: database is NULL.");
    if (settings_path == nullptr)
        return fail(RATING_INVALID_ARGUMENT, "rating_rater_initialize: settings_path is NULL.");
    // Cleared after the argument checks and before the attempt: a failed start-up shows no
    // warnings of an earlier one, while a call refused for a null argument leaves them alone.
    rater->warnings.clear();
    try {
        rating::InitializeResult result =
            rater->main.initialize(database->database, settings_path, text(user_id));
        rater->initialized = true;
        rater->warnings = std::move(result.warnings);
        return RATING_OK;
    } catch (const rating::StartupError& e) {
        // A refused settings file changed nothing; a failed start-up stored the database.
        if (e.initializeRan()) rater->initialized = true;
        return fail(RATING_INITIALIZE_FAILED, e.description(), e.number());
    } catch (...) {
        return failFromException(RATING_INTERNAL_ERROR);
    }
}

size_t rating_settings_warning_count(const rating_rater* rater) { return rater ? rater->warnings.size() : 0; }

const char* rating_settings_warning(const rating_rater* rater, size_t index) {
    // Valid indexes run from 0 to the count less one. The pointer lasts until the next initialize
    // gets past its argument checks or the rater is freed.
    if (rater == nullptr || index >= rater->warnings.size()) return nullptr;
    return rater->warnings[index].text.c_str();
}

int rating_settings_warning_line(const rating_rater* rater, size_t index) {
    if (rater == nullptr || index >= rater->warnings.size()) return 0;
    return rater->warnings[index].line;
}

rating_status rating_rate(rating_rater* rater, const rating_request* request) {
    if (rater == nullptr) return fail(RATING_INVALID_ARGUMENT, "rating_rate: rater is NULL.");
    // Cleared before the request is looked at, so a failed call leaves no records of the previous
    // one. Pointers from rating_record end here even if the call then fails.
    rater->records.clear();
    if (request == nullptr) return fail(RATING_INVALID_ARGUMENT, "rating_rate: request is NULL.");
    try {
        rating::RateRequest call;
        try {
            call = toRequest(*request);
        } catch (const BadArgument& bad) {
            // Nothing was rated, so the free days go back as the host gave them. The field is an
            // int, so even a value that smallNumber refused fits.
            rater->unusedFreeDays = request->unused_free_days;
            return fail(RATING_INVALID_ARGUMENT, "rating_rate: " + bad.text);
        }
        rating::RateResult result = rater->main.rate(call);
        rater->unusedFreeDays = result.unusedFreeDays;
        // Tested before ok because a raised error has its own status and carries an error number;
        // a plain failure reports 0.
        if (result.raised) return fail(RATING_RATE_RAISED, std::move(result.error), result.errorNumber);
        if (!result.ok) return fail(RATING_RATE_FAILED, std::move(result.error));
        // Reached only on success, which keeps the rule that records are present only after
        // RATING_OK.
        rater->records = std::move(result.records);
        return RATING_OK;
    } catch (...) {
        rater->records.clear();
        return failFromException(RATING_INTERNAL_ERROR);
    }
}

size_t rating_record_count(const rating_rater* rater) { return rater ? rater->records.size() : 0; }

const char* rating_record(const rating_rater* rater, size_t index) {
    if (rater == nullptr || index >= rater->records.size()) return nullptr;
    return rater->records[index].c_str();
}

int rating_unused_free_days(const rating_rater* rater) { return rater ? rater->unusedFreeDays : 0; }

rating_status rating_rater_reload(rating_rater* rater) {
    if (rater == nullptr) return fail(RATING_INVALID_ARGUMENT, "rating_rater_reload: rater is NULL.");
    try {
        std::string error = rater->main.ReloadCatalogue();
        if (!error.empty()) {
            // Taken in its own statement, before the text is moved. Within one call the order of
            // the arguments is not fixed, and the number might be read from an emptied string.
            const int32_t number = rating::errorTextNumber(error);
            return fail(RATING_INITIALIZE_FAILED, std::move(error), number);
        }
        return RATING_OK;
    } catch (...) {
        return failFromException(RATING_INTERNAL_ERROR);
    }
}

void rating_rater_terminate(rating_rater* rater) {
    if (rater == nullptr) return;
    rater->records.clear();
    try {
        rater->main.Terminate();
    } catch (...) {
        // Terminate only drops a reference; nothing it could raise is the host's to handle.
    }
    // Keeps rating_rater_free from terminating a second time after an explicit terminate.
    rater->initialized = false;
}

void rating_rater_free(rating_rater* rater) {
    if (rater == nullptr) return;
    if (rater->initialized) rating_rater_terminate(rater);
    delete rater;
}

}  // extern "C"
