// Calls: reads and checks the rows of CALLS.csv (rules in Calls.h).
#include "Calls.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include <rating/Error.h>

#include "Checksum.h"
#include "CsvReader.h"
#include "core/Collection.h"

namespace rating::cli {
namespace {

// How a column's text is read: readValue switches on this to pick both the parser and the getter
// that finds the target member of Call. The Optional kinds land in Value members, which can hold
// Null, while Date and Int16 land in plain ones.
enum class Kind { Text, ItemType, Key, Date, OptionalDate, Int16, OptionalInt16, Bool };

// One entry of the column table that drives header checking, parsing and the row digest.
struct Column {
    const char* name;
    // Required means that the header must name the column and that an empty value goes to the
    // parser. An empty value in an optional column leaves the member as Call initialises it.
    bool required;
    Kind kind;
};

// Positions in kColumns of the columns the checks across fields read.
constexpr size_t kPeriodStart = 6, kPeriodEnd = 7, kServiceStart = 13, kPeriodEndDay = 15;

// Required columns first; the order of callColumns().
constexpr std::array<Column, 19> kColumns{{
    {"customer_key", true, Kind::Key},
    {"currency", true, Kind::Text},
    {"service_key", true, Kind::Key},
    {"service_type", true, Kind::Text},
    {"service_period", true, Kind::Text},
    {"post_date", true, Kind::Date},
    {"period_start", true, Kind::Date},
    {"period_end", true, Kind::Date},
    {"total_days", true, Kind::Int16},
    {"rate_item_type", true, Kind::ItemType},
    {"service_id", false, Kind::Text},
    {"package", false, Kind::Text},
    {"promotion", false, Kind::Text},
    {"service_start", false, Kind::OptionalDate},
    {"service_end", false, Kind::OptionalDate},
    {"period_end_day", false, Kind::OptionalInt16},
    {"prepaid", false, Kind::Bool},
    {"new_service", false, Kind::Bool},
    {"unused_free_days", false, Kind::Int16},
}};
// Ties the position constants to the table at compile time by comparing kinds, not names.
// Inserting or moving a column means updating the constants too.
static_assert(kColumns[kPeriodStart].kind == Kind::Date && kColumns[kPeriodEnd].kind == Kind::Date &&
              kColumns[kServiceStart].kind == Kind::OptionalDate &&
              kColumns[kPeriodEndDay].kind == Kind::OptionalInt16);

// Strips spaces and tabs only. A string of nothing but blanks gives an empty one, because b stops
// at e.
std::string trimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The value as it is shown in a message: quoted, long values shortened.
std::string shown(const std::string& value) {
    // The first 57 characters plus the three dots make 60, so the shown text never exceeds the
    // length that is left uncut.
    std::string v = value.size() > 60 ? value.substr(0, 57) + "..." : value;
    return "\"" + v + "\"";
}

// Tests the half-open range [from, to); to must not exceed s.size(). An empty range counts as
// false, which is what makes parseWhole reject "" and a lone "+".
bool allDigits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Does no checking of its own: the caller must have passed the same range through allDigits. For
// "2024-05-31", from 5 and count 2 give 0, then 5.
int digitsValue(const std::string& s, size_t from, size_t count) {
    int v = 0;
    for (size_t i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// A whole number: optional sign, then digits. Empty optional when it is none
// or lies outside [-limit, limit].
std::optional<int64_t> parseWhole(const std::string& s, int64_t limit) {
    size_t i = 0;
    bool negative = false;
    // The sign is read and stepped over in one expression, so i then stands on the first digit.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (!allDigits(s, i, s.size())) return std::nullopt;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        v = v * 10 + (s[i] - '0');
        // Testing after each digit rather than at the end keeps v from overflowing on long input:
        // before each multiplication v is at most limit. With limit 32768, "40000" reaches 4000,
        // then 40000, and is refused.
        if (v > limit) return std::nullopt;
    }
    return negative ? -v : v;
}

// YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, digits exactly where the pattern has them.
std::optional<Date> parseDate(const std::string& s) {
    // The length test comes first because the fixed positions read below rely on it.
    if (s.size() != 10 && s.size() != 19) return std::nullopt;
    if (!allDigits(s, 0, 4) || s[4] != '-' || !allDigits(s, 5, 7) || s[7] != '-' || !allDigits(s, 8, 10))
        return std::nullopt;
    const int y = digitsValue(s, 0, 4), m = digitsValue(s, 5, 2), d = digitsValue(s, 8, 2);
    // The pattern only proves that digits are in place. Whether the day and time exist is left to
    // Date, whose Error becomes an empty optional here, so the caller can report the line and
    // column.
    try {
        if (s.size() == 10) return Date::fromYmd(y, m, d);
        if (s[10] != ' ' || !allDigits(s, 11, 13) || s[13] != ':' || !allDigits(s, 14, 16) || s[16] != ':' ||
            !allDigits(s, 17, 19))
            return std::nullopt;
        return Date::fromYmdHms(y, m, d, digitsValue(s, 11, 2), digitsValue(s, 14, 2), digitsValue(s, 17, 2));
    } catch (const Error&) {
        return std::nullopt;  // no such day or time
    }
}

// Folds ASCII capitals by hand, so the result does not depend on the locale: "YES" and "Yes" both
// read as true.
std::optional<bool> parseBool(const std::string& s) {
    std::string t;
    for (char c : s) t += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (t == "1" || t == "true" || t == "yes") return true;
    if (t == "0" || t == "false" || t == "no") return false;
    return std::nullopt;
}

// Covers the Key, OptionalDate and OptionalInt16 columns. readValue dereferences the result
// unchecked, so each kColumns entry of these kinds needs a line here; the getters below carry the
// same duty for their kinds.
Value* valueField(Call& c, const std::string& name) {
    if (name == "customer_key") return &c.customer_key;
    if (name == "service_key") return &c.service_key;
    if (name == "service_start") return &c.service_start;
    if (name == "service_end") return &c.service_end;
    if (name == "period_end_day") return &c.period_end_day;
    return nullptr;
}

std::string* textField(Call& c, const std::string& name) {
    if (name == "currency") return &c.currency;
    if (name == "service_id") return &c.service_id;
    if (name == "service_type") return &c.service_type;
    if (name == "service_period") return &c.service_period;
    if (name == "package") return &c.package;
    if (name == "promotion") return &c.promotion;
    return nullptr;
}

Date* dateField(Call& c, const std::string& name) {
    if (name == "post_date") return &c.post_date;
    if (name == "period_start") return &c.period_start;
    if (name == "period_end") return &c.period_end;
    return nullptr;
}

int16_t* int16Field(Call& c, const std::string& name) {
    if (name == "total_days") return &c.total_days;
    if (name == "unused_free_days") return &c.unused_free_days;
    return nullptr;
}

bool* boolField(Call& c, const std::string& name) {
    if (name == "prepaid") return &c.prepaid;
    if (name == "new_service") return &c.new_service;
    return nullptr;
}

// Reads one value of a data row into the call; raises CallsError when it does not read.
void readValue(Call& call, const Column& column, const std::string& raw, int64_t line) {
    const std::string name = column.name;
    // Always throws, so the code after a failed check may dereference the parsed optional. The
    // message shows the raw text, blanks included, not the trimmed one.
    auto bad = [&](const std::string& what) {
        throw CallsError("line " + std::to_string(line) + ", column " + name + ": " + shown(raw) +
                         " is not " + what);
    };
    // Text is stored exactly as it stands in the field: not trimmed, and set even when empty. It
    // therefore has to be handled before the trimming below.
    if (column.kind == Kind::Text) {
        *textField(call, name) = raw;
        return;
    }
    const std::string s = trimBlanks(raw);
    // An empty value in an optional column keeps the column's default.
    if (s.empty() && !column.required) return;
    switch (column.kind) {
        case Kind::ItemType: {
            // Just one character is accepted, so " 3 " passes after trimming but "03" does not.
            if (s.size() != 1 || s[0] < '1' || s[0] > '4')
                bad("a kind of charge (1 balance postings, 2 one-time charges, 3 periodic charges, 4 usage "
                    "charges)");
            call.rate_item_type = s;
            return;
        }
        case Kind::Key: {
            // Reached only for a required key column, since optional empties have already
            // returned. The column must be present, yet its value may be Null.
            if (s.empty()) {
                *valueField(call, name) = Value::null();
                return;
            }
            // Keys beyond 2^53 could not be held exactly.
            const auto v = parseWhole(s, int64_t{1} << 53);
            if (!v) bad("a whole number (a key up to 2^53 in size, or empty for Null)");
            *valueField(call, name) = Value::key(*v);
            return;
        }
        case Kind::Date: {
            const auto d = parseDate(s);
            if (!d) bad("a date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)");
            *dateField(call, name) = *d;
            return;
        }
        case Kind::OptionalDate: {
            const auto d = parseDate(s);
            if (!d) bad("a date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, or empty for Null)");
            *valueField(call, name) = Value(*d);
            return;
        }
        case Kind::Int16:
        case Kind::OptionalInt16: {
            // parseWhole takes a symmetric limit, so 32768 is allowed through to admit -32768, and
            // the second test then refuses +32768.
            const auto v = parseWhole(s, 32768);
            if (!v || *v > 32767) bad("a whole number from -32768 to 32767");
            if (column.kind == Kind::Int16)
                *int16Field(call, name) = static_cast<int16_t>(*v);
            else
                *valueField(call, name) = Value(static_cast<int16_t>(*v));
            return;
        }
        case Kind::Bool: {
            const auto b = parseBool(s);
            if (!b) bad("a boolean (1, 0, true, false, yes or no)");
            *boolField(call, name) = *b;
            return;
        }
        // Text has returned before the switch; the case is here so that the switch names each
        // kind.
        case Kind::Text:
            break;
    }
}

std::string lineText(int64_t line) { return "line " + std::to_string(line); }

}  // namespace

// The first unit given for a code wins: a later row whose code differs only in case is ignored.
void CallCatalogue::addServicePeriod(const std::string& code, const std::string& unit) {
    if (!intervalUnit(code)) periods_.emplace_back(code, unit);
}

// Returns a pointer into periods_, or null for an unknown code, so the caller must not keep it
// across a later addServicePeriod.
const std::string* CallCatalogue::intervalUnit(const std::string& code) const {
    // The component's own case-blind comparison of codes.
    const CaseBlindIndex::FoldEqual equal;
    for (const auto& [c, unit] : periods_)
        if (equal(c, code)) return &unit;
    return nullptr;
}

CallCatalogue readCallCatalogue(Database& db) {
    CallCatalogue catalogue;
    const int16_t q = db.BuildQuery(0, "SELECT ServicePeriod, ServiceIntervalUnit FROM tblServicePeriod", {});
    int16_t rs = 0;
    try {
        rs = db.Query(1, q);
        // Both columns are read before MoveNext, which leaves the current row.
        while (!db.Eof(rs)) {
            std::string code, unit;
            db.GetText(rs, "ServicePeriod", code);
            db.GetText(rs, "ServiceIntervalUnit", unit);
            catalogue.addServicePeriod(code, unit);
            db.MoveNext(rs);
        }
    } catch (...) {
        // Closes the result set before its query, as on the normal path, then passes the original
        // exception on.
        db.CloseResultset(rs, false);
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseResultset(rs, false);
    db.CloseQuery(q, false);
    return catalogue;
}

const std::vector<std::string>& callColumns() {
    // Built once, on the first call, and shared afterwards, so the returned reference stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& c : kColumns) v.emplace_back(c.name);
        return v;
    }();
    return names;
}

// Reads the header at once and builds two opposite maps: layout_ gives the column for each field,
// fieldOf_ the field for each column, or -1 when absent. A header "currency,customer_key" starts
// layout_ as {1, 0} and sets fieldOf_[1] to 0 and fieldOf_[0] to 1.
CallReader::CallReader(std::istream& in, const CallCatalogue* catalogue)
    : reader_(std::make_unique<CsvReader>(in, CsvLimits{size_t{1} << 20, 1024})),
      catalogue_(catalogue),
      fieldOf_(kColumns.size(), -1) {
    CsvRecord record;
    try {
        if (!reader_->next(record))
            throw CallsError("the input is empty: a header row naming the columns is required");
    } catch (const CsvError& e) {
        throw CallsError(e.what());
    }

    // Header: which column each field holds.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < record.fields.size(); ++i) {
        const std::string name = trimBlanks(record.fields[i]);
        const std::string where =
            "line " + std::to_string(record.line) + ", column " + std::to_string(i + 1) + ": ";
        // kColumns.size() stands for "not found". Names must match in case, but blanks around them
        // are ignored.
        size_t found = kColumns.size();
        for (size_t k = 0; k < kColumns.size(); ++k)
            if (name == kColumns[k].name) found = k;
        if (found == kColumns.size()) throw CallsError(where + "unknown column " + shown(name));
        if (seen.count(name)) throw CallsError(where + "column " + shown(name) + " appears twice");
        seen[name] = i;
        layout_.push_back(found);
        fieldOf_[found] = static_cast<int>(i);
    }
    for (const auto& c : kColumns)
        if (c.required && !seen.count(c.name))
            throw CallsError("line " + std::to_string(record.line) + ": required column " + shown(c.name) +
                             " is missing");
    // The table calls service_start optional; it becomes mandatory only when a catalogue is given.
    // Checking here fails before any data row is read.
    if (catalogue_ && fieldOf_[kServiceStart] < 0)
        throw CallsError(lineText(record.line) +
                         ": column \"service_start\" is missing: every call needs the service's start date "
                         "(its billing periods are counted from it)");
    // A data row has the header's fields: reading stops at one more.
    reader_->setLimits(CsvLimits{size_t{1} << 20, layout_.size()});
}

// Needs catalogue_ to be set, which next() tests before calling, and a call whose values are all
// read.
void CallReader::checkNeeds(const Call& call, const std::vector<std::string>& fields, int64_t line) const {
    if (call.service_start.isNull())
        throw CallsError(lineText(line) +
                         ", column service_start: empty, but every call needs the service's start date (its "
                         "billing periods are counted from it)");
    // The code is looked up without regard to case, but the unit must be exactly "M" for the day
    // check to apply.
    const std::string* unit = catalogue_->intervalUnit(call.service_period);
    // A service period the catalogue lacks fails the call with the component's own message.
    if (!unit || *unit != "M") return;
    const std::string why = "service period " + shown(call.service_period) +
                            " counts in months, so its calls need the day of the month their billing periods "
                            "end on (1 to 31)";
    const int field = fieldOf_[kPeriodEndDay];
    if (field < 0) throw CallsError(lineText(line) + ": column \"period_end_day\" is missing: " + why);
    if (call.period_end_day.isNull())
        throw CallsError(lineText(line) + ", column period_end_day: empty, but " + why);
    // Null has been ruled out above, so the conversion has a value to work on.
    const int16_t day = call.period_end_day.toInt16();
    if (day < 1 || day > 31)
        throw CallsError(lineText(line) + ", column period_end_day: " + shown(fields[field]) +
                         " is not a day of the month: " + why);
}

// Defined here, where CsvReader.h is included, because destroying the unique_ptr needs the
// complete CsvReader type.
CallReader::~CallReader() = default;

// Walks kColumns rather than the header, so reordering the file's columns keeps the digest. It
// hashes the raw text, so " 1" and "1" differ, and an absent column differs from a present but
// empty one. The NULs keep neighbouring texts from running together.
std::string CallReader::rowDigest(const std::vector<std::string>& fields) const {
    // Column by column: the name, a NUL, the text, a NUL.
    std::string row;
    for (size_t c = 0; c < kColumns.size(); ++c) {
        if (fieldOf_[c] < 0) continue;
        row.append(kColumns[c].name).push_back('\0');
        row.append(fields[static_cast<size_t>(fieldOf_[c])]).push_back('\0');
    }
    // Sixteen zero-padded hex digits and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a64(row)));
    return text;
}

// Returns false at the end of the input and throws CallsError on a bad row. In both cases the
// caller's call is left untouched, because the row is built in a local and moved over last.
bool CallReader::next(Call& call) {
    CsvRecord record;
    try {
        if (!reader_->next(record)) return false;
    } catch (const CsvError& e) {
        // The error's field number counts from 1, layout_ from 0. The range test guards the lookup
        // that turns the number into a column name.
        if (e.fault() == CsvError::Fault::FieldTooLong && e.field() >= 1 && e.field() <= layout_.size())
            throw CallsError(lineText(e.line()) + ", column " + kColumns[layout_[e.field() - 1]].name +
                             ": the value is longer than " + csvSizeText(size_t{1} << 20));
        if (e.fault() == CsvError::Fault::TooManyFields)
            throw CallsError(std::string(e.what()) + ", the header has " + std::to_string(layout_.size()));
        throw CallsError(e.what());
    }
    // Catches short rows; a row with too many fields has already been stopped by the reader's
    // limit.
    if (record.fields.size() != layout_.size())
        throw CallsError("line " + std::to_string(record.line) + ": " + std::to_string(record.fields.size()) +
                         (record.fields.size() == 1 ? " field" : " fields") + ", the header has " +
                         std::to_string(layout_.size()));
    // A fresh Call per row, so that columns left empty or absent get the defaults and not the
    // previous row's values.
    Call out;
    out.line = record.line;
    for (size_t i = 0; i < layout_.size(); ++i)
        readValue(out, kColumns[layout_[i]], record.fields[i], record.line);
    // The component rates nothing, and says nothing, for a period that ends before it starts.
    if (out.period_start > out.period_end)
        throw CallsError(lineText(record.line) +
                         ", column period_start: " + shown(record.fields[fieldOf_[kPeriodStart]]) +
                         " is after period_end " + shown(record.fields[fieldOf_[kPeriodEnd]]));
    // Runs after the loop because the header may put period_end_day before or after
    // service_period.
    if (catalogue_) checkNeeds(out, record.fields, record.line);
    out.inputDigest = rowDigest(record.fields);
    call = std::move(out);
    return true;
}

// All or nothing: the first bad row throws and the calls read so far are dropped. Use CallReader
// directly to handle rows one at a time.
std::vector<Call> readCalls(std::istream& in, const CallCatalogue* catalogue) {
    CallReader reader(in, catalogue);
    std::vector<Call> calls;
    Call call;
    while (reader.next(call)) calls.push_back(call);
    return calls;
}

}  // namespace rating::cli
