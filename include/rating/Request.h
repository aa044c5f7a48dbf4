// Request: one rating call as a request with named fields and its result
// with the journal already parsed, for Main::rate. The fields are the
// arguments of Main::RatePeriod, in its order; RatePeriod stays the call that
// does the work.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rating/Date.h>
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

}  // namespace rating
#pragma GCC visibility pop
