// The request layer: Main::rate gives the records RatePeriod gives for the
// same arguments, parses them into the journal and reports failures (returned
// and raised) in the result; parseJournal reads records and names the record
// that is no journal; the chrono conversions of Date, the formatters and the
// integer constructors Value refuses.
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Error.h>
#include <rating/Formatters.h>
#include <rating/Journal.h>
#include <rating/Main.h>
#include <rating/Request.h>

#include "support/TestDatabase.h"

namespace rating {
namespace {

using namespace std::chrono;
using testing::sourceDir;

// The demo catalogue in a database of its own.
std::shared_ptr<SqliteDatabase> demoDatabase() {
    // A database for each call, so a scenario cannot see what another one changed.
    auto db = testing::createSqliteTestDatabase();
    db->executeScript(testing::readTextFile(sourceDir() + "/examples/demo/demo.sql"));
    return db;
}

std::string demoSettings() { return sourceDir() + "/examples/demo/rating.ini"; }

// Runs a scenario on a thread of its own: a fresh component state.
template <typename F>
void onFreshThread(F scenario) {
    // Joining before the return keeps captured references valid and lets the caller read what the
    // scenario wrote without a lock.
    std::thread(scenario).join();
}

// A call of March 2024 on the demo catalogue: Ada's fibre line (1001/2001).
RateRequest adaFibre() {
    // Fields not set here, such as package, promotion, newService and unusedFreeDays, keep their
    // defaults. Tests change a copy, so what they assign is what sets them apart from this plain
    // call.
    RateRequest r;
    r.customerKey = 1001;
    r.currency = "USD";
    r.serviceKey = 2001;
    r.serviceId = "ADA-FIBRE";
    r.serviceType = "BROADBAND";
    r.servicePeriod = "MONTHLY";
    r.serviceStart = Date::fromYmd(2023y / November / 1);
    r.postDate = Date::fromYmd(2024y / March / 31);
    r.periodEndDay = 31;
    r.periodStart = Date::fromYmd(2024y / March / 1);
    r.periodEnd = Date::fromYmd(2024y / March / 31);
    r.totalDays = 31;
    r.rateItemType = RateItemType::Periodic;
    r.prepaid = true;
    return r;
}

struct RequestCase {
    const char* name;
    RateRequest request;
};

// Builds the requests by copying and changing earlier ones, so the order matters: freePeriod takes
// over Brook's keys and dates from oneTime, and balance takes over the voice line from usage.
// Together they cover the four rate item types, the two optional fields left empty, a promotion,
// and free days carried in.
std::vector<RequestCase> requestCases() {
    RateRequest usage = adaFibre();
    usage.serviceKey = 2002;
    usage.serviceId = "555-0101";
    usage.serviceType = "VOICE";
    usage.rateItemType = RateItemType::Usage;
    usage.prepaid = false;
    RateRequest oneTime = adaFibre();
    oneTime.customerKey = 1002;
    oneTime.serviceKey = 2003;
    oneTime.serviceId = "BROOK-FIBRE";
    // Service and period start on the same day, so the line begins within the cycle while
    // totalDays stays at 31.
    oneTime.serviceStart = oneTime.periodStart = Date::fromYmd(2024y / March / 18);
    oneTime.rateItemType = RateItemType::OneTime;
    oneTime.newService = true;
    // Brook's free first period hands back its left-over days.
    RateRequest freePeriod = oneTime;
    freePeriod.rateItemType = RateItemType::Periodic;
    RateRequest promotion = adaFibre();
    promotion.customerKey = 1003;
    promotion.serviceKey = 2004;
    promotion.serviceId = "CYRIL-FIBRE";
    promotion.promotion = "SPRING24";
    promotion.serviceStart = Date::fromYmd(2024y / February / 1);
    RateRequest prorated = adaFibre();
    prorated.customerKey = 1005;
    prorated.serviceKey = 2008;
    prorated.serviceId = "555-0505";
    prorated.serviceType = "VOICE";
    // 10 to 31 March is 22 of the cycle's 31 days, which makes this a prorated call, and it brings
    // 2 unused free days with it.
    prorated.serviceStart = prorated.periodStart = Date::fromYmd(2024y / March / 10);
    prorated.prepaid = false;
    prorated.newService = true;
    prorated.unusedFreeDays = 2;
    RateRequest nullDay = adaFibre();
    // An empty optional has to reach the rating code as Null, not as day 0.
    nullDay.periodEndDay.reset();
    RateRequest nullStart = adaFibre();
    nullStart.serviceStart.reset();
    RateRequest balance = usage;
    balance.rateItemType = RateItemType::BalancePosting;
    balance.prepaid = true;
    return {{"Periodic", adaFibre()},      {"Usage", usage},
            {"OneTime", oneTime},          {"FreePeriod", freePeriod},
            {"Promotion", promotion},      {"ProratedWithFreeDays", prorated},
            {"NullPeriodEndDay", nullDay}, {"NullServiceStart", nullStart},
            {"BalancePosting", balance}};
}

TEST(Request, RateGivesWhatRatePeriodGivesForTheSameArguments) {
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        const RateRequest& r = c.request;
        std::string expectedError;
        std::vector<std::string> expectedRecords;
        // RatePeriod reads and writes this argument through a reference, so it starts from the
        // request's value and afterwards holds the expected result.
        int16_t expectedFreeDays = r.unusedFreeDays;
        // The two calls run on separate threads with separate databases, so neither finds tables
        // or free days left by the other.
        onFreshThread([&] {
            Main main;
            ASSERT_EQ(main.Initialize(demoDatabase(), demoSettings(), "test"), "");
            // Spells out by hand the translation that rate() has to make: empty optionals become
            // Null and the rate item type travels as the digit of its enum value.
            expectedError = main.RatePeriod(
                r.customerKey, r.currency, r.serviceKey, r.serviceId, r.serviceType, r.servicePeriod,
                r.package, r.promotion, r.serviceStart ? Value(*r.serviceStart) : Value::null(),
                Value::null(), r.postDate, r.periodEndDay ? Value(*r.periodEndDay) : Value::null(),
                r.periodStart, r.periodEnd, r.totalDays, std::to_string(static_cast<int>(r.rateItemType)),
                r.prepaid, r.newService, expectedFreeDays, expectedRecords);
        });
        // RatePeriod reports a call without a journal as one empty string, while rate() gives an
        // empty list. The expectation is brought to the second form before comparing.
        if (expectedRecords.size() == 1 && expectedRecords[0].empty()) expectedRecords.clear();
        onFreshThread([&] {
            Main main;
            ASSERT_EQ(main.Initialize(demoDatabase(), demoSettings(), "test"), "");
            const RateResult result = main.rate(r);
            EXPECT_EQ(result.ok, expectedError.empty());
            EXPECT_EQ(result.error, expectedError);
            EXPECT_FALSE(result.raised);
            EXPECT_EQ(result.unusedFreeDays, expectedFreeDays);
            EXPECT_EQ(result.records, expectedRecords);
            // The journal is empty exactly when there are no records or the call failed; a
            // successful call with records has to give entries.
            EXPECT_EQ(result.journal.empty(), expectedRecords.empty() || !result.ok);
        });
    }
}

TEST(Request, RateParsesTheJournal) {
    onFreshThread([] {
        Main main;
        ASSERT_EQ(main.Initialize(demoDatabase(), demoSettings(), "test"), "");
        const RateResult result = main.rate(adaFibre());
        ASSERT_TRUE(result.ok) << result.error;
        // An ASSERT, because the lines below index into the list and would read past its end if it
        // were shorter.
        ASSERT_EQ(result.journal.size(), 2u);
        const JournalEntry& plan = result.journal[0];
        EXPECT_EQ(plan.postDate, Date::fromYmd(2024y / March / 31));
        EXPECT_EQ(plan.periodStart, Date::fromYmd(2024y / March / 1));
        EXPECT_EQ(plan.periodEnd, Date::fromYmd(2024y / March / 31));
        // The key passes through the record as text, so its type is checked too: it has to come
        // back as a 32-bit integer and not as the string "1001".
        EXPECT_EQ(plan.customerKey.type(), Value::Type::Int32);
        EXPECT_EQ(plan.customerKey, Value(1001));
        EXPECT_EQ(plan.serviceKey, Value(2001));
        EXPECT_EQ(plan.journalCode, "S");
        EXPECT_EQ(plan.kind, "P");
        EXPECT_EQ(plan.description, "Fibre broadband ADA-FIBRE 03/01-03/31/2024");
        EXPECT_EQ(plan.negativeTotal, Money());
        // Raw money counts ten-thousandths: 499500 / 10000 is 49.95.
        EXPECT_EQ(plan.positiveTotal, Money::fromRaw(499500));
        ASSERT_EQ(plan.items.size(), 1u);
        EXPECT_EQ(plan.items[0].postDate, Date::fromYmd(2024y / March / 31));
        EXPECT_EQ(plan.items[0].accountCode, "4000");
        EXPECT_EQ(plan.items[0].description, "Fibre 100 plan $49.95");
        EXPECT_EQ(plan.items[0].amount, Money::fromRaw(499500));
        const JournalEntry& addresses = result.journal[1];
        ASSERT_EQ(addresses.items.size(), 2u);
        EXPECT_EQ(addresses.items[0].amount, Money::fromInteger(15));
        EXPECT_EQ(addresses.items[1].amount, Money::fromInteger(4));
        // The entry's total agrees with its two items, 15 + 4.
        EXPECT_EQ(addresses.total(), Money::fromInteger(19));
    });
}

TEST(Request, AFailedCallReportsItsErrorTextAndNoJournal) {
    onFreshThread([] {
        Main main;
        ASSERT_EQ(main.Initialize(demoDatabase(), demoSettings(), "test"), "");
        RateRequest r = adaFibre();
        r.currency = "XXX";
        // A value other than the default, so the check below shows that a failed call hands the
        // free days back unchanged.
        r.unusedFreeDays = 4;
        const RateResult result = main.rate(r);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "Currency code 'XXX' not found.\r\n[0: ]");
        EXPECT_FALSE(result.raised);
        // The number is set for raised errors. A failure that rating returns as text leaves it at
        // 0 and keeps the details in error.
        EXPECT_EQ(result.errorNumber, 0);
        EXPECT_EQ(result.unusedFreeDays, 4);
        EXPECT_TRUE(result.records.empty());
        EXPECT_TRUE(result.journal.empty());
    });
}

TEST(Request, ARaisedErrorIsCaughtAndReported) {
    onFreshThread([] {
        auto db = demoDatabase();
        Main main;
        ASSERT_EQ(main.Initialize(db, demoSettings(), "test"), "");
        // Esme's prorated line over a cycle of 0 days: proration divides by it.
        RateRequest r = adaFibre();
        r.customerKey = 1005;
        r.serviceKey = 2008;
        r.serviceId = "555-0505";
        r.serviceType = "VOICE";
        r.serviceStart = r.periodStart = Date::fromYmd(2024y / March / 10);
        r.prepaid = false;
        r.newService = true;
        r.totalDays = 0;
        r.unusedFreeDays = 3;
        RateResult result;
        // The result is declared outside because the macro runs the statement in a block of its
        // own.
        EXPECT_NO_THROW(result = main.rate(r));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.raised);
        EXPECT_EQ(result.errorNumber, errors::kDivisionByZero);
        EXPECT_EQ(result.errorDescription, "Division by zero");
        // For a raised error the text is put together from number and description, so a caller
        // that reads only error still learns both.
        EXPECT_EQ(result.error, "Error 11: Division by zero");
        EXPECT_EQ(result.unusedFreeDays, 3);
        EXPECT_TRUE(result.journal.empty());
        // The component goes on: the next call rates.
        EXPECT_TRUE(main.rate(adaFibre()).ok);
    });
}

TEST(Request, RateBeforeInitializeReportsIt) {
    onFreshThread([] {
        // Depends on the new thread: on one where another Main had been initialized, this object
        // would share that state and rate.
        Main main;
        const RateResult result = main.rate(adaFibre());
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.raised);
        EXPECT_EQ(result.error, "Rating component is not initialized.");
        EXPECT_TRUE(result.records.empty());
    });
}

// Records in the form RatePeriod writes them, fields joined with three TABs.
std::string record(const std::vector<std::string>& fields) {
    std::string text;
    // The separator goes before every field but the first. An empty field therefore keeps its
    // place between two separators, and the field count stays right.
    for (size_t i = 0; i < fields.size(); ++i) text += (i ? "\t\t\t" : "") + fields[i];
    return text;
}

TEST(ParseJournal, ReadsEntriesItemsDatesAmountsAndKeys) {
    // The last field of an entry says how many of the following records are its items. The first
    // entry claims the next two, the other entries have 0, so six records give four entries.
    const std::vector<std::string> records = {
        record({"01/31/2024", "01/01/2024", "01/31/2024", "1001", "2002", "S", "P", "Monthly service", "5",
                "19.95", "2"}),
        record({"01/31/2024", "4000", "Service charge", "19.95"}),
        record({"01/31/2024", "4100", "Promotion", "-5"}),
        record({"12/30/1899", "02/29/2024", "12/31/9999", "-7", "NULL", "S", "U", "", "0.0001", "0", "0"}),
        record({"01/05/2024", "01/05/2024", "01/05/2024", "007", "", "S", "O", "x", "0", "0", "0"}),
        record(
            {"01/05/2024", "01/05/2024", "01/05/2024", "ACME", "4294967296", "S", "F", "x", "0", "0", "0"}),
    };
    const std::vector<JournalEntry> journal = parseJournal(records);
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0].postDate, Date::fromYmd(2024, 1, 31));
    // The negative total is written without a sign: the 5 stands for the -5 of the promotion item.
    EXPECT_EQ(journal[0].negativeTotal, Money::fromInteger(5));
    EXPECT_EQ(journal[0].positiveTotal, Money::fromRaw(199500));
    ASSERT_EQ(journal[0].items.size(), 2u);
    EXPECT_EQ(journal[0].items[1].accountCode, "4100");
    EXPECT_EQ(journal[0].items[1].description, "Promotion");
    EXPECT_EQ(journal[0].items[1].amount, Money::fromInteger(-5));
    // Positive less negative total, 19.95 - 5 = 14.95, which is also the sum of the two items.
    EXPECT_EQ(journal[0].total(), Money::fromRaw(149500));

    // 30 December 1899 is day 0 of the date serial, so a real date may have the value zero.
    EXPECT_EQ(journal[1].postDate, Date(0.0));
    EXPECT_EQ(journal[1].periodStart, Date::fromYmd(2024, 2, 29));
    EXPECT_EQ(journal[1].periodEnd, Date::fromYmd(9999, 12, 31));
    EXPECT_EQ(journal[1].customerKey.type(), Value::Type::Int32);
    EXPECT_EQ(journal[1].customerKey, Value(-7));
    // The word NULL in a key field becomes a Null value, not a string.
    EXPECT_TRUE(journal[1].serviceKey.isNull());
    EXPECT_EQ(journal[1].description, "");
    // The smallest amount the four decimals can express.
    EXPECT_EQ(journal[1].negativeTotal, Money::fromRaw(1));
    EXPECT_TRUE(journal[1].items.empty());

    // Text that numbers are not written as stays text; an empty key is Empty.
    EXPECT_EQ(journal[2].customerKey.type(), Value::Type::String);
    // Read as a number it would become 7 and lose its zeros, so it would no longer match the key
    // that was written.
    EXPECT_EQ(journal[2].customerKey.toText(), "007");
    EXPECT_TRUE(journal[2].serviceKey.isEmpty());
    EXPECT_EQ(journal[3].customerKey.toText(), "ACME");
    // 4294967296 is 2 to the power of 32, too large for Int32. It is read as a Double, which holds
    // it exactly.
    EXPECT_EQ(journal[3].serviceKey.type(), Value::Type::Double);
    EXPECT_EQ(journal[3].serviceKey.toDouble(), 4294967296.0);
}

TEST(ParseJournal, TheEmptyRecordOfACallWithoutJournalIsNoEntry) {
    // One empty string is what RatePeriod leaves when there is nothing to post. It must not be
    // reported as an entry with too few fields.
    EXPECT_TRUE(parseJournal({""}).empty());
    EXPECT_TRUE(parseJournal({}).empty());
}

TEST(ParseJournal, NamesTheRecordThatIsNoJournal) {
    // A valid entry that announces one item, so the cases built on it fail in or after the second
    // record.
    const std::string entry1 = record(
        {"01/31/2024", "01/01/2024", "01/31/2024", "1001", "2002", "S", "P", "Monthly", "0", "1", "1"});
    const std::string item = record({"01/31/2024", "4000", "Service charge", "1"});
    // Messages count records and fields from 1. A record is judged by its position, so four fields
    // in first place are a short entry and not an item. "02/30/2024" has the right form but is no
    // calendar day, and "1,5" fails because the decimal sign is a point.
    struct Case {
        const char* name;
        std::vector<std::string> records;
        std::string message;
    } cases[] = {
        {"TooFewEntryFields",
         {record({"01/31/2024", "4000", "x", "1"})},
         "Journal record 1: an entry record has 11 fields, this one has 4."},
        {"TooFewItemFields",
         {entry1, record({"01/31/2024", "4000", "1"})},
         "Journal record 2: an item record has 4 fields, this one has 3."},
        {"MissingItems", {entry1}, "Journal record 1: the entry has 1 items, but 0 records follow it."},
        {"IsoDate",
         {record({"2024-01-31", "01/01/2024", "01/31/2024", "1", "2", "S", "P", "x", "0", "0", "0"})},
         "Journal record 1: field 1 (\"2024-01-31\") is no date (mm/dd/yyyy)."},
        {"NoSuchDay",
         {record({"01/31/2024", "02/30/2024", "01/31/2024", "1", "2", "S", "P", "x", "0", "0", "0"})},
         "Journal record 1: field 2 (\"02/30/2024\") is no date (mm/dd/yyyy)."},
        {"BadTotal",
         {record({"01/31/2024", "01/01/2024", "01/31/2024", "1", "2", "S", "P", "x", "1,5", "0", "0"})},
         "Journal record 1: field 9 (\"1,5\") is no amount."},
        {"BadItemAmount",
         {entry1, record({"01/31/2024", "4000", "x", "$1"})},
         "Journal record 2: field 4 (\"$1\") is no amount."},
        {"BadCount",
         {record({"01/31/2024", "01/01/2024", "01/31/2024", "1", "2", "S", "P", "x", "0", "0", "-1"})},
         "Journal record 1: field 11 (\"-1\") is no item count."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseJournal(c.records);
            // Reached only when nothing was thrown; without it, a parser that accepts the bad
            // record would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // The rows share one error number, so only the description tells which record and
            // field were wrong.
            EXPECT_EQ(e.number(), errors::kTypeMismatch);
            EXPECT_EQ(e.description(), c.message);
        }
    }
}

TEST(DateChrono, ConvertsToAndFromYearMonthDay) {
    EXPECT_EQ(Date::fromYmd(2024y / February / 29), Date::fromYmd(2024, 2, 29));
    EXPECT_EQ(Date::fromYmd(1899y / December / 30), Date(0.0));
    EXPECT_EQ(Date::fromYmd(2024, 3, 31).toYearMonthDay(), 2024y / March / 31);
    // The time of day is dropped.
    EXPECT_EQ(Date::fromYmdHms(2024, 1, 5, 14, 30, 0).toYearMonthDay(), 2024y / January / 5);
    // Days before the serial 0 still give their calendar date.
    EXPECT_EQ(Date::fromYmd(1800, 7, 4).toYearMonthDay(), 1800y / July / 4);
    // The three fail for different reasons: 2023 is no leap year, there is no month 13, and 1
    // January of year 99 is a valid chrono date but lies outside what Date accepts. chrono builds
    // the first two without complaint, so the check has to be in fromYmd.
    for (year_month_day bad : {2023y / February / 29, 2024y / month{13} / 1, year{99} / January / 1}) {
        try {
            Date::fromYmd(bad);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), errors::kOverflow);
            EXPECT_EQ(e.description(), "Overflow");
        }
    }
}

// Gives the text that operator<< writes, to set beside the result of fmt::format for the same
// value.
template <typename T>
std::string streamed(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// The sum 0.1 + 0.2 is slightly more than 0.3 in binary, and the text has to round that away. A
// date at midnight is written without a time, and one with a time of day gets it appended. Empty
// writes nothing, while Null writes its name.
TEST(Formatters, StreamAndFmtWriteTheSameText) {
    struct Case {
        const char* name;
        Value value;
        const char* text;
    } cases[] = {
        {"Int32", Value(1001), "1001"},
        {"Double", Value(0.1 + 0.2), "0.3"},
        {"Money", Value(Money::fromRaw(-32500)), "-3.25"},
        {"Date", Value(Date::fromYmd(2024, 3, 31)), "2024-03-31"},
        {"DateTime", Value(Date::fromYmdHms(2024, 3, 31, 14, 30, 5)), "2024-03-31 14:30:05"},
        {"Text", Value("ADA-FIBRE"), "ADA-FIBRE"},
        {"Bool", Value(true), "True"},
        {"Empty", Value(), ""},
        {"Null", Value::null(), "Null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways are held against the same literal, so they cannot drift apart together
        // unnoticed.
        EXPECT_EQ(streamed(c.value), c.text);
        EXPECT_EQ(fmt::format("{}", c.value), c.text);
    }
    // Date and Money can be written directly as well, without being wrapped in a Value first.
    EXPECT_EQ(streamed(Date::fromYmd(2024, 3, 1)), "2024-03-01");
    EXPECT_EQ(fmt::format("{}", Date::fromYmd(2024, 3, 1)), "2024-03-01");
    EXPECT_EQ(streamed(Money::fromRaw(499500)), "49.95");
    EXPECT_EQ(fmt::format("{}", Money::fromRaw(1)), "0.0001");
    // A string's format options: width, fill, alignment.
    EXPECT_EQ(fmt::format("[{:>8}]", Money::fromRaw(499500)), "[   49.95]");
    // The options apply to the finished text, so a number in a Value takes string options: 42
    // fills two of the six columns and stars fill the other four.
    EXPECT_EQ(fmt::format("[{:*<6}]", Value(42)), "[42****]");
}

// Value takes the integer types it holds and refuses the wider ones, whichever
// of long and long long int64_t is.
static_assert(std::is_constructible_v<Value, int16_t>);
static_assert(std::is_constructible_v<Value, int32_t>);
// Refused at compile time, so a caller with a 64-bit key has to pick the conversion and no digits
// are dropped silently.
static_assert(!std::is_constructible_v<Value, int64_t>);
static_assert(!std::is_constructible_v<Value, long>);
static_assert(!std::is_constructible_v<Value, long long>);
// As wide as int32_t on the usual platforms, but its upper half does not fit: 4294967295 would
// turn into -1.
static_assert(!std::is_constructible_v<Value, unsigned>);

}  // namespace
}  // namespace rating
