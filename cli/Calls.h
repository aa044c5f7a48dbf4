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
//   promotion) are taken exactly as they stand.
// - rate_item_type: the kind of charge, one digit from 1 to 4 (1 balance
//   postings, 2 one-time, 3 periodic, 4 usage charges), blanks around allowed.
//   Any other value would rate nothing at all, so it does not read.
// - Keys (customer_key, service_key): a whole number, optionally signed, held
//   as a 32-bit integer when it fits, else as a double (up to 2^53 in size);
//   empty for Null.
// - Dates: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS. post_date, period_start and
//   period_end must hold one; service_start and service_end may be empty (Null).
//   period_start after period_end does not read (such a call rates nothing).
// - Whole numbers (total_days, unused_free_days, period_end_day): optionally
//   signed decimal digits in the 16-bit range; period_end_day may be empty (Null).
// - Booleans (prepaid, new_service): 1 0 true false yes no, any letter case.
// - Keys, dates, whole numbers and booleans may have blanks around them.
// - An empty value in an optional column takes that column's default.
// Header names are matched exactly (blanks around them ignored). An unknown
// or repeated column, a missing required column, a row with another number of
// fields than the header, a field longer than 1 MiB, or a value that does not
// read raises CallsError.
//
// With the catalogue's service periods (CallCatalogue), the columns that the
// rating of a call needs are checked as well: every call rates from the
// service's start, so service_start must be there and hold a date; a call
// whose service period counts in months ("M") needs period_end_day, the day of
// the month (1 to 31) its billing periods end on. Without it such calls would
// each fail with a message that names no column.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rating/Database.h>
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
    // The row as it was read: 16 hex digits of the 64-bit FNV-1a hash of
    // each column's name and text, in the order of callColumns() (so the
    // columns' order in the file does not count). A run read from standard
    // input compares it to tell the same calls given again.
    std::string inputDigest;
};

class CsvReader;

// The catalogue's service periods, as the calls' checks need them: the
// interval unit of each ServicePeriod code (found as the component finds it,
// letter case ignored; the first row of a code counts).
class CallCatalogue {
public:
    void addServicePeriod(const std::string& code, const std::string& intervalUnit);
    // The unit of the code; nullptr for a code the catalogue does not hold.
    const std::string* intervalUnit(const std::string& code) const;

private:
    std::vector<std::pair<std::string, std::string>> periods_;
};

// Reads tblServicePeriod (ServicePeriod, ServiceIntervalUnit). Raises Error
// when the table cannot be read; a caller may then read the calls without it
// and leave the reason to the component's start-up.
CallCatalogue readCallCatalogue(Database& db);

// Reads the calls of an input one row at a time, as the rows arrive (a row is
// returned once its line break is read). The constructor reads and checks the
// header row (raising CallsError); next reads the following data row.
// catalogue, when given, adds the checks of the columns the rating needs (see
// above); it must outlive the reader.
class CallReader {
public:
    explicit CallReader(std::istream& in, const CallCatalogue* catalogue = nullptr);
    ~CallReader();
    CallReader(const CallReader&) = delete;
    CallReader& operator=(const CallReader&) = delete;

    // The next call into call; false at the end of the input. Raises CallsError
    // for a row that does not read.
    bool next(Call& call);

private:
    // Raises CallsError when the call lacks what its rating needs (with a catalogue).
    void checkNeeds(const Call& call, const std::vector<std::string>& fields, int64_t line) const;
    std::string rowDigest(const std::vector<std::string>& fields) const;

    std::unique_ptr<CsvReader> reader_;
    std::vector<size_t> layout_;  // for each field of a row, its column
    const CallCatalogue* catalogue_;
    // The field of each column in a row; -1 when the header lacks the column.
    std::vector<int> fieldOf_;
};

// Reads every call of the input: the header row first, then one Call per data
// row. An input without a header row raises CallsError.
std::vector<Call> readCalls(std::istream& in, const CallCatalogue* catalogue = nullptr);

// The column names, required ones first, in the order listed above.
const std::vector<std::string>& callColumns();

}  // namespace rating::cli
