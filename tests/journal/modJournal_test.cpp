// The journal: entries, items, running totals, truncation and the output records.
#include "journal/modJournal.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "support/Amounts.h"

namespace rating {
namespace {

using testing::money;

// Fixed dates let the expected records be written out as text. In entries made by startEntry,
// kPost fills the first and third date fields and kStart the second.
const Date kPost = Date::fromYmd(2024, 1, 31);
const Date kStart = Date::fromYmd(2024, 1, 1);

// Starts an entry with keys 1001 and, unless told otherwise, 2002, which the expected records
// repeat. A failed ASSERT_TRUE leaves only this helper, so the calling test would run on.
void startEntry(const std::string& description = "Monthly service", const std::string& kind = "P",
                const Value& service = Value(int32_t{2002})) {
    ASSERT_TRUE(blnStartJournalEntry(Value(int32_t{1001}), service, kPost, kStart, kPost, description, kind));
}

// Builds an expected record: three tabs between neighbouring fields and none at either end. An
// empty field therefore shows as six tabs in a row.
std::string joined(const std::vector<std::string>& fields) {
    std::string out;
    // The separator depends on the index and not on whether out is still empty, so an empty first
    // field keeps its place.
    for (size_t i = 0; i < fields.size(); ++i) out += (i ? "\t\t\t" : "") + fields[i];
    return out;
}

// The journal and the error message are state shared by the free functions under test, so they are
// reset before each test; otherwise entries of an earlier test would shift the indexes used here.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearErrorMessage();
        ASSERT_TRUE(blnStartJournalTransaction());
    }
};

// The negative total holds magnitudes, so it is never below zero in these rows: 10.00, -2.50 and 0
// give 2.5 and 10. A zero amount adds to neither total but still counts as an item.
TEST_F(JournalTest, TotalsSplitNegativeMagnitudesFromPositiveAmounts) {
    struct {
        const char* name;
        std::vector<const char*> amounts;
        const char* negative;
        const char* positive;
    } cases[] = {
        {"worked example", {"10.00", "-2.50", "0"}, "2.5", "10"},
        {"all zero", {"0", "0"}, "0", "0"},
        {"small negatives", {"-1.2345", "-0.0001"}, "1.2346", "0"},
        {"none", {}, "0", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not per row, so a row needs its own transaction for its entry
        // to be number 1.
        ASSERT_TRUE(blnStartJournalTransaction());
        startEntry();
        for (const char* a : c.amounts) ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", "x", money(a)));
        // Entries are numbered from 1, as are the items within an entry.
        const typJournalEntry& e = JournalEntries()[1];
        EXPECT_EQ(e.curNegativeTotal, money(c.negative));
        EXPECT_EQ(e.curPositiveTotal, money(c.positive));
        EXPECT_EQ(e.lngItemCount, static_cast<int32_t>(c.amounts.size()));
    }
}

// The limits are 80 characters for an entry's description, 20 for an account code and 60 for an
// item's description. Inputs one character over show that just the surplus is dropped.
TEST_F(JournalTest, TextsAreCutToTheirWidthsInCharacters) {
    startEntry(std::string(81, 'd'));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, std::string(25, 'a'), std::string(61, 'i'), money("1")));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "short", "caf\xc3\xa9", money("1")));
    const typJournalEntry& e = JournalEntries()[1];
    EXPECT_EQ(e.strDescription, std::string(80, 'd'));
    EXPECT_EQ(e.JournalItems[1].strAccountCode, std::string(20, 'a'));
    EXPECT_EQ(e.JournalItems[1].strDescription, std::string(61 - 1, 'i'));
    EXPECT_EQ(e.JournalItems[2].strAccountCode, "short");
    // The cut keeps 80 characters, which is 81 bytes, because the last one kept takes two. A cut
    // at 80 bytes would split that letter and leave broken UTF-8.
    startEntry(std::string(79, 'x') + "\xc3\xa9\xc3\xa9");  // 81 characters, 83 bytes
    EXPECT_EQ(JournalEntries()[2].strDescription, std::string(79, 'x') + "\xc3\xa9");
    // A description handed over (not copied) is cut the same way.
    ASSERT_TRUE(blnStartJournalEntry(Value(int32_t{1}), Value(int32_t{2}), kPost, kStart, kPost,
                                     std::string(79, 'y') + "\xc3\xa9\xc3\xa9", "P"));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", std::string(59, 'z') + "\xc3\xa9\xc3\xa9", money("1")));
    EXPECT_EQ(JournalEntries()[3].strDescription, std::string(79, 'y') + "\xc3\xa9");
    EXPECT_EQ(JournalEntries()[3].JournalItems[1].strDescription, std::string(59, 'z') + "\xc3\xa9");
}

// blnWriteJournalEntry takes no entry number, so the order of calls alone decides where an item
// lands. Ending an entry does not detach it; only starting another one moves the target.
TEST_F(JournalTest, ItemsGoToTheEntryStartedLast) {
    startEntry("first");
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "a1", money("1")));
    ASSERT_TRUE(blnEndJournalEntry());
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "a2", money("2")));  // after the end: still the last entry
    startEntry("second");
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "B", "b1", money("3")));
    ASSERT_EQ(lngJournalEntryCount(), 2);
    EXPECT_EQ(JournalEntries()[1].lngItemCount, 2);
    EXPECT_EQ(JournalEntries()[2].lngItemCount, 1);
    EXPECT_EQ(JournalEntries()[2].JournalItems[1].strDescription, "b1");
}

// An entry's record comes first, followed by its items in the order written. The entry closes with
// its negative total, positive total and item count, here 5, 19.95 and 2, while the item keeps its
// signed -5.
TEST_F(JournalTest, RendersTheThreeRecordExample) {
    startEntry();
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", "Service charge", money("19.95")));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4100", "Promotion", money("-5")));
    // The list starts with a single empty text, which the output replaces: one entry and two items
    // make three records, not four.
    std::vector<std::string> records(1, "");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0], joined({"01/31/2024", "01/01/2024", "01/31/2024", "1001", "2002", "S", "P",
                                  "Monthly service", "5", "19.95", "2"}));
    EXPECT_EQ(records[1], joined({"01/31/2024", "4000", "Service charge", "19.95"}));
    EXPECT_EQ(records[2], joined({"01/31/2024", "4100", "Promotion", "-5"}));
}

TEST_F(JournalTest, RecordFieldTexts) {
    // Null service key, Empty service key, an entry without items, amount texts, dates with a time of day.
    ASSERT_TRUE(blnStartJournalEntry(Value(int32_t{7}), Value::null(),
                                     Date::fromYmdHms(2024, 1, 5, 14, 30, 0), Date(0), kPost, "d", "O"));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "zero", money("0")));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "hundred", money("100")));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "half", money("-0.5")));
    ASSERT_TRUE(blnStartJournalEntry(Value("C-9"), Value(), kPost, kStart, kPost, "empty key", "U"));
    std::vector<std::string> records(1, "");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], joined({"01/05/2024", "12/30/1899", "01/31/2024", "7", "NULL", "S", "O", "d", "0.5",
                                  "100", "3"}));
    EXPECT_EQ(records[1], joined({"01/31/2024", "A", "zero", "0"}));
    EXPECT_EQ(records[2], joined({"01/31/2024", "A", "hundred", "100"}));
    EXPECT_EQ(records[3], joined({"01/31/2024", "A", "half", "-0.5"}));
    // Six tabs are two separators with the empty service key between them.
    EXPECT_NE(records[4].find("C-9\t\t\t\t\t\tS"), std::string::npos);
    EXPECT_TRUE(records[4].ends_with("\t\t\t0\t\t\t0\t\t\t0"));
}

// Dates repeat over a call's records; each record still shows its own date,
// however many dates come and go between two that are alike.
TEST_F(JournalTest, EveryRecordShowsItsOwnDate) {
    // The third date is kPost's day with a time, so both must show the same text. The others reach
    // for the edges: day 0, the last four-digit year, a leap day and a year's last day.
    const Date dates[] = {kPost,
                          kStart,
                          Date::fromYmdHms(2024, 1, 31, 23, 59, 59),
                          Date(0),
                          Date::fromYmd(9999, 12, 31),
                          Date::fromYmd(2000, 2, 29),
                          Date::fromYmd(1999, 12, 31),
                          Date(-800000.0)};  // a year before 0
    std::vector<std::string> expected;
    ASSERT_TRUE(blnStartJournalEntry(Value(int32_t{1}), Value(int32_t{2}), kPost, kStart, kPost, "e", "P"));
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(dates); ++i) {
            // Stepping by 3 through 8 dates visits each once per round, as 3 and 8 share no
            // factor. The round number shifts the start, so round 0 goes 0, 3, 6, 1, 4, 7, 2, 5
            // and round 1 begins at 1.
            const Date d = dates[(i * 3 + static_cast<size_t>(round)) % std::size(dates)];
            ASSERT_TRUE(blnWriteJournalEntry(d, "A", "x", money("1")));
            int y = 0, m = 0, day = 0;
            // The expected text is built here from the date's parts, independently of the
            // journal's own rendering.
            d.toYmd(y, m, day);
            char text[32];
            std::snprintf(text, sizeof text, "%02d/%02d/%04d", m, day, y);
            expected.push_back(text);
        }
    }
    std::vector<std::string> records;
    ASSERT_TRUE(blnEndJournalTransaction(records));
    // The extra record is the entry's own, at index 0, so item i stands at index i + 1.
    ASSERT_EQ(records.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(records[i + 1].substr(0, records[i + 1].find('\t')), expected[i]) << i;
}

// Tabs separate the fields, so a text with three of them in a row would read as two fields. One
// blank replaces one tab, which keeps the text's length: three tabs become three blanks.
TEST_F(JournalTest, TabsInsideTextFieldsAreWrittenAsBlanks) {
    startEntry("Monthly\tservice");
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "40\t00", "Service\t\t\tcharge", money("1")));
    std::vector<std::string> records(1, "");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], joined({"01/31/2024", "40 00", "Service   charge", "1"}));
    EXPECT_NE(records[0].find("\t\t\tMonthly service\t\t\t"), std::string::npos);
}

// CR and LF inside a text field are written as blanks too, so a record is
// always one line: the entry's description and service key, the item's
// account and description.
TEST_F(JournalTest, LineBreaksInsideTextFieldsAreWrittenAsBlanks) {
    struct Row {
        const char* name;
        const char* text;
        const char* written;
    };
    // Replacement goes character by character, so CR followed by LF gives two blanks, not one.
    // Only tab, CR and LF are affected; the last row pins that other control characters pass
    // through.
    const Row rows[] = {
        {"line feed", "Line\nfeed", "Line feed"},
        {"carriage return", "Carriage\rreturn", "Carriage return"},
        {"both, and a tab", "a\r\nb\tc\n", "a  b c "},
        {"other control characters stay", "a\x0B\x0C\x01b", "a\x0B\x0C\x01b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(blnStartJournalTransaction());
        // The service key is passed as text so that it can carry the row's characters too; a
        // numeric key could not.
        startEntry(row.text, "P", Value(std::string("S-") + row.text));
        ASSERT_TRUE(blnWriteJournalEntry(kPost, row.text, row.text, money("1")));
        std::vector<std::string> records(1, "");
        ASSERT_TRUE(blnEndJournalTransaction(records));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[1], joined({"01/31/2024", row.written, row.written, "1"}));
        EXPECT_EQ(records[0],
                  joined({"01/31/2024", "01/01/2024", "01/31/2024", "1001", std::string("S-") + row.written,
                          "S", "P", row.written, "0", "1", "1"}));
    }
}

// A Null first key is accepted when the entry starts and fails only when the records are written,
// unlike a Null service key, which has a text of its own. The two records of the entry before it
// remain.
TEST_F(JournalTest, AFailedRenderingKeepsTheRecordsBeforeIt) {
    startEntry("ok");
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "a", money("1")));
    ASSERT_TRUE(blnStartJournalEntry(Value::null(), Value(int32_t{1}), kPost, kStart, kPost, "bad", "O"));
    std::vector<std::string> records(1, "");
    EXPECT_FALSE(blnEndJournalTransaction(records));
    EXPECT_EQ(records.size(), 2u);
    // The message joins the failed operation, a CR LF, and the number and description of the
    // underlying error.
    EXPECT_EQ(strErrorMessage(), "Unable to end journal transaction.\r\n[94: Invalid use of Null]");
}

// With no entries the call succeeds and leaves even the lone empty text alone. Later the list
// still holds the record of "old" when it is passed in again, and a size of 1 shows that it is
// refilled, not appended to.
TEST_F(JournalTest, NoEntriesLeaveTheRecordsAsTheyWereAndANewTransactionStartsEmpty) {
    std::vector<std::string> records(1, "");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    EXPECT_EQ(records, std::vector<std::string>(1, ""));
    startEntry("old");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_TRUE(blnStartJournalTransaction());
    startEntry("new");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].find("new"), std::string::npos);
}

// A new transaction reuses the storage of the last one's texts and item lists:
// nothing of the earlier entries, however long their texts, shows through.
TEST_F(JournalTest, ANewTransactionShowsNothingOfTheLastOnesTexts) {
    startEntry(std::string(80, 'L'));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", std::string(60, 'l'), money("1")));
    startEntry(std::string(40, 'K'));
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", std::string(30, 'k'), money("1")));
    std::vector<std::string> records(1, "");
    ASSERT_TRUE(blnEndJournalTransaction(records));

    ASSERT_TRUE(blnStartJournalTransaction());
    // journalText supplies a string to build a text in, and it must come back empty even after
    // longer texts were used.
    EXPECT_EQ(journalText(), "");
    startEntry("short");
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4100", "one", money("2")));
    // The text is appended to whatever journalText gave, so a leftover would show up in front of
    // "handed over" in the third record.
    std::string handed = journalText();
    handed += "handed over";
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4100", std::move(handed), money("3")));
    // An empty description is the hardest case for reuse, since nothing is written over the 40
    // letters that stood in the second entry.
    startEntry("");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], joined({"01/31/2024", "01/01/2024", "01/31/2024", "1001", "2002", "S", "P", "short",
                                  "0", "5", "2"}));
    EXPECT_EQ(records[1], joined({"01/31/2024", "4100", "one", "2"}));
    EXPECT_EQ(records[2], joined({"01/31/2024", "4100", "handed over", "3"}));
    EXPECT_EQ(records[3], joined({"01/31/2024", "01/01/2024", "01/31/2024", "1001", "2002", "S", "P", "", "0",
                                  "0", "0"}));
    EXPECT_EQ(JournalEntries()[2].lngItemCount, 0);
}
// Writing without an entry reports success, yet creates no entry, and the item is not passed on to
// the next one. Had the 7 been carried over, the entry would end in 8 and 2 instead of 1 and 1.
TEST_F(JournalTest, AnItemWrittenBeforeAnyEntryNeverReachesTheOutput) {
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", "orphan", money("7")));
    EXPECT_EQ(lngJournalEntryCount(), 0);
    startEntry("entry");
    ASSERT_TRUE(blnWriteJournalEntry(kPost, "4000", "kept", money("1")));
    std::vector<std::string> records(1, "");
    ASSERT_TRUE(blnEndJournalTransaction(records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].find("orphan"), std::string::npos);
    EXPECT_TRUE(records[0].ends_with("\t\t\t0\t\t\t1\t\t\t1"));
    EXPECT_EQ(strErrorMessage(), "");
}

// The first amount fits by itself, five raw units under the 64-bit limit; adding 1, which is
// 10,000 raw units, leaves the range. The negative row does the same to the total of magnitudes.
TEST_F(JournalTest, ATotalLeavingTheMoneyRangeFailsTheWriteAndRecordsNothingOfTheItem) {
    const Money big = Money::fromRaw(INT64_MAX - 5);
    struct {
        const char* name;
        Money first, second;
    } cases[] = {
        {"positive total", big, money("1")},
        {"negative total", -big, money("-1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rows run after a single SetUp, so the first row's error text has to be cleared by
        // hand.
        clearErrorMessage();
        ASSERT_TRUE(blnStartJournalTransaction());
        startEntry();
        ASSERT_TRUE(blnWriteJournalEntry(kPost, "A", "a", c.first));
        EXPECT_FALSE(blnWriteJournalEntry(kPost, "A", "b", c.second));
        EXPECT_EQ(strErrorMessage(), "Unable to write journal entry.\r\n[6: Overflow]");
        // The totals still match the items recorded.
        const typJournalEntry& e = JournalEntries()[1];
        EXPECT_EQ(e.lngItemCount, 1);
        // One expression serves both rows: the unused total is 0, so the difference is big in the
        // first and -big in the second. It would be off if the failed item had touched either
        // total.
        EXPECT_EQ(e.curPositiveTotal - e.curNegativeTotal, c.first);
    }
}

}  // namespace
}  // namespace rating
