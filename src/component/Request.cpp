// Request: Main::rate, RatePeriod called from a RateRequest with its result
// gathered in a RateResult, and parseJournal, which reads journal records
// back into entries and items.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rating/Error.h>
#include <rating/Journal.h>
#include <rating/Main.h>
#include <rating/Request.h>

namespace rating {

namespace {

// Carries a typed request through RatePeriod and turns the flat text records that come back into
// entries with their items. Main::rate converts the fields, makes the call and parses the records
// only on success; an exception from either step becomes a raised result. In the records, each
// entry line states how many item lines follow it, and that count drives the parser. Fields are
// split at three tabs, so one or two tabs inside a field do not split it.
constexpr std::string_view kSeparator = "\t\t\t";
constexpr size_t kEntryFields = 11;
constexpr size_t kItemFields = 4;

// Gives one field more than there are separators, so an empty record yields one empty field and a
// trailing separator an empty last one. The views point into the record, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view record) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (;;) {
        const size_t at = record.find(kSeparator, from);
        if (at == std::string_view::npos) break;
        fields.push_back(record.substr(from, at - from));
        from = at + kSeparator.size();
    }
    fields.push_back(record.substr(from));
    return fields;
}

[[noreturn]] void badRecord(size_t record, const std::string& why) {
    throw Error(errors::kTypeMismatch, "Journal record " + std::to_string(record) + ": " + why);
}

// Field numbers in messages count from 1, while the callers index from 0: fields[8] is reported as
// field 9.
[[noreturn]] void badField(size_t record, size_t field, std::string_view text, const char* what) {
    badRecord(record,
              "field " + std::to_string(field) + " (\"" + std::string(text) + "\") is no " + what + ".");
}

// Refuses empty text, signs and blanks, so the number conversions that follow a successful check
// cannot fail for lack of digits or skip leading blanks.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// "mm/dd/yyyy", the date text of the records.
Date readDate(size_t record, size_t field, std::string_view text) {
    // The length is tested first, which keeps the fixed positions in range. "03/15/2024" passes
    // and is read as year 2024, month 3, day 15.
    if (text.size() != 10 || text[2] != '/' || text[5] != '/' || !allDigits(text.substr(0, 2)) ||
        !allDigits(text.substr(3, 2)) || !allDigits(text.substr(6, 4)))
        badField(record, field, text, "date (mm/dd/yyyy)");
    const auto number = [&](size_t from, size_t n) { return std::stoi(std::string(text.substr(from, n))); };
    // The pattern says nothing about the calendar: "13/01/2024" fits it. An Error from fromYmd is
    // reported again with the record and field.
    try {
        return Date::fromYmd(number(6, 4), number(0, 2), number(3, 2));
    } catch (const Error&) {
        badField(record, field, text, "date (mm/dd/yyyy)");
    }
}

Money readAmount(size_t record, size_t field, std::string_view text) {
    Money amount;
    if (!Money::parse(std::string(text), amount)) badField(record, field, text, "amount");
    return amount;
}

// A key as the records write it: numbers in their digits, text as it stands.
Value readKey(std::string_view text, bool nullable) {
    // An empty field gives a default Value, kept apart from the explicit null of the next line.
    if (text.empty()) return Value();
    // Only the service key is read as nullable; a customer key of "NULL" stays text.
    if (nullable && text == "NULL") return Value::null();
    const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    // Only text that a number would write back unchanged becomes a number. "42" and "-7" do;
    // "007", "-0", a lone "-" and 16 digits stay text. Fifteen digits always fit the long long
    // that stoll returns.
    const bool canonical = allDigits(digits) && digits.size() <= 15 &&
                           (digits.size() == 1 || digits[0] != '0') &&
                           !(digits == "0" && text.front() == '-');
    if (canonical) return Value::key(std::stoll(std::string(text)));
    return Value(std::string(text));
}

}  // namespace

std::vector<JournalEntry> parseJournal(const std::vector<std::string>& records) {
    std::vector<JournalEntry> journal;
    // RatePeriod leaves a single empty record when there is no journal to hand over, so this is an
    // empty journal and not a malformed entry.
    if (records.size() == 1 && records[0].empty()) return journal;
    size_t i = 0;
    while (i < records.size()) {
        // Both the record's number in messages and the count of records read so far, so
        // records.size() - number is what remains and cannot go below zero.
        const size_t number = i + 1;
        const auto fields = splitFields(records[i]);
        if (fields.size() != kEntryFields)
            badRecord(number, "an entry record has " + std::to_string(kEntryFields) +
                                  " fields, this one has " + std::to_string(fields.size()) + ".");
        JournalEntry entry;
        entry.postDate = readDate(number, 1, fields[0]);
        entry.periodStart = readDate(number, 2, fields[1]);
        entry.periodEnd = readDate(number, 3, fields[2]);
        entry.customerKey = readKey(fields[3], false);
        entry.serviceKey = readKey(fields[4], true);
        entry.journalCode = std::string(fields[5]);
        entry.kind = std::string(fields[6]);
        entry.description = std::string(fields[7]);
        entry.negativeTotal = readAmount(number, 9, fields[8]);
        entry.positiveTotal = readAmount(number, 10, fields[9]);
        const std::string_view countText = fields[10];
        // At most nine digits, so the value fits unsigned long even where that has 32 bits.
        if (!allDigits(countText) || countText.size() > 9) badField(number, 11, countText, "item count");
        const size_t count = std::stoul(std::string(countText));
        // Checked before the reserve and the item loop, which index without a further test. With 5
        // records and an entry in the second, 3 remain: a count of 3 passes, 4 is refused.
        if (count > records.size() - number)
            badRecord(number, "the entry has " + std::to_string(count) + " items, but " +
                                  std::to_string(records.size() - number) + " records follow it.");
        ++i;
        entry.items.reserve(count);
        // i moves along with k, so it ends on the next entry record. In that example the items are
        // at indexes 2 to 4, and i = 5 ends the outer loop.
        for (size_t k = 0; k < count; ++k, ++i) {
            const size_t itemNumber = i + 1;
            const auto itemFields = splitFields(records[i]);
            if (itemFields.size() != kItemFields)
                badRecord(itemNumber, "an item record has " + std::to_string(kItemFields) +
                                          " fields, this one has " + std::to_string(itemFields.size()) + ".");
            JournalItem item;
            item.postDate = readDate(itemNumber, 1, itemFields[0]);
            item.accountCode = std::string(itemFields[1]);
            item.description = std::string(itemFields[2]);
            item.amount = readAmount(itemNumber, 4, itemFields[3]);
            entry.items.push_back(std::move(item));
        }
        journal.push_back(std::move(entry));
    }
    return journal;
}

RateResult Main::rate(const RateRequest& request) {
    RateResult result;
    // RatePeriod takes the count by reference and may change it; the copy leaves the request
    // untouched and is returned on every path.
    int16_t freeDays = request.unusedFreeDays;
    std::vector<std::string> records;
    try {
        const auto optionalDate = [](const std::optional<Date>& date) {
            return date ? Value(*date) : Value::null();
        };
        const Value periodEndDay = request.periodEndDay ? Value(*request.periodEndDay) : Value::null();
        result.error = RatePeriod(
            request.customerKey, request.currency, request.serviceKey, request.serviceId, request.serviceType,
            request.servicePeriod, request.package, request.promotion, optionalDate(request.serviceStart),
            optionalDate(request.serviceEnd), request.postDate, periodEndDay, request.periodStart,
            request.periodEnd, request.totalDays, std::to_string(static_cast<int>(request.rateItemType)),
            request.prepaid, request.newService, freeDays, records);
        // RatePeriod reports success as an empty text.
        result.ok = result.error.empty();
        if (records.size() == 1 && records[0].empty()) records.clear();
        // The records of a successful call are the journal to book; a failed
        // call's are not parsed (they may stop inside an entry).
        if (result.ok) result.journal = parseJournal(records);
    } catch (...) {
        // Reached for failures of RatePeriod and of parseJournal alike. caughtError turns the
        // current exception into an Error, so callers get a result and need no catch of their own.
        const Error error = caughtError();
        result.ok = false;
        result.raised = true;
        result.errorNumber = error.number();
        result.errorDescription = error.description();
        result.error = "Error " + std::to_string(error.number()) + ": " + error.description();
        result.journal.clear();
        if (records.size() == 1 && records[0].empty()) records.clear();
    }
    result.unusedFreeDays = freeDays;
    // Handed back after a failure too, so a caller must look at ok before using them.
    result.records = std::move(records);
    return result;
}

}  // namespace rating
