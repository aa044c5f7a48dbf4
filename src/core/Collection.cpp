// CaseBlindIndex: text keys matched by their case-folded form, mapping to positions.
#include "core/Collection.h"

#include <rating/Error.h>

#include "core/Text.h"

namespace rating {

std::string CaseBlindIndex::fold(const std::string& key) { return foldCase(key); }

// Carries on the hash h that FoldHash built over the ASCII bytes before i, one folded byte at a
// time, so U+212A and "k" hash alike although only one takes this path.
uint64_t CaseBlindIndex::hashFoldedFrom(std::string_view key, size_t i, uint64_t h) noexcept {
    FoldedBytes bytes(key.substr(i));
    for (unsigned char c = 0; bytes.next(c);) {
        h ^= c;
        h *= kHashFactor;
    }
    return h;
}

bool CaseBlindIndex::equalFoldedFrom(std::string_view a, std::string_view b, size_t i) noexcept {
    FoldedBytes x(a.substr(i)), y(b.substr(i));
    unsigned char cx = 0, cy = 0;
    for (;;) {
        const bool more = x.next(cx);
        // One folded key ended before the other, so a mere prefix is no match.
        if (more != y.next(cy)) return false;
        if (!more) return true;
        if (cx != cy) return false;
    }
}

void CaseBlindIndex::add(const std::string& key, int32_t position) {
    // An empty map_ means the keys are still in small_; find() and size() choose by the same test.
    if (map_.empty()) {
        const FoldEqual equal;
        for (const auto& held : small_)
            if (equal(held.first, key)) raiseDuplicateKey();
        if (small_.size() < kSmall) {
            small_.emplace_back(key, position);
            return;
        }
        // The 17th distinct key moves the 16 held ones here, then is itself added below.
        map_.reserve(2 * kSmall);
        for (auto& [k, p] : small_) map_.emplace(std::move(k), p);
        small_.clear();
    }
    if (!map_.emplace(key, position).second) raiseDuplicateKey();
}

int32_t CaseBlindIndex::find(const std::string& key) const {
    if (map_.empty()) {
        const FoldEqual equal;
        for (const auto& [k, p] : small_)
            if (equal(k, key)) return p;
        // 0 stands for absent, so positions must start at 1 for contains() to see them.
        return 0;
    }
    const auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second;
}

}  // namespace rating
