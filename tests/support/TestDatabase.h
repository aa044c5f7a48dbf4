// Test databases: real SQLite databases built from the shipped schema, with
// helpers that write and read rows through the database contract (portable SQL
// only, so the same helpers serve every backend), temporary files and settings
// files, and the start of the component on a database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rating/Database.h>

#include "db/SqliteDatabase.h"

namespace rating::testing {

// The folder of the source tree (RATING_SOURCE_DIR from the environment, else
// the one the tests were built from).
std::string sourceDir();
// The text of a file; raises std::runtime_error when it cannot be read.
std::string readTextFile(const std::string& path);

// A SQLite database with the tables of schema/sqlite.sql: in memory by default,
// or in the file at path.
std::shared_ptr<SqliteDatabase> createSqliteTestDatabase(const std::string& path = ":memory:");

// A path in the temporary folder that is unique for this process; the file and
// its SQLite companions (-wal, -shm, -journal) are deleted with the object.
class TempFile {
public:
    explicit TempFile(const std::string& suffix = ".db");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A settings file with the given text, deleted with the object.
class SettingsFile {
public:
    explicit SettingsFile(const std::string& text);
    const std::string& path() const { return file_.path(); }

private:
    TempFile file_;
};

using Row = std::vector<std::pair<std::string, Value>>;

// Runs a statement without parameters through the contract.
void executeSql(Database& db, const std::string& sql);
// Inserts one row; each value is bound as a parameter with the type code that
// fits it (text 1, integers 3, double 4, Money 5, Date 6, boolean 9, Null 12).
void insertRow(Database& db, const std::string& table, const Row& row);
// The column of the first row of a query, read with the type code; Null when
// there is no row.
Value queryValue(Database& db, const std::string& sql, const std::string& column, int32_t type);
// The number of rows of a table that satisfy a condition ("" = all rows).
int32_t countRows(Database& db, const std::string& table, const std::string& condition = "");

// Starts the component on the database (blnInitialize with the settings file,
// "" for none) after clearing the error text; returns blnInitialize's result,
// the error text holding what start-up reported.
bool startComponent(std::shared_ptr<Database> db, const std::string& settingsPath = "");

}  // namespace rating::testing
