// Date: day serials (day 0 = 1899-12-30) over the <chrono> calendar types.
#include <chrono>
#include <cmath>
#include <cstdio>

#include <rating/Date.h>
#include <rating/Error.h>

#include "core/Text.h"

namespace rating {
namespace {

namespace chr = std::chrono;

// Serial of 1970-01-01, the epoch of sys_days.
constexpr int64_t kUnixEpochSerial = 25569;

// The whole days of a serial. A serial beyond any calendar (or not a number)
// raises the overflow Error, as a date past the calendar does elsewhere,
// instead of a conversion that has no result.
int64_t wholeDays(double serial) {
    const double days = std::floor(serial);
    if (!(days > -1e15 && days < 1e15)) raiseOverflow();
    return static_cast<int64_t>(days);
}

chr::year_month_day civil(double serial) {
    return chr::year_month_day{chr::sys_days{chr::days{wholeDays(serial) - kUnixEpochSerial}}};
}

// Seconds into the day, rounded to the nearest second.
int64_t secondsOfDay(double serial) {
    const double fraction = serial - std::floor(serial);
    int64_t s = std::llround(fraction * 86400.0);
    return s >= 86400 ? 86399 : s;
}

}  // namespace

Date Date::fromYmd(int y, int m, int d) {
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) raiseOverflow();
    const chr::sys_days sd{chr::year{y} / chr::month{static_cast<unsigned>(m)} /
                           chr::day{static_cast<unsigned>(d)}};
    return Date(static_cast<double>(sd.time_since_epoch().count() + kUnixEpochSerial));
}

Date Date::fromYmdHms(int y, int m, int d, int hh, int mm, int ss) {
    if (hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) raiseOverflow();
    return Date(fromYmd(y, m, d).serial() + (hh * 3600 + mm * 60 + ss) / 86400.0);
}

namespace {
// The number of the digits at [from, from + n) of the text, or -1 when one of them is no digit.
int digitsAt(const std::string& text, size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}
}  // namespace

bool Date::parseIso(const std::string& text, Date& out) {
    // The plain forms "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS" (the ones stored)
    // are read directly; any other text goes the scanf way below.
    if ((text.size() == 10 || text.size() == 19) && text[4] == '-' && text[7] == '-') {
        const int y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
        if (y >= 0 && m >= 0 && d >= 0) {
            try {
                if (text.size() == 10) {
                    out = fromYmd(y, m, d);
                    return true;
                }
                const int hh = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), ss = digitsAt(text, 17, 2);
                if ((text[10] == ' ' || text[10] == 'T') && text[13] == ':' && text[16] == ':' && hh >= 0 &&
                    mi >= 0 && ss >= 0) {
                    out = fromYmdHms(y, m, d, hh, mi, ss);
                    return true;
                }
            } catch (const Error&) {
                return false;
            }
        }
    }
    int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
    char sep = 0;
    int consumed = 0;
    const char* s = text.c_str();
    try {
        if (text.size() == 10 && std::sscanf(s, "%4d-%2d-%2d%n", &y, &m, &d, &consumed) == 3 &&
            consumed == 10 && text[4] == '-' && text[7] == '-') {
            out = fromYmd(y, m, d);
            return true;
        }
        if (text.size() == 19 &&
            std::sscanf(s, "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &m, &d, &sep, &hh, &mi, &ss, &consumed) == 7 &&
            consumed == 19 && (sep == ' ' || sep == 'T') && text[4] == '-' && text[7] == '-' &&
            text[13] == ':' && text[16] == ':') {
            out = fromYmdHms(y, m, d, hh, mi, ss);
            return true;
        }
    } catch (const Error&) {
    }
    return false;
}

Date Date::datePart() const { return Date(std::floor(serial_)); }

Date Date::addDays(int64_t n) const { return Date(serial_ + static_cast<double>(n)); }

int64_t Date::daysBetween(Date a, Date b) { return wholeDays(b.serial_) - wholeDays(a.serial_); }

int Date::year() const { return static_cast<int>(civil(serial_).year()); }
int Date::month() const { return static_cast<int>(static_cast<unsigned>(civil(serial_).month())); }
int Date::day() const { return static_cast<int>(static_cast<unsigned>(civil(serial_).day())); }
void Date::toYmd(int& year, int& month, int& day) const {
    const auto ymd = civil(serial_);
    year = static_cast<int>(ymd.year());
    month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    day = static_cast<int>(static_cast<unsigned>(ymd.day()));
}
int Date::hour() const { return static_cast<int>(secondsOfDay(serial_) / 3600); }
int Date::minute() const { return static_cast<int>(secondsOfDay(serial_) % 3600 / 60); }
int Date::second() const { return static_cast<int>(secondsOfDay(serial_) % 60); }
bool Date::hasTime() const { return secondsOfDay(serial_) != 0; }

int Date::weekday() const {
    const std::chrono::weekday wd{
        std::chrono::sys_days{std::chrono::days{wholeDays(serial_) - kUnixEpochSerial}}};
    return static_cast<int>(wd.c_encoding()) + 1;
}

int Date::daysInMonth(int y, int m) {
    if (m < 1 || m > 12) return 0;
    const std::chrono::year_month_day_last last{
        std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(m)} / std::chrono::last};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

std::string Date::toIso() const {
    // Rounded to the nearest second over the whole serial, so 23:59:59.6 is the next midnight.
    const long long total = std::llround(serial_ * 86400.0);
    long long days = total / 86400, seconds = total % 86400;
    if (seconds < 0) seconds += 86400, days -= 1;
    const auto ymd = civil(static_cast<double>(days));
    const int y = static_cast<int>(ymd.year()), m = static_cast<int>(static_cast<unsigned>(ymd.month())),
              d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    char buffer[32];
    if (y < 0 || y > 9999) {
        if (seconds != 0) {
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02lld:%02lld:%02lld", y, m, d,
                          seconds / 3600, seconds % 3600 / 60, seconds % 60);
        } else {
            std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
        }
        return buffer;
    }
    // "YYYY-MM-DD[ HH:MM:SS]" written digit by digit, then made a string once.
    char* p = writeDigits(buffer, y, 4);
    *p++ = '-';
    p = writeDigits(p, m, 2);
    *p++ = '-';
    p = writeDigits(p, d, 2);
    if (seconds != 0) {
        *p++ = ' ';
        p = writeDigits(p, seconds / 3600, 2);
        *p++ = ':';
        p = writeDigits(p, seconds % 3600 / 60, 2);
        *p++ = ':';
        p = writeDigits(p, seconds % 60, 2);
    }
    return std::string(buffer, p);
}

}  // namespace rating
