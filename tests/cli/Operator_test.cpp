// `rater run` as an operator meets it: calls that would rate nothing without
// a word either do not read or are counted and warned about (and fail under
// --strict), the journal as a table for a person, and progress lines when
// standard error is no terminal.
#include <regex>
#include <set>
#include <tuple>

#include "RunCommand.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

const std::string kHeader =
    "customer_key,currency,service_key,service_type,service_period,service_start,post_date,period_end_day,"
    "period_start,period_end,total_days,rate_item_type";

// A March 2024 call of Ada's broadband (prepaid items), with the values given.
std::string adaCall(const std::string& type = "BROADBAND", const std::string& kind = "3",
                    const std::string& start = "2024-03-01", const std::string& end = "2024-03-31",
                    const std::string& endDay = "31", const std::string& serviceStart = "2023-11-01") {
    return "1001,USD,2001," + type + ",MONTHLY," + serviceStart + ",2024-03-31," + endDay + "," + start +
           "," + end + ",31," + kind;
}

struct NoOp {
    const char* name;
    std::string calls;  // the file's text
    std::string error;  // the read error after "rater: FILE: "; "" when the call rates
    std::string cause;  // why it charged nothing, when it rates
};

// Each way an operator's calls rated nothing and said nothing: every one is
// now a read error (exit code 2, nothing rated), or a call that is counted
// in the summary with its cause and that --strict fails (exit code 1).
TEST_F(RaterTest, EverySilentNoOpIsAReadErrorOrACallThatChargedNothing) {
    const char* const kinds =
        "is not a kind of charge (1 balance postings, 2 one-time charges, 3 periodic charges, 4 usage "
        "charges)";
    const NoOp cases[] = {
        {"prepaid left out for prepaid items", kHeader + "\n" + adaCall() + "\n", "",
         "3 periodic charge items of rate \"FIBRE\" are all prepaid (PrepaidFlag 1, entries \"P\"), and the "
         "call's prepaid is false: give prepaid 1 to rate them"},
        {"kind 5", kHeader + ",prepaid\n" + adaCall("BROADBAND", "5") + ",1\n",
         std::string("line 2, column rate_item_type: \"5\" ") + kinds, ""},
        {"kind periodic", kHeader + ",prepaid\n" + adaCall("BROADBAND", "periodic") + ",1\n",
         std::string("line 2, column rate_item_type: \"periodic\" ") + kinds, ""},
        {"an unknown service type without rates", kHeader + ",prepaid\n" + adaCall("BROADBNAD") + ",1\n", "",
         "no rate map has service type \"BROADBNAD\" (or a blank one); service type \"BROADBNAD\" is not in "
         "tblServiceType"},
        {"a period that starts after it ends",
         kHeader + ",prepaid\n" + adaCall("BROADBAND", "3", "2024-03-31", "2024-03-01") + ",1\n",
         "line 2, column period_start: \"2024-03-31\" is after period_end \"2024-03-01\"", ""},
        {"a monthly call without its period end day",
         kHeader + ",prepaid\n" + adaCall("BROADBAND", "3", "2024-03-01", "2024-03-31", "") + ",1\n",
         "line 2, column period_end_day: empty, but service period \"MONTHLY\" counts in months, so its "
         "calls "
         "need the day of the month their billing periods end on (1 to 31)",
         ""},
        {"a call without its service's start",
         kHeader + ",prepaid\n" + adaCall("BROADBAND", "3", "2024-03-01", "2024-03-31", "31", "") + ",1\n",
         "line 2, column service_start: empty, but every call needs the service's start date (its billing "
         "periods are counted from it)",
         ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(++n);
        const std::string db = demoDatabase(name + ".db");
        const std::string file = (dir_ / (name + ".csv")).string();
        writeFile(file, c.calls);
        for (bool strict : {false, true}) {
            SCOPED_TRACE(strict ? "--strict" : "without --strict");
            std::vector<std::string> args{"run", "--db", db, "--settings", settings_};
            if (strict) args.insert(args.end(), {"--strict", "--new-run"});
            args.push_back(file);
            const Outcome o = rater(args);
            if (!c.error.empty()) {
                EXPECT_EQ(o.code, 2);
                EXPECT_EQ(o.out, "");
                EXPECT_EQ(o.err, "rater: " + file + ": " + c.error + "\n");
                EXPECT_EQ(sql("SELECT COUNT(*) FROM rater_call", name + ".db"), "0\n");
                continue;
            }
            EXPECT_NE(o.err.find("  failed calls    " + std::string(strict ? "1" : "0") +
                                 "\n  charged nothing 1\n"),
                      std::string::npos)
                << o.err;
            if (strict) {
                EXPECT_EQ(o.code, 1);
                EXPECT_NE(o.err.find("rater: 1 call that charged nothing failed (--strict): no rate item "
                                     "applied to it\n  call 1 (line 2): " +
                                     c.cause + "\n"),
                          std::string::npos)
                    << o.err;
                EXPECT_EQ(o.out.rfind(R"({"call": 1, "ok": false, "error": "The call charged nothing: )", 0),
                          0u)
                    << o.out;
            } else {
                EXPECT_EQ(o.code, 0);
                EXPECT_NE(
                    o.err.find("rater: warning: 1 call that charged nothing: no rate item applied to it "
                               "(--strict fails such calls)\n  call 1 (line 2): " +
                               c.cause + "\n"),
                    std::string::npos)
                    << o.err;
                EXPECT_EQ(o.out.rfind(R"({"call": 1, "ok": true, "error": "", )", 0), 0u) << o.out;
            }
        }
    }
}

// Customer, currency and amount of each line of a block of totals, after its title line.
std::set<std::tuple<std::string, std::string, std::string>> totalsAfter(const std::string& text,
                                                                        const std::string& title,
                                                                        bool hasHeading) {
    std::set<std::tuple<std::string, std::string, std::string>> rows;
    const size_t at = text.find(title + "\n");
    if (at == std::string::npos) return rows;
    std::istringstream lines(text.substr(at + title.size() + 1));
    std::string line;
    if (hasHeading) std::getline(lines, line);
    while (std::getline(lines, line) && !line.empty() && (line[0] == ' ' || std::isdigit(line[0]))) {
        std::istringstream words(line);
        std::string key, currency, amount;
        if (words >> key >> currency >> amount) rows.emplace(key, currency, amount);
    }
    return rows;
}

TEST_F(RaterTest, TableFormatShowsTheJournalWithTheSummarysTotalsPerCustomer) {
    const std::string db = demoDatabase();
    const Outcome o = runDemo(db, {"--format", "table", "--summary-by", "customer"});
    EXPECT_EQ(o.code, 0) << o.err;
    // A header, then each entry with its items under it, amounts right-aligned.
    EXPECT_TRUE(std::regex_search(o.out, std::regex("^CALL +LINE +CUSTOMER +SERVICE +KIND +POSTED +PERIOD +"
                                                    "ACCOUNT +DESCRIPTION +AMOUNT\n")))
        << o.out;
    EXPECT_TRUE(std::regex_search(
        o.out,
        std::regex("\n +1 +2 +1001 +2001 +P +03/31/2024 +03/01/2024-03/31/2024 +Fibre broadband ADA-FIBRE "
                   "03/01-03/31/2024\n +03/31/2024 +4000 +  Fibre 100 plan \\$49.95 +49.95\n")))
        << o.out;
    const auto table = totalsAfter(o.out, "TOTALS BY CUSTOMER", true);
    const auto summary = totalsAfter(o.err, "rater totals by customer", false);
    EXPECT_EQ(table.size(), 5u) << o.out;
    EXPECT_EQ(table, summary) << o.out << o.err;
    EXPECT_EQ(table.count({"1001", "USD", "90.50"}), 1u) << o.out;
    EXPECT_EQ(table.count({"1004", "EUR", "25.00"}), 1u) << o.out;
}

// Standard error redirected (no terminal): progress comes as lines, with
// the calls done, the rate and the time left (here one line per result).
TEST_F(RaterTest, ARunWithoutATerminalPrintsProgressLines) {
    const std::string calls = (dir_ / "calls.csv").string();
    const Outcome g =
        rater({"generate", "--db", url("gen.db"), "--customers", "20", "--rates", "100", "--calls", calls});
    ASSERT_EQ(g.code, 0) << g.err;
    RunOptions options;
    options.db = url("gen.db");
    options.settings = settings_;
    options.calls = calls;
    options.terminal = false;
    options.progressInterval = std::chrono::milliseconds(0);
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(runCalls(options, in, out, err), 0) << err.str();
    const int total = lineCount(out.str());
    const std::string text = err.str();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::regex progress(
        "rater: rating: ([0-9,]+) of ([0-9,]+) calls \\(([0-9]+)%\\)(, [0-9,]+ calls/s)?"
        "(, [0-9]+ s left)?");
    int lines = 0;
    std::istringstream in2(text);
    for (std::string line; std::getline(in2, line);) {
        if (line.rfind("rater: rating: ", 0) != 0) continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, progress)) << line;
        EXPECT_EQ(m[2].str(), std::to_string(total)) << line;
        ++lines;
    }
    EXPECT_GT(lines, 0) << text;
    EXPECT_LT(text.find("rater: rating: "), text.find("rater summary")) << text;
}

}  // namespace
}  // namespace rating::cli
