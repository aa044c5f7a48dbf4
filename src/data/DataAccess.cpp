// DataAccess: closing handles with the first message kept, typed field reads,
// prepared statements tied to their database object.
#include "data/DataAccess.h"

#include <cstdint>
#include <cstring>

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
// each is kept as a string (in a slot chosen by its address, its text
// checked) instead of being built, and for longer names allocated, at every
// field read. The string is read before the next field read takes a slot.
const std::string& columnName(const char* strColumn) {
    struct Slot {
        const char* key = nullptr;
        std::string name;
    };
    constexpr std::size_t kSlots = 256;
    thread_local Slot slots[kSlots];
    const auto address = reinterpret_cast<std::uintptr_t>(strColumn);
    Slot& slot = slots[(address ^ (address >> 8)) % kSlots];
    if (slot.key != strColumn || std::strcmp(slot.name.c_str(), strColumn) != 0) {
        slot.name = strColumn;
        slot.key = strColumn;
    }
    return slot.name;
}

}  // namespace

std::string strField(Database& db, int16_t intResultset, const char* strColumn) {
    return strField(db, intResultset, columnName(strColumn));
}

std::string strField(Database& db, int16_t intResultset, const std::string& strColumn) {
    std::string text;
    db.GetText(intResultset, strColumn, text);
    return text;
}

bool blnField(Database& db, int16_t intResultset, const char* strColumn) {
    return db.GetField(intResultset, columnName(strColumn), dbtype::kBoolean).toBool();
}

Value vntField(Database& db, int16_t intResultset, const char* strColumn, int32_t intType) {
    return vntField(db, intResultset, columnName(strColumn), intType);
}

Value vntField(Database& db, int16_t intResultset, const char* strColumn, int32_t intType,
               const Value& vntDefault) {
    return vntField(db, intResultset, columnName(strColumn), intType, vntDefault);
}

Value vntField(Database& db, int16_t intResultset, const std::string& strColumn, int32_t intType) {
    return db.GetField(intResultset, strColumn, intType);
}

Value vntField(Database& db, int16_t intResultset, const std::string& strColumn, int32_t intType,
               const Value& vntDefault) {
    Value v = db.GetField(intResultset, strColumn, intType);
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
