// CaseBlindIndex: text keys folded to lower case (ASCII) mapping to positions.
#include "platform/Collection.h"

#include "platform/Text.h"
#include "rating/Error.h"

namespace rating {

std::string CaseBlindIndex::fold(const std::string& key) { return toLowerAscii(key); }

void CaseBlindIndex::add(const std::string& key, int32_t position) {
    if (!map_.emplace(key, position).second) raiseDuplicateKey();
}

int32_t CaseBlindIndex::find(const std::string& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? 0 : it->second;
}

}  // namespace rating
