// Progress: how far a long command has got, on standard error: `--progress
// auto|bar|lines|none`.
//   bar    a bar redrawn in place (at most ten times a second, after half a
//          second, so that short runs show none), for a terminal;
//   lines  one line every 10 seconds, for a log: standard error redirected;
//   auto   a bar when standard error is a terminal, lines otherwise;
//   none   nothing.
// Each shows what is done, the rate per second and, when the total is known,
// the time left at that rate:
//   rater: generate: 2,400,000 of 9,106,000 rows (26%), 410,000 rows/s, 16 s left
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace rating::cli {

enum class ProgressMode { Auto, Bar, Lines, None };

// The mode of a --progress value ("auto", "bar", "lines", "none"); false for another text.
bool parseProgressMode(const std::string& text, ProgressMode& mode);

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        ProgressMode mode = ProgressMode::Auto;
        bool terminal = false;        // standard error is a terminal (for auto)
        std::string task = "rating";  // what is being done: "rating", "generate"
        std::string unit = "calls";   // what is counted, in the plural
        int64_t total = -1;           // how many there are; -1 when not known
        std::chrono::milliseconds lineInterval{10000};
        std::chrono::milliseconds barDelay{500};
        std::chrono::milliseconds barInterval{100};
        bool finalLine = false;                  // lines: a last line when done, however short the work
        std::function<Clock::time_point()> now;  // the clock; empty: Clock::now
    };

    Progress(std::ostream& err, Options options);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The mode in effect (auto resolved).
    ProgressMode mode() const { return mode_; }
    void setTotal(int64_t total) { options_.total = total; }
    // done so far: draws the bar or writes a line when one is due.
    void update(int64_t done);
    // Takes the bar off the screen before other text is written to err (it
    // comes back at the next update); nothing in the other modes.
    void clear();
    // The work is over: the bar is cleared; lines write the last line when finalLine.
    void finish(int64_t done);

    // The text of a line or of the bar's figures, at elapsed seconds.
    std::string figures(int64_t done, double elapsed) const;

private:
    Clock::time_point now() const { return options_.now ? options_.now() : Clock::now(); }

    std::ostream& err_;
    Options options_;
    ProgressMode mode_;
    Clock::time_point start_;
    Clock::time_point last_;  // of the last line or drawing
    size_t drawnWidth_ = 0;   // of the bar on the screen; 0 when none is
    bool finished_ = false;
};

// A whole number with a comma between thousands: 1,060,651.
std::string groupedNumber(int64_t n);

// A duration for people: "8 s", "3 min 20 s", "2 h 5 min".
std::string durationText(double seconds);

}  // namespace rating::cli
