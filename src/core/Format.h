// Value formatting with spreadsheet-style patterns (numbers, dates, text), as
// currency display formats, the settings' date format and description
// templates use it.
#pragma once

#include <string>

#include <rating/Value.h>

namespace rating {

// The value formatted with the pattern; with an empty pattern the default
// conversion of Value::toText (Empty gives ""). A pattern the formatter rejects,
// or a value it cannot format, gives "". Never throws.
//
// Sections: up to four, "positive;negative;zero;text", split at ";" outside
// quotes, escapes and brackets. With one number section every number uses it and
// a negative one gets a leading "-", ahead of any literal ("$0.00" gives
// "-$5.00"), unless it shows as zero (-0.001 with "0.00" gives "0.00") or the
// section shows no number (only literals). With two, negatives take the second;
// with three, zero takes the third. With more than one number section no section
// adds a sign: the pattern words it ("0.00;(0.00)"). An empty section shows "".
// The section is chosen by the value before rounding. When fewer
// than four sections are given and the last holds "@", it is the text section.
// Conditions "[<100]", "[>=5]", "[=0]", "[<>3]", "[<=x]", "[>x]" may stand in the
// first two sections: the first section whose condition holds is used; when
// none holds, the third section if both first sections have a condition and a
// third exists, else the section without a condition (or the second).
//
// Number codes: "0" (digit or 0), "#" (digit, nothing for an insignificant zero),
// "?" (digit, blank for an insignificant zero); "." the decimal point; "," between
// integer placeholders groups thousands, "," right after the last placeholder
// divides by 1,000 each; "%" multiplies by 100 and shows "%"; "E+", "E-", "e+",
// "e-" followed by digit placeholders give scientific form ("E+" always shows the
// exponent's sign, "E-" only a minus); with more than one integer placeholder
// including a "#" the exponent is a multiple of their count ("##0.0E+0" gives
// "12.3E+3"), otherwise the mantissa has as many integer digits as placeholders.
// Digits beyond the integer placeholders are shown before the first one.
// "General" shows the number by the default conversion. Literals: text in double
// quotes, any character after "\", "_x" (a blank), "*x" (nothing: there is no
// width to fill), "[$sym-locale]" (shows sym), and every other character that is
// no code ("$ - + ( ) : / space" and letters alike). Colour codes ("[Red]",
// "[Color12]") are accepted and ignored.
//
// Rounding: Money is laid out from its exact decimal digits, never through a
// double; a double is first rounded to 15 significant digits; then the number is
// rounded to the pattern's decimals with halves away from zero (2.345 with "0.00"
// gives "2.35", -2.345 gives "-2.35").
//
// Date and time codes (letters in either case): d dd (day), ddd dddd (Sun,
// Sunday), m mm (month; minutes right after an hour code or right before a second
// code), mmm mmmm mmmmm (Jan, January, J), y (day of the year), yy, yyy or more
// (four-digit year), h hh (hour; 1-12 when AM/PM is present), n nn (minutes), s ss
// (seconds), ".0" ".00" ".000" after a second code (fractions of a second), w
// (weekday, 1 = Sunday), ww (week of the year: weeks begin on Sunday, week 1
// holds 1 January), q (quarter), AM/PM am/pm A/P a/p (shown in the case written),
// [h] [m] [s] (elapsed hours, minutes, seconds; doubled for two digits). The time
// of day is rounded to the shown precision (whole seconds unless fractions are
// shown) before any part is taken. Serials count days from 1899-12-30 with the
// time as fraction, along one time line (-0.25 is 1899-12-29 18:00); serials
// outside 0100-01-01 .. 9999-12-31 give "". English month and day names.
//
// Values: numbers (16/32-bit integers, doubles, Money) and dates go through the
// number sections; a Date with a number pattern shows its serial; a number with
// a date section is read as a serial. Text (and a boolean, as "True"/"False")
// goes through the text section ("@" replaced by the text) or, when the pattern
// has none, is shown as it is. Empty and Null give "" with a non-empty pattern;
// so does a double that is not finite.
//
// Rejected patterns (result ""): an unterminated quote or "[", a "\", "_" or "*"
// at the end, more than four sections, an unknown "[...]" code, more than one
// condition in a section or a condition in the third or fourth section, digit
// placeholders, "E+" or "General" together with date codes or "@", a second
// decimal point or a decimal point after the exponent, "E+" not followed by a
// digit placeholder or with none before it, fractions ("# ?/?", "0/16": a plain
// "/" between a placeholder or digit and another),
// runs hhh, sss, nnn, www, qq or longer, more than three fraction-of-second digits.
std::string formatValue(const Value& value, const std::string& pattern);

}  // namespace rating
