// Text helpers shared by the component: character counts and cuts over UTF-8
// text (a character is a code point; bytes of a broken sequence count one
// each), trimming, ASCII case folding.
#pragma once

#include <cstddef>
#include <string>

namespace rating {

std::size_t utf8Length(const std::string& text);
// The first n characters (the whole text when shorter).
std::string utf8Left(const std::string& text, std::size_t n);
// The same cut made in place.
void utf8KeepLeft(std::string& text, std::size_t n);
// The last n characters (the whole text when shorter).
std::string utf8Right(const std::string& text, std::size_t n);
// Leading and trailing spaces removed (spaces only; tabs stay).
std::string trimSpaces(const std::string& text);
// Leading and trailing spaces and tabs removed.
std::string trimBlanks(const std::string& text);
std::string toUpperAscii(std::string text);
std::string toLowerAscii(std::string text);
// Writes a value of 0 or more to out as exactly `width` decimal digits, zeros
// in front (its last `width` digits when it has more; room for width
// characters); returns the end. Inline, so that a constant width unrolls.
inline char* writeDigits(char* out, long long value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + (width > 0 ? width : 0);
}

}  // namespace rating
