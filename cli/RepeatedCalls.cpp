// RepeatedCalls: the calls of one input that repeat an earlier call of it.
#include "RepeatedCalls.h"

#include <algorithm>
#include <cstddef>

#include "Checksum.h"

namespace rating::cli {

// The tabs keep neighbouring values apart: without them "1" with "23" and "12" with "3" would give
// the same text and so the same key.
uint64_t RepeatedCalls::keyOf(const Call& call) {
    const bool usage = call.rate_item_type == "4";
    return fnv1a64(customerKeyText(call.customer_key) + '\t' + customerKeyText(call.service_key) + '\t' +
                   call.rate_item_type + '\t' + call.period_start.toIso() + '\t' + call.period_end.toIso() +
                   '\t' +
                   (usage          ? ""
                    : call.prepaid ? "1"
                                   : "0"));
}

int64_t RepeatedCalls::add(const Call& call) {
    const auto [it, added] = first_.emplace(keyOf(call), call.line);
    if (added) return 0;
    ++count_;
    if (shown_.size() < kShown) shown_.emplace_back(call.line, it->second);
    return it->second;
}

void RepeatedCalls::note(const Call& call) { noted_.emplace_back(keyOf(call), call.line); }

void RepeatedCalls::settle() {
    // By key, then line: the first of each key is its earliest call.
    std::sort(noted_.begin(), noted_.end());
    std::vector<std::pair<int64_t, int64_t>> repeats;  // (line, the line it repeats)
    // first is the index where the current key's group starts. With none or one call noted the
    // loop does not run.
    for (size_t i = 1, first = 0; i < noted_.size(); ++i) {
        if (noted_[i].first != noted_[first].first)
            first = i;
        else
            repeats.emplace_back(noted_[i].second, noted_[first].second);
    }
    // Swapping with an empty temporary gives the memory back at once; clear() would keep the
    // capacity.
    std::vector<std::pair<uint64_t, int64_t>>().swap(noted_);
    count_ += static_cast<int64_t>(repeats.size());
    const auto shown = static_cast<std::ptrdiff_t>(std::min(kShown, repeats.size()));
    // The repeats stand in hash order here, so the lowest lines are brought to the front before
    // they are shown.
    std::partial_sort(repeats.begin(), repeats.begin() + shown, repeats.end());
    shown_.assign(repeats.begin(), repeats.begin() + shown);
}

std::string repeatText(int64_t line, int64_t earlier) {
    return "line " + std::to_string(line) + " repeats line " + std::to_string(earlier);
}

std::string RepeatedCalls::text() const {
    std::string t = std::to_string(count_) + (count_ == 1 ? " call repeats" : " calls repeat") +
                    " an earlier call of the same customer, service, kind and period: ";
    for (size_t i = 0; i < shown_.size(); ++i)
        t += (i ? ", " : "") + repeatText(shown_[i].first, shown_[i].second);
    // With 7 repeats, five are named and the dots stand for the other two.
    if (count_ > static_cast<int64_t>(shown_.size())) t += ", ...";
    return t;
}

}  // namespace rating::cli
