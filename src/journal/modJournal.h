// modJournal: the journal of one rating call (entries with their items and
// running totals) and its rendering into the output records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

#include "core/List.h"

namespace rating {

struct typJournalItem {
    Date datPostDate;
    std::string strAccountCode;  // at most 20 characters
    std::string strDescription;  // at most 60 characters
    Money curAmount;
};

struct typJournalEntry {
    Date datPostDate;
    Date datPeriodStartDate;
    Date datPeriodEndDate;
    Value vntCustomerKey;
    Value vntServiceKey;
    std::string strJournalCode;  // always "S"
    std::string strEntryKind;    // "O", "P", "F" or "U"
    std::string strDescription;  // at most 80 characters
    Money curNegativeTotal;      // magnitude of the negative items
    Money curPositiveTotal;      // sum of the items of 0 or more
    int32_t lngItemCount = 0;
    List<typJournalItem> JournalItems;
};

const List<typJournalEntry>& JournalEntries();
int32_t lngJournalEntryCount();

bool blnStartJournalTransaction();
// An empty text to write a description into: the storage of a description of
// the last call's journal when there is one, so making descriptions call
// after call allocates nothing.
std::string journalText();
bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, const std::string& strDescription,
                          const std::string& strEntryKind);
// The same, the description's text taken over (cut in place).
bool blnStartJournalEntry(const Value& vntCustomerKey, const Value& vntServiceKey, Date datPostDate,
                          Date datPeriodStartDate, Date datPeriodEndDate, std::string&& strDescription,
                          const std::string& strEntryKind);
// Appends an item to the entry started last (without one, the item belongs to
// no entry and is dropped). A total that would leave the Money range fails the
// write ("Unable to write journal entry.") with nothing of the item recorded,
// so an entry's totals always match its items.
bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode,
                          const std::string& strDescription, Money curAmount);
// The same, the description's text taken over (cut in place).
bool blnWriteJournalEntry(Date datPostDate, const std::string& strAccountCode, std::string&& strDescription,
                          Money curAmount);
bool blnEndJournalEntry();
// Renders the journal: strRecords is replaced by records 1..n at positions
// 0..n-1 when there is at least one entry, else left as it is.
bool blnEndJournalTransaction(std::vector<std::string>& strRecords);

// Record texts.
std::string journalDateText(Date datValue);       // "mm/dd/yyyy"
std::string journalKeyText(const Value& vntKey);  // raises for Null

}  // namespace rating
