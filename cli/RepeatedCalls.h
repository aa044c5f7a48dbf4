// RepeatedCalls: the calls of one input that repeat an earlier call of it,
// each of which would be rated and charged again.
//
// A call repeats an earlier one when both have the same customer_key,
// service_key, rate_item_type, period_start and period_end, and, but for
// usage charges (kind 4, which do not read it), the same prepaid: prepaid
// and in-arrears calls of one service and period rate different items, so
// together they are no repeat. Calls are told apart by a 64-bit hash of
// these values (a false match is as likely as 1 in 2^64 per pair).
//
// Calls that come one by one (standard input) are looked up as they come;
// a file's calls are noted (16 bytes a call) and settled once at its end,
// which sorts them: less memory than a table of every call.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Calls.h"

namespace rating::cli {

class RepeatedCalls {
public:
    // The first few repeats named in text().
    static constexpr size_t kShown = 5;

    // Notes the call; the line of the earlier call it repeats, or 0.
    int64_t add(const Call& call);
    // Notes the call of a file; count() and text() hold once settle() ran.
    void note(const Call& call);
    void settle();
    int64_t count() const { return count_; }
    // "2 calls repeat an earlier call of the same customer, service, kind and
    // period: line 15 repeats line 2, line 16 repeats line 3"
    std::string text() const;

private:
    static uint64_t keyOf(const Call& call);

    std::unordered_map<uint64_t, int64_t> first_;      // the line of each call's first occurrence
    std::vector<std::pair<uint64_t, int64_t>> noted_;  // (key, line) of a file's calls
    int64_t count_ = 0;
    std::vector<std::pair<int64_t, int64_t>> shown_;  // (line, the line it repeats)
};

// What a repeat is, in the words of the messages.
std::string repeatText(int64_t line, int64_t earlier);

}  // namespace rating::cli
