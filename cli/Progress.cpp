// Progress: the bar and the progress lines on standard error (Progress.h).
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rating::cli {

// The comparison is exact, so "Bar" is refused; mode keeps its old value when the answer is false.
bool parseProgressMode(const std::string& text, ProgressMode& mode) {
    if (text == "auto")
        mode = ProgressMode::Auto;
    else if (text == "bar")
        mode = ProgressMode::Bar;
    else if (text == "lines")
        mode = ProgressMode::Lines;
    else if (text == "none")
        mode = ProgressMode::None;
    else
        return false;
    return true;
}

// The sign is set aside so that the commas count digits alone. A comma goes before a digit when
// the digits left, itself included, are a multiple of three: in 1060651 that is at i = 1 (6 left)
// and i = 4 (3 left).
std::string groupedNumber(int64_t n) {
    const bool negative = n < 0;
    std::string digits = std::to_string(negative ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

// Rounds up before choosing the units, so 59.2 becomes 60 and reads "1 min 0 s". From an hour on
// the seconds are dropped: 7599 gives "2 h 6 min".
std::string durationText(double seconds) {
    const auto s = static_cast<int64_t>(std::ceil(seconds));
    if (s < 60) return std::to_string(s) + " s";
    if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

Progress::Progress(std::ostream& err, Options options) : err_(err), options_(std::move(options)) {
    mode_ = options_.mode;
    if (mode_ == ProgressMode::Auto) mode_ = options_.terminal ? ProgressMode::Bar : ProgressMode::Lines;
    // last_ starts with the clock, so the first progress line comes a full lineInterval after
    // construction.
    start_ = last_ = now();
}

Progress::~Progress() { clear(); }

// With 50 done of 200 calls after 10 seconds: "50 of 200 calls (25%), 5 calls/s, 30 s left". The
// rate is the average since the start, not that of the last interval.
std::string Progress::figures(int64_t done, double elapsed) const {
    const int64_t total = options_.total;
    std::string text = groupedNumber(done);
    if (total >= 0) {
        text += " of " + groupedNumber(total) + " " + options_.unit;
        // A known total of 0 shows no percentage, which would divide by zero.
        if (total > 0) text += " (" + std::to_string(done * 100 / total) + "%)";
    } else {
        text += " " + options_.unit;
    }
    if (elapsed > 0 && done > 0) {
        const double rate = static_cast<double>(done) / elapsed;
        text += ", " + groupedNumber(static_cast<int64_t>(std::llround(rate))) + " " + options_.unit + "/s";
        if (total > done) text += ", " + durationText(static_cast<double>(total - done) / rate) + " left";
    }
    return text;
}

void Progress::update(int64_t done) {
    if (mode_ == ProgressMode::None || finished_) return;
    const auto t = now();
    const double elapsed = std::chrono::duration<double>(t - start_).count();
    if (mode_ == ProgressMode::Lines) {
        if (t - last_ < options_.lineInterval) return;
        last_ = t;
        err_ << "rater: " << options_.task << ": " << figures(done, elapsed) << '\n' << std::flush;
        return;
    }
    // Short work is over before a bar would help.
    if (t - start_ < options_.barDelay || (drawnWidth_ > 0 && t - last_ < options_.barInterval)) return;
    last_ = t;
    std::string text = "  " + options_.task + " ";
    if (options_.total > 0) {
        constexpr int64_t kWidth = 30;
        // 45 of 100 fills 45 * 30 / 100 = 13 cells. The cap matters when done passes the total:
        // without it kWidth - filled would go negative and become a huge string length.
        const int64_t filled = std::min<int64_t>(kWidth, done * kWidth / options_.total);
        text += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(kWidth - filled), '.') + "] ";
    }
    text += figures(done, elapsed);
    // Blanks over what a longer earlier bar left.
    const size_t width = text.size();
    if (width < drawnWidth_) text += std::string(drawnWidth_ - width, ' ');
    err_ << '\r' << text << std::flush;
    // The width without the padding: the blanks have already wiped the longer bar, so the next
    // drawing need not cover them.
    drawnWidth_ = width;
}

void Progress::clear() {
    if (drawnWidth_ == 0) return;
    err_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
    drawnWidth_ = 0;
}

void Progress::finish(int64_t done) {
    if (finished_) return;
    clear();
    // From here update draws nothing and a second finish returns at once, so the last line is
    // written at most once.
    finished_ = true;
    if (mode_ != ProgressMode::Lines || !options_.finalLine) return;
    const double elapsed = std::chrono::duration<double>(now() - start_).count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
    err_ << "rater: " << options_.task << ": " << groupedNumber(done) << " " << options_.unit << " in "
         << seconds;
    if (elapsed > 0 && done > 0)
        err_ << " (" << groupedNumber(static_cast<int64_t>(std::llround(static_cast<double>(done) / elapsed)))
             << " " << options_.unit << "/s)";
    err_ << '\n' << std::flush;
}

}  // namespace rating::cli
