// Text helpers: UTF-8 character counting and cutting, trimming, case folding.
#include "core/Text.h"

#include <algorithm>
#include <cstdint>

namespace rating {
namespace {

// Every stride-th code point from first to last moves by delta. The runs of a
// table are disjoint and ascending; no code point between first and last
// other than those is mapped.
struct CaseRun {
    char32_t first;
    char32_t last;
    int32_t delta;
    uint8_t stride;
};

#include "core/CaseTable.inc"

template <std::size_t N>
char32_t mapped(const CaseRun (&runs)[N], char32_t cp) {
    // The last run that begins at or before cp.
    std::size_t lo = 0, hi = N;
    // Binary search for the end of the runs that begin at or before cp. When the loop ends, lo is
    // the number of such runs, so the candidate is at lo - 1.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (runs[mid].first <= cp)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The code point lies below the first run, so there is no run at lo - 1 to look at.
    if (lo == 0) return cp;
    const CaseRun& r = runs[lo - 1];
    // With first 0x100 and stride 2, 0x102 is mapped but 0x103 comes back unchanged, as does a
    // code point in the gap after the run. The stride must not be 0.
    if (cp > r.last || (cp - r.first) % r.stride != 0) return cp;
    return static_cast<char32_t>(static_cast<int64_t>(cp) + r.delta);
}

// Writes the UTF-8 form of a code point (a scalar value) to out; returns its length.
std::size_t encodeUtf8(char32_t cp, unsigned char* out) {
    // The caller provides room for four bytes. U+00E9 takes the two-byte branch and becomes C3 A9;
    // U+20AC takes the three-byte branch and becomes E2 82 AC.
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

// Appends the text from byte `from` on with every character mapped by the
// table; broken bytes are appended as they are.
template <std::size_t N>
void appendMapped(std::string& out, std::string_view text, std::size_t from, const CaseRun (&runs)[N]) {
    for (std::size_t i = from; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = decodeUtf8(text, i, cp);
        // Only one byte is passed over, so decoding starts again at the very next byte and a good
        // character after a broken one is still mapped.
        if (n == 0) {
            out += text[i++];
            continue;
        }
        const char32_t m = mapped(runs, cp);
        if (m == cp) {
            out.append(text.substr(i, n));
        } else {
            unsigned char bytes[4];
            out.append(reinterpret_cast<const char*>(bytes), encodeUtf8(m, bytes));
        }
        // Advances by the length read, not the length written, since a mapped character may take
        // fewer or more bytes than its source.
        i += n;
    }
}

// Length in bytes of the UTF-8 sequence starting at text[i]; 1 for a byte that
// does not start a well-formed sequence.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        n = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        n = 4;
    // A sequence cut off by the end of the text counts its bytes singly: a text ending in E2 82
    // has two characters there. The result is at least 1 and never reaches past the end, which the
    // loops of the callers rely on.
    if (n == 1 || i + n > text.size()) return 1;
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return n;
}

}  // namespace

std::size_t utf8Length(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequenceLength(text, i)) ++count;
    return count;
}

namespace {

// The bytes of the first n characters.
std::size_t utf8LeftBytes(const std::string& text, std::size_t n) {
    if (text.size() <= n) return text.size();  // never more characters than bytes
    std::size_t i = 0;
    // Steps over whole characters, so the cut never falls inside a counted sequence: for "aéb" and
    // n = 2 the result is 3 bytes.
    for (std::size_t count = 0; i < text.size() && count < n; ++count) i += sequenceLength(text, i);
    return std::min(i, text.size());
}

}  // namespace

std::string utf8Left(const std::string& text, std::size_t n) {
    return text.substr(0, utf8LeftBytes(text, n));
}

// The byte count is at most the present size, so resize only shortens the text and adds no filler.
void utf8KeepLeft(std::string& text, std::size_t n) { text.resize(utf8LeftBytes(text, n)); }

std::string utf8Right(const std::string& text, std::size_t n) {
    const std::size_t length = utf8Length(text);
    if (length <= n) return text;
    // UTF-8 is walked from the front: first to count, then to pass over the leading characters.
    // With n = 0 everything is skipped and substr at the very end gives "".
    std::size_t skip = length - n;
    std::size_t i = 0;
    for (std::size_t count = 0; count < skip; ++count) i += sequenceLength(text, i);
    return text.substr(i);
}

std::string trimSpaces(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    // Empty or all spaces. Without this return, substr would throw on npos; past it, a last
    // non-space is sure to exist.
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string toUpperAscii(std::string text) {
    // Only the bytes a to z change, whatever the locale, so the bytes of multi-byte UTF-8
    // characters pass through intact.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
    return text;
}

std::string toLowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The extern declaration in the header gives this constant external linkage; a namespace-level
// const is otherwise local to its source file.
const char* const kUnicodeVersion = kCaseTableVersion;

char32_t upperCodePoint(char32_t cp) { return mapped(kUpperRuns, cp); }
char32_t foldCodePoint(char32_t cp) { return mapped(kFoldRuns, cp); }

// The caller must pass i below the size, as the lead byte is read unchecked. When 0 is returned,
// cp may already hold part of a value and must not be used.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const std::size_t size = text.size();
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t n = 0;
    // The range the second byte must lie in: narrower after E0, ED, F0 and F4,
    // which shuts out overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the continuation bytes are read, since a truncated sequence would put
    // them outside the view.
    if (i + n > size) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

std::string toUpperText(std::string text) {
    // The ASCII prefix is upper-cased in place, and a text that is all ASCII is returned without
    // building a second string. The table takes over at the first byte of 0x80 or more.
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) break;
        if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 'a' + 'A');
    }
    if (i == text.size()) return text;
    std::string out;
    // The slack is only a hint, as a mapping can lengthen the text: U+0250 has two bytes and its
    // capital U+2C6F three. The string grows further when needed.
    out.reserve(text.size() + 4);
    out.append(text, 0, i);
    appendMapped(out, text, i, kUpperRuns);
    return out;
}

std::string foldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // FoldedBytes yields this same form byte by byte, so a change to the folding here must be made
    // there too, including its short cut for ASCII.
    appendMapped(out, text, 0, kFoldRuns);
    return out;
}

namespace {

// Edit distance of two names, letter case ignored.
std::size_t editDistance(const std::string& a, const std::string& b) {
    const std::string x = toLowerAscii(a), y = toLowerAscii(b);
    // One row of the Levenshtein table is kept: row[j] is the distance from the part of x read so
    // far to the first j bytes of y. It counts bytes, so "é" against "e" costs 2, and only ASCII
    // case is ignored.
    std::vector<std::size_t> row(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            // The old row[j] is saved before it is overwritten, because the next column needs it
            // as its diagonal.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[y.size()];
}

}  // namespace

std::string nearestName(const std::string& name, const std::vector<std::string>& names) {
    std::string best;
    std::size_t bestDistance = 0;
    for (const auto& n : names) {
        const std::size_t d = editDistance(name, n);
        if (best.empty() || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    // Names shorter than 12 bytes get the floor of 2 edits; from 12 on the quarter takes over, so
    // 12 bytes allow 3 and 16 allow 4.
    const std::size_t allowed = std::max<std::size_t>(2, std::min(name.size(), best.size()) / 4);
    return !best.empty() && bestDistance <= allowed ? best : std::string();
}

// next() calls this only when the buffer is used up and a byte of 0x80 or more stands at
// position_. It leaves at least one byte in the buffer, which next() reads without checking.
void FoldedBytes::refill() {
    char32_t cp = 0;
    const std::size_t n = decodeUtf8(text_, position_, cp);
    held_ = 0;
    if (n == 0) {
        buffer_[0] = static_cast<unsigned char>(text_[position_++]);
        count_ = 1;
        return;
    }
    const char32_t folded = foldCodePoint(cp);
    if (folded == cp) {
        for (std::size_t k = 0; k < n; ++k) buffer_[k] = static_cast<unsigned char>(text_[position_ + k]);
        count_ = static_cast<unsigned char>(n);
    } else {
        count_ = static_cast<unsigned char>(encodeUtf8(folded, buffer_));
    }
    // Moves on by the source length n; count_ may differ from it after folding.
    position_ += n;
}

}  // namespace rating
