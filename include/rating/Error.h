// Error: the exception every failure of the rating library is raised as.
// It carries a 32-bit number and a description, like the errors of the
// database object; the component's own run-time failures take their numbers
// and descriptions from the table below.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rating {

class Error : public std::runtime_error {
public:
    Error(int32_t number, std::string description)
        : std::runtime_error(description), number_(number), description_(std::move(description)) {}

    int32_t number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }

private:
    int32_t number_;
    std::string description_;
};

// The component's own run-time failures. Numbers follow the classic
// run-time error numbering so that hosts that know it read them the same way.
namespace errors {
inline constexpr int32_t kSubscriptOutOfRange = 9;
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kDivisionByZero = 11;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kDuplicateKey = 457;
inline constexpr int32_t kNotInitialized = 91;
// A std::exception that is not an Error (a library failure) is reported with this number.
inline constexpr int32_t kInternal = 51;
// Opening and starting (openDatabase, Main::initialize): a database or settings
// file that does not exist ("File not found"), and one that exists but cannot
// be read as one (a folder, no permission, bytes that are no text: "Path/File
// access error"). An adapter's own failure keeps the adapter's number.
inline constexpr int32_t kFileNotFound = 53;
inline constexpr int32_t kFileAccess = 75;
// Start-up failed and the error text names no number of its own (the
// messages of a failed Initialize carry the number of the error behind them).
inline constexpr int32_t kStartupFailed = 1000;
}  // namespace errors

[[noreturn]] void raiseOverflow();
[[noreturn]] void raiseDivisionByZero();
[[noreturn]] void raiseTypeMismatch();
[[noreturn]] void raiseInvalidUseOfNull();
[[noreturn]] void raiseDuplicateKey();
[[noreturn]] void raiseSubscriptOutOfRange();

// Inside a catch block: the exception being handled as an Error. A std::bad_alloc
// becomes "Out of memory"; any other std::exception keeps its what() text with
// number errors::kInternal; anything else becomes "Unknown error".
Error caughtError();

}  // namespace rating
#pragma GCC visibility pop
