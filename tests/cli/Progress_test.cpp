// Tests of the progress on standard error: lines for a log, the bar for a
// terminal, what each shows, on a clock the test moves; and the lines of a
// real `rater generate` whose standard error is a file.
#include "Progress.h"

#include <regex>

#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

using namespace std::chrono_literals;

struct ManualClock {
    Progress::Clock::time_point t{};
    std::function<Progress::Clock::time_point()> function() {
        return [this] { return t; };
    }
};

Progress::Options options(ManualClock& clock, ProgressMode mode, int64_t total, bool terminal = false) {
    Progress::Options o;
    o.mode = mode;
    o.terminal = terminal;
    o.total = total;
    o.now = clock.function();
    return o;
}

TEST(Progress, LinesComeEveryTenSecondsWithRateAndTimeLeft) {
    ManualClock clock;
    std::ostringstream err;
    Progress p(err, options(clock, ProgressMode::Lines, 1000));
    EXPECT_EQ(p.mode(), ProgressMode::Lines);
    clock.t += 5s;
    p.update(250);
    EXPECT_EQ(err.str(), "");
    clock.t += 5s;
    p.update(500);
    EXPECT_EQ(err.str(), "rater: rating: 500 of 1,000 calls (50%), 50 calls/s, 10 s left\n");
    clock.t += 9s;
    p.update(900);
    clock.t += 1s;
    p.update(950);
    EXPECT_EQ(err.str(),
              "rater: rating: 500 of 1,000 calls (50%), 50 calls/s, 10 s left\n"
              "rater: rating: 950 of 1,000 calls (95%), 48 calls/s, 2 s left\n");
    p.finish(1000);  // no last line unless asked for
    clock.t += 20s;
    p.update(1000);
    EXPECT_EQ(lineCount(err.str()), 2);
}

TEST(Progress, ALastLineWhenAskedForAndNoTotalWhenNoneIsKnown) {
    ManualClock clock;
    std::ostringstream err;
    Progress::Options o = options(clock, ProgressMode::Auto, -1);
    o.task = "generate";
    o.unit = "rows";
    o.finalLine = true;
    Progress p(err, o);
    EXPECT_EQ(p.mode(), ProgressMode::Lines);  // auto, not a terminal
    clock.t += 12s;
    p.update(1234567);
    clock.t += 500ms;
    p.finish(1250000);
    EXPECT_EQ(err.str(),
              "rater: generate: 1,234,567 rows, 102,881 rows/s\n"
              "rater: generate: 1,250,000 rows in 12.5 s (100,000 rows/s)\n");
}

TEST(Progress, TheBarAppearsAfterHalfASecondIsRedrawnInPlaceAndCleared) {
    ManualClock clock;
    std::ostringstream err;
    Progress p(err, options(clock, ProgressMode::Auto, 200, true));
    EXPECT_EQ(p.mode(), ProgressMode::Bar);
    clock.t += 400ms;
    p.update(10);
    EXPECT_EQ(err.str(), "");  // short work shows no bar
    clock.t += 600ms;
    p.update(100);
    const std::string bar =
        "\r  rating [###############...............] 100 of 200 calls (50%), 100 calls/s, 1 s left";
    EXPECT_EQ(err.str(), bar);
    clock.t += 50ms;
    p.update(101);  // at most ten drawings a second
    EXPECT_EQ(err.str(), bar);
    clock.t += 9s;
    p.update(200);
    const std::string full =
        "\r  rating [##############################] 200 of 200 calls (100%), 20 calls/s";
    // The shorter text is followed by blanks over the end of the longer one.
    EXPECT_EQ(err.str(), bar + full + std::string(bar.size() - full.size(), ' '));
    p.clear();
    EXPECT_EQ(err.str().substr(err.str().size() - full.size() - 1),
              "\r" + std::string(full.size() - 1, ' ') + "\r");
    p.finish(200);
    Progress none(err, options(clock, ProgressMode::None, 5));
    clock.t += 60s;
    none.update(5);
    none.finish(5);
    EXPECT_EQ(err.str().back(), '\r');
}

TEST(Progress, NumbersAndDurationsForPeople) {
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(1000), "1,000");
    EXPECT_EQ(groupedNumber(1060651), "1,060,651");
    EXPECT_EQ(groupedNumber(-12345), "-12,345");
    EXPECT_EQ(durationText(0.2), "1 s");
    EXPECT_EQ(durationText(59), "59 s");
    EXPECT_EQ(durationText(200), "3 min 20 s");
    EXPECT_EQ(durationText(7500), "2 h 5 min");
    ProgressMode mode = ProgressMode::None;
    EXPECT_TRUE(parseProgressMode("bar", mode));
    EXPECT_EQ(mode, ProgressMode::Bar);
    EXPECT_FALSE(parseProgressMode("BAR", mode));
}

// The real command, its standard error a file: the lines of a log.
TEST_F(RaterTest, GenerateWritesProgressLinesWhenStandardErrorIsAFile) {
    const std::string log = (dir_ / "err.txt").string();
    const std::string out = shell(std::string(RATER_PATH) + " generate --db " + shellWord(url("gen.db")) +
                                  " --customers 200 --rates 20 --calls " +
                                  shellWord((dir_ / "calls.csv").string()) + " 2>" + shellWord(log));
    const std::string err = readFile(log);
    std::smatch rows, calls;
    ASSERT_TRUE(
        std::regex_search(err, rows,
                          std::regex("^rater: generate: ([0-9,]+) rows in [0-9]+\\.[0-9] s( \\([0-9,]+ "
                                     "rows/s\\))?\n")))
        << err;
    ASSERT_TRUE(
        std::regex_search(err, calls,
                          std::regex("\nrater: generate: calls file: ([0-9,]+) calls in [0-9]+\\.[0-9] s( "
                                     "\\([0-9,]+ calls/s\\))?\n$")))
        << err;
    // The rows are those the summary counts (services, answers, balances, usage rows).
    std::smatch counts;
    ASSERT_TRUE(
        std::regex_search(out, counts,
                          std::regex("([0-9]+) services, ([0-9]+) service info answers, ([0-9]+) usage "
                                     "balances, ([0-9]+) usage rows")))
        << out;
    int64_t total = 0;
    for (int i = 1; i <= 4; ++i) total += std::stoll(counts[i]);
    EXPECT_EQ(rows[1].str(), groupedNumber(total));
    EXPECT_EQ(calls[1].str(), groupedNumber(lineCount(readFile(dir_ / "calls.csv")) - 1));
    // --progress none keeps standard error quiet.
    shell(std::string(RATER_PATH) + " generate --force --progress none --db " + shellWord(url("gen.db")) +
          " --customers 20 --rates 5 2>" + shellWord(log));
    EXPECT_EQ(readFile(log), "");
}

}  // namespace
}  // namespace rating::cli
