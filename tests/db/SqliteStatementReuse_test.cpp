// SQLite adapter: what it keeps prepared across calls - the expanded text of a
// statement, the savepoint and transaction commands of a rating call - and the
// shortcuts of its lookups: a column asked in its own spelling or in the order
// of the row, a parameter set in the order it was declared.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Database.h>
#include <rating/Error.h>

#include "db/SqliteDatabase.h"
#include "support/TestDatabase.h"

namespace rating {
namespace {

using testing::createSqliteTestDatabase;
using testing::queryValue;

TEST(SqliteStatementReuse, SavepointAndTransactionCommandsArePreparedOnce) {
    struct Case {
        const char* name;
        bool hostTransaction;
        uint64_t firstPrepares;  // BEGIN IMMEDIATE, SAVEPOINT, RELEASE, COMMIT when the savepoint begins one
    };
    const Case cases[] = {{"savepoint that begins the transaction", false, 4},
                          {"savepoint inside the host's transaction", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = createSqliteTestDatabase();
        for (int round = 0; round < 3; ++round) {
            if (c.hostTransaction) fresh->executeScript("BEGIN");
            const uint64_t before = fresh->preparedStatementCount();
            fresh->Savepoint("rating_call");
            fresh->executeScript("INSERT INTO tblUnitType (UnitType) VALUES ('U" + std::to_string(round) +
                                 "')");
            fresh->ReleaseSavepoint("rating_call");
            EXPECT_EQ(fresh->preparedStatementCount() - before, round == 0 ? c.firstPrepares : 0u);
            if (c.hostTransaction) fresh->executeScript("COMMIT");
        }
        EXPECT_EQ(queryValue(*fresh, "SELECT COUNT(*) AS N FROM tblUnitType", "N", dbtype::kInt32),
                  Value(int32_t{3}));
    }
}

TEST(SqliteStatementReuse, AKeptRollbackStillUndoesTheSavepointsWrites) {
    auto db = createSqliteTestDatabase();
    for (int round = 0; round < 2; ++round) {
        db->Savepoint("rating_call");
        db->executeScript("INSERT INTO tblUnitType (UnitType) VALUES ('GONE')");
        db->RollbackToSavepoint("rating_call");
    }
    EXPECT_EQ(queryValue(*db, "SELECT COUNT(*) AS N FROM tblUnitType", "N", dbtype::kInt32),
              Value(int32_t{0}));
    // The transaction the first savepoint began is over: a new one can begin.
    db->executeScript("BEGIN");
    db->executeScript("COMMIT");
}

TEST(SqliteStatementReuse, AFieldFindsTheFirstColumnOfItsNameWhateverTheSpelling) {
    auto db = createSqliteTestDatabase();
    const int16_t q = db->BuildQuery(0, "SELECT 1 AS Amount, 2 AS amount, 3 AS Other", {});
    const int16_t rs = db->Query(1, q);
    for (const char* spelling : {"Amount", "amount", "AMOUNT"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(db->GetField(rs, spelling, dbtype::kInt32), Value(int32_t{1}));
    }
    EXPECT_EQ(db->GetField(rs, "OTHER", dbtype::kInt32), Value(int32_t{3}));
    try {
        db->GetField(rs, "Missing", dbtype::kInt32);
        ADD_FAILURE() << "no error for a missing column";
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), "No column 'Missing' in the result set.");
    }
    db->CloseResultset(rs, false);
    db->CloseQuery(q, false);
}

TEST(SqliteStatementReuse, AStatementIsExpandedOnceAndEveryPlaceOfAParameterIsBound) {
    auto db = createSqliteTestDatabase();
    const int16_t q = db->BuildQuery(0, "SELECT [N] + [n] AS Twice, '[Other]' AS Text",
                                     {{"N", dbtype::kInt32, Value(int32_t{0})}});
    const uint64_t before = db->preparedStatementCount();
    for (int32_t n : {2, 5, 2}) {
        SCOPED_TRACE(n);
        db->SetParameter(q, "n", Value(n));
        const int16_t rs = db->Query(1, q);
        EXPECT_EQ(db->GetField(rs, "Twice", dbtype::kInt32), Value(2 * n));
        EXPECT_EQ(db->GetField(rs, "Text", dbtype::kText), Value("[Other]"));
        db->CloseResultset(rs, false);
    }
    EXPECT_EQ(db->preparedStatementCount() - before, 1u);
    db->CloseQuery(q, false);
}

TEST(SqliteStatementReuse, ManySavepointNamesNestAndEachCommandIsPreparedOnce) {
    auto db = createSqliteTestDatabase();
    db->executeScript("BEGIN");
    for (int round = 0; round < 2; ++round) {
        const uint64_t before = db->preparedStatementCount();
        // More names than are kept by name: the rest go by their text.
        for (int i = 0; i < 12; ++i) {
            db->Savepoint("sp" + std::to_string(i));
            db->executeScript("INSERT INTO tblUnitType (UnitType) VALUES ('U" + std::to_string(round) + "_" +
                              std::to_string(i) + "')");
        }
        db->RollbackToSavepoint("sp6");  // undoes the inserts from the seventh on
        for (int i = 5; i >= 0; --i) db->ReleaseSavepoint("sp" + std::to_string(i));
        // SAVEPOINT of each name, ROLLBACK TO and RELEASE of sp6, RELEASE of sp0 to sp5.
        EXPECT_EQ(db->preparedStatementCount() - before, round == 0 ? 12u + 2u + 6u : 0u);
    }
    db->executeScript("COMMIT");
    EXPECT_EQ(queryValue(*db, "SELECT COUNT(*) AS N FROM tblUnitType", "N", dbtype::kInt32),
              Value(int32_t{12}));
}

TEST(SqliteStatementReuse, ColumnsReadInAnyOrderOverSeveralRowsGiveTheirOwnValues) {
    auto db = createSqliteTestDatabase();
    const int16_t q =
        db->BuildQuery(0, "SELECT 1 AS A, 2 AS B, 3 AS C UNION ALL SELECT 10, 20, 30 ORDER BY 1", {});
    const int16_t rs = db->Query(1, q);
    // In order, again from the first, backwards, skipping.
    const char* order[] = {"A", "B", "C", "A", "C", "B", "A", "C", "C", "b"};
    for (int row = 0; row < 2; ++row) {
        const int32_t scale = row == 0 ? 1 : 10;
        for (const char* name : order) {
            SCOPED_TRACE(std::string(name) + " row " + std::to_string(row));
            const int32_t expected = scale * (std::toupper(static_cast<unsigned char>(name[0])) - 'A' + 1);
            EXPECT_EQ(db->GetField(rs, name, dbtype::kInt32), Value(expected));
        }
        db->MoveNext(rs);
    }
    EXPECT_TRUE(db->Eof(rs));
    db->CloseResultset(rs, false);
    db->CloseQuery(q, false);
}

TEST(SqliteStatementReuse, ParametersAreFoundWhateverTheOrderAndSpellingTheyAreSetIn) {
    auto db = createSqliteTestDatabase();
    const int16_t q = db->BuildQuery(0, "SELECT [First] * 100 + [Second] * 10 + [Third] AS Digits",
                                     {{"First", dbtype::kInt32, Value(int32_t{0})},
                                      {"Second", dbtype::kInt32, Value(int32_t{0})},
                                      {"Third", dbtype::kInt32, Value(int32_t{0})}});
    struct Case {
        std::vector<std::pair<const char*, int32_t>> sets;
        int32_t digits;
    };
    const Case cases[] = {
        {{{"First", 1}, {"Second", 2}, {"Third", 3}}, 123},  // declared order
        {{{"Third", 4}, {"First", 5}, {"Second", 6}}, 564},  // another order
        {{{"second", 7}, {"THIRD", 8}, {"first", 9}}, 978},  // other spellings
        {{{"Second", 1}, {"Second", 2}}, 928},               // the same one twice; the others kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        for (const auto& [name, value] : c.sets) db->SetParameter(q, name, Value(value));
        const int16_t rs = db->Query(1, q);
        EXPECT_EQ(db->GetField(rs, "Digits", dbtype::kInt32), Value(c.digits));
        db->CloseResultset(rs, false);
    }
    try {
        db->SetParameter(q, "Fourth", Value(int32_t{1}));
        ADD_FAILURE() << "no error for an undeclared parameter";
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), "Parameter 'Fourth' is not declared.");
    }
    db->CloseQuery(q, false);
}

// A statement reads the texts bound to it where the adapter keeps them for
// it: a text set for the next run, or bound to another run of the same text,
// leaves a result set that is still being read as it was. (The condition is
// tested row by row as the rows are stepped to, against the bound text.)
TEST(SqliteStatementReuse, AnOpenResultSetKeepsTheTextsItWasRunWith) {
    auto db = createSqliteTestDatabase();
    db->executeScript(
        "INSERT INTO tblUnitType (UnitType) VALUES ('a-1'), ('a-2'), ('a-3'), ('b-1'), ('b-2'), "
        "('long-text-a-1'), ('long-text-a-2'), ('long-text-a-3'), ('long-text-b-1')");
    const int16_t q = db->BuildQuery(
        0, "SELECT UnitType FROM tblUnitType WHERE substr(UnitType, 1, length([Prefix])) = [Prefix]",
        {{"Prefix", dbtype::kText, Value("")}});
    const auto rest = [&](int16_t rs, std::vector<std::string> rows) {
        for (; !db->Eof(rs); db->MoveNext(rs))
            rows.push_back(db->GetField(rs, "UnitType", dbtype::kText).toText());
        db->CloseResultset(rs, false);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    struct Case {
        const char* first;
        const char* then;  // as long as first: set over it in place
        std::vector<std::string> firstRows, thenRows;
    };
    const Case cases[] = {
        {"a-", "b-", {"a-1", "a-2", "a-3"}, {"b-1", "b-2"}},
        // Longer than a string's own buffer.
        {"long-text-a-",
         "long-text-b-",
         {"long-text-a-1", "long-text-a-2", "long-text-a-3"},
         {"long-text-b-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        db->SetParameter(q, "Prefix", Value(c.first));
        const int16_t first = db->Query(1, q);
        std::vector<std::string> read{db->GetField(first, "UnitType", dbtype::kText).toText()};
        db->MoveNext(first);
        db->SetParameter(q, "Prefix", Value(c.then));
        const int16_t then = db->Query(1, q);
        EXPECT_EQ(rest(first, read), c.firstRows);
        EXPECT_EQ(rest(then, {}), c.thenRows);
    }
    db->CloseQuery(q, false);
}

// The bindings of a run are not cleared after it, but a run never sees those
// of an earlier one: a query whose text holds a marker it does not bind (here
// written into the text; it could as well be spliced in) shares its statement
// with a query that binds that marker, and still finds it NULL.
TEST(SqliteStatementReuse, AMarkerARunDoesNotBindIsNullWhateverTheLastRunBound) {
    auto db = createSqliteTestDatabase();
    const int16_t binds =
        db->BuildQuery(0, "SELECT [X] IS NULL AS Unbound, [X] AS X", {{"X", dbtype::kText, Value("")}});
    const int16_t leaves = db->BuildQuery(0, "SELECT ?1 IS NULL AS Unbound, ?1 AS X", {});
    const uint64_t before = db->preparedStatementCount();
    for (const char* text : {"bound-text", "another text, longer than a string's own buffer"}) {
        SCOPED_TRACE(text);
        db->SetParameter(binds, "X", Value(text));
        int16_t rs = db->Query(1, binds);
        EXPECT_EQ(db->GetField(rs, "Unbound", dbtype::kInt32), Value(int32_t{0}));
        EXPECT_EQ(db->GetField(rs, "X", dbtype::kText), Value(text));
        db->CloseResultset(rs, false);
        rs = db->Query(1, leaves);
        EXPECT_EQ(db->GetField(rs, "Unbound", dbtype::kInt32), Value(int32_t{1}));
        EXPECT_TRUE(db->GetField(rs, "X", dbtype::kText).isNull());
        db->CloseResultset(rs, false);
    }
    // One statement served both queries.
    EXPECT_EQ(db->preparedStatementCount() - before, 1u);
    db->CloseQuery(binds, false);
    db->CloseQuery(leaves, false);
}

}  // namespace
}  // namespace rating
