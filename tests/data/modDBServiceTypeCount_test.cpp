// Service type counts and service positions of one customer: only held
// services count, lists ordered by start date then key, read once per customer,
// and a failed read that forgets what it half-read.
#include "data/modDBServiceTypeCount.h"

#include <string>

#include <gtest/gtest.h>

#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::duplicateKey;
using testing::injected;
using testing::Method;

// Seeds tblService with the services of two customers before a test calls attach(). The expected
// counts, orders and positions below are worked out from these rows, so a row added to SetUp() can
// change several tests at once; the test of types alike but for case inserts its extra row itself,
// before attach().
class ServiceTypeCountTest : public DataTest {
protected:
    void service(int32_t key, int32_t customer, const char* type, const char* status, Date start) {
        insert("tblService", {{"ServiceKey", Value(key)},
                              {"CustomerKey", Value(customer)},
                              {"ServiceType", Value(type)},
                              {"Status", Value(status)},
                              {"StartDate", Value(start)}});
    }
    void SetUp() override {
        DataTest::SetUp();
        // Keys 9 and 3 share a start date and go in with the higher key first, so the insertion
        // order 7, 9, 3 cannot pass for the expected 3, 9, 7. Key 4 has the earliest date of the
        // type and would head the list if its status X were not left out.
        service(7, 1, "CELL", "A", Date::fromYmd(2001, 1, 1));
        service(9, 1, "CELL", "R", Date::fromYmd(2000, 6, 1));
        service(3, 1, "CELL", "N", Date::fromYmd(2000, 6, 1));
        service(4, 1, "CELL", "X", Date::fromYmd(1999, 1, 1));  // not held
        service(5, 1, "LAND", "O", Date::fromYmd(2002, 1, 1));
        service(6, 1, "LAND", "C", Date::fromYmd(2002, 1, 1));  // not held
        service(8, 2, "CELL", "A", Date::fromYmd(2003, 1, 1));
    }
    // Joins the keys in list order, so one comparison checks both which services are in the list
    // and how they are ordered.
    static std::string keys(const typServiceList& list) {
        std::string s;
        for (const Value& k : list.ServiceKeys) s += (s.empty() ? "" : ",") + k.toText();
        return s;
    }
};

TEST_P(ServiceTypeCountTest, CountsTheHeldServicesPerType) {
    attach();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    ASSERT_EQ(ServiceTypeCounts().count(), 2);
    // Statuses A, R and N of keys 7, 9 and 3 count and X of key 4 does not, which makes 3. The
    // type is asked for in lower case because the lookup ignores case.
    EXPECT_EQ(ServiceTypeCounts()[lngFindServiceTypeCount("cell")].ServiceTypeCount, 3);
    EXPECT_EQ(ServiceTypeCounts()[lngFindServiceTypeCount("LAND")].ServiceTypeCount, 1);
    // Positions start at 1, so 0 can say that the type has no record; check for it before using
    // the result as an index.
    EXPECT_EQ(lngFindServiceTypeCount("NONE"), 0);
}

TEST_P(ServiceTypeCountTest, OrdersTheServicesOfATypeByStartDateThenKey) {
    attach();
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "CELL", false));
    const typServiceList& list = ServiceLists()[lngFindServiceList("CELL")];
    EXPECT_EQ(list.lngServiceCount, 3);
    EXPECT_EQ(keys(list), "3,9,7");
    struct Case {
        const char* name;
        Value key;
        int32_t position;
    };
    // Position 0 covers several causes: a service whose status is not held, one that belongs to
    // another customer, and a Null key, which is answered without an error.
    const Case cases[] = {
        {"key 3", Value(int32_t{3}), 1},
        {"key 9", Value(int32_t{9}), 2},
        {"key 7", Value(int32_t{7}), 3},
        {"a service not held", Value(int32_t{4}), 0},
        {"another customer's", Value(int32_t{8}), 0},
        {"a Null key", Value::null(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lngFindServicePosition("CELL", c.key), c.position);
    }
    EXPECT_EQ(lngFindServicePosition("LAND", Value(int32_t{5})), 0);  // that list is not loaded
}

TEST_P(ServiceTypeCountTest, ReadsTheCountsOnceForTheSameCustomer) {
    attach();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    // Same customer and no forced read: this call is answered by the records the first one left.
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 1);
    // The answer from memory still closes a result set, with handle 0.
    EXPECT_EQ(db().closedResultsets().back(), 0);
    // True forces a read even for the customer already held.
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), true));
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 2);
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{2}), false));
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 3);
    // Customer 2 has the one CELL service. Customer 1's CELL and LAND records must be gone, or its
    // counts would be taken for customer 2's.
    EXPECT_EQ(ServiceTypeCounts().count(), 1);
    EXPECT_EQ(ServiceTypeCounts()[1].ServiceTypeCount, 1);
}

TEST_P(ServiceTypeCountTest, KeepsTheListsOfOneCustomerSideBySide) {
    attach();
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "CELL", false));
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "LAND", false));
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "cell", false));  // held already
    // Three loads but two runs: the third asks for "cell" and finds the CELL list, as types are
    // compared without regard to case.
    EXPECT_EQ(db().runCount("tblService.ServiceType = [Service Type]"), 2);
    EXPECT_EQ(ServiceLists().count(), 2);
    EXPECT_EQ(lngFindServicePosition("LAND", Value(int32_t{5})), 1);
    // Another customer drops both lists first.
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{2}), "CELL", false));
    EXPECT_EQ(ServiceLists().count(), 1);
    EXPECT_EQ(lngFindServiceList("LAND"), 0);
    EXPECT_EQ(lngFindServicePosition("CELL", Value(int32_t{8})), 1);
}

// The two loads treat a type without rows differently. The count read returns nothing for it, so
// there is no record, while the list load keeps an empty record that shows the type was asked for.
// Customer 2 has no LAND service.
TEST_P(ServiceTypeCountTest, ATypeWithoutServicesHasNoCountButAnEmptyList) {
    attach();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{2}), false));
    EXPECT_EQ(lngFindServiceTypeCount("LAND"), 0);
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{2}), "LAND", false));
    const int32_t p = lngFindServiceList("LAND");
    ASSERT_GE(p, 1);
    EXPECT_EQ(ServiceLists()[p].lngServiceCount, 0);
}

TEST_P(ServiceTypeCountTest, AFailedCountReadForgetsTheCustomer) {
    attach();
    // A good read comes first, so that there are counts in memory which a failed reread could
    // wrongly go on answering from.
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    db().failOnStatement(Method::MoveNext, "COUNT(tblService.ServiceKey)");
    EXPECT_FALSE(blnLoadServiceTypeCounts(Value(int32_t{1}), true));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load service type counts."));
    EXPECT_TRUE(db().openResultsets().empty());
    db().clearFailures();
    // The next read for the same customer goes to the database again.
    db().resetCounts();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    // The load was not forced, so the one run shows that the customer key held before the failure
    // no longer matches.
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 1);
    EXPECT_EQ(ServiceTypeCounts().count(), 2);
}

// A row whose count cannot be read leaves no record for its type behind.
TEST_P(ServiceTypeCountTest, ARowWhoseCountFailsToReadLeavesNoRecord) {
    attach();
    db().failOnStatement(Method::GetField, "COUNT(tblService.ServiceKey)", "ServiceTypeCount");
    EXPECT_FALSE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load service type counts."));
    // The count is unreadable on the first row, so no record may exist; one left behind would be
    // found by its type and give a count that was not read.
    EXPECT_EQ(ServiceTypeCounts().count(), 0);
    EXPECT_EQ(lngFindServiceTypeCount("cell"), 0);
    EXPECT_TRUE(db().openResultsets().empty());
}

// Service types are keys without regard to case: a customer holding two
// types alike but for case cannot have its counts read.
TEST_P(ServiceTypeCountTest, TypesAlikeButForCaseFailTheCountRead) {
    // Customer 1 now holds CELL three times and cell once. The two groups are not added up to 4:
    // the second one read clashes with the key of the first.
    service(10, 1, "cell", "A", Date::fromYmd(2004, 1, 1));
    attach();
    EXPECT_FALSE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    EXPECT_EQ(strErrorMessage(), duplicateKey("Unable to load service type counts."));
    EXPECT_TRUE(db().openResultsets().empty());
    // The other customer's counts are read as ever.
    clearErrorMessage();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{2}), false));
    EXPECT_EQ(ServiceTypeCounts()[lngFindServiceTypeCount("Cell")].ServiceTypeCount, 1);
}

TEST_P(ServiceTypeCountTest, AFailedListReadDropsThePartialRecordAndForgetsTheCustomer) {
    attach();
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "LAND", false));
    // The second row of the CELL list fails.
    db().failNthCall(Method::MoveNext, 2);
    EXPECT_FALSE(blnLoadServiceList(Value(int32_t{1}), "CELL", false));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load service list for service type."));
    EXPECT_EQ(lngFindServiceList("CELL"), 0);
    // The half-filled CELL record is taken out again, while the finished LAND record stays in the
    // array: the count is 1, not 0 or 2.
    EXPECT_EQ(ServiceLists().count(), 1);
    EXPECT_TRUE(db().openResultsets().empty());
    db().clearFailures();
    db().resetCounts();
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "CELL", false));
    EXPECT_EQ(db().runCount("tblService.ServiceType = [Service Type]"), 1);
    EXPECT_EQ(keys(ServiceLists()[lngFindServiceList("CELL")]), "3,9,7");
}

// After a failed read nothing of it answers a later call, not even one whose
// customer key is Null like the key the failure left: that call reads the
// database (where a Null customer holds nothing).
TEST_P(ServiceTypeCountTest, AFailedCountReadAnswersNoLaterCallForANullCustomer) {
    attach();
    // The first row is read, moving to the second fails.
    db().failOnStatement(Method::MoveNext, "COUNT(tblService.ServiceKey)");
    EXPECT_FALSE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load service type counts."));
    EXPECT_EQ(ServiceTypeCounts().count(), 0);
    db().clearFailures();
    db().resetCounts();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value::null(), false));
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 1);
    EXPECT_EQ(ServiceTypeCounts().count(), 0);
    EXPECT_EQ(lngFindServiceTypeCount("CELL"), 0);
    // Read once, a Null customer's counts are held like any other customer's.
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value::null(), false));
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 1);
}

TEST_P(ServiceTypeCountTest, AFailedListReadAnswersNoLaterCallForANullCustomer) {
    attach();
    // This LAND list is complete when the CELL read fails and, as in the failed list read above,
    // stays in the array. It is the record that must not answer later.
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "LAND", false));
    db().failOnStatement(Method::MoveNext, "tblService.ServiceType = [Service Type]");
    EXPECT_FALSE(blnLoadServiceList(Value(int32_t{1}), "CELL", false));
    EXPECT_EQ(strErrorMessage(), injected("Unable to load service list for service type."));
    db().clearFailures();
    db().resetCounts();
    // Customer 1's LAND list does not answer for a Null customer.
    ASSERT_TRUE(blnLoadServiceList(Value::null(), "LAND", false));
    EXPECT_EQ(db().runCount("tblService.ServiceType = [Service Type]"), 1);
    // The one list is the Null customer's empty LAND list; customer 1's was dropped. Had it been
    // kept, key 5 would be found at position 1 below.
    EXPECT_EQ(ServiceLists().count(), 1);
    EXPECT_EQ(ServiceLists()[lngFindServiceList("LAND")].lngServiceCount, 0);
    EXPECT_EQ(lngFindServicePosition("LAND", Value(int32_t{5})), 0);
}

TEST_P(ServiceTypeCountTest, AfterInitializeANullCustomerIsReadFromTheDatabase) {
    attach();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "CELL", false));
    ASSERT_TRUE(blnInitializeServiceTypeCounts());
    db().resetCounts();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value::null(), false));
    ASSERT_TRUE(blnLoadServiceList(Value::null(), "CELL", false));
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 1);
    EXPECT_EQ(db().runCount("tblService.ServiceType = [Service Type]"), 1);
    EXPECT_EQ(lngFindServiceTypeCount("CELL"), 0);
    EXPECT_EQ(lngFindServicePosition("CELL", Value(int32_t{3})), 0);
}

TEST_P(ServiceTypeCountTest, InitializeForgetsTheHeldCustomers) {
    attach();
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    ASSERT_TRUE(blnInitializeServiceTypeCounts());
    // One build for the count statement and one for the list statement, both from the explicit
    // initialize call, as attach() leaves the counters at zero.
    EXPECT_EQ(db().builtCount("tblService"), 2);
    ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), false));
    // One run before initializing and one after, since the counters are not reset in between.
    EXPECT_EQ(db().runCount("COUNT(tblService.ServiceKey)"), 2);
}

TEST_P(ServiceTypeCountTest, AFailedStatementBuildReportsItsMessage) {
    attach();
    db().failOnStatement(Method::BuildQuery, "tblService");
    EXPECT_FALSE(blnInitializeServiceTypeCounts());
    EXPECT_EQ(strErrorMessage(), injected("Unable to initialize service type count database routines."));
    db().clearFailures();
}

// Runs each test of the suite once per backend name, so a new TEST_P needs no entry here, but its
// expectations must hold on every backend.
INSTANTIATE_TEST_SUITE_P(Backends, ServiceTypeCountTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
