// FaultInjectingDatabase: the k-th call of a scenario, or every call from k on,
// raises Error(kInjectedErrorNumber, "Injected failure at call k (Method)").
#include "support/FaultInjectingDatabase.h"

namespace rating::testing {

std::string FaultInjectingDatabase::description(int64_t k, Method m) {
    return std::string(kInjectedErrorText) + " at call " + std::to_string(k) + " (" + methodName(m) + ")";
}

void FaultInjectingDatabase::before(Method m, const std::string& text, const std::string&) {
    const int64_t call = ++calls_;
    const bool fail = (mode_ == Mode::OnlyK && call == k_) || (mode_ == Mode::FromK && call >= k_);
    if (!fail) return;
    ++injected_;
    if (firstInjected_ == 0) {
        firstInjected_ = call;
        firstDescription_ = description(call, m);
        firstText_ = text;
    }
    throw Error(kInjectedErrorNumber, description(call, m));
}

}  // namespace rating::testing
