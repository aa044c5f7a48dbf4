// The promotion service type maps and the service type description they give:
// the last matching map in list order wins, a blank service period matches
// every period, an empty description is passed over, comparisons are exact.
#include "data/modDBServiceType.h"

#include <string>

#include <gtest/gtest.h>

#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;

// Seeds two service types and six promotion maps. The maps cover a blank and an exact period, a
// blank promotion, an empty description and a type missing from tblServiceType, so each case below
// can be traced to its rows.
class ServiceTypeDescriptionTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        insert("tblServiceType", {{"ServiceType", Value("CELL")}, {"Description", Value("Cell phone")}});
        insert("tblServiceType", {{"ServiceType", Value("LAND")}, {"Description", Value("Land line")}});
        promo("SPRING", "CELL", "", "Spring phone");
        promo("SPRING", "CELL", "M", "Spring phone, monthly");
        promo("SPRING", "LAND", "", "Spring line");
        promo("SPRING", "LAND", "Y", "");  // empty: passed over
        promo("", "LAND", "", "Line without promotion");
        promo("FALL", "GONE", "", "Fall extra");
    }
    // Blanks go in as empty text, not as Null: an empty promotion or period is a value the
    // matching works with.
    void promo(const char* promotion, const char* type, const char* period, const char* description) {
        insert("tblPromotionServiceTypeMap", {{"PromotionID", Value(promotion)},
                                              {"ServiceType", Value(type)},
                                              {"ServicePeriod", Value(period)},
                                              {"Description", Value(description)}});
    }
};

TEST_P(ServiceTypeDescriptionTest, LoadsTheMapsInStatementOrder) {
    attach();
    ASSERT_TRUE(blnInitializeServiceTypes(true));
    // This includes the map with the empty description: it is passed over when a description is
    // worked out, not when the maps are loaded.
    ASSERT_EQ(PromotionServiceTypeMaps().count(), 6);
    // Position 1 is the first. The blank promotion was inserted fifth and comes first here, so the
    // order is the statement's and not that of insertion.
    const typPromotionServiceTypeMap& first = PromotionServiceTypeMaps()[1];
    EXPECT_EQ(first.PromotionID, "");
    EXPECT_EQ(first.ServiceType, "LAND");
    EXPECT_EQ(first.Description, "Line without promotion");
}

TEST_P(ServiceTypeDescriptionTest, WordsTheServiceTypeForThePromotion) {
    attach();
    ASSERT_TRUE(blnInitializeServiceTypes(true));
    struct Case {
        const char* name;
        const char* promotion;
        const char* type;
        const char* period;
        const char* expected;
    };
    // For SPRING, CELL and M both the blank-period map and the M map match, and the later one
    // wins; for Q just the first matches. For SPRING, LAND and Y the later match is empty, so
    // "Spring line" stands. With "cell" no map matches, but the type's own text is still found, as
    // that lookup ignores case.
    const Case cases[] = {
        {"no promotion and no blank-promotion map", "", "CELL", "M", "Cell phone"},
        {"a blank promotion map applies only without a promotion", "", "LAND", "M", "Line without promotion"},
        {"blank period map applies to every period", "SPRING", "CELL", "Q", "Spring phone"},
        {"the exact period map later in the list wins", "SPRING", "CELL", "M", "Spring phone, monthly"},
        {"an empty description is passed over", "SPRING", "LAND", "Y", "Spring line"},
        {"promotion case counts", "spring", "CELL", "M", "Cell phone"},
        {"service type case counts for maps", "SPRING", "cell", "M", "Cell phone"},
        {"an unknown promotion gives the type's own text", "WINTER", "LAND", "M", "Land line"},
        {"a type only in a map", "FALL", "GONE", "M", "Fall extra"},
        {"a type nowhere", "", "NONE", "M", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strGetServiceTypeDescription(c.promotion, c.type, c.period), c.expected);
    }
}

TEST_P(ServiceTypeDescriptionTest, ReadsTheMapsOnlyAfterTheServiceTypesLoaded) {
    attach();
    // The fragment fits the query on tblServiceType but not one on tblPromotionServiceTypeMap, so
    // the zero count below means the second load was not begun.
    db().failOnStatement(testing::Method::Query, "tblServiceType ORDER");
    EXPECT_FALSE(blnInitializeServiceTypes(true));
    EXPECT_EQ(db().builtCount("tblPromotionServiceTypeMap"), 0);
    db().clearFailures();
}

INSTANTIATE_TEST_SUITE_P(Backends, ServiceTypeDescriptionTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
