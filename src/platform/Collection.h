// CaseBlindIndex: the keyed collection of the platform: text keys matched
// without regard to letter case (ASCII), otherwise exactly (blanks count),
// mapping to a 32-bit position. Adding a key it already holds raises the
// duplicate-key Error.
#pragma once

#include <cstdint>
#include <cstring>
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

    // Hash and equality that ignore ASCII letter case, so a lookup folds
    // nothing and allocates nothing; keys are kept as they were added.
    static unsigned char lowerAscii(char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
    }
    struct FoldHash {
        size_t operator()(std::string_view key) const noexcept {
            // FNV-1a over the folded bytes.
            uint64_t h = 14695981039346656037ull;
            for (const char c : key) {
                h ^= lowerAscii(c);
                h *= 1099511628211ull;
            }
            return static_cast<size_t>(h ^ (h >> 32));
        }
    };
    // Compares eight bytes at a time, folded as whole words; keys are mostly
    // short codes of one length, which a byte loop compares with a branch per
    // byte.
    struct FoldEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept {
            const size_t n = a.size();
            if (n != b.size()) return false;
            const char* const p = a.data();
            const char* const q = b.data();
            if (n >= 8) {
                // Whole words, the last one overlapping the one before.
                for (size_t i = 0; i + 8 < n; i += 8)
                    if (!sameFolded(load8(p + i), load8(q + i))) return false;
                return sameFolded(load8(p + n - 8), load8(q + n - 8));
            }
            return sameFolded(loadShort(p, n), loadShort(q, n));
        }
    };

private:
    static uint64_t load8(const char* p) noexcept {
        uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    // Fewer than 8 bytes in one word: two overlapping 4-byte reads, or for
    // fewer than 4 the first, middle and last byte. Both sides of a
    // comparison have the same length, so they read the same positions.
    static uint64_t loadShort(const char* p, size_t n) noexcept {
        if (n >= 4) {
            uint32_t lo;
            uint32_t hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            return lo | (uint64_t{hi} << 32);
        }
        if (n == 0) return 0;
        const auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
        return byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
    }
    // Each byte 'A'..'Z' of the word with its lower-case bit set, the others
    // as they are (bytes from 0x80 included): lowerAscii on eight bytes.
    static uint64_t foldWord(uint64_t x) noexcept {
        constexpr uint64_t k01 = 0x0101010101010101ull;
        const uint64_t low7 = x & (0x7f * k01);
        const uint64_t atLeastA = low7 + (0x80 - 'A') * k01;    // top bit: byte >= 'A'
        const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * k01;  // top bit: byte > 'Z'
        const uint64_t upper = atLeastA & ~aboveZ & ~x & (0x80 * k01);
        return x | (upper >> 2);
    }
    static bool sameFolded(uint64_t x, uint64_t y) noexcept { return x == y || foldWord(x) == foldWord(y); }

    // Up to kSmall keys are kept in a vector and searched from the front (the
    // lists read for every call are that short); beyond, in a hash map.
    static constexpr size_t kSmall = 16;
    std::vector<std::pair<std::string, int32_t>> small_;
    std::unordered_map<std::string, int32_t, FoldHash, FoldEqual> map_;
};

}  // namespace rating
