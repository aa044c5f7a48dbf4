// CaseBlindIndex: text keys folded to lower case (ASCII) mapping to positions.
#include "platform/Collection.h"

#include "platform/Text.h"
#include "rating/Error.h"

namespace rating {

namespace {
inline unsigned char lowerAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}
}  // namespace

std::string CaseBlindIndex::fold(const std::string& key) { return toLowerAscii(key); }

size_t CaseBlindIndex::FoldHash::operator()(std::string_view key) const noexcept {
    // FNV-1a over the folded bytes.
    uint64_t h = 14695981039346656037ull;
    for (const char c : key) {
        h ^= lowerAscii(c);
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 32));
}

bool CaseBlindIndex::FoldEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

void CaseBlindIndex::add(const std::string& key, int32_t position) {
    if (!map_.emplace(key, position).second) raiseDuplicateKey();
}

int32_t CaseBlindIndex::find(const std::string& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second;
}

}  // namespace rating
