// Text helpers shared by the component: character counts and cuts over UTF-8
// text (a character is a code point; bytes of a broken sequence count one
// each), trimming, ASCII case folding, and Unicode's simple case mapping and
// folding of UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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
// The name among names nearest to name by edit distance (letter case
// ignored), when near enough to be a slip of the pen (at most 2 edits, or a
// quarter of the shorter name's length); "" otherwise. The first of equals wins.
std::string nearestName(const std::string& name, const std::vector<std::string>& names);

// Unicode's simple case mapping and folding (one code point to one), from the
// table CaseTable.inc generated from the Unicode Character Database (version
// in kUnicodeVersion). A generated table rather than ICU: no run-time
// library, and the version is fixed in the source, so which keys are one key
// (and so which catalogues load) never changes with the machine's ICU.
// Only well-formed UTF-8 is mapped; a byte that does not begin a well-formed
// sequence (overlong forms, surrogates and code points beyond U+10FFFF
// included) is kept as it is and compared byte by byte.
extern const char* const kUnicodeVersion;
// The simple upper-case mapping of the code point (itself when it has none).
char32_t upperCodePoint(char32_t cp);
// The simple case folding of the code point (itself when it has none).
char32_t foldCodePoint(char32_t cp);
// The length of the well-formed UTF-8 sequence at text[i] (1 to 4) with its
// code point in cp; 0 when the bytes there are no well-formed sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp);
// The text with every letter upper-cased by the simple mapping. The number of
// characters stays; the number of bytes may change (U+0131 becomes "I").
std::string toUpperText(std::string text);
// The text case-folded by the simple folding: two texts are the same key,
// ignoring letter case, exactly when their folded forms are equal.
std::string foldCase(std::string_view text);

// The bytes of the case-folded form of a text, one at a time, without
// building it: hashing and comparing keys need no allocation.
class FoldedBytes {
public:
    explicit FoldedBytes(std::string_view text) : text_(text) {}
    // The next byte in byte; false at the end.
    bool next(unsigned char& byte) {
        if (held_ < count_) {
            byte = buffer_[held_++];
            return true;
        }
        if (position_ >= text_.size()) return false;
        const auto u = static_cast<unsigned char>(text_[position_]);
        if (u < 0x80) {
            ++position_;
            byte = (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
            return true;
        }
        refill();
        byte = buffer_[held_++];
        return true;
    }

private:
    // Folds the character (or the single broken byte) at position_ into buffer_.
    void refill();
    std::string_view text_;
    std::size_t position_ = 0;
    unsigned char buffer_[4] = {};
    unsigned char held_ = 0;
    unsigned char count_ = 0;
};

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
