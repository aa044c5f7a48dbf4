// DataAccess: closing handles with the first message kept, typed field reads,
// prepared statements tied to their database object.
#include "data/DataAccess.h"

#include <cstring>
#include <unordered_map>

namespace rating::data {

void closeResultset(int16_t intResultset, bool& blnOk, const char* strMessage) {
    try {
        objDB().CloseResultset(intResultset, false);
    } catch (...) {
        if (blnOk) AddErrorMessage(strMessage, caughtError());
        blnOk = false;
    }
}

void closeQuery(int16_t intQuery, bool& blnOk, const char* strMessage) {
    try {
        objDB().CloseQuery(intQuery, false);
    } catch (...) {
        if (blnOk) AddErrorMessage(strMessage, caughtError());
        blnOk = false;
    }
}

namespace {

// The column names the modules read are a few literals, read for every row:
// each is kept as a string (by its address, its text checked) instead of
// being built, and for longer names allocated, at every field read.
const std::string& columnName(const char* strColumn) {
    thread_local std::unordered_map<const char*, std::string> names;
    if (names.size() > 256) names.clear();  // only when names are not literals
    std::string& name = names[strColumn];
    if (name.empty() || std::strcmp(name.c_str(), strColumn) != 0) name = strColumn;
    return name;
}

}  // namespace

std::string strField(Database& db, int16_t intResultset, const char* strColumn) {
    return db.GetField(intResultset, columnName(strColumn), dbtype::kText).toText();
}

bool blnField(Database& db, int16_t intResultset, const char* strColumn) {
    return db.GetField(intResultset, columnName(strColumn), dbtype::kBoolean).toBool();
}

Value vntField(Database& db, int16_t intResultset, const char* strColumn, int32_t intType) {
    return db.GetField(intResultset, columnName(strColumn), intType);
}

Value vntField(Database& db, int16_t intResultset, const char* strColumn, int32_t intType,
               const Value& vntDefault) {
    Value v = db.GetField(intResultset, columnName(strColumn), intType);
    return v.isNull() ? vntDefault : v;
}

bool PreparedStatement::blnBuilt() const {
    return intHandle_ != 0 && blnHasDatabase() && built_ == &objDB() && !db_.expired();
}

int16_t PreparedStatement::build(const std::string& strStatement,
                                 const std::vector<QueryParameter>& parameters) {
    std::shared_ptr<Database> db = objDBReference();
    if (!db) objDB();  // raises the "no database object" error
    const int16_t h = db->BuildQuery(0, strStatement, parameters);
    intHandle_ = h;
    built_ = db.get();
    db_ = db;
    return h;
}

}  // namespace rating::data
