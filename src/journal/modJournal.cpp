// modJournal: the journal of one rating call and its output records.
#include "journal/modJournal.h"

#include <cmath>
#include <cstdio>

#include "component/modMain.h"
#include "platform/Text.h"

namespace rating {
namespace {

constexpr const char* kSeparator = "\t\t\t";

struct JournalState {
    List<typJournalEntry> JournalEntries;
};
thread_local JournalState state;

// A text field of a record: a TAB inside it is written as a blank, so that no
// content can add field separators to a record.
std::string fieldText(std::string text) {
    for (char& c : text) {
        if (c == '\t') c = ' ';
    }
    return text;
}

void append(std::vector<std::string>& strRecords, int32_t& n, std::string record) {
    ++n;
    if (n == 1) strRecords.clear();
    strRecords.push_back(std::move(record));
}

}  // namespace

const List<typJournalEntry>& JournalEntries() { return state.JournalEntries; }
int32_t lngJournalEntryCount() { return state.JournalEntries.count(); }

bool blnStartJournalTransaction() {
    try {
        state.JournalEntries.clear();
        return true;
    } catch (...) {
        AddErrorMessage("Unable to start journal transaction.", caughtError());
        return false;
    }
}

bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, const std::string& strDescription,
                          const std::string& strEntryKind) {
    try {
        typJournalEntry entry;
        entry.datPostDate = datPostDate;
        entry.datPeriodStartDate = datPeriodStartDate;
        entry.datPeriodEndDate = datPeriodEndDate;
        entry.vntCustomerKey = vntCustomerKey;
        entry.vntServiceKey = vntServiceKey;
        entry.strJournalCode = "S";
        entry.strEntryKind = strEntryKind;
        entry.strDescription = utf8Left(strDescription, 80);
        state.JournalEntries.add(std::move(entry));
        return true;
    } catch (...) {
        AddErrorMessage("Unable to start journal entry.", caughtError());
        return false;
    }
}

bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode, const std::string& strDescription,
                          Money curAmount) {
    try {
        // The open entry is the one started last; without one the item belongs
        // to no entry and never reaches the output.
        if (state.JournalEntries.empty()) return true;
        typJournalEntry& entry = state.JournalEntries[state.JournalEntries.count()];
        Money negative = entry.curNegativeTotal, positive = entry.curPositiveTotal;
        if (curAmount < Money()) negative -= curAmount;
        else positive += curAmount;
        typJournalItem item;
        item.datPostDate = datPostDate;
        item.strAccountCode = utf8Left(strAccountCode, 20);
        item.strDescription = utf8Left(strDescription, 60);
        item.curAmount = curAmount;
        entry.JournalItems.add(std::move(item));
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
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", datValue.month(), datValue.day(), datValue.year());
    return buffer;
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

bool blnEndJournalTransaction(std::vector<std::string>& strRecords) {
    try {
        int32_t n = 0;
        const int32_t entryCount = state.JournalEntries.count();
        for (int32_t e = 1; e <= entryCount; ++e) {
            const typJournalEntry& entry = state.JournalEntries[e];
            std::string record = strJournalDateText(entry.datPostDate);
            record += kSeparator + strJournalDateText(entry.datPeriodStartDate);
            record += kSeparator + strJournalDateText(entry.datPeriodEndDate);
            record += kSeparator + strJournalKeyText(entry.vntCustomerKey);
            record += kSeparator + (entry.vntServiceKey.isNull() ? std::string("NULL")
                                                                  : strJournalKeyText(entry.vntServiceKey));
            record += kSeparator + fieldText(entry.strJournalCode);
            record += kSeparator + fieldText(entry.strEntryKind);
            record += kSeparator + fieldText(entry.strDescription);
            record += kSeparator + entry.curNegativeTotal.toString();
            record += kSeparator + entry.curPositiveTotal.toString();
            record += kSeparator + std::to_string(entry.lngItemCount);
            append(strRecords, n, std::move(record));
            const int32_t itemCount = entry.lngItemCount;
            for (int32_t i = 1; i <= itemCount; ++i) {
                const typJournalItem& item = entry.JournalItems[i];
                std::string line = strJournalDateText(item.datPostDate);
                line += kSeparator + fieldText(item.strAccountCode);
                line += kSeparator + fieldText(item.strDescription);
                line += kSeparator + item.curAmount.toString();
                append(strRecords, n, std::move(line));
            }
        }
        return true;
    } catch (...) {
        AddErrorMessage("Unable to end journal transaction.", caughtError());
        return false;
    }
}

}  // namespace rating
