// CallRating: a small host loop for the rater tests: rates the calls of a
// CALLS.csv text on one Main, one after the other, and makes each result as
// rater does (describeCall, then the charged-nothing check right after the call).
#pragma once

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Database.h>
#include <rating/Error.h>
#include <rating/Main.h>

#include "Calls.h"
#include "NoCharge.h"
#include "Output.h"

namespace rating::cli {

// Rates the calls on this thread into results.
inline void rateCallsHere(const std::string& url, const std::string& settings, const std::string& csv,
                          std::vector<CallResult>& results) {
    Main main;
    const std::string error = main.Initialize(openDatabase(url), settings, "test");
    EXPECT_EQ(error, "");
    if (!error.empty()) return;
    std::istringstream in(csv);
    CallReader reader(in);
    Call call;
    while (reader.next(call)) {
        CallResult r;
        r.call = static_cast<int64_t>(results.size()) + 1;
        describeCall(r, call);
        int16_t freeDays = call.unused_free_days;
        std::vector<std::string> records;
        const NoChargeMark mark = noChargeMark();
        try {
            r.error = main.RatePeriod(
                call.customer_key, call.currency, call.service_key, call.service_id, call.service_type,
                call.service_period, call.package, call.promotion, call.service_start, call.service_end,
                call.post_date, call.period_end_day, call.period_start, call.period_end, call.total_days,
                call.rate_item_type, call.prepaid, call.new_service, freeDays, records);
            r.ok = r.error.empty();
        } catch (const Error& e) {
            r.raised = true;
            r.error = "Error " + std::to_string(e.number()) + ": " + e.description();
        }
        r.unused_free_days = freeDays;
        r.records = journalRecords(records);
        checkCharged(r, call, mark);
        results.push_back(std::move(r));
    }
    main.Terminate();
}

// Rates every call of csv against the database at url, on a thread of its own
// (the component keeps what it loaded per thread, for the thread's life);
// empty when Initialize fails.
inline std::vector<CallResult> rateCalls(const std::string& url, const std::string& settings,
                                         const std::string& csv) {
    std::vector<CallResult> results;
    std::thread([&] { rateCallsHere(url, settings, csv, results); }).join();
    return results;
}

}  // namespace rating::cli
