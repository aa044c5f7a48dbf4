// Calls: the rating calls of a CALLS.csv file. A header row names the
// columns (any order); each data row becomes one Call with the arguments of
// one RatePeriod call. Every value is checked before any call is rated.
//
// Columns, and how their text is read:
//   required: customer_key, currency, service_key, service_type, service_period,
//             post_date, period_start, period_end, total_days, rate_item_type
//   optional (default): service_id (""), package (""), promotion (""),
//             service_start (Null), service_end (Null), period_end_day (Null),
//             prepaid (false), new_service (false), unused_free_days (0)
// - Text columns (currency, service_id, service_type, service_period, package,
//   promotion, rate_item_type) are taken exactly as they stand.
// - Keys (customer_key, service_key): a whole number, optionally signed, held
//   as a 32-bit integer when it fits, else as a double (up to 2^53 in size);
//   empty for Null.
// - Dates: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS. post_date, period_start and
//   period_end must hold one; service_start and service_end may be empty (Null).
// - Whole numbers (total_days, unused_free_days, period_end_day): optionally
//   signed decimal digits in the 16-bit range; period_end_day may be empty (Null).
// - Booleans (prepaid, new_service): 1 0 true false yes no, any letter case.
// - Keys, dates, whole numbers and booleans may have blanks around them.
// - An empty value in an optional column takes that column's default.
// Header names are matched exactly (blanks around them ignored). An unknown
// or repeated column, a missing required column, a row with another number of
// fields than the header, or a value that does not read raises CallsError.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rating/Date.h>
#include <rating/Value.h>

namespace rating::cli {

// Why the calls could not be read; the message names the line, and for a bad
// value the column and the value as well.
class CallsError : public std::runtime_error {
public:
    explicit CallsError(const std::string& message) : std::runtime_error(message) {}
};

// The arguments of one RatePeriod call, in its parameter order.
struct Call {
    int64_t line = 0;  // line of CALLS.csv where the row starts
    Value customer_key;
    std::string currency;
    Value service_key;
    std::string service_id;
    std::string service_type;
    std::string service_period;
    std::string package;
    std::string promotion;
    Value service_start = Value::null();
    Value service_end = Value::null();
    Date post_date;
    Value period_end_day = Value::null();
    Date period_start;
    Date period_end;
    int16_t total_days = 0;
    std::string rate_item_type;
    bool prepaid = false;
    bool new_service = false;
    int16_t unused_free_days = 0;
};

class CsvReader;

// Reads the calls of an input one row at a time. The constructor reads and
// checks the header row (raising CallsError); next reads the following data row.
class CallReader {
public:
    explicit CallReader(std::istream& in);
    ~CallReader();
    CallReader(const CallReader&) = delete;
    CallReader& operator=(const CallReader&) = delete;

    // The next call into call; false at the end of the input. Raises CallsError
    // for a row that does not read.
    bool next(Call& call);

private:
    std::unique_ptr<CsvReader> reader_;
    std::vector<size_t> layout_;  // for each field of a row, its column
};

// Reads every call of the input: the header row first, then one Call per data
// row. An input without a header row raises CallsError.
std::vector<Call> readCalls(std::istream& in);

// The column names, required ones first, in the order listed above.
const std::vector<std::string>& callColumns();

}  // namespace rating::cli
