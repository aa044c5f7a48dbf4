// Seeded doubles for the tests of number conversions: random bit patterns
// (every magnitude, subnormals among them) and amounts made from the same
// random numbers by the caller.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rating::testing {

// Appends count rounds of one random finite non-zero bit pattern and one
// amount(random number) to values (xorshift64 from seed, the same every run).
template <typename Amount>
void addRandomDoubles(std::vector<double>& values, uint64_t seed, int count, Amount amount) {
    uint64_t x = seed;
    for (int i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        double v;
        std::memcpy(&v, &x, sizeof v);
        if (std::isfinite(v) && v != 0) values.push_back(v);
        values.push_back(amount(x));
    }
}

}  // namespace rating::testing
