// Test databases from the shipped schema, row helpers through the contract,
// temporary files and starting the component.
#include "support/TestDatabase.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "component/modMain.h"
#include "context/ComponentState.h"

namespace rating::testing {

// Creates test databases from the schema file, manages temporary files, and reads and writes rows
// through the Database contract. A nonempty RATING_SOURCE_DIR in the environment wins over the
// compiled-in folder, and the schema is read from beneath it. The row helpers build a query, run
// it, and close it on both the normal and the throwing path. countRows relies on queryValue, and
// SettingsFile relies on TempFile to delete its file.
std::string sourceDir() {
    const char* dir = std::getenv("RATING_SOURCE_DIR");
    return dir && *dir ? dir : RATING_SOURCE_DIR;
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::shared_ptr<SqliteDatabase> createSqliteTestDatabase(const std::string& path) {
    // Read once per process, so changing the environment variable later has no effect. If reading
    // throws, the next call tries again.
    static const std::string schema = readTextFile(sourceDir() + "/schema/sqlite.sql");
    auto db = std::make_shared<SqliteDatabase>(path);
    db->executeScript(schema);
    return db;
}

TempFile::TempFile(const std::string& suffix) {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at the same time, and the atomic counter
    // separates objects within one of them.
    path_ = (std::filesystem::temp_directory_path() /
             ("rating_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + suffix))
                .string();
    // Clears a leftover file from an earlier process that had the same id.
    std::remove(path_.c_str());
}

TempFile::~TempFile() {
    // The empty suffix stands for the file itself. Companions that do not exist make remove fail,
    // which is ignored.
    for (const char* extra : {"", "-wal", "-shm", "-journal"}) std::remove((path_ + extra).c_str());
}

SettingsFile::SettingsFile(const std::string& text) : file_(".ini") {
    // The stream closes when the constructor ends, so the text is written out before a caller can
    // use the path.
    std::ofstream out(file_.path(), std::ios::binary);
    out << text;
}

void executeSql(Database& db, const std::string& sql) {
    const int16_t q = db.BuildQuery(0, sql, {});
    try {
        db.Execute(q);
    } catch (...) {
        // Closes the query before rethrowing, so the caller still gets the original error.
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseQuery(q, false);
}

namespace {
int32_t typeCodeOf(const Value& v) {
    switch (v.type()) {
        case Value::Type::String:
            return dbtype::kText;
        case Value::Type::Int16:
            return dbtype::kInt16;
        case Value::Type::Int32:
            return dbtype::kInt32;
        case Value::Type::Double:
            return dbtype::kDouble;
        case Value::Type::Money:
            return dbtype::kMoney;
        case Value::Type::Date:
            return dbtype::kDate;
        case Value::Type::Bool:
            return dbtype::kBoolean;
        // Null has no case of its own and is bound with this code.
        default:
            return dbtype::kStoredKey;
    }
}
}  // namespace

void insertRow(Database& db, const std::string& table, const Row& row) {
    std::string columns;
    std::string values;
    std::vector<QueryParameter> parameters;
    for (size_t i = 0; i < row.size(); ++i) {
        const std::string name = "p" + std::to_string(i + 1);
        if (i) {
            columns += ", ";
            values += ", ";
        }
        columns += row[i].first;
        // Two columns A and B give "(A, B) VALUES ([p1], [p2])". Only values are bound; table and
        // column names become part of the SQL text.
        values += "[" + name + "]";
        parameters.push_back({name, typeCodeOf(row[i].second), row[i].second});
    }
    const int16_t q =
        db.BuildQuery(0, "INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")", parameters);
    try {
        db.Execute(q);
    } catch (...) {
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseQuery(q, false);
}

Value queryValue(Database& db, const std::string& sql, const std::string& column, int32_t type) {
    const int16_t q = db.BuildQuery(0, sql, {});
    // Stays 0 if Query itself throws, and the catch block then passes that 0 to CloseResultset.
    int16_t rs = 0;
    Value v = Value::null();
    try {
        rs = db.Query(1, q);
        if (!db.Eof(rs)) v = db.GetField(rs, column, type);
    } catch (...) {
        db.CloseResultset(rs, false);
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseResultset(rs, false);
    db.CloseQuery(q, false);
    return v;
}

int32_t countRows(Database& db, const std::string& table, const std::string& condition) {
    const std::string sql =
        "SELECT COUNT(*) AS N FROM " + table + (condition.empty() ? std::string() : " WHERE " + condition);
    // COUNT(*) returns a row even for an empty table, so the result is 0 there, not Null.
    return queryValue(db, sql, "N", dbtype::kInt32).toInt32();
}

bool startComponent(std::shared_ptr<Database> db, const std::string& settingsPath) {
    // Keeps an error text from an earlier start from being taken for this one's.
    clearErrorMessage();
    const bool ok = blnInitialize(std::move(db), settingsPath, "tester");
    return ok;
}

}  // namespace rating::testing
