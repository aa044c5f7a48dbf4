// DataAccess: the steps the data modules share: reading a whole table through
// the database object, reading typed fields, and prepared statements that stay
// tied to the database object they were built on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/Value.h>

#include "context/ComponentState.h"

namespace rating::data {

// Closes a result set (handle 0 included). A failure of the close itself is
// reported with message when blnOk is still true, and clears blnOk; after an
// earlier failure it is ignored, so the first message stands. (The message is
// made into a string only when it is reported: the close runs for every read.)
void closeResultset(int16_t intResultset, bool& blnOk, const char* message);
inline void closeResultset(int16_t intResultset, bool& blnOk, const std::string& message) {
    closeResultset(intResultset, blnOk, message.c_str());
}
// The same for a query handle.
void closeQuery(int16_t intQuery, bool& blnOk, const char* message);
inline void closeQuery(int16_t intQuery, bool& blnOk, const std::string& message) {
    closeQuery(intQuery, blnOk, message.c_str());
}

// A text field (type code 1), converted at once: a Null fails.
std::string textField(Database& db, int16_t intResultset, const char* column);
// A boolean field (type code 9), converted at once: a Null fails.
bool boolField(Database& db, int16_t intResultset, const char* column);
// A field as the database object returned it.
Value valueField(Database& db, int16_t intResultset, const char* column, int32_t type);
// A field with Null replaced by vntDefault.
Value valueField(Database& db, int16_t intResultset, const char* column, int32_t type,
                 const Value& vntDefault);

// The same with the column's name made once by the caller, for the reads made
// at every call: the name is neither built nor checked at the read.
std::string textField(Database& db, int16_t intResultset, const std::string& column);
Value valueField(Database& db, int16_t intResultset, const std::string& column, int32_t type);
Value valueField(Database& db, int16_t intResultset, const std::string& column, int32_t type,
                 const Value& vntDefault);

// A table's name and the column that names its rows (its code, or its key
// where a row has no code), for the message of a value that cannot be read.
struct TableRows {
    const char* table;
    const char* keyColumn;
    bool blnCode;  // the key column is a code: its value is shown in double quotes
};

// The field reads above note the column of a read that raises, for the
// table reader's message: forgetFailedColumn clears it, failedColumn is the
// last noted (nullptr when none).
void forgetFailedColumn();
const std::string* failedColumn();

// The location of a value of the current row that could not be read (error,
// the read's failure, is a Type mismatch, an Invalid use of Null or an
// Overflow): "table TABLE, row KEYCOLUMN KEY, column COLUMN" (the key as
// text, NULL for a Null, a code in double quotes; without the row when its
// key cannot be read either), as rater's diagnosis words it; "" when no
// field read raised so (a failure of the database itself has no location).
std::string failedValueLocation(Database& db, int16_t intResultset, const TableRows& rows,
                                const Error& error);

// Reads every row of a statement run without parameters: BuildQuery, Query,
// then readRow(db, resultset) and MoveNext until EOF. CloseResultset and
// CloseQuery run on every way out, with the handles obtained so far (0 when
// none). Any failure appends strMessage with the caught error; returns false.
// When a value of a row could not be read, the location of the value follows
// in a message of its own: "table tblRateItem, row RateItemKey 12, column
// StartDate: Type mismatch." (see failedValueLocation).
template <typename ReadRow>
bool readTable(const std::string& strStatement, const std::string& strMessage, const TableRows& rows,
               ReadRow&& readRow) {
    bool blnOk = false;
    int16_t intQuery = 0;
    int16_t intResultset = 0;
    std::string strLocation;
    try {
        Database& db = objDB();
        intQuery = db.BuildQuery(0, strStatement, {});
        intResultset = db.Query(1, intQuery);
        while (!db.Eof(intResultset)) {
            forgetFailedColumn();
            try {
                readRow(db, intResultset);
            } catch (...) {
                strLocation = failedValueLocation(db, intResultset, rows, caughtError());
                throw;
            }
            db.MoveNext(intResultset);
        }
        blnOk = true;
    } catch (...) {
        const Error error = caughtError();
        AddErrorMessage(strMessage, error);
        if (!strLocation.empty()) AddMessage(strLocation + ": " + error.description());
    }
    closeResultset(intResultset, blnOk, strMessage);
    closeQuery(intQuery, blnOk, strMessage);
    return blnOk;
}

// A statement built once and kept for the life of the thread, never closed.
// It remembers (weakly) the database object it was built on: a handle is only
// meaningful to that object, so after Initialize brought another object the
// statement counts as not built and is built again on the new one.
class PreparedStatement {
public:
    // True when built on the current database object.
    bool isBuilt() const;
    int16_t handle() const { return handle_; }
    // Builds the statement on the current database object and keeps the new
    // handle (an earlier handle is dropped without closing). Raises on failure.
    int16_t build(const std::string& strStatement, const std::vector<QueryParameter>& parameters);
    // Builds only when not built on the current database object; the
    // parameters (a function returning their declarations) are made only then.
    template <typename Parameters>
    int16_t ensure(const char* statement, Parameters&& parameters) {
        return isBuilt() ? handle_ : build(statement, parameters());
    }

private:
    int16_t handle_ = 0;
    // The object built on: its address, and a weak reference that tells
    // whether that object still lives (another object may later take the
    // address of one that is gone).
    const Database* built_ = nullptr;
    std::weak_ptr<Database> db_;
};

}  // namespace rating::data
