// Tests of the checks that keep a calls file from rating nothing without a
// word: kinds of charge outside 1-4, periods that end before they start, the
// columns that the rating needs (with the catalogue's service periods),
// fields too long, rows with too many fields, and rows read as they arrive.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include <ext/stdio_filebuf.h>
#include <gtest/gtest.h>

#include "Calls.h"
#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

const std::string kHeader =
    "customer_key,currency,service_key,service_type,service_period,post_date,period_start,period_end,"
    "total_days,rate_item_type,service_start,period_end_day";
// A row of kHeader with the kind of charge and the last two columns to fill in.
std::string row(const std::string& kind, const std::string& start = "2023-11-01",
                const std::string& endDay = "31", const std::string& period = "MONTHLY") {
    return "1001,USD,2001,BROADBAND," + period + ",2024-03-31,2024-03-01,2024-03-31,31," + kind + "," +
           start + "," + endDay + "\n";
}

CallCatalogue catalogue() {
    CallCatalogue c;
    c.addServicePeriod("MONTHLY", "M");
    c.addServicePeriod("WEEKLY", "W");
    return c;
}

std::string errorOf(const std::string& text, const CallCatalogue* catalogue = nullptr) {
    std::istringstream in(text);
    try {
        readCalls(in, catalogue);
    } catch (const CallsError& e) {
        return e.what();
    }
    return "(no error)";
}

const char* const kKinds =
    "is not a kind of charge (1 balance postings, 2 one-time charges, 3 periodic charges, 4 usage charges)";
const char* const kMonths =
    "service period \"MONTHLY\" counts in months, so its calls need the day of the month their billing "
    "periods end on (1 to 31)";

struct Case {
    const char* name;
    std::string text;
    bool withCatalogue;
    std::string message;
};

// Each of these would otherwise rate nothing, or fail every call without
// naming the column: each stops the reading, naming line, column and value.
TEST(CallChecks, InputThatWouldRateNothingDoesNotRead) {
    const std::string h = kHeader + "\n";
    const std::string noStart =
        "customer_key,currency,service_key,service_type,service_period,post_date,period_start,period_end,"
        "total_days,rate_item_type,period_end_day\n";
    const std::string noEndDay =
        "customer_key,currency,service_key,service_type,service_period,post_date,period_start,period_end,"
        "total_days,rate_item_type,service_start\n";
    const Case cases[] = {
        {"kind 5", h + row("3") + row("5"), false,
         std::string("line 3, column rate_item_type: \"5\" ") + kKinds},
        {"kind 0", h + row("0"), false, std::string("line 2, column rate_item_type: \"0\" ") + kKinds},
        {"kind as a word", h + row("periodic"), false,
         std::string("line 2, column rate_item_type: \"periodic\" ") + kKinds},
        {"two digits", h + row("03"), false, std::string("line 2, column rate_item_type: \"03\" ") + kKinds},
        {"empty kind", h + row(""), false, std::string("line 2, column rate_item_type: \"\" ") + kKinds},
        {"period start after its end",
         h + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-31,2024-03-01,31,3,2023-11-01,31\n", false,
         "line 2, column period_start: \"2024-03-31\" is after period_end \"2024-03-01\""},
        {"period start later the same day",
         h + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-31 12:00:00,2024-03-31,31,3,2023-11-01,31\n",
         false, "line 2, column period_start: \"2024-03-31 12:00:00\" is after period_end \"2024-03-31\""},
        {"no service_start column",
         noStart + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,31,3,31\n", true,
         "line 1: column \"service_start\" is missing: every call needs the service's start date (its "
         "billing "
         "periods are counted from it)"},
        {"empty service_start", h + row("2", ""), true,
         "line 2, column service_start: empty, but every call needs the service's start date (its billing "
         "periods are counted from it)"},
        {"monthly call without a period_end_day column",
         noEndDay + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,31,3,2023-11-01\n",
         true, std::string("line 2: column \"period_end_day\" is missing: ") + kMonths},
        {"period codes match without regard to case", h + row("4", "2023-11-01", "", "monthly"), true,
         "line 2, column period_end_day: empty, but service period \"monthly\" counts in months, so its "
         "calls "
         "need the day of the month their billing periods end on (1 to 31)"},
        {"day of month out of range", h + row("3", "2023-11-01", "32"), true,
         std::string("line 2, column period_end_day: \"32\" is not a day of the month: ") + kMonths},
        {"day of month 0", h + row("3", "2023-11-01", "0"), true,
         std::string("line 2, column period_end_day: \"0\" is not a day of the month: ") + kMonths},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CallCatalogue periods = catalogue();
        EXPECT_EQ(errorOf(c.text, c.withCatalogue ? &periods : nullptr), c.message);
    }
}

TEST(CallChecks, CallsWithWhatTheirRatingNeedsRead) {
    const std::string noEndDay =
        "customer_key,currency,service_key,service_type,service_period,post_date,period_start,period_end,"
        "total_days,rate_item_type,service_start\n";
    const Case cases[] = {
        {"every kind of charge", kHeader + "\n" + row("1") + row("2") + row("3") + row("4"), true, ""},
        {"a kind with blanks around", kHeader + "\n" + row(" 3 "), true, ""},
        {"a period of one day",
         kHeader + "\n1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-01,31,3,2023-11-01,31\n",
         true, ""},
        {"weekly periods need no day of month",
         noEndDay + "1001,USD,2001,BROADBAND,WEEKLY,2024-03-31,2024-03-01,2024-03-31,31,3,2023-11-01\n", true,
         ""},
        // The component reports a service period it does not know, naming it.
        {"a period the catalogue lacks",
         noEndDay + "1001,USD,2001,BROADBAND,YEARLY,2024-03-31,2024-03-01,2024-03-31,31,3,2023-11-01\n", true,
         ""},
        {"without the catalogue the columns are not asked for",
         "customer_key,currency,service_key,service_type,service_period,post_date,period_start,period_end,"
         "total_days,rate_item_type\n1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,31,3\n",
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CallCatalogue periods = catalogue();
        std::istringstream in(c.text);
        const auto calls = readCalls(in, c.withCatalogue ? &periods : nullptr);
        ASSERT_FALSE(calls.empty());
        for (const auto& call : calls) EXPECT_EQ(call.rate_item_type.size(), 1u);
    }
}

TEST(CallChecks, FieldLongerThanOneMebibyteIsAReadErrorNamingLineAndColumn) {
    const std::string longId(size_t{1} << 20, 'x');
    const std::string header = kHeader + ",service_id\n";
    EXPECT_EQ(errorOf(header + row("3").substr(0, row("3").size() - 1) + ",short\n" +
                      row("3").substr(0, row("3").size() - 1) + ",\"" + longId + "y\"\n"),
              "line 3, column service_id: the value is longer than 1 MiB");
    // A field of exactly 1 MiB still reads.
    std::istringstream in(header + row("3").substr(0, row("3").size() - 1) + "," + longId + "\n");
    EXPECT_EQ(readCalls(in).at(0).service_id.size(), size_t{1} << 20);
}

TEST(CallChecks, RowWithMoreFieldsThanTheHeaderStopsAtTheFirstFieldTooMany) {
    // Reading stops at the field after the header's last: a row of a billion
    // commas is an error, not a billion fields in memory.
    EXPECT_EQ(errorOf(kHeader + "\n" + row("3") + std::string(100000, ',') + "\n"),
              "line 3: more than 12 fields, the header has 12");
}

// The reader returns a row as soon as its line break arrives: a host can write
// a call into a pipe and have it read before writing the next.
TEST(CallChecks, ReadsEachRowAsItArrivesThroughAPipe) {
    EXPECT_EXIT(
        {
            alarm(20);  // a reader that waited for more input would hang here
            int fds[2];
            if (pipe(fds) != 0) _exit(3);
            __gnu_cxx::stdio_filebuf<char> buffer(fds[0], std::ios::in);
            std::istream in(&buffer);
            const auto send = [&](const std::string& text) {
                if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
            };
            send(kHeader + "\n");
            CallReader reader(in);
            Call call;
            send(row("2"));
            if (!reader.next(call) || call.rate_item_type != "2") _exit(5);
            send(row("3"));
            if (!reader.next(call) || call.rate_item_type != "3") _exit(6);
            close(fds[1]);
            if (reader.next(call)) _exit(7);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Through rater: a call that would rate nothing stops the run before any
// call is rated, with exit code 2.
TEST_F(RaterTest, RunStopsAtACallOfNoKindOfChargeWithExit2) {
    const std::string db = demoDatabase();
    writeFile(dir_ / "calls.csv", kHeader + "\n" + row("3") + row("periodic"));
    const Outcome o = rater({"run", "--db", db, "--settings", settings_, (dir_ / "calls.csv").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "rater: " + (dir_ / "calls.csv").string() +
                         ": line 3, column rate_item_type: \"periodic\" " + kKinds + "\n");
}

}  // namespace
}  // namespace rating::cli

namespace rating::cli {
namespace {

// The calls that rater ships and writes have every column their rating needs.
TEST_F(RaterTest, TheDemoCallsAndAGeneratedBillingRunPassTheCataloguesChecks) {
    const std::string demo = demoDatabase();
    const CallCatalogue demoPeriods = readCallCatalogue(*openDatabase(demo));
    std::istringstream demoCalls(readFile(calls_));
    EXPECT_EQ(readCalls(demoCalls, &demoPeriods).size(), 13u);

    const std::string calls = (dir_ / "run.csv").string();
    const Outcome o = rater({"generate", "--db", url("gen.db"), "--customers", "50", "--rates", "20",
                             "--calls", calls, "--progress", "none"});
    ASSERT_EQ(o.code, 0) << o.err;
    const CallCatalogue periods = readCallCatalogue(*openDatabase(url("gen.db")));
    std::istringstream run(readFile(calls));
    EXPECT_EQ(static_cast<int>(readCalls(run, &periods).size()), lineCount(readFile(calls)) - 1);
}

}  // namespace
}  // namespace rating::cli
