// StartupCheck: reads what the component's start-up reads, the way it reads
// it, to name the table, row and column of a failed Initialize (StartupCheck.h).
#include "StartupCheck.h"

#include <vector>

#include <rating/Error.h>

#include "Open.h"
#include "core/Collection.h"

namespace rating::cli {
namespace {

// How the start-up reads a column: as text or a boolean (a Null does not
// read), or as a value of a type (Null allowed: it takes a default or stays Null).
enum class Read { Text, Boolean, Typed };

// For a Text column the type serves only the wording of the fault, through typeName. For a Typed
// column it is also the type that the check asks the database for.
struct Column {
    const char* name;
    Read read;
    int32_t type = dbtype::kText;
    const char* table = nullptr;  // the table that gives it, when the query joins another
};

// When uniqueKey is set, checkTable looks at the first key column alone, so such a table must be
// described with a single key column.
struct Table {
    const char* name;
    const char* query;             // the start-up's own statement
    std::vector<const char*> key;  // the columns that name a row
    bool uniqueKey;                // the key is held in a case-blind index (a repeat fails the load)
    std::vector<Column> columns;
};

// These three helpers keep the table list short. They leave Column::table null, which marks a
// column of the table itself; a joined column is written out in full.
Column text(const char* name) { return {name, Read::Text}; }
Column boolean(const char* name) { return {name, Read::Boolean, dbtype::kBoolean}; }
Column typed(const char* name, int32_t type) { return {name, Read::Typed, type}; }

// The tables the start-up loads, in its order, with the columns each loader reads.
const std::vector<Table>& loadedTables() {
    using namespace dbtype;
    // Order matters here: diagnoseStartup stops at the first fault, so the table it names should
    // be the one the start-up meets first. The CurrencyCode of tblRateMap names tblRate as its
    // source, because the query joins it in and tblRateMap is not asked for it.
    static const std::vector<Table> tables = {
        {"tblAccount",
         "SELECT * FROM tblAccount WHERE Status = 'A' ORDER BY AccountCode",
         {"AccountCode"},
         true,
         {text("AccountCode"), text("Description"), text("AccountType")}},
        {"tblCurrency",
         "SELECT * FROM tblCurrency ORDER BY CurrencyCode",
         {"CurrencyCode"},
         true,
         {text("CurrencyCode"), text("Description"), typed("DecimalPlaces", kInt16), text("EditFormat"),
          text("DisplayFormat"), text("ReportFormat"), text("BillFormat")}},
        {"tblRateMap",
         "SELECT tblRateMap.*, tblRate.CurrencyCode FROM tblRateMap, tblRate WHERE (tblRateMap.RateID = "
         "tblRate.RateID) ORDER BY tblRateMap.ServiceType, tblRateMap.ServicePeriod, tblRateMap.PackageID, "
         "tblRateMap.PromotionID, tblRate.CurrencyCode, tblRateMap.RateMapKey",
         {"RateMapKey"},
         false,
         {typed("RateMapKey", kKey),
          text("ServiceType"),
          text("ServicePeriod"),
          text("PackageID"),
          text("PromotionID"),
          {"CurrencyCode", Read::Text, dbtype::kText, "tblRate"},
          text("RateID")}},
        {"tblRate",
         "SELECT * FROM tblRate ORDER BY RateID",
         {"RateID"},
         true,
         {typed("RateKey", kKey), text("RateID"), text("Description"), text("Notes"), text("CurrencyCode")}},
        {"tblRateItem",
         "SELECT * FROM tblRateItem ORDER BY RateID, Sequence, RateItemKey DESC",
         {"RateItemKey"},
         false,
         {typed("RateItemKey", kKey),
          text("RateID"),
          typed("Sequence", kInt32),
          text("Description"),
          text("RateItemType"),
          typed("Status", kInt16),
          typed("StartDate", kDate),
          typed("EndDate", kDate),
          text("RateCategory"),
          typed("RatePriority", kInt32),
          typed("StartRatePeriod", kInt16),
          typed("EndRatePeriod", kInt16),
          typed("RatePeriodInterval", kInt16),
          text("ServiceType"),
          typed("ServiceMinimum", kInt32),
          typed("ServiceMaximum", kInt32),
          boolean("ServiceTierOverrideFlag"),
          boolean("PrepaidFlag"),
          boolean("ProrateFlag"),
          boolean("UseQuantityFlag"),
          text("QuantityInfoCode"),
          typed("QuantityMinimum", kInt32),
          typed("QuantityMaximum", kInt32),
          boolean("QuantityTierOverrideFlag"),
          typed("QuantityIncrement", kInt32),
          text("BalanceType"),
          typed("UnitAmount", kDouble),
          text("AccountCode"),
          typed("CurrencyAmount", kMoney),
          text("UnitType"),
          boolean("CalcByDayFlag"),
          typed("UnitMinimum", kDouble),
          typed("UnitMaximum", kDouble),
          boolean("UnitTierOverrideFlag"),
          typed("UnitIncrement", kDouble),
          typed("CurrencyAmountModifier", kDouble),
          text("MinRateCategory"),
          text("MinStartRatePeriodInfoCode"),
          text("MinEndRatePeriodInfoCode"),
          text("MinCurrencyAmountInfoCode")}},
        {"tblServiceInfo",
         "SELECT * FROM tblServiceInfo ORDER BY ServiceInfoCode",
         {"ServiceInfoCode"},
         true,
         {text("ServiceInfoCode"), text("Description")}},
        {"tblServicePeriod",
         "SELECT * FROM tblServicePeriod ORDER BY ServicePeriod",
         {"ServicePeriod"},
         true,
         {typed("ServicePeriodKey", kKey), text("ServicePeriod"), typed("ServiceInterval", kInt16),
          text("ServiceIntervalUnit")}},
        {"tblServiceType",
         "SELECT * FROM tblServiceType ORDER BY ServiceType",
         {"ServiceType"},
         true,
         {text("ServiceType"), text("Description")}},
        {"tblPromotionServiceTypeMap",
         "SELECT * FROM tblPromotionServiceTypeMap ORDER BY PromotionID, ServiceType, ServicePeriod",
         {"PromotionID", "ServiceType", "ServicePeriod"},
         false,
         {text("PromotionID"), text("ServiceType"), text("ServicePeriod"), text("Description")}},
        {"tblUnitType",
         "SELECT * FROM tblUnitType ORDER BY UnitType",
         {"UnitType"},
         true,
         {text("UnitType"), text("Description"), text("UnitName")}},
    };
    return tables;
}

// The tables and columns of the statements that the start-up prepares (the
// rows are read at rating time): they must be there.
struct Prepared {
    // A prepared statement is checked for its table and columns only, so no key, query or column
    // types are kept here.
    const char* table;
    std::vector<std::string> columns;
};
const Prepared kPrepared[] = {
    {"tblServiceInfoResponse", {"Response", "ServiceKey", "ServiceInfoCode"}},
    {"tblService", {"ServiceType", "ServiceKey", "CustomerKey", "Status", "StartDate", "ParentServiceKey"}},
    {"tblUseSummary", {"Quantity", "UseDate", "UnitType", "ChargeStatus", "ServiceKey"}},
};

// The phrases complete a sentence in checkTable, after "is not" or "NULL, but it is read as", and
// so carry their own article where they need one.
const char* typeName(int32_t type) {
    switch (type) {
        case dbtype::kInt16:
            return "a whole number from -32768 to 32767";
        case dbtype::kInt32:
            return "a 32-bit whole number";
        case dbtype::kDouble:
            return "a number";
        case dbtype::kMoney:
            return "an amount";
        case dbtype::kDate:
            return "a date";
        case dbtype::kBoolean:
            return "a boolean";
        case dbtype::kKey:
            return "a key";
        default:
            return "text";
    }
}

// Runs a statement and hands each row to visit; raises what the database raises.
template <typename Visit>
void eachRow(Database& db, const std::string& sql, Visit&& visit) {
    // The query handle is taken before the try block. If building it fails, there is no handle to
    // close and the error goes straight to the caller.
    const int16_t q = db.BuildQuery(0, sql, {});
    int16_t rs = 0;
    try {
        rs = db.Query(1, q);
        while (!db.Eof(rs)) {
            // A visitor that returns false ends the loop without an error, and the normal closing
            // below still runs.
            if (!visit(rs)) break;
            db.MoveNext(rs);
        }
    } catch (...) {
        // The result set is closed before its query, as on the normal path, and the error is then
        // passed on. cannotSelect turns it into a reason, and diagnoseStartup ends the check on
        // it.
        db.CloseResultset(rs, false);
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseResultset(rs, false);
    db.CloseQuery(q, false);
}

// The column's value as text for a message: a number as it is, text quoted,
// NULL for a Null, "?" when it has no text.
std::string shownValue(Database& db, int16_t rs, const std::string& column) {
    try {
        // The first read asks for the stored form, which tells a Null and a number from the rest.
        // Other types, and a read that raises an error, fall through to the text read below.
        const Value v = db.GetField(rs, column, dbtype::kStoredKey);
        if (v.isNull()) return "NULL";
        if (v.type() == Value::Type::Int16 || v.type() == Value::Type::Int32 ||
            v.type() == Value::Type::Double)
            return v.toText();
    } catch (const Error&) {
    }
    try {
        std::string s = db.GetField(rs, column, dbtype::kText).toText();
        // Long text is cut to 57 characters plus three dots, 60 in total as std::string counts
        // them, so that the message stays readable. Text of exactly 60 is left whole.
        if (s.size() > 60) s = s.substr(0, 57) + "...";
        return "\"" + s + "\"";
    } catch (const Error&) {
        return "?";
    }
}

// The row's name: its key columns and values.
std::string rowName(Database& db, int16_t rs, const Table& t, int64_t number) {
    // A table with several key columns gets them joined by commas, such as row PromotionID "P1",
    // ServiceType "DSL", ServicePeriod "M". The running number is used only when a table lists no
    // key columns.
    std::string name;
    for (const char* k : t.key)
        name += std::string(name.empty() ? "" : ", ") + k + " " + shownValue(db, rs, k);
    return name.empty() ? "row " + std::to_string(number) : "row " + name;
}

std::string reasonOf(const Error& e) { return e.description() + " (" + std::to_string(e.number()) + ")"; }

// Why the statement cannot run; "" when it can.
std::string cannotSelect(Database& db, const std::string& sql) {
    try {
        // The visitor stops at once, so this tests whether the statement runs and not what it
        // returns. An empty result counts as success.
        eachRow(db, sql, [](int16_t) { return false; });
    } catch (const Error& e) {
        return reasonOf(e);
    }
    return "";
}

// The table is missing (or unreadable), or one of the columns; "" when all are there.
std::string missingParts(Database& db, const std::string& table, const std::vector<std::string>& columns,
                         const std::string& url) {
    // The table is tried before its columns, because a missing table would make the first column
    // look like the one at fault. The condition 1 = 0 selects no rows, so the test does not depend
    // on the table's contents.
    if (const std::string why = cannotSelect(db, "SELECT * FROM " + table + " WHERE 1 = 0"); !why.empty())
        return "table " + table + " cannot be read: " + why + " (create the tables with: rater init --db " +
               shownUrl(url) + ")";
    // Columns are tried one per statement, so the one that fails can be named. A single statement
    // with the whole list would only say that something is wrong.
    for (const auto& c : columns)
        if (!cannotSelect(db, "SELECT " + c + " FROM " + table + " WHERE 1 = 0").empty())
            return "table " + table + ": no column " + c;
    return "";
}

std::string checkTable(Database& db, const Table& t, const std::string& url) {
    // Columns that come from a joined table are left out here and tested against their own table
    // further down. Asking this table for them would report a column as missing that was never
    // meant to be there.
    std::vector<std::string> own;
    for (const auto& c : t.columns)
        if (!c.table) own.emplace_back(c.name);
    // Structure is checked before contents. If a column were missing, the row loop would fail on
    // its first row and blame the value in it.
    if (std::string missing = missingParts(db, t.name, own, url); !missing.empty()) return missing;
    for (const auto& c : t.columns)
        if (c.table)
            if (std::string missing = missingParts(db, c.table, {c.name}, url); !missing.empty())
                return missing;
    // The visitor can only say whether to go on, so it leaves its message in fault. An empty fault
    // after the loop means that every row was read.
    std::string fault;
    CaseBlindIndex seen;
    int64_t number = 0;
    eachRow(db, t.query, [&](int16_t rs) {
        ++number;
        for (const auto& c : t.columns) {
            // The try block surrounds one column, so a failure is tied to its name. Columns are
            // read in the order of the list, and the first that fails is reported.
            try {
                switch (c.read) {
                    case Read::Text: {
                        std::string s;
                        // The text itself is dropped; what counts is whether GetText raises an
                        // error, as it does for a Null.
                        db.GetText(rs, c.name, s);
                        break;
                    }
                    case Read::Boolean:
                        // The conversion by toBool() is part of the test: a Null that GetField
                        // lets through fails there, as it would in the start-up.
                        db.GetField(rs, c.name, dbtype::kBoolean).toBool();
                        break;
                    case Read::Typed:
                        // The result is ignored on purpose. A Null passes, and an error appears
                        // when the stored value does not convert to the column's type.
                        db.GetField(rs, c.name, c.type);
                        break;
                }
            } catch (const Error& e) {
                // The value is read again in a tolerant way, since the read that failed left
                // nothing to show. Stored text "NULL" comes back with quotes around it, so the
                // comparison below matches a real Null alone.
                const std::string value = shownValue(db, rs, c.name);
                // A bad DecimalPlaces would read: table tblCurrency, row CurrencyCode "EUR",
                // column DecimalPlaces: "two" is not a whole number from -32768 to 32767, followed
                // by the number and text of the database error.
                fault = "table " + std::string(t.name) + ", " + rowName(db, rs, t, number) + ", column " +
                        c.name + ": " + (value == "NULL" ? "NULL, but it is read as " : value + " is not ") +
                        typeName(c.type) + " [" + std::to_string(e.number()) + ": " + e.description() + "]";
                return false;
            }
        }
        // This runs after the column loop, so the key has already been read as text without an
        // error and GetText is expected to succeed again.
        if (t.uniqueKey) {
            std::string key;
            db.GetText(rs, t.key[0], key);
            try {
                // The index raises an error when a key is already there. "eur" after "EUR" is such
                // a repeat, although the database may hold both as different codes. The row number
                // is stored merely because an entry needs a value.
                seen.add(key, static_cast<int32_t>(number));
            } catch (const Error&) {
                fault = "table " + std::string(t.name) + ", " + rowName(db, rs, t, number) +
                        ": the code is there twice (letter case ignored)";
                return false;
            }
        }
        return true;
    });
    return fault;
}

}  // namespace

std::string diagnoseStartup(Database& db, const std::string& url) {
    try {
        // Each table is checked in full before the next, and the first fault ends the search.
        // Later faults show up when the check runs again after the first is mended.
        for (const Table& t : loadedTables())
            if (std::string fault = checkTable(db, t, url); !fault.empty()) return fault;
        // The prepared statements come last, and no rows are read for them, so a bad value in
        // these tables is not reported here.
        for (const Prepared& p : kPrepared)
            if (std::string missing = missingParts(db, p.table, p.columns, url); !missing.empty())
                return missing;
    } catch (const Error&) {
        return "";  // the check could not read either: it has nothing to add
    }
    // An empty text means that the check found nothing, not that the start-up would succeed: its
    // failure may have a cause that these reads do not cover.
    return "";
}

}  // namespace rating::cli
