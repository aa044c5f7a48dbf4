// Money: exact arithmetic, conversions from double with ties to even, overflow.
#include <cmath>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Money.h>

namespace rating {
namespace {

// Pins down Money as a 64-bit count of ten-thousandths: which operators exist, how doubles and
// text become one, and what happens at the ends of the range. CanMultiply and CanAdd are false by
// default, and their partial specializations win when the expression compiles, so a static_assert
// can demand that an operator is absent. The tests then run tables and limit values through
// fromDouble, parse, toString and the operators, with raw() and fromRaw giving access to the exact
// integer.
template <typename A, typename B, typename = void>
struct CanMultiply : std::false_type {};
template <typename A, typename B>
struct CanMultiply<A, B, std::void_t<decltype(std::declval<A>() * std::declval<B>())>> : std::true_type {};
template <typename A, typename B, typename = void>
struct CanAdd : std::false_type {};
template <typename A, typename B>
struct CanAdd<A, B, std::void_t<decltype(std::declval<A>() + std::declval<B>())>> : std::true_type {};

static_assert(!CanMultiply<Money, Money>::value, "Money * Money must not compile");
static_assert(!CanAdd<Money, Date>::value, "Money + Date must not compile");
// A double converts implicitly to int, so a plain operator taking an int would also accept a
// double and drop its fraction.
static_assert(!CanMultiply<Money, double>::value, "Money * double must not compile");
static_assert(CanMultiply<Money, int>::value);

TEST(MoneyFromDouble, RoundsToNearestTenThousandthWithTiesToEven) {
    struct {
        const char* name;
        double value;
        int64_t raw;
    } cases[] = {
        {"exact", 2.5, 25000},
        {"third", 70.0 / 30.0, 23333},
        {"tie down to even", 0.00025, 2},  // 2.5 ten-thousandths
        {"tie up to even", 0.00035, 4},    // 3.5 ten-thousandths
        {"negative tie", -0.00025, -2},
        {"below half", 1.23454, 12345},
        {"above half", 1.23456, 12346},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Money::fromDouble(c.value).raw(), c.raw);
    }
}

TEST(MoneyFromDouble, NonFiniteAndOutOfRangeRaiseOverflow) {
    // 1e15 is finite but needs 1e19 ten-thousandths, beyond the 64-bit limit of about 9.22e18.
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::nan(""), 1e15, -1e15}) {
        try {
            Money::fromDouble(v);
            ADD_FAILURE() << v;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), errors::kOverflow);
            EXPECT_EQ(e.description(), "Overflow");
        }
    }
    // This is 9223372036854770000 ten-thousandths, 5807 below the limit, so a range check that is
    // too strict fails here.
    EXPECT_NO_THROW(Money::fromDouble(922337203685477.0));
}

TEST(MoneyArithmetic, IsExactAndChecked) {
    Money a, b;
    ASSERT_TRUE(Money::parse("0.1", a));
    ASSERT_TRUE(Money::parse("0.2", b));
    EXPECT_EQ((a + b).toString(), "0.3");
    EXPECT_EQ((a * 3).toString(), "0.3");
    EXPECT_EQ((b - a - a).toString(), "0");
    EXPECT_THROW(Money::fromRaw(std::numeric_limits<int64_t>::max()) + Money::fromRaw(1), Error);
    EXPECT_THROW(Money::fromRaw(std::numeric_limits<int64_t>::min()) - Money::fromRaw(1), Error);
    // max / 2 + 1 is 2^62, and doubling it gives 2^63, one more than the largest raw value.
    EXPECT_THROW(Money::fromRaw(std::numeric_limits<int64_t>::max() / 2 + 1) * 2, Error);
    EXPECT_THROW(-Money::fromRaw(std::numeric_limits<int64_t>::min()), Error);
}

// "1.23445" is 12344.5 ten-thousandths, a tie that goes to the even 12344. The extra digit in
// "1.234451" lifts it above the tie to 12345, so parse has to take digits beyond the fifth place
// into account.
TEST(MoneyText, ParsesAndPrintsShortestExactDecimal) {
    struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"0", "0"},
        {"12.5", "12.5"},
        {"-3.25", "-3.25"},
        {"0.0001", "0.0001"},
        {"123.456", "123.456"},
        {"100", "100"},
        {"100.0000", "100"},
        {" +7.10 ", "7.1"},
        {"1.23455", "1.2346"},
        {"1.23445", "1.2344"},
        {"1.234451", "1.2345"},
        {"-0.5", "-0.5"},
        {"922337203685477.5807", "922337203685477.5807"},
        {"-922337203685477.5808", "-922337203685477.5808"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Money m;
        ASSERT_TRUE(Money::parse(c.text, m));
        EXPECT_EQ(m.toString(), c.printed);
    }
    Money m;
    for (const char* bad : {"", "abc", "1.2.3", "1e5", "922337203685477.5808", "--1", "."}) {
        EXPECT_FALSE(Money::parse(bad, m)) << bad;
    }
}

}  // namespace
}  // namespace rating
