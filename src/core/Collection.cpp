// CaseBlindIndex: text keys folded to lower case (ASCII) mapping to positions.
#include "core/Collection.h"

#include <rating/Error.h>

#include "core/Text.h"

namespace rating {

std::string CaseBlindIndex::fold(const std::string& key) { return toLowerAscii(key); }

void CaseBlindIndex::add(const std::string& key, int32_t position) {
    if (map_.empty()) {
        const FoldEqual equal;
        for (const auto& held : small_)
            if (equal(held.first, key)) raiseDuplicateKey();
        if (small_.size() < kSmall) {
            small_.emplace_back(key, position);
            return;
        }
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
        return 0;
    }
    const auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second;
}

}  // namespace rating
