// modDBUsage: usage of a service and its parent summed per unit type, for the
// whole period or per day, kept in a usage cache keyed by service and period
// dates, and the flagging of the counted usage as charged.
//
// The service condition binds the service key and its parent's (Null when it
// has none) as parameters, so the statement text is the same for every
// service and each statement is prepared once. Only keys that are whole
// numbers are bound; any other key (Null or text that is no number) fails the
// load or flag operation with its message and never reaches the statement. A
// load that fails leaves its record unmarked, so a later load queries again.
// The statements return the rows, not their SUM: the database would add them
// in binary, in the order it reads them, and lose digits or keep noise; each
// total is the exact decimal sum of the rows instead (addQuantities), the same
// in every order.
#include "data/modDBUsage.h"

#include <cmath>
#include <limits>

#include "context/RatingTrace.h"
#include "core/Collection.h"
#include "core/ThreadState.h"
#include "core/UsageQuantity.h"
#include "data/DataAccess.h"
#include "format/modUtility.h"

namespace rating {
namespace {

// A parameter name too long for a string's own buffer, made once, and the
// columns read at every call.
const std::string kPeriodStartDateName = "Period Start Date";
const std::string kParentServiceKeyName = "Parent Service Key";
const std::string kQuantityColumn = "Quantity";
const std::string kUseDateColumn = "UseDate";
const std::string kParentServiceKeyColumn = "ParentServiceKey";

// The service and its parent (Null when it has none) are bound as keys, so
// each statement is prepared once and serves every service.
const std::vector<QueryParameter>& periodParameters() {
    static const std::vector<QueryParameter> p = {{"Service Key", dbtype::kKey, Value::null()},
                                                  {"Parent Service Key", dbtype::kStoredKey, Value::null()},
                                                  {"Unit Type", dbtype::kText, Value("")},
                                                  {"Period Start Date", dbtype::kDate, Value::null()},
                                                  {"Period End Date", dbtype::kDate, Value::null()}};
    return p;
}
const std::vector<QueryParameter>& unchargedParameters() {
    static const std::vector<QueryParameter> p = {{"Service Key", dbtype::kKey, Value::null()},
                                                  {"Parent Service Key", dbtype::kStoredKey, Value::null()},
                                                  {"Unit Type", dbtype::kText, Value("")},
                                                  {"Period End Date", dbtype::kDate, Value::null()}};
    return p;
}

// The usage statements take the service's rows and its parent's. The reads
// are a UNION ALL of two parts that each seek the index with one key (a Null
// parent finds nothing, and a parent that is the service itself is bound as
// Null so that its rows count once): a list of keys would make SQLite build
// a temporary table at every run. The UPDATE, which runs once per unit type
// charged, takes the list, which marks a row matched twice once.
constexpr const char* kInPeriod =
    "(UnitType = [Unit Type]) AND (UseDate >= [Period Start Date]) AND (UseDate <= [Period End Date])";
constexpr const char* kUncharged =
    "(UnitType = [Unit Type]) AND (UseDate <= [Period End Date]) AND (ChargeStatus IS NULL)";
std::string usageRows(const char* strColumns, const char* strCondition) {
    const std::string part = std::string("SELECT ") + strColumns + " FROM tblUseSummary WHERE (ServiceKey = ";
    return part + "[Service Key]) AND " + strCondition + " UNION ALL " + part + "[Parent Service Key]) AND " +
           strCondition;
}

// The rows of the period total and of the daily totals, summed in the component.
const std::string kPeriodTotal = usageRows("Quantity", kInPeriod);
const std::string kDailyTotals = usageRows("UseDate, Quantity", kInPeriod);
const std::string kUnchargedTotal = usageRows("Quantity", kUncharged);
const std::string kUnchargedDailyTotals = usageRows("UseDate, Quantity", kUncharged);
const std::string kFlagCharged =
    std::string(
        "UPDATE tblUseSummary SET ChargeStatus = '1' WHERE (ServiceKey IN ([Service Key], [Parent "
        "Service Key])) AND ") +
    kUncharged;
constexpr const char* kParent = "SELECT ParentServiceKey FROM tblService WHERE ServiceKey = [Service Key]";

struct UsageState {
    data::PreparedStatement periodTotal;
    data::PreparedStatement dailyTotals;
    data::PreparedStatement unchargedTotal;
    data::PreparedStatement unchargedDailyTotals;
    data::PreparedStatement flagCharged;
    bool blnInitialized = false;

    data::PreparedStatement parent;
    bool blnParentLookedUp = false;  // the last lookup below is valid
    Value vntLastServiceKey;
    Value vntLastParentKey;

    List<typUsageSummary> UsageSummaries;
    CaseBlindIndex index;
    Value vntUsageServiceKey;  // Empty: no service held yet
    Date datUsageStartDate;
    Date datUsageEndDate;
};

// A key as a whole number. Raises "Invalid use of Null" for Null and "Type
// mismatch" for anything that is not a whole number.
long long keyNumber(const Value& vntKey) {
    if (vntKey.isNull()) raiseInvalidUseOfNull();
    if (vntKey.isEmpty() || !vntKey.isNumeric() || vntKey.type() == Value::Type::Bool) raiseTypeMismatch();
    const double d = vntKey.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) raiseTypeMismatch();
    return static_cast<long long>(d);
}

// The keys the service condition covers: the service and, when it has one,
// its parent. Made before anything is asked of the usage statements, so a key
// that is no number fails first.
struct ServiceKeys {
    long long service = 0;
    bool blnHasParent = false;
    long long parent = 0;

    // The condition as text, as a trace shows it.
    std::string text() const {
        if (!blnHasParent) return "ServiceKey = " + std::to_string(service);
        return "ServiceKey IN (" + std::to_string(service) + ", " + std::to_string(parent) + ")";
    }
};

ServiceKeys serviceKeys(const Value& vntServiceKey) {
    ServiceKeys keys;
    keys.service = keyNumber(vntServiceKey);
    Value vntParent;
    blnGetParentServiceKey(vntServiceKey, vntParent);
    if (!vntParent.isNull()) {
        keys.parent = keyNumber(vntParent);
        keys.blnHasParent = true;
    }
    return keys;
}

// Sets the keys of a usage statement: the parent is Null, which no row
// matches, when the service has none or is its own parent.
void setServiceKeys(Database& db, int16_t q, const ServiceKeys& keys) {
    const bool blnParent = keys.blnHasParent && keys.parent != keys.service;
    db.SetParameter(q, "Service Key", Value::key(keys.service));
    db.SetParameter(q, kParentServiceKeyName, blnParent ? Value::key(keys.parent) : Value::null());
}

// The record of the unit type, appended when missing.
int32_t usageRecord(const std::string& strUnitType) {
    UsageState& state = threadState<UsageState>();
    int32_t p = lngFindUsage(strUnitType);
    if (p < 1) {
        state.UsageSummaries.add();
        p = state.UsageSummaries.count();
        state.index.add(strUnitType, p);
    }
    return p;
}

void emptyCache() {
    UsageState& state = threadState<UsageState>();
    state.UsageSummaries.clear();
    state.index.clear();
}

// The row's quantity as its shortest decimal (0 for Null, which SUM would skip).
QuantityDecimal rowQuantity(Database& db, int16_t rs) {
    return quantityDecimal(data::valueField(db, rs, kQuantityColumn, dbtype::kDouble, Value(0.0)).toDouble());
}

}  // namespace

const List<typUsageSummary>& UsageSummaries() { return threadState<UsageState>().UsageSummaries; }
int32_t lngUsageCount() { return threadState<UsageState>().UsageSummaries.count(); }

bool blnInitializeUsage(bool blnForce) {
    UsageState& state = threadState<UsageState>();
    // Handles belong to the database object they were built on: with another
    // object the statements are built again.
    if (state.blnInitialized && !blnForce && state.flagCharged.isBuilt()) return true;
    try {
        state.periodTotal.build(kPeriodTotal, periodParameters());
        state.dailyTotals.build(kDailyTotals, periodParameters());
        state.unchargedTotal.build(kUnchargedTotal, unchargedParameters());
        state.unchargedDailyTotals.build(kUnchargedDailyTotals, unchargedParameters());
        state.flagCharged.build(kFlagCharged, unchargedParameters());
    } catch (...) {
        AddErrorMessage("Unable to initialize usage routines.", caughtError());
        return false;
    }
    state.blnInitialized = true;
    return true;
}

void clearUsageCache() {
    UsageState& state = threadState<UsageState>();
    emptyCache();
    state.vntUsageServiceKey = Value();
    state.datUsageStartDate = Date();
    state.datUsageEndDate = Date();
}

bool blnLoadUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                  Date datPeriodEndDate, bool blnByDay) {
    UsageState& state = threadState<UsageState>();
    const bool blnHeld = !state.vntUsageServiceKey.isEmpty() &&
                         intCompareValues(vntServiceKey, state.vntUsageServiceKey) == 0 &&
                         datPeriodStartDate == state.datUsageStartDate &&
                         datPeriodEndDate == state.datUsageEndDate;
    if (!blnHeld) {
        emptyCache();
        state.vntUsageServiceKey = vntServiceKey;
        state.datUsageStartDate = datPeriodStartDate;
        state.datUsageEndDate = datPeriodEndDate;
    }
    const int32_t p = lngFindUsage(strUnitType);
    if (p > 0) {
        const typUsageSummary& r = state.UsageSummaries[p];
        if (blnByDay ? r.blnDailyLoaded : r.blnPeriodLoaded) return true;
    }
    return blnByDay ? blnLoadUsageByDay(vntServiceKey, strUnitType, datPeriodStartDate, datPeriodEndDate)
                    : blnLoadUsageByPeriod(vntServiceKey, strUnitType, datPeriodStartDate, datPeriodEndDate);
}

int32_t lngFindUsage(const std::string& strUnitType) {
    return threadState<UsageState>().index.find(strUnitType);
}

namespace {

// The usage statement for the UseChargeStatus setting, its parameters set: the
// uncharged one (usage up to the period end not yet charged) or the period one.
int16_t usageStatement(const data::PreparedStatement& uncharged, const data::PreparedStatement& period,
                       const ServiceKeys& keys, const std::string& strUnitType, Date datPeriodStartDate,
                       Date datPeriodEndDate) {
    Database& db = objDB();
    const bool blnUncharged = ratingSettings().UseChargeStatus;
    const int16_t q = blnUncharged ? uncharged.handle() : period.handle();
    setServiceKeys(db, q, keys);
    db.SetParameter(q, "Unit Type", Value(strUnitType));
    if (!blnUncharged) db.SetParameter(q, kPeriodStartDateName, Value(datPeriodStartDate));
    db.SetParameter(q, "Period End Date", Value(datPeriodEndDate));
    return q;
}

}  // namespace

bool blnLoadUsageByPeriod(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                          Date datPeriodEndDate) {
    UsageState& state = threadState<UsageState>();
    constexpr const char* kMessage = "Unable to load usage by period.";
    bool blnOk = false;
    int16_t rs = 0;
    try {
        const ServiceKeys keys = serviceKeys(vntServiceKey);
        Database& db = objDB();
        const int16_t q = usageStatement(state.unchargedTotal, state.periodTotal, keys, strUnitType,
                                         datPeriodStartDate, datPeriodEndDate);
        rs = db.Query(1, q);
        const int32_t p = usageRecord(strUnitType);
        QuantityDecimal total;
        for (; !db.Eof(rs); db.MoveNext(rs)) total = addQuantities(total, rowQuantity(db, rs));
        const double t = quantityDouble(total);
        if (RatingTrace* const trace = ratingTrace()) {
            trace->usageLoaded(strUnitType, false, keys.text());
            trace->usageRow(strUnitType, Value::null(), t);
        }
        typUsageSummary& r = state.UsageSummaries[p];
        r.strUnitType = strUnitType;
        r.dblPeriodUsage = t;
        r.decPeriodUsage = total;
        r.blnPeriodLoaded = true;
        blnOk = true;
    } catch (...) {
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    if (!blnOk) {
        const int32_t p = lngFindUsage(strUnitType);
        if (p > 0) state.UsageSummaries[p].blnPeriodLoaded = false;
    }
    return blnOk;
}

bool blnLoadUsageByDay(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodStartDate,
                       Date datPeriodEndDate) {
    UsageState& state = threadState<UsageState>();
    constexpr const char* kMessage = "Unable to load usage by day.";
    bool blnOk = false;
    int16_t rs = 0;
    try {
        const ServiceKeys keys = serviceKeys(vntServiceKey);
        Database& db = objDB();
        const int16_t q = usageStatement(state.unchargedDailyTotals, state.dailyTotals, keys, strUnitType,
                                         datPeriodStartDate, datPeriodEndDate);
        rs = db.Query(1, q);
        const int32_t p = usageRecord(strUnitType);
        typUsageSummary& r = state.UsageSummaries[p];
        r.strUnitType = strUnitType;
        r.lngDayCount = 0;
        r.DailyUsage.clear();
        // Marked only once every day has been read (a failure leaves it unmarked).
        r.blnDailyLoaded = false;
        RatingTrace* const trace = ratingTrace();
        if (trace) trace->usageLoaded(strUnitType, true, keys.text());
        // A day's record is made at its first row; its rows are summed into it.
        // Rows of one day mostly come together: the last day is tried first.
        int32_t lngDay = 0;
        for (; !db.Eof(rs); db.MoveNext(rs)) {
            const Date datUseDate = data::valueField(db, rs, kUseDateColumn, dbtype::kDate).toDate();
            const QuantityDecimal q = rowQuantity(db, rs);
            if (lngDay == 0 || r.DailyUsage[lngDay].datUseDate != datUseDate) {
                lngDay = r.lngDayCount;
                while (lngDay > 0 && r.DailyUsage[lngDay].datUseDate != datUseDate) --lngDay;
                if (lngDay == 0) {
                    r.DailyUsage.add().datUseDate = datUseDate;
                    lngDay = ++r.lngDayCount;
                }
            }
            typUsageDay& day = r.DailyUsage[lngDay];
            day.decUsage = addQuantities(day.decUsage, q);
        }
        for (typUsageDay& day : r.DailyUsage) {
            day.dblUsage = quantityDouble(day.decUsage);
            if (trace) trace->usageRow(strUnitType, Value(day.datUseDate), day.dblUsage);
        }
        r.blnDailyLoaded = true;
        blnOk = true;
    } catch (...) {
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    if (!blnOk) {
        const int32_t p = lngFindUsage(strUnitType);
        if (p > 0) state.UsageSummaries[p].blnDailyLoaded = false;
    }
    return blnOk;
}

std::string strGetUsageWhereClause(const Value& vntServiceKey) { return serviceKeys(vntServiceKey).text(); }

bool blnGetParentServiceKey(const Value& vntServiceKey, Value& vntParentServiceKey) {
    UsageState& state = threadState<UsageState>();
    constexpr const char* kMessage = "Unable to get parent service key.";
    vntParentServiceKey = Value::null();
    bool blnOk = false;
    int16_t rs = 0;
    try {
        // A Null key has no parent and nothing is asked; the result set is
        // still closed (handle 0), as on every other way out.
        if (!vntServiceKey.isNull()) {
            // The remembered lookup belongs to the database object it was read from.
            if (!state.parent.isBuilt()) {
                state.blnParentLookedUp = false;
                state.parent.build(kParent, {{"Service Key", dbtype::kKey, Value::null()}});
            }
            if (state.blnParentLookedUp && vntServiceKey == state.vntLastServiceKey) {
                vntParentServiceKey = state.vntLastParentKey;
            } else {
                Database& db = objDB();
                const int16_t q = state.parent.handle();
                db.SetParameter(q, "Service Key", vntServiceKey);
                rs = db.Query(1, q);
                if (!db.Eof(rs))
                    vntParentServiceKey =
                        data::valueField(db, rs, kParentServiceKeyColumn, dbtype::kStoredKey);
                state.vntLastServiceKey = vntServiceKey;
                state.vntLastParentKey = vntParentServiceKey;
                state.blnParentLookedUp = true;
            }
        }
        blnOk = true;
    } catch (...) {
        AddErrorMessage(kMessage, caughtError());
    }
    data::closeResultset(rs, blnOk, kMessage);
    if (!blnOk) vntParentServiceKey = Value::null();
    return blnOk;
}

bool blnFlagChargedUsage(const Value& vntServiceKey, const std::string& strUnitType, Date datPeriodEndDate) {
    UsageState& state = threadState<UsageState>();
    try {
        const ServiceKeys keys = serviceKeys(vntServiceKey);
        Database& db = objDB();
        const int16_t q = state.flagCharged.handle();
        setServiceKeys(db, q, keys);
        db.SetParameter(q, "Unit Type", Value(strUnitType));
        db.SetParameter(q, "Period End Date", Value(datPeriodEndDate));
        beginCallWrite();
        db.Execute(q);
        return true;
    } catch (...) {
        AddErrorMessage("Unable to flag charged usage.", caughtError());
        return false;
    }
}

}  // namespace rating
