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

std::string textField(Database& db, int16_t intResultset, const std::string& column) {
    std::string text;
    db.GetText(intResultset, column, text);
    return text;
}

bool boolField(Database& db, int16_t intResultset, const char* column) {
    return db.GetField(intResultset, columnName(column), dbtype::kBoolean).toBool();
}

Value valueField(Database& db, int16_t intResultset, const char* column, int32_t type) {
    return valueField(db, intResultset, columnName(column), type);
}

Value valueField(Database& db, int16_t intResultset, const char* column, int32_t type,
                 const Value& vntDefault) {
    return valueField(db, intResultset, columnName(column), type, vntDefault);
}

Value valueField(Database& db, int16_t intResultset, const std::string& column, int32_t type) {
    return db.GetField(intResultset, column, type);
}

Value valueField(Database& db, int16_t intResultset, const std::string& column, int32_t type,
                 const Value& vntDefault) {
    Value v = db.GetField(intResultset, column, type);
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
