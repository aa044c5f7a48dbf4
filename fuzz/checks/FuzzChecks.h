// Checks behind the fuzz targets: each takes one input and returns true when
// every property it states holds. The libFuzzer entry points abort on false;
// the corpus replay test runs the same checks over the committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rating::fuzz {

// Profile reader over arbitrary file contents, with section, key, default and
// buffer size taken from the input.
bool checkProfile(const uint8_t* data, size_t size);
// Value text conversions: parseNumber, isNumeric, toText round trips, the
// integer, Money and date conversions, Money text and Money formatting.
bool checkValue(const uint8_t* data, size_t size);
// The CSV reader of rater: same input same records, and records written back
// as CSV read back as the same records.
bool checkCsv(const uint8_t* data, size_t size);

// Why the last check on this thread returned false ("" when it did not).
const std::string& lastFailure();

namespace detail {
// Records the reason of a failed property and returns false.
bool fail(const std::string& why);
void clearFailure();
}  // namespace detail

}  // namespace rating::fuzz
