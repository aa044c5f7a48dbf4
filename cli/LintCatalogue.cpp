// LintCatalogue: reads the catalogue for `rater lint` through the database
// contract, with the loaders' statements, field names, type codes and field
// readers, but keeping what they replace: a Null stays Null, and a field that
// cannot be converted is noted and the reading goes on.
#include <utility>

#include <rating/Error.h>

#include "Lint.h"
#include "component/SettingsCheck.h"
#include "data/DataAccess.h"

namespace rating::cli::lint {
namespace {

// Words for the type codes, used by RowReader::fail to build its messages: a ServiceInterval read
// as kInt16 gives "ServiceInterval cannot be read as a 16-bit whole number (...)". kKey has no
// case of its own and reaches the default, so a type code added later is called "a key" until it
// gets a case here.
const char* typeName(int32_t type) {
    switch (type) {
        case dbtype::kText:
            return "text";
        case dbtype::kInt16:
            return "a 16-bit whole number";
        case dbtype::kInt32:
            return "a 32-bit whole number";
        case dbtype::kDouble:
            return "a number";
        case dbtype::kMoney:
            return "an amount";
        case dbtype::kDate:
            return "a date";
        case dbtype::kBoolean:
            return "a flag";
        default:
            return "a key";
    }
}

// Reads the fields of one row with the loaders' readers (data/DataAccess),
// noting every field that cannot be converted instead of stopping at the first.
class RowReader {
public:
    // Reads from whatever row the resultset stands on. The list of failures is never emptied, so
    // each row needs a reader of its own.
    RowReader(Database& db, int16_t resultset) : db_(db), rs_(resultset) {}

    // The empty string returned after a failure looks the same as a stored one; only ok() or
    // failures() tells them apart.
    std::string text(const char* column) {
        try {
            return data::textField(db_, rs_, column);
        } catch (...) {
            fail(column, dbtype::kText);
            return {};
        }
    }
    bool flag(const char* column) {
        try {
            return data::boolField(db_, rs_, column);
        } catch (...) {
            fail(column, dbtype::kBoolean);
            return false;
        }
    }
    // Null comes back both for a stored Null and for a field that failed to convert. Rules that
    // treat Null as "missing" therefore test the row's readable flag first, or they would report
    // one bad field twice.
    Value value(const char* column, int32_t type) {
        try {
            return data::valueField(db_, rs_, column, type);
        } catch (...) {
            fail(column, type);
            return Value::null();
        }
    }
    // A column read only to name the row in findings: a failure is not the
    // loader's, so it is not noted ("" then).
    std::string name(const char* column, int32_t type) {
        try {
            const Value v = db_.GetField(rs_, column, type);
            return v.isNull() ? std::string() : v.toText();
        } catch (...) {
            return {};
        }
    }

    // Covers just the fields read so far, so a row's readable flag has to be set after its last
    // read.
    bool ok() const { return failures_.empty(); }
    const std::vector<std::string>& failures() const { return failures_; }

private:
    // Must be called from inside a catch block: caughtError() describes the exception being
    // handled at that moment.
    void fail(const char* column, int32_t type) {
        failures_.push_back(std::string(column) + " cannot be read as " + typeName(type) + " (" +
                            caughtError().description() + ")");
    }

    Database& db_;
    int16_t rs_;
    std::vector<std::string> failures_;
};

// Runs a statement without parameters and hands each row to read, which reads
// it and returns the row's key for findings (a key that is "" is shown as "").
// The fields it could not convert become value-unreadable places, each saying
// which load of Initialize fails. Raises Error when the statement fails.
template <typename Read>
void readTable(Database& db, const char* table, const std::string& statement, const char* loadMessage,
               Catalogue& catalogue, Read&& read) {
    // Both handles start at 0 so that the catch block has defined values to pass on when
    // BuildQuery or Query throws before assigning them.
    int16_t query = 0;
    int16_t resultset = 0;
    try {
        query = db.BuildQuery(0, statement, {});
        resultset = db.Query(1, query);
        while (!db.Eof(resultset)) {
            // A new reader for each row keeps one row's failures from marking the next row
            // unreadable.
            RowReader row(db, resultset);
            std::string key = read(row);
            // Changes just the key shown in findings; the row already stored in the catalogue
            // keeps its empty code.
            if (key.empty()) key = "\"\"";
            // One place per failed field: a currency with a bad DecimalPlaces and a bad EditFormat
            // gives two places under the same CurrencyCode.
            for (const std::string& failure : row.failures())
                catalogue.unreadable.push_back(
                    {table, key, failure + ": Initialize fails with \"" + loadMessage + "\""});
            // Comes after the callback and the failures are done with, because GetField and the
            // field readers work on the current row.
            db.MoveNext(resultset);
        }
    } catch (...) {
        // Taken before the handles are closed, so that the number and description rethrown below
        // are those of the original failure.
        const Error e = caughtError();
        db.CloseResultset(resultset, false);
        db.CloseQuery(query, false);
        // Keeps the error number and puts the table's name in front of the description. The
        // exception leaves readCatalogue as well, so a caller gets either a whole catalogue or
        // none.
        throw Error(e.number(), std::string("cannot read ") + table + ": " + e.description());
    }
    db.CloseResultset(resultset, false);
    db.CloseQuery(query, false);
}

// The rows of a usage query: a code and a count, both read as text.
std::vector<UsageCount> readUsageCounts(Database& db, const char* codeColumn, int32_t codeType,
                                        const std::string& statement) {
    // Each statement passed in must name its count column UsageRows and return the code under
    // codeColumn, since the loop reads the two by those names.
    std::vector<UsageCount> counts;
    int16_t query = 0;
    int16_t resultset = 0;
    try {
        query = db.BuildQuery(0, statement, {});
        resultset = db.Query(1, query);
        while (!db.Eof(resultset)) {
            // A Null code does turn up here: a comparison with Null is never true, so NOT EXISTS
            // keeps such usage rows, and GROUP BY gathers them into one group. It is listed under
            // the word Null.
            const Value code = db.GetField(resultset, codeColumn, codeType);
            // The count stays text because the rules only print it, apart from comparing it with
            // "1" to choose the singular wording.
            counts.push_back({code.isNull() ? std::string("Null") : code.toText(),
                              db.GetField(resultset, "UsageRows", dbtype::kText).toText()});
            db.MoveNext(resultset);
        }
    } catch (...) {
        const Error e = caughtError();
        db.CloseResultset(resultset, false);
        db.CloseQuery(query, false);
        throw Error(e.number(), "cannot read tblUseSummary: " + e.description());
    }
    db.CloseResultset(resultset, false);
    db.CloseQuery(query, false);
    return counts;
}

// Fills one item column by column and goes on after a failure, so a row with several bad columns
// has all of them noted. Numbers, dates and amounts stay as Value to keep a Null visible; the
// rules put the loader's default in its place when they need a number.
void readRateItem(RowReader& r, RateItemRow& row) {
    typRateItem& i = row.item;
    const Value key = r.value("RateItemKey", dbtype::kKey);
    row.key = key.isNull() ? std::string() : key.toText();
    i.RateID = r.text("RateID");
    i.Sequence = r.value("Sequence", dbtype::kInt32);
    i.Description = r.text("Description");
    i.RateItemType = r.text("RateItemType");
    // Null has to survive here: item-status words a missing Status (read as 1) differently from a
    // stored one, and only a stored 0 makes an item active.
    i.Status = r.value("Status", dbtype::kInt16);
    i.StartDate = r.value("StartDate", dbtype::kDate);
    i.EndDate = r.value("EndDate", dbtype::kDate);
    i.RateCategory = r.text("RateCategory");
    i.RatePriority = r.value("RatePriority", dbtype::kInt32);
    // A missing start period counts as 9999 in the rules, while a missing or 0 end period leaves
    // the item open-ended; storing 0 for Null here would turn "from period 9999" into "from period
    // 0".
    i.StartRatePeriod = r.value("StartRatePeriod", dbtype::kInt16);
    i.EndRatePeriod = r.value("EndRatePeriod", dbtype::kInt16);
    i.RatePeriodInterval = r.value("RatePeriodInterval", dbtype::kInt16);
    i.ServiceType = r.text("ServiceType");
    i.ServiceMinimum = r.value("ServiceMinimum", dbtype::kInt32);
    i.ServiceMaximum = r.value("ServiceMaximum", dbtype::kInt32);
    i.ServiceTierOverrideFlag = r.flag("ServiceTierOverrideFlag");
    i.PrepaidFlag = r.flag("PrepaidFlag");
    i.ProrateFlag = r.flag("ProrateFlag");
    i.UseQuantityFlag = r.flag("UseQuantityFlag");
    i.QuantityInfoCode = r.text("QuantityInfoCode");
    i.QuantityMinimum = r.value("QuantityMinimum", dbtype::kInt32);
    i.QuantityMaximum = r.value("QuantityMaximum", dbtype::kInt32);
    i.QuantityTierOverrideFlag = r.flag("QuantityTierOverrideFlag");
    i.QuantityIncrement = r.value("QuantityIncrement", dbtype::kInt32);
    i.BalanceType = r.text("BalanceType");
    i.UnitAmount = r.value("UnitAmount", dbtype::kDouble);
    i.AccountCode = r.text("AccountCode");
    i.CurrencyAmount = r.value("CurrencyAmount", dbtype::kMoney);
    i.UnitType = r.text("UnitType");
    i.CalcByDayFlag = r.flag("CalcByDayFlag");
    i.UnitMinimum = r.value("UnitMinimum", dbtype::kDouble);
    i.UnitMaximum = r.value("UnitMaximum", dbtype::kDouble);
    i.UnitTierOverrideFlag = r.flag("UnitTierOverrideFlag");
    i.UnitIncrement = r.value("UnitIncrement", dbtype::kDouble);
    i.CurrencyAmountModifier = r.value("CurrencyAmountModifier", dbtype::kDouble);
    i.MinRateCategory = r.text("MinRateCategory");
    i.MinStartRatePeriodInfoCode = r.text("MinStartRatePeriodInfoCode");
    i.MinEndRatePeriodInfoCode = r.text("MinEndRatePeriodInfoCode");
    i.MinCurrencyAmountInfoCode = r.text("MinCurrencyAmountInfoCode");
    // Has to stay last: a column read after this line could fail without marking the row
    // unreadable.
    row.readable = r.ok();
}

}  // namespace

// Builds the catalogue in one local object. Each callback appends its row to c, and readTable adds
// the unreadable fields to the same c, so these places come out in the order the tables are read.
Catalogue readCatalogue(Database& db) {
    Catalogue c;
    // In the order Initialize loads them, with the loaders' statements.
    readTable(db, "tblAccount", "SELECT * FROM tblAccount ORDER BY AccountCode", "Unable to load accounts.",
              c, [&](RowReader& r) {
                  // The reference stays valid while the callback runs because it appends just this
                  // one row; the vector can move its rows only at the next call.
                  AccountRow& row = c.accounts.emplace_back();
                  // Read first because it decides how the rest is read. A Null or unconvertible
                  // Status comes back as "" and is treated as not active.
                  row.Status = r.name("Status", dbtype::kText);
                  // Only active accounts are loaded, so only theirs can fail the load.
                  if (row.Status != "A") {
                      // Read without noting failures, and readable keeps its default of true. The
                      // row is still needed: item-account-missing tells an inactive account from
                      // one that does not exist.
                      row.AccountCode = r.name("AccountCode", dbtype::kText);
                      return row.AccountCode;
                  }
                  row.AccountCode = r.text("AccountCode");
                  // The result is dropped on purpose. The column is read only so that a value that
                  // cannot be converted is noted; the same holds for the other bare reads below.
                  r.text("Description");
                  r.text("AccountType");
                  row.readable = r.ok();
                  return row.AccountCode;
              });
    readTable(db, "tblCurrency", "SELECT * FROM tblCurrency ORDER BY CurrencyCode",
              "Unable to load currencies.", c, [&](RowReader& r) {
                  CurrencyRow& row = c.currencies.emplace_back();
                  row.CurrencyCode = r.text("CurrencyCode");
                  r.text("Description");
                  row.DecimalPlaces = r.value("DecimalPlaces", dbtype::kInt16);
                  r.text("EditFormat");
                  row.DisplayFormat = r.text("DisplayFormat");
                  r.text("ReportFormat");
                  r.text("BillFormat");
                  row.readable = r.ok();
                  return row.CurrencyCode;
              });
    readTable(db, "tblRateMap", "SELECT * FROM tblRateMap ORDER BY RateMapKey", "Unable to load rate maps.",
              c, [&](RowReader& r) {
                  RateMapRow& row = c.rateMaps.emplace_back();
                  const Value key = r.value("RateMapKey", dbtype::kKey);
                  // A Null key becomes "", which readTable then shows as a pair of quotes in the
                  // finding.
                  row.key = key.isNull() ? std::string() : key.toText();
                  row.ServiceType = r.text("ServiceType");
                  row.ServicePeriod = r.text("ServicePeriod");
                  r.text("PackageID");
                  row.PromotionID = r.text("PromotionID");
                  row.RateID = r.text("RateID");
                  row.readable = r.ok();
                  return row.key;
              });
    readTable(db, "tblRate", "SELECT * FROM tblRate ORDER BY RateID", "Unable to load rates.", c,
              [&](RowReader& r) {
                  RateRow& row = c.rates.emplace_back();
                  r.value("RateKey", dbtype::kKey);
                  row.RateID = r.text("RateID");
                  r.text("Description");
                  r.text("Notes");
                  row.CurrencyCode = r.text("CurrencyCode");
                  row.readable = r.ok();
                  return row.RateID;
              });
    // The rules depend on this order. Of two items with equal RatePriority, item-never-wins takes
    // the earlier row as the winner: with the same RateID and Sequence, RateItemKey 9 comes before
    // 7 and so wins the tie.
    readTable(db, "tblRateItem", "SELECT * FROM tblRateItem ORDER BY RateID, Sequence, RateItemKey DESC",
              "Unable to load rate items.", c, [&](RowReader& r) {
                  RateItemRow& row = c.rateItems.emplace_back();
                  readRateItem(r, row);
                  return row.key;
              });
    readTable(db, "tblServiceInfo", "SELECT * FROM tblServiceInfo ORDER BY ServiceInfoCode",
              "Unable to load service info codes.", c, [&](RowReader& r) {
                  CodeRow& row = c.serviceInfoCodes.emplace_back();
                  row.code = r.text("ServiceInfoCode");
                  r.text("Description");
                  row.readable = r.ok();
                  return row.code;
              });
    readTable(db, "tblServicePeriod", "SELECT * FROM tblServicePeriod ORDER BY ServicePeriod",
              "Unable to load service periods.", c, [&](RowReader& r) {
                  ServicePeriodRow& row = c.servicePeriods.emplace_back();
                  r.value("ServicePeriodKey", dbtype::kKey);
                  row.ServicePeriod = r.text("ServicePeriod");
                  // Null is kept so that service-period-invalid can show the interval as "missing"
                  // while testing it as 1.
                  row.ServiceInterval = r.value("ServiceInterval", dbtype::kInt16);
                  row.ServiceIntervalUnit = r.text("ServiceIntervalUnit");
                  row.readable = r.ok();
                  return row.ServicePeriod;
              });
    readTable(db, "tblServiceType", "SELECT * FROM tblServiceType ORDER BY ServiceType",
              "Unable to load service types.", c, [&](RowReader& r) {
                  CodeRow& row = c.serviceTypes.emplace_back();
                  row.code = r.text("ServiceType");
                  r.text("Description");
                  row.readable = r.ok();
                  return row.code;
              });
    readTable(db, "tblPromotionServiceTypeMap",
              "SELECT * FROM tblPromotionServiceTypeMap ORDER BY PromotionID, ServiceType, ServicePeriod",
              "Unable to load promotion service type maps.", c, [&](RowReader& r) {
                  const std::string key = r.name("PromotionServiceTypeMapKey", dbtype::kKey);
                  // One entry per map row, so a promotion with three service types appears three
                  // times. The lookup built from this list accepts repeats and keeps the first
                  // spelling it meets.
                  c.promotionNames.push_back({r.text("PromotionID")});
                  r.text("ServiceType");
                  r.text("ServicePeriod");
                  r.text("Description");
                  return key;
              });
    readTable(db, "tblUnitType", "SELECT * FROM tblUnitType ORDER BY UnitType", "Unable to load unit types.",
              c, [&](RowReader& r) {
                  CodeRow& row = c.unitTypes.emplace_back();
                  row.code = r.text("UnitType");
                  r.text("Description");
                  r.text("UnitName");
                  row.readable = r.ok();
                  return row.code;
              });

    // Usage is summed by the exact unit type code and service key, so the
    // codes compare exactly here.
    c.usageUnknownUnitTypes = readUsageCounts(
        db, "UnitType", dbtype::kText,
        "SELECT UnitType, COUNT(*) AS UsageRows FROM tblUseSummary WHERE NOT EXISTS (SELECT 1 FROM "
        "tblUnitType WHERE tblUnitType.UnitType = tblUseSummary.UnitType) GROUP BY UnitType ORDER BY "
        "UnitType");
    // No list of services is kept in the catalogue, so the comparison with tblService is done
    // entirely by the database.
    c.usageUnknownServices = readUsageCounts(
        db, "ServiceKey", dbtype::kKey,
        "SELECT ServiceKey, COUNT(*) AS UsageRows FROM tblUseSummary WHERE NOT EXISTS (SELECT 1 FROM "
        "tblService WHERE tblService.ServiceKey = tblUseSummary.ServiceKey) GROUP BY ServiceKey ORDER BY "
        "ServiceKey");
    // Unit types first, so that the usage rows are counted only for the few
    // unit types no usage item prices.
    c.usageUnpricedUnitTypes = readUsageCounts(
        db, "UnitType", dbtype::kText,
        "SELECT UnitType, UsageRows FROM (SELECT tblUnitType.UnitType, (SELECT COUNT(*) FROM tblUseSummary "
        "WHERE tblUseSummary.UnitType = tblUnitType.UnitType) AS UsageRows FROM tblUnitType WHERE NOT EXISTS "
        "(SELECT 1 FROM tblRateItem WHERE tblRateItem.RateItemType = '4' AND tblRateItem.Status = 0 AND "
        "tblRateItem.UnitType = tblUnitType.UnitType)) AS Unpriced WHERE UsageRows > 0 ORDER BY UnitType");
    // A date is 10 characters as text; a longer one has a time of day (SQLite
    // keeps UseDate as text; a PostgreSQL date has none).
    c.usageTimesOfDay =
        readUsageCounts(db, "UnitType", dbtype::kText,
                        "SELECT UnitType, COUNT(*) AS UsageRows FROM tblUseSummary WHERE "
                        "LENGTH(CAST(UseDate AS TEXT)) > 10 GROUP BY UnitType ORDER BY UnitType");
    // The settings member is still empty here; the caller fills it when a settings file was given,
    // and the template and date format rules return at once without it.
    return c;
}

// The rating:: qualifier is required: the plain name would find this very function and call it
// without end.
RatingSettings readSettingsFile(const std::string& path) { return rating::readSettingsFile(path); }

}  // namespace rating::cli::lint
