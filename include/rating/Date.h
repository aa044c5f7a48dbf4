// Date: a day serial held as a double. Whole days count from day 0 =
// 1899-12-30; the fraction is the time of day. Calendar work uses the
// <chrono> calendar types.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace rating {

class Date {
public:
    constexpr Date() = default;
    constexpr explicit Date(double serial) : serial_(serial) {}

    // A calendar date at midnight; raises an overflow Error for an invalid date
    // (month outside 1-12, day outside the month, year outside 100-9999).
    static Date fromYmd(int year, int month, int day);
    // The same from a std::chrono calendar date (2024y / March / 31), with the
    // same overflow Error for a date that is not ok() or lies outside 100-9999.
    static Date fromYmd(std::chrono::year_month_day ymd) {
        return fromYmd(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                       static_cast<int>(static_cast<unsigned>(ymd.day())));
    }
    // A date with a time of day.
    static Date fromYmdHms(int year, int month, int day, int hour, int minute, int second);
    // "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" (also with a "T"). False when the text is no such date.
    static bool parseIso(const std::string& text, Date& out);

    constexpr double serial() const { return serial_; }

    // Whole day (time of day dropped, toward the earlier day).
    Date datePart() const;
    // Adds whole days.
    Date addDays(int64_t days) const;
    // Whole days from a to b (both date parts): b - a.
    static int64_t daysBetween(Date a, Date b);

    int year() const;
    int month() const;
    int day() const;
    // Year, month and day at once (one calendar conversion).
    void toYmd(int& year, int& month, int& day) const;
    // The calendar date as a std::chrono date (the time of day dropped).
    std::chrono::year_month_day toYearMonthDay() const {
        int y = 0, m = 0, d = 0;
        toYmd(y, m, d);
        return std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(m)} /
               std::chrono::day{static_cast<unsigned>(d)};
    }
    int hour() const;
    int minute() const;
    int second() const;
    // 1 = Sunday ... 7 = Saturday.
    int weekday() const;
    bool hasTime() const;

    static int daysInMonth(int year, int month);

    // "YYYY-MM-DD", or "YYYY-MM-DD HH:MM:SS" when there is a time of day.
    std::string toIso() const;

    friend constexpr bool operator==(Date a, Date b) = default;
    friend constexpr auto operator<=>(Date a, Date b) = default;

private:
    double serial_ = 0.0;
};

}  // namespace rating
#pragma GCC visibility pop
