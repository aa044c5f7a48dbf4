// money("12.50"): an amount written as decimal text, for the tables of test
// cases. A text that Money::parse refuses fails the test that wrote it.
#pragma once

#include <gtest/gtest.h>

#include <rating/Money.h>

namespace rating::testing {

inline Money money(const char* text) {
    Money m;
    EXPECT_TRUE(Money::parse(text, m)) << text;
    return m;
}

}  // namespace rating::testing
