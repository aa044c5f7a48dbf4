// libFuzzer entry: the CSV reader of rater (checks in
// checks/CsvCheck.cpp).
#include <cstdio>
#include <cstdlib>

#include "checks/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!rating::fuzz::checkCsv(data, size)) {
        std::fprintf(stderr, "fuzz_csv: %s\n", rating::fuzz::lastFailure().c_str());
        std::abort();
    }
    return 0;
}
