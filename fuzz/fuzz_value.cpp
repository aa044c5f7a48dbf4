// libFuzzer entry: Value text conversions and Money text and formatting (checks in
// checks/ValueCheck.cpp).
#include <cstdio>
#include <cstdlib>

#include "checks/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!rating::fuzz::checkValue(data, size)) {
        std::fprintf(stderr, "fuzz_value: %s\n", rating::fuzz::lastFailure().c_str());
        std::abort();
    }
    return 0;
}
