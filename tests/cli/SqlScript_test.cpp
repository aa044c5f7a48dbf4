// Tests of splitting the built-in SQL scripts into statements.
#include "SqlScript.h"

#include <gtest/gtest.h>

#include "EmbeddedFiles.h"

namespace rating::cli {
namespace {

// Feeds small scripts to splitSqlScript and compares the resulting statement texts exactly, then
// gives ready-made statements to createdTables, which picks out the table names. The last test
// chains the two over the embedded SQLite and PostgreSQL schemas, so a table present in just one
// of them shows up as a difference between the lists. A row of the case table pairs a script with
// its statements in order, without their closing semicolons.
struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> statements;
};

TEST(SqlScript, SplitsAtSemicolonsOutsideQuotesAndComments) {
    // In the block comment row the three blanks before the 1 are the two around the comment plus
    // one left in its place.
    const Case cases[] = {
        {"two statements",
         "CREATE TABLE a (x INTEGER);\nCREATE TABLE b (y TEXT);\n",
         {"CREATE TABLE a (x INTEGER)", "CREATE TABLE b (y TEXT)"}},
        {"semicolon in text",
         "INSERT INTO t VALUES ('$#,##0.00;($#,##0.00)');",
         {"INSERT INTO t VALUES ('$#,##0.00;($#,##0.00)')"}},
        {"doubled quote in text",
         "INSERT INTO t VALUES ('it''s; fine');",
         {"INSERT INTO t VALUES ('it''s; fine')"}},
        {"quoted name", "SELECT \"a;b\" FROM t;", {"SELECT \"a;b\" FROM t"}},
        {"line comment dropped", "-- a comment; with a semicolon\nSELECT 1; -- trailing\n", {"SELECT 1"}},
        {"comment marker inside text is text", "SELECT '--;';", {"SELECT '--;'"}},
        {"block comment dropped", "SELECT /* ; */ 1;", {"SELECT   1"}},
        {"dollar quoting", "DO $x$ BEGIN; END $x$;", {"DO $x$ BEGIN; END $x$"}},
        {"last statement without semicolon", "SELECT 1;SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"empty statements skipped", ";;\n ; SELECT 1;;", {"SELECT 1"}},
        {"empty script", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitSqlScript(c.script), c.statements);
    }
}

TEST(SqlScript, FindsTheTablesAScriptCreates) {
    // The index and the insert also mention tblA but create no table, so the name appears once in
    // the result.
    const std::vector<std::string> statements{
        "CREATE TABLE IF NOT EXISTS tblA (x INTEGER)", "create table tblB(y TEXT)",
        "CREATE INDEX ixA ON tblA (x)", "CREATE TABLE \"tblC\" (z TEXT)", "INSERT INTO tblA VALUES (1)"};
    EXPECT_EQ(createdTables(statements), (std::vector<std::string>{"tblA", "tblB", "tblC"}));
}

TEST(SqlScript, BuiltInSchemasCreateTheSameTables) {
    const auto sqlite = createdTables(splitSqlScript(embeddedSqliteSchema()));
    const auto postgres = createdTables(splitSqlScript(embeddedPostgresSchema()));
    // Without a lower bound, two empty lists would pass the equality check below.
    EXPECT_GE(sqlite.size(), 15u);
    EXPECT_EQ(sqlite, postgres);
    EXPECT_FALSE(splitSqlScript(embeddedDemoCatalogue()).empty());
}

}  // namespace
}  // namespace rating::cli
