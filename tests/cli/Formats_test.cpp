// Tests of the output for people and spreadsheets (table, csv), the keys on
// every jsonl line, and the totals and warnings that the summary adds, on
// the demo's results.
#include "CallRating.h"
#include "CsvReader.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

// Writes all results through one writer and calls finish() before either stream is read, so the
// text includes whatever the writer adds at the end. Messages for standard error are handed back
// only if the caller passes err.
std::string written(OutputFormat format, const std::vector<CallResult>& results, std::string* err = nullptr) {
    std::ostringstream out, errors;
    OutputWriter writer(format, out, errors);
    for (const auto& r : results) writer.write(r);
    writer.finish();
    if (err) *err = errors.str();
    return out.str();
}

// getline drops the line end, and a final newline does not add an empty last line, so the size is
// the number of lines written. Blank lines in between are kept; the totals blocks are found by
// them.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The amounts of a totals block of the table, summed per currency.
std::map<std::string, Money> blockTotals(const std::string& table, const std::string& title) {
    std::map<std::string, Money> sums;
    const auto lines = linesOf(table);
    auto it = std::find(lines.begin(), lines.end(), title);
    EXPECT_NE(it, lines.end()) << title;
    if (it == lines.end()) return sums;
    // Skips the title and the column header, then reads rows up to the blank line that ends the
    // block or to the end of the table. Each row is split at white space into three words, so this
    // works for keys without spaces, such as customer and account numbers.
    for (it += 2; it != lines.end() && !it->empty(); ++it) {
        std::istringstream row(*it);
        std::string key, currency, amount;
        row >> key >> currency >> amount;
        Money m;
        EXPECT_TRUE(Money::parse(amount, m)) << *it;
        sums[currency] += m;
    }
    return sums;
}

class FormatsTest : public RaterTest {
protected:
    void SetUp() override {
        // The base class has to be set up first, because the demo database, the settings and the
        // calls file used below come from it. The size check is fatal, so tests that index
        // results_ directly do not run on a short list.
        RaterTest::SetUp();
        results_ = rateCalls(demoDatabase(), settings_, readFile(calls_));
        ASSERT_EQ(results_.size(), 13u);
        for (const auto& r : results_) summary_.add(r);
    }
    std::vector<CallResult> results_;
    RunSummary summary_;
};

TEST_F(FormatsTest, TableShowsEachItemUnderItsEntryAndTotalsThatMatchTheSummary) {
    std::string err;
    const std::string table = written(OutputFormat::Table, results_, &err);
    EXPECT_EQ(err, "");
    const auto lines = linesOf(table);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "CALL  LINE  CUSTOMER  SERVICE  KIND  POSTED      PERIOD                 ACCOUNT  DESCRIPTION"
              "                                                 AMOUNT");
    EXPECT_EQ(
        lines[1],
        "   1     2  1001      2001     P     03/31/2024  03/01/2024-03/31/2024           Fibre broadband "
        "ADA-FIBRE 03/01-03/31/2024");
    EXPECT_EQ(
        lines[2],
        "                                     03/31/2024                         4000       Fibre 100 plan "
        "$49.95                                      49.95");
    EXPECT_EQ(
        lines[5],
        "                                     03/31/2024                         4020       Extra addresses: "
        "1 x $4.00                                  4.00");
    // The header, a line per entry and per item, then each totals block: a blank
    // line, its title, its header and its rows.
    EXPECT_EQ(lines.size(), 1 + 12 + 17 + (3 + 5) + (3 + 8));
    // Cuts out the customer block, from the newline before its title to the blank line before the
    // next title, so this comparison does not depend on the accounts.
    const std::string customers = table.substr(table.find("\nTOTALS BY CUSTOMER\n"));
    EXPECT_EQ(customers.substr(0, customers.find("\n\nTOTALS BY ACCOUNT")),
              "\nTOTALS BY CUSTOMER\n"
              "CUSTOMER  CURRENCY  AMOUNT\n"
              "1001      USD        90.50\n"
              "1002      USD       120.65\n"
              "1003      USD        85.46\n"
              "1004      EUR        25.00\n"
              "1005      USD        13.45");
    // The totals per customer, and per account, add up to the summary's per currency.
    EXPECT_EQ(blockTotals(table, "TOTALS BY CUSTOMER"), summary_.totals);
    // An item belongs to one customer and one account, so both groupings must come to the same
    // sums: 90.50 + 120.65 + 85.46 + 13.45 = 310.06 USD, and 25.00 EUR. Currencies are kept apart
    // and not added together.
    EXPECT_EQ(blockTotals(table, "TOTALS BY ACCOUNT"), summary_.totals);
}

TEST_F(FormatsTest, TableAlignsDecimalsAndReportsFailuresOnStandardError) {
    CallResult failed;
    failed.call = 14;
    failed.line = 15;
    failed.error = "Currency code 'GBP' not found.\r\n[0: ]";
    CallResult fine = results_[8];  // Mobile line 12.00
    fine.records[1] = "03/31/2024\t\t\t4200\t\t\tMobile line\t\t\t12.0001";
    std::string err;
    const auto lines = linesOf(written(OutputFormat::Table, {fine, failed}, &err));
    // The error's own line break, a carriage return and newline, comes out as a plain newline with
    // the next line indented. The failed call adds no row to the table; on its own it leaves the
    // header and a note.
    EXPECT_EQ(err, "rater: call 14 (line 15) failed: Currency code 'GBP' not found.\n    [0: ]\n");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(lines[2].size() - 7), "12.0001");
    EXPECT_EQ(linesOf(written(OutputFormat::Table, {failed}))[1], "(no journal entries)");
}

TEST_F(FormatsTest, CsvHasOneRowPerItemWithItsEntryRepeated) {
    const std::string csv = written(OutputFormat::Csv, results_);
    std::istringstream in(csv);
    CsvReader reader(in);
    CsvRecord header, row;
    ASSERT_TRUE(reader.next(header));
    EXPECT_EQ(header.fields, (std::vector<std::string>{
                                 "call", "line", "rate_item_type", "currency", "post_date", "period_start",
                                 "period_end", "customer_key", "service_key", "journal_code", "entry_kind",
                                 "entry_description", "negative_total", "positive_total", "item_count",
                                 "item_post_date", "account", "item_description", "amount"}));
    std::vector<std::vector<std::string>> rows;
    std::map<std::string, Money> sums;
    while (reader.next(row)) {
        ASSERT_EQ(row.fields.size(), header.fields.size());
        Money m;
        ASSERT_TRUE(Money::parse(row.fields[18], m));
        sums[row.fields[3]] += m;
        rows.push_back(row.fields);
    }
    // One row per item means that the row count equals the summary's item count. The sums use
    // column 3 for the currency and column 18 for the amount, so moving a column in the header
    // above means changing these indexes.
    EXPECT_EQ(static_cast<int64_t>(rows.size()), summary_.items);
    EXPECT_EQ(sums, summary_.totals);
    // The second entry of call 1 has two items: both rows repeat it.
    const std::vector<std::string> entry{
        "1",          "2",    "3",    "USD", "03/31/2024", "03/01/2024",
        "03/31/2024", "1001", "2001", "S",   "P",          "Fibre broadband ADA-FIBRE 03/01-03/31/2024",
        "0",          "19",   "2"};
    // The first 15 columns describe the entry and the last four the item. Row 0 is the single item
    // of the call's first entry, so the second entry fills rows 1 and 2.
    for (int i : {1, 2}) EXPECT_EQ(std::vector<std::string>(rows[i].begin(), rows[i].begin() + 15), entry);
    EXPECT_EQ(rows[2][17], "Extra addresses: 1 x $4.00");
    // A description with a comma is quoted, and reads back whole.
    EXPECT_NE(csv.find(",\"Fibre broadband, spring offer CYRIL-FIBRE 03/01-03/31/2024\","),
              std::string::npos);
    EXPECT_EQ(rows[9][11], "Fibre broadband, spring offer CYRIL-FIBRE 03/01-03/31/2024");
}

TEST(Formats, CsvQuotesFieldsAndKeepsSpreadsheetsFromRunningFormulas) {
    // Three tabs separate the fields of a journal record. The last field of an entry record is its
    // item count: the first entry has 1 and is followed by its item, the last has 0 and stands
    // alone.
    const std::string T = "\t\t\t";
    CallResult r;
    r.call = 1;
    r.line = 2;
    r.ok = true;
    r.currency = "USD";
    r.rate_item_type = "2";
    r.records = {"d1" + T + "d2" + T + "d3" + T + "7" + T + "NULL" + T + "S" + T + "O" + T +
                     "=HYPERLINK(\"x\")" + T + "5" + T + "0" + T + "1",
                 "d1" + T + "@acct" + T + "-5% \"loyal\"" + T + "-5",
                 "d1" + T + "d2" + T + "d3" + T + "7" + T + "NULL" + T + "S" + T + "O" + T + "empty" + T +
                     "0" + T + "0" + T + "0"};
    std::ostringstream out, err;
    OutputWriter writer(OutputFormat::Csv, out, err);
    writer.write(r);
    const std::string csv = out.str();
    // Starts after the header line. Text beginning with =, @ or - gets an apostrophe in front, so
    // a spreadsheet takes it as text, while the amount -5 stays a plain number. Quotes inside a
    // field are doubled. The entry without items still gets a row, with its four item columns
    // empty.
    EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
              "1,2,2,USD,d1,d2,d3,7,NULL,S,O,\"'=HYPERLINK(\"\"x\"\")\",5,0,1,d1,'@acct,\"'-5% "
              "\"\"loyal\"\"\",-5\r\n"
              "1,2,2,USD,d1,d2,d3,7,NULL,S,O,empty,0,0,0,,,,\r\n");
}

TEST_F(FormatsTest, JsonlLineCarriesTheCallsLineAndKeys) {
    EXPECT_EQ(
        jsonlLine(results_[1]),
        R"({"call": 2, "ok": true, "error": "", "raised": false, "unused_free_days": 0, "records": [], )"
        R"("line": 3, "customer_key": 1001, "service_key": 2002, "rate_item_type": "1"})");
    CallResult r = results_[1];
    // 4294967296 is 2 to the 32nd, one more than an unsigned 32-bit number can hold. Though held
    // as a double, it must print as a whole number, without a decimal point or exponent. A null
    // key becomes a JSON null, not an empty string.
    r.customer_key = Value(4294967296.0);  // a key beyond 32 bits
    r.service_key = Value::null();
    EXPECT_EQ(jsonlLine(r).substr(jsonlLine(r).find("\"line\"")),
              R"("line": 3, "customer_key": 4294967296, "service_key": null, "rate_item_type": "1"})");
}

TEST_F(FormatsTest, SummaryAddsTotalsByCustomerAccountAndServiceType) {
    RunSummary s;
    // Set before the first add(), since the groups are collected as the calls come in. The blocks
    // are printed in the order of this list, service type first.
    s.totalsBy = {SummaryBy::ServiceType, SummaryBy::Customer};
    for (const auto& r : results_) s.add(r);
    const std::string text = s.text(std::chrono::seconds(0));
    // The service types add up to the same 310.06 USD as the customers. Call 2 has no journal
    // records either, yet it is not in the warning: it posts to a balance, so an empty journal
    // alone does not count as charging nothing.
    EXPECT_EQ(
        text.substr(text.find("rater totals")),
        "rater totals by service type\n"
        "  BROADBAND  USD  227.06\n"
        "  DATA       USD   36.00\n"
        "  MOBILE     USD   12.00\n"
        "  SUPPORT    EUR   25.00\n"
        "  VOICE      USD   35.00\n"
        "rater totals by customer\n"
        "  1001  USD   90.50\n"
        "  1002  USD  120.65\n"
        "  1003  USD   85.46\n"
        "  1004  EUR   25.00\n"
        "  1005  USD   13.45\n"
        "rater: warning: 1 call that charged nothing: no rate item applied to it (--strict fails such "
        "calls)\n"
        "  call 6 (line 7): the 3 periodic charge items of rate \"FIBRE\" (prepaid) do not apply to the "
        "period 2024-03-18 to 2024-03-31 (period 1 of the service): item 2 periods 2 to 9999 every 1; item 3 "
        "quantity minimum 1 of \"IPADDR\"; item 4 quantity minimum 4 of \"IPADDR\"\n");
}

TEST(Formats, SummaryWarnsOfTheFirstCallsThatChargedNothing) {
    RunSummary s;
    for (int i = 1; i <= 7; ++i) {
        CallResult r;
        r.call = i;
        r.line = i + 1;
        r.ok = true;
        // Call 4 is the one that charged, which leaves six for the warning. It prints the first
        // five causes and sums up the rest as "and 1 more"; the list goes from call 3 to call 5,
        // so the limit counts the calls shown and not their numbers.
        r.chargedNothing = i != 4;
        r.noChargeCause = "cause " + std::to_string(i);
        s.add(r);
    }
    EXPECT_EQ(
        s.text(std::chrono::milliseconds(5)),
        "rater summary\n"
        "  calls           7\n"
        "  failed calls    0\n"
        "  charged nothing 6\n"
        "  entries         0\n"
        "  items           0\n"
        "  total           none\n"
        "  time taken      0.005 s\n"
        "rater: warning: 6 calls that charged nothing: no rate item applied to them (--strict fails such "
        "calls)\n"
        "  call 1 (line 2): cause 1\n"
        "  call 2 (line 3): cause 2\n"
        "  call 3 (line 4): cause 3\n"
        "  call 5 (line 6): cause 5\n"
        "  call 6 (line 7): cause 6\n"
        "  and 1 more\n");
}

}  // namespace
}  // namespace rating::cli
