// The reason of the last failed fuzz check, kept per thread for the message of
// the replay test and the fuzzer's report.
#include "FuzzChecks.h"

namespace rating::fuzz {
namespace {
thread_local std::string lastFailureText;
}  // namespace

const std::string& lastFailure() { return lastFailureText; }

namespace detail {
bool fail(const std::string& why) {
    lastFailureText = why;
    return false;
}
void clearFailure() { lastFailureText.clear(); }
}  // namespace detail

}  // namespace rating::fuzz
