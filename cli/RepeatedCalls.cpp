// RepeatedCalls: the calls of one input that repeat an earlier call of it.
#include "RepeatedCalls.h"

#include "Checksum.h"

namespace rating::cli {

int64_t RepeatedCalls::add(const Call& call) {
    const bool usage = call.rate_item_type == "4";
    const std::string key = customerKeyText(call.customer_key) + '\t' + customerKeyText(call.service_key) +
                            '\t' + call.rate_item_type + '\t' + call.period_start.toIso() + '\t' +
                            call.period_end.toIso() + '\t' +
                            (usage          ? ""
                             : call.prepaid ? "1"
                                            : "0");
    const auto [it, added] = first_.emplace(fnv1a64(key), call.line);
    if (added) return 0;
    ++count_;
    if (shown_.size() < kShown) shown_.emplace_back(call.line, it->second);
    return it->second;
}

std::string repeatText(int64_t line, int64_t earlier) {
    return "line " + std::to_string(line) + " repeats line " + std::to_string(earlier);
}

std::string RepeatedCalls::text() const {
    std::string t = std::to_string(count_) + (count_ == 1 ? " call repeats" : " calls repeat") +
                    " an earlier call of the same customer, service, kind and period: ";
    for (size_t i = 0; i < shown_.size(); ++i)
        t += (i ? ", " : "") + repeatText(shown_[i].first, shown_[i].second);
    if (count_ > static_cast<int64_t>(shown_.size())) t += ", ...";
    return t;
}

}  // namespace rating::cli
