// CaseBlindIndex: the keyed collection of the platform: text keys matched
// without regard to letter case, otherwise exactly (blanks count), mapping to
// a 32-bit position. Adding a key it already holds raises the duplicate-key
// Error. Letter case is Unicode's simple case folding of UTF-8 text (see
// foldCase in Text.h); bytes that are no well-formed UTF-8 match exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace rating {

class CaseBlindIndex {
public:
    // Raises the duplicate-key Error when the key (ignoring case) is held already.
    void add(const std::string& key, int32_t position);
    // The position of the key, 0 when absent.
    int32_t find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != 0; }
    void clear() {
        small_.clear();
        map_.clear();
    }
    size_t size() const { return map_.empty() ? small_.size() : map_.size(); }

    static std::string fold(const std::string& key);

    // Hash and equality that ignore letter case, so a lookup folds nothing
    // and allocates nothing; keys are kept as they were added. ASCII bytes
    // are folded inline; from the first byte beyond ASCII on, the rest of the
    // key goes through the Unicode folding (out of line), so keys in ASCII
    // pay only a test of the high bit.
    static unsigned char lowerAscii(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
    }
    struct FoldHash {
        size_t operator()(std::string_view key) const noexcept {
            // FNV-1a over the bytes of the folded key.
            uint64_t h = kHashStart;
            for (size_t i = 0; i < key.size(); ++i) {
                if (static_cast<unsigned char>(key[i]) >= 0x80) {
                    h = hashFoldedFrom(key, i, h);
                    break;
                }
                h ^= lowerAscii(key[i]);
                h *= kHashFactor;
            }
            return static_cast<size_t>(h ^ (h >> 32));
        }
    };
    struct FoldEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept {
            if (a.size() != b.size()) {
                // Folded keys of different lengths can still be equal (U+212A
                // KELVIN SIGN folds to "k"), but only through a byte beyond ASCII.
                if (!a.empty() && !b.empty() && static_cast<unsigned char>(a[0] | b[0]) < 0x80 &&
                    lowerAscii(a[0]) != lowerAscii(b[0]))
                    return false;
                return (beyondAscii(a) || beyondAscii(b)) && equalFoldedFrom(a, b, 0);
            }
            for (size_t i = 0; i < a.size(); ++i) {
                if (static_cast<unsigned char>(a[i] | b[i]) >= 0x80) return equalFoldedFrom(a, b, i);
                if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
            }
            return true;
        }
    };

private:
    static constexpr uint64_t kHashStart = 14695981039346656037ull;
    static constexpr uint64_t kHashFactor = 1099511628211ull;
    static bool beyondAscii(std::string_view key) noexcept {
        unsigned char any = 0;
        for (const char c : key) any |= static_cast<unsigned char>(c);
        return any >= 0x80;
    }
    // The hash h carried on over the folded bytes of key[i..].
    static uint64_t hashFoldedFrom(std::string_view key, size_t i, uint64_t h) noexcept;
    // Whether a[i..] and b[i..] fold to the same bytes (i follows ASCII in both).
    static bool equalFoldedFrom(std::string_view a, std::string_view b, size_t i) noexcept;

    // Up to kSmall keys are kept in a vector and searched from the front (the
    // lists read for every call are that short); beyond, in a hash map.
    static constexpr size_t kSmall = 16;
    std::vector<std::pair<std::string, int32_t>> small_;
    std::unordered_map<std::string, int32_t, FoldHash, FoldEqual> map_;
};

}  // namespace rating
