// CsvReader: the RFC 4180 record reader behind CALLS.csv.
#include "CsvReader.h"

namespace rating::cli {

// Splits a byte stream into CSV records with a small state machine, one record for each call of
// next. next reads through get and peek, which serve given-back characters before the stream, so a
// byte order mark that proves false or a lone CR can be put back. Each character passes checkField
// before it is stored, and line_ follows the line breaks so that errors can name a line. The
// counter, the pushback and the start flag live across calls, so one reader must serve the whole
// input.
std::string csvSizeText(size_t bytes) {
    constexpr size_t kMiB = size_t{1} << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

void CsvReader::checkField(const std::string& field, int64_t fieldLine, size_t fieldNumber) const {
    // Runs before a character is appended, so a field may hold exactly the limit: with
    // maxFieldBytes 3, "abc" passes and a fourth character raises.
    if (field.size() >= limits_.maxFieldBytes)
        throw CsvError(
            fieldLine,
            "field " + std::to_string(fieldNumber) + " is longer than " + csvSizeText(limits_.maxFieldBytes),
            CsvError::Fault::FieldTooLong, fieldNumber);
}

void CsvReader::checkFieldCount(size_t fields) const {
    // Called after a comma, when one more field is sure to follow: with maxFields 2, "a,b" passes
    // and a second comma raises.
    if (fields >= limits_.maxFields)
        throw CsvError(line_,
                       "more than " + std::to_string(limits_.maxFields) +
                           (limits_.maxFields == 1 ? " field" : " fields"),
                       CsvError::Fault::TooManyFields);
}

int CsvReader::get() {
    if (!pushback_.empty()) {
        const unsigned char c = static_cast<unsigned char>(pushback_.back());
        pushback_.pop_back();
        return c;
    }
    return in_.get();
}

int CsvReader::peek() {
    if (!pushback_.empty()) return static_cast<unsigned char>(pushback_.back());
    return in_.peek();
}

bool CsvReader::next(CsvRecord& record) {
    constexpr int kEof = std::char_traits<char>::eof();
    if (!started_) {
        started_ = true;
        // Skip a UTF-8 byte order mark.
        std::string bom;
        for (unsigned char expected : {0xEF, 0xBB, 0xBF}) {
            if (peek() != expected) break;
            bom.push_back(static_cast<char>(get()));
        }
        // pushback_ is popped from its end, hence the reverse order: after EF BB and some other
        // byte, BB goes back first and EF is read first.
        if (bom.size() != 3) {
            // Not a mark after all: give the bytes back in their order.
            for (auto it = bom.rbegin(); it != bom.rend(); ++it) unget(*it);
        }
    }

    // Skip empty lines between records.
    for (;;) {
        int c = peek();
        if (c == '\n') {
            get();
            ++line_;
        } else if (c == '\r') {
            get();
            if (peek() == '\n') {
                get();
                ++line_;
            } else {
                // A lone CR is the first character of a field, so it goes back and the record loop
                // reads it again.
                unget('\r');
                break;
            }
        } else {
            break;
        }
    }
    if (peek() == kEof) {
        if (in_.bad()) throw std::runtime_error("read error");
        return false;
    }

    CsvRecord out;
    out.line = line_;
    std::string field;
    enum class State { FieldStart, Unquoted, Quoted, AfterQuote } state = State::FieldStart;
    int64_t quoteLine = line_;
    int64_t fieldLine = line_;  // where the field being read starts
    for (;;) {
        int c = get();
        if (c == kEof) {
            if (in_.bad()) throw std::runtime_error("read error");
            if (state == State::Quoted)
                throw CsvError(quoteLine, "quoted field is not closed before the end of the input");
            // Input that ends without a line break still closes its last record; "a," ends as two
            // fields, the second empty.
            out.fields.push_back(std::move(field));
            break;
        }
        if (c == '\0') throw CsvError(line_, "NUL byte in the input");
        if (state == State::Quoted) {
            if (c == '"') {
                if (peek() == '"') {
                    get();
                    checkField(field, fieldLine, out.fields.size() + 1);
                    field.push_back('"');
                } else {
                    state = State::AfterQuote;
                }
            } else {
                // A line break inside quotes moves the counter but not the record's start; in CRLF
                // only the LF counts.
                if (c == '\n') ++line_;
                checkField(field, fieldLine, out.fields.size() + 1);
                field.push_back(static_cast<char>(c));
            }
            continue;
        }
        // End of record: LF or CRLF (outside quotes).
        bool endOfRecord = false;
        if (c == '\n') {
            endOfRecord = true;
        } else if (c == '\r' && peek() == '\n') {
            get();
            endOfRecord = true;
        }
        if (endOfRecord) {
            ++line_;
            out.fields.push_back(std::move(field));
            break;
        }
        if (c == ',') {
            out.fields.push_back(std::move(field));
            checkFieldCount(out.fields.size());
            // The string was moved from, so its content is unspecified until cleared.
            field.clear();
            fieldLine = line_;
            state = State::FieldStart;
            continue;
        }
        switch (state) {
            case State::FieldStart:
                if (c == '"') {
                    state = State::Quoted;
                    quoteLine = line_;
                } else {
                    checkField(field, fieldLine, out.fields.size() + 1);
                    field.push_back(static_cast<char>(c));
                    state = State::Unquoted;
                }
                break;
            case State::Unquoted:
                if (c == '"') throw CsvError(line_, "quote inside an unquoted field");
                checkField(field, fieldLine, out.fields.size() + 1);
                field.push_back(static_cast<char>(c));
                break;
            case State::AfterQuote:
                throw CsvError(line_, "text after the closing quote of a field");
            case State::Quoted:
                break;  // handled above
        }
    }
    // Handed over only when complete, so an error part-way leaves the caller's record as it was.
    record = std::move(out);
    return true;
}

}  // namespace rating::cli
