// Usage balance postings: the balance moves by the unit amount with its sign,
// a history row records each posting, a missing balance row is no failure, the
// statements are built once, a failed history insert leaves the update, and a
// posting that would make the balance infinite writes nothing.
#include "data/modDBUsageBalance.h"

#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::injected;
using testing::Method;

const Value kCustomer(int32_t{1});
const Date kPostDate = Date::fromYmd(2024, 1, 31);

// Each test starts inside a rating call: SetUp() attaches the component and begins the call,
// TearDown() ends it. Postings are made under that call, which is what lets a failed call take
// them back.
class UsageBalanceTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        insert("tblUsageBalance",
               {{"CustomerKey", kCustomer}, {"BalanceType", Value("MIN")}, {"CurrentBalance", Value(100.0)}});
        // The same balance type for another customer, so an update that matched on the type alone
        // would show up here.
        insert("tblUsageBalance", {{"CustomerKey", Value(int32_t{2})},
                                   {"BalanceType", Value("MIN")},
                                   {"CurrentBalance", Value(100.0)}});
        // The balances are stored before the call begins, so undoing the call brings customer 1
        // back to 100 rather than removing the row.
        attach();
        beginRatingCall();
    }
    void TearDown() override {
        // The result is not checked: a test may have ended its call itself, as
        // AFailedRatingCallUndoesItsPostings does.
        endRatingCall(true);
        DataTest::TearDown();
    }
    static typRateItem item(const char* balanceType, double units, Money amount) {
        typRateItem r;
        r.BalanceType = balanceType;
        r.UnitAmount = Value(units);
        r.CurrencyAmount = Value(amount);
        return r;
    }
    // Reads through raw(), past the wrapper that injects failures and counts statements.
    // AFailedBalanceReadWritesNothing depends on this: its injected failure is still set and
    // matches this very SELECT.
    double balance(int32_t customer, const char* type) {
        return testing::queryValue(raw(),
                                   "SELECT CurrentBalance FROM tblUsageBalance WHERE CustomerKey = " +
                                       std::to_string(customer) + " AND BalanceType = '" + type + "'",
                                   "CurrentBalance", dbtype::kDouble)
            .toDouble();
    }
    // Counts the rows of all customers, so a loop over several customers has to compare with the
    // number before its posting.
    int historyRows() { return testing::countRows(raw(), "tblUsageBalanceHistory"); }
};

TEST_P(UsageBalanceTest, AddsTheUnitsToTheBalanceAndRecordsThePosting) {
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 60, Money::fromRaw(125000))));
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 160.0);
    EXPECT_DOUBLE_EQ(balance(2, "MIN"), 100.0);
    // There must be exactly one row, because the SELECT below has no condition to pick out this
    // posting.
    ASSERT_EQ(historyRows(), 1);
    Database& d = raw();
    const char* sql = "SELECT * FROM tblUsageBalanceHistory";
    EXPECT_EQ(testing::queryValue(d, sql, "CustomerKey", dbtype::kKey).toInt32(), 1);
    EXPECT_EQ(testing::queryValue(d, sql, "BalanceType", dbtype::kText).toText(), "MIN");
    EXPECT_EQ(testing::queryValue(d, sql, "PostDate", dbtype::kDate).toDate(), kPostDate);
    EXPECT_EQ(testing::queryValue(d, sql, "CurrencyAmount", dbtype::kMoney).toMoney(),
              Money::fromRaw(125000));
    EXPECT_DOUBLE_EQ(testing::queryValue(d, sql, "UnitAmount", dbtype::kDouble).toDouble(), 60.0);
}

TEST_P(UsageBalanceTest, ANegativeAmountLowersTheBalance) {
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", -15, Money())));
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 85.0);
}

TEST_P(UsageBalanceTest, ACustomerWithoutABalanceOfTheTypeStillGetsTheHistoryRow) {
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("SMS", 10, Money())));
    // Still the two rows from SetUp(): the update matches nothing and no SMS balance is created.
    EXPECT_EQ(testing::countRows(raw(), "tblUsageBalance"), 2);
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 100.0);
    EXPECT_EQ(historyRows(), 1);
}

TEST_P(UsageBalanceTest, TwoPostingsBuildEachStatementOnce) {
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 1, Money())));
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 2, Money())));
    // Built at the first posting on this database object, then reused.
    EXPECT_EQ(db().builtCount("UPDATE tblUsageBalance"), 1);
    EXPECT_EQ(db().builtCount("INSERT INTO tblUsageBalanceHistory"), 1);
    // Built once, run twice: 100 + 1 + 2 gives 103.
    EXPECT_EQ(db().runCount("UPDATE tblUsageBalance"), 2);
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 103.0);
    EXPECT_EQ(historyRows(), 2);
}

TEST_P(UsageBalanceTest, ANewDatabaseObjectGetsTheStatementsBuiltOnItAgain) {
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 1, Money())));
    // Keeps the first posting, so that the final 103 shows both objects working on the same
    // database.
    endRatingCall(true);
    // A start-up on another object over the same database: the handles of
    // the first object mean nothing to it.
    auto other = std::make_shared<testing::FailingDatabase>(raw_);
    ASSERT_TRUE(testing::startComponent(other));
    beginRatingCall();
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 2, Money())));
    EXPECT_EQ(other->builtCount("UPDATE tblUsageBalance"), 1);
    EXPECT_EQ(other->builtCount("INSERT INTO tblUsageBalanceHistory"), 1);
    // db() still names the first object; its count stays at 1 because the second posting went
    // through the other one.
    EXPECT_EQ(db().runCount("UPDATE tblUsageBalance"), 1);
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 103.0);
    EXPECT_EQ(historyRows(), 2);
}

TEST_P(UsageBalanceTest, AFailedHistoryInsertLeavesTheBalanceUpdatedAndFailsTheCall) {
    db().failOnStatement(Method::Execute, "INSERT INTO tblUsageBalanceHistory");
    EXPECT_FALSE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 60, Money())));
    EXPECT_EQ(strErrorMessage(), injected("Unable to add usage balance history."));
    // 100 + 60 stays in place: the posting itself undoes nothing. Taking the update back is left
    // to the caller, who ends the rating call with false.
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 160.0);
    EXPECT_EQ(historyRows(), 0);
    db().clearFailures();
}

TEST_P(UsageBalanceTest, AFailedUpdateWritesNoHistory) {
    db().failOnStatement(Method::Execute, "UPDATE tblUsageBalance");
    EXPECT_FALSE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 60, Money())));
    EXPECT_EQ(strErrorMessage(), injected("Unable to update usage balance."));
    // The update runs before the history insert, and its failure ends the posting there.
    EXPECT_EQ(historyRows(), 0);
    db().clearFailures();
}

TEST_P(UsageBalanceTest, AnAmountThatIsNoNumberFailsAfterTheBalanceUpdate) {
    typRateItem r = item("MIN", 5, Money());
    r.CurrencyAmount = Value::null();
    // A Null amount raises an Error instead of returning false, so a caller has to expect both
    // kinds of failure. The amount is needed for the history row, after the update has run: 100 +
    // 5 = 105 is already stored.
    EXPECT_THROW(blnPostUsageBalance(kCustomer, kPostDate, r), Error);
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 105.0);
    EXPECT_EQ(historyRows(), 0);
}

// The new balance is checked as the amount is: a posting that would make it
// infinite raises the overflow Error before anything is written.
TEST_P(UsageBalanceTest, APostingThatWouldMakeTheBalanceInfiniteRaisesOverflowAndWritesNothing) {
    struct Row {
        const char* name;
        double opening;
        double units;
        bool overflows;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The largest double is about 1.798e308. 1.7e308 + 1.0e308 passes it; 1.0e308 + 7.0e307 =
    // 1.7e308 does not. In the last row the sum shrinks to about 7.0e307, so a large amount alone
    // is no overflow. Infinity plus 1 stays infinite and is refused as well.
    const Row rows[] = {
        {"beyond the largest double", 1.7e308, 1.0e308, true},
        {"below the most negative double", -1.7e308, -1.0e308, true},
        {"a balance already infinite", inf, 1.0, true},
        {"close to the largest double, still finite", 1.0e308, 7.0e307, false},
        {"a large credit to a large balance", 1.7e308, -1.0e308, false},
    };
    int32_t customer = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A customer of its own for each row, 11 to 15, so no row starts from a balance another
        // has moved.
        ++customer;
        insert("tblUsageBalance", {{"CustomerKey", Value(customer)},
                                   {"BalanceType", Value("MIN")},
                                   {"CurrentBalance", Value(row.opening)}});
        db().resetCounts();
        const int historyBefore = historyRows();
        if (row.overflows) {
            try {
                blnPostUsageBalance(Value(customer), kPostDate, item("MIN", row.units, Money()));
                ADD_FAILURE() << "no Error raised";
            } catch (const Error& e) {
                EXPECT_EQ(e.number(), errors::kOverflow);
            }
            EXPECT_EQ(balance(customer, "MIN"), row.opening);
            EXPECT_EQ(historyRows(), historyBefore);
            EXPECT_EQ(db().runCount("UPDATE tblUsageBalance"), 0);
            // The check comes before the call's savepoint is opened. Keep the overflowing rows
            // first in the table: after a finite posting the savepoint may be open already, and a
            // zero here would prove less.
            EXPECT_EQ(db().count(Method::Savepoint), 0);
        } else {
            ASSERT_TRUE(blnPostUsageBalance(Value(customer), kPostDate, item("MIN", row.units, Money())));
            EXPECT_EQ(balance(customer, "MIN"), row.opening + row.units);
            EXPECT_EQ(historyRows(), historyBefore + 1);
        }
    }
}

TEST_P(UsageBalanceTest, AFailedBalanceReadWritesNothing) {
    db().failOnStatement(Method::Query, "SELECT CurrentBalance FROM tblUsageBalance");
    EXPECT_FALSE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 60, Money())));
    // The read of the old balance is part of the update step, so its failure carries the update's
    // message.
    EXPECT_EQ(strErrorMessage(), injected("Unable to update usage balance."));
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 100.0);
    EXPECT_EQ(historyRows(), 0);
    EXPECT_TRUE(db().openResultsets().empty());
    db().clearFailures();
}

TEST_P(UsageBalanceTest, AFailedRatingCallUndoesItsPostings) {
    ASSERT_TRUE(blnPostUsageBalance(kCustomer, kPostDate, item("MIN", 60, Money())));
    EXPECT_EQ(db().count(Method::Savepoint), 1);
    // Ending with false undoes the work back to the savepoint the posting opened, and itself
    // returns false.
    EXPECT_FALSE(endRatingCall(false));
    EXPECT_DOUBLE_EQ(balance(1, "MIN"), 100.0);
    EXPECT_EQ(historyRows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, UsageBalanceTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
