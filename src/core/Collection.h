// CaseBlindIndex: the keyed collection of the platform: text keys matched
// without regard to letter case (ASCII), otherwise exactly (blanks count),
// mapping to a 32-bit position. Adding a key it already holds raises the
// duplicate-key Error.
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
    struct FoldEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept {
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
            return true;
        }
    };

private:
    // Up to kSmall keys are kept in a vector and searched from the front (the
    // lists read for every call are that short); beyond, in a hash map.
    static constexpr size_t kSmall = 16;
    std::vector<std::pair<std::string, int32_t>> small_;
    std::unordered_map<std::string, int32_t, FoldHash, FoldEqual> map_;
};

}  // namespace rating
