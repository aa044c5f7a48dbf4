// What is particular to the SQLite adapter: SQLite's error codes and messages,
// the statement cache, WAL mode and several connections on one file,
// savepoints inside a transaction the host holds, exact money storage, and the
// URL forms of openDatabase.
#include "db/SqliteDatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Database.h>
#include <rating/Error.h>

#include "support/TestDatabase.h"

namespace rating {
namespace {

using testing::createSqliteTestDatabase;
using testing::insertRow;
using testing::queryValue;
using testing::TempFile;

// Runs f and passes only when it raises an Error with exactly this number and this text.
// ADD_FAILURE records a failure without throwing, so a call that returns normally is reported once
// and does not land in the catch. Exceptions of other types are not caught here and fail the test
// through GoogleTest.
void expectError(const std::function<void()>& f, int32_t number, const std::string& description) {
    try {
        f();
        ADD_FAILURE() << "no error raised; expected: " << description;
    } catch (const Error& e) {
        // Prints the text when the number differs, since the number alone seldom tells which error
        // came instead.
        EXPECT_EQ(e.number(), number) << e.description();
        EXPECT_EQ(e.description(), description);
    }
}

// GoogleTest builds a new fixture object for each test, so the rows, open handles and statement
// counters of one test do not reach the next. The exact counts below depend on that.
class SqliteDatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<SqliteDatabase> db_ = createSqliteTestDatabase();
};

TEST_F(SqliteDatabaseTest, RaisesSqliteErrorsWithTheirCodeAndMessage) {
    // BuildQuery takes SQL that names a missing table without complaint. The error appears when
    // Query runs it, which is why only the Query call is wrapped.
    const int16_t q = db_->BuildQuery(0, "SELECT * FROM tblNothing", {});
    expectError([&] { db_->Query(1, q); }, SQLITE_ERROR, "no such table: tblNothing");
    expectError(
        [&] {
            // The row leaves out ServiceKey. The expected number is SQLite's extended code
            // SQLITE_CONSTRAINT_NOTNULL, not the plain SQLITE_CONSTRAINT, so callers can tell the
            // kinds of constraint apart.
            insertRow(*db_, "tblUseSummary", {{"UnitType", Value("MIN")}, {"UseDate", Value("2024-01-01")}});
        },
        SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed: tblUseSummary.ServiceKey");
}

TEST_F(SqliteDatabaseTest, RefusesMisuseWithItsOwnErrors) {
    const int16_t q = db_->BuildQuery(0, "SELECT * FROM tblUnitType WHERE UnitType = [Unit Type]",
                                      {{"Unit Type", dbtype::kText, Value("")}});
    // The declared name is 'Unit Type', and a part of it does not match. The refused call leaves q
    // usable, as the Query further down shows.
    expectError([&] { db_->SetParameter(q, "Unit", Value("x")); }, SQLITE_RANGE,
                "Parameter 'Unit' is not declared.");
    expectError([&] { db_->Query(1, 999); }, SQLITE_MISUSE, "Query handle 999 is not open.");
    expectError([&] { db_->Eof(999); }, SQLITE_MISUSE, "Result set handle 999 is not open.");
    const int16_t rs = db_->Query(1, q);
    // The table is empty here, so this also fixes the order of the checks: an unknown column is
    // reported before the missing row.
    expectError([&] { db_->GetField(rs, "Nothing", dbtype::kText); }, SQLITE_RANGE,
                "No column 'Nothing' in the result set.");
    // The column exists this time, but the result set has no rows, so there is nothing to read
    // from.
    expectError([&] { db_->GetField(rs, "UnitType", dbtype::kText); }, SQLITE_ERROR,
                "The result set has no current row.");
    // A handle may be closed once. The second close is an error that names the handle and is not
    // silently ignored.
    db_->CloseResultset(rs, false);
    expectError([&] { db_->CloseResultset(rs, false); }, SQLITE_MISUSE,
                "Result set handle " + std::to_string(rs) + " is not open.");
    // BuildQuery accepts the two statements and Query refuses them. The refusal has to come before
    // anything runs, or the table would be dropped.
    const int16_t two = db_->BuildQuery(0, "SELECT 1 AS A; DROP TABLE tblUnitType", {});
    expectError([&] { db_->Query(1, two); }, SQLITE_ERROR, "A query holds one statement only.");
    // The table was empty all along, so the zero itself says little. What counts is that the table
    // can still be queried, which it could not be after the DROP.
    EXPECT_EQ(testing::countRows(*db_, "tblUnitType"), 0);
    // A query that failed to run still holds its handle and has to be closed like the others.
    db_->CloseQuery(two, false);
    db_->CloseQuery(q, false);
    // The count covers handles left over from the failed calls and from the helper functions too,
    // so none of them may leak one.
    EXPECT_EQ(db_->openHandleCount(), 0u);
}

// Handles are positive 16-bit numbers, at most 32767 of them, so 70000 rounds go through the range
// more than twice. Numbers have to be reused, but not one that is still open.
TEST_F(SqliteDatabaseTest, HandleNumbersWrapAroundButNeverRepeatAnOpenHandle) {
    const int16_t held = db_->BuildQuery(0, "SELECT * FROM tblUnitType", {});
    // An open result set keeps a number as well. Queries and result sets must not share one, so
    // new query handles are compared with both.
    const int16_t heldResult = db_->Query(1, held);
    // More than the 16-bit range of handles, each closed right away.
    for (int i = 0; i < 70000; ++i) {
        const int16_t q = db_->BuildQuery(0, "SELECT * FROM tblUnitType", {});
        // Going past 32767 must lead back to positive numbers, not to zero or a negative value.
        ASSERT_GT(q, 0);
        ASSERT_NE(q, held);
        ASSERT_NE(q, heldResult);
        db_->CloseQuery(q, false);
    }
    // The empty table makes Eof true. The call would raise an error if the long run of other
    // handles had closed or replaced this result set.
    EXPECT_TRUE(db_->Eof(heldResult));
    db_->CloseResultset(heldResult, false);
    db_->CloseQuery(held, false);
}

// Result sets held open while the handles go round, many of them on handles
// that fall on the same slots, each still reads its own rows and closes alone.
TEST_F(SqliteDatabaseTest, ResultSetsHeldOpenWhileHandlesGoRoundKeepTheirRows) {
    // Makes the rows U1, U2 and U3.
    for (int i = 1; i <= 3; ++i)
        insertRow(*db_, "tblUnitType", {{"UnitType", Value("U" + std::to_string(i))}});
    // The lower bound picks the first row: with From set to U2 the result is U2, U3. That lets
    // each result set be recognised later by the row it stands on.
    const int16_t q =
        db_->BuildQuery(0, "SELECT UnitType FROM tblUnitType WHERE UnitType >= [From] ORDER BY 1",
                        {{"From", dbtype::kText, Value("")}});
    struct Held {
        int16_t handle;
        int first;  // the first row it read: U<first>
    };
    std::vector<Held> held;
    // Opens 600 result sets and closes one in every fifth round, 120 in all, so 480 are still open
    // after the loop.
    for (int i = 0; i < 600; ++i) {
        // Handles spent in between, so the held ones spread over many slots.
        for (int k = 0; k < i % 37; ++k) db_->CloseQuery(db_->BuildQuery(0, "SELECT 1", {}), false);
        // Cycles through 1, 2 and 3; for i = 4 it gives 1 + 4 % 3 = 2, so From becomes U2.
        const int first = 1 + i % 3;
        // The same query gets a new value while its earlier result sets are open. Those must go on
        // showing the rows of the value they were run with.
        db_->SetParameter(q, "From", Value("U" + std::to_string(first)));
        const int16_t rs = db_->Query(1, q);
        for (const Held& h : held) ASSERT_NE(h.handle, rs);
        held.push_back({rs, first});
        if (i % 5 == 4) {  // close one from the middle now and then
            // At i = 4 five are held and index 2 is closed. Closing from the middle shows that
            // result sets need not be closed in the order they were opened.
            const size_t at = held.size() / 2;
            db_->CloseResultset(held[at].handle, false);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    // Each one is read and then moved on before the next is looked at. If two shared a cursor, the
    // move of the first would spoil the row expected of the second.
    for (const Held& h : held) {
        ASSERT_FALSE(db_->Eof(h.handle));
        EXPECT_EQ(db_->GetField(h.handle, "UnitType", dbtype::kText).toText(), "U" + std::to_string(h.first));
        db_->MoveNext(h.handle);
    }
    for (const Held& h : held) db_->CloseResultset(h.handle, false);
    // The vector still holds the numbers of handles that are now closed, and using one raises an
    // error.
    EXPECT_THROW(db_->Eof(held.front().handle), Error);
    // The one left is the query q itself.
    EXPECT_EQ(db_->openHandleCount(), 1u);
    db_->CloseQuery(q, false);
}

TEST_F(SqliteDatabaseTest, PreparesEachStatementTextOnceAndReusesIt) {
    const int16_t q = db_->BuildQuery(0, "SELECT * FROM tblUnitType WHERE UnitType = [Unit Type]",
                                      {{"Unit Type", dbtype::kText, Value("")}});
    // Taken after BuildQuery, so the difference below counts only what the runs prepare.
    const uint64_t before = db_->preparedStatementCount();
    for (const char* code : {"A", "B", "C", "A"}) {
        db_->SetParameter(q, "Unit Type", Value(code));
        // Closing the result set at once frees the statement for the next run. A SQLite statement
        // has one cursor, so it cannot serve a second run while the first is still being read.
        db_->CloseResultset(db_->Query(1, q), false);
    }
    // Four runs with three different values need one preparation, because the value is bound and
    // the statement text stays the same.
    EXPECT_EQ(db_->preparedStatementCount() - before, 1u);
    db_->CloseQuery(q, false);
}

TEST_F(SqliteDatabaseTest, CountsRunsOfQueriesAndExecutes) {
    const uint64_t before = db_->executedStatementCount();
    insertRow(*db_, "tblUnitType", {{"UnitType", Value("MIN")}});
    queryValue(*db_, "SELECT * FROM tblUnitType", "UnitType", dbtype::kText);
    // One for the INSERT and one for the SELECT. This counter goes up with each run, unlike the
    // one for prepared statements.
    EXPECT_EQ(db_->executedStatementCount() - before, 2u);
}

TEST_F(SqliteDatabaseTest, EachSplicedConditionIsAStatementOfItsOwn) {
    // A verbatim parameter becomes part of the SQL text and is not bound, so a different condition
    // makes a different statement.
    const int16_t q = db_->BuildQuery(0, "SELECT COUNT(*) AS N FROM tblUseSummary WHERE ([Where Clause])",
                                      {{"Where Clause", dbtype::kVerbatim, Value("")}});
    const uint64_t before = db_->preparedStatementCount();
    for (const char* c : {"ServiceKey = 1", "ServiceKey = 2", "ServiceKey = 1"}) {
        db_->SetParameter(q, "Where Clause", Value(c));
        db_->CloseResultset(db_->Query(1, q), false);
    }
    // Three runs but two different texts; the third run finds the statement of the first.
    EXPECT_EQ(db_->preparedStatementCount() - before, 2u);
    db_->CloseQuery(q, false);
}

// Spliced texts that never repeat (a key in the text) keep at most 64 idle
// statements; the ones used again stay prepared.
TEST_F(SqliteDatabaseTest, TheIdleStatementCacheIsBoundedAndKeepsTheRecentOnes) {
    const int16_t fixed = db_->BuildQuery(0, "SELECT COUNT(*) AS N FROM tblUnitType", {});
    const int16_t q = db_->BuildQuery(0, "SELECT COUNT(*) AS N FROM tblUseSummary WHERE ServiceKey = [Key]",
                                      {{"Key", dbtype::kVerbatim, Value("")}});
    const uint64_t before = db_->preparedStatementCount();
    for (int k = 1; k <= 500; ++k) {
        // Running the fixed text in every round keeps it among the recently used ones. Without
        // this it would be dropped once enough other texts had followed, and the count of 501
        // below would not hold.
        db_->CloseResultset(db_->Query(1, fixed), false);
        db_->SetParameter(q, "Key", Value(std::to_string(k)));
        const int16_t rs = db_->Query(1, q);
        // The column is declared as N and asked for as n: names are matched without regard to
        // case.
        EXPECT_EQ(db_->GetField(rs, "n", dbtype::kInt32).toInt32(), 0);
        db_->CloseResultset(rs, false);
        // Checked after both result sets are closed, when their statements are idle and count
        // towards the limit.
        EXPECT_LE(db_->cachedStatementCount(), 64u);
    }
    // 500 different keys give 500 preparations, and the fixed text adds one.
    EXPECT_EQ(db_->preparedStatementCount() - before, 501u);  // the fixed text once
    db_->CloseQuery(q, false);
    db_->CloseQuery(fixed, false);
}

// A query whose statement the cache finalized while the query sat unused
// prepares its text again (and reads the right rows).
TEST_F(SqliteDatabaseTest, AStatementTheCacheFinalizedIsPreparedAgain) {
    insertRow(*db_, "tblUnitType", {{"UnitType", Value("MIN")}});
    const int16_t fixed = db_->BuildQuery(0, "SELECT UnitType FROM tblUnitType", {});
    const int16_t q = db_->BuildQuery(0, "SELECT COUNT(*) AS N FROM tblUseSummary WHERE ServiceKey = [Key]",
                                      {{"Key", dbtype::kVerbatim, Value("")}});
    const auto readFixed = [&] {
        const int16_t rs = db_->Query(1, fixed);
        EXPECT_EQ(db_->GetField(rs, "UnitType", dbtype::kText).toText(), "MIN");
        db_->CloseResultset(rs, false);
    };
    readFixed();
    // Taken after the first read, which has already prepared the fixed text, so the second read
    // should add nothing.
    const uint64_t before = db_->preparedStatementCount();
    readFixed();  // the kept statement
    EXPECT_EQ(db_->preparedStatementCount(), before);
    // The 100 different texts exceed the limit of 64, and the fixed text is not run in between.
    // Its query handle stays open the whole time, which does not protect the statement.
    for (int k = 1; k <= 100; ++k) {  // the fixed text becomes the least recently used, and goes
        db_->SetParameter(q, "Key", Value(std::to_string(k)));
        db_->CloseResultset(db_->Query(1, q), false);
    }
    const uint64_t afterSpliced = db_->preparedStatementCount();
    readFixed();
    // The first read after the flood prepares the text once more.
    EXPECT_EQ(db_->preparedStatementCount() - afterSpliced, 1u);
    readFixed();
    // The new statement is kept in its turn, so the difference is still 1.
    EXPECT_EQ(db_->preparedStatementCount() - afterSpliced, 1u);
    db_->CloseQuery(q, false);
    db_->CloseQuery(fixed, false);
}

// The columns of a kept statement are read again when SQLite prepares it anew
// after a change of the schema.
TEST_F(SqliteDatabaseTest, AKeptStatementSeesColumnsAddedToItsTable) {
    db_->executeScript("CREATE TABLE tblExtra (A INTEGER); INSERT INTO tblExtra VALUES (1)");
    const int16_t q = db_->BuildQuery(0, "SELECT * FROM tblExtra", {});
    // Runs the query once before the change, so that a prepared statement with a single known
    // column exists.
    int16_t rs = db_->Query(1, q);
    EXPECT_EQ(db_->GetField(rs, "A", dbtype::kInt32).toInt32(), 1);
    db_->CloseResultset(rs, false);
    db_->executeScript("ALTER TABLE tblExtra ADD COLUMN B INTEGER DEFAULT 7");
    rs = db_->Query(1, q);
    // The row was written before the column existed and so shows the default, 7. A column list
    // remembered from the first run would not know B at all.
    EXPECT_EQ(db_->GetField(rs, "b", dbtype::kInt32).toInt32(), 7);
    db_->CloseResultset(rs, false);
    db_->CloseQuery(q, false);
}

TEST_F(SqliteDatabaseTest, TwoOpenResultSetsOfOneQueryKeepTheirOwnCursors) {
    for (const char* code : {"A", "B"}) insertRow(*db_, "tblUnitType", {{"UnitType", Value(code)}});
    const int16_t q = db_->BuildQuery(0, "SELECT UnitType FROM tblUnitType ORDER BY UnitType", {});
    const int16_t first = db_->Query(1, q);
    // Moves the first result set to B before the second one is opened. If both used one statement,
    // opening the second would send the first back to A.
    db_->MoveNext(first);
    const int16_t second = db_->Query(1, q);
    EXPECT_EQ(db_->GetField(first, "UnitType", dbtype::kText).toText(), "B");
    EXPECT_EQ(db_->GetField(second, "UnitType", dbtype::kText).toText(), "A");
    db_->CloseResultset(first, false);
    db_->CloseResultset(second, false);
    db_->CloseQuery(q, false);
}

TEST_F(SqliteDatabaseTest, StoresMoneyExactly) {
    // Whole amounts go in as integers, fractions as their exact decimal text.
    const Money amounts[] = {Money::fromRaw(922337203685477LL), Money::fromRaw(12345678901234LL),
                             Money::fromRaw(-1), Money::fromInteger(-42)};
    // Numbers the rows so that each amount is read back by its own key. It is raised inside the
    // insert and then used in the SELECT.
    int32_t key = 0;
    for (Money m : amounts) {
        SCOPED_TRACE(m.toString());
        insertRow(*db_, "tblUsageBalanceHistory",
                  {{"UsageBalanceHistoryKey", Value(++key)},
                   {"CustomerKey", Value(int32_t{1})},
                   {"CurrencyAmount", Value(m)}});
        const Value v =
            queryValue(*db_,
                       "SELECT CurrencyAmount FROM tblUsageBalanceHistory WHERE UsageBalanceHistoryKey = " +
                           std::to_string(key),
                       "CurrencyAmount", dbtype::kMoney);
        // Compares Money values, not doubles, so a difference of one raw unit would show.
        EXPECT_EQ(*v.get<Money>(), m);
    }
    // Money written as text by another program reads exactly as well.
    db_->executeScript(
        "INSERT INTO tblUsageBalanceHistory (UsageBalanceHistoryKey, CustomerKey, CurrencyAmount) "
        "VALUES (100, 1, '0.1')");
    // A raw unit is a ten-thousandth, so the text 0.1 must come back as 1000.
    EXPECT_EQ(
        *queryValue(*db_,
                    "SELECT CurrencyAmount FROM tblUsageBalanceHistory WHERE UsageBalanceHistoryKey = 100",
                    "CurrencyAmount", dbtype::kMoney)
             .get<Money>(),
        Money::fromRaw(1000));
}

TEST_F(SqliteDatabaseTest, BindsMidnightDatesInTheShortFormSoTextOrderIsDateOrder) {
    insertRow(*db_, "tblUseSummary",
              {{"ServiceKey", Value(int32_t{1})},
               {"UnitType", Value("MIN")},
               {"UseDate", Value(Date::fromYmd(2024, 1, 31))},
               {"Quantity", Value(1.0)}});
    // Read as text to see the stored form itself, which has no time part.
    EXPECT_EQ(queryValue(*db_, "SELECT UseDate FROM tblUseSummary", "UseDate", dbtype::kText).toText(),
              "2024-01-31");
    // The comparison in SQL is between texts. A stored '2024-01-31 00:00:00' would sort after the
    // bound '2024-01-31', and the last day of a period would drop out of the <= condition.
    const int16_t q = db_->BuildQuery(0, "SELECT COUNT(*) AS N FROM tblUseSummary WHERE UseDate <= [End]",
                                      {{"End", dbtype::kDate, Value::null()}});
    db_->SetParameter(q, "End", Value(Date::fromYmd(2024, 1, 31)));
    const int16_t rs = db_->Query(1, q);
    EXPECT_EQ(db_->GetField(rs, "N", dbtype::kInt32).toInt32(), 1);
    db_->CloseResultset(rs, false);
    db_->CloseQuery(q, false);
}

TEST_F(SqliteDatabaseTest, ASavepointNestsInsideATransactionTheHostHolds) {
    db_->executeScript("BEGIN");
    insertRow(*db_, "tblUnitType", {{"UnitType", Value("HOST")}});
    // The savepoint marks the state after the host's insert, so rolling back to it removes CALL
    // and keeps HOST.
    db_->Savepoint("rating_call");
    insertRow(*db_, "tblUnitType", {{"UnitType", Value("CALL")}});
    db_->RollbackToSavepoint("rating_call");
    // The host's transaction is still open and holds its own write.
    EXPECT_EQ(sqlite3_get_autocommit(db_->handle()), 0);
    // The same name can be used again within one transaction, as a host making several calls would
    // need.
    db_->Savepoint("rating_call");
    insertRow(*db_, "tblUnitType", {{"UnitType", Value("CALL2")}});
    db_->ReleaseSavepoint("rating_call");
    // Autocommit is 0 while a transaction is open. Releasing a nested savepoint merges its changes
    // into that transaction and does not commit them.
    EXPECT_EQ(sqlite3_get_autocommit(db_->handle()), 0);
    db_->executeScript("COMMIT");
    // HOST and CALL2 remain.
    EXPECT_EQ(testing::countRows(*db_, "tblUnitType"), 2);
    EXPECT_EQ(testing::countRows(*db_, "tblUnitType", "UnitType = 'CALL'"), 0);
}

// With no transaction open, SQLite starts one at the savepoint and commits it when that outermost
// savepoint is released. The same pair of calls therefore works with or without a host
// transaction.
TEST_F(SqliteDatabaseTest, ASavepointOutsideATransactionBeginsAndEndsOne) {
    db_->Savepoint("rating_call");
    EXPECT_EQ(sqlite3_get_autocommit(db_->handle()), 0);
    db_->ReleaseSavepoint("rating_call");
    EXPECT_NE(sqlite3_get_autocommit(db_->handle()), 0);
    // The first release has ended everything, so a second finds no savepoint, and SQLite's own
    // message is passed on.
    expectError([&] { db_->ReleaseSavepoint("rating_call"); }, SQLITE_ERROR,
                "no such savepoint: rating_call");
    // A savepoint name cannot be bound as a parameter in SQL, so an unsuitable name is refused
    // with the adapter's own message.
    expectError([&] { db_->Savepoint("x; DROP TABLE tblUnitType"); }, SQLITE_ERROR,
                "Invalid savepoint name 'x; DROP TABLE tblUnitType'.");
}

TEST(SqliteFileDatabaseTest, OpensAFileInWalModeSharedByTwoConnections) {
    TempFile file;
    auto writer = createSqliteTestDatabase(file.path());
    // A second, independent connection to the same file, on the same thread.
    SqliteDatabase reader(file.path());
    EXPECT_EQ(queryValue(*writer, "PRAGMA journal_mode", "journal_mode", dbtype::kText).toText(), "wal");
    // Opens a transaction on the writer, and the insert that follows stays uncommitted until the
    // release.
    writer->Savepoint("rating_call");
    insertRow(*writer, "tblUnitType", {{"UnitType", Value("MIN")}});
    // In WAL mode the reader goes on reading while the writer holds its transaction.
    EXPECT_EQ(testing::countRows(reader, "tblUnitType"), 0);
    writer->ReleaseSavepoint("rating_call");
    // The release committed the row, and the reader's next query starts from the new state.
    EXPECT_EQ(testing::countRows(reader, "tblUnitType"), 1);
    // The reader can write once the writer has finished.
    reader.Savepoint("rating_call");
    insertRow(reader, "tblUnitType", {{"UnitType", Value("SEC")}});
    reader.ReleaseSavepoint("rating_call");
    // Each connection sees the other's committed row.
    EXPECT_EQ(testing::countRows(*writer, "tblUnitType"), 2);
}

// A savepoint nested in a longer transaction that changed far more than
// SQLite's 64 KiB journal spill size (the adapter has the journal held in
// memory) rolls back exactly, and the transaction around it keeps its own change.
TEST(SqliteFileDatabaseTest, ANestedSavepointOverManyPagesRollsBackExactly) {
    TempFile file;
    auto db = createSqliteTestDatabase(file.path());
    // Fills 2000 rows with 500 characters each, about 1 MB of table data.
    db->executeScript(
        "CREATE TABLE tblWide (k INTEGER PRIMARY KEY, v TEXT NOT NULL);"
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 2000) "
        "INSERT INTO tblWide SELECT k, printf('%.500c', 'a') FROM n");
    const auto count = [&](const std::string& where) {
        return queryValue(*db, "SELECT COUNT(*) AS n FROM tblWide WHERE " + where, "n", dbtype::kInt32)
            .toInt32();
    };
    // The outer savepoint opens the transaction, and rating_call is nested in it.
    db->Savepoint("rater_batch");
    // This change is made before the inner savepoint and has to survive the rollback to it.
    db->executeScript("UPDATE tblWide SET v = 'b' WHERE k <= 10");
    db->Savepoint("rating_call");
    db->executeScript("UPDATE tblWide SET v = printf('%.500c', 'c')");  // about 1 MB of pages
    EXPECT_EQ(count("v LIKE 'c%'"), 2000);
    db->RollbackToSavepoint("rating_call");
    // Releasing the outer savepoint commits, and in SQLite it also ends any savepoint still nested
    // inside it.
    db->ReleaseSavepoint("rater_batch");
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0);
    // The three counts cover the whole table: 10 rows from the outer change, 1990 untouched ones,
    // and none from the undone update.
    EXPECT_EQ(count("v = 'b'"), 10);
    EXPECT_EQ(count("v = printf('%.500c', 'a')"), 1990);
    EXPECT_EQ(count("v LIKE 'c%'"), 0);
}

TEST(SqliteFileDatabaseTest, ConnectionsOnSeveralThreadsWriteToOneFileWithoutLosingAnything) {
    TempFile file;
    auto setup = createSqliteTestDatabase(file.path());
    // The single row all threads add to. It starts at 0, so the final balance equals the number of
    // postings.
    insertRow(
        *setup, "tblUsageBalance",
        {{"CustomerKey", Value(int32_t{1})}, {"BalanceType", Value("MIN")}, {"CurrentBalance", Value(0.0)}});
    constexpr int kThreads = 4;
    constexpr int kPostings = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
            // An exception leaving a thread function would end the whole process, so errors are
            // caught here and turned into test failures.
            try {
                // Each thread has a connection of its own and shares only the file with the
                // others.
                SqliteDatabase db(file.path());
                const int16_t q = db.BuildQuery(0,
                                                "UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance "
                                                "+ [Units] WHERE CustomerKey = 1",
                                                {{"Units", dbtype::kDouble, Value(0.0)}});
                for (int i = 0; i < kPostings; ++i) {
                    // The busy timeout makes each writer wait for the others.
                    db.Savepoint("rating_call");
                    db.SetParameter(q, "Units", Value(1.0));
                    // The addition happens inside the UPDATE, not from a balance read earlier by
                    // the thread, so one posting cannot overwrite another.
                    db.Execute(q);
                    db.ReleaseSavepoint("rating_call");
                }
                db.CloseQuery(q, false);
            } catch (const Error& e) {
                ++failures;
                ADD_FAILURE() << e.number() << ": " << e.description();
            }
        });
    }
    // The threads refer to locals of this test by reference, and the balance is final only once
    // all have finished, so the joins come first.
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 50 postings of 1 unit each must add up to 200.
    EXPECT_DOUBLE_EQ(
        queryValue(*setup, "SELECT CurrentBalance FROM tblUsageBalance", "CurrentBalance", dbtype::kDouble)
            .toDouble(),
        kThreads * kPostings);
}

TEST(SqliteFileDatabaseTest, ReportsAFileThatCannotBeOpened) {
    // The parent folder does not exist, so SQLite cannot create the file either. Used directly,
    // the class reports SQLite's bare message; openDatabase puts the database name in front of it.
    expectError([] { SqliteDatabase db("/nonexistent-folder/x/y.db"); }, SQLITE_CANTOPEN,
                "unable to open database file");
}

TEST(OpenDatabaseTest, OpensSqliteByUrlBarePathAndMemory) {
    TempFile file;
    {
        // The inner block closes this connection before the file is opened again below.
        auto db = openDatabase("sqlite:" + file.path(), OpenMode::Create);
        testing::executeSql(*db, "CREATE TABLE t (a INTEGER)");
        testing::executeSql(*db, "INSERT INTO t (a) VALUES (5)");
    }
    auto again = openDatabase(file.path());
    // Finding the 5 shows that the bare path and the sqlite: URL lead to the same file.
    EXPECT_EQ(queryValue(*again, "SELECT a FROM t", "a", dbtype::kInt32).toInt32(), 5);
    auto memory = openDatabase(":memory:");
    // The cast gives null for any other kind of database, so this checks which adapter was chosen.
    EXPECT_NE(dynamic_cast<SqliteDatabase*>(memory.get()), nullptr);
    auto memoryUrl = openDatabase("sqlite::memory:");
    EXPECT_NE(dynamic_cast<SqliteDatabase*>(memoryUrl.get()), nullptr);
}

// A mistyped path is an error naming the database, never a new empty file;
// creating one is asked for. Every failure names the database and has a number.
TEST(OpenDatabaseTest, OpensAnExistingFileOnlyUnlessCreatingAndNamesTheDatabase) {
    // The process id in the folder name keeps test runs going on at the same time apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("rating_open_" + std::to_string(::getpid()));
    // Clears what an earlier, interrupted run with the same id may have left; an old made.db would
    // spoil the check that the open creates it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string folder = dir.string(), typo = (dir / "typo.db").string(),
                      notes = (dir / "notes.txt").string(), made = (dir / "made.db").string();
    { std::ofstream(notes) << "these are no tables\n"; }
    struct Case {
        const char* name;
        std::string url;
        // A mode given in a file: URI counts as well: mode=rwc creates the file even with
        // Existing, while mode=rw does not.
        OpenMode mode;
        int32_t number;  // 0: opens
        std::string description;
        std::string mustNotExist;  // a file the open must not have made
    } cases[] = {
        {"missing file", "sqlite:" + typo, OpenMode::Existing, errors::kFileNotFound,
         "cannot open the database sqlite:" + typo + ": no such file", typo},
        {"missing file, bare path", typo, OpenMode::Existing, errors::kFileNotFound,
         "cannot open the database " + typo + ": no such file", typo},
        {"missing file in a file: URI", "sqlite:file:" + typo + "?cache=shared", OpenMode::Existing,
         errors::kFileNotFound,
         "cannot open the database sqlite:file:" + typo + "?cache=shared: no such file", typo},
        {"a folder", "sqlite:" + folder, OpenMode::Existing, SQLITE_CANTOPEN,
         "cannot open the database sqlite:" + folder + ": unable to open database file", ""},
        {"no database", "sqlite:" + notes, OpenMode::Existing, SQLITE_NOTADB,
         "cannot open the database sqlite:" + notes + ": file is not a database", ""},
        {"missing folder, creating", "sqlite:" + folder + "/no/such/x.db", OpenMode::Create, SQLITE_CANTOPEN,
         "cannot open the database sqlite:" + folder + "/no/such/x.db: unable to open database file", ""},
        {"missing file, creating", "sqlite:" + made, OpenMode::Create, 0, "", ""},
        {"in memory", ":memory:", OpenMode::Existing, 0, "", ""},
        {"in memory by URL", "sqlite::memory:", OpenMode::Existing, 0, "", ""},
        {"in-memory URI", "sqlite:file:" + folder + "/mem?mode=memory", OpenMode::Existing, 0, "",
         folder + "/mem"},
        {"a URI that creates", "sqlite:file:" + folder + "/uri.db?cache=private&mode=rwc", OpenMode::Existing,
         0, "", ""},
        {"a URI that only writes", "sqlite:file:" + folder + "/rw.db?mode=rw", OpenMode::Existing,
         errors::kFileNotFound,
         "cannot open the database sqlite:file:" + folder + "/rw.db?mode=rw: no such file",
         folder + "/rw.db"},
    };
    for (const Case& c : cases) {
        try {
            auto db = openDatabase(c.url, c.mode);
            // Reached only when the open succeeded, so a case that expects an error fails here.
            EXPECT_EQ(c.number, 0) << c.name << ": opened";
            EXPECT_EQ(db->displayName(), c.url) << c.name;
            // SQLite may put off creating a file until it is first used. Writing a table makes the
            // file appear for the checks after the loop, and for the in-memory URI it shows that
            // no file is made even then.
            testing::executeSql(*db, "CREATE TABLE t (a INTEGER)");
        } catch (const Error& e) {
            // A case that should open has number 0, so an error raised for it fails here as well.
            EXPECT_EQ(e.number(), c.number) << c.name << ": " << e.description();
            EXPECT_EQ(e.description(), c.description) << c.name;
        }
        // Checked after both outcomes, since a failed open could still leave an empty file behind.
        // An empty name means there is nothing to check.
        if (!c.mustNotExist.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.mustNotExist)) << c.name;
        }
    }
    // These two cases ask for creation, one through OpenMode::Create and one through mode=rwc in
    // the URI.
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(dir / "uri.db"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rating
