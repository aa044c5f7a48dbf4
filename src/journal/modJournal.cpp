// modJournal: the journal of one rating call and its output records.
#include "journal/modJournal.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "component/modMain.h"
#include "platform/Text.h"

namespace rating {
namespace {

constexpr std::string_view kSeparator = "\t\t\t";

struct JournalState {
    List<typJournalEntry> JournalEntries;
    // The item lists of earlier entries, emptied: new entries take them over,
    // so a call's items reuse the storage of the last call's.
    std::vector<List<typJournalItem>> spareItems;
    // Likewise the description texts, handed out by strJournalText.
    std::vector<std::string> spareTexts;
};
constexpr std::size_t kSpareItemLists = 64;
constexpr std::size_t kSpareTexts = 256;
thread_local JournalState state;

// Keeps a text's storage for strJournalText (a text in its own small buffer has none).
void keepText(std::string&& text) {
    if (state.spareTexts.size() < kSpareTexts && text.capacity() > std::string().capacity())
        state.spareTexts.push_back(std::move(text));
}

// A text field of a record, appended: a TAB inside it is written as a blank,
// so that no content can add field separators to a record.
void appendField(std::string& out, const std::string& text) {
    const std::size_t at = out.size();
    out += text;
    for (std::size_t i = out.find('\t', at); i != std::string::npos; i = out.find('\t', i + 1)) out[i] = ' ';
}

std::string fieldText(const std::string& text) {
    std::string out;
    appendField(out, text);
    return out;
}

// "MM/DD/YYYY". A call's records show a few dates many times (the post date
// on every record): the texts of the last dates written are kept by serial.
void appendDate(std::string& out, Date datValue) {
    struct KeptDate {
        double serial;
        char text[10];
    };
    constexpr std::size_t kKept = 4;
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();  // equals no serial
    thread_local KeptDate kept[kKept] = {{kNone, {}}, {kNone, {}}, {kNone, {}}, {kNone, {}}};
    thread_local std::size_t nextKept = 0;
    const double serial = datValue.serial();
    for (const KeptDate& k : kept) {
        if (k.serial == serial) {
            out.append(k.text, sizeof k.text);
            return;
        }
    }
    int year = 0, month = 0, day = 0;
    datValue.toYmd(year, month, day);
    if (year < 0 || year > 9999) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", month, day, year);
        out += buffer;
        return;
    }
    KeptDate& k = kept[nextKept];
    nextKept = (nextKept + 1) % kKept;
    char* p = writeDigits(k.text, month, 2);
    *p++ = '/';
    p = writeDigits(p, day, 2);
    *p++ = '/';
    writeDigits(p, year, 4);
    k.serial = serial;
    out.append(k.text, sizeof k.text);
}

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

const List<typJournalEntry>& JournalEntries() { return state.JournalEntries; }
int32_t lngJournalEntryCount() { return state.JournalEntries.count(); }

bool blnStartJournalTransaction() {
    try {
        for (typJournalEntry& entry : state.JournalEntries) {
            keepText(std::move(entry.strDescription));
            for (typJournalItem& item : entry.JournalItems) keepText(std::move(item.strDescription));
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

std::string strJournalText() {
    if (state.spareTexts.empty()) return std::string();
    std::string text = std::move(state.spareTexts.back());
    state.spareTexts.pop_back();
    text.clear();
    return text;
}

bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, const std::string& strDescription,
                          const std::string& strEntryKind) {
    std::string text = strJournalText();
    text.assign(strDescription);
    return blnStartJournalEntry(vntCustomerKey, vntServiceKey, datPostDate, datPeriodStartDate,
                                datPeriodEndDate, std::move(text), strEntryKind);
}

bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, std::string&& strDescription,
                          const std::string& strEntryKind) {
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

bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode, const std::string& strDescription,
                          Money curAmount) {
    std::string text = strJournalText();
    text.assign(strDescription);
    return blnWriteJournalEntry(datPostDate, strAccountCode, std::move(text), curAmount);
}

bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode, std::string&& strDescription,
                          Money curAmount) {
    try {
        // The open entry is the one started last; without one the item belongs
        // to no entry and never reaches the output.
        if (state.JournalEntries.empty()) return true;
        typJournalEntry& entry = state.JournalEntries[state.JournalEntries.count()];
        Money negative = entry.curNegativeTotal, positive = entry.curPositiveTotal;
        if (curAmount < Money()) negative -= curAmount;
        else positive += curAmount;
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

std::string strJournalDateText(Date datValue) {
    std::string text;
    appendDate(text, datValue);
    return text;
}

std::string strJournalKeyText(const Value& vntKey) {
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

namespace {

// A whole number appended in decimal, as std::to_string writes it.
void appendInteger(std::string& out, int32_t value) {
    char buffer[16];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

// A key field appended: whole 32-bit keys (the usual ones) written in place,
// others through their text.
void appendKey(std::string& out, const Value& vntKey) {
    if (const auto* i = vntKey.get<int32_t>())
        appendInteger(out, *i);
    else
        out += strJournalKeyText(vntKey);
}

}  // namespace

bool blnEndJournalTransaction(std::vector<std::string>& strRecords) {
    try {
        int32_t n = 0;
        const int32_t entryCount = state.JournalEntries.count();
        int32_t total = entryCount;
        for (const typJournalEntry& entry : state.JournalEntries) total += entry.lngItemCount;
        for (int32_t e = 1; e <= entryCount; ++e) {
            const typJournalEntry& entry = state.JournalEntries[e];
            std::string record;
            record.reserve(96 + entry.strDescription.size());
            appendDate(record, entry.datPostDate);
            record += kSeparator;
            appendDate(record, entry.datPeriodStartDate);
            record += kSeparator;
            appendDate(record, entry.datPeriodEndDate);
            record += kSeparator;
            appendKey(record, entry.vntCustomerKey);
            record += kSeparator;
            if (entry.vntServiceKey.isNull())
                record += "NULL";
            else
                appendKey(record, entry.vntServiceKey);
            record += kSeparator;
            appendField(record, entry.strJournalCode);
            record += kSeparator;
            appendField(record, entry.strEntryKind);
            record += kSeparator;
            appendField(record, entry.strDescription);
            record += kSeparator;
            entry.curNegativeTotal.appendTo(record);
            record += kSeparator;
            entry.curPositiveTotal.appendTo(record);
            record += kSeparator;
            appendInteger(record, entry.lngItemCount);
            append(strRecords, n, total, std::move(record));
            const int32_t itemCount = entry.lngItemCount;
            for (int32_t i = 1; i <= itemCount; ++i) {
                const typJournalItem& item = entry.JournalItems[i];
                std::string line;
                line.reserve(48 + item.strAccountCode.size() + item.strDescription.size());
                appendDate(line, item.datPostDate);
                line += kSeparator;
                appendField(line, item.strAccountCode);
                line += kSeparator;
                appendField(line, item.strDescription);
                line += kSeparator;
                item.curAmount.appendTo(line);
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
