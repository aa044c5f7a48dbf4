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

// A malformed record: the message names the line where the fault is. A field
// too long also gives the field's 1-based number.
class CsvError : public std::runtime_error {
public:
    enum class Fault { Syntax, FieldTooLong, TooManyFields };
    CsvError(int64_t line, const std::string& message, Fault fault = Fault::Syntax, size_t field = 0)
        : std::runtime_error("line " + std::to_string(line) + ": " + message),
          line_(line),
          fault_(fault),
          field_(field) {}
    int64_t line() const noexcept { return line_; }
    Fault fault() const noexcept { return fault_; }
    size_t field() const noexcept { return field_; }  // 0 unless the fault is FieldTooLong

private:
    int64_t line_;
    Fault fault_;
    size_t field_;
};

// Bounds of what one record may hold, so that a broken or hostile input is an
// error rather than all the memory there is. A calls file's fields are short
// (keys, codes, dates); its rows have as many fields as its header.
struct CsvLimits {
    size_t maxFieldBytes = size_t{1} << 20;  // 1 MiB
    size_t maxFields = 4096;
};

// A size as messages give it: whole MiB as such ("1 MiB"), else in bytes.
std::string csvSizeText(size_t bytes);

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
// - A field longer than limits.maxFieldBytes, or a record of more than
//   limits.maxFields fields, is an error; the field is not read to its end.
// Records are read as they arrive: next returns as soon as the line break that
// ends a record is read, without looking further (the reader can serve a pipe
// that another program writes a record at a time).
class CsvReader {
public:
    explicit CsvReader(std::istream& in, CsvLimits limits = {}) : in_(in), limits_(limits) {}

    // The bounds for the records read from now on.
    void setLimits(CsvLimits limits) { limits_ = limits; }

    // Reads the next record into record. Returns false at the end of the input
    // (record is then unchanged). Raises CsvError for a malformed record and
    // std::runtime_error when the stream fails while reading.
    bool next(CsvRecord& record);

private:
    int get();
    int peek();

    void unget(char c) { pushback_.push_back(c); }

    // Raises when the field being read is full or the record has all its fields.
    void checkField(const std::string& field, int64_t fieldLine, size_t fieldNumber) const;
    void checkFieldCount(size_t fields) const;

    std::istream& in_;
    CsvLimits limits_;
    std::string pushback_;  // characters read ahead and given back, last first
    int64_t line_ = 1;
    bool started_ = false;
};

}  // namespace rating::cli
