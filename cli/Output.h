// Output: what rater writes for each rated call (jsonl, records, table or csv
// format) and the summary of a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <rating/Money.h>
#include <rating/Value.h>

namespace rating::cli {

struct Call;

enum class OutputFormat { Jsonl, Records, Table, Csv };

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

    // The call's keys and kind (describeCall): written on its jsonl line, and
    // read by the totals by service type.
    bool described = false;
    Value customer_key = Value::null();
    Value service_key = Value::null();
    std::string rate_item_type;
    std::string service_type;

    // The call succeeded and no rate item applied to it (NoCharge.h), with the likely cause.
    bool chargedNothing = false;
    std::string noChargeCause;

    // A usage call's usage items: the unit type and whether its usage was
    // found (checkUsageFound). Counted by the run's summary; not kept in the
    // ledger.
    struct UsageItem {
        std::string unitType;
        bool found;
    };
    std::vector<UsageItem> usageItems;
};

// Copies what the output and the totals read of the call into the result:
// line, currency, keys, kind and service type (and sets described).
void describeCall(CallResult& result, const Call& call);

// The records of a call's strRecords: every element, except that the single
// empty element of the reset (a call that produced no journal) is no record.
std::vector<std::string> journalRecords(const std::vector<std::string>& strRecords);

// One JSON object on one line, fields in this order:
// {"call": N, "ok": B, "error": "...", "raised": B, "unused_free_days": N, "records": ["...", ...],
//  "line": N, "customer_key": K, "service_key": K, "rate_item_type": "T"}
// The last four are written for a described result only; they come last so
// that the line starts as it always has. A key is a JSON number, or null for
// Null. Bytes that are not UTF-8 are written as U+FFFD.
std::string jsonlLine(const CallResult& result);

// Writes one call's output: the JSON line (jsonl, a failed call's records
// included as RatePeriod returned them), or the records of a successful call
// one per line (records), a failure being described on err instead.
void writeCallResult(const CallResult& result, OutputFormat format, std::ostream& out, std::ostream& err);

// Writes the results of a run in any format, in the order given.
// - jsonl, records: as writeCallResult, one result at a time.
// - csv: a header row, then one row per journal item with the fields of its
//   entry repeated (an entry without items gives one row with the item fields
//   empty), RFC 4180 quoting. A text field (account, descriptions) that a
//   spreadsheet would take for a formula (its first character = + - @, TAB or
//   CR) gets a ' in front. Failures go to err as for records.
// - table: for a person: the journal as aligned columns, one line per entry
//   and under it one line per item, amounts right-aligned with as many
//   decimals as the longest needs (2 at least); then the totals per customer
//   and per account, each per currency. The table is written by finish, as its
//   widths depend on every row; failures go to err as they come.
class OutputWriter {
public:
    OutputWriter(OutputFormat format, std::ostream& out, std::ostream& err);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    void write(const CallResult& result);
    // Writes what is kept until the end (the table; a csv header when no row came).
    void finish();

    struct Table;

private:
    OutputFormat format_;
    std::ostream& out_;
    std::ostream& err_;
    bool csvHeader_ = false;
    std::unique_ptr<Table> table_;
};

// Totals of item amounts by a key and currency, in key order.
class Totals {
public:
    void add(const std::string& key, const std::string& currency, Money amount);
    const std::map<std::pair<std::string, std::string>, Money>& byKey() const { return totals_; }
    bool empty() const { return totals_.empty(); }

private:
    std::map<std::pair<std::string, std::string>, Money> totals_;
};

// What the summary may total by, besides the currency.
enum class SummaryBy { Customer, Account, ServiceType };

// Counts and totals of a run.
struct RunSummary {
    int64_t calls = 0;
    int64_t failedCalls = 0;
    int64_t entries = 0;
    int64_t items = 0;
    std::map<std::string, Money> totals;  // sum of item amounts per currency
    bool dryRun = false;

    // A call the summary names: its number, line and what is said of it.
    struct NotedCall {
        int64_t call;
        int64_t line;
        std::string text;
    };
    // Calls that charged nothing: their number and the first few, with their causes.
    int64_t chargedNothing = 0;
    std::vector<NotedCall> firstChargedNothing;
    static constexpr size_t kChargedNothingShown = 5;
    bool strict = false;  // the run fails calls that charged nothing (the warning says so)

    // Calls that raised an Error: their number and the first few, with their error texts.
    int64_t raisedCalls = 0;
    std::vector<NotedCall> firstRaised;  // with their error texts
    static constexpr size_t kRaisedShown = 5;

    // Usage items rated, per unit type: how many, and how many found no usage.
    struct UsageCount {
        int64_t items = 0;
        int64_t notFound = 0;
    };
    std::map<std::string, UsageCount> usageByUnitType;

    // The totals the summary adds (--summary-by), in the order asked for.
    std::vector<SummaryBy> totalsBy;
    std::map<SummaryBy, Totals> totalsByKey;

    // Adds one call: its entries, items and item amounts (read from the records);
    // of a failed call only the failure is counted.
    void add(const CallResult& result);
    // The summary block written to standard error at the end of a run: the
    // counts (a "charged nothing" row when any call did), the totals per
    // currency, the time taken, then the totals asked for in totalsBy, then the
    // warnings about the calls that charged nothing and the calls that raised
    // (each with its error and the rate item it was rating, and the lint
    // command its error text gives).
    std::string text(std::chrono::duration<double> elapsed) const;
};

// An amount with at least two decimals ("1234.50", "0.0001", "-3.25").
std::string summaryAmount(Money amount);

}  // namespace rating::cli
