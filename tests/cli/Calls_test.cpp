// Tests of reading CALLS.csv into rating calls: columns by name in any order,
// defaults of the optional columns, the value rules, and the exact messages
// for input that stops a run.
#include "Calls.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>

namespace rating::cli {
namespace {

// The ten columns that are enough for a call, in the order kRequiredRow fills them. Other tests
// lean on this order and count: customer_key comes first, so ReadsEveryFormOfValue can cut it off
// the front, and a column appended to the end is column 11, the number some expected messages
// name.
const std::string kRequiredHeader =
    "customer_key,currency,service_key,service_type,service_period,post_date,period_start,period_end,total_"
    "days,"
    "rate_item_type";
// Its leading "1001," is cut off by length in ReadsEveryFormOfValue, so a key of another length
// has to be changed there too.
const std::string kRequiredRow = "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,31,3";

// Lets a CallsError through to the caller: a test of good input then fails on it, and errorOf
// catches it.
std::vector<Call> read(const std::string& text) {
    std::istringstream in(text);
    return readCalls(in);
}

// Gives "(no error)" when the text reads, so a bad input that is accepted shows up as a mismatch
// of messages. Only CallsError is caught, so malformed quoting has to arrive as that type as well.
std::string errorOf(const std::string& text) {
    try {
        read(text);
    } catch (const CallsError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Calls, ReadsRequiredColumnsAndGivesOptionalOnesTheirDefaults) {
    const auto calls = read(kRequiredHeader + "\n" + kRequiredRow + "\n");
    ASSERT_EQ(calls.size(), 1u);
    const Call& c = calls[0];
    EXPECT_EQ(c.line, 2);
    // The type is checked along with the number because it depends on the size of the key: one
    // beyond 32 bits comes back as a Double.
    EXPECT_EQ(c.customer_key.type(), Value::Type::Int32);
    EXPECT_EQ(c.customer_key.toInt32(), 1001);
    EXPECT_EQ(c.currency, "USD");
    EXPECT_EQ(c.service_key.toInt32(), 2001);
    EXPECT_EQ(c.service_type, "BROADBAND");
    EXPECT_EQ(c.service_period, "MONTHLY");
    EXPECT_EQ(c.post_date, Date::fromYmd(2024, 3, 31));
    EXPECT_EQ(c.period_start, Date::fromYmd(2024, 3, 1));
    EXPECT_EQ(c.period_end, Date::fromYmd(2024, 3, 31));
    EXPECT_EQ(c.total_days, 31);
    EXPECT_EQ(c.rate_item_type, "3");
    // Defaults of the optional columns.
    EXPECT_EQ(c.service_id, "");
    EXPECT_EQ(c.package, "");
    EXPECT_EQ(c.promotion, "");
    EXPECT_TRUE(c.service_start.isNull());
    EXPECT_TRUE(c.service_end.isNull());
    EXPECT_TRUE(c.period_end_day.isNull());
    EXPECT_FALSE(c.prepaid);
    EXPECT_FALSE(c.new_service);
    EXPECT_EQ(c.unused_free_days, 0);
}

TEST(Calls, ReadsColumnsByNameInAnyOrder) {
    // All 19 columns: an optional one first, then the ten required ones in exactly the reverse of
    // kRequiredHeader, then the other optional ones. A reader going by position would fill the
    // wrong fields. The empty field between VOICE and EUR is service_key, and the quoted comma
    // must not split service_id in two.
    const std::string text =
        "unused_free_days,rate_item_type,total_days,period_end,period_start,post_date,service_period,service_"
        "type,"
        "service_key,currency,customer_key,service_id,package,promotion,service_start,service_end,period_end_"
        "day,"
        "prepaid,new_service\n"
        "17,4,30,2024-04-30,2024-04-01,2024-04-30 18:30:00,MONTHLY,VOICE,,EUR,-5,\"ID, with "
        "comma\",PKG,PROMO,"
        "2024-01-15,2025-01-14,31,YES,True\n";
    const auto calls = read(text);
    ASSERT_EQ(calls.size(), 1u);
    const Call& c = calls[0];
    EXPECT_EQ(c.unused_free_days, 17);
    EXPECT_EQ(c.rate_item_type, "4");
    EXPECT_EQ(c.total_days, 30);
    EXPECT_EQ(c.post_date, Date::fromYmdHms(2024, 4, 30, 18, 30, 0));
    // A required column has to be in the header, but a key in it may be empty and reads as Null; a
    // required date or whole number may not be empty.
    EXPECT_TRUE(c.service_key.isNull());
    EXPECT_EQ(c.currency, "EUR");
    EXPECT_EQ(c.customer_key.toInt32(), -5);
    EXPECT_EQ(c.service_id, "ID, with comma");
    EXPECT_EQ(c.package, "PKG");
    EXPECT_EQ(c.promotion, "PROMO");
    EXPECT_EQ(c.service_start.toDate(), Date::fromYmd(2024, 1, 15));
    EXPECT_EQ(c.service_end.toDate(), Date::fromYmd(2025, 1, 14));
    EXPECT_EQ(c.period_end_day.type(), Value::Type::Int16);
    EXPECT_EQ(c.period_end_day.toInt16(), 31);
    EXPECT_TRUE(c.prepaid);
    EXPECT_TRUE(c.new_service);
}

// One value of one column, tried in an otherwise valid row. The text is put between quotes as it
// stands, so a quote inside it would have to be written doubled.
struct ValueCase {
    const char* name;
    // Either customer_key or an optional column: any other required column would then be in the
    // header twice, which is refused.
    const char* column;
    const char* text;
    // A function rather than an expected value, since the fields differ in type and some cases
    // check for Null.
    std::function<void(const Call&)> check;
};

TEST(Calls, ReadsEveryFormOfValue) {
    const ValueCase cases[] = {
        {"key beyond 32 bits is a double", "customer_key", "4294967296",
         [](const Call& c) {
             EXPECT_EQ(c.customer_key.type(), Value::Type::Double);
             EXPECT_EQ(c.customer_key.toDouble(), 4294967296.0);
         }},
        {"key with blanks and plus sign", "customer_key", " +12 ",
         [](const Call& c) { EXPECT_EQ(c.customer_key.toInt32(), 12); }},
        {"empty key is Null", "customer_key", "",
         [](const Call& c) { EXPECT_TRUE(c.customer_key.isNull()); }},
        {"boolean 1", "prepaid", "1", [](const Call& c) { EXPECT_TRUE(c.prepaid); }},
        {"boolean no", "prepaid", "No", [](const Call& c) { EXPECT_FALSE(c.prepaid); }},
        {"boolean TRUE", "new_service", "TRUE", [](const Call& c) { EXPECT_TRUE(c.new_service); }},
        {"empty optional boolean is false", "prepaid", "", [](const Call& c) { EXPECT_FALSE(c.prepaid); }},
        {"empty optional whole number is 0", "unused_free_days", "",
         [](const Call& c) { EXPECT_EQ(c.unused_free_days, 0); }},
        {"negative free days", "unused_free_days", "-3",
         [](const Call& c) { EXPECT_EQ(c.unused_free_days, -3); }},
        {"empty optional date is Null", "service_start", "",
         [](const Call& c) { EXPECT_TRUE(c.service_start.isNull()); }},
        {"leap day", "service_start", "2024-02-29",
         [](const Call& c) { EXPECT_EQ(c.service_start.toDate(), Date::fromYmd(2024, 2, 29)); }},
        {"text keeps its blanks", "service_id", "  A B ",
         [](const Call& c) { EXPECT_EQ(c.service_id, "  A B "); }},
        {"most negative 16-bit", "period_end_day", "-32768",
         [](const Call& c) { EXPECT_EQ(c.period_end_day.toInt16(), -32768); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The column under test is added (or replaces a required one) at the end of the header.
        std::string header = kRequiredHeader, row = kRequiredRow;
        // customer_key is already in the required header, so it is taken out before being added at
        // the end. Header and row are cut together; otherwise the row would have one field more
        // than the header.
        if (std::string(c.column) == "customer_key") {
            header = header.substr(std::string("customer_key,").size());
            row = row.substr(std::string("1001,").size());
        }
        // For the case "text keeps its blanks" the header ends in "rate_item_type,service_id" and
        // the row in 3,"  A B ".
        const auto calls = read(header + "," + c.column + "\n" + row + ",\"" + c.text + "\"\n");
        // Guards calls[0]; a failure here leaves the whole test, so the cases after it do not run.
        ASSERT_EQ(calls.size(), 1u);
        c.check(calls[0]);
    }
}

// Holds a whole input rather than one value, because the fault may also lie in the header, the
// number of fields or the quoting.
struct BadCase {
    const char* name;
    std::string text;
    std::string message;
};

// Each message places the fault as closely as it can: a bad header name by line and column number,
// a row of the wrong length by line and both field counts, a bad value by line and column name.
TEST(Calls, StopsAtInputThatDoesNotReadNamingLineColumnAndValue) {
    const std::string h = kRequiredHeader + "\n";
    const std::string ok = kRequiredRow + "\n";
    auto with = [&](const std::string& column, const std::string& value) {
        return kRequiredHeader + "," + column + "\n" + ok + kRequiredRow + "," + value + "\n";
    };
    // Row 1 lacks the extra column: the header has it, so build rows with it for both.
    auto withTwo = [&](const std::string& column, const std::string& good, const std::string& bad) {
        return kRequiredHeader + "," + column + "\n" + kRequiredRow + "," + good + "\n" + kRequiredRow + "," +
               bad + "\n";
    };
    (void)with;
    const BadCase cases[] = {
        {"empty input", "", "the input is empty: a header row naming the columns is required"},
        {"unknown column", kRequiredHeader + ",colour\n", "line 1, column 11: unknown column \"colour\""},
        {"column named twice", kRequiredHeader + ",currency\n",
         "line 1, column 11: column \"currency\" appears twice"},
        {"missing required column", "customer_key,currency\n",
         "line 1: required column \"service_key\" is missing"},
        {"short row", h + "1,USD\n", "line 2: 2 fields, the header has 10"},
        {"one field", h + ok + "x\n", "line 3: 1 field, the header has 10"},
        {"bad date", h + "1001,USD,2001,BROADBAND,MONTHLY,2024-02-30,2024-03-01,2024-03-31,31,3\n",
         "line 2, column post_date: \"2024-02-30\" is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)"},
        {"empty required date", h + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,,2024-03-31,31,3\n",
         "line 2, column period_start: \"\" is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)"},
        {"date in another form",
         h + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,03/31/2024,31,3\n",
         "line 2, column period_end: \"03/31/2024\" is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM:SS)"},
        {"time out of range", withTwo("service_start", "", "2024-01-01 24:00:00"),
         "line 3, column service_start: \"2024-01-01 24:00:00\" is not a date (YYYY-MM-DD or YYYY-MM-DD "
         "HH:MM:SS, "
         "or empty for Null)"},
        {"key with a fraction",
         h + "1001.5,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,31,3\n",
         "line 2, column customer_key: \"1001.5\" is not a whole number (a key up to 2^53 in size, or empty "
         "for "
         "Null)"},
        {"key too big",
         h + "1,USD,9007199254740993,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,31,3\n",
         "line 2, column service_key: \"9007199254740993\" is not a whole number (a key up to 2^53 in size, "
         "or empty "
         "for Null)"},
        {"days out of 16-bit range",
         h + ok + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,40000,3\n",
         "line 3, column total_days: \"40000\" is not a whole number from -32768 to 32767"},
        {"empty required whole number",
         h + "1001,USD,2001,BROADBAND,MONTHLY,2024-03-31,2024-03-01,2024-03-31,,3\n",
         "line 2, column total_days: \"\" is not a whole number from -32768 to 32767"},
        {"bad boolean", withTwo("prepaid", "yes", "maybe"),
         "line 3, column prepaid: \"maybe\" is not a boolean (1, 0, true, false, yes or no)"},
        {"bad period end day", withTwo("period_end_day", "31", "last"),
         "line 3, column period_end_day: \"last\" is not a whole number from -32768 to 32767"},
        {"line numbers count line breaks inside quotes",
         kRequiredHeader + ",service_id,prepaid\n" + kRequiredRow + ",\"two\nlines\",1\n" + kRequiredRow +
             ",x,2\n",
         "line 4, column prepaid: \"2\" is not a boolean (1, 0, true, false, yes or no)"},
        {"malformed quoting", h + ok + "\"1001\"x,USD\n", "line 3: text after the closing quote of a field"},
        {"long value is shortened", withTwo("prepaid", "1", std::string(80, 'z')),
         "line 3, column prepaid: \"" + std::string(57, 'z') +
             "...\" is not a boolean (1, 0, true, false, yes or no)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole message, so any change of wording in the reader has to be made here
        // too.
        EXPECT_EQ(errorOf(c.text), c.message);
    }
}

// The line ends in CRLF: a CR left on the last name would make it an unknown column and throw
// instead of giving no calls.
TEST(Calls, HeaderAloneGivesNoCalls) { EXPECT_TRUE(read(kRequiredHeader + "\r\n").empty()); }

TEST(Calls, HeaderNamesMayHaveBlanksAround) {
    std::string header;
    // Builds " first , second , third ", with a blank on both sides of each name. Taking the names
    // from callColumns() brings a column added there under this test.
    for (const auto& name : callColumns()) header += (header.empty() ? " " : ", ") + name + " ";
    EXPECT_EQ(read(header + "\n").size(), 0u);
}

}  // namespace
}  // namespace rating::cli
