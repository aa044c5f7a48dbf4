// Rate item selection, one item per rate category, with the categories' items
// interleaved in the candidate list: each category keeps its own winner (the
// highest priority, the earliest among equals) wherever its items stand.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

TEST(SelectionCategories, EachCategoryKeepsItsOwnWinnerWhereverItsItemsStand) {
    struct Item {
        const char* description;
        const char* category;
        int32_t priority;
    };
    struct Case {
        const char* name;
        std::vector<Item> items;  // in candidate list order
        const char* expected;
    };
    const Case cases[] = {
        {"alternating categories",
         {{"a1", "A", 3}, {"b1", "B", 5}, {"a2", "A", 4}, {"b2", "B", 5}, {"a3", "A", 4}},
         "b1,a2"},
        {"a later item of higher priority replaces an earlier winner",
         {{"a1", "A", 2}, {"a2", "A", 1}, {"b1", "B", 1}, {"a3", "A", 3}},
         "b1,a3"},
        {"categories differing in case are two categories",
         {{"a1", "A", 1}, {"x1", "a", 1}, {"a2", "A", 2}, {"x2", "a", 1}},
         "x1,a2"},
        {"uncategorised items all stay", {{"n1", "", 1}, {"a1", "A", 1}, {"n2", "", 9}}, "n1,a1,n2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            for (const Item& it : c.items)
                s.addItem({{"Description", Value(it.description)},
                           {"RateItemType", Value("2")},
                           {"CurrencyAmount", Value(Money::fromInteger(1))},
                           {"RateCategory", Value(it.category)},
                           {"RatePriority", Value(it.priority)}});
            s.start();
            RateCall call;
            call.rateItemType = "2";
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(chargedItems(r), c.expected);
        });
    }
}

}  // namespace
}  // namespace rating::testing
