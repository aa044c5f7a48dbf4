// FaultInjectingDatabase: numbers every call made through it (all methods
// together, from 1) and makes chosen calls raise an Error, either only call k
// or every call from k on (the database gone for good). Used to fail the k-th
// call of a whole scenario for every k.
#pragma once

#include <cstdint>
#include <string>

#include "support/DatabaseDecorators.h"

namespace rating::testing {

class FaultInjectingDatabase : public CountingDatabase {
public:
    enum class Mode { Off, OnlyK, FromK };

    explicit FaultInjectingDatabase(std::shared_ptr<Database> inner) : CountingDatabase(std::move(inner)) {}

    // From now on, call k (counted from the first call through this object)
    // fails, or every call from k on. Mode Off injects nothing.
    void arm(Mode mode, int64_t k) {
        mode_ = mode;
        k_ = k;
    }
    void disarm() { mode_ = Mode::Off; }

    // Calls made so far, failed ones included.
    int64_t calls() const { return calls_; }
    int64_t injected() const { return injected_; }
    // The number of the first call that was made to fail (0 when none).
    int64_t firstInjected() const { return firstInjected_; }
    // The description of the first Error raised ("" when none).
    const std::string& firstDescription() const { return firstDescription_; }
    // The statement text the first failed call concerned ("" when none or no statement).
    const std::string& firstText() const { return firstText_; }
    // The description of the Error raised for call k of method m.
    static std::string description(int64_t k, Method m);

protected:
    void before(Method m, const std::string& text, const std::string& column) override;

private:
    Mode mode_ = Mode::Off;
    int64_t k_ = 0;
    int64_t calls_ = 0;
    int64_t injected_ = 0;
    int64_t firstInjected_ = 0;
    std::string firstDescription_;
    std::string firstText_;
};

}  // namespace rating::testing
