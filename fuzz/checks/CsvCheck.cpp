// Fuzz check of the CSV reader of rater. Beyond "no crash": the reader raises
// only CsvError; the same input gives the same records or the same error; the
// records it read, written back as CSV (every field quoted, and again quoted
// only where needed), read back as the same fields; and an error names a line
// that exists in the input.
#include <sstream>
#include <vector>

#include "CsvReader.h"
#include "FuzzChecks.h"

namespace rating::fuzz {
namespace {

using cli::CsvError;
using cli::CsvReader;
using cli::CsvRecord;
using detail::fail;

struct Outcome {
    std::vector<std::vector<std::string>> records;
    std::vector<int64_t> lines;
    bool failed = false;
    std::string error;
    int64_t errorLine = 0;
};

Outcome readAll(const std::string& text) {
    std::istringstream in(text);
    CsvReader reader(in);
    Outcome out;
    try {
        CsvRecord record;
        while (reader.next(record)) {
            out.records.push_back(record.fields);
            out.lines.push_back(record.line);
        }
    } catch (const CsvError& e) {
        out.failed = true;
        out.error = e.what();
        out.errorLine = e.line();
    }
    return out;
}

bool needsQuotes(const std::string& field, bool onlyField, bool veryFirst) {
    if (field.empty()) return onlyField;  // a record of one empty field would be an empty line
    if (veryFirst && static_cast<unsigned char>(field[0]) == 0xEF)
        return true;  // could pass for a byte order mark
    return field.find_first_of(",\"\r\n") != std::string::npos;
}

std::string write(const std::vector<std::vector<std::string>>& records, bool quoteAll) {
    std::string out;
    for (size_t r = 0; r < records.size(); ++r) {
        for (size_t f = 0; f < records[r].size(); ++f) {
            const std::string& field = records[r][f];
            if (f > 0) out += ',';
            if (quoteAll || needsQuotes(field, records[r].size() == 1, r == 0 && f == 0)) {
                out += '"';
                for (char c : field) {
                    if (c == '"') out += '"';
                    out += c;
                }
                out += '"';
            } else {
                out += field;
            }
        }
        out += (r % 2 == 0) ? "\r\n" : "\n";
    }
    return out;
}

}  // namespace

bool checkCsv(const uint8_t* data, size_t size) {
    detail::clearFailure();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Outcome first = readAll(text);
    const Outcome second = readAll(text);
    if (first.records != second.records || first.lines != second.lines || first.failed != second.failed ||
        first.error != second.error)
        return fail("same input gave another result");

    int64_t lineCount = 1;
    for (char c : text)
        if (c == '\n') ++lineCount;
    if (first.failed && (first.errorLine < 1 || first.errorLine > lineCount))
        return fail("error names a line that is not in the input: " + first.error);
    for (size_t i = 0; i < first.lines.size(); ++i) {
        if (first.lines[i] < 1 || first.lines[i] > lineCount)
            return fail("record starts on a line not in the input");
        if (i > 0 && first.lines[i] <= first.lines[i - 1])
            return fail("records do not start on increasing lines");
        if (first.records[i].empty()) return fail("a record without fields");
    }

    for (bool quoteAll : {true, false}) {
        const Outcome again = readAll(write(first.records, quoteAll));
        if (again.failed) return fail("records written back do not read: " + again.error);
        if (again.records != first.records)
            return fail(quoteAll ? "records written back fully quoted read differently"
                                 : "records written back minimally quoted read differently");
    }
    return true;
}

}  // namespace rating::fuzz
