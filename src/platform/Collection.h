// CaseBlindIndex: the keyed collection of the platform: text keys matched
// without regard to letter case (ASCII), otherwise exactly (blanks count),
// mapping to a 32-bit position. Adding a key it already holds raises the
// duplicate-key Error.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace rating {

class CaseBlindIndex {
public:
    // Raises the duplicate-key Error when the key (ignoring case) is held already.
    void add(const std::string& key, int32_t position);
    // The position of the key, 0 when absent.
    int32_t find(const std::string& key) const;
    bool contains(const std::string& key) const { return find(key) != 0; }
    void clear() { map_.clear(); }
    size_t size() const { return map_.size(); }

    static std::string fold(const std::string& key);

private:
    std::unordered_map<std::string, int32_t> map_;
};

}  // namespace rating
