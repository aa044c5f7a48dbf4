// Output: what rater writes for each rated call (jsonl or records format) and
// the summary of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <rating/Money.h>

namespace rating::cli {

enum class OutputFormat { Jsonl, Records };

// The outcome of one RatePeriod call.
struct CallResult {
    int64_t call = 0;      // 1-based row number among the data rows
    int64_t line = 0;      // line of CALLS.csv where the row starts
    std::string currency;  // the call's currency, for the totals
    bool ok = false;
    std::string error;    // RatePeriod's error text, or "Error N: description" when raised
    bool raised = false;  // the call raised an Error instead of returning error text
    int16_t unused_free_days = 0;
    std::vector<std::string> records;  // the journal records; none when the call produced none
};

// The records of a call's strRecords: every element, except that the single
// empty element of the reset (a call that produced no journal) is no record.
std::vector<std::string> journalRecords(const std::vector<std::string>& strRecords);

// One JSON object on one line, fields in this order:
// {"call": N, "ok": B, "error": "...", "raised": B, "unused_free_days": N, "records": ["...", ...]}
// Bytes that are not UTF-8 are written as U+FFFD.
std::string jsonlLine(const CallResult& result);

// Writes one call's output: the JSON line (jsonl, a failed call's records
// included as RatePeriod returned them), or the records of a successful call
// one per line (records), a failure being described on err instead.
void writeCallResult(const CallResult& result, OutputFormat format, std::ostream& out, std::ostream& err);

// Counts and totals of a run.
struct RunSummary {
    int64_t calls = 0;
    int64_t failedCalls = 0;
    int64_t entries = 0;
    int64_t items = 0;
    std::map<std::string, Money> totals;  // sum of item amounts per currency
    bool dryRun = false;

    // Adds one call: its entries, items and item amounts (read from the records);
    // of a failed call only the failure is counted.
    void add(const CallResult& result);
    // The summary block written to standard error at the end of a run.
    std::string text(std::chrono::duration<double> elapsed) const;
};

// An amount with at least two decimals ("1234.50", "0.0001", "-3.25").
std::string summaryAmount(Money amount);

}  // namespace rating::cli
