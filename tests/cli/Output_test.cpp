// Tests of rater's output: the jsonl line, the records format, and the counts
// and totals of the run summary.
#include "Output.h"

#include <sstream>

#include <gtest/gtest.h>

namespace rating::cli {
namespace {

// Three tabs part the fields of a record. Splitting a line on this string must give back the same
// fields, so none of the sample values contains it.
const std::string T = "\t\t\t";

// Builds a successful call with two entries. An entry record has eleven fields and is followed by
// its item records of four fields; the entry's last field equals the number of items after it,
// here 2 and then 1. Keep the two in step when adding an item, and update the totals expected
// further down.
CallResult twoEntryResult() {
    CallResult r;
    r.call = 3;
    r.line = 4;
    r.currency = "USD";
    r.ok = true;
    r.unused_free_days = 0;
    r.records = {
        "03/31/2024" + T + "03/01/2024" + T + "03/31/2024" + T + "1001" + T + "2001" + T + "S" + T + "P" + T +
            "Plan" + T + "5" + T + "19.95" + T + "2",
        "03/31/2024" + T + "4000" + T + "Service" + T + "19.95",
        "03/31/2024" + T + "4100" + T + "Promotion" + T + "-5",
        "03/31/2024" + T + "03/01/2024" + T + "03/31/2024" + T + "1001" + T + "2001" + T + "S" + T + "U" + T +
            "Usage" + T + "0" + T + "0.1" + T + "1",
        "03/31/2024" + T + "4200" + T + "Data \"extra\"" + T + "0.1",
    };
    return r;
}

// The whole line is compared, so the order of the keys and the blanks after colons and commas are
// part of what is tested. With no records the list is still written, as [].
TEST(Output, JsonlLineHasThePublishedLayout) {
    CallResult r;
    r.call = 7;
    r.ok = true;
    r.unused_free_days = 17;
    EXPECT_EQ(
        jsonlLine(r),
        R"({"call": 7, "ok": true, "error": "", "raised": false, "unused_free_days": 17, "records": []})");

    // The expected text is a raw literal, so each \t in it is a backslash and a letter: the three
    // tab bytes come out as JSON escapes, and the line holds no real tab.
    r.records = {"a" + T + "b", "c"};
    EXPECT_EQ(
        jsonlLine(r),
        R"({"call": 7, "ok": true, "error": "", "raised": false, "unused_free_days": 17, "records": ["a\t\t\tb", "c"]})");
}

// A line break inside the error must leave as \r\n escapes, or one call would spread over several
// lines and no longer be one JSON object per line. Single quotes need no escape.
TEST(Output, JsonlLineEscapesErrorTextAndReportsRaisedErrors) {
    CallResult r;
    r.call = 1;
    r.ok = false;
    r.error = "Currency code 'GBP' not found.\r\n[0: ]";
    EXPECT_EQ(jsonlLine(r), R"({"call": 1, "ok": false, "error": "Currency code 'GBP' not found.\r\n[0: ]", )"
                            R"("raised": false, "unused_free_days": 0, "records": []})");
    // The same result is reused, so only the changed fields differ. The days may be negative and
    // keep their sign.
    r.error = "Error 11: Division by zero";
    r.raised = true;
    r.unused_free_days = -2;
    EXPECT_EQ(jsonlLine(r),
              R"({"call": 1, "ok": false, "error": "Error 11: Division by zero", "raised": true, )"
              R"("unused_free_days": -2, "records": []})");
}

// The byte E9 opens a three-byte sequence in UTF-8, but nothing follows it here. It is replaced by
// U+FFFD, written as the bytes EF BF BD, because JSON text has to be valid UTF-8.
TEST(Output, JsonlLineReplacesBytesThatAreNotUtf8) {
    CallResult r;
    r.call = 1;
    r.ok = true;
    r.records = {"caf\xE9"};
    EXPECT_EQ(jsonlLine(r),
              "{\"call\": 1, \"ok\": true, \"error\": \"\", \"raised\": false, \"unused_free_days\": 0, "
              "\"records\": [\"caf\xEF\xBF\xBD\"]}");
}

// A list whose one element is empty means the same as an empty list. Without this rule a call that
// booked nothing would be written with one blank record.
TEST(Output, SingleEmptyElementOfTheResetIsNoRecord) {
    EXPECT_TRUE(journalRecords({""}).empty());
    EXPECT_TRUE(journalRecords({}).empty());
    const std::vector<std::string> two{"x", "y"};
    EXPECT_EQ(journalRecords(two), two);
}

TEST(Output, RecordsFormatWritesTheRecordsAloneAndFailuresToStandardError) {
    std::ostringstream out, err;
    writeCallResult(twoEntryResult(), OutputFormat::Records, out, err);
    std::string expected;
    for (const auto& r : twoEntryResult().records) expected += r + "\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(err.str(), "");

    // A failed call can still carry records from before the failure; they must not reach standard
    // output, where a reader could not tell them from booked ones.
    CallResult failed;
    failed.call = 5;
    failed.line = 6;
    failed.ok = false;
    failed.error = "Service type 'X' not found.\r\n[0: ]";
    failed.records = {"partial"};
    std::ostringstream out2, err2;
    // The CR LF in the error becomes a line feed and four blanks, so the second line of the
    // message is indented under its call.
    writeCallResult(failed, OutputFormat::Records, out2, err2);
    EXPECT_EQ(out2.str(), "");
    EXPECT_EQ(err2.str(), "rater: call 5 (line 6) failed: Service type 'X' not found.\n    [0: ]\n");

    // The raised flag alone changes the wording from "failed" to "raised an error".
    failed.raised = true;
    failed.error = "Error 6: Overflow";
    std::ostringstream out3, err3;
    writeCallResult(failed, OutputFormat::Records, out3, err3);
    EXPECT_EQ(err3.str(), "rater: call 5 (line 6) raised an error: Error 6: Overflow\n");
}

// jsonlLine returns the text without a line end; writeCallResult adds it.
TEST(Output, JsonlFormatWritesOneLinePerCall) {
    std::ostringstream out, err;
    writeCallResult(twoEntryResult(), OutputFormat::Jsonl, out, err);
    EXPECT_EQ(out.str(), jsonlLine(twoEntryResult()) + "\n");
    EXPECT_EQ(err.str(), "");
}

// Four calls are added, one of them failed. Entries are 2 + 1 = 3 and items 3 + 1 = 4. The USD
// total is 19.95 - 5 + 0.1 = 15.05, unchanged by the failed call although its currency is USD too.
TEST(Output, SummaryCountsEntriesItemsAndTotalsPerCurrency) {
    RunSummary s;
    s.add(twoEntryResult());
    CallResult eur;
    eur.ok = true;
    eur.currency = "EUR";
    eur.records = {"d" + T + "d" + T + "d" + T + "1" + T + "2" + T + "S" + T + "F" + T + "x" + T + "0" + T +
                       "25" + T + "1",
                   "d" + T + "4300" + T + "Support" + T + "25"};
    s.add(eur);
    CallResult failed;
    failed.ok = false;
    failed.currency = "USD";
    failed.records = eur.records;  // a failed call's records are not booked
    s.add(failed);
    // A call that succeeds without records counts as a call but opens no total, which is why only
    // two currencies are expected below and GBP is not among them.
    CallResult empty;
    empty.ok = true;
    empty.currency = "GBP";
    s.add(empty);

    EXPECT_EQ(s.calls, 4);
    EXPECT_EQ(s.failedCalls, 1);
    EXPECT_EQ(s.entries, 3);
    EXPECT_EQ(s.items, 4);
    ASSERT_EQ(s.totals.size(), 2u);
    EXPECT_EQ(s.totals["USD"].toString(), "15.05");
    EXPECT_EQ(s.totals["EUR"].toString(), "25");
    // The totals are listed by currency code, EUR before USD, although the USD call was added
    // first. The summary pads 25 to 25.00, unlike toString above.
    EXPECT_EQ(s.text(std::chrono::milliseconds(1234)),
              "rater summary\n"
              "  calls          4\n"
              "  failed calls   1\n"
              "  entries        3\n"
              "  items          4\n"
              "  total EUR      25.00\n"
              "  total USD      15.05\n"
              "  time taken     1.234 s\n");
}

// Without any total the summary keeps a line that says "none".
TEST(Output, SummarySaysWhenTheRunWasADryRun) {
    RunSummary s;
    s.dryRun = true;
    EXPECT_EQ(s.text(std::chrono::seconds(0)),
              "rater summary (dry run: every database write was rolled back)\n"
              "  calls          0\n"
              "  failed calls   0\n"
              "  entries        0\n"
              "  items          0\n"
              "  total          none\n"
              "  time taken     0.000 s\n");
}

// Raw money counts ten-thousandths: 125000 is 12.5 and shows as 12.50, while raw 1 needs all four
// decimals, 0.0001. Padding stops at two decimals, and digits beyond them are kept instead of
// rounded.
TEST(Output, SummaryAmountsShowAtLeastTwoDecimals) {
    struct Case {
        const char* name;
        int64_t raw;
        const char* text;
    } cases[] = {
        {"whole", 120000, "12.00"},
        {"one decimal", 125000, "12.50"},
        {"four decimals", 1, "0.0001"},
        {"negative", -32500, "-3.25"},
        {"zero", 0, "0.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summaryAmount(Money::fromRaw(c.raw)), c.text);
    }
}

}  // namespace
}  // namespace rating::cli
