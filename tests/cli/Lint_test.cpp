// Tests of `rater lint`, driven in-process (raterMain): the demo catalogue has
// no findings, and each of a table of bad catalogues (the demo with one fault)
// finds exactly its rule, with the exact report line. Both run on SQLite and,
// when RATING_PG_URL names a server, on PostgreSQL.
#include "Lint.h"

#include <memory>

#include <rating/Database.h>

#include "support/RaterFixture.h"
#include "support/TestBackends.h"

#ifdef RATING_WITH_POSTGRES
#include "support/PostgresTestDatabase.h"
#endif

namespace rating::cli {
namespace {

// A database with the demo catalogue on the backend, dropped with the object.
class DemoDatabase {
public:
    // The backend must be one this build supports: any name but "sqlite" needs
    // RATING_WITH_POSTGRES, otherwise url_ stays empty. The SQLite file has a fixed name, so two
    // objects alive or made one after the other need different directories.
    DemoDatabase(const std::string& backend, const fs::path& dir) {
        if (backend == "sqlite") {
            url_ = "sqlite:" + (dir / "demo.db").string();
        } else {
#ifdef RATING_WITH_POSTGRES
            // The object keeps the schema, because url_ points into it and is of use only while it
            // exists.
            schema_ = std::make_unique<rating::testing::PostgresTestSchema>(false);
            url_ = schema_->url();
#endif
        }
        // Both backends are filled by the command itself, so the tests lint the catalogue that a
        // user gets from init --demo.
        const Outcome o = rater({"init", "--db", url_, "--demo"});
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // init is therefore recorded here, and the test goes on to fail in its own checks too.
        EXPECT_EQ(o.code, 0) << o.err;
    }
    const std::string& url() const { return url_; }

    // Runs the statements in the order given, which matters where one prepares the next: a NOT
    // NULL must be dropped before the column can be set to Null. The connection is this call's own
    // and is not shared with the lint run that follows. An empty list changes nothing.
    void execute(const std::vector<std::string>& statements) const {
        const std::shared_ptr<Database> db = openDatabase(url_);
        for (const std::string& s : statements) {
            // The number is the handle that Execute and CloseQuery take; each query is closed
            // before the next one is built.
            const int16_t q = db->BuildQuery(0, s, {});
            db->Execute(q);
            db->CloseQuery(q, false);
        }
    }

private:
    std::string url_;
#ifdef RATING_WITH_POSTGRES
    std::unique_ptr<rating::testing::PostgresTestSchema> schema_;
#endif
};

// The demo settings with the named keys' lines replaced.
std::string demoSettings(const std::vector<std::pair<std::string, std::string>>& replaced) {
    // Starts from the shipped demo settings, so a case states only the lines it changes and the
    // rest stay free of findings. A key that has no line in that file is not added, and its
    // replacement has no effect.
    std::istringstream in(readFile(sourcePath("examples/demo/rating.ini")));
    std::string out, line;
    while (std::getline(in, line)) {
        // The line must begin with the key, in the same letter case, directly followed by "=". So
        // PeriodJournalDescription does not touch the line of PeriodJournalItemDescription. If a
        // key is listed twice the last value wins, since the replaced line still begins with that
        // key.
        for (const auto& [key, value] : replaced)
            if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
        out += line + "\n";
    }
    return out;
}

// Joins the fixture's directory and settings file with a parameter, the backend's name, which the
// tests hand to DemoDatabase.
class LintTest : public RaterTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(LintTest, DemoCatalogueHasNoFindings) {
    const DemoDatabase demo(GetParam(), dir_);
    // With settings the templates and formats are checked as well, so this run covers both the
    // demo's tables and its rating.ini.
    Outcome o = rater({"lint", "--db", demo.url(), "--settings", settings_});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "");
    // The summary goes to the error stream even when all is well, which leaves standard output to
    // the findings alone.
    EXPECT_EQ(o.err, "rater lint: 0 errors, 0 warnings\n");
    // The settings are optional: the catalogue by itself must be free of findings too.
    o = rater({"lint", "--db", demo.url()});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "");
}

// One case: the demo with its SQL run and its settings lines replaced, and the whole report that
// must come out. The tier cases show how limits are read. A quantity or unit minimum is exclusive,
// so a tier up to 4 followed by a minimum of 4 fits, and a minimum of 5 leaves "above 4 up to 5".
// Service limits are inclusive: an item up to 2 followed by one from 4 leaves service 3.
struct BadCatalogue {
    const char* name;
    // The statements address rows by the demo's own keys. Inserted rows name no key and take the
    // next one: a new rate item is expected as 14 and a new map as 7. Adding an item or a map to
    // the demo therefore shifts the keys in the expected lines.
    std::vector<std::string> sql;                               // run on the demo catalogue
    // Empty for a fault in the tables; the case then runs with the demo settings unchanged.
    std::vector<std::pair<std::string, std::string>> settings;  // demo settings lines replaced
    // The order counts, because the whole output is compared. Lines about rate items follow the
    // rate before the key: item 11 of "DATA" comes ahead of item 4 of "FIBRE". An empty list means
    // that the change must be left without a finding.
    std::vector<std::string> report;                            // the lines, fields separated by "|" here
    const char* backend = "";                                   // "" both, else only this one
};

// One row per rule at least; a row may also hold a near miss that the rule
// leaves alone (said in its name).
const BadCatalogue kBadCatalogues[] = {
    {"text in a number column (SQLite)",
     {"UPDATE tblRateItem SET Status = 'abc' WHERE RateItemKey = 12"},
     {},
     {"value-unreadable|error|tblRateItem|12|Status cannot be read as a 16-bit whole number (Type mismatch): "
      "Initialize fails with \"Unable to load rate items.\""},
     "sqlite"},
    {"Null in a text column (PostgreSQL)",
     {"ALTER TABLE tblCurrency ALTER COLUMN EditFormat DROP NOT NULL",
      "UPDATE tblCurrency SET EditFormat = NULL WHERE CurrencyCode = 'EUR'"},
     {},
     {"value-unreadable|error|tblCurrency|EUR|EditFormat cannot be read as text (Invalid use of Null): "
      "Initialize fails with \"Unable to load currencies.\""},
     "postgresql"},
    {"service type twice ignoring case; an inactive account's code twice is no fault",
     {"INSERT INTO tblServiceType (ServiceType, Description) VALUES ('Voice', 'Home phone again')",
      "INSERT INTO tblAccount (AccountCode, Description, Status) VALUES ('4000', 'Closed', 'C')"},
     {},
     {"duplicate-key|error|tblServiceType|Voice|ServiceType \"Voice\" repeats \"VOICE\" (letter case "
      "ignored): "
      "Initialize fails with \"Unable to load service types.\""}},
    {"status missing, status 2 (a TAB in the description is written as a blank)",
     {"UPDATE tblRateItem SET Status = NULL WHERE RateItemKey = 9",
      "UPDATE tblRateItem SET Status = 2, Description = 'Phone\tline' WHERE RateItemKey = 6"},
     {},
     {"item-status|warning|tblRateItem|9|Status is missing (read as 1): only items with Status 0 are ever "
      "selected (rate \"MOBILE\", item \"Mobile line\")",
      "item-status|warning|tblRateItem|6|Status is 2: only items with Status 0 are ever selected (rate "
      "\"PHONE\", item \"Phone line\")"}},
    {"start date missing",
     {"UPDATE tblRateItem SET StartDate = NULL WHERE RateItemKey = 2"},
     {},
     {"item-start-date-missing|warning|tblRateItem|2|StartDate is missing: it is read as 3000-12-31, so the "
      "item starts then (rate \"FIBRE\", item \"Fibre 100 plan\")"}},
    {"start period missing",
     {"UPDATE tblRateItem SET StartRatePeriod = NULL WHERE RateItemKey = 6"},
     {},
     {"item-start-period-missing|warning|tblRateItem|6|StartRatePeriod is missing: it is read as 9999, so "
      "the "
      "item applies from period 9999 only (rate \"PHONE\", item \"Phone line\")"}},
    {"end date before start date, end period below start period; an end period of 0 is no end",
     {"UPDATE tblRateItem SET EndRatePeriod = 1 WHERE RateItemKey = 2",
      "UPDATE tblRateItem SET EndDate = '2019-12-31' WHERE RateItemKey = 9",
      "UPDATE tblRateItem SET EndRatePeriod = 0 WHERE RateItemKey = 5"},
     {},
     {"item-end-before-start|warning|tblRateItem|2|EndRatePeriod 1 is below StartRatePeriod 2: no period "
      "number is within them (rate \"FIBRE\", item \"Fibre 100 plan\")",
      "item-end-before-start|warning|tblRateItem|9|EndDate 2019-12-31 is before StartDate 2020-01-01: no "
      "period "
      "is within its dates (rate \"MOBILE\", item \"Mobile line\")"}},
    {"intervals and increments of 0; a quantity increment of 0 on an item without quantity is no fault",
     {"UPDATE tblRateItem SET QuantityIncrement = 0 WHERE RateItemKey IN (2, 3)",
      "UPDATE tblRateItem SET UnitIncrement = 0 WHERE RateItemKey = 7",
      "UPDATE tblRateItem SET RatePeriodInterval = 0 WHERE RateItemKey = 9"},
     {},
     {"division-by-zero|error|tblRateItem|3|QuantityIncrement is 0: rating raises a division by zero on its "
      "quantity lines (rate \"FIBRE\", item \"Extra addresses\")",
      "division-by-zero|error|tblRateItem|9|RatePeriodInterval is 0: rating raises a division by zero when "
      "the "
      "period number is within StartRatePeriod and EndRatePeriod (rate \"MOBILE\", item \"Mobile line\")",
      "division-by-zero|error|tblRateItem|7|UnitIncrement is 0: rating raises a division by zero when usage "
      "is "
      "above UnitMinimum (rate \"PHONE\", item \"Calls\")"}},
    {"negative increments",
     {"UPDATE tblRateItem SET QuantityIncrement = -1 WHERE RateItemKey = 4",
      "UPDATE tblRateItem SET UnitIncrement = -0.5 WHERE RateItemKey = 11"},
     {},
     {"negative-increment|error|tblRateItem|11|UnitIncrement is -0.5: its usage charges come out negative "
      "(rate "
      "\"DATA\", item \"Data over 20 GB\")",
      "negative-increment|error|tblRateItem|4|QuantityIncrement is -1: its quantity lines come out negative "
      "(rate \"FIBRE\", item \"Extra addresses\")"}},
    {"minimums above maximums",
     {"UPDATE tblRateItem SET QuantityMaximum = 2 WHERE RateItemKey = 4",
      "UPDATE tblRateItem SET ServiceMinimum = 3, ServiceMaximum = 2 WHERE RateItemKey = 9",
      "UPDATE tblRateItem SET UnitMinimum = 25 WHERE RateItemKey = 10"},
     {},
     {"minimum-above-maximum|error|tblRateItem|10|UnitMinimum 25 is above UnitMaximum 20: usage above 25 is "
      "charged for -5 units (rate \"DATA\", item \"Data 5-20 GB\")",
      "minimum-above-maximum|error|tblRateItem|4|QuantityMinimum 4 is above QuantityMaximum 2: a quantity "
      "above "
      "4 gets a line for -2 (rate \"FIBRE\", item \"Extra addresses\")",
      "minimum-above-maximum|error|tblRateItem|9|ServiceMinimum 3 is above ServiceMaximum 2: no service is "
      "within them, so the item is never selected (rate \"MOBILE\", item \"Mobile line\")"}},
    {"gaps between quantity, unit and service tiers",
     {"UPDATE tblRateItem SET QuantityMinimum = 5 WHERE RateItemKey = 4",
      "UPDATE tblRateItem SET UnitMaximum = 15 WHERE RateItemKey = 10",
      "UPDATE tblRateItem SET ServiceMinimum = 1, ServiceMaximum = 2 WHERE RateItemKey = 9",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "StartRatePeriod, "
      "RateCategory, ServiceMinimum, PrepaidFlag, AccountCode, CurrencyAmount) VALUES ('MOBILE', 20, "
      "'Mobile line, 4th on', '3', 0, '2020-01-01', 1, 'LINE', 4, TRUE, '4200', 9.00)"},
     {},
     {"tier-gap|warning|tblRateItem|11|UnitMinimum 20 leaves a gap after item 10, which ends at UnitMaximum "
      "15: "
      "no tier charges \"GB\" usage above 15 up to 20 (rate \"DATA\", item \"Data over 20 GB\")",
      "tier-gap|warning|tblRateItem|4|QuantityMinimum 5 leaves a gap after item 3, which ends at "
      "QuantityMaximum "
      "4: no tier charges \"IPADDR\" quantities above 4 up to 5 (rate \"FIBRE\", item \"Extra addresses\")",
      "tier-gap|warning|tblRateItem|14|ServiceMinimum 4 leaves a gap after item 9, which ends at "
      "ServiceMaximum "
      "2: no tier charges service 3 (rate \"MOBILE\", item \"Mobile line, 4th on\")"}},
    {"tiers of different dates are not compared",
     {"UPDATE tblRateItem SET QuantityMinimum = 5, StartDate = '2021-01-01' WHERE RateItemKey = 4"},
     {},
     {}},
    {"overlapping quantity, unit and service tiers",
     {"UPDATE tblRateItem SET QuantityMinimum = 3 WHERE RateItemKey = 4",
      "UPDATE tblRateItem SET UnitMinimum = 15 WHERE RateItemKey = 11",
      "UPDATE tblRateItem SET ServiceMinimum = 1 WHERE RateItemKey = 9",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "StartRatePeriod, "
      "RateCategory, ServiceMinimum, ServiceMaximum, PrepaidFlag, AccountCode, CurrencyAmount) VALUES "
      "('MOBILE', 20, 'Mobile line, 3rd to 5th', '3', 0, '2020-01-01', 1, 'LINE', 3, 5, TRUE, '4200', 9.00)"},
     {},
     {"tier-overlap|warning|tblRateItem|11|UnitMinimum 15 overlaps item 10, which reaches UnitMaximum 20: "
      "both "
      "charge \"GB\" usage above 15 up to 20 (rate \"DATA\", item \"Data over 20 GB\")",
      "tier-overlap|warning|tblRateItem|4|QuantityMinimum 3 overlaps item 3, which reaches QuantityMaximum "
      "4: "
      "both charge \"IPADDR\" quantities above 3 up to 4 (rate \"FIBRE\", item \"Extra addresses\")",
      "tier-overlap|warning|tblRateItem|14|ServiceMinimum 3 overlaps item 9, which has no ServiceMaximum: "
      "both "
      "charge services 3 to 5 (rate \"MOBILE\", item \"Mobile line, 3rd to 5th\")"}},
    {"service periods rating cannot count; a missing interval is read as 1",
     {"UPDATE tblServicePeriod SET ServiceInterval = NULL WHERE ServicePeriod = 'MONTHLY'",
      "UPDATE tblServicePeriod SET ServiceInterval = 0 WHERE ServicePeriod = 'QUARTERLY'",
      "INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES ('WEEKLY', "
      "1, "
      "'w')"},
     {},
     {"service-period-invalid|error|tblServicePeriod|QUARTERLY|ServiceInterval 0 with ServiceIntervalUnit "
      "\"M\": "
      "rating a service of this period fails with \"Could not determine period number because interval "
      "length "
      "is invalid.\"",
      "service-period-invalid|error|tblServicePeriod|WEEKLY|ServiceInterval 1 with ServiceIntervalUnit "
      "\"w\": "
      "rating a service of this period fails with \"Could not determine period number because interval unit "
      "is "
      "invalid.\""}},
    {"maps naming a missing rate, and a rate only ignoring case",
     {"UPDATE tblRateMap SET RateID = 'spring24' WHERE RateMapKey = 2",
      "INSERT INTO tblRateMap (ServiceType, ServicePeriod, PackageID, PromotionID, RateID) VALUES ('VOICE', "
      "'MONTHLY', '', '', 'NOPE')"},
     {},
     {"map-rate-missing|warning|tblRateMap|2|RateID \"spring24\" names rate \"SPRING24\" only ignoring "
      "letter "
      "case: maps are joined to their rate exactly, so the map is never loaded",
      "map-rate-missing|warning|tblRateMap|7|no rate \"NOPE\": the map is never loaded"}},
    {"rate without items",
     {"INSERT INTO tblRate (RateID, Description, CurrencyCode) VALUES ('LEGACY', 'Old plan', 'USD')"},
     {},
     {"rate-without-items|warning|tblRate|LEGACY|the rate has no rate items: its maps add nothing"}},
    {"item of a missing rate",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "StartRatePeriod, "
      "AccountCode, CurrencyAmount) VALUES ('GONE', 10, 'Old fee', '2', 0, '2020-01-01', 1, '4010', 5.00)"},
     {},
     {"item-rate-missing|warning|tblRateItem|14|no rate \"GONE\": the item belongs to no rate and never "
      "applies "
      "(rate \"GONE\", item \"Old fee\")"}},
    {"items spelling their rate's id two ways",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "StartRatePeriod, "
      "AccountCode, CurrencyAmount) VALUES ('Mobile', 20, 'SIM fee', '2', 0, '2020-01-01', 1, '4200', 5.00)"},
     {},
     {"item-rate-spelling|warning|tblRateItem|9|RateID \"MOBILE\" and \"Mobile\" name the same rate ignoring "
      "letter case: only the items spelt \"Mobile\" belong to it, so this item never applies (rate "
      "\"MOBILE\", "
      "item \"Mobile line\")"}},
    {"rate in a missing currency",
     {"UPDATE tblRate SET CurrencyCode = 'GBP' WHERE RateID = 'SUPPORT-EU'"},
     {},
     {"rate-currency-missing|warning|tblRate|SUPPORT-EU|no currency \"GBP\": its maps match only calls in "
      "that "
      "currency, and those fail"}},
    {"usage item of a missing unit type",
     {"UPDATE tblRateItem SET UnitType = 'SECONDS' WHERE RateItemKey = 7"},
     {},
     {"item-unit-type-missing|error|tblRateItem|7|no unit type \"SECONDS\": rating its usage fails with "
      "\"Unit "
      "type 'SECONDS' not found.\" (rate \"PHONE\", item \"Calls\")"}},
    {"charges to a missing and to an inactive account; a balance posting has none",
     {"UPDATE tblRateItem SET AccountCode = '9000' WHERE RateItemKey = 9",
      "UPDATE tblRateItem SET AccountCode = '4999' WHERE RateItemKey = 6",
      "UPDATE tblRateItem SET AccountCode = '' WHERE RateItemKey = 8"},
     {},
     {"item-account-missing|error|tblRateItem|9|no account \"9000\": its charges are posted to it all the "
      "same "
      "(rate \"MOBILE\", item \"Mobile line\")",
      "item-account-missing|error|tblRateItem|6|account \"4999\" is not active (Status \"C\"): its charges "
      "are "
      "posted to an account the component does not load (rate \"PHONE\", item \"Phone line\")"}},
    {"missing service information codes",
     {"UPDATE tblRateItem SET QuantityInfoCode = 'ADDRESSES' WHERE RateItemKey IN (3, 4)",
      "UPDATE tblRateItem SET MinEndRatePeriodInfoCode = 'MINEND' WHERE RateItemKey = 13"},
     {},
     {"item-info-code-missing|warning|tblRateItem|3|QuantityInfoCode \"ADDRESSES\" is no service information "
      "code: its quantity lines are described as \"\" (rate \"FIBRE\", item \"Extra addresses\")",
      "item-info-code-missing|warning|tblRateItem|4|QuantityInfoCode \"ADDRESSES\" is no service information "
      "code: its quantity lines are described as \"\" (rate \"FIBRE\", item \"Extra addresses\")",
      "item-info-code-missing|warning|tblRateItem|13|MinEndRatePeriodInfoCode \"MINEND\" is no service "
      "information code: services answer no such question (rate \"SUPPORT-EU\", item \"Contract minimum\")"}},
    {"display format the formatter rejects",
     {"UPDATE tblCurrency SET DisplayFormat = '#,##0.00 \"EUR' WHERE CurrencyCode = 'EUR'"},
     {},
     {"display-format-rejected|warning|tblCurrency|EUR|DisplayFormat \"#,##0.00 \"EUR\" gives no text for "
      "any "
      "amount (the formatter rejects it): amounts in descriptions show as nothing"}},
    {"date format the formatter rejects",
     {},
     {{"DateFormat", "mm/dd hhh"}},
     {"date-format-rejected|warning|[Rating]|DateFormat|DateFormat \"mm/dd hhh\" gives no text for a date "
      "(the "
      "formatter rejects it): usage lines charged by day show no day"}},
    {"templates naming parameters their descriptions lack; names match ignoring case",
     {},
     {{"PeriodJournalItemDescription", "[[RateItemDescription]] [[Quantity]] [[chargeamount]]"},
      {"UsageJournalDescription", "[[RateItemDescription]] usage"}},
     {"template-parameter-unknown|warning|[Rating]|PeriodJournalItemDescription|[[Quantity]] names no "
      "parameter "
      "of periodic items (Identifier, ServiceType, ServiceTypeDescription, StartDate, EndDate, "
      "RateItemDescription, ProrationAmount, ChargeAmount): it is written as it stands",
      "template-parameter-unknown|warning|[Rating]|UsageJournalDescription|[[RateItemDescription]] names no "
      "parameter of usage entries (Identifier, ServiceType, ServiceTypeDescription, StartDate, EndDate): it "
      "is "
      "written as it stands"}},
    {"template pattern the formatter rejects",
     {},
     {{"OneTimeJournalItemDescription", "[[RateItemDescription]] from [[StartDate::[Bogus]mm/dd]]"}},
     {"template-pattern-rejected|warning|[Rating]|OneTimeJournalItemDescription|[[StartDate::[Bogus]mm/dd]]: "
      "the "
      "pattern \"[Bogus]mm/dd\" gives no text for StartDate (the formatter rejects it): the placeholder "
      "shows "
      "nothing"}},
    {"template width that overflows",
     {},
     {{"PeriodJournalDescription", "[[Identifier:R-32768]]"}},
     {"template-width-overflow|error|[Rating]|PeriodJournalDescription|[[Identifier:R-32768]]: its width "
      "raises "
      "\"Overflow\": every rating call that writes this description fails"}},
    {"usage of unknown unit types",
     {"INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES (2002, 'min', "
      "'2024-03-05', 3), "
      "(2002, 'min', '2024-03-06', 4), (2002, 'SMS', '2024-03-06', 1)"},
     {},
     {"usage-unit-type-unknown|warning|tblUseSummary|SMS|1 usage row names unit type \"SMS\", which does not "
      "exist",
      "usage-unit-type-unknown|warning|tblUseSummary|min|2 usage rows name unit type \"min\", which differs "
      "from "
      "\"MIN\" in letter case only: usage is summed by the exact code"}},
    {"usage of an unknown service",
     {"INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES (2999, 'MIN', "
      "'2024-03-05', 3), "
      "(2999, 'MIN', '2024-03-06', 4), (2999, 'MIN', '2024-03-07', 1)"},
     {},
     {"usage-service-unknown|warning|tblUseSummary|2999|3 usage rows name service 2999, which tblService "
      "does "
      "not hold"}},
};

// Turns the expected lines into the form lint prints: fields separated by tabs, each line ended by
// a line feed. Every bar becomes a tab, so an expected message cannot itself hold a bar. No lines
// give an empty text, which is what a run without findings prints.
std::string reportText(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        for (char c : line) out += c == '|' ? '\t' : c;
        out += '\n';
    }
    return out;
}

// Takes each case through a database, a settings file and a lint run of its own. The full output
// is compared, so a fault that also sets off a second rule fails the case just as a missing
// finding does.
TEST_P(LintTest, EachBadCatalogueFindsExactlyItsRule) {
    for (const BadCatalogue& c : kBadCatalogues) {
        // An empty backend name means that the case runs on both. Some faults can be stored on one
        // backend only, such as text in a number column on SQLite.
        if (*c.backend && GetParam() != c.backend) continue;
        SCOPED_TRACE(c.name);
        // The case's position in the table names its directory. The subtraction needs c to be a
        // reference into the array; a copy would have an unrelated address.
        const fs::path dir = dir_ / std::to_string(&c - kBadCatalogues);
        fs::create_directory(dir);
        // Made inside the loop, so each case starts from the unchanged demo and no fault carries
        // over to the next.
        const DemoDatabase demo(GetParam(), dir);
        demo.execute(c.sql);
        // Written for every case, including those that replace nothing, so the settings rules run
        // each time and must stay silent unless the case expects them.
        writeFile(dir / "rating.ini", demoSettings(c.settings));

        const Outcome o = rater({"lint", "--db", demo.url(), "--settings", (dir / "rating.ini").string()});
        EXPECT_EQ(o.out, reportText(c.report));
        int errors = 0;
        // Adds 1 for each line that holds the severity "error". It searches the table's form of
        // the lines, where the fields are still separated by bars.
        for (const std::string& line : c.report) errors += line.find("|error|") != std::string::npos;
        // Every line that is not an error counts as a warning, as there are just these two
        // severities in the table.
        const int warnings = static_cast<int>(c.report.size()) - errors;
        // Warnings alone leave the exit code at 0; one error is enough for 1.
        EXPECT_EQ(o.code, errors > 0 ? 1 : 0);
        // A count of 1 takes the singular and every other count, 0 included, the plural. Two
        // errors without warnings read "2 errors, 0 warnings", and a single warning reads "0
        // errors, 1 warning".
        EXPECT_EQ(o.err, "rater lint: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                             std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n"));
    }
}

// Runs the parameterized tests once for each backend that backendNames returns, with
// backendTestName forming the names of the tests.
INSTANTIATE_TEST_SUITE_P(Backends, LintTest, ::testing::ValuesIn(rating::testing::backendNames()),
                         rating::testing::backendTestName);

// Every rule has a row in the table above and a line in docs/lint.md.
TEST(LintRules, EveryRuleIsTestedAndDocumented) {
    // The documentation is read from the source tree, so a rule added to the code fails here until
    // the table and the page both have it.
    const std::string docs = readFile(sourcePath("docs/lint.md"));
    for (const lint::Rule& rule : lint::rules()) {
        SCOPED_TRACE(rule.id);
        // Looks at the expected lines only and runs no lint. A rule whose case belongs to one
        // backend thus counts as tested even where that backend is not in use. The bar after the
        // id keeps a rule from being matched by a longer id that begins the same way.
        bool tested = false;
        for (const BadCatalogue& c : kBadCatalogues)
            for (const std::string& line : c.report)
                tested = tested || line.rfind(std::string(rule.id) + "|", 0) == 0;
        EXPECT_TRUE(tested);
        // The id must stand in backquotes as a whole cell of a table row; a mention in running
        // text is not enough.
        EXPECT_NE(docs.find("| `" + std::string(rule.id) + "` |"), std::string::npos);
    }
}

TEST_F(RaterTest, LintWithoutSettingsLeavesTheTemplatesAlone) {
    const std::string db = demoDatabase();
    // One template with two faults: a width of -32768, the lowest signed 16-bit number, which is
    // reported as an overflow, and a placeholder that names no parameter.
    writeFile(dir_ / "bad.ini",
              demoSettings({{"PeriodJournalDescription", "[[Identifier:R-32768]] [[Nope]]"}}));
    // Without --settings the file is not looked at and nothing stands in for it, so neither fault
    // is reported.
    Outcome o = rater({"lint", "--db", db});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    // The same database with the file named: both faults appear, one line each. The code is 1
    // because the overflow is an error; the unknown parameter alone is a warning and would leave
    // it at 0.
    o = rater({"lint", "--db", db, "--settings", (dir_ / "bad.ini").string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(lineCount(o.out), 2) << o.out;
}

// These runs end with code 2, which sets "could not check" apart from 1, "checked and found
// errors". A script can so tell a broken call from a bad catalogue.
TEST_F(RaterTest, LintReportsWhatKeepsItFromReadingTheCatalogue) {
    // No such file: reported, and not created.
    Outcome o = rater({"lint", "--db", url("none.db")});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: no database at " + dbPath("none.db") + "\n");
    // SQLite by default creates a missing file when it opens one, so a mistyped path could leave
    // an empty database behind. This makes sure that lint does not.
    EXPECT_FALSE(fs::exists(dbPath("none.db")));

    // A database without the tables.
    sql("CREATE TABLE other (x INTEGER)", "empty.db");
    o = rater({"lint", "--db", url("empty.db")});
    EXPECT_EQ(o.code, 2);
    // The message names the first table that could not be read and passes on the database's own
    // reason. Changing the order in which the tables are read would change the name expected here.
    EXPECT_EQ(o.err,
              "rater: cannot check the catalogue: cannot read tblAccount: no such table: tblAccount\n");
    // A run that breaks off prints no findings, so its output cannot be mistaken for a report.
    EXPECT_EQ(o.out, "");

    // Mistakes in the arguments also give code 2, but their message ends with the hint to --help,
    // which the database failures above do not have.
    o = rater({"lint"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: --db is required\nRun with --help for more information.\n");
    // A settings file that is named must exist. It is refused as a bad argument, not treated like
    // a run without --settings.
    o = rater({"lint", "--db", url(), "--settings", (dir_ / "none.ini").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: --settings: File does not exist: " + (dir_ / "none.ini").string() +
                         "\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace rating::cli
