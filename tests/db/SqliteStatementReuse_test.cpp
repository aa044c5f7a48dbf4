// SQLite adapter: what it keeps prepared across calls - the expanded text of a
// statement, the savepoint and transaction commands of a rating call - and the
// column lookup that skips folding for a name asked in its own spelling.
#include <gtest/gtest.h>

#include <string>

#include "db/SqliteDatabase.h"
#include "rating/Database.h"
#include "rating/Error.h"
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

}  // namespace
}  // namespace rating
