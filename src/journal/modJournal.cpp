// modJournal: the journal of one rating call and its output records.
#include "journal/modJournal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "context/ComponentState.h"
#include "core/RecentEntries.h"
#include "core/Text.h"
#include "core/ThreadState.h"

namespace rating {
namespace {

constexpr std::string_view kSeparator = "\t\t\t";

// The text of a date in a record, "MM/DD/YYYY".
struct DateText {
    char text[10];
};
// A call's records show a few dates many times (the post date on every
// record): the texts of the last dates written are kept by serial.
using DateTexts = RecentEntries<double, DateText, 4>;

struct JournalState {
    List<typJournalEntry> JournalEntries;
    // The item lists of earlier entries, emptied: new entries take them over,
    // so a call's items reuse the storage of the last call's.
    std::vector<List<typJournalItem>> spareItems;
    // Likewise the description texts, handed out by journalText.
    std::vector<std::string> spareTexts;
    DateTexts dateTexts;
};
constexpr std::size_t kSpareItemLists = 64;
constexpr std::size_t kSpareTexts = 256;

// Keeps a text's storage for journalText (a text in its own small buffer has none).
void keepText(JournalState& state, std::string&& text) {
    if (state.spareTexts.size() < kSpareTexts && text.capacity() > std::string().capacity())
        state.spareTexts.push_back(std::move(text));
}

// The fields of a record are written at a cursor into room made for the
// whole record beforehand: each field's length is known or bounded.
constexpr std::size_t kMaxDateLength = 20;     // "MM/DD/YYYY", longer for a year beyond 0..9999
constexpr std::size_t kMaxIntegerLength = 11;  // a 32-bit integer

char* writeText(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* writeSeparator(char* p) { return writeText(p, kSeparator); }

// A text field: a TAB, CR or LF inside it is written as a blank, so that no
// content can add field separators or lines to a record.
char* writeField(char* p, const std::string& text) {
    char* const end = writeText(p, text);
    for (char* t = p; t != end; ++t) {
        const char c = *t;
        if (static_cast<unsigned char>(c) <= '\r' && (c == '\t' || c == '\n' || c == '\r')) *t = ' ';
    }
    return end;
}

std::string fieldText(const std::string& text) {
    std::string out(text.size(), '\0');
    writeField(out.data(), text);
    return out;
}

// "MM/DD/YYYY", the text kept in `kept` (made when it is not there).
char* writeDate(char* p, Date datValue, DateTexts& kept) {
    const double serial = datValue.serial();
    if (const DateText* k = kept.find(serial)) return writeText(p, std::string_view(k->text, sizeof k->text));
    int year = 0, month = 0, day = 0;
    datValue.toYmd(year, month, day);
    if (year < 0 || year > 9999) {
        char buffer[32];
        const int n = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", month, day, year);
        return writeText(p, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    DateText& k = kept.keep(serial);
    char* q = writeDigits(k.text, month, 2);
    *q++ = '/';
    q = writeDigits(q, day, 2);
    *q++ = '/';
    writeDigits(q, year, 4);
    return writeText(p, std::string_view(k.text, sizeof k.text));
}

// A whole number in decimal, as std::to_string writes it.
char* writeInteger(char* p, int32_t value) { return std::to_chars(p, p + kMaxIntegerLength, value).ptr; }

// Appends a record; the first one replaces what the vector held, with room
// for all `total` records made at once.
void append(std::vector<std::string>& strRecords, int32_t& n, int32_t total, std::string record) {
    ++n;
    if (n == 1) {
        strRecords.clear();
        strRecords.reserve(static_cast<std::size_t>(total));
    }
    strRecords.push_back(std::move(record));
}

}  // namespace

const List<typJournalEntry>& JournalEntries() { return threadState<JournalState>().JournalEntries; }
int32_t lngJournalEntryCount() { return threadState<JournalState>().JournalEntries.count(); }

bool blnStartJournalTransaction() {
    JournalState& state = threadState<JournalState>();
    try {
        for (typJournalEntry& entry : state.JournalEntries) {
            keepText(state, std::move(entry.strDescription));
            for (typJournalItem& item : entry.JournalItems) keepText(state, std::move(item.strDescription));
            if (state.spareItems.size() < kSpareItemLists) {
                entry.JournalItems.clear();
                state.spareItems.push_back(std::move(entry.JournalItems));
            }
        }
        state.JournalEntries.clear();
        return true;
    } catch (...) {
        AddErrorMessage("Unable to start journal transaction.", caughtError());
        return false;
    }
}

std::string journalText() {
    JournalState& state = threadState<JournalState>();
    if (state.spareTexts.empty()) return std::string();
    std::string text = std::move(state.spareTexts.back());
    state.spareTexts.pop_back();
    text.clear();
    return text;
}

bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, const std::string& strDescription,
                          const std::string& strEntryKind) {
    std::string text = journalText();
    text.assign(strDescription);
    return blnStartJournalEntry(vntCustomerKey, vntServiceKey, datPostDate, datPeriodStartDate,
                                datPeriodEndDate, std::move(text), strEntryKind);
}

bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, std::string&& strDescription,
                          const std::string& strEntryKind) {
    JournalState& state = threadState<JournalState>();
    // The entry is made in place, and dropped again if making it fails.
    bool blnAdded = false;
    try {
        typJournalEntry& entry = state.JournalEntries.add();
        blnAdded = true;
        if (!state.spareItems.empty()) {
            entry.JournalItems = std::move(state.spareItems.back());
            state.spareItems.pop_back();
        }
        entry.datPostDate = datPostDate;
        entry.datPeriodStartDate = datPeriodStartDate;
        entry.datPeriodEndDate = datPeriodEndDate;
        entry.vntCustomerKey = vntCustomerKey;
        entry.vntServiceKey = vntServiceKey;
        entry.strJournalCode = "S";
        entry.strEntryKind = strEntryKind;
        utf8KeepLeft(strDescription, 80);
        entry.strDescription = std::move(strDescription);
        return true;
    } catch (...) {
        if (blnAdded) state.JournalEntries.removeLast();
        AddErrorMessage("Unable to start journal entry.", caughtError());
        return false;
    }
}

bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode,
                          const std::string& strDescription, Money curAmount) {
    std::string text = journalText();
    text.assign(strDescription);
    return blnWriteJournalEntry(datPostDate, strAccountCode, std::move(text), curAmount);
}

bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode, std::string&& strDescription,
                          Money curAmount) {
    JournalState& state = threadState<JournalState>();
    try {
        // The open entry is the one started last; without one the item belongs
        // to no entry and never reaches the output.
        if (state.JournalEntries.empty()) return true;
        typJournalEntry& entry = state.JournalEntries[state.JournalEntries.count()];
        Money negative = entry.curNegativeTotal, positive = entry.curPositiveTotal;
        if (curAmount < Money())
            negative -= curAmount;
        else
            positive += curAmount;
        typJournalItem& item = entry.JournalItems.add();  // made in place, dropped again if making it fails
        try {
            item.datPostDate = datPostDate;
            item.strAccountCode = strAccountCode;
            utf8KeepLeft(item.strAccountCode, 20);
            utf8KeepLeft(strDescription, 60);
            item.strDescription = std::move(strDescription);
            item.curAmount = curAmount;
        } catch (...) {
            entry.JournalItems.removeLast();
            throw;
        }
        entry.lngItemCount = entry.JournalItems.count();
        entry.curNegativeTotal = negative;
        entry.curPositiveTotal = positive;
        return true;
    } catch (...) {
        AddErrorMessage("Unable to write journal entry.", caughtError());
        return false;
    }
}

bool blnEndJournalEntry() { return true; }

std::string journalDateText(Date datValue) {
    char buffer[kMaxDateLength];
    return std::string(buffer, writeDate(buffer, datValue, threadState<JournalState>().dateTexts));
}

std::string journalKeyText(const Value& vntKey) {
    if (const auto* d = vntKey.get<double>()) {
        // Whole keys held as doubles (beyond 32 bits) are written with all their digits.
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.0e15) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.0f", *d);
            return buffer;
        }
    }
    return fieldText(vntKey.toText());
}

bool blnEndJournalTransaction(std::vector<std::string>& strRecords) {
    JournalState& state = threadState<JournalState>();
    DateTexts& dates = state.dateTexts;
    try {
        int32_t n = 0;
        const int32_t entryCount = state.JournalEntries.count();
        int32_t total = entryCount;
        for (const typJournalEntry& entry : state.JournalEntries) total += entry.lngItemCount;
        // A key field: a whole 32-bit key (the usual one) written in place,
        // another through its text, made before the record's room is.
        std::string strCustomerKey, strServiceKey;
        const auto keyText = [](const Value& vntKey, std::string& text) -> std::size_t {
            if (vntKey.get<int32_t>()) return kMaxIntegerLength;
            text = journalKeyText(vntKey);
            return text.size();
        };
        const auto writeKey = [](char* p, const Value& vntKey, const std::string& text) {
            if (const auto* i = vntKey.get<int32_t>()) return writeInteger(p, *i);
            return writeText(p, text);
        };
        for (int32_t e = 1; e <= entryCount; ++e) {
            const typJournalEntry& entry = state.JournalEntries[e];
            const std::size_t customerLength = keyText(entry.vntCustomerKey, strCustomerKey);
            const bool blnNullService = entry.vntServiceKey.isNull();
            const std::size_t serviceLength =
                blnNullService ? 4 : keyText(entry.vntServiceKey, strServiceKey);
            std::string record(3 * kMaxDateLength + customerLength + serviceLength +
                                   entry.strJournalCode.size() + entry.strEntryKind.size() +
                                   entry.strDescription.size() + 2 * Money::kMaxTextLength +
                                   kMaxIntegerLength + 10 * kSeparator.size(),
                               '\0');
            char* p = record.data();
            p = writeSeparator(writeDate(p, entry.datPostDate, dates));
            p = writeSeparator(writeDate(p, entry.datPeriodStartDate, dates));
            p = writeSeparator(writeDate(p, entry.datPeriodEndDate, dates));
            p = writeSeparator(writeKey(p, entry.vntCustomerKey, strCustomerKey));
            p = writeSeparator(blnNullService ? writeText(p, "NULL")
                                              : writeKey(p, entry.vntServiceKey, strServiceKey));
            p = writeSeparator(writeField(p, entry.strJournalCode));
            p = writeSeparator(writeField(p, entry.strEntryKind));
            p = writeSeparator(writeField(p, entry.strDescription));
            p = writeSeparator(entry.curNegativeTotal.writeTo(p));
            p = writeSeparator(entry.curPositiveTotal.writeTo(p));
            p = writeInteger(p, entry.lngItemCount);
            record.resize(static_cast<std::size_t>(p - record.data()));
            append(strRecords, n, total, std::move(record));
            const int32_t itemCount = entry.lngItemCount;
            for (int32_t i = 1; i <= itemCount; ++i) {
                const typJournalItem& item = entry.JournalItems[i];
                std::string line(kMaxDateLength + item.strAccountCode.size() + item.strDescription.size() +
                                     Money::kMaxTextLength + 3 * kSeparator.size(),
                                 '\0');
                char* q = line.data();
                q = writeSeparator(writeDate(q, item.datPostDate, dates));
                q = writeSeparator(writeField(q, item.strAccountCode));
                q = writeSeparator(writeField(q, item.strDescription));
                q = item.curAmount.writeTo(q);
                line.resize(static_cast<std::size_t>(q - line.data()));
                append(strRecords, n, total, std::move(line));
            }
        }
        return true;
    } catch (...) {
        AddErrorMessage("Unable to end journal transaction.", caughtError());
        return false;
    }
}

}  // namespace rating
