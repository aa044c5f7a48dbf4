// Service information responses: the answer of a service to a code through the
// statement prepared at start-up, the first row when there are several, "" when
// there is none, the message of a failed read with its result set closed; an
// answer read once per rating call (and once more when the call's savepoint
// opens), a failed read read again.
#include "data/modDBServiceInfo.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::injected;
using testing::Method;

class ServiceInfoTest : public DataTest {
protected:
    // Writes only to tblServiceInfoResponse, not the code table, and the same service and code may
    // be given twice.
    void answer(int32_t service, const char* code, const char* response) {
        insert("tblServiceInfoResponse", {{"ServiceKey", Value(service)},
                                          {"ServiceInfoCode", Value(code)},
                                          {"Response", Value(response)}});
    }
};

TEST_P(ServiceInfoTest, ReadsTheAnswerOfTheServiceToTheCode) {
    answer(10, "QTY", "5");
    answer(10, "START", "3");
    answer(11, "QTY", "7");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    struct Case {
        const char* name;
        // Held as a Value rather than an integer so that a case can pass Null.
        Value service;
        const char* code;
        const char* expected;
    };
    // Services and codes are crossed so that a query ignoring either one gives a wrong text:
    // service 11 must answer 7 to QTY, not the 5 of service 10, and nothing to START although
    // service 10 has an answer.
    const Case cases[] = {
        {"quantity of 10", Value(int32_t{10}), "QTY", "5"}, {"start of 10", Value(int32_t{10}), "START", "3"},
        {"quantity of 11", Value(int32_t{11}), "QTY", "7"}, {"no answer", Value(int32_t{11}), "START", ""},
        {"unknown service", Value(int32_t{99}), "QTY", ""}, {"null service", Value::null(), "QTY", ""},
    };
    // Clears the build made during initialization, which would otherwise spoil the zero expected
    // below.
    db().resetCounts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A leftover "old" would show that a read without a row left the caller's string
        // untouched.
        std::string response = "old";
        EXPECT_TRUE(blnGetServiceInfoResponse(c.service, c.code, response));
        EXPECT_EQ(response, c.expected);
    }
    // The statement was built once, at start-up; every read only runs it.
    EXPECT_EQ(db().count(Method::BuildQuery), 0);
    // One query and one close for each of the six cases, including the Null service and those that
    // find no row.
    EXPECT_EQ(db().count(Method::Query), 6);
    EXPECT_EQ(db().count(Method::CloseResultset), 6);
    EXPECT_TRUE(db().openResultsets().empty());
}

TEST_P(ServiceInfoTest, UsesTheFirstRowWhenThereAreSeveral) {
    answer(10, "QTY", "5");
    answer(10, "QTY", "6");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    std::string response;
    EXPECT_TRUE(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response));
    // Either answer is accepted, because the test does not rely on the order of rows with equal
    // keys.
    EXPECT_TRUE(response == "5" || response == "6") << response;
    // No advance means the second matching row is not visited.
    EXPECT_EQ(db().count(Method::MoveNext), 0);
}

TEST_P(ServiceInfoTest, AFailedReadReportsItsMessageAndClosesTheResultSet) {
    answer(10, "QTY", "5");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    // Set after initialization and on GetField, so the query has already opened a result set when
    // the failure comes, and that set must still be closed.
    db().failOnStatement(Method::GetField, "tblServiceInfoResponse");
    std::string response = "old";
    EXPECT_FALSE(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response));
    // The output is emptied on failure too, so a caller does not keep the earlier text.
    EXPECT_EQ(response, "");
    EXPECT_EQ(strErrorMessage(), injected("Unable to load service info response."));
    EXPECT_TRUE(db().openResultsets().empty());
    db().clearFailures();
}

TEST_P(ServiceInfoTest, AFailedStatementBuildReportsTheInitializerMessage) {
    attach();
    db().failOnStatement(Method::BuildQuery, "tblServiceInfoResponse");
    EXPECT_FALSE(blnInitializeServiceInfo(true));
    EXPECT_EQ(strErrorMessage(), injected("Unable to initialize service info database routines."));
    // The response statement is prepared before the codes are read, so a failed build leaves the
    // code query unbuilt.
    EXPECT_EQ(db().builtCount("FROM tblServiceInfo ORDER"), 0);
    db().clearFailures();
}

TEST_P(ServiceInfoTest, InitializingAgainWithoutForceTouchesNothing) {
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    db().resetCounts();
    // Without force, an initialized component returns true at once, with no call to the database
    // at all.
    EXPECT_TRUE(blnInitializeServiceInfo(false));
    EXPECT_EQ(db().totalCalls(), 0);
}

TEST_P(ServiceInfoTest, ANewDatabaseObjectGetsTheStatementBuiltAgain) {
    answer(10, "QTY", "5");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    // A second database object: the loaded codes stay, the statement is built on it.
    auto other = std::make_shared<testing::CountingDatabase>(raw_);
    // The new object wraps the same raw database, so the stored answer is still there, while its
    // own counters show only what this second start does.
    ASSERT_TRUE(testing::startComponent(other));
    EXPECT_EQ(other->builtCount("tblServiceInfoResponse"), 1);
    EXPECT_EQ(other->builtCount("FROM tblServiceInfo ORDER"), 0);
    std::string response;
    // This read uses the statement built on the second object.
    EXPECT_TRUE(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response));
    EXPECT_EQ(response, "5");
}

// Reads of a list of (service, code) asks inside one rating call; the number
// of times the database ran the response statement for them.
struct Ask {
    Value service;
    const char* code;
    const char* expected;
};

TEST_P(ServiceInfoTest, WithinACallEachAnswerIsReadOnce) {
    answer(10, "QTY", "5");
    answer(10, "qty", "6");
    answer(11, "QTY", "7");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    struct Case {
        const char* name;
        std::vector<Ask> asks;
        int reads;
    };
    const Value ten(int32_t{10});
    const Case cases[] = {
        {"the same answer three times", {{ten, "QTY", "5"}, {ten, "QTY", "5"}, {ten, "QTY", "5"}}, 1},
        {"another service", {{ten, "QTY", "5"}, {Value(int32_t{11}), "QTY", "7"}, {ten, "QTY", "5"}}, 2},
        {"the code in another letter case", {{ten, "QTY", "5"}, {ten, "qty", "6"}, {ten, "qty", "6"}}, 2},
        {"no answer is remembered too", {{ten, "NONE", ""}, {ten, "NONE", ""}}, 1},
        {"the key as another kind of value", {{ten, "QTY", "5"}, {Value(10.0), "QTY", "5"}}, 2},
        {"a null key is read every time", {{Value::null(), "QTY", ""}, {Value::null(), "QTY", ""}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().resetCounts();
        beginRatingCall();
        for (const Ask& a : c.asks) {
            std::string response = "old";
            EXPECT_TRUE(blnGetServiceInfoResponse(a.service, a.code, response));
            EXPECT_EQ(response, a.expected);
        }
        EXPECT_TRUE(endRatingCall(true));
        EXPECT_EQ(db().runCount("tblServiceInfoResponse"), c.reads);
        EXPECT_TRUE(db().openResultsets().empty());
    }
}

// Steps of calls on one service's answer: what the database holds before the
// step, whether its read fails, and how often the step's call reads it.
TEST_P(ServiceInfoTest, EachCallReadsAfreshAndAFailedReadIsNotRemembered) {
    answer(10, "QTY", "5");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    struct Step {
        const char* name;
        const char* stored;  // the answer set before the call; nullptr: unchanged
        bool fails;          // every read of the call fails
        int asks;
        int reads;
        const char* expected;
    };
    const Step steps[] = {
        {"a call asks twice, reads once", nullptr, false, 2, 1, "5"},
        {"the next call reads again", nullptr, false, 2, 1, "5"},
        {"an answer changed between calls is seen", "8", false, 2, 1, "8"},
        {"a failed read is read again in the call", nullptr, true, 2, 2, ""},
        {"and again by the next call", "9", false, 2, 1, "9"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.stored)
            testing::executeSql(
                raw(), std::string("UPDATE tblServiceInfoResponse SET Response = '") + step.stored + "'");
        if (step.fails) db().failOnStatement(Method::Query, "tblServiceInfoResponse");
        db().resetCounts();
        clearErrorMessage();
        beginRatingCall();
        for (int k = 0; k < step.asks; ++k) {
            std::string response = "old";
            EXPECT_EQ(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response), !step.fails);
            EXPECT_EQ(response, step.expected);
        }
        // A call that trapped a failed read fails.
        EXPECT_EQ(endRatingCall(true), !step.fails);
        EXPECT_EQ(db().runCount("tblServiceInfoResponse"), step.reads);
        db().clearFailures();
    }
}

// An answer read before the call's savepoint opened is read again inside it
// (the savepoint's transaction may see a later state), then remembered there.
TEST_P(ServiceInfoTest, TheCallsSavepointStartsTheMemoryAfresh) {
    answer(10, "QTY", "5");
    attach();
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    beginRatingCall();
    std::string response;
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response));
    EXPECT_EQ(db().runCount("tblServiceInfoResponse"), 1);
    beginCallWrite();
    for (int k = 0; k < 2; ++k) {
        EXPECT_TRUE(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response));
        EXPECT_EQ(response, "5");
    }
    EXPECT_EQ(db().runCount("tblServiceInfoResponse"), 2);
    EXPECT_TRUE(endRatingCall(true));
}

INSTANTIATE_TEST_SUITE_P(Backends, ServiceInfoTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
