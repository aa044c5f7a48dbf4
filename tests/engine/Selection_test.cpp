// Rate item selection through Main: status, validity dates, service tiers by
// position and by count, one item per rate category, quantity minimums, and
// the reads it makes only when a marked item needs them.
#include <gtest/gtest.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "data/modDBRate.h"
#include "engine/modRate.h"
#include "support/DatabaseDecorators.h"
#include "support/RatingScenario.h"

namespace rating::testing {
namespace {

// Every item has the price 1, so in these tests a charge shows which item was selected; amounts
// matter only where a modifier or a quantity is involved.
Row oneTime(const char* description, Row extra = {}) {
    Row row = {{"Description", Value(description)},
               {"RateItemType", Value("2")},
               {"CurrencyAmount", Value(Money::fromInteger(1))}};
    row.insert(row.end(), extra.begin(), extra.end());
    return row;
}

// The kind has to match that of oneTime's items, because the rating pass leaves out marked items
// of another kind.
RateCall oneTimeCall() {
    RateCall call;
    call.rateItemType = "2";
    return call;
}

TEST(Selection, StatusAndValidityDates) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(oneTime("active"));
        s.addItem(oneTime("inactive", {{"Status", Value(int32_t{1})}}));
        // A null status does not count as active, and a null start date further down does not
        // count as already started: neither item is charged.
        s.addItem(oneTime("no status", {{"Status", Value::null()}}));
        s.addItem(oneTime("starts after", {{"StartDate", Value("2024-02-01")}}));
        // Both bounds are inclusive. The period is January 2024, so an item that starts on its
        // last day and one that ends on its first day each overlap it by one day and stay.
        s.addItem(oneTime("starts on the last day", {{"StartDate", Value("2024-01-31")}}));
        s.addItem(oneTime("ended before", {{"EndDate", Value("2023-12-31")}}));
        s.addItem(oneTime("ends on the first day", {{"EndDate", Value("2024-01-01")}}));
        s.addItem(oneTime("no start date", {{"StartDate", Value::null()}}));
        s.start();
        const RateResult r = s.rate(oneTimeCall());
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(chargedItems(r), "active,starts on the last day,ends on the first day");
        // The marked candidates, in candidate order, are what the charges walk.
        std::string marked;
        // Reads the selection directly as well as the charges, since the charges alone could not
        // show a marked item that the rating pass left out.
        for (const int32_t p : selectedRateItems())
            marked += (marked.empty() ? "" : ",") + RateItems()[p].Description;
        EXPECT_EQ(marked, "active,starts on the last day,ends on the first day");
    });
}

TEST(Selection, ServiceTiersByPositionAndByCount) {
    struct Case {
        const char* name;
        int32_t serviceKey;
        std::string expected;
    };
    // Customer 1001 holds NET services 2001..2004 in order of their start; 2005 is cancelled.
    const Case cases[] = {
        {"first service", 2001, "untiered"},
        {"second service", 2002, "untiered,second to third"},
        {"third service", 2003, "untiered,second to third"},
        {"fourth service", 2004, "untiered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            // The scenario's own service 2002 takes second place between 2001 and 2003. The
            // cancelled 2005 and the TV service 2006 both start before 2001, so if either counted,
            // 2001 would be second and fall into the tier from 2 to 3.
            s.execute(
                "INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate) VALUES"
                " (2001, 1001, 'NET', 'A', '2023-06-01'), (2003, 1001, 'NET', 'R', '2024-02-01'),"
                " (2004, 1001, 'NET', 'N', '2024-03-01'), (2005, 1001, 'NET', 'C', '2023-01-01'),"
                " (2006, 1001, 'TV', 'A', '2023-01-01');");
            s.addItem(oneTime("untiered"));
            s.addItem(oneTime("second to third", {{"ServiceMinimum", Value(int32_t{2})},
                                                  {"ServiceMaximum", Value(int32_t{3})}}));
            // Counted by the customer's NET services (4), not by position.
            s.addItem(oneTime("up to 3 NET services", {{"ServiceTierOverrideFlag", Value(true)},
                                                       {"ServiceType", Value("NET")},
                                                       {"ServiceMaximum", Value(int32_t{3})}}));
            // The customer has one TV service whichever NET service is being rated, so a tier by
            // count gives the same answer in all four cases, and the expected text gets this item
            // added at its end.
            s.addItem(oneTime("one TV service", {{"ServiceTierOverrideFlag", Value(true)},
                                                 {"ServiceType", Value("TV")},
                                                 {"ServiceMinimum", Value(int32_t{1})},
                                                 {"ServiceMaximum", Value(int32_t{1})},
                                                 {"RateCategory", Value("TVC")}}));
            s.start();
            RateCall call = oneTimeCall();
            call.serviceKey = Value(c.serviceKey);
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(chargedItems(r), c.expected + ",one TV service");
        });
    }
}

// A count or list read that fails leaves nothing that answers a later call:
// a call for a Null customer key then reads the database (which holds no
// services of a Null customer) instead of taking the failed customer's rows,
// so its tiered item is not marked and the call succeeds without a journal.
TEST(Selection, AFailedCustomerReadDoesNotAnswerANullCustomer) {
    struct Case {
        const char* name;
        // Each case has the tier that makes the engine run the statement it wants to fail: an
        // override flag needs the counts per service type, a plain minimum and maximum need the
        // list of services.
        Row tier;             // the tiered item's columns
        const char* failing;  // a piece of the statement whose rows fail to move on
        const char* message;
    };
    const Case cases[] = {
        {"service type counts",
         {{"ServiceTierOverrideFlag", Value(true)},
          {"ServiceType", Value("NET")},
          {"ServiceMinimum", Value(int32_t{1})}},
         "COUNT(tblService.ServiceKey)",
         "Unable to load service type counts."},
        {"service list",
         {{"ServiceMinimum", Value(int32_t{1})}, {"ServiceMaximum", Value(int32_t{3})}},
         "tblService.ServiceType = [Service Type]",
         "Unable to load service list for service type."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            // With these rows customer 1001 would meet both tiers. If they were still held for the
            // second call, the tiered item would be marked and charged there.
            s.execute(
                "INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate) VALUES"
                " (2001, 1001, 'NET', 'A', '2023-06-01'), (2006, 1001, 'TV', 'A', '2023-01-01');");
            s.addItem(oneTime("tiered", c.tier));
            auto failing = std::make_shared<FailingDatabase>(s.database());
            s.start(failing);
            // Set only after the start, so that the start's own reads succeed. The statement
            // itself runs and the failure comes while moving through its rows, when part of the
            // customer's data may already have been taken over.
            failing->failOnStatement(Method::MoveNext, c.failing);
            const RateResult failed = s.rate(oneTimeCall());
            // The engine's own message comes first, with the database error's number and text
            // after it in brackets on a second line.
            EXPECT_EQ(failed.error, c.message + std::string("\r\n[") + std::to_string(kInjectedErrorNumber) +
                                        ": " + kInjectedErrorText + "]");
            // The database works again from here on, so an empty result below comes from its
            // answer for a null customer and not from the injected failure.
            failing->clearFailures();
            RateCall call = oneTimeCall();
            call.customerKey = Value::null();
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            // One empty record is how a call without a journal looks, as opposed to a list with no
            // records in it.
            EXPECT_EQ(r.records, std::vector<std::string>(1, ""));
        });
    }
}

TEST(Selection, OneItemPerCategoryByPriorityTheEarlierAmongEquals) {
    struct Case {
        const char* name;
        int32_t priorities[3];
        const char* expected;
    };
    // The tie appears behind a lower priority, as in 5, 7, 7, and around one, as in 9, 7, 9 where
    // the first item wins over the third. In 1, 2, 3 each item replaces the winner before it.
    const Case cases[] = {
        {"5, 7, 7", {5, 7, 7}, "second,other category,no category"},
        {"7, 9, 9", {7, 9, 9}, "second,other category,no category"},
        {"9, 7, 9", {9, 7, 9}, "first,other category,no category"},
        {"1, 2, 3", {1, 2, 3}, "third,other category,no category"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            const char* names[] = {"first", "second", "third"};
            for (int i = 0; i < 3; ++i)
                s.addItem(oneTime(names[i],
                                  {{"RateCategory", Value("A")}, {"RatePriority", Value(c.priorities[i])}}));
            // Differs from the others only in case and has to count as a separate category,
            // otherwise it would compete with the three items above.
            s.addItem(oneTime("other category", {{"RateCategory", Value("a")}}));
            s.addItem(oneTime("no category"));
            // A modifier of category A stays marked beside the winner and halves its price.
            s.addItem({{"Description", Value("half")},
                       {"RateItemType", Value("5")},
                       {"RateCategory", Value("A")},
                       {"RatePriority", Value(int32_t{100})},
                       {"CurrencyAmountModifier", Value(50.0)}});
            s.start();
            const RateCall call = oneTimeCall();
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(chargedItems(r), c.expected);
            // The name up to the first comma is the winner of category A, whose price of 1 is
            // halved to 0.5. The modifier has priority 100, above all three items, so this also
            // shows that it does not compete with them for the category's place.
            EXPECT_EQ(r.records[1],
                      itemRecord(call, "4000", chargedItems(r).substr(0, chargedItems(r).find(',')), "0.5"));
        });
    }
}

TEST(Selection, QuantityMinimumsTestTheFirstItemsQuantity) {
    struct Case {
        const char* name;
        const char* response;
        const char* expected;
    };
    // The second item is tested against the first item's quantity but charged by its own. With 5
    // users it just meets its minimum of 5, and of its 9 admins the 9 - 5 = 4 above the minimum
    // are charged. With 4 users it is dropped, although 9 would have been enough.
    const Case cases[] = {
        {"quantity 4: below the second item's minimum", "4", "Users 4 @ 1.00/1"},
        {"quantity 5: equal to it", "5", "Users 5 @ 1.00/1,Admins 4 @ 1.00/1"},
        {"no number: quantity 0", "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            RatingScenario s;
            s.addItem(oneTime("one seat up",
                              {{"UseQuantityFlag", Value(true)}, {"QuantityInfoCode", Value("USERS")}}));
            // Another code, but selected by the first item's quantity; charged by its own (9).
            s.addItem(oneTime("five admins up", {{"UseQuantityFlag", Value(true)},
                                                 {"QuantityInfoCode", Value("ADMINS")},
                                                 {"QuantityMinimum", Value(int32_t{5})}}));
            s.addResponse("USERS", c.response, "Users");
            s.addResponse("ADMINS", "9", "Admins");
            s.start();
            const RateResult r = s.rate(oneTimeCall());
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(chargedItems(r), c.expected);
        });
    }
}

TEST(Selection, ReadsCountsListsAndResponsesOnlyWhenAMarkedItemNeedsThem) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(oneTime("plain"));
        // Would need the service list and a response, but its status rules it out first. The test
        // thus depends on status being checked before tiers and quantities.
        s.addItem(oneTime("inactive tier", {{"Status", Value(int32_t{1})},
                                            {"ServiceMinimum", Value(int32_t{1})},
                                            {"UseQuantityFlag", Value(true)},
                                            {"QuantityInfoCode", Value("USERS")}}));
        auto counting = std::make_shared<CountingDatabase>(s.database());
        s.start(counting);
        // Leaves the statements of the start out of the count, so that only those of the rated
        // call are seen.
        counting->resetCounts();
        EXPECT_EQ(s.rate(oneTimeCall()).error, "");
        // The dot belongs to the search text: without it, the name would also be found in
        // tblServiceInfoResponse, which is counted separately below.
        EXPECT_EQ(counting->runCount("tblService."), 0);
        EXPECT_EQ(counting->runCount("tblServiceInfoResponse"), 0);
    });
}

TEST(Selection, ANewServiceRefreshesCountsAndListsOncePerCall) {
    withFreshState([] {
        RatingScenario s;
        // Two items need the list and two need the counts, so a count of one read each also shows
        // that items of one call share what was read.
        s.addItem(oneTime("tier one", {{"ServiceMinimum", Value(int32_t{1})}}));
        s.addItem(oneTime("tier two", {{"ServiceMaximum", Value(int32_t{5})}}));
        s.addItem(oneTime("count one", {{"ServiceTierOverrideFlag", Value(true)},
                                        {"ServiceType", Value("NET")},
                                        {"ServiceMinimum", Value(int32_t{1})}}));
        s.addItem(oneTime("count two", {{"ServiceTierOverrideFlag", Value(true)},
                                        {"ServiceType", Value("NET")},
                                        {"ServiceMaximum", Value(int32_t{5})}}));
        auto counting = std::make_shared<CountingDatabase>(s.database());
        s.start(counting);
        struct Step {
            const char* name;
            bool newService;
            int reads;  // of the list and of the counts, each
        };
        // The steps build on each other in one scenario: the second finds no reads because the
        // first left its data behind, and the third reads again only because of the new service
        // flag.
        const Step steps[] = {
            {"first call reads the customer's data", false, 1},
            {"a later call keeps it", false, 0},
            {"a new service reads it again, once", true, 1},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            counting->resetCounts();
            RateCall call = oneTimeCall();
            call.newService = step.newService;
            const RateResult r = s.rate(call);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(chargedItems(r), "tier one,tier two,count one,count two");
            EXPECT_EQ(counting->runCount("SELECT tblService.ServiceKey"), step.reads);
            EXPECT_EQ(counting->runCount("COUNT(tblService.ServiceKey)"), step.reads);
        }
    });
}

// The rating pass rates the marked items of the call's kind only, and only
// kinds "1" to "4": items of other kinds, texts that only begin like a kind
// included, are passed over, and so are calls of any other kind.
TEST(Selection, OnlyMarkedItemsOfTheCallsKindAreRated) {
    withFreshState([] {
        RatingScenario s;
        const auto item = [](const char* description, const char* kind) {
            return Row{{"Description", Value(description)},
                       {"RateItemType", Value(kind)},
                       {"CurrencyAmount", Value(Money::fromInteger(1))}};
        };
        s.addItem(item("two", "2"));
        s.addItem(item("twenty-two", "22"));
        s.addItem(item("nine", "9"));
        s.addItem(item("blank", ""));
        s.addItem(item("two again", "2"));
        s.start();
        // The catalogue does hold items of kinds "22", "9" and blank, so the empty results come
        // from the kind being refused and not from a lack of matching items.
        for (const auto& [kind, expected] : std::vector<std::pair<std::string, std::string>>{
                 {"2", "two,two again"}, {"22", ""}, {"9", ""}, {"", ""}}) {
            SCOPED_TRACE(kind);
            RateCall call = oneTimeCall();
            call.rateItemType = kind;
            const RateResult r = s.rate(call);
            EXPECT_EQ(chargedItems(r), expected);
        }
    });
}

// The marks of all candidates, not only the marked ones, after selections
// whose outcome changes from one to the next, and after one that fails in its
// last pass: the candidates it reached keep the marks it gave them so far.
TEST(Selection, EveryCandidateHasTheMarkItsLastSelectionGaveIt) {
    withFreshState([] {
        RatingScenario s;
        s.addItem(oneTime("always"));
        s.addItem(oneTime("five seats up", {{"UseQuantityFlag", Value(true)},
                                            {"QuantityInfoCode", Value("USERS")},
                                            {"QuantityMinimum", Value(int32_t{5})}}));
        s.addItem(oneTime("inactive", {{"Status", Value(int32_t{1})}}));
        s.addItem(oneTime("low", {{"RateCategory", Value("C")}, {"RatePriority", Value(int32_t{1})}}));
        s.addItem(oneTime("high", {{"RateCategory", Value("C")}, {"RatePriority", Value(int32_t{2})}}));
        s.addResponse("USERS", "9", "Users");
        auto failing = std::make_shared<FailingDatabase>(s.database());
        s.start(failing);
        // Asks for the mark of each candidate in turn instead of reading selectedRateItems,
        // because the two differ after a failed selection: the marks remain while the list is
        // empty.
        const auto marks = [] {
            std::string names;
            for (const int32_t p : CandidateRateItems())
                if (isRateItemSelected(p)) names += (names.empty() ? "" : ",") + RateItems()[p].Description;
            return names;
        };
        struct Step {
            const char* name;
            const char* seats;  // the response; nullptr: its read fails
            bool ok;
            const char* marked;
        };
        // The failing step follows one in which "five seats up" was unmarked. It is marked again
        // there because the earlier passes accept it and the quantity pass, which alone could drop
        // it, fails first. "low" is already gone by then, so the category pass has run.
        const Step steps[] = {
            {"nine seats", "9", true, "always,five seats up,high"},
            {"one seat", "1", true, "always,high"},
            {"the same again", "1", true, "always,high"},
            {"a failed read in the last pass", nullptr, false, "always,five seats up,high"},
            {"one seat after it", "1", true, "always,high"},
            {"nine seats again", "9", true, "always,five seats up,high"},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            // Comes before each step is set up, so that the failure injected for one step does not
            // carry over into the next.
            failing->clearFailures();
            if (step.seats)
                s.execute(std::string("UPDATE tblServiceInfoResponse SET Response = '") + step.seats + "'");
            else
                failing->failOnStatement(Method::Query, "tblServiceInfoResponse");
            // Selection is called directly here and not through a full rating call, so the message
            // of the failed step is cleared by hand.
            clearErrorMessage();
            // The default call is for another kind than these items, yet they are marked:
            // selection does not look at the call's kind, which is left to the rating pass.
            EXPECT_EQ(selectRateItems(RateCall{}), step.ok);
            EXPECT_EQ(marks(), step.marked);
            // After a failure the list has to be empty even though marks remain, so that no charge
            // is worked out from an unfinished selection.
            EXPECT_EQ(selectedRateItems().empty(), !step.ok);
        }
    });
}

}  // namespace
}  // namespace rating::testing
