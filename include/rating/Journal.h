// Journal: the journal of a rating call read back from its records. RatePeriod
// hands the journal to the host as text records (fields separated by three
// TAB characters): an entry record of 11 fields, followed by as many item
// records of 4 fields as its last field says. parseJournal turns such records
// into entries and items, for hosts that keep the records and read them later;
// Main::rate (<rating/Request.h>) returns the journal already parsed.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <string>
#include <vector>

#include <rating/Date.h>
#include <rating/Money.h>
#include <rating/Value.h>

namespace rating {

// One posted amount of an entry.
struct JournalItem {
    Date postDate;
    std::string accountCode;  // at most 20 characters
    std::string description;  // at most 60 characters
    Money amount;             // signed
};

// One charged rate item or usage group of a call, with its items.
struct JournalEntry {
    Date postDate;
    Date periodStart;
    Date periodEnd;
    Value customerKey;
    Value serviceKey;         // Null when the record reads "NULL"
    std::string journalCode;  // "S"
    std::string kind;         // "O" one-time, "P" periodic prepaid, "F" periodic not prepaid, "U" usage
    std::string description;  // at most 80 characters
    Money negativeTotal;      // the magnitude of the negative item amounts
    Money positiveTotal;      // the sum of the item amounts of 0 or more
    std::vector<JournalItem> items;

    // The sum of the item amounts: positiveTotal - negativeTotal.
    Money total() const { return positiveTotal - negativeTotal; }
};

// Reads the records of a call, in order, into its entries. The single empty
// record that RatePeriod leaves when a call wrote no journal reads as no
// entry. Dates are read from "mm/dd/yyyy", amounts exactly from their decimal
// text. A key reads as a whole number (Value::key) when its text is one
// written the way numbers are written (an optional "-", no leading zero, at
// most 15 digits), as Empty when it is empty, as Null when it is "NULL" (a
// service key), and as the text itself otherwise.
//
// Raises an Error (number errors::kTypeMismatch) naming the record (1-based)
// for records that are no journal: a record with another number of fields, a
// date, amount or item count that does not read, or fewer item records than
// their entry announces.
std::vector<JournalEntry> parseJournal(const std::vector<std::string>& records);

}  // namespace rating
#pragma GCC visibility pop
