// DataAccess: closing handles with the first message kept, typed field reads,
// prepared statements tied to their database object.
#include "data/DataAccess.h"

#include <cstring>

#include "core/RecentEntries.h"
#include "core/ThreadState.h"

namespace rating::data {

void closeResultset(int16_t intResultset, bool& blnOk, const char* message) {
    try {
        objDB().CloseResultset(intResultset, false);
    } catch (...) {
        if (blnOk) AddErrorMessage(message, caughtError());
        blnOk = false;
    }
}

void closeQuery(int16_t intQuery, bool& blnOk, const char* message) {
    try {
        objDB().CloseQuery(intQuery, false);
    } catch (...) {
        if (blnOk) AddErrorMessage(message, caughtError());
        blnOk = false;
    }
}

namespace {

// The column names the modules read are a few literals, read for every row:
// each is kept as a string (by its address, its text checked) instead of being
// built, and for longer names allocated, at every field read. A loader reads
// its columns in the same order row after row, which is the order they were
// kept in, so each is found at once while there are more entries than the
// widest table has columns. The string is read before the next field read
// takes an entry.
struct ColumnNames {
    RecentEntries<const char*, std::string, 64> names;
};

const std::string& columnName(const char* column) {
    RecentEntries<const char*, std::string, 64>& names = threadState<ColumnNames>().names;
    if (const std::string* name =
            names.find(column, [&](const std::string& n) { return std::strcmp(n.c_str(), column) == 0; }))
        return *name;
    std::string& name = names.keep(column);
    name = column;
    return name;
}

}  // namespace

std::string textField(Database& db, int16_t intResultset, const char* column) {
    return textField(db, intResultset, columnName(column));
}

namespace {

// The column of the last field read that raised on this thread.
// (A copy: the name may be a temporary of the failed read's caller.)
struct FailedColumn {
    std::string column;
    bool blnNoted = false;
};

void noteFailedColumn(const std::string& column) {
    FailedColumn& failed = threadState<FailedColumn>();
    failed.column = column;
    failed.blnNoted = true;
}

}  // namespace

void forgetFailedColumn() { threadState<FailedColumn>().blnNoted = false; }
const std::string* failedColumn() {
    const FailedColumn& failed = threadState<FailedColumn>();
    return failed.blnNoted ? &failed.column : nullptr;
}

std::string failedValueLocation(Database& db, int16_t intResultset, const TableRows& rows,
                                const Error& error) {
    const std::string* column = failedColumn();
    if (!column) return std::string();
    // A value that does not convert; a failure of the database itself has no place in a row.
    const int32_t n = error.number();
    if (n != errors::kTypeMismatch && n != errors::kInvalidUseOfNull && n != errors::kOverflow)
        return std::string();
    std::string location = std::string("table ") + rows.table;
    try {
        const Value key = db.GetField(intResultset, rows.keyColumn, dbtype::kText);
        std::string strKey = key.isNull() ? std::string("NULL") : key.toText();
        if (rows.blnCode && !key.isNull()) strKey = "\"" + strKey + "\"";
        location += std::string(", row ") + rows.keyColumn + " " + strKey;
    } catch (...) {
        // The key cannot be read either: the location names the table and the column.
    }
    return location + ", column " + *column;
}

std::string textField(Database& db, int16_t intResultset, const std::string& column) {
    std::string text;
    try {
        db.GetText(intResultset, column, text);
    } catch (...) {
        noteFailedColumn(column);
        throw;
    }
    return text;
}

bool boolField(Database& db, int16_t intResultset, const char* column) {
    const std::string& name = columnName(column);
    try {
        return db.GetField(intResultset, name, dbtype::kBoolean).toBool();
    } catch (...) {
        noteFailedColumn(name);
        throw;
    }
}

Value valueField(Database& db, int16_t intResultset, const char* column, int32_t type) {
    return valueField(db, intResultset, columnName(column), type);
}

Value valueField(Database& db, int16_t intResultset, const char* column, int32_t type,
                 const Value& vntDefault) {
    return valueField(db, intResultset, columnName(column), type, vntDefault);
}

Value valueField(Database& db, int16_t intResultset, const std::string& column, int32_t type) {
    try {
        return db.GetField(intResultset, column, type);
    } catch (...) {
        noteFailedColumn(column);
        throw;
    }
}

Value valueField(Database& db, int16_t intResultset, const std::string& column, int32_t type,
                 const Value& vntDefault) {
    Value v = valueField(db, intResultset, column, type);
    return v.isNull() ? vntDefault : v;
}

bool PreparedStatement::isBuilt() const {
    return handle_ != 0 && hasDatabase() && built_ == &objDB() && !db_.expired();
}

int16_t PreparedStatement::build(const std::string& strStatement,
                                 const std::vector<QueryParameter>& parameters) {
    std::shared_ptr<Database> db = databaseReference();
    if (!db) objDB();  // raises the "no database object" error
    const int16_t h = db->BuildQuery(0, strStatement, parameters);
    handle_ = h;
    built_ = db.get();
    db_ = db;
    return h;
}

}  // namespace rating::data
