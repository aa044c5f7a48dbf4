// libFuzzer entry: the profile reader over arbitrary file contents (checks in
// checks/ProfileCheck.cpp).
#include <cstdio>
#include <cstdlib>

#include "checks/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!rating::fuzz::checkProfile(data, size)) {
        std::fprintf(stderr, "fuzz_profile: %s\n", rating::fuzz::lastFailure().c_str());
        std::abort();
    }
    return 0;
}
