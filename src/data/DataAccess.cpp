// DataAccess: closing handles with the first message kept, typed field reads,
// prepared statements tied to their database object.
#include "data/DataAccess.h"

namespace rating::data {

void closeResultset(int16_t intResultset, bool& blnOk, const std::string& strMessage) {
    try {
        objDB().CloseResultset(intResultset, false);
    } catch (...) {
        if (blnOk) AddErrorMessage(strMessage, caughtError());
        blnOk = false;
    }
}

void closeQuery(int16_t intQuery, bool& blnOk, const std::string& strMessage) {
    try {
        objDB().CloseQuery(intQuery, false);
    } catch (...) {
        if (blnOk) AddErrorMessage(strMessage, caughtError());
        blnOk = false;
    }
}

std::string strField(Database& db, int16_t intResultset, const char* strColumn) {
    return db.GetField(intResultset, strColumn, dbtype::kText).toText();
}

bool blnField(Database& db, int16_t intResultset, const char* strColumn) {
    return db.GetField(intResultset, strColumn, dbtype::kBoolean).toBool();
}

Value vntField(Database& db, int16_t intResultset, const char* strColumn, int32_t intType) {
    return db.GetField(intResultset, strColumn, intType);
}

Value vntField(Database& db, int16_t intResultset, const char* strColumn, int32_t intType,
               const Value& vntDefault) {
    Value v = db.GetField(intResultset, strColumn, intType);
    return v.isNull() ? vntDefault : v;
}

bool PreparedStatement::blnBuilt() const {
    if (intHandle_ == 0) return false;
    const std::shared_ptr<Database> built = db_.lock();
    return built && built == objDBReference();
}

int16_t PreparedStatement::build(const std::string& strStatement,
                                 const std::vector<QueryParameter>& parameters) {
    std::shared_ptr<Database> db = objDBReference();
    if (!db) objDB();  // raises the "no database object" error
    const int16_t h = db->BuildQuery(0, strStatement, parameters);
    intHandle_ = h;
    db_ = db;
    return h;
}

int16_t PreparedStatement::ensure(const std::string& strStatement,
                                  const std::vector<QueryParameter>& parameters) {
    return blnBuilt() ? intHandle_ : build(strStatement, parameters);
}

}  // namespace rating::data
