// CsvReader: reads RFC 4180 CSV one record at a time: fields separated by
// commas, records by CRLF or LF, quoted fields that may hold commas, line
// breaks and doubled quotes. Kept small and free of the rest of rater so that
// it can be tested and fuzzed on its own.
#pragma once

#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace rating::cli {

// A malformed record: the message names the line where the fault is.
class CsvError : public std::runtime_error {
public:
    CsvError(int64_t line, const std::string& message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line) {}
    int64_t line() const noexcept { return line_; }

private:
    int64_t line_;
};

struct CsvRecord {
    std::vector<std::string> fields;
    int64_t line = 0;  // 1-based line on which the record starts
};

// Rules beyond RFC 4180, chosen to be strict where a file is plainly broken
// and lenient where the intent is clear:
// - A UTF-8 byte order mark at the very start is skipped.
// - An empty line (nothing between two line breaks) is no record and is skipped.
// - A quote inside an unquoted field, text between a closing quote and the next
//   separator, and a quoted field still open at the end of input are errors.
// - A lone CR that is not followed by LF is kept as part of the field.
// - A NUL byte anywhere is an error (CSV text never holds one).
class CsvReader {
public:
    explicit CsvReader(std::istream& in) : in_(in) {}

    // Reads the next record into record. Returns false at the end of the input
    // (record is then unchanged). Raises CsvError for a malformed record and
    // std::runtime_error when the stream fails while reading.
    bool next(CsvRecord& record);

private:
    int get();
    int peek();

    void unget(char c) { pushback_.push_back(c); }

    std::istream& in_;
    std::string pushback_;  // characters read ahead and given back, last first
    int64_t line_ = 1;
    bool started_ = false;
};

}  // namespace rating::cli
