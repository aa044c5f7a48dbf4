// `rater explain`: on every demo call, on SQLite and PostgreSQL, the trace's
// arithmetic reproduces each amount of the journal step by step (recomputed
// here from the steps it lists); the call rates as `rater run` rates it and
// leaves the database as it was; the call given as options explains the same;
// the text form for a person; failures, raised errors and bad input.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "support/RaterFixture.h"
#include "support/TestBackends.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

using nlohmann::json;

// The type test comes first, so a number or null is reported as a failure with its text instead of
// throwing from get<std::string>(). The failure does not stop the test: the caller goes on with
// whatever m holds.
Money moneyOf(const json& text) {
    Money m;
    EXPECT_TRUE(text.is_string() && Money::parse(text.get<std::string>(), m)) << text.dump();
    return m;
}

// Rounding of Money to a number of decimals, on its count of ten-thousandths:
// "nearest" halves away from zero, "up" away from zero, "down" toward zero.
Money rounded(Money amount, int decimals, const std::string& how) {
    // The scale is the size of one rounding unit in ten-thousandths: for 2 decimals the loop runs
    // twice and gives 100. For 4 decimals it stays 1, the remainder is then 0 and the amount comes
    // back unchanged.
    int64_t scale = 1;
    for (int i = decimals; i < 4; ++i) scale *= 10;
    // Integer division truncates toward zero and the remainder takes the sign of raw, so "down"
    // needs no further step. For example, -216450 at scale 100 splits into -2164 and -50.
    const int64_t raw = amount.raw(), whole = raw / scale, rest = raw % scale;
    int64_t away = 0;
    // Doubling the remainder avoids halving the scale. 21.645 to 2 decimals is raw 216450: rest
    // 50, and 100 >= 100 moves it away from zero, giving 216500, which is 21.65. With a rest of 49
    // it would stay at 21.64.
    if (how == "nearest") away = std::llabs(rest) * 2 >= scale ? 1 : 0;
    if (how == "up") away = rest != 0 ? 1 : 0;
    EXPECT_TRUE(how == "nearest" || how == "up" || how == "down") << how;
    // The extra unit follows the sign of raw, not of whole, because whole is 0 for small negative
    // amounts: -0.005 is raw -50, whole 0, and "nearest" must still give -0.01.
    return Money::fromRaw((whole + (raw < 0 ? -away : away)) * scale);
}

// Walks a chain of steps from its start and checks every step's numbers
// against the value recomputed so far; returns the chain's result.
class Chain {
public:
    // The label only names the chain in failure messages; it takes no part in the arithmetic.
    explicit Chain(const std::string& where) : where_(where) {}

    // This is the result as of the last step that produced a Money. While modifiers are changing
    // the rate it lags behind, until modifiers_applied or increments brings it up to date.
    Money money() const { return money_; }

    // Running steps does not reset the state, so one chain can take several lists in turn. The
    // tier check relies on this to prorate a charge that has not been rounded yet.
    void run(const json& steps) {
        for (const json& step : steps) apply(step);
    }

    // Each branch first compares the step's stated input with the value carried so far, then
    // computes the result itself instead of copying `after`. An error in the trace therefore shows
    // up at the step where it occurs.
    void apply(const json& step) {
        SCOPED_TRACE(where_ + ": " + step.dump());
        const std::string kind = step["step"];
        if (kind == "price") {
            if (step.contains("amount")) {
                // A fixed price is kept both as Money and as a double, because modifiers work on
                // the double while a minimum, a proration or a quantity works on the Money.
                money_ = moneyOf(step["amount"]);
                rate_ = money_.toDouble();
            } else {
                // Here money_ is left alone: a per-unit rate may be finer than Money can hold, and
                // it becomes an amount in the increments step.
                rate_ = step["rate"].get<double>();  // a usage price
            }
        } else if (kind == "modifier") {
            // These doubles are compared exactly, with no tolerance. The trace has to carry them
            // at full precision, and the expression below has to keep its order of operations,
            // since a regrouped formula can differ in the last bit.
            EXPECT_EQ(step["before"].get<double>(), rate_);
            rate_ = (1.0 - step["fraction"].get<double>()) * rate_;
            EXPECT_EQ(step["after"].get<double>(), rate_);
        } else if (kind == "modifiers_applied") {
            // The input must be a JSON number here, not an amount in text form. This is the point
            // where the modified double turns into Money and is cut to its four decimals.
            EXPECT_TRUE(step["before"].is_number() && step["before"].get<double>() == rate_);
            money_ = Money::fromDouble(rate_);
        } else if (kind == "minimum") {
            EXPECT_EQ(moneyOf(step["before"]), money_);
            // A minimum can raise the amount but not lower it: 10 with a minimum of 25 becomes 25,
            // while 30 would stay 30.
            money_ = std::max(money_, moneyOf(step["minimum"]));
        } else if (kind == "proration" && step.contains("chargeable_days")) {
            // Two kinds of step share the name "proration". The one that counts days is told apart
            // by chargeable_days and has to be tested before the plain one below, which would
            // otherwise take it.
            EXPECT_EQ(moneyOf(step["before"]), money_);
            const int chargeable = step["chargeable_days"], total = step["total_days"];
            EXPECT_EQ(step["days"].get<int>() - step["unused_free_days"].get<int>(), chargeable);
            EXPECT_EQ(step["ratio"].get<double>(), static_cast<double>(chargeable) / total);
            // The amount is multiplied by the days before it is divided, and the ratio is checked
            // but not used: 49.95 x 13 = 649.35, and 649.35 / 30 = 21.645. Multiplying by the
            // rounded double 13/30 could end on a different ten-thousandth.
            money_ = Money::fromDouble((money_ * chargeable).toDouble() / total);
        } else if (kind == "proration") {
            EXPECT_EQ(moneyOf(step["before"]), money_);
            // Without day counts the ratio is the only factor the step gives, so it is applied
            // directly.
            money_ = Money::fromDouble(money_.toDouble() * step["ratio"].get<double>());
        } else if (kind == "quantity") {
            EXPECT_EQ(moneyOf(step["price_per_increment"]), money_);
            // The product is a double before the division, so the two integers are not divided by
            // each other. A price of 3 per increment of 2 for a quantity of 5 gives 7.5; dividing
            // 5 by 2 as integers first would give 6.
            money_ = Money::fromDouble(money_.toDouble() * step["quantity"].get<int>() /
                                       step["increment"].get<int>());
        } else if (kind == "increments") {
            EXPECT_EQ(step["rate"].get<double>(), rate_);
            // The usage rate stays a double up to this point, so the conversion to Money happens
            // once, on the whole product, and not on the rate of a single increment.
            money_ = Money::fromDouble(step["increments"].get<int>() * rate_);
        } else if (kind == "rounding") {
            EXPECT_EQ(moneyOf(step["before"]), money_);
            money_ = rounded(money_, step["decimals"], step["rounds"]);
        } else {
            // A kind of step that this walk does not know fails the test. A new step in the trace
            // therefore needs its own branch here, with its arithmetic.
            ADD_FAILURE() << "unknown step";
        }
        // An `after` in text form is an amount and is checked here for all kinds at once. A
        // numeric one belongs to a modifier and was compared in that branch.
        if (step.contains("after") && step["after"].is_string()) {
            EXPECT_EQ(moneyOf(step["after"]), money_);
        }
    }

private:
    std::string where_;
    // The Money and the rate are two views of the running value. Which one is current depends on
    // the last step, so a new branch must update the one that the next step reads.
    Money money_;
    double rate_ = 0.0;
};

// The documented rule of a chain of steps: each step starts from the result of
// the step before it (`before`; for a quantity its `price_per_increment`, for
// increments their `rate`). A result is `after`, or the price's `amount` or
// `rate`. A double starts from a Money result when it is that amount's
// nearest double; a Money never starts from a double. `start` is the result
// a chain that begins after another one starts from.
void expectEachStepStartsFromTheLast(const json& steps, const std::string& where, json start = nullptr) {
    // This check looks at the listed numbers only and recomputes nothing; the Chain class does the
    // arithmetic. The two together show that the steps are right and also join up.
    for (size_t i = 0; i < steps.size(); ++i) {
        const json& step = steps[i];
        const std::string kind = step["step"];
        const char* input = kind == "quantity"     ? "price_per_increment"
                            : kind == "increments" ? "rate"
                                                   : "before";
        if (kind == "price") {
            // A price needs no input, so it may stand only at the head of a chain that was given
            // no start. In a list of proration steps, which is given one, it counts as a failure.
            EXPECT_TRUE(start.is_null() && i == 0) << where << ": a price inside a chain: " << step.dump();
        } else if (start.is_null()) {
            ADD_FAILURE() << where << ": step " << i << " has no step before it: " << step.dump();
        } else if (!step.contains(input)) {
            ADD_FAILURE() << where << ": step " << i << " has no " << input << ": " << step.dump();
        } else {
            const json& in = step[input];
            // The cases are tried in order: an input that is neither text nor number fails; a text
            // input needs a text result before it, so a Money following a double fails; a number
            // following an amount must equal that amount's double; two numbers must be equal.
            const bool same = !in.is_string() && !in.is_number() ? false
                              : in.is_string()    ? start.is_string() && moneyOf(in) == moneyOf(start)
                              : start.is_string() ? in.get<double>() == moneyOf(start).toDouble()
                                                  : in.get<double>() == start.get<double>();
            EXPECT_TRUE(same) << where << ": step " << i << " (" << kind << ") starts from " << in.dump()
                              << ", the step before it ended at " << start.dump()
                              << "\n  steps: " << steps.dump();
        }
        // The next comparison uses the result the trace states, even after a failure. One broken
        // link is thus reported once, and the steps behind it are still judged on their own.
        start = step.contains("after")    ? step["after"]
                : step.contains("amount") ? step["amount"]
                                          : step["rate"];
    }
}

// Every chain of steps of an explanation keeps the rule above.
void expectEveryChainKeepsTheRule(const json& doc) {
    // A charge may carry its own steps, quantity tiers or usage lines, and each part is checked if
    // it is present. Each tier and each usage line is a separate chain with its own price.
    for (const json& charge : doc["charges"]) {
        const std::string where = "charge of rate item " + charge["rate_item"].dump();
        if (charge.contains("steps")) expectEachStepStartsFromTheLast(charge["steps"], where);
        if (charge.contains("quantity_charge")) {
            for (const json& line : charge["quantity_charge"]["lines"]) {
                const std::string at = where + ", tier " + line["rate_item"].dump();
                const json& steps = line["steps"];
                expectEachStepStartsFromTheLast(steps, at);
                // The proration starts from the full charge before its rounding.
                ASSERT_GE(steps.size(), 2u) << at;
                // The second step from the end is the last one before the rounding. The size check
                // above keeps this unsigned index from wrapping on a shorter list; when it fails,
                // it leaves the whole function, so later charges are not looked at.
                expectEachStepStartsFromTheLast(line["proration_steps"], at + ", proration",
                                                steps[steps.size() - 2]["after"]);
            }
        }
        // A charge without usage yields an empty array here, so the loop simply does not run.
        for (const json& usage : charge.value("usage", json::array()))
            if (usage.contains("steps"))
                expectEachStepStartsFromTheLast(usage["steps"], where + ", usage " + usage["date"].dump());
    }
}

// The journal's items in record order.
std::vector<Money> journalAmounts(const json& doc) {
    // The items of all entries are flattened into one list, which gives them running numbers
    // across entries. With two items in the first entry and one in the second, journal item 3 is
    // the second entry's item.
    std::vector<Money> amounts;
    for (const json& entry : doc["result"]["journal"])
        for (const json& item : entry["items"]) amounts.push_back(moneyOf(item["amount"]));
    return amounts;
}

// Recomputes every traced amount from its steps and checks that it is the
// amount of the journal item it names, and that every journal item is named once.
void expectStepsMakeTheJournal(const json& doc) {
    const std::vector<Money> journal = journalAmounts(doc);
    // One counter per journal item lets the end of the function tell an item no trace explains (0)
    // from one claimed twice (2).
    std::vector<int> named(journal.size(), 0);
    // The ASSERTs inside this lambda return from the lambda alone. A bad item number is reported
    // without indexing outside the vectors, and the remaining charges are still checked.
    const auto posted = [&](const json& traced, Money amount, const std::string& where) {
        // An amount that names no journal item is not compared. If it should have named one, that
        // item's counter stays at 0 and the last loop reports it.
        if (!traced.contains("journal_item")) return;
        const size_t n = traced["journal_item"].get<size_t>();
        ASSERT_GE(n, 1u) << where;
        ASSERT_LE(n, journal.size()) << where;
        ++named[n - 1];
        EXPECT_EQ(amount, journal[n - 1]) << where;
        // The recomputed amount must agree with two places: the journal and the total printed
        // beside the steps. Where a trace has both fields, `charge` is the one compared.
        EXPECT_EQ(moneyOf(traced.contains("charge") ? traced["charge"] : traced["amount"]), amount) << where;
    };
    for (const json& charge : doc["charges"]) {
        const std::string where = "charge of rate item " + charge["rate_item"].dump();
        if (charge.contains("steps")) {
            Chain chain(where);
            chain.run(charge["steps"]);
            posted(charge, chain.money(), where);
        }
        if (charge.contains("quantity_charge")) {
            for (const json& line : charge["quantity_charge"]["lines"]) {
                const std::string at = where + ", tier " + line["rate_item"].dump();
                EXPECT_EQ(line["upper"].get<int>() - line["minimum"].get<int>(),
                          line["tier_quantity"].get<int>());
                // Reading the quantity as a double keeps the fraction that ceil needs. A tier
                // quantity of 7 in increments of 5 gives 1.4, rounded up to 2 increments, so 10
                // are charged.
                const double q = line["tier_quantity"].get<double>() / line["increment"].get<int>();
                EXPECT_EQ(line["charged_quantity"].get<int>(),
                          static_cast<int>(std::ceil(q)) * line["increment"].get<int>())
                    << at;
                // Two chains run per tier. This one takes the steps to their end, rounding
                // included, and has to arrive at the full charge.
                Chain full(at);
                full.run(line["steps"]);
                EXPECT_EQ(full.money(), moneyOf(line["full_charge"])) << at;
                // The charge: the full charge before rounding, prorated, rounded.
                Chain charged(at);
                const json& steps = line["steps"];
                // The last step, the rounding, is left out so that the proration works on the
                // unrounded amount. Rounding before and again after the proration could shift the
                // posted amount by a cent.
                for (size_t i = 0; i + 1 < steps.size(); ++i) charged.apply(steps[i]);
                charged.run(line["proration_steps"]);
                posted(line, charged.money(), at);
            }
        }
        for (const json& usage : charge.value("usage", json::array())) {
            const std::string at = where + ", usage " + usage["date"].dump();
            // Usage that is not charged has no arithmetic to follow, but it must have a reason: it
            // may not exceed the tier's minimum. Usage exactly at the minimum counts as not
            // charged.
            if (!usage["charged"].get<bool>()) {
                EXPECT_FALSE(usage["usage"].get<double>() > usage["unit_minimum"].get<double>()) << at;
                continue;
            }
            // The quantities are decimals: worked out here in millionths, exactly.
            const auto millionths = [&](const char* field) {
                // Rounding to the nearest integer matters because a decimal times 1e6 can land
                // just beside the whole number, and a truncation would then lose one millionth.
                return std::llround(usage[field].get<double>() * 1e6);
            };
            const int64_t u = millionths("usage"), minimum = millionths("unit_minimum"),
                          maximum = millionths("unit_maximum"), increment = millionths("increment");
            // A maximum of 0 means that the tier has no upper end. For a usage of 7, a maximum of
            // 5 gives an upper of 5, while a maximum of 10 or of 0 gives 7.
            const int64_t upper = maximum != 0 && maximum <= u ? maximum : u;
            EXPECT_EQ(millionths("upper"), upper) << at;
            EXPECT_EQ(millionths("tier_usage"), upper - minimum) << at;
            // This is a ceiling in integers: a tier usage of 2.5 with an increment of 1 gives
            // (2500000 + 999999) / 1000000 = 3, and exactly 2 stays 2. A ceiling on doubles could
            // add an increment through a tiny representation error.
            EXPECT_EQ(usage["increments"].get<int64_t>(), (upper - minimum + increment - 1) / increment)
                << at;
            Chain chain(at);
            chain.run(usage["steps"]);
            posted(usage, chain.money(), at);
        }
    }
    // This is the check from the journal's side; without it an item that no trace mentions would
    // go unnoticed.
    for (size_t i = 0; i < named.size(); ++i) EXPECT_EQ(named[i], 1) << "journal item " << i + 1;
}

// The data lines of the demo calls.
constexpr int kFirstDemoLine = 2, kLastDemoLine = 14;

// The documents are the same on every backend, the order of the usage rows
// read by day aside (a database returns its groups in no promised order).
json withSortedRows(json doc) {
    // The document is taken by value, so sorting changes a copy and the caller's document keeps
    // the order the database gave.
    for (json& read : doc["usage_reads"]) {
        std::vector<json> rows(read["rows"].begin(), read["rows"].end());
        std::sort(rows.begin(), rows.end(),
                  [](const json& a, const json& b) { return a["date"].dump() < b["date"].dump(); });
        read["rows"] = rows;
    }
    return doc;
}

// The helpers here run `rater explain` with the database and settings already filled in, so a test
// lists just the arguments it is about.
class ExplainTest : public RaterTest {
protected:
    Outcome explain(const std::string& db, std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> all{"explain", "--db", db, "--settings", settings_};
        all.insert(all.end(), args.begin(), args.end());
        return rater(all, input);
    }
    // A wrong exit code or any text on standard error is recorded and the output is still parsed.
    // Output that is not JSON makes the parser throw, which ends the test as failed.
    json explainLine(const std::string& db, int line, int expectedCode = 0) {
        const Outcome o = explain(db, {"--format", "json", "--line", std::to_string(line), calls_});
        EXPECT_EQ(o.code, expectedCode) << o.err;
        EXPECT_EQ(o.err, "");
        return json::parse(o.out);
    }
};

// The parameter is the backend's name. A separate class keeps the tests written for ExplainTest
// from being repeated on each backend.
class ExplainOnBackend : public ExplainTest, public ::testing::WithParamInterface<std::string> {};

// Every demo call: the steps reproduce the journal's amounts, and the records
// are those of `rater run`.
TEST_P(ExplainOnBackend, EveryDemoCallsStepsReproduceItsJournal) {
    std::string db;
#ifdef RATING_WITH_POSTGRES
    // The schema is declared at the level of the test because db points into it until the last
    // query. It stays null on SQLite, which is how the closing block knows whether to run.
    std::unique_ptr<rating::testing::PostgresTestSchema> schema;
#endif
    if (GetParam() == "postgresql") {
#ifdef RATING_WITH_POSTGRES
        schema = std::make_unique<rating::testing::PostgresTestSchema>(false);
        db = schema->url();
        const Outcome o = rater({"init", "--db", db, "--demo"});
        ASSERT_EQ(o.code, 0) << o.err;
#endif
    } else {
        db = demoDatabase();
    }
    // On SQLite the database under test is its own reference. Another backend gets a second demo
    // database, so the two documents of each line can be compared field by field.
    const std::string sqlite = GetParam() == "sqlite" ? db : demoDatabase("reference.db");
    // The records are gathered in line order, because they are compared as one text at the end; a
    // missing, extra or reordered record fails there.
    std::string records;
    for (int line = kFirstDemoLine; line <= kLastDemoLine; ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        const json doc = explainLine(db, line);
        EXPECT_EQ(doc["call"]["line"], line);
        EXPECT_TRUE(doc["result"]["ok"].get<bool>());
        expectEveryChainKeepsTheRule(doc);
        expectStepsMakeTheJournal(doc);
        for (const json& r : doc["result"]["records"]) records += r.get<std::string>() + "\n";
        if (GetParam() != "sqlite") {
            EXPECT_EQ(withSortedRows(doc), withSortedRows(explainLine(sqlite, line)));
        }
    }
    EXPECT_EQ(records, expectedRecords());
#ifdef RATING_WITH_POSTGRES
    // The dry runs left no balance posting and no charged-usage flag behind.
    if (schema) {
        // The counts are read over a separate connection, so they show what is stored in the
        // database and not what a dry run saw within its own work. The handles are released in
        // each turn of the loop.
        const auto connection = schema->open();
        for (const char* count : {"SELECT COUNT(*) AS n FROM tblUsageBalanceHistory",
                                  "SELECT COUNT(*) AS n FROM tblUseSummary WHERE ChargeStatus IS NOT NULL"}) {
            const int16_t q = connection->BuildQuery(0, count, {});
            const int16_t rs = connection->Query(1, q);
            EXPECT_EQ(connection->GetField(rs, "n", dbtype::kText).toText(), "0") << count;
            connection->CloseResultset(rs, false);
            connection->CloseQuery(q, false);
        }
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Backends, ExplainOnBackend, ::testing::ValuesIn(rating::testing::backendNames()),
                         rating::testing::backendTestName);

TEST_F(ExplainTest, TheDryRunLeavesTheDatabaseAsItWas) {
    const std::string db = demoDatabase();
    // The state is captured after the demo data is in place, so that any difference at the end
    // comes from the two explained calls.
    const std::string before = dump();
    // Line 3 posts the minute bundle to the balance, line 5 flags the charged usage.
    const json posting = explainLine(db, 3);
    // This has to stop the test, since the next check reads the first element. The posting shown
    // here proves that the call really reached the write that must not remain.
    ASSERT_EQ(posting["charges"].size(), 1u);
    EXPECT_EQ(posting["charges"][0]["balance_posting"],
              (json{{"balance_type", "MINUTES"}, {"unit_amount", 100.0}, {"amount", "5"}}));
    const json usage = explainLine(db, 5);
    EXPECT_EQ(usage["usage_reads"][0]["rows"].size(), 3u);
    EXPECT_EQ(dump(), before);
}

TEST_F(ExplainTest, TheCallAsOptionsExplainsAsItsRowDoes) {
    const std::string db = demoDatabase();
    // Line 8: Brook's April, prorated by the free days left from March.
    json byLine = explainLine(db, 8);
    const Outcome o = explain(
        db,
        {"--format",           "json",    "--customer_key",   "1002",        "--currency",     "USD",
         "--service_key",      "2003",    "--service_id",     "BROOK-FIBRE", "--service_type", "BROADBAND",
         "--service_period",   "MONTHLY", "--service_start",  "2024-03-18",  "--post_date",    "2024-04-30",
         "--period_end_day",   "31",      "--period_start",   "2024-04-01",  "--period_end",   "2024-04-30",
         "--total_days",       "30",      "--rate_item_type", "3",           "--prepaid",      "true",
         "--unused_free_days", "17"});
    // A refused option would leave no document to parse, so the test ends here with the error
    // text.
    ASSERT_EQ(o.code, 0) << o.err;
    json byOptions = json::parse(o.out);
    // The same row read from standard input.
    const Outcome piped = explain(db, {"--format", "json", "--line", "8", "-"}, readFile(calls_));
    ASSERT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(json::parse(piped.out), byLine);
    EXPECT_EQ(byOptions["call"]["line"], nullptr);
    // The line number is the one field in which the two forms may differ: options have none.
    // Clearing it lets the rest of the documents be compared whole.
    byLine["call"]["line"] = nullptr;
    EXPECT_EQ(byOptions, byLine);
    // The charge: 49.95 over 30 - 17 = 13 of 30 days.
    const json& steps = byOptions["charges"][0]["steps"];
    // The third step is the proration. Its result keeps the third decimal, which shows that the
    // rounding is a step of its own, and the expected ratio is written as a division to get the
    // same double.
    EXPECT_EQ(steps[2], (json{{"step", "proration"},
                              {"days", 30},
                              {"unused_free_days", 17},
                              {"chargeable_days", 13},
                              {"total_days", 30},
                              {"ratio", 13.0 / 30.0},
                              {"before", "49.95"},
                              {"after", "21.645"}}));
}

TEST_F(ExplainTest, TheTextFormShowsEachDecisionAndStep) {
    const std::string db = demoDatabase();
    // No --format is given, so this also pins the text form as the default.
    const Outcome o = explain(db, {"--line", "12", calls_});
    EXPECT_EQ(o.code, 0) << o.err;
    // The whole text is compared, spacing included. The line shows several decisions at once:
    // March 2024 is the tenth month counted from June 2023, and two items are selected but one
    // charge results, because the minimum raises the support charge from 10 to 25.
    EXPECT_EQ(
        o.out,
        "Call (line 12 of the calls file)\n"
        "  customer 1004, service 2007 \"DUNMORE LTD, SUPPORT\": service type SUPPORT, service period "
        "MONTHLY, package none, promotion none\n"
        "  kind 3 (periodic charges), prepaid false, new service false, currency EUR\n"
        "  period 2024-03-01 to 2024-03-31, a full cycle 31 days, unused free days 0, posted 2024-03-31\n"
        "  service start 2023-06-01, service end none, periods end on day 31\n"
        "\n"
        "Period number 10: the billing interval 2024-03-01 to 2024-03-31 holds the period start (intervals "
        "counted from the service start 2023-06-01)\n"
        "\n"
        "Rate maps matched (1)\n"
        "  map 5 (key 6): service type SUPPORT (exact), period MONTHLY (exact), package any, promotion any, "
        "currency EUR\n"
        "    rate \"SUPPORT-EU\" (Business support): 2 items\n"
        "Service type name: \"Business support\" (the service type's own description)\n"
        "\n"
        "Candidate rate items (2, 2 selected)\n"
        "  #12 \"Support desk\": periodic charge 10, in arrears, prorated; rate SUPPORT-EU, sequence 10, key "
        "12\n"
        "      status 0; valid 2020-01-01 to 3000-12-31; periods 1 to 9999 every 1; category SUPPORT, "
        "priority 1\n"
        "      selected; rated\n"
        "  #13 \"Contract minimum\": category minimum; rate SUPPORT-EU, sequence 20, key 13\n"
        "      status 0; valid 2020-01-01 to 3000-12-31; periods 1 to 9999 every 1; category none, priority "
        "1\n"
        "      minimum of category \"SUPPORT\" from the responses to MINFROM, MINTO, MINAMT\n"
        "      selected; category \"SUPPORT\" is raised to at least 25.00 in period 10\n"
        "\n"
        "Charges (1)\n"
        "  #12 \"Support desk\" (periodic charge), account 4300\n"
        "    price 10\n"
        "    no modifier applies: 10\n"
        "    category minimum of \"SUPPORT\" 25: 10 -> 25\n"
        "    proration: 31 days - 0 unused free days = 31 chargeable days of 31, ratio 1: 25 x 31 / 31 = "
        "25\n"
        "    rounded (Prorating: nearest, 2 decimals): 25 -> 25\n"
        "    posted: journal item 1\n"
        "\n"
        "Free days: not a free period, 0 unused free days handed back\n"
        "\n"
        "Journal (1 entry)\n"
        "  F  Business support DUNMORE LTD, SUPPORT 03/01-03/31/2024  (2024-03-01 to 2024-03-31, posted "
        "2024-03-31, total 25)\n"
        "    1. 4300  Support desk 25.00 EUR  25\n"
        "\n"
        "Result: ok, unused free days 0\n");
}

// A call that fails explains what it got to and the error text, with exit
// code 1; one that raises, the same with the error raised.
TEST_F(ExplainTest, AFailedOrRaisingCallShowsItsErrorAndExitsWithOne) {
    const std::string db = demoDatabase();
    // The options themselves are acceptable, so the call is rated and fails there with exit code
    // 1; bad input, tested below, exits with 2.
    Outcome o = explain(
        db,
        {"--format",        "json",       "--customer_key", "1001",       "--currency",       "USD",
         "--service_key",   "2001",       "--service_type", "BROADBAND",  "--service_period", "WEEKLY",
         "--service_start", "2023-11-01", "--post_date",    "2024-03-31", "--period_start",   "2024-03-01",
         "--period_end",    "2024-03-31", "--total_days",   "31",         "--rate_item_type", "3"});
    EXPECT_EQ(o.code, 1) << o.err;
    json doc = json::parse(o.out);
    EXPECT_EQ(doc["result"]["error"], "Service period 'WEEKLY' not found.\r\n[0: ]");
    EXPECT_EQ(doc["result"]["raised"], false);
    // The period name is looked up before the billing period and the rate items. What was not
    // reached is still present in the document, as null or as an empty list.
    EXPECT_EQ(doc["period"], nullptr);
    EXPECT_EQ(doc["candidates"], json::array());

    // A RatePeriodInterval of 0 on an item whose window holds the period divides by zero.
    sql("UPDATE tblRateItem SET RatePeriodInterval = 0 WHERE RateID = 'MOBILE'");
    // The state is captured after the UPDATE, or the test's own change would count as a
    // difference.
    const std::string before = dump();
    o = explain(db, {"--line", "10", calls_});
    EXPECT_EQ(o.code, 1) << o.err;
    // Only the end of the text matters here, so it is searched for instead of comparing the whole
    // explanation.
    EXPECT_NE(o.out.find("Result: raised an error, unused free days 0\n  Error 11: Division by zero\n"),
              std::string::npos)
        << o.out;
    // The dry run has to be undone on the path of a raised error too, not just after a call that
    // succeeds.
    EXPECT_EQ(dump(), before);
}

TEST_F(ExplainTest, BadInputIsNamed) {
    const std::string db = demoDatabase();
    // The calls are copied to a path the test knows, because several messages quote the file's
    // name exactly.
    const std::string csv = (dir_ / "calls.csv").string();
    writeFile(csv, readFile(calls_));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    // Apart from the cases about the form of the command, each set of arguments has one thing
    // wrong, so the expected message can come from that alone. The service start and the period
    // end day are missing from the list of required options and have their own messages, hence
    // their own cases.
    const Case cases[] = {
        {"no call",
         {},
         "rater: give the call: --line N of a calls file, or its fields as options (--customer_key ...)\n"},
        {"a file without --line", {csv}, "rater: --line N names the call of " + csv + " to explain\n"},
        {"--line without a file",
         {"--line", "2"},
         "rater: --line 2 needs the calls file (CALLS.csv, or - for standard input)\n"},
        {"both forms",
         {"--line", "2", csv, "--currency", "USD"},
         "rater: give the call either as --line N of a calls file or as its fields, not both\n"},
        {"no row starts at the line",
         {"--line", "40", csv},
         "rater: no call of " + csv + " starts at line 40 (its calls start at lines 2 to 14)\n"},
        {"no such file",
         {"--line", "2", csv + ".missing"},
         "rater: cannot read " + csv + ".missing: no such file or it cannot be opened\n"},
        {"required fields missing",
         {"--currency", "USD", "--total_days", "31"},
         "rater: the call needs --customer_key, --service_key, --service_type, --service_period, "
         "--post_date, "
         "--period_start, --period_end, --rate_item_type (or give --line N of a calls file)\n"},
        {"a value that does not read",
         {"--customer_key",   "1001",       "--currency",       "USD",
          "--service_key",    "2001",       "--service_type",   "BROADBAND",
          "--service_period", "MONTHLY",    "--service_start",  "2023-11-01",
          "--period_end_day", "31",         "--post_date",      "2024-03-31",
          "--period_start",   "2024-03-01", "--period_end",     "2024-03-31",
          "--total_days",     "a month",    "--rate_item_type", "3"},
         "rater: --total_days: \"a month\" is not a whole number from -32768 to 32767\n"},
        {"a call without its service start",
         {"--customer_key", "1001",       "--currency",       "USD",        "--service_key",    "2001",
          "--service_type", "BROADBAND",  "--service_period", "MONTHLY",    "--period_end_day", "31",
          "--post_date",    "2024-03-31", "--period_start",   "2024-03-01", "--period_end",     "2024-03-31",
          "--total_days",   "31",         "--rate_item_type", "3"},
         "rater: --service_start is missing: every call needs the service's start date (its billing periods "
         "are counted from it)\n"},
        {"a monthly call without its day",
         {"--customer_key", "1001",       "--currency",       "USD",        "--service_key",   "2001",
          "--service_type", "BROADBAND",  "--service_period", "MONTHLY",    "--service_start", "2023-11-01",
          "--post_date",    "2024-03-31", "--period_start",   "2024-03-01", "--period_end",    "2024-03-31",
          "--total_days",   "31",         "--rate_item_type", "3"},
         "rater: --period_end_day is missing: service period \"MONTHLY\" counts in months, so its calls need "
         "the "
         "day of the month their billing periods end on (1 to 31)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = explain(db, c.args);
        // Bad input gives exit code 2 and prints nothing on standard output, so a reader of the
        // JSON does not get half a document.
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }
    // The call itself is valid here, which leaves the database as the only thing to complain
    // about.
    const Outcome o = explain(url("none.db"), {"--line", "2", csv});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: database not found; create it with: rater init --db " + url("none.db") + "\n");
    // Opening a missing SQLite file can create an empty one, so the test also checks that the
    // refused command left no file behind.
    EXPECT_FALSE(fs::exists(dbPath("none.db")));
}

}  // namespace
}  // namespace rating::cli
