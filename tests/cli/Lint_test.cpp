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
    // Builds the database by calling rater itself: init with --demo creates the tables and rows,
    // so a test starts from what the command really produces. dir must already exist, because
    // SQLite creates the file but no directory for it. The SQLite file has a fixed name, so two
    // objects given the same dir would share one database; the tests that build several pass a
    // separate dir each time. In a build without RATING_WITH_POSTGRES a backend other than sqlite
    // leaves url_ empty, so such a name must not be passed there.
    DemoDatabase(const std::string& backend, const fs::path& dir) {
        if (backend == "sqlite") {
            url_ = "sqlite:" + (dir / "demo.db").string();
        } else {
#ifdef RATING_WITH_POSTGRES
            // The schema is held in a member, not a local, because the tests go on using its URL
            // long after the constructor has returned.
            schema_ = std::make_unique<rating::testing::PostgresTestSchema>(false);
            url_ = schema_->url();
#endif
        }
        const Outcome o = rater({"init", "--db", url_, "--demo"});
        // googletest's ASSERT macros return from the function and cannot be used in a constructor,
        // so this is an EXPECT. A failed init is recorded together with what rater wrote to
        // stderr, but the object is still made and the test runs on with whatever init left
        // behind. When this line fails, later failures of the same test may be mere consequences.
        EXPECT_EQ(o.code, 0) << o.err;
    }
    // The reference points at the member, so it holds only while the object lives; the tests keep
    // the DemoDatabase as a named local for as long as they call rater on it.
    const std::string& url() const { return url_; }

    // Changes rows directly through the Database interface instead of through rater. The
    // statements run in the order given, and some rows depend on it: the Null in EditFormat can be
    // stored on PostgreSQL only after the statement before it has dropped the column's NOT NULL.
    // An empty list changes nothing, which is what the rows with a fault in the settings use. The
    // method can be const because it alters the database and no member.
    void execute(const std::vector<std::string>& statements) const {
        // The connection is opened for this call, and the local pointer to it goes when the
        // function returns, before the test starts rater on the same URL. It must outlive the
        // loop, since the query numbers below mean something only to this db.
        const std::shared_ptr<Database> db = openDatabase(url_);
        for (const std::string& s : statements) {
            // BuildQuery hands back a number that stands for the query. Each one is closed before
            // the next is built, so a list of any length has one query open at a time.
            const int16_t q = db->BuildQuery(0, s, {});
            db->Execute(q);
            db->CloseQuery(q, false);
        }
    }

private:
    // What every rater call and execute use to reach the database. On SQLite it names a file in
    // the caller's directory, and this class has no code that deletes that file: it stays until
    // the directory is removed.
    std::string url_;
#ifdef RATING_WITH_POSTGRES
    // Null on SQLite. On PostgreSQL this object owns the schema, so the schema's lifetime is tied
    // to that of the DemoDatabase, and the unique_ptr makes the class impossible to copy: two
    // copies can't both own one schema.
    std::unique_ptr<rating::testing::PostgresTestSchema> schema_;
#endif
};

// The demo settings with the named keys' lines replaced.
std::string demoSettings(const std::vector<std::pair<std::string, std::string>>& replaced) {
    // Starts from the example settings in the source tree, so an edit to that example reaches
    // these tests too, including the expected texts that depend on its templates.
    std::istringstream in(readFile(sourcePath("examples/demo/rating.ini")));
    std::string out, line;
    while (std::getline(in, line)) {
        // A line is replaced only when it starts with the key directly followed by "=". The "="
        // keeps a key from matching a longer one that begins with it. With the pair DateFormat and
        // "mm/dd hhh", the line starting "DateFormat=" becomes "DateFormat=mm/dd hhh". Sections
        // are not looked at, so the key would be replaced wherever it occurs. A key the example
        // does not have is dropped without notice: nothing is appended, and the row would then
        // test the plain demo settings.
        for (const auto& [key, value] : replaced)
            if (line.rfind(key + "=", 0) == 0) line = key + "=" + value;
        // getline takes the newline off, so it is put back here; a last line without one gains it.
        out += line + "\n";
    }
    return out;
}

// The parameter is the backend's name, as DemoDatabase takes it. The directory, the settings path
// and the calls path come from RaterTest. Tests that need no second backend are written on
// RaterTest itself, further down, and so run once.
class LintTest : public RaterTest, public ::testing::WithParamInterface<std::string> {};

// The baseline for the tables below. Their rows are the demo catalogue with something changed, and
// the reports are compared as whole texts, so a finding on the untouched demo would turn up in
// every row as well. If this test fails, look at it before the others.
TEST_P(LintTest, DemoCatalogueHasNoFindings) {
    const DemoDatabase demo(GetParam(), dir_);
    Outcome o = rater({"lint", "--db", demo.url(), "--settings", settings_});
    EXPECT_EQ(o.code, 0) << o.out;
    // Findings go to stdout and the summary to stderr, so a clean catalogue leaves stdout
    // completely empty while the summary is still written, with its two zeros in the plural.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "rater lint: 0 errors, 0 warnings\n");
    // The second run leaves out --settings: the option is not required, and the catalogue must be
    // just as clean when the templates and formats of the settings are not looked at.
    o = rater({"lint", "--db", demo.url()});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "");
}

// One row of the table that follows: what to change in a fresh demo catalogue and the complete
// report lint must then give. The rows are filled in by position, so a new field belongs at the
// end with a default, as backend has, or every row must be edited. A row with an empty report
// states that lint leaves its changes alone, for example the tiers that start on different dates.
struct BadCatalogue {
    // Shown with every failure of the row through SCOPED_TRACE. It is the only place where a row
    // says which of its changes must stay unreported.
    const char* name;
    std::vector<std::string> sql;                               // run on the demo catalogue
    std::vector<std::pair<std::string, std::string>> settings;  // demo settings lines replaced
    // Order counts, because the lines are compared as one text. Findings on rate items stand by
    // rate and not by item key: the row with the zero increments expects items 3 (FIBRE), 9
    // (MOBILE) and 7 (PHONE). No message may itself contain "|", since each one is turned into a
    // TAB.
    std::vector<std::string> report;                            // the lines, fields separated by "|" here
    // Must point to a string, never be null: the test reads its first character to see whether the
    // row is limited to one backend.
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
    {"minimums below 0 on quantity and usage tiers; a service minimum below 0 is none",
     {"UPDATE tblRateItem SET QuantityMinimum = -1 WHERE RateItemKey = 3",
      "UPDATE tblRateItem SET UnitMinimum = -2 WHERE RateItemKey = 7",
      "UPDATE tblRateItem SET ServiceMinimum = -1 WHERE RateItemKey = 9"},
     {},
     {"minimum-negative|error|tblRateItem|3|QuantityMinimum -1 is below 0: every quantity is charged 1 more "
      "than "
      "the service has (none too) (rate \"FIBRE\", item \"Extra addresses\")",
      "minimum-negative|error|tblRateItem|7|UnitMinimum -2 is below 0: usage is charged 2 units more than "
      "was "
      "used (rate \"PHONE\", item \"Calls\")"}},
    {"service tiers counting a service type that does not exist; one in other letter case is found",
     {"UPDATE tblRateItem SET ServiceTierOverrideFlag = TRUE, ServiceType = 'MOBLIE', ServiceMinimum = 2 "
      "WHERE "
      "RateItemKey = 9",
      "UPDATE tblRateItem SET ServiceTierOverrideFlag = TRUE, ServiceType = 'Voice', ServiceMaximum = 1 "
      "WHERE "
      "RateItemKey = 6",
      "UPDATE tblRateItem SET ServiceTierOverrideFlag = TRUE, ServiceType = 'NONE' WHERE RateItemKey = 12"},
     {},
     {"item-service-type-missing|error|tblRateItem|9|no service type \"MOBLIE\" for its service tier: the "
      "count "
      "of it is 0, so the item is never selected (rate \"MOBILE\", item \"Mobile line\")"}},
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
    {"overlapping quantity, unit and service tiers (the later service tier of the category also always "
     "loses)",
     {"UPDATE tblRateItem SET QuantityMinimum = 3 WHERE RateItemKey = 4",
      "UPDATE tblRateItem SET UnitMinimum = 15 WHERE RateItemKey = 11",
      "UPDATE tblRateItem SET ServiceMinimum = 1 WHERE RateItemKey = 9",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "StartRatePeriod, "
      "RateCategory, ServiceMinimum, ServiceMaximum, PrepaidFlag, AccountCode, CurrencyAmount) VALUES "
      "('MOBILE', 20, 'Mobile line, 3rd to 5th', '3', 0, '2020-01-01', 1, 'LINE', 3, 5, TRUE, '4200', 9.00)"},
     {},
     {"item-never-wins|error|tblRateItem|14|loses rate category \"LINE\" to item 9 in every period it could "
      "apply "
      "(the same priority 1, and item 9 comes first in the rate): it is never charged (rate \"MOBILE\", item "
      "\"Mobile line, 3rd to 5th\")",
      "tier-overlap|warning|tblRateItem|11|UnitMinimum 15 overlaps item 10, which reaches UnitMaximum 20: "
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
     {"rate-currency-missing|error|tblRate|SUPPORT-EU|no currency \"GBP\": its maps match only calls in "
      "that "
      "currency, and those fail"}},
    {"usage item of a missing unit type",
     {"UPDATE tblRateItem SET UnitType = 'SECONDS' WHERE RateItemKey = 7"},
     {},
     {"item-unit-type-missing|error|tblRateItem|7|no unit type \"SECONDS\": rating its usage fails with "
      "\"Unit "
      "type 'SECONDS' not found.\" (rate \"PHONE\", item \"Calls\")",
      "usage-unit-type-unpriced|warning|tblUseSummary|MIN|6 usage rows name unit type \"MIN\", which no "
      "active "
      "usage item prices: that usage is never charged"}},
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
    {"periods below the first period number; an end period of 0 is no end",
     {"UPDATE tblRateItem SET StartRatePeriod = -3, EndRatePeriod = -1 WHERE RateItemKey = 6",
      "UPDATE tblRateItem SET StartRatePeriod = -3, EndRatePeriod = 0 WHERE RateItemKey = 9"},
     {},
     {"item-period-unreachable|warning|tblRateItem|6|EndRatePeriod -1 is below 1, the first period number: "
      "no "
      "period is within it (rate \"PHONE\", item \"Phone line\")"}},
    {"kind that is none of 1 to 6",
     {"UPDATE tblRateItem SET RateItemType = '7' WHERE RateItemKey = 8"},
     {},
     {"item-kind-unknown|warning|tblRateItem|8|RateItemType \"7\" is no kind (1 balance posting, 2 one-time, "
      "3 "
      "periodic, 4 usage, 5 modifier, 6 category minimum): the item is never rated (rate \"PHONE\", item "
      "\"100 "
      "prepaid minutes\")"}},
    {"a new price of the same category and priority, and one of a lower priority, always lose",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES ('FIBRE', 21, 'Fibre "
      "100 "
      "plan', '3', 0, '2024-03-01', 'PLAN', 2, TRUE, TRUE, '4000', 54.95)",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "RatePriority, StartRatePeriod, EndRatePeriod, RatePeriodInterval, PrepaidFlag, AccountCode, "
      "CurrencyAmount) VALUES ('MOBILE', 5, 'Mobile line, every 2nd period', '3', 0, '2021-01-01', 'LINE', "
      "0, 3, "
      "9, 2, TRUE, '4200', 11.00)"},
     {},
     {"item-never-wins|error|tblRateItem|14|loses rate category \"PLAN\" to item 2 in every period it could "
      "apply (the same priority 1, and item 2 comes first in the rate): it is never charged (rate \"FIBRE\", "
      "item \"Fibre 100 plan\")",
      "item-never-wins|error|tblRateItem|15|loses rate category \"LINE\" to item 9 in every period it could "
      "apply "
      "(priority 1 above 0): it is never charged (rate \"MOBILE\", item \"Mobile line, every 2nd period\")"}},
    {"items that win in some periods: a higher priority from a later date, a winner limited to the first "
     "services",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "RatePriority, StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES "
      "('FIBRE', "
      "21, 'Fibre 100 plan', '3', 0, '2024-03-01', 'PLAN', 2, 2, TRUE, TRUE, '4000', 54.95)",
      "UPDATE tblRateItem SET ServiceMaximum = 1 WHERE RateItemKey = 9",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "ServiceMinimum, StartRatePeriod, PrepaidFlag, AccountCode, CurrencyAmount) VALUES ('MOBILE', 20, "
      "'Mobile "
      "line, 2nd on', '3', 0, '2020-01-01', 'LINE', 2, 1, TRUE, '4200', 9.00)"},
     {},
     {}},
    {"a category spelt two ways in one rate; the same spelling in another rate is no fault",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES ('PHONE', 11, 'Phone "
      "line "
      "plus', '3', 0, '2024-03-01', 'Line', 1, FALSE, TRUE, '4100', 16.00), ('DATA', 5, 'Data line', '3', 0, "
      "'2020-01-01', 'Line', 1, TRUE, FALSE, '4210', 1.00)"},
     {},
     {"category-spelling|error|tblRateItem|14|RateCategory \"Line\" differs from \"LINE\" of item 6 in "
      "letter "
      "case only: categories compare exactly, so both items are charged where one was meant to win (rate "
      "\"PHONE\", item \"Phone line plus\")"}},
    {"a rate map's promotion in other letter case than the promotion's own names",
     {"UPDATE tblRateMap SET PromotionID = 'Spring24' WHERE RateMapKey = 2"},
     {},
     {"map-promotion-spelling|error|tblRateMap|2|PromotionID \"Spring24\" differs from \"SPRING24\" of "
      "tblPromotionServiceTypeMap in letter case only: promotions compare exactly, so calls of promotion "
      "\"SPRING24\" are named as the promotion but never get rate \"SPRING24\""}},
    {"maps whose service type is misspelt or in other letter case",
     {"UPDATE tblRateMap SET ServiceType = 'BROADBNAD' WHERE RateMapKey = 2",
      "UPDATE tblRateMap SET ServiceType = 'Voice' WHERE RateMapKey = 3"},
     {},
     {"map-service-type-missing|error|tblRateMap|2|no service type \"BROADBNAD\": the map matches only calls "
      "that fail, so rate \"SPRING24\" is never charged through it",
      "map-service-type-missing|error|tblRateMap|3|ServiceType \"Voice\" differs from \"VOICE\" in letter "
      "case "
      "only: calls of service type \"VOICE\" never match the map, so rate \"PHONE\" is never charged through "
      "it"}},
    {"maps whose service period is misspelt or in other letter case; a blank one matches every period",
     {"UPDATE tblRateMap SET ServicePeriod = 'MONTLY' WHERE RateMapKey = 4",
      "UPDATE tblRateMap SET ServicePeriod = 'Monthly' WHERE RateMapKey = 5",
      "UPDATE tblRateMap SET ServicePeriod = '' WHERE RateMapKey = 6"},
     {},
     {"map-service-period-missing|error|tblRateMap|4|no service period \"MONTLY\": the map matches only "
      "calls "
      "that fail, so rate \"MOBILE\" is never charged through it",
      "map-service-period-missing|error|tblRateMap|5|ServicePeriod \"Monthly\" differs from \"MONTHLY\" in "
      "letter case only: calls of service period \"MONTHLY\" never match the map, so rate \"DATA\" is never "
      "charged through it"}},
    {"rate that no map names",
     {"DELETE FROM tblRateMap WHERE RateID = 'DATA'"},
     {},
     {"rate-without-maps|warning|tblRate|DATA|no rate map names the rate: its items never apply"}},
    {"currency of the rates missing, and a rate's currency in other letter case",
     {"DELETE FROM tblCurrency WHERE CurrencyCode = 'EUR'",
      "UPDATE tblRate SET CurrencyCode = 'usd' WHERE RateID = 'MOBILE'"},
     {},
     {"rate-currency-missing|error|tblRate|MOBILE|CurrencyCode \"usd\" differs from \"USD\" in letter case "
      "only: "
      "maps are chosen by the call's exact currency, so calls in \"USD\" never find the rate",
      "rate-currency-missing|error|tblRate|SUPPORT-EU|no currency \"EUR\": its maps match only calls in that "
      "currency, and those fail"}},
    {"currency without decimal places; 0 decimal places stored is no fault",
     {"UPDATE tblCurrency SET DecimalPlaces = NULL WHERE CurrencyCode = 'USD'",
      "UPDATE tblCurrency SET DecimalPlaces = 0 WHERE CurrencyCode = 'EUR'"},
     {},
     {"currency-decimals-missing|error|tblCurrency|USD|DecimalPlaces is missing: it is read as 0, so every "
      "amount in \"USD\" is rounded to whole units (49.95 is charged as 50)"}},
    {"an empty minimum category reaches only charges without a category, which the rate does not have",
     {"UPDATE tblRateItem SET MinRateCategory = '' WHERE RateItemKey = 13"},
     {},
     {"minimum-category-missing|error|tblRateItem|13|no one-time or periodic charge (without quantity) of "
      "rate category \"\": the minimum is never applied (rate \"SUPPORT-EU\", item \"Contract minimum\")"}},
    {"flags an item's kind never reads; prorating a periodic item and usage by day are no fault",
     {"UPDATE tblRateItem SET ProrateFlag = TRUE, CalcByDayFlag = TRUE WHERE RateItemKey = 1",
      "UPDATE tblRateItem SET CalcByDayFlag = TRUE WHERE RateItemKey = 9"},
     {},
     {"flag-without-effect|warning|tblRateItem|1|ProrateFlag is set on a one-time item: only periodic "
      "charges are prorated, so it never takes effect (rate \"FIBRE\", item \"Installation and router\")",
      "flag-without-effect|warning|tblRateItem|1|CalcByDayFlag is set on a one-time item: only usage is "
      "charged by day, so it never takes effect (rate \"FIBRE\", item \"Installation and router\")",
      "flag-without-effect|warning|tblRateItem|9|CalcByDayFlag is set on a periodic item: only usage is "
      "charged by day, so it never takes effect (rate \"MOBILE\", item \"Mobile line\")"}},
    {"decimal places below 0 and above the places amounts keep; 4 places is no fault",
     {"UPDATE tblCurrency SET DecimalPlaces = -2 WHERE CurrencyCode = 'USD'",
      "UPDATE tblCurrency SET DecimalPlaces = 6 WHERE CurrencyCode = 'EUR'",
      "INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('GBP', 4)",
      "INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('JPY', 15)"},
     {},
     {"currency-decimals-out-of-range|error|tblCurrency|EUR|DecimalPlaces 6 is above 4, the places an amount "
      "keeps: amounts in \"EUR\" keep only 4 places, and rounding a large amount raises an overflow",
      "currency-decimals-out-of-range|error|tblCurrency|JPY|DecimalPlaces 15 is above 4, the places an "
      "amount keeps: rounding to it raises an overflow, so every call in \"JPY\" that charges fails",
      "currency-decimals-out-of-range|error|tblCurrency|USD|DecimalPlaces -2 is below 0: rounding takes it "
      "as 0, so every amount in \"USD\" is rounded to whole units (49.95 is charged as 50)"}},
    {"usage items whose unit type differs in letter case from the unit type and the usage",
     {"UPDATE tblRateItem SET UnitType = 'gb' WHERE RateItemKey IN (10, 11)"},
     {},
     {"item-unit-type-missing|error|tblRateItem|10|UnitType \"gb\" differs from \"GB\" in letter case only: "
      "the "
      "unit type is found, but usage is summed by the exact code, so usage recorded as \"GB\" is never "
      "charged "
      "(rate \"DATA\", item \"Data 5-20 GB\")",
      "item-unit-type-missing|error|tblRateItem|11|UnitType \"gb\" differs from \"GB\" in letter case only: "
      "the "
      "unit type is found, but usage is summed by the exact code, so usage recorded as \"GB\" is never "
      "charged "
      "(rate \"DATA\", item \"Data over 20 GB\")",
      "usage-unit-type-unpriced|warning|tblUseSummary|GB|3 usage rows name unit type \"GB\", which no active "
      "usage item prices: that usage is never charged"}},
    {"amounts missing; a missing amount on a category minimum is no fault",
     {"UPDATE tblRateItem SET CurrencyAmount = NULL WHERE RateItemKey IN (9, 13)",
      "UPDATE tblRateItem SET UnitAmount = NULL WHERE RateItemKey = 8",
      "UPDATE tblRateItem SET CurrencyAmountModifier = NULL WHERE RateItemKey = 5"},
     {},
     {"amount-missing|error|tblRateItem|9|CurrencyAmount is missing: it is read as 0, so its charges come "
      "out as "
      "0 (rate \"MOBILE\", item \"Mobile line\")",
      "amount-missing|error|tblRateItem|8|UnitAmount is missing: it is read as 0, so no units are ever "
      "posted to "
      "the balance (rate \"PHONE\", item \"100 prepaid minutes\")",
      "amount-missing|error|tblRateItem|5|CurrencyAmountModifier is missing: it is read as 0, so the "
      "modifier "
      "changes no charge (rate \"SPRING24\", item \"Spring offer: 25% off\")"}},
    {"price below 0 on a charge",
     {"UPDATE tblRateItem SET CurrencyAmount = -99 WHERE RateItemKey = 1"},
     {},
     {"price-negative|warning|tblRateItem|1|CurrencyAmount -99 is below 0: every charge of the item is a "
      "credit "
      "(rate \"FIBRE\", item \"Installation and router\")"}},
    {"modifier above 100 percent; 100 percent is no fault",
     {"UPDATE tblRateItem SET CurrencyAmountModifier = 125 WHERE RateItemKey = 5",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "StartRatePeriod, CurrencyAmountModifier) VALUES ('MOBILE', 30, 'Free line', '5', 0, '2020-01-01', "
      "'LINE', 1, 100)"},
     {},
     {"modifier-out-of-range|error|tblRateItem|5|CurrencyAmountModifier 125 is above 100 (percent off): the "
      "charges of rate category \"PLAN\" it modifies become credits (rate \"SPRING24\", item \"Spring offer: "
      "25% off\")"}},
    {"modifiers of a category in other letter case and of one no charge has; \"*\" is every category",
     {"UPDATE tblRateItem SET RateCategory = 'Plan' WHERE RateItemKey = 5",
      "INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "StartRatePeriod, CurrencyAmountModifier) VALUES ('MOBILE', 30, 'Roaming off', '5', 0, '2020-01-01', "
      "'ROAMING', 1, 10), ('MOBILE', 31, 'Loyalty', '5', 0, '2020-01-01', '*', 1, 5)"},
     {},
     {"modifier-category-missing|error|tblRateItem|14|no one-time, periodic or usage item of rate category "
      "\"ROAMING\": the modifier never changes a charge (rate \"MOBILE\", item \"Roaming off\")",
      "modifier-category-missing|error|tblRateItem|5|RateCategory \"Plan\" differs from \"PLAN\" in letter "
      "case "
      "only: categories compare exactly, so the modifier never changes a charge (rate \"SPRING24\", item "
      "\"Spring offer: 25% off\")"}},
    {"category minimum of a category no charge has",
     {"UPDATE tblRateItem SET MinRateCategory = 'SUPPORTS' WHERE RateItemKey = 13"},
     {},
     {"minimum-category-missing|error|tblRateItem|13|no one-time or periodic charge (without quantity) of "
      "rate "
      "category \"SUPPORTS\": the minimum is never applied (rate \"SUPPORT-EU\", item \"Contract "
      "minimum\")"}},
    {"category minimum of a category in other letter case",
     {"UPDATE tblRateItem SET MinRateCategory = 'Support' WHERE RateItemKey = 13"},
     {},
     {"minimum-category-missing|error|tblRateItem|13|MinRateCategory \"Support\" differs from \"SUPPORT\" in "
      "letter case only: categories compare exactly, so the minimum is never applied (rate \"SUPPORT-EU\", "
      "item \"Contract minimum\")"}},
    {"usage of a unit type no active usage item prices",
     {"INSERT INTO tblUnitType (UnitType, Description, UnitName) VALUES ('SMS', 'Texts', 'text')",
      "INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES (2005, 'SMS', "
      "'2024-03-05', "
      "3), (2005, 'SMS', '2024-03-06', 4)"},
     {},
     {"usage-unit-type-unpriced|warning|tblUseSummary|SMS|2 usage rows name unit type \"SMS\", which no "
      "active "
      "usage item prices: that usage is never charged"}},
    {"usage with a time of day (SQLite keeps UseDate as text)",
     {"UPDATE tblUseSummary SET UseDate = '2024-03-31 10:30:00' WHERE UseSummaryKey = 1",
      "UPDATE tblUseSummary SET UseDate = '2024-03-19T08:00' WHERE UseSummaryKey = 3"},
     {},
     {"usage-time-of-day|error|tblUseSummary|MIN|2 usage rows name unit type \"MIN\" with a time of day in "
      "UseDate: a row on the last day of a period is outside that period, so it is not charged with it"},
     "sqlite"},
    {"usage dates given with a time of day are kept as dates (PostgreSQL)",
     {"UPDATE tblUseSummary SET UseDate = '2024-03-31 10:30:00' WHERE UseSummaryKey = 1"},
     {},
     {},
     "postgresql"},
    {"service information codes in other letter case than tblServiceInfo and the answers",
     {"UPDATE tblRateItem SET QuantityInfoCode = 'ipaddr' WHERE RateItemKey = 4",
      "UPDATE tblRateItem SET MinCurrencyAmountInfoCode = 'MinAmt' WHERE RateItemKey = 13"},
     {},
     {"item-info-code-case|error|tblRateItem|4|QuantityInfoCode \"ipaddr\" differs from \"IPADDR\" in letter "
      "case only: answers are read by the exact code, so the answers recorded as \"IPADDR\" are never found "
      "and "
      "its quantity is 0 (rate \"FIBRE\", item \"Extra addresses\")",
      "item-info-code-case|error|tblRateItem|13|MinCurrencyAmountInfoCode \"MinAmt\" differs from \"MINAMT\" "
      "in "
      "letter case only: answers are read by the exact code, so the answers recorded as \"MINAMT\" are never "
      "found and the minimum is never applied (rate \"SUPPORT-EU\", item \"Contract minimum\")"}},
};

// Turns the readable lines of the table into the exact text lint prints: five fields with a TAB
// between them and a newline after each line. "item-status|warning|tblRateItem|9|..." comes out
// with four TABs. An empty list gives an empty text, which is what stdout holds when there are no
// findings.
std::string reportText(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        // The comparison binds tighter than the conditional, and both tighter than +=, so one
        // character is appended per step: a TAB for "|", otherwise the character itself.
        for (char c : line) out += c == '|' ? '\t' : c;
        out += '\n';
    }
    return out;
}

// Builds a new demo database for each row, plants the row's changes and compares stdout, exit code
// and stderr with what the row's report implies. Nothing carries over between rows, which the
// expected keys rely on: the demo ends at rate item 13 and rate map 6, so the first item a row
// inserts is reported as 14, the second as 15, and an inserted map as 7.
TEST_P(LintTest, EachBadCatalogueFindsExactlyItsRule) {
    for (const BadCatalogue& c : kBadCatalogues) {
        // An empty backend string has the terminating zero as its first character, so the row runs
        // everywhere. Otherwise it runs only where the name equals the parameter, as for the Null
        // that only the PostgreSQL row can plant after its ALTER TABLE.
        if (*c.backend && GetParam() != c.backend) continue;
        SCOPED_TRACE(c.name);
        // The distance from the start of the array is the row's index, so the first row works in
        // directory "0". This needs c to be a reference into the array: with a copy, the
        // subtraction would be between unrelated addresses.
        const fs::path dir = dir_ / std::to_string(&c - kBadCatalogues);
        // Must come before the DemoDatabase, whose SQLite file goes into this directory, and
        // before rating.ini is written there.
        fs::create_directory(dir);
        const DemoDatabase demo(GetParam(), dir);
        demo.execute(c.sql);
        // The settings are written for every row, also for those that replace nothing; these get
        // the demo settings unchanged. That way each row is checked with the settings rules
        // switched on, and a table fault that also upset one of them would show.
        writeFile(dir / "rating.ini", demoSettings(c.settings));

        const Outcome o = rater({"lint", "--db", demo.url(), "--settings", (dir / "rating.ini").string()});
        // The whole text is compared, so a finding too many fails the row just as a missing one
        // does. This is what makes the near misses in the rows count: an end period of 0, for
        // example, must add no line.
        EXPECT_EQ(o.out, reportText(c.report));
        int errors = 0;
        // The expected totals are derived from the report itself, so a row can't contradict its
        // own summary. The comparison yields true or false and adds 1 or 0. The bars on both sides
        // tie the match to the severity field, so the word "error" inside a message is not
        // counted.
        for (const std::string& line : c.report) errors += line.find("|error|") != std::string::npos;
        // Whatever is not an error counts as a warning, so this holds only while lint has just
        // these two severities. The cast keeps the subtraction in int, since size() is unsigned.
        const int warnings = static_cast<int>(c.report.size()) - errors;
        // Only errors make lint exit with 1. A row with warnings alone, such as the missing start
        // date, must still exit with 0.
        EXPECT_EQ(o.code, errors > 0 ? 1 : 0);
        // Each count chooses its own singular or plural. The unit type "SECONDS" row has one line
        // of each severity and expects "rater lint: 1 error, 1 warning"; the row with the three
        // minimums above their maximums expects "3 errors, 0 warnings".
        EXPECT_EQ(o.err, "rater lint: " + std::to_string(errors) + (errors == 1 ? " error, " : " errors, ") +
                             std::to_string(warnings) + (warnings == 1 ? " warning\n" : " warnings\n"));
    }
}

// Faults lint reports as errors, each planted alone, and what `rater run`
// does with them on the demo calls: the record lines (fields joined by "|"
// here) the fault changes, as the bill shows them and as the rows intend them.
struct Mischarge {
    // Printed with a failure in both passes of the test, in the first as part of the message and
    // in the second through SCOPED_TRACE.
    const char* name;
    std::vector<std::string> sql;
    // Compared as the beginning of a line, so the message text can change without touching this
    // table. It ends with the "|" after the key, which keeps key 1 from also matching key 14.
    const char* finding;                // the start of lint's line: rule|severity|table|key
    // 1 in the row that deletes the currency EUR, because calls in that currency fail; 0 in the
    // other rows, where the run succeeds and the bill is simply wrong.
    int runCode;                        // rater run's exit code
    // Whole lines that must be present. Empty where the fault makes a charge disappear and leaves
    // no line of its own to look for, as with the mobile line that is no longer charged.
    std::vector<std::string> billed;    // lines in the bill
    // Checked twice: present in the bill of the rows as meant, absent from the bill with the
    // fault. Empty in the row with the category spelt two ways, where the fault only adds a
    // charge.
    std::vector<std::string> intended;  // lines the rows intend, missing from the bill
    // Rows are filled in by position, so one that gives the field after this must also write this
    // one, if only as "", as the first row does.
    const char* backend = "";           // "" both, else only this one
    // The rows as meant, where the demo's own bill does not show the intended
    // lines: the fault mended (run on the demo catalogue instead of sql).
    std::vector<std::string> meant = {};
};

// The amounts follow from the demo's prices. The spring offer takes 25% off 49.95, which is
// 37.4625 and is billed as 37.46; when its map or its modifier does not match, 49.95 stays. The
// support desk costs 10 and is raised to the contract minimum of 25. A UnitMinimum of -2 turns 42
// minutes into 44, so 2.10 becomes 2.20. The 15 GB of data at 2.00 make 30. Every row here must be
// a fault lint rates as an error, since the test expects lint to exit with 1.
const Mischarge kMischarges[] = {
    {"a new price of the same category and priority is never charged",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES ('FIBRE', 21, 'Fibre "
      "100 "
      "plan', '3', 0, '2024-03-01', 'PLAN', 2, TRUE, TRUE, '4000', 54.95)"},
     "item-never-wins|error|tblRateItem|14|",
     0,
     {"03/31/2024|4000|Fibre 100 plan $49.95|49.95"},
     {"03/31/2024|4000|Fibre 100 plan $54.95|54.95"},
     "",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "RatePriority, StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES "
      "('FIBRE', "
      "21, 'Fibre 100 plan', '3', 0, '2024-03-01', 'PLAN', 2, 2, TRUE, TRUE, '4000', 54.95)"}},
    {"no decimal places: amounts rounded to whole units",
     {"UPDATE tblCurrency SET DecimalPlaces = NULL WHERE CurrencyCode = 'USD'"},
     "currency-decimals-missing|error|tblCurrency|USD|",
     0,
     {"03/31/2024|4000|Fibre 100 plan $50.00|50"},
     {"03/31/2024|4000|Fibre 100 plan $49.95|49.95"}},
    {"a promotion's map with a misspelt service type: the discount stops, the offer's name stays",
     {"UPDATE tblRateMap SET ServiceType = 'BROADBNAD' WHERE RateMapKey = 2"},
     "map-service-type-missing|error|tblRateMap|2|",
     0,
     {"03/31/2024|03/01/2024|03/31/2024|1003|2004|S|P|Fibre broadband, spring offer CYRIL-FIBRE "
      "03/01-03/31/2024|0|49.95|1"},
     {"03/31/2024|4000|Fibre 100 plan $37.46|37.46"}},
    {"usage items of a unit type in other letter case: the data usage is never charged",
     {"UPDATE tblRateItem SET UnitType = 'gb' WHERE RateItemKey IN (10, 11)"},
     "item-unit-type-missing|error|tblRateItem|10|",
     0,
     {},
     {"03/31/2024|4210|Mobile data (15 GB) x $2.00|30"}},
    {"a minimum of a category no item has: the contract minimum is never applied",
     {"UPDATE tblRateItem SET MinRateCategory = 'SUPPORTS' WHERE RateItemKey = 13"},
     "minimum-category-missing|error|tblRateItem|13|",
     0,
     {"03/31/2024|4300|Support desk 10.00 EUR|10"},
     {"03/31/2024|4300|Support desk 25.00 EUR|25"}},
    {"no currency row for the rates' currency: every call in it fails",
     {"DELETE FROM tblCurrency WHERE CurrencyCode = 'EUR'"},
     "rate-currency-missing|error|tblRate|SUPPORT-EU|",
     1,
     {},
     {"03/31/2024|4300|Support desk 25.00 EUR|25"}},
    {"a rate's currency in other letter case: its calls charge nothing",
     {"UPDATE tblRate SET CurrencyCode = 'eur' WHERE RateID = 'SUPPORT-EU'"},
     "rate-currency-missing|error|tblRate|SUPPORT-EU|",
     0,
     {},
     {"03/31/2024|4300|Support desk 25.00 EUR|25"}},
    {"a map's service period in other letter case: the mobile line is never charged",
     {"UPDATE tblRateMap SET ServicePeriod = 'Monthly' WHERE RateMapKey = 4"},
     "map-service-period-missing|error|tblRateMap|4|",
     0,
     {},
     {"03/31/2024|4200|Mobile line $12.00|12"}},
    {"a modifier of a category in other letter case: the discount never applies",
     {"UPDATE tblRateItem SET RateCategory = 'Plan' WHERE RateItemKey = 5"},
     "modifier-category-missing|error|tblRateItem|5|",
     0,
     {"03/31/2024|03/01/2024|03/31/2024|1003|2004|S|P|Fibre broadband, spring offer CYRIL-FIBRE "
      "03/01-03/31/2024|0|49.95|1"},
     {"03/31/2024|4000|Fibre 100 plan $37.46|37.46"}},
    {"a plan without an amount charges nothing",
     {"UPDATE tblRateItem SET CurrencyAmount = NULL WHERE RateItemKey = 9"},
     "amount-missing|error|tblRateItem|9|",
     0,
     {},
     {"03/31/2024|4200|Mobile line $12.00|12"}},
    {"a category spelt two ways in one rate: both phone lines are charged",
     {"INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, "
      "RateCategory, "
      "StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES ('PHONE', 11, 'Phone "
      "line "
      "plus', '3', 0, '2024-03-01', 'Line', 1, FALSE, TRUE, '4100', 16.00)"},
     "category-spelling|error|tblRateItem|14|",
     0,
     {"03/31/2024|4100|Phone line $15.00|15", "03/31/2024|4100|Phone line plus $16.00|16"},
     {}},
    {"a map's promotion in other letter case: the offer is named, its discount is lost",
     {"UPDATE tblRateMap SET PromotionID = 'Spring24' WHERE RateMapKey = 2"},
     "map-promotion-spelling|error|tblRateMap|2|",
     0,
     {"03/31/2024|03/01/2024|03/31/2024|1003|2004|S|P|Fibre broadband, spring offer CYRIL-FIBRE "
      "03/01-03/31/2024|0|49.95|1"},
     {"03/31/2024|4000|Fibre 100 plan $37.46|37.46"}},
    {"a service tier counting a service type that does not exist: the mobile line is never charged",
     {"UPDATE tblRateItem SET ServiceTierOverrideFlag = TRUE, ServiceType = 'MOBLIE', ServiceMinimum = 1 "
      "WHERE "
      "RateItemKey = 9"},
     "item-service-type-missing|error|tblRateItem|9|",
     0,
     {},
     {"03/31/2024|4200|Mobile line $12.00|12"}},
    {"a usage minimum below 0 charges minutes never used",
     {"UPDATE tblRateItem SET UnitMinimum = -2 WHERE RateItemKey = 7"},
     "minimum-negative|error|tblRateItem|7|",
     0,
     {"03/31/2024|4110|Calls (44 min) x $0.05 on 03/04|2.2"},
     {"03/31/2024|4110|Calls (42 min) x $0.05 on 03/04|2.1"}},
    {"quantity tiers of a code in other letter case charge no addresses",
     {"UPDATE tblRateItem SET QuantityInfoCode = 'ipaddr' WHERE RateItemKey IN (3, 4)"},
     "item-info-code-case|error|tblRateItem|3|",
     0,
     {},
     {"03/31/2024|4020|Extra addresses: 3 x $5.00|15", "03/31/2024|4020|Extra addresses: 1 x $4.00|4"}},
    {"usage on the period's last day with a time of day is not charged",
     {"UPDATE tblUseSummary SET UseDate = '2024-03-31 10:30:00' WHERE UseSummaryKey = 1"},
     "usage-time-of-day|error|tblUseSummary|MIN|",
     0,
     {"03/31/2024|03/01/2024|03/31/2024|1001|2002|S|U|Home phone 555-0101 usage 03/01-03/31/2024|0|4.45|2"},
     {"03/31/2024|4110|Calls (42 min) x $0.05 on 03/31|2.1"},
     "sqlite",
     {"UPDATE tblUseSummary SET UseDate = '2024-03-31' WHERE UseSummaryKey = 1"}},
};

// The records with the field separator (three TABs) written as "|".
std::string joinedFields(std::string records) {
    // The result is built in a new string, because three characters shrink to one. "a", three TABs
    // and "b" give "a|b", and two separators in a row, around an empty field, give "||".
    std::string out;
    for (size_t i = 0; i < records.size(); ++i) {
        // Near the end fewer than three characters are left; compare then takes just those, finds
        // them unequal to the separator and reads nothing beyond the string.
        if (records.compare(i, 3, "\t\t\t") == 0) {
            out += '|';
            // Skips two of the three TABs; the loop's own step skips the third.
            i += 2;
        } else {
            // A TAB that is not part of a group of three is kept as it is. Lint's report separates
            // its fields by a single TAB, so it can't go through this function and is converted
            // separately in the test below.
            out += records[i];
        }
    }
    return out;
}

// Links lint's errors to real billing in two passes. The first shows that the intended lines do
// occur in a correct bill; the second plants the fault and shows that lint names it, that the
// billed lines appear and that the intended ones are gone. Without the first pass a misspelt
// intended line would go unnoticed, because a line that no bill contains also passes the check for
// absence.
TEST_P(LintTest, EachMischargeLintFindsIsOneRaterRunMakes) {
    // The bill of the demo catalogue with some rows changed, its fields joined by "|".
    const auto billOf = [&](const std::vector<std::string>& sql, const fs::path& dir) {
        // Each call of the lambda needs a directory of its own, or the SQLite databases of two
        // bills would be the same file. The names "demo", "meant" plus index and "run" plus index
        // keep the two passes apart.
        fs::create_directory(dir);
        const DemoDatabase demo(GetParam(), dir);
        // With an empty list this leaves the demo as it is, which gives the bill most rows are
        // measured against.
        demo.execute(sql);
        const Outcome o =
            rater({"run", "--db", demo.url(), "--settings", settings_, "--format", "records", calls_});
        // Bills made here come from catalogues meant to be right, so no call may fail. The bill
        // with the fault is not made through this lambda, because there the row says which exit
        // code to expect.
        EXPECT_EQ(o.code, 0) << o.err;
        // The newlines at both ends let a search for newline, line, newline find the first and the
        // last record too. Searching for whole lines matters because amounts stand near the end:
        // "...|15" must not be found in "...|150".
        return "\n" + joinedFields(o.out) + "\n";
    };
    // The lines the rows intend are in the bill of the rows as meant.
    const std::string demoBill = billOf({}, dir_ / "demo");
    // First pass: no fault is planted yet. It runs over the entire table before the second pass
    // starts, so wrong expectations show up apart from wrong behaviour.
    for (const Mischarge& m : kMischarges) {
        if (*m.backend && GetParam() != m.backend) continue;
        // Rows without their own "meant" share the one demo bill, so the demo is rated once and
        // not again for each of them. The new FIBRE price needs its own: the demo knows only
        // 49.95, and 54.95 is billed only when the new item is inserted with RatePriority 2, above
        // the priority 1 of the existing item.
        const std::string meantBill =
            m.meant.empty() ? demoBill : billOf(m.meant, dir_ / ("meant" + std::to_string(&m - kMischarges)));
        for (const std::string& line : m.intended)
            EXPECT_NE(meantBill.find("\n" + line + "\n"), std::string::npos) << m.name << ": " << line;
    }

    // Second pass: the same rows, now with the fault planted in a fresh database.
    for (const Mischarge& m : kMischarges) {
        if (*m.backend && GetParam() != m.backend) continue;
        SCOPED_TRACE(m.name);
        // A different prefix from the first pass, so a row that has both a "meant" and a faulty
        // database gets two files.
        const fs::path dir = dir_ / ("run" + std::to_string(&m - kMischarges));
        fs::create_directory(dir);
        const DemoDatabase demo(GetParam(), dir);
        demo.execute(m.sql);

        // The demo settings are used unchanged, since these faults are all in the tables. Lint
        // goes first, so it sees the rows as planted and not as a rating run leaves them.
        const Outcome lint = rater({"lint", "--db", demo.url(), "--settings", settings_});
        EXPECT_EQ(lint.code, 1);
        // Lint's output is copied so that the TABs can be changed for the comparison while
        // lint.out keeps its original form for the failure message.
        std::string lintFields = lint.out;
        for (char& c : lintFields)
            if (c == '\t') c = '|';
        // The newline put in front lets the finding match on the first line as well, and makes it
        // match only at the start of a line. Other findings are allowed here: the unit type "gb"
        // on items 10 and 11 yields a line for each item and a warning about the unpriced usage,
        // and the row names just one of them.
        EXPECT_NE(("\n" + lintFields).find("\n" + std::string(m.finding)), std::string::npos) << lint.out;

        const Outcome run =
            rater({"run", "--db", demo.url(), "--settings", settings_, "--format", "records", calls_});
        // For most rows the expected code is 0, which is the point of the comparison: the run
        // itself gives no sign that the bill is wrong, while lint has already failed.
        EXPECT_EQ(run.code, m.runCode) << run.err;
        // Wrapped in newlines in the same way as the correct bills, so both passes look for a line
        // by the same rule.
        const std::string bill = "\n" + joinedFields(run.out) + "\n";
        for (const std::string& line : m.billed)
            EXPECT_NE(bill.find("\n" + line + "\n"), std::string::npos) << bill;
        // The opposite check to that of the first pass, on the same lines: what the correct bill
        // contained must be missing here. For the spring offer, 37.46 is gone.
        for (const std::string& line : m.intended)
            EXPECT_EQ(bill.find("\n" + line + "\n"), std::string::npos) << bill;
    }
}

// Runs the same database through lint with and without --strict, first clean and then with one
// fault that is only a warning, so the option is the sole difference between exit codes 0 and 1.
TEST_P(LintTest, StrictFailsOnWarnings) {
    const DemoDatabase demo(GetParam(), dir_);
    // With nothing to report, --strict must not change the result; otherwise the last check of
    // this test would prove nothing.
    Outcome o = rater({"lint", "--db", demo.url(), "--strict"});
    EXPECT_EQ(o.code, 0) << o.out;
    // A Status other than 0 is the rule item-status, which has severity warning. The change is
    // made to the database already in use, so it is there for both runs that follow.
    demo.execute({"UPDATE tblRateItem SET Status = 2 WHERE RateItemKey = 6"});
    o = rater({"lint", "--db", demo.url()});
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.err, "rater lint: 0 errors, 1 warning\n");
    // Only the exit code differs from the run before. The report keeps its one line, and the
    // summary still counts a warning: --strict does not turn it into an error.
    o = rater({"lint", "--db", demo.url(), "--strict"});
    EXPECT_EQ(o.code, 1) << o.out;
    EXPECT_EQ(lineCount(o.out), 1) << o.out;
    EXPECT_EQ(o.err, "rater lint: 0 errors, 1 warning\n");
}

// backendNames decides at run time which backends take part, so every TEST_P above is repeated for
// each name it returns, and backendTestName supplies the suffix that tells the repeats apart in
// the test output.
INSTANTIATE_TEST_SUITE_P(Backends, LintTest, ::testing::ValuesIn(rating::testing::backendNames()),
                         rating::testing::backendTestName);

// Every rule has a row in the table above and a line in docs/lint.md.
TEST(LintRules, EveryRuleIsTestedAndDocumented) {
    // Read from the source tree, so the test has to run where the sources are present.
    const std::string docs = readFile(sourcePath("docs/lint.md"));
    // The list of rules comes from lint itself. A rule added there without a row in the table or a
    // line in the document fails here under its id. The check goes one way only: a documented id
    // that lint no longer has is not noticed.
    for (const lint::Rule& rule : lint::rules()) {
        SCOPED_TRACE(rule.id);
        // Looks at the table's expected lines, not at a run of lint, so rows limited to one
        // backend count even when that backend is not available. The rule usage-time-of-day, for
        // instance, is covered by a row for SQLite alone. That the lines are really produced is
        // the business of the test that runs the table.
        bool tested = false;
        for (const BadCatalogue& c : kBadCatalogues)
            for (const std::string& line : c.report)
                tested = tested || line.rfind(std::string(rule.id) + "|", 0) == 0;
        EXPECT_TRUE(tested);
        // The id must fill a table cell by itself, in backquotes between two bars. A mention in
        // running text does not count as documentation, nor does a longer id that contains this
        // one.
        EXPECT_NE(docs.find("| `" + std::string(rule.id) + "` |"), std::string::npos);
    }
}

// Lint learns of the templates only through --settings. The same clean database is checked twice,
// so the findings of the second run can come from the settings alone.
TEST_F(RaterTest, LintWithoutSettingsLeavesTheTemplatesAlone) {
    const std::string db = demoDatabase();
    // Two faults in one template: the width that overflows, which is an error, and a placeholder
    // that names no parameter, which is a warning.
    writeFile(dir_ / "bad.ini",
              demoSettings({{"PeriodJournalDescription", "[[Identifier:R-32768]] [[Nope]]"}}));
    // bad.ini already lies in the test's directory at this point, so this run also shows that lint
    // does not pick up a settings file it was not given.
    Outcome o = rater({"lint", "--db", db});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    o = rater({"lint", "--db", db, "--settings", (dir_ / "bad.ini").string()});
    // The overflowing width alone causes the 1; the unknown parameter, being a warning, would
    // leave the code at 0.
    EXPECT_EQ(o.code, 1);
    // Both faults must be listed, so lint goes on checking a template after its first finding.
    EXPECT_EQ(lineCount(o.out), 2) << o.out;
}

// Exit code 2 means that the check did not take place, as distinct from 0 and 1, which give the
// result of one. Four causes are tried: a missing file, a database without the tables, no --db at
// all and a settings file that does not exist.
TEST_F(RaterTest, LintReportsWhatKeepsItFromReadingTheCatalogue) {
    // No such file: reported, and not created.
    Outcome o = rater({"lint", "--db", url("none.db")});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: no database at " + dbPath("none.db") + "\n");
    // SQLite by default creates a missing file when it opens it. Without this check, a mistyped
    // path could leave an empty database behind, and the next run would complain about missing
    // tables instead of a missing file.
    EXPECT_FALSE(fs::exists(dbPath("none.db")));

    // A database without the tables.
    sql("CREATE TABLE other (x INTEGER)", "empty.db");
    // The file exists and is a valid database here, so opening it works and the failure comes with
    // the first table read. The message names that table and passes on SQLite's own text.
    o = rater({"lint", "--db", url("empty.db")});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err,
              "rater: cannot check the catalogue: cannot read tblAccount: no such table: tblAccount\n");
    // No part of a report may have been written when the reading breaks off: whoever reads stdout
    // must not take it for a result.
    EXPECT_EQ(o.out, "");

    // Errors in the arguments end with the pointer to --help, which the two messages about the
    // database before do not have.
    o = rater({"lint"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: --db is required\nRun with --help for more information.\n");
    // The missing settings file is treated like a wrong argument, with the option's name in the
    // message and the same exit code. Lint does not fall back to checking without settings, which
    // would pass over the very templates the user asked about.
    o = rater({"lint", "--db", url(), "--settings", (dir_ / "none.ini").string()});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, "rater: --settings: File does not exist: " + (dir_ / "none.ini").string() +
                         "\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace rating::cli
