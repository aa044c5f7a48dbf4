// The database contract as every adapter must keep it, run on each test
// backend: declared placeholders only, verbatim splicing, values round-tripped
// by type code, Null fields, case-blind columns, handles, closes of handle 0,
// cursor movement, savepoints that commit or undo.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Database.h>
#include <rating/Error.h>

#include "support/TestBackends.h"
#include "support/TestDatabase.h"

namespace rating {
namespace {

using testing::backendNames;
using testing::backendTestName;
using testing::createBackendDatabase;
using testing::insertRow;
using testing::queryValue;

// Drives a rating::Database only through its public calls, so one set of tests can be run against
// different backends chosen by name. A test usually inserts rows, builds a query from SQL and
// declared parameters, runs it to get a result set handle, reads the current row and then closes
// the result set before its query. The scalar helper packs that path into one call for tests that
// need a single value. Tests that set parameters later or move the cursor make the calls
// themselves. The tests share no data with one another: each gets its database in SetUp.
class DatabaseContractTest : public ::testing::TestWithParam<std::string> {
protected:
    // Runs before each test. Tests count rows and reuse small keys without clearing anything
    // first, so they rely on the tables they touch starting out empty.
    void SetUp() override { db_ = createBackendDatabase(GetParam()); }
    Database& db() { return *db_; }

    // Runs a query with parameters and returns the column of its first row.
    Value scalar(const std::string& sql, const std::vector<QueryParameter>& params, const std::string& column,
                 int32_t type) {
        // Parameters get their final values here, at build time, so callers of this helper have no
        // need for SetParameter.
        const int16_t q = db().BuildQuery(0, sql, params);
        const int16_t rs = db().Query(1, q);
        // Eof is asked before the read because a query may match no row. That case gives null, so
        // the caller can't tell it from a null column in a row that was found.
        Value v = db().Eof(rs) ? Value::null() : db().GetField(rs, column, type);
        db().CloseResultset(rs, false);
        db().CloseQuery(q, false);
        return v;
    }

    // Set by SetUp and dereferenced by db(), so db() must not be used earlier, for instance in a
    // constructor.
    std::shared_ptr<Database> db_;
};

// The row is found only if the literal reaches the server as 'a[b]c' and [D] becomes x. Were [b]
// treated as a parameter too, the condition would not match and scalar would give null instead of
// x.
TEST_P(DatabaseContractTest, ReplacesOnlyDeclaredPlaceholders) {
    insertRow(db(), "tblServiceType", {{"ServiceType", Value("a[b]c")}, {"Description", Value("x")}});
    // "[b]" inside the literal is no declared name and stays as it is.
    const Value v =
        scalar("SELECT Description FROM tblServiceType WHERE ServiceType = 'a[b]c' AND Description = [D]",
               {{"D", dbtype::kText, Value("x")}}, "Description", dbtype::kText);
    EXPECT_EQ(v.toText(), "x");
}

TEST_P(DatabaseContractTest, BindsTextParametersAsValuesNeverAsSql) {
    insertRow(db(), "tblServiceType", {{"ServiceType", Value("T1")}, {"Description", Value("one")}});
    // Spliced between quotes, this would turn the condition into ServiceType = 'T1' OR '1'='1',
    // which is true for the inserted row and counts 1. Bound as a value it is one odd string that
    // equals no ServiceType, so the count is 0.
    const std::string hostile = "T1' OR '1'='1";
    const Value v = scalar("SELECT COUNT(*) AS N FROM tblServiceType WHERE ServiceType = [Type]",
                           {{"Type", dbtype::kText, Value(hostile)}}, "N", dbtype::kInt32);
    EXPECT_EQ(v.toInt32(), 0);
}

// The keys 5, 6 and 7 get quantities 50, 60 and 70. The verbatim text must act as SQL and pick
// keys 5 and 7, giving 50 + 70 = 120, while the text parameter beside it is still bound as a
// value. Both placeholder names contain a space.
TEST_P(DatabaseContractTest, SplicesVerbatimTextAndBindsTheRest) {
    for (int32_t key : {5, 6, 7})
        insertRow(db(), "tblUseSummary",
                  {{"ServiceKey", Value(key)},
                   {"UnitType", Value("MIN")},
                   {"UseDate", Value(Date::fromYmd(2024, 1, 10))},
                   {"Quantity", Value(10.0 * key)}});
    const Value v = scalar(
        "SELECT SUM(Quantity) AS Total FROM tblUseSummary WHERE ([Where Clause]) AND (UnitType = "
        "[Unit Type])",
        {{"Where Clause", dbtype::kVerbatim, Value("ServiceKey IN (5, 7)")},
         {"Unit Type", dbtype::kText, Value("MIN")}},
        "Total", dbtype::kDouble);
    EXPECT_DOUBLE_EQ(v.toDouble(), 120.0);
}

// Both rows have Description A but only one has ServiceType A, so the count of 1 needs the new
// value in both places. If either occurrence kept the empty string from BuildQuery, the count
// would be 0.
TEST_P(DatabaseContractTest, UsesTheValueSetLastForAParameterNamedTwice) {
    insertRow(db(), "tblServiceType", {{"ServiceType", Value("A")}, {"Description", Value("A")}});
    insertRow(db(), "tblServiceType", {{"ServiceType", Value("B")}, {"Description", Value("A")}});
    const int16_t q = db().BuildQuery(
        0, "SELECT COUNT(*) AS N FROM tblServiceType WHERE ServiceType = [Code] AND Description = [Code]",
        {{"Code", dbtype::kText, Value("")}});
    db().SetParameter(q, "Code", Value("A"));
    const int16_t rs = db().Query(1, q);
    EXPECT_EQ(db().GetField(rs, "N", dbtype::kInt32).toInt32(), 1);
    db().CloseResultset(rs, false);
    db().CloseQuery(q, false);
}

// One stored value, the column that holds it, the type code to read it with and the value expected
// back. The name only labels a failure.
struct RoundTripCase {
    const char* name;
    const char* column;
    Value stored;
    int32_t type;
    Value expected;
};

TEST_P(DatabaseContractTest, ReadsBackEveryKindOfValueByTypeCode) {
    // Values sit at edges where a conversion could lose something: 2000000000 is near the int32
    // limit of 2147483647, raw money 1 is the smallest step, and 29 February exists only in leap
    // years. 12.625 is exact in binary, so comparing doubles for equality is sound here.
    const RoundTripCase cases[] = {
        {"text", "Description", Value("Monthly fee"), dbtype::kText, Value("Monthly fee")},
        {"empty text", "Description", Value(""), dbtype::kText, Value("")},
        {"int16", "Status", Value(int16_t{-3}), dbtype::kInt16, Value(int16_t{-3})},
        {"int32", "Sequence", Value(int32_t{2000000000}), dbtype::kInt32, Value(int32_t{2000000000})},
        {"double", "UnitAmount", Value(12.625), dbtype::kDouble, Value(12.625)},
        {"money fraction", "CurrencyAmount", Value(Money::fromRaw(123456789)), dbtype::kMoney,
         Value(Money::fromRaw(123456789))},
        {"money whole", "CurrencyAmount", Value(Money::fromInteger(100)), dbtype::kMoney,
         Value(Money::fromInteger(100))},
        {"money negative", "CurrencyAmount", Value(Money::fromRaw(-32500)), dbtype::kMoney,
         Value(Money::fromRaw(-32500))},
        {"money smallest", "CurrencyAmount", Value(Money::fromRaw(1)), dbtype::kMoney,
         Value(Money::fromRaw(1))},
        {"date", "StartDate", Value(Date::fromYmd(2024, 2, 29)), dbtype::kDate,
         Value(Date::fromYmd(2024, 2, 29))},
        {"far date", "EndDate", Value(Date::fromYmd(3000, 12, 31)), dbtype::kDate,
         Value(Date::fromYmd(3000, 12, 31))},
        {"boolean true", "PrepaidFlag", Value(true), dbtype::kBoolean, Value(true)},
        {"boolean false", "ProrateFlag", Value(false), dbtype::kBoolean, Value(false)},
    };
    // Rows of earlier cases stay in the table, so each case takes the next key and reads back only
    // its own row.
    int32_t key = 0;
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++key;
        insertRow(db(), "tblRateItem", {{"RateItemKey", Value(key)}, {c.column, c.stored}});
        const Value v = scalar(std::string("SELECT * FROM tblRateItem WHERE RateItemKey = [Key]"),
                               {{"Key", dbtype::kKey, Value(key)}}, c.column, c.type);
        // The type is checked apart from the value, so a number that comes back in a wider type
        // fails whatever operator== makes of it.
        EXPECT_EQ(v.type(), c.expected.type());
        EXPECT_TRUE(v == c.expected) << v.toText() << " != " << c.expected.toText();
    }
}

// Hour, minute and second all differ and the hour is past 12, so a dropped, swapped or twelve-hour
// time would show in the text.
TEST_P(DatabaseContractTest, ReadsADateWithATimeOfDay) {
    const Date d = Date::fromYmdHms(2024, 3, 1, 14, 30, 5);
    insertRow(db(), "tblUsageBalanceHistory", {{"CustomerKey", Value(int32_t{1})}, {"PostDate", Value(d)}});
    const Value v =
        queryValue(db(), "SELECT PostDate FROM tblUsageBalanceHistory", "PostDate", dbtype::kDate);
    // Stops the test here if the value is no date, because the next check dereferences the pointer
    // from get<Date>().
    ASSERT_TRUE(v.isDate());
    EXPECT_EQ(v.get<Date>()->toIso(), "2024-03-01 14:30:05");
}

TEST_P(DatabaseContractTest, GivesNullForANullColumnWhateverTheTypeCode) {
    // Only the key is given, which leaves the columns read below without a value. Null must come
    // back as null, not as 0, an empty text or some default date.
    insertRow(db(), "tblRateItem", {{"RateItemKey", Value(int32_t{1})}});
    const std::pair<const char*, int32_t> cases[] = {
        {"Status", dbtype::kInt16},
        {"Sequence", dbtype::kInt32},
        {"UnitAmount", dbtype::kDouble},
        {"CurrencyAmount", dbtype::kMoney},
        {"StartDate", dbtype::kDate},
        {"ServiceMinimum", dbtype::kKey},
        {"ServiceMaximum", dbtype::kStoredKey},
    };
    for (const auto& [column, type] : cases) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(queryValue(db(), "SELECT * FROM tblRateItem", column, type).isNull());
    }
}

// A key that fits must come back as Int32, not as a wider type or text. ParentServiceKey was not
// inserted, so the second read checks that a missing key stays null instead of turning into 0.
TEST_P(DatabaseContractTest, ReadsKeysAsThirtyTwoBitIntegersWhenTheyFit) {
    insertRow(db(), "tblService", {{"ServiceKey", Value(int32_t{42})}, {"CustomerKey", Value(int32_t{7})}});
    const Value v = queryValue(db(), "SELECT ServiceKey FROM tblService", "ServiceKey", dbtype::kKey);
    EXPECT_EQ(v.type(), Value::Type::Int32);
    EXPECT_EQ(v.toInt32(), 42);
    EXPECT_TRUE(
        queryValue(db(), "SELECT ParentServiceKey FROM tblService", "ParentServiceKey", dbtype::kStoredKey)
            .isNull());
}

// Servers may change the case of unquoted names, as PostgreSQL does by folding them to lower case,
// so callers can't depend on the spelling the server reports.
TEST_P(DatabaseContractTest, MatchesColumnNamesWithoutRegardToCase) {
    insertRow(db(), "tblCurrency", {{"CurrencyCode", Value("USD")}, {"DecimalPlaces", Value(int16_t{2})}});
    for (const char* name : {"CurrencyCode", "currencycode", "CURRENCYCODE"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(queryValue(db(), "SELECT * FROM tblCurrency", name, dbtype::kText).toText(), "USD");
    }
}

// The typed reads give what GetField then the conversion gives, value or
// Error, whatever the column holds.
TEST_P(DatabaseContractTest, TypedReadsAgreeWithGetFieldAndItsConversion) {
    // Turns a read into a string, either its value or "error " with the error number, so that two
    // ways of reading can be compared with one equality check. Only Error is caught; another
    // exception escapes and fails the test.
    const auto outcome = [](const std::function<std::string()>& read) {
        try {
            return read();
        } catch (const Error& e) {
            return "error " + std::to_string(e.number());
        }
    };
    // Selects constants without a table, which gives exactly one row with each kind of content
    // under a known name.
    const int16_t q =
        db().BuildQuery(0,
                        "SELECT 'Monthly fee' AS Txt, '' AS Blank, 42 AS Whole, -7 AS Negative, "
                        "2.5 AS Half, 3000000000 AS Big, '17' AS Digits, NULL AS Missing",
                        {});
    const int16_t rs = db().Query(1, q);
    // A nullptr means the read must fail. As int32, 'Monthly fee' and the blank text are not
    // numbers, 3000000000 exceeds 2147483647, and null has no value, while the text '17' does
    // convert. 2.5 must give 2.
    const struct {
        const char* column;
        const char* text;
        const char* int32;
    } cases[] = {
        {"Txt", "Monthly fee", nullptr},
        {"Blank", "", nullptr},
        {"Whole", "42", "42"},
        {"Negative", "-7", "-7"},
        {"Half", "2.5", "2"},
        {"Big", "3000000000", nullptr},
        {"Digits", "17", "17"},
        {"Missing", nullptr, nullptr},
        {"txt", "Monthly fee", nullptr},
        {"NoSuchColumn", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const std::string viaField =
            outcome([&] { return db().GetField(rs, c.column, dbtype::kText).toText(); });
        // A marker that no column contains, so a failed GetText that cleared or partly filled its
        // output would be noticed.
        std::string text = "kept";
        const std::string viaText = outcome([&] {
            db().GetText(rs, c.column, text);
            return text;
        });
        EXPECT_EQ(viaText, viaField);
        if (c.text) {
            EXPECT_EQ(viaText, c.text);
        } else {
            EXPECT_EQ(text, "kept");  // an error leaves the text as it was
        }

        const std::string intViaField =
            outcome([&] { return std::to_string(db().GetField(rs, c.column, dbtype::kInt32).toInt32()); });
        const std::string intViaRead = outcome([&] { return std::to_string(db().GetInt32(rs, c.column)); });
        // Comparing the outcome strings also compares error numbers, so the typed read must fail
        // with the same number as the longer path.
        EXPECT_EQ(intViaRead, intViaField);
        if (c.int32) {
            EXPECT_EQ(intViaRead, c.int32);
        } else {
            EXPECT_TRUE(intViaRead.starts_with("error ")) << intViaRead;
        }
    }
    // Steps past the only row. Typed reads there must throw and not repeat the last row's values.
    db().MoveNext(rs);
    std::string text = "kept";
    EXPECT_THROW(db().GetText(rs, "Txt", text), Error);
    EXPECT_THROW(db().GetInt32(rs, "Whole"), Error);
    EXPECT_EQ(text, "kept");
    db().CloseResultset(rs, false);
    db().CloseQuery(q, false);
}

TEST_P(DatabaseContractTest, WalksTheRowsInOrderUntilEof) {
    // Inserted out of order, so that ABC can come only from the ORDER BY and not from insertion
    // order.
    for (const char* code : {"B", "A", "C"}) insertRow(db(), "tblUnitType", {{"UnitType", Value(code)}});
    const int16_t q = db().BuildQuery(0, "SELECT * FROM tblUnitType ORDER BY UnitType", {});
    const int16_t rs = db().Query(1, q);
    std::string seen;
    // Eof is tested before each read, so the MoveNext that leaves the last row ends the loop
    // without a read past the end.
    while (!db().Eof(rs)) {
        seen += db().GetField(rs, "UnitType", dbtype::kText).toText();
        db().MoveNext(rs);
    }
    EXPECT_EQ(seen, "ABC");
    db().CloseResultset(rs, false);
    db().CloseQuery(q, false);
}

// Eof must be true before any MoveNext; the scalar helper and the loop above both depend on it.
TEST_P(DatabaseContractTest, AnEmptyResultIsAtEofAtOnce) {
    const int16_t q = db().BuildQuery(0, "SELECT * FROM tblUnitType", {});
    const int16_t rs = db().Query(1, q);
    EXPECT_TRUE(db().Eof(rs));
    db().CloseResultset(rs, false);
    db().CloseQuery(q, false);
}

TEST_P(DatabaseContractTest, HandlesAreUniqueWhileOpen) {
    // Holds query and result set handles together, so a result set that reuses the number of an
    // open query fails as well. All ten stay open until the end, since the test says nothing about
    // reuse after a close.
    std::set<int16_t> handles;
    std::vector<int16_t> queries;
    for (int i = 0; i < 5; ++i) {
        const int16_t q = db().BuildQuery(0, "SELECT * FROM tblUnitType", {});
        EXPECT_NE(q, 0);
        EXPECT_TRUE(handles.insert(q).second);
        queries.push_back(q);
    }
    std::vector<int16_t> resultsets;
    for (int16_t q : queries) {
        const int16_t rs = db().Query(1, q);
        EXPECT_NE(rs, 0);
        EXPECT_TRUE(handles.insert(rs).second);
        resultsets.push_back(rs);
    }
    for (int16_t rs : resultsets) db().CloseResultset(rs, false);
    for (int16_t q : queries) db().CloseQuery(q, false);
}

// Zero is not a handle that BuildQuery or Query may return, so it can stand for nothing open, and
// cleanup code may close it without a check.
TEST_P(DatabaseContractTest, ClosingHandleZeroDoesNothing) {
    EXPECT_NO_THROW(db().CloseResultset(0, false));
    EXPECT_NO_THROW(db().CloseQuery(0, false));
}

TEST_P(DatabaseContractTest, RunsAPreparedStatementAgainWithNewValues) {
    for (int32_t k : {1, 2})
        insertRow(db(), "tblServiceInfoResponse",
                  {{"ServiceKey", Value(k)},
                   {"ServiceInfoCode", Value("QTY")},
                   {"Response", Value(std::to_string(k * 10))}});
    // The values given here only declare names and type codes. Each pass of the loop sets both
    // parameters before it runs the query.
    const int16_t q =
        db().BuildQuery(0,
                        "SELECT Response FROM tblServiceInfoResponse WHERE (ServiceKey = [Service Key]) "
                        "AND (ServiceInfoCode = [Service Info Code])",
                        {{"Service Key", dbtype::kStoredKey, Value::null()},
                         {"Service Info Code", dbtype::kText, Value("")}});
    // Going from 2 to 1 and back to 2 expects 20, 10 and 20, so a result or value kept from an
    // earlier run would show.
    for (int32_t k : {2, 1, 2}) {
        db().SetParameter(q, "Service Key", Value(k));
        db().SetParameter(q, "Service Info Code", Value("QTY"));
        const int16_t rs = db().Query(1, q);
        ASSERT_FALSE(db().Eof(rs));
        EXPECT_EQ(db().GetField(rs, "Response", dbtype::kText).toText(), std::to_string(k * 10));
        db().CloseResultset(rs, false);
    }
    db().CloseQuery(q, false);
}

TEST_P(DatabaseContractTest, ExecuteWritesRows) {
    // Placeholders work in a VALUES list as they do in a condition. The balance starts as 0.0 and
    // is then set to 100.5, so reading 100.5 back shows that Execute used the later value.
    const int16_t q = db().BuildQuery(
        0, "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES ([C], [T], [B])",
        {{"C", dbtype::kKey, Value::null()},
         {"T", dbtype::kText, Value("")},
         {"B", dbtype::kDouble, Value(0.0)}});
    db().SetParameter(q, "C", Value(int32_t{9}));
    db().SetParameter(q, "T", Value("MIN"));
    db().SetParameter(q, "B", Value(100.5));
    db().Execute(q);
    db().CloseQuery(q, false);
    EXPECT_DOUBLE_EQ(
        queryValue(db(), "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble)
            .toDouble(),
        100.5);
}

TEST_P(DatabaseContractTest, ReleasingASavepointKeepsItsWrites) {
    db().Savepoint("rating_call");
    insertRow(db(), "tblUnitType", {{"UnitType", Value("MIN")}});
    db().ReleaseSavepoint("rating_call");
    // Counted on the same connection that wrote the row, so this shows that the release did not
    // undo it, not that other connections can see it.
    EXPECT_EQ(testing::countRows(db(), "tblUnitType"), 1);
}

TEST_P(DatabaseContractTest, RollingBackToASavepointUndoesItsWrites) {
    // Written before the savepoint, so the rollback must leave it alone.
    insertRow(db(), "tblUnitType", {{"UnitType", Value("KEEP")}});
    db().Savepoint("rating_call");
    insertRow(db(), "tblUnitType", {{"UnitType", Value("DROP")}});
    db().RollbackToSavepoint("rating_call");
    EXPECT_EQ(testing::countRows(db(), "tblUnitType"), 1);
    // A total of 1 would also fit if DROP had survived and KEEP had been lost; this count tells
    // which row is left.
    EXPECT_EQ(testing::countRows(db(), "tblUnitType", "UnitType = 'KEEP'"), 1);
    // The connection is out of the transaction: a new savepoint works as before.
    db().Savepoint("rating_call");
    insertRow(db(), "tblUnitType", {{"UnitType", Value("NEXT")}});
    db().ReleaseSavepoint("rating_call");
    // KEEP and NEXT remain, which shows that the second savepoint took its write under the same
    // name after the rollback.
    EXPECT_EQ(testing::countRows(db(), "tblUnitType"), 2);
}

// Creates each test above once for each name that backendNames() returns; GetParam() hands that
// name to SetUp. A new backend listed there is held to the same tests without changes here.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseContractTest, ::testing::ValuesIn(backendNames()),
                         backendTestName);

}  // namespace
}  // namespace rating
