// Tests of what is particular to the PostgreSQL adapter: exact NUMERIC money,
// passwords kept out of error texts, SQLSTATE errors, statements inside an
// open transaction after a failure, savepoints, case-blind columns, parameter
// mapping, the statement cache and streamed result sets. The server tests skip
// when RATING_PG_URL is not set (tests/support/with-postgres.sh sets it).
#include "db/PostgresDatabase.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Database.h>
#include <rating/Error.h>

#include "support/PostgresTestDatabase.h"
#include "support/TestDatabase.h"

#ifdef RATING_WITH_POSTGRES

namespace rating {
namespace {

using testing::openFreshPostgresDatabase;
using testing::postgresTestUrl;

// Runs f and checks the Error it raises, number and exact text.
void expectError(const std::function<void()>& f, int32_t number, const std::string& description) {
    try {
        f();
        ADD_FAILURE() << "no error raised; expected: " << description;
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), number) << e.description();
        EXPECT_EQ(e.description(), description);
    }
}

QueryParameter param(const std::string& name, int32_t type, Value value) {
    return {name, type, std::move(value)};
}

class PostgresAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (postgresTestUrl().empty()) GTEST_SKIP() << "RATING_PG_URL is not set";
        db_ = openFreshPostgresDatabase();
    }

    void execute(PostgresDatabase& db, const std::string& sql,
                 const std::vector<QueryParameter>& params = {}) {
        const int16_t q = db.BuildQuery(0, sql, params);
        try {
            db.Execute(q);
        } catch (...) {
            db.CloseQuery(q, false);
            throw;
        }
        db.CloseQuery(q, false);
    }
    void execute(const std::string& sql, const std::vector<QueryParameter>& params = {}) {
        execute(*db_, sql, params);
    }

    // The named column of the first row.
    Value scalar(PostgresDatabase& db, const std::string& sql, const std::string& column, int32_t type,
                 const std::vector<QueryParameter>& params = {}) {
        const int16_t q = db.BuildQuery(0, sql, params);
        int16_t rs = 0;
        try {
            rs = db.Query(1, q);
            Value v = db.Eof(rs) ? Value::null() : db.GetField(rs, column, type);
            db.CloseResultset(rs, false);
            db.CloseQuery(q, false);
            return v;
        } catch (...) {
            db.CloseResultset(rs, false);
            db.CloseQuery(q, false);
            throw;
        }
    }
    Value scalar(const std::string& sql, const std::string& column, int32_t type,
                 const std::vector<QueryParameter>& params = {}) {
        return scalar(*db_, sql, column, type, params);
    }

    int32_t count(PostgresDatabase& db, const std::string& table) {
        return scalar(db, "SELECT COUNT(*) AS n FROM " + table, "n", dbtype::kInt32).toInt32();
    }

    std::shared_ptr<PostgresDatabase> db_;
};

// ---- Without a server -------------------------------------------------------

TEST(PostgresUrlTest, RedactUrlReplacesEveryPasswordForm) {
    struct Case {
        const char* name;
        const char* url;
        const char* redacted;
    } cases[] = {
        {"user and password", "postgresql://bob:s3cret@db.example:5432/rating",
         "postgresql://bob:***@db.example:5432/rating"},
        {"short scheme", "postgres://bob:s3cret@host/db", "postgres://bob:***@host/db"},
        {"password with an at sign, encoded", "postgresql://bob:p%40ss@host/db",
         "postgresql://bob:***@host/db"},
        {"password parameter", "postgresql:///db?host=/tmp&password=s3cret&user=bob",
         "postgresql:///db?host=/tmp&password=***&user=bob"},
        {"both forms", "postgresql://bob:a1b2@h/db?PASSWORD=c3d4", "postgresql://bob:***@h/db?PASSWORD=***"},
        {"user without password", "postgresql://bob@host/db", "postgresql://bob@host/db"},
        {"no user", "postgresql:///rating?host=/tmp/x&port=5433",
         "postgresql:///rating?host=/tmp/x&port=5433"},
        {"at sign after the host part", "postgresql://host/db?application_name=a@b",
         "postgresql://host/db?application_name=a@b"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactUrl(c.url), c.redacted) << c.name;
}

TEST(PostgresUrlTest, SqlstateNumberReadsTheCodeInBase36) {
    struct Case {
        const char* name;
        const char* sqlstate;
        int32_t number;
    } cases[] = {
        {"unique violation", "23505", 3505685},
        {"deadlock", "40P01", 6750865},
        {"serialization failure", "40001", ((((4 * 36) + 0) * 36 + 0) * 36 + 0) * 36 + 1},
        {"success", "00000", 0},
        {"highest", "ZZZZZ", 36 * 36 * 36 * 36 * 36 - 1},
        {"too short", "2350", -1},
        {"lower case", "40p01", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlstateNumber(c.sqlstate), c.number) << c.name;
}

// ---- Money, dates, keys and booleans ------------------------------------------

TEST_F(PostgresAdapterTest, ReadsNumericMoneyExactly) {
    // Amounts a double cannot hold exactly; each is bound as Money and read back as Money and as text.
    const char* amounts[] = {"0.0001",
                             "-0.0001",
                             "12.5",
                             "0.1",
                             "123456789.1234",
                             "922337203685477.5807",
                             "-922337203685477.5808",
                             "99999999999.9999"};
    for (const char* text : amounts) {
        Money m;
        ASSERT_TRUE(Money::parse(text, m)) << text;
        execute("DELETE FROM tblUsageBalanceHistory");
        execute("INSERT INTO tblUsageBalanceHistory (CustomerKey, CurrencyAmount) VALUES (1, [Amount])",
                {param("Amount", dbtype::kMoney, Value(m))});
        const Value read =
            scalar("SELECT CurrencyAmount FROM tblUsageBalanceHistory", "CurrencyAmount", dbtype::kMoney);
        ASSERT_NE(read.get<Money>(), nullptr) << text;
        EXPECT_EQ(read.get<Money>()->raw(), m.raw()) << text;
        EXPECT_EQ(scalar("SELECT CurrencyAmount FROM tblUsageBalanceHistory", "CurrencyAmount", dbtype::kText)
                      .toText(),
                  m.toString())
            << text;
    }
}

TEST_F(PostgresAdapterTest, SumsOfNumericMoneyStayExact) {
    for (int i = 0; i < 10; ++i)
        execute("INSERT INTO tblUsageBalanceHistory (CustomerKey, CurrencyAmount) VALUES (1, 0.1)");
    execute("INSERT INTO tblUsageBalanceHistory (CustomerKey, CurrencyAmount) VALUES (1, 900719925474099.1)");
    const Value sum =
        scalar("SELECT SUM(CurrencyAmount) AS Total FROM tblUsageBalanceHistory", "TOTAL", dbtype::kMoney);
    ASSERT_NE(sum.get<Money>(), nullptr);
    EXPECT_EQ(sum.get<Money>()->toString(), "900719925474100.1");
}

TEST_F(PostgresAdapterTest, ReadsEachColumnTypeByTypeCode) {
    execute(
        "INSERT INTO tblRateItem (RateItemKey, RateID, Sequence, PrepaidFlag, StartDate, UnitAmount, "
        "CurrencyAmount) VALUES (7, 'R1', 3, TRUE, '2024-02-29', 2.5, 10)");
    execute(
        "INSERT INTO tblUsageBalanceHistory (UsageBalanceHistoryKey, CustomerKey, PostDate) "
        "VALUES (5000000000, 2147483647, '2024-03-01 14:30:15')");
    struct Case {
        const char* name;
        const char* sql;
        const char* column;
        int32_t type;
        Value expected;
        Value::Type kind;
    } cases[] = {
        {"bigint key that fits is 32-bit", "SELECT RateItemKey FROM tblRateItem", "RateItemKey", dbtype::kKey,
         Value(int32_t{7}), Value::Type::Int32},
        {"bigint key beyond 32 bits is a double", "SELECT UsageBalanceHistoryKey FROM tblUsageBalanceHistory",
         "UsageBalanceHistoryKey", dbtype::kKey, Value(5000000000.0), Value::Type::Double},
        {"largest 32-bit key", "SELECT CustomerKey FROM tblUsageBalanceHistory", "CustomerKey",
         dbtype::kStoredKey, Value(int32_t{2147483647}), Value::Type::Int32},
        {"integer as 16-bit", "SELECT Sequence FROM tblRateItem", "Sequence", dbtype::kInt16,
         Value(int16_t{3}), Value::Type::Int16},
        {"integer as 32-bit", "SELECT Sequence FROM tblRateItem", "Sequence", dbtype::kInt32,
         Value(int32_t{3}), Value::Type::Int32},
        {"boolean", "SELECT PrepaidFlag FROM tblRateItem", "PrepaidFlag", dbtype::kBoolean, Value(true),
         Value::Type::Bool},
        {"false boolean", "SELECT ProrateFlag FROM tblRateItem", "ProrateFlag", dbtype::kBoolean,
         Value(false), Value::Type::Bool},
        {"boolean as text", "SELECT PrepaidFlag FROM tblRateItem", "PrepaidFlag", dbtype::kText,
         Value("True"), Value::Type::String},
        {"date", "SELECT StartDate FROM tblRateItem", "StartDate", dbtype::kDate,
         Value(Date::fromYmd(2024, 2, 29)), Value::Type::Date},
        {"date as text", "SELECT StartDate FROM tblRateItem", "StartDate", dbtype::kText, Value("2024-02-29"),
         Value::Type::String},
        {"timestamp keeps its time", "SELECT PostDate FROM tblUsageBalanceHistory", "PostDate", dbtype::kDate,
         Value(Date::fromYmdHms(2024, 3, 1, 14, 30, 15)), Value::Type::Date},
        {"double", "SELECT UnitAmount FROM tblRateItem", "UnitAmount", dbtype::kDouble, Value(2.5),
         Value::Type::Double},
        {"whole money", "SELECT CurrencyAmount FROM tblRateItem", "CurrencyAmount", dbtype::kMoney,
         Value(Money::fromInteger(10)), Value::Type::Money},
        {"money as double", "SELECT CurrencyAmount FROM tblRateItem", "CurrencyAmount", dbtype::kDouble,
         Value(10.0), Value::Type::Double},
        {"count as 32-bit", "SELECT COUNT(*) AS n FROM tblRateItem", "n", dbtype::kInt32, Value(int32_t{1}),
         Value::Type::Int32},
        {"null date is Null", "SELECT EndDate FROM tblRateItem", "EndDate", dbtype::kDate, Value::null(),
         Value::Type::Null},
        {"null key is Null", "SELECT ParentServiceKey FROM tblService RIGHT JOIN tblRateItem ON FALSE",
         "ParentServiceKey", dbtype::kStoredKey, Value::null(), Value::Type::Null},
    };
    for (const auto& c : cases) {
        const Value v = scalar(c.sql, c.column, c.type);
        EXPECT_EQ(v.type(), c.kind) << c.name;
        if (!c.expected.isNull()) {
            EXPECT_TRUE(v == c.expected) << c.name << ": " << v.toText();
        }
    }
}

TEST_F(PostgresAdapterTest, BindsDatesKeysAndBooleansAsParameters) {
    const Date withTime = Date::fromYmdHms(2024, 1, 31, 23, 59, 58);
    execute(
        "INSERT INTO tblUsageBalanceHistory (CustomerKey, BalanceType, PostDate, UnitAmount) "
        "VALUES ([Customer Key], [Balance Type], [Post Date], [Unit Amount])",
        {param("Customer Key", dbtype::kKey, Value(5000000000.0)),
         param("Balance Type", dbtype::kText, "MIN"), param("Post Date", dbtype::kDate, Value(withTime)),
         param("Unit Amount", dbtype::kDouble, Value(0.1))});
    EXPECT_TRUE(scalar("SELECT PostDate FROM tblUsageBalanceHistory", "PostDate", dbtype::kDate) ==
                Value(withTime));
    EXPECT_EQ(
        scalar("SELECT UnitAmount FROM tblUsageBalanceHistory", "UnitAmount", dbtype::kDouble).toDouble(),
        0.1);
    EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM tblUsageBalanceHistory WHERE CustomerKey = [Key]", "n",
                     dbtype::kInt32, {param("Key", dbtype::kKey, Value(5000000000.0))})
                  .toInt32(),
              1);

    // Usage dates compare as dates, the period's last day included.
    execute(
        "INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES (1, 'MIN', '2024-01-31', "
        "4)");
    EXPECT_EQ(scalar("SELECT SUM(Quantity) AS TotalUsage FROM tblUseSummary WHERE (UseDate >= [Start]) AND "
                     "(UseDate <= [End])",
                     "TotalUsage", dbtype::kDouble,
                     {param("Start", dbtype::kDate, Value(Date::fromYmd(2024, 1, 1))),
                      param("End", dbtype::kDate, Value(Date::fromYmd(2024, 1, 31)))})
                  .toDouble(),
              4.0);

    // A double is sent as its shortest exact decimal form.
    for (const double d : {0.1, 1.0 / 3.0, 1e300, -2.5}) {
        const Value sent =
            scalar("SELECT CAST([D] AS TEXT) AS t", "t", dbtype::kText, {param("D", dbtype::kDouble, d)});
        EXPECT_EQ(std::strtod(sent.toText().c_str(), nullptr), d) << sent.toText();
        if (d == 0.1) {
            EXPECT_EQ(sent.toText(), "0.1");
        }
    }

    execute("INSERT INTO tblRateItem (RateID, PrepaidFlag) VALUES ('R', [Flag])",
            {param("Flag", dbtype::kBoolean, Value(true))});
    EXPECT_TRUE(scalar("SELECT PrepaidFlag FROM tblRateItem", "PrepaidFlag", dbtype::kBoolean).toBool());
    // Null (and Empty for a key) is sent as SQL NULL.
    execute("INSERT INTO tblService (CustomerKey, ParentServiceKey) VALUES ([Customer], [Parent])",
            {param("Customer", dbtype::kKey, Value()), param("Parent", dbtype::kStoredKey, Value::null())});
    EXPECT_EQ(
        scalar("SELECT COUNT(*) AS n FROM tblService WHERE CustomerKey IS NULL AND ParentServiceKey IS NULL",
               "n", dbtype::kInt32)
            .toInt32(),
        1);
}

// ---- Columns and parameters -------------------------------------------------------

TEST_F(PostgresAdapterTest, MatchesColumnNamesWithoutRegardToCase) {
    execute("INSERT INTO tblCurrency (CurrencyCode, DecimalPlaces) VALUES ('USD', 2)");
    for (const char* column : {"CurrencyCode", "CURRENCYCODE", "currencycode", "cUrReNcYcOdE"})
        EXPECT_EQ(scalar("SELECT * FROM tblCurrency", column, dbtype::kText).toText(), "USD") << column;
    const int16_t q = db_->BuildQuery(0, "SELECT * FROM tblCurrency", {});
    const int16_t rs = db_->Query(1, q);
    expectError([&] { db_->GetField(rs, "Currency Code", dbtype::kText); }, pgerrors::kUnknownColumn,
                "No column 'Currency Code' in the result set.");
    db_->MoveNext(rs);
    EXPECT_TRUE(db_->Eof(rs));
    expectError([&] { db_->GetField(rs, "CurrencyCode", dbtype::kText); }, pgerrors::kNoCurrentRow,
                "The result set has no current row.");
    expectError([&] { db_->MoveNext(rs); }, pgerrors::kNoCurrentRow, "The result set has no current row.");
    db_->CloseResultset(rs, false);
    db_->CloseQuery(q, false);
    expectError([&] { db_->Eof(rs); }, pgerrors::kBadHandle,
                "Result set handle " + std::to_string(rs) + " is not open.");
    expectError([&] { db_->Query(1, q); }, pgerrors::kBadHandle,
                "Query handle " + std::to_string(q) + " is not open.");
}

TEST_F(PostgresAdapterTest, MapsParametersToPositionsAndSplicesOnlyVerbatimText) {
    execute("INSERT INTO tblService (ServiceKey, CustomerKey) VALUES (10, 1), (11, 1), (12, 2)");
    execute("UPDATE tblService SET ParentServiceKey = 10 WHERE ServiceKey = 11");
    struct Case {
        const char* name;
        const char* sql;
        std::vector<QueryParameter> params;
        int32_t expected;
    } cases[] = {
        {"a name used twice is one parameter",
         "SELECT COUNT(*) AS n FROM tblService WHERE ServiceKey = [Key] OR ParentServiceKey = [Key]",
         {param("Key", dbtype::kKey, Value(int32_t{10}))},
         2},
        {"names match without regard to case",
         "SELECT COUNT(*) AS n FROM tblService WHERE CustomerKey = [customer key]",
         {param("Customer Key", dbtype::kKey, Value(int32_t{1}))},
         2},
        {"verbatim text is spliced",
         "SELECT COUNT(*) AS n FROM tblService WHERE ([Where Clause]) AND CustomerKey = [C]",
         {param("Where Clause", dbtype::kVerbatim, "ServiceKey = 10 OR ServiceKey = 12"),
          param("C", dbtype::kKey, Value(int32_t{2}))},
         1},
        {"brackets that name no parameter are left alone",
         "SELECT COUNT(*) AS n FROM tblService WHERE '[Key]' = '[' || 'Key]' AND ServiceKey = [K]",
         {param("K", dbtype::kKey, Value(int32_t{12}))},
         1},
        {"a declared parameter the text does not use",
         "SELECT COUNT(*) AS n FROM tblService",
         {param("Unused", dbtype::kText, "")},
         3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scalar(c.sql, "n", dbtype::kInt32, c.params).toInt32(), c.expected) << c.name;

    // Text is never spliced: quotes and statement separators are data.
    const std::string hostile = "x'); DROP TABLE tblRate; --";
    execute("INSERT INTO tblRate (RateID) VALUES ([Rate])", {param("Rate", dbtype::kText, hostile)});
    EXPECT_EQ(scalar("SELECT RateID FROM tblRate", "RateID", dbtype::kText).toText(), hostile);

    expectError(
        [&] {
            db_->BuildQuery(0, "SELECT 1", {param("A", 1, ""), param("a", 1, "")});
        },
        pgerrors::kUnknownParameter, "Parameter 'a' is declared twice.");
    const int16_t q = db_->BuildQuery(0, "SELECT [A] AS a", {param("A", dbtype::kText, "")});
    expectError([&] { db_->SetParameter(q, "B", Value("x")); }, pgerrors::kUnknownParameter,
                "Parameter 'B' is not declared.");
    db_->CloseQuery(q, false);
}

TEST_F(PostgresAdapterTest, DeclaresParameterTypesWhereTheServerCannotInferThem) {
    EXPECT_EQ(
        scalar("SELECT [A] + [B] AS s", "s", dbtype::kInt32,
               {param("A", dbtype::kInt32, Value(int32_t{2})), param("B", dbtype::kInt32, Value(int32_t{3}))})
            .toInt32(),
        5);
    EXPECT_TRUE(scalar("SELECT [A] IS NULL AS isnull", "isnull", dbtype::kBoolean,
                       {param("A", dbtype::kDate, Value::null())})
                    .toBool());
    // The same for a text run unnamed, and inside a transaction, where the
    // failed first attempt is rolled back before the second.
    db_->Savepoint("rating");
    EXPECT_EQ(
        scalar("SELECT [A] + [B] AS s WHERE [W]", "s", dbtype::kInt32,
               {param("A", dbtype::kInt32, Value(int32_t{2})), param("B", dbtype::kInt32, Value(int32_t{4})),
                param("W", dbtype::kVerbatim, Value("1 = 1"))})
            .toInt32(),
        6);
    EXPECT_EQ(
        scalar("SELECT [A] * [B] AS s", "s", dbtype::kInt32,
               {param("A", dbtype::kInt32, Value(int32_t{3})), param("B", dbtype::kInt32, Value(int32_t{4}))})
            .toInt32(),
        12);
    db_->ReleaseSavepoint("rating");
    EXPECT_FALSE(db_->inTransaction());
}

TEST_F(PostgresAdapterTest, PreparesEachStatementTextOnce) {
    const uint64_t prepared = db_->preparedStatementCount();
    const uint64_t executed = db_->executedStatementCount();
    const int16_t q = db_->BuildQuery(0, "SELECT COUNT(*) AS n FROM tblService WHERE CustomerKey = [C]",
                                      {param("C", dbtype::kKey, Value::null())});
    for (int32_t i = 0; i < 5; ++i) {
        db_->SetParameter(q, "C", Value(i));
        const int16_t rs = db_->Query(1, q);
        EXPECT_EQ(db_->GetField(rs, "n", dbtype::kInt32).toInt32(), 0);
        db_->CloseResultset(rs, false);
    }
    db_->CloseQuery(q, false);
    EXPECT_EQ(db_->preparedStatementCount() - prepared, 1u);
    EXPECT_EQ(db_->executedStatementCount() - executed, 5u);

    // Spliced conditions make new texts: they run unnamed, never prepared nor kept.
    const int16_t v = db_->BuildQuery(0, "SELECT COUNT(*) AS n FROM tblService WHERE [W]",
                                      {param("W", dbtype::kVerbatim, "")});
    const int distinct = static_cast<int>(PostgresDatabase::kStatementCacheSize) + 20;
    const uint64_t preparedBefore = db_->preparedStatementCount();
    const size_t cachedBefore = db_->cachedStatementCount();
    for (int i = 0; i < distinct; ++i) {
        db_->SetParameter(v, "W", Value("ServiceKey = " + std::to_string(i)));
        const int16_t rs = db_->Query(1, v);
        EXPECT_EQ(db_->GetField(rs, "n", dbtype::kInt32).toInt32(), 0);
        db_->CloseResultset(rs, false);
    }
    db_->CloseQuery(v, false);
    EXPECT_EQ(db_->preparedStatementCount(), preparedBefore);
    EXPECT_EQ(db_->cachedStatementCount(), cachedBefore);

    // Many fixed texts: the cache keeps a bounded number of them, evicting the
    // oldest, also inside a transaction.
    db_->Savepoint("rating");
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < distinct; ++i)
            EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM tblService WHERE ServiceKey = " + std::to_string(i),
                             "n", dbtype::kInt32)
                          .toInt32(),
                      0);
        EXPECT_LE(db_->cachedStatementCount(), PostgresDatabase::kStatementCacheSize);
    }
    db_->ReleaseSavepoint("rating");
    EXPECT_EQ(db_->preparedStatementCount(), preparedBefore + 2 * static_cast<uint64_t>(distinct));
    EXPECT_EQ(db_->openHandleCount(), 0u);
}

// ---- Result sets -----------------------------------------------------------------

TEST_F(PostgresAdapterTest, StreamsRowsWhileOtherStatementsRun) {
    for (int i = 1; i <= 5; ++i)
        execute("INSERT INTO tblServiceType (ServiceType) VALUES ('T" + std::to_string(i) + "')");
    const int16_t outer = db_->BuildQuery(0, "SELECT * FROM tblServiceType ORDER BY ServiceType", {});
    const int16_t rs = db_->Query(1, outer);
    std::vector<std::string> seen;
    while (!db_->Eof(rs)) {
        const std::string type = db_->GetField(rs, "ServiceType", dbtype::kText).toText();
        seen.push_back(type);
        // Another query and a write while the outer result set is open.
        EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM tblServiceType WHERE ServiceType = [T]", "n",
                         dbtype::kInt32, {param("T", dbtype::kText, type)})
                      .toInt32(),
                  1);
        execute("UPDATE tblServiceType SET Description = [T] WHERE ServiceType = [T]",
                {param("T", dbtype::kText, type)});
        db_->MoveNext(rs);
    }
    db_->CloseResultset(rs, false);
    db_->CloseQuery(outer, false);
    EXPECT_EQ(seen, (std::vector<std::string>{"T1", "T2", "T3", "T4", "T5"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) AS n FROM tblServiceType WHERE Description = ServiceType", "n",
                     dbtype::kInt32)
                  .toInt32(),
              5);
}

TEST_F(PostgresAdapterTest, ClosingAResultSetEarlyFreesTheConnection) {
    const int16_t q = db_->BuildQuery(0, "SELECT n FROM generate_series(1, 1000) AS n", {});
    const int16_t rs = db_->Query(1, q);
    EXPECT_EQ(db_->GetField(rs, "n", dbtype::kInt32).toInt32(), 1);
    db_->CloseResultset(rs, false);
    db_->CloseQuery(q, false);
    EXPECT_EQ(scalar("SELECT 42 AS answer", "answer", dbtype::kInt32).toInt32(), 42);
}

// ---- Errors ----------------------------------------------------------------------

TEST_F(PostgresAdapterTest, ServerErrorsCarryTheSqlstateAndTheServerMessage) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType) VALUES (1, 'MIN')");
    expectError([&] { execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType) VALUES (1, 'MIN')"); },
                sqlstateNumber("23505"),
                "PostgreSQL error 23505: duplicate key value violates unique constraint \"ixusagebalance\"");
    expectError([&] { scalar("SELECT * FROM tblNoSuchTable", "x", dbtype::kText); }, sqlstateNumber("42P01"),
                "PostgreSQL error 42P01: relation \"tblnosuchtable\" does not exist");
    expectError([&] { scalar("SELECT 1 / 0 AS x", "x", dbtype::kInt32); }, sqlstateNumber("22012"),
                "PostgreSQL error 22012: division by zero");
}

TEST_F(PostgresAdapterTest, ConnectionErrorsNeverShowThePassword) {
    const std::string base = postgresTestUrl();
    const std::string query = base.substr(base.find('?'));  // host, port and user of the test server
    const std::string secret = "Pw-9f3kQ2";
    struct Case {
        const char* name;
        std::string url;
        bool fromEnvironment;
    } cases[] = {
        {"password in the user part", "postgresql://postgres:" + secret + "@/no_such_db" + query, false},
        {"password parameter", "postgres:///no_such_db" + query + "&password=" + secret, false},
        {"PGPASSWORD", "postgresql:///no_such_db" + query, true},
    };
    for (const auto& c : cases) {
        if (c.fromEnvironment) setenv("PGPASSWORD", secret.c_str(), 1);
        try {
            openDatabase(c.url);
            ADD_FAILURE() << c.name << ": the connection did not fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), sqlstateNumber("08001")) << c.name;
            EXPECT_EQ(e.description().find(secret), std::string::npos) << c.name << ": " << e.description();
            const std::string prefix = "PostgreSQL error 08001: cannot connect to " + redactUrl(c.url) + ": ";
            EXPECT_EQ(e.description().substr(0, prefix.size()), prefix) << c.name;
            EXPECT_NE(e.description().find("database \"no_such_db\" does not exist"), std::string::npos)
                << c.name << ": " << e.description();
        }
        if (c.fromEnvironment) unsetenv("PGPASSWORD");
    }
}

TEST_F(PostgresAdapterTest, ServerMessagesThatEchoThePasswordAreScrubbed) {
    // The test server trusts local connections, so a password in the URL is accepted and ignored.
    const std::string base = postgresTestUrl();
    const std::string secret = "Pw-9f3kQ2";
    PostgresDatabase db(testing::postgresUrlWithSchema(base + "&password=" + secret, "public"));
    EXPECT_EQ(db.displayUrl().find(secret), std::string::npos);
    expectError([&] { scalar(db, "SELECT CAST('" + secret + "' AS INTEGER) AS x", "x", dbtype::kInt32); },
                sqlstateNumber("22P02"),
                "PostgreSQL error 22P02: invalid input syntax for type integer: \"***\"");
}

// ---- Transactions ------------------------------------------------------------------

TEST_F(PostgresAdapterTest, SavepointBeginsATransactionAndReleaseCommitsIt) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    EXPECT_FALSE(db_->inTransaction());
    db_->Savepoint("rating");
    EXPECT_TRUE(db_->inTransaction());
    execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + [U]",
            {param("U", dbtype::kDouble, 5.0)});
    db_->ReleaseSavepoint("rating");
    EXPECT_FALSE(db_->inTransaction());
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble).toDouble(),
        15.0);

    db_->Savepoint("rating");
    execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + [U]",
            {param("U", dbtype::kDouble, 5.0)});
    db_->RollbackToSavepoint("rating");
    EXPECT_FALSE(db_->inTransaction());
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble).toDouble(),
        15.0);
}

TEST_F(PostgresAdapterTest, SavepointNestsInsideATransactionTheHostHolds) {
    db_->executeScript("BEGIN");
    execute("INSERT INTO tblServiceType (ServiceType) VALUES ('HOST')");
    db_->Savepoint("rating");
    execute("INSERT INTO tblServiceType (ServiceType) VALUES ('CALL')");
    db_->RollbackToSavepoint("rating");
    EXPECT_TRUE(db_->inTransaction());
    db_->Savepoint("rating");
    execute("INSERT INTO tblServiceType (ServiceType) VALUES ('KEPT')");
    db_->ReleaseSavepoint("rating");
    EXPECT_TRUE(db_->inTransaction());  // the host's transaction is still open
    db_->executeScript("COMMIT");
    EXPECT_EQ(scalar("SELECT string_agg(ServiceType, ',' ORDER BY ServiceType) AS t FROM tblServiceType", "t",
                     dbtype::kText)
                  .toText(),
              "HOST,KEPT");

    expectError([&] { db_->ReleaseSavepoint("rating"); }, pgerrors::kSavepoint, "no such savepoint: rating");
    expectError([&] { db_->Savepoint("two words"); }, pgerrors::kSavepoint,
                "Invalid savepoint name 'two words'.");
    EXPECT_FALSE(db_->inTransaction());
}

// The adapter's transactions are REPEATABLE READ: a write based on a reading
// that another connection has since changed fails instead of losing the change.
TEST_F(PostgresAdapterTest, AWriteOverAChangeCommittedMeanwhileFailsAsASerializationFailure) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    const std::string schema = scalar("SELECT current_schema() AS s", "s", dbtype::kText).toText();
    auto other = openDatabase(testing::postgresUrlWithSchema(postgresTestUrl(), schema));
    db_->Savepoint("rating");
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble).toDouble(),
        10.0);
    testing::executeSql(*other, "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
    expectError([&] { execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 5"); },
                sqlstateNumber("40001"),
                "PostgreSQL error 40001: could not serialize access due to concurrent update");
    db_->RollbackToSavepoint("rating");
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble).toDouble(),
        11.0);
}

// A failed statement inside an open transaction undoes only itself: the
// transaction goes on, later statements run, and the error names the failure.
TEST_F(PostgresAdapterTest, AFailedStatementInsideATransactionLeavesTheTransactionUsable) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    struct Case {
        const char* name;
        std::function<void()> fail;
        int32_t number;
        const char* description;
    } cases[] = {
        {"failed read", [&] { scalar("SELECT 1 / 0 AS x", "x", dbtype::kInt32); }, sqlstateNumber("22012"),
         "PostgreSQL error 22012: division by zero"},
        {"failed write",
         [&] { execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType) VALUES (1, 'MIN')"); },
         sqlstateNumber("23505"),
         "PostgreSQL error 23505: duplicate key value violates unique constraint \"ixusagebalance\""},
        {"failure in the middle of the rows",
         [&] {
             const int16_t q =
                 db_->BuildQuery(0, "SELECT 10 / (3 - n) AS x FROM generate_series(1, 5) AS n", {});
             const int16_t rs = db_->Query(1, q);
             try {
                 while (!db_->Eof(rs)) db_->MoveNext(rs);
             } catch (...) {
                 db_->CloseResultset(rs, false);
                 db_->CloseQuery(q, false);
                 throw;
             }
         },
         sqlstateNumber("22012"), "PostgreSQL error 22012: division by zero"},
        {"a statement the server cannot prepare", [&] { scalar("SELEKT 1", "x", dbtype::kInt32); },
         sqlstateNumber("42601"), "PostgreSQL error 42601: syntax error at or near \"SELEKT\""},
    };
    for (const auto& c : cases) {
        db_->Savepoint("rating");
        execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
        expectError(c.fail, c.number, c.description);
        // Reads and writes after the failure still work inside the same transaction.
        execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
        EXPECT_EQ(scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble)
                      .toDouble(),
                  12.0)
            << c.name;
        db_->RollbackToSavepoint("rating");
        EXPECT_EQ(scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble)
                      .toDouble(),
                  10.0)
            << c.name << ": the rollback undid the writes";
    }
}

// ---- Flights: the commands of one step in one round trip -------------------------

// The round trips f takes, from the protocol trace.
uint64_t roundTrips(PostgresDatabase& db, const std::function<void()>& f) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    db.traceProtocol(out);
    try {
        f();
    } catch (...) {
        db.traceProtocol(nullptr);
        std::fclose(out);
        std::free(buffer);
        throw;
    }
    db.traceProtocol(nullptr);
    std::fclose(out);
    const std::string trace(buffer, size);
    std::free(buffer);
    return roundTripsInTrace(trace);
}

TEST_F(PostgresAdapterTest, EachStepOfARatingCallIsOneRoundTrip) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    const int16_t read =
        db_->BuildQuery(0, "SELECT CurrentBalance FROM tblUsageBalance WHERE CustomerKey = [C]",
                        {param("C", dbtype::kKey, Value(1))});
    const int16_t write =
        db_->BuildQuery(0, "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1", {});
    const int16_t spliced = db_->BuildQuery(0, "SELECT COUNT(*) AS n FROM tblUsageBalance WHERE [W]",
                                            {param("W", dbtype::kVerbatim, Value("CustomerKey = 1"))});
    const auto query = [&](int16_t q) {
        const int16_t rs = db_->Query(1, q);
        db_->CloseResultset(rs, false);
    };
    struct Step {
        const char* name;
        std::function<void()> run;
    } steps[] = {
        {"a new text outside a transaction: PREPARE and run", [&] { query(read); }},
        {"the savepoint that begins the transaction: BEGIN and SAVEPOINT", [&] { db_->Savepoint("rating"); }},
        {"a read after the savepoint", [&] { query(read); }},
        {"the first write after it", [&] { db_->Execute(write); }},
        {"a write after a write: its savepoint and the statement", [&] { db_->Execute(write); }},
        {"a read after a write: RELEASE, SAVEPOINT and the statement", [&] { query(read); }},
        {"a text with a verbatim value, run unnamed", [&] { query(spliced); }},
        {"a write after reads", [&] { db_->Execute(write); }},
        {"a nested savepoint with the RELEASE before it", [&] { db_->Savepoint("inner"); }},
        {"its rollback: ROLLBACK TO and RELEASE", [&] { db_->RollbackToSavepoint("inner"); }},
        {"the release that ends the transaction: RELEASE and COMMIT",
         [&] { db_->ReleaseSavepoint("rating"); }},
    };
    for (const Step& step : steps) EXPECT_EQ(roundTrips(*db_, step.run), 1u) << step.name;
    EXPECT_FALSE(db_->inTransaction());
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kInt32).toInt32(), 13);

    // A text that changes from run to run is never prepared nor kept.
    const uint64_t prepared = db_->preparedStatementCount();
    const size_t cached = db_->cachedStatementCount();
    for (int i = 0; i < 5; ++i) {
        db_->SetParameter(spliced, "W", Value("CustomerKey = " + std::to_string(i)));
        query(spliced);
    }
    EXPECT_EQ(db_->preparedStatementCount(), prepared);
    EXPECT_EQ(db_->cachedStatementCount(), cached);
    for (int16_t q : {read, write, spliced}) db_->CloseQuery(q, false);
}

// A failure anywhere in a flight is raised by the call that sent it and undoes
// the failed statement alone, whatever it was sent with: the writes before it
// are committed with the call, and so is the write after it.
TEST_F(PostgresAdapterTest, AFailureInAFlightUndoesTheFailedStatementAlone) {
    const std::string increment = "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1";
    const std::string balance = "SELECT CurrentBalance FROM tblUsageBalance";
    const auto read = [&] { scalar(balance, "CurrentBalance", dbtype::kInt32); };
    const auto write = [&] { execute(increment); };
    struct Case {
        const char* name;
        std::vector<std::function<void()>> before;
        std::function<void()> fail;
        int32_t number;
        const char* description;
        int writesBefore;
    } cases[] = {
        {"the first write after the call's savepoint",
         {read},
         [&] { execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType) VALUES (1, 'MIN')"); },
         sqlstateNumber("23505"),
         "PostgreSQL error 23505: duplicate key value violates unique constraint \"ixusagebalance\"",
         0},
        {"a write after a write",
         {write},
         [&] { execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType) VALUES (1, 'MIN')"); },
         sqlstateNumber("23505"),
         "PostgreSQL error 23505: duplicate key value violates unique constraint \"ixusagebalance\"",
         1},
        {"a read after reads, which share one savepoint",
         {write, read, read},
         [&] { scalar("SELECT CurrentBalance / 0 AS x FROM tblUsageBalance", "x", dbtype::kInt32); },
         sqlstateNumber("22012"),
         "PostgreSQL error 22012: division by zero",
         1},
        {"a new text the server cannot prepare, sent with its savepoint",
         {write, write},
         [&] { scalar("SELEKT CurrentBalance FROM tblUsageBalance", "x", dbtype::kInt32); },
         sqlstateNumber("42601"),
         "PostgreSQL error 42601: syntax error at or near \"SELEKT\"",
         2},
        {"a text with a verbatim value, run unnamed",
         {write},
         [&] {
             scalar("SELECT COUNT(*) AS n FROM tblUsageBalance WHERE [W]", "n", dbtype::kInt32,
                    {param("W", dbtype::kVerbatim, Value("CurrentBalance / 0 = 1"))});
         },
         sqlstateNumber("22012"),
         "PostgreSQL error 22012: division by zero",
         1},
    };
    for (const auto& c : cases) {
        execute("DELETE FROM tblUsageBalance");
        execute(
            "INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
        db_->Savepoint("rating");
        for (const auto& step : c.before) step();
        expectError(c.fail, c.number, c.description);
        write();
        db_->ReleaseSavepoint("rating");
        EXPECT_FALSE(db_->inTransaction()) << c.name;
        EXPECT_EQ(scalar(balance, "CurrentBalance", dbtype::kInt32).toInt32(), 10 + c.writesBefore + 1)
            << c.name;
        EXPECT_EQ(count(*db_, "tblUsageBalance"), 1) << c.name;
    }
}

// Only reads share a savepoint: a SELECT that locks rows counts as a write, so
// a failed read after it keeps its locks.
TEST_F(PostgresAdapterTest, AFailedReadAfterALockingReadKeepsTheLock) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    const std::string schema = scalar("SELECT current_schema() AS s", "s", dbtype::kText).toText();
    PostgresDatabase other(testing::postgresUrlWithSchema(postgresTestUrl(), schema));
    db_->Savepoint("rating");
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance FOR UPDATE", "CurrentBalance", dbtype::kInt32)
            .toInt32(),
        10);
    expectError([&] { scalar("SELECT 1 / 0 AS x", "x", dbtype::kInt32); }, sqlstateNumber("22012"),
                "PostgreSQL error 22012: division by zero");
    expectError(
        [&] {
            scalar(other, "SELECT CustomerKey FROM tblUsageBalance FOR UPDATE NOWAIT", "CustomerKey",
                   dbtype::kInt32);
        },
        sqlstateNumber("55P03"),
        "PostgreSQL error 55P03: could not obtain lock on row in relation \"tblusagebalance\"");
    db_->RollbackToSavepoint("rating");
    EXPECT_EQ(scalar(other, "SELECT CustomerKey FROM tblUsageBalance FOR UPDATE NOWAIT", "CustomerKey",
                     dbtype::kInt32)
                  .toInt32(),
              1);
}

// A serialization failure in the middle of a call fails that statement only:
// the call's other writes still commit.
TEST_F(PostgresAdapterTest, ASerializationFailureInTheMiddleOfACallUndoesThatStatementAlone) {
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    const std::string schema = scalar("SELECT current_schema() AS s", "s", dbtype::kText).toText();
    auto other = openDatabase(testing::postgresUrlWithSchema(postgresTestUrl(), schema));
    db_->Savepoint("rating");
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kInt32).toInt32(), 10);
    execute(
        "INSERT INTO tblUsageBalanceHistory (CustomerKey, BalanceType, CurrencyAmount) VALUES (1, 'MIN', 1)");
    testing::executeSql(*other, "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
    expectError([&] { execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 5"); },
                sqlstateNumber("40001"),
                "PostgreSQL error 40001: could not serialize access due to concurrent update");
    execute(
        "INSERT INTO tblUsageBalanceHistory (CustomerKey, BalanceType, CurrencyAmount) VALUES (1, 'MIN', 2)");
    db_->ReleaseSavepoint("rating");
    EXPECT_EQ(
        scalar("SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kInt32).toInt32(), 11);
    EXPECT_EQ(
        scalar("SELECT SUM(CurrencyAmount) AS s FROM tblUsageBalanceHistory", "s", dbtype::kInt32).toInt32(),
        3);
}

// A connection lost in the middle of a call, while the last statement's
// savepoint still awaits its release: the next call reports the server's
// farewell, later ones the closed connection, and nothing of the call stays.
TEST_F(PostgresAdapterTest, AConnectionLostInTheMiddleOfACallIsReportedByTheNextStep) {
    const std::string schema = scalar("SELECT current_schema() AS s", "s", dbtype::kText).toText();
    PostgresDatabase admin(testing::postgresUrlWithSchema(postgresTestUrl(), schema));
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    const int32_t pid = scalar("SELECT pg_backend_pid() AS pid", "pid", dbtype::kInt32).toInt32();
    db_->Savepoint("rating");
    execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
    execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
    EXPECT_TRUE(scalar(admin, "SELECT pg_terminate_backend([P]) AS done", "done", dbtype::kBoolean,
                       {param("P", dbtype::kInt32, Value(pid))})
                    .toBool());
    expectError([&] { execute("UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1"); },
                sqlstateNumber("57P01"),
                "PostgreSQL error 57P01: terminating connection due to administrator command");
    const std::string closed = "PostgreSQL error 08006: no connection to the server";
    expectError([&] { scalar("SELECT 1 AS x", "x", dbtype::kInt32); }, sqlstateNumber("08006"), closed);
    expectError([&] { db_->Savepoint("nested"); }, sqlstateNumber("08006"), closed);
    expectError([&] { db_->RollbackToSavepoint("rating"); }, sqlstateNumber("08006"), closed);
    EXPECT_EQ(db_->openHandleCount(), 0u);
    EXPECT_EQ(scalar(admin, "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kInt32)
                  .toInt32(),
              10);
}

// A backend terminated by the server's administrator (pg_terminate_backend
// from another connection), with the connection idle, or in a transaction
// after a write or after a read: whatever the adapter does next reports the
// server's farewell or the lost connection (class 08), never a failure of
// its own, and every step after it that the connection is closed.
TEST_F(PostgresAdapterTest, ATerminatedBackendIsReportedAsALostConnectionWhateverComesNext) {
    const std::string schema = scalar("SELECT current_schema() AS s", "s", dbtype::kText).toText();
    const std::string url = testing::postgresUrlWithSchema(postgresTestUrl(), schema);
    PostgresDatabase admin(url);
    execute("INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1, 'MIN', 10)");
    const std::string farewell =
        "PostgreSQL error 57P01: terminating connection due to administrator command";
    const std::string closedUnderIt =
        "PostgreSQL error 08006: FATAL:  terminating connection due to administrator command; server closed "
        "the connection unexpectedly; This probably means the server terminated abnormally; before or while "
        "processing the request.";
    const std::string closed = "PostgreSQL error 08006: no connection to the server";
    enum class State { Idle, AfterAWrite, AfterARead };
    struct Case {
        const char* name;
        State state;
        std::function<void(PostgresDatabase&)> step;
        std::string first;  // what the first step reports
    };
    const auto update = [this](PostgresDatabase& db) {
        execute(db, "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + 1");
    };
    const auto read = [this](PostgresDatabase& db) { scalar(db, "SELECT 1 AS x", "x", dbtype::kInt32); };
    const auto savepoint = [](PostgresDatabase& db) { db.Savepoint("nested"); };
    const auto release = [](PostgresDatabase& db) { db.ReleaseSavepoint("rating"); };
    const auto rollback = [](PostgresDatabase& db) { db.RollbackToSavepoint("rating"); };
    const Case cases[] = {
        {"idle, a write", State::Idle, update, farewell},
        {"idle, a read", State::Idle, read, farewell},
        {"idle, a savepoint", State::Idle, savepoint, closedUnderIt},
        {"after a write, a write", State::AfterAWrite, update, farewell},
        {"after a write, a read", State::AfterAWrite, read, farewell},
        {"after a write, a savepoint", State::AfterAWrite, savepoint, closedUnderIt},
        {"after a write, its release", State::AfterAWrite, release, closedUnderIt},
        {"after a write, its rollback", State::AfterAWrite, rollback, closedUnderIt},
        {"after a read, a write", State::AfterARead, update, farewell},
        {"after a read, a read", State::AfterARead, read, farewell},
        {"after a read, its release", State::AfterARead, release, closedUnderIt},
        {"after a read, its rollback", State::AfterARead, rollback, closedUnderIt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostgresDatabase db(url);
        const int32_t pid = scalar(db, "SELECT pg_backend_pid() AS pid", "pid", dbtype::kInt32).toInt32();
        if (c.state != State::Idle) db.Savepoint("rating");
        if (c.state == State::AfterAWrite) update(db);
        if (c.state == State::AfterARead)
            scalar(db, "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kInt32);
        const std::vector<QueryParameter> p{param("P", dbtype::kInt32, Value(pid))};
        ASSERT_TRUE(
            scalar(admin, "SELECT pg_terminate_backend([P]) AS done", "done", dbtype::kBoolean, p).toBool());
        // Until the backend has gone, so that the server has closed its end.
        while (scalar(admin, "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE pid = [P]", "n",
                      dbtype::kInt32, p)
                   .toInt32() != 0) {
        }
        expectError([&] { c.step(db); }, sqlstateNumber(c.first.substr(17, 5)), c.first);
        expectError([&] { read(db); }, sqlstateNumber("08006"), closed);
        expectError([&] { update(db); }, sqlstateNumber("08006"), closed);
    }
    EXPECT_EQ(scalar(admin, "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kInt32)
                  .toInt32(),
              10);
}

TEST_F(PostgresAdapterTest, ATransactionAbortedByTheHostReportsItClearly) {
    db_->executeScript("BEGIN");
    EXPECT_THROW(db_->executeScript("SELECT 1 / 0"), Error);
    expectError([&] { scalar("SELECT 1 AS x", "x", dbtype::kInt32); }, sqlstateNumber("25P02"),
                "PostgreSQL error 25P02: current transaction is aborted, commands ignored until end of "
                "transaction block");
    db_->executeScript("ROLLBACK");
    EXPECT_EQ(scalar("SELECT 1 AS x", "x", dbtype::kInt32).toInt32(), 1);
}

TEST_F(PostgresAdapterTest, TakesWhatTheUrlLeavesOutFromLibpqsEnvironmentVariables) {
    // Split the test URL's query ("?host=...&port=...&user=...") into PG* variables.
    const std::string base = postgresTestUrl();
    const std::string database = base.substr(base.find(":///") + 4, base.find('?') - base.find(":///") - 4);
    std::vector<std::pair<std::string, std::string>> variables;
    std::string query = base.substr(base.find('?') + 1) + "&";
    for (size_t p = 0, amp; (amp = query.find('&', p)) != std::string::npos; p = amp + 1) {
        const std::string pair = query.substr(p, amp - p);
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        std::string key = pair.substr(0, eq);
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        variables.emplace_back("PG" + key, pair.substr(eq + 1));
    }
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    setenv("PGDATABASE", database.c_str(), 1);
    std::string name;
    try {
        auto db = openDatabase("postgresql://");
        const int16_t q = db->BuildQuery(0, "SELECT current_database() AS name", {});
        const int16_t rs = db->Query(1, q);
        name = db->GetField(rs, "name", dbtype::kText).toText();
        db->CloseResultset(rs, false);
        db->CloseQuery(q, false);
    } catch (const Error& e) {
        ADD_FAILURE() << e.description();
    }
    for (const auto& [variable, value] : variables) unsetenv(variable.c_str());
    unsetenv("PGDATABASE");
    EXPECT_EQ(name, database);
}

TEST_F(PostgresAdapterTest, ALostConnectionIsReportedAsSuch) {
    const int32_t pid = scalar("SELECT pg_backend_pid() AS pid", "pid", dbtype::kInt32).toInt32();
    PostgresDatabase admin(postgresTestUrl());
    EXPECT_TRUE(scalar(admin, "SELECT pg_terminate_backend([P]) AS done", "done", dbtype::kBoolean,
                       {param("P", dbtype::kInt32, Value(pid))})
                    .toBool());
    // The first statement meets the server's farewell, later ones the closed connection.
    try {
        scalar("SELECT 1 AS x", "x", dbtype::kInt32);
        ADD_FAILURE() << "the statement ran on a terminated connection";
    } catch (const Error& e) {
        EXPECT_EQ(e.description().rfind("PostgreSQL error ", 0), 0u) << e.description();
        EXPECT_NE(e.description().find("terminating connection due to administrator command"),
                  std::string::npos)
            << e.description();
        EXPECT_EQ(e.description().find('\n'), std::string::npos) << "one line: " << e.description();
    }
    try {
        scalar("SELECT 1 AS x", "x", dbtype::kInt32);
        ADD_FAILURE() << "the statement ran on a closed connection";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), sqlstateNumber("08006")) << e.description();
        EXPECT_EQ(e.description(), "PostgreSQL error 08006: no connection to the server");
    }
}

TEST_F(PostgresAdapterTest, OpenDatabaseAcceptsBothUrlSchemes) {
    const std::string base = postgresTestUrl();
    const std::string expected = scalar("SELECT current_database() AS name", "name", dbtype::kText).toText();
    for (const std::string scheme : {"postgresql://", "postgres://"}) {
        auto db = openDatabase(scheme + base.substr(base.find("://") + 3));
        const int16_t q = db->BuildQuery(0, "SELECT current_database() AS name", {});
        const int16_t rs = db->Query(1, q);
        EXPECT_EQ(db->GetField(rs, "NAME", dbtype::kText).toText(), expected) << scheme;
        db->CloseResultset(rs, false);
        db->CloseQuery(q, false);
    }
}

}  // namespace
}  // namespace rating

#else  // no PostgreSQL support in this build

TEST(PostgresAdapterTest, NotBuilt) { GTEST_SKIP() << "built without RATING_WITH_POSTGRES"; }

#endif
