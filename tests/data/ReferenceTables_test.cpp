// The keyed reference tables: accounts, currencies, service periods, service
// types, unit types and service information codes. Fields and their defaults
// for Null, case-blind lookups, duplicate keys failing the load, read once
// unless forced, and each loader's message with its handles still closed.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "data/modDBAccount.h"
#include "data/modDBCurrency.h"
#include "data/modDBServiceInfo.h"
#include "data/modDBServicePeriod.h"
#include "data/modDBServiceType.h"
#include "data/modDBUnitType.h"
#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DataTest;
using testing::duplicateKey;
using testing::injected;
using testing::Method;

// Tests follow one path: insert() puts rows in the tables, attach() comes before the first load,
// and a loader called with true then fills the collection the checks read. An insert() made after
// attach() is seen by the next forced load.
class ReferenceTablesTest : public DataTest {};

TEST_P(ReferenceTablesTest, LoadsCurrencyFieldsAndDefaultsNullDecimalPlacesToZero) {
    insert("tblCurrency", {{"CurrencyCode", Value("USD")},
                           {"Description", Value("US dollar")},
                           {"DecimalPlaces", Value(int16_t{2})},
                           {"EditFormat", Value("#,##0.00")},
                           {"DisplayFormat", Value("$#,##0.00")},
                           {"ReportFormat", Value("r")},
                           {"BillFormat", Value("b")}});
    // DecimalPlaces is stored as an explicit Null here, while the description and format columns
    // are simply left out of the row.
    insert("tblCurrency", {{"CurrencyCode", Value("EUR")}, {"DecimalPlaces", Value::null()}});
    attach();
    ASSERT_TRUE(blnInitializeCurrencies(true));
    // Stops the test if a row is missing, because the checks below index positions 1 and 2.
    // Positions start at 1.
    ASSERT_EQ(Currencies().count(), 2);
    // Ordered by code: EUR first.
    const typCurrency& eur = Currencies()[1];
    EXPECT_EQ(eur.CurrencyCode, "EUR");
    // The type is checked as well as the number, so a default of zero held in another type would
    // fail.
    EXPECT_EQ(eur.DecimalPlaces.type(), Value::Type::Int16);
    EXPECT_EQ(eur.DecimalPlaces.toInt16(), 0);
    EXPECT_EQ(eur.DisplayFormat, "");
    const typCurrency& usd = Currencies()[2];
    EXPECT_EQ(usd.Description, "US dollar");
    EXPECT_EQ(usd.DecimalPlaces.toInt16(), 2);
    EXPECT_EQ(usd.EditFormat, "#,##0.00");
    EXPECT_EQ(usd.DisplayFormat, "$#,##0.00");
    EXPECT_EQ(usd.ReportFormat, "r");
    EXPECT_EQ(usd.BillFormat, "b");
}

// Each table gets a single row, so a hit can only be position 1 and a miss is 0.
TEST_P(ReferenceTablesTest, FindsCodesWithoutRegardToCaseButWithBlanks) {
    insert("tblCurrency", {{"CurrencyCode", Value("USD")}});
    // The key is 4 but the expected result below is 1: the find functions return a position in the
    // collection, not the stored key.
    insert("tblServicePeriod",
           {{"ServicePeriodKey", Value(int32_t{4})}, {"ServicePeriod", Value("Monthly")}});
    insert("tblServiceType", {{"ServiceType", Value("Phone")}});
    insert("tblUnitType", {{"UnitType", Value("Min")}});
    insert("tblServiceInfo", {{"ServiceInfoCode", Value("Qty")}});
    attach();
    ASSERT_TRUE(blnInitializeCurrencies(true));
    ASSERT_TRUE(blnInitializeServicePeriods(true));
    ASSERT_TRUE(blnInitializeServiceTypes(true));
    ASSERT_TRUE(blnInitializeUnitTypes(true));
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    // One lookup per entry. The find functions share a signature, so a single loop can drive them
    // all.
    struct Case {
        const char* name;
        std::function<int32_t(const std::string&)> find;
        const char* code;
        int32_t expected;
    };
    const Case cases[] = {
        {"currency lower case", lngFindCurrency, "usd", 1},
        {"currency with a blank", lngFindCurrency, "USD ", 0},
        {"currency unknown", lngFindCurrency, "EUR", 0},
        {"service period upper case", lngFindServicePeriod, "MONTHLY", 1},
        {"service type lower case", lngFindServiceType, "phone", 1},
        {"unit type upper case", lngFindUnitType, "MIN", 1},
        {"unit type with a leading blank", lngFindUnitType, " Min", 0},
        {"service info code", lngFindServiceInfoCode, "QTY", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.find(c.code), c.expected);
    }
}

TEST_P(ReferenceTablesTest, LoadsServicePeriodsWithIntervalDefaultOne) {
    insert("tblServicePeriod", {{"ServicePeriodKey", Value(int32_t{7})},
                                {"ServicePeriod", Value("Q")},
                                {"ServiceInterval", Value(int16_t{3})},
                                {"ServiceIntervalUnit", Value("m")}});
    // No interval is given, and the load must turn that into 1, unlike the decimal places of a
    // currency, which become 0.
    insert("tblServicePeriod", {{"ServicePeriodKey", Value(int32_t{8})}, {"ServicePeriod", Value("X")}});
    attach();
    ASSERT_TRUE(blnInitializeServicePeriods(true));
    // Rows are reached through the lookup and not by a fixed position, so this test does not
    // depend on the order in which periods are loaded.
    const typServicePeriod& q = ServicePeriods()[lngFindServicePeriod("Q")];
    EXPECT_EQ(q.ServicePeriodKey.toInt32(), 7);
    EXPECT_EQ(q.ServiceInterval.toInt16(), 3);
    EXPECT_EQ(q.ServiceIntervalUnit, "m");
    const typServicePeriod& x = ServicePeriods()[lngFindServicePeriod("X")];
    EXPECT_EQ(x.ServiceInterval.type(), Value::Type::Int16);
    EXPECT_EQ(x.ServiceInterval.toInt16(), 1);
}

TEST_P(ReferenceTablesTest, LoadsOnlyActiveAccounts) {
    insert("tblAccount", {{"AccountCode", Value("4000")},
                          {"Description", Value("Sales")},
                          {"AccountType", Value("R")},
                          {"Status", Value("A")}});
    // This row has the status that must be filtered out. If it got through, the count below would
    // be 3 instead of 2.
    insert("tblAccount", {{"AccountCode", Value("4100")}, {"Status", Value("I")}});
    // Inserted last but expected at position 1, which shows that accounts are ordered by code and
    // not by insertion.
    insert("tblAccount", {{"AccountCode", Value("3000")}, {"Status", Value("A")}});
    attach();
    ASSERT_TRUE(blnInitializeAccounts(true));
    ASSERT_EQ(Accounts().count(), 2);
    EXPECT_EQ(Accounts()[1].AccountCode, "3000");
    EXPECT_EQ(Accounts()[2].AccountCode, "4000");
    EXPECT_EQ(Accounts()[2].Description, "Sales");
    EXPECT_EQ(Accounts()[2].AccountType, "R");
}

TEST_P(ReferenceTablesTest, LoadsUnitTypesServiceTypesAndServiceInfoCodes) {
    insert("tblUnitType",
           {{"UnitType", Value("MIN")}, {"Description", Value("Minutes")}, {"UnitName", Value("min")}});
    insert("tblServiceType", {{"ServiceType", Value("CELL")}, {"Description", Value("Cell phone")}});
    insert("tblServiceInfo", {{"ServiceInfoCode", Value("QTY")}, {"Description", Value("Quantity")}});
    attach();
    ASSERT_TRUE(blnInitializeUnitTypes(true));
    ASSERT_TRUE(blnInitializeServiceTypes(true));
    ASSERT_TRUE(blnInitializeServiceInfo(true));
    EXPECT_EQ(UnitTypes()[1].Description, "Minutes");
    EXPECT_EQ(UnitTypes()[1].UnitName, "min");
    EXPECT_EQ(ServiceTypes()[1].Description, "Cell phone");
    std::string d;
    EXPECT_TRUE(blnGetServiceInfoDescription("qty", d));
    EXPECT_EQ(d, "Quantity");
    // Plants a leftover value, so the check after the next call proves that an unknown code
    // empties the output instead of leaving it alone.
    d = "old";
    // An unknown code still returns true. The result alone therefore does not tell a caller
    // whether the code exists.
    EXPECT_TRUE(blnGetServiceInfoDescription("NONE", d));
    EXPECT_EQ(d, "");
}

TEST_P(ReferenceTablesTest, AnEmptyTableLoadsWithCountZero) {
    attach();
    ASSERT_TRUE(blnInitializeCurrencies(true));
    ASSERT_TRUE(blnInitializeUnitTypes(true));
    EXPECT_EQ(Currencies().count(), 0);
    EXPECT_EQ(UnitTypes().count(), 0);
    EXPECT_EQ(lngFindCurrency("USD"), 0);
    // An empty code asked of an empty collection is an ordinary miss and gives 0.
    EXPECT_EQ(lngFindUnitType(""), 0);
}

// One loader with the table and key column that will hold the clashing codes. The message is only
// the loader's own text; duplicateKey() builds the full expected error from it.
struct DuplicateCase {
    const char* name;
    const char* table;
    const char* column;
    std::function<bool()> load;
    const char* message;
};

TEST_P(ReferenceTablesTest, CodesThatDifferOnlyInCaseFailTheLoad) {
    const DuplicateCase cases[] = {
        {"currencies", "tblCurrency", "CurrencyCode", [] { return blnInitializeCurrencies(true); },
         "Unable to load currencies."},
        {"service periods", "tblServicePeriod", "ServicePeriod",
         [] { return blnInitializeServicePeriods(true); }, "Unable to load service periods."},
        {"service types", "tblServiceType", "ServiceType", [] { return blnInitializeServiceTypes(true); },
         "Unable to load service types."},
        {"unit types", "tblUnitType", "UnitType", [] { return blnInitializeUnitTypes(true); },
         "Unable to load unit types."},
        {"service info codes", "tblServiceInfo", "ServiceInfoCode",
         [] { return blnInitializeServiceInfo(true); }, "Unable to load service info codes."},
    };
    // All five tables get their clashing pair before any load runs. Each loader is then called and
    // checked separately, so one failing table does not hide another.
    for (const DuplicateCase& c : cases) {
        insert(c.table, {{c.column, Value("abc")}});
        insert(c.table, {{c.column, Value("ABC")}});
    }
    attach();
    for (const DuplicateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the text left by the previous case, so the message checked below must come from
        // this load. The counts are reset for the same reason.
        clearErrorMessage();
        db().resetCounts();
        EXPECT_FALSE(c.load());
        EXPECT_EQ(strErrorMessage(), duplicateKey(c.message));
        // The handles of the table read are closed after the failure.
        EXPECT_TRUE(db().openResultsets().empty());
        // Exactly one close also shows that the service type loader stops at the duplicate. It
        // reads the promotion map with a second query, and getting that far would make the count
        // 2.
        EXPECT_EQ(db().count(Method::CloseQuery), 1);
    }
}

// Letter case beyond ASCII: a code is found, and refused as a duplicate at
// load, whatever the case of its accented or non-Latin letters.
TEST_P(ReferenceTablesTest, CodesMatchWithoutRegardToCaseBeyondAscii) {
    attach();
    // A row describes a full round: fill the table, load it, then look one code up. When the load
    // is meant to fail, the asked code is not used and stays empty.
    struct Row {
        const char* name;
        std::vector<const char*> stored;  // the service types in the table
        const char* asked;
        bool loads;
        const char* found;  // the type found, nullptr for none
    };
    // Stored and asked spellings differ in most rows, and the stored one is expected back. The
    // last row shows that letters are compared without expanding them: if sharp s were folded to
    // ss, STRAßE and STRASSE would be one key and the load would fail.
    const Row rows[] = {
        {"an accented type asked in lower case", {"TÉLÉ"}, "télé", true, "TÉLÉ"},
        {"asked in mixed case", {"télé"}, "Télé", true, "télé"},
        {"Greek", {"ΚΙΝΗΤΌ"}, "κινητό", true, "ΚΙΝΗΤΌ"},
        {"Cyrillic", {"СВЯЗЬ"}, "связь", true, "СВЯЗЬ"},
        {"another letter is another code", {"TÉLÉ"}, "TELE", true, nullptr},
        {"types alike but for case are one key", {"Télé", "TÉLÉ"}, "", false, nullptr},
        {"alike but for Greek case", {"ΚΙΝΗΤΌ", "κινητό"}, "", false, nullptr},
        {"sharp s and ss are two keys", {"STRAßE", "STRASSE"}, "straße", true, "STRAßE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the table between rounds. Otherwise "télé" from the second row would meet "TÉLÉ"
        // from the first and fail the load as a duplicate.
        testing::executeSql(raw(), "DELETE FROM tblServiceType");
        for (const char* type : row.stored) insert("tblServiceType", {{"ServiceType", Value(type)}});
        clearErrorMessage();
        EXPECT_EQ(blnInitializeServiceTypes(true), row.loads);
        // A refused load ends the round after its message is checked, since there is no lookup
        // result to expect.
        if (!row.loads) {
            EXPECT_EQ(strErrorMessage(), duplicateKey("Unable to load service types."));
            continue;
        }
        const int32_t p = lngFindServiceType(row.asked);
        // The position is tested before it is used as an index, so a miss is reported as a plain
        // failure instead of reading element 0.
        if (row.found == nullptr)
            EXPECT_EQ(p, 0);
        else if (p > 0)
            EXPECT_EQ(ServiceTypes()[p].ServiceType, row.found);
        else
            ADD_FAILURE() << "not found";
    }
}

TEST_P(ReferenceTablesTest, ADuplicateCurrencyStopsStartUpWithItsMessage) {
    insert("tblCurrency", {{"CurrencyCode", Value("USD")}});
    insert("tblCurrency", {{"CurrencyCode", Value("usd")}});
    insert("tblUnitType", {{"UnitType", Value("MIN")}});
    std::string result;
    // Starts at -1 so that the final check for 0 also fails if the callback never runs.
    int unitTypeReads = -1;
    // The results are captured by reference and checked after the callback, once Terminate() has
    // run. attach() is not called here because Initialize() is handed the database itself.
    testing::withFreshState([&] {
        Main main;
        result = main.Initialize(db_, "", "tester");
        // Read before Terminate(), so the figure covers start-up alone. Zero means that start-up
        // ended at the currencies without reading the unit types.
        unitTypeReads = db().builtCount("tblUnitType");
        main.Terminate();
    });
    EXPECT_EQ(result, duplicateKey("Unable to load currencies."));
    EXPECT_EQ(unitTypeReads, 0);
}

TEST_P(ReferenceTablesTest, ReadsATableOnceUnlessForced) {
    insert("tblCurrency", {{"CurrencyCode", Value("USD")}});
    attach();
    ASSERT_TRUE(blnInitializeCurrencies(true));
    // Drops the calls made by the forced load above, so that the zero expected below covers only
    // the unforced ones.
    db().resetCounts();
    EXPECT_TRUE(blnInitializeCurrencies(false));
    // Only currencies were forced in this test. Zero calls here and in the next four lines
    // therefore also require these tables to count as read once attach() has returned.
    EXPECT_TRUE(blnInitializeAccounts(false));
    EXPECT_TRUE(blnInitializeServicePeriods(false));
    EXPECT_TRUE(blnInitializeServiceTypes(false));
    EXPECT_TRUE(blnInitializeUnitTypes(false));
    EXPECT_TRUE(blnInitializeServiceInfo(false));
    EXPECT_EQ(db().totalCalls(), 0);
    // EUR sorts before USD, so the reload moves USD from position 1 to 2. A position kept from
    // before a forced load may point at another row afterwards.
    insert("tblCurrency", {{"CurrencyCode", Value("EUR")}});
    EXPECT_TRUE(blnInitializeCurrencies(true));
    EXPECT_EQ(db().builtCount("tblCurrency"), 1);
    EXPECT_EQ(Currencies().count(), 2);
    EXPECT_EQ(lngFindCurrency("EUR"), 1);
    EXPECT_EQ(lngFindCurrency("USD"), 2);
}

// Pairs a loader with the statement to break. Two cases can share a loader, as service types and
// promotion maps do, and then only the statement text decides which message is expected.
struct FailureCase {
    const char* name;
    std::function<bool()> load;
    const char* statement;  // a piece of the statement text
    const char* message;
};

TEST_P(ReferenceTablesTest, EachLoaderReportsItsMessageAndClosesItsHandles) {
    // Every table needs at least one row. With an empty table the load would not get as far as
    // reading a field, and that injected failure would never fire.
    insert("tblAccount", {{"AccountCode", Value("1")}});
    insert("tblCurrency", {{"CurrencyCode", Value("USD")}});
    insert("tblServicePeriod", {{"ServicePeriod", Value("M")}});
    insert("tblServiceType", {{"ServiceType", Value("T")}});
    insert("tblPromotionServiceTypeMap", {{"PromotionID", Value("P")}});
    insert("tblUnitType", {{"UnitType", Value("U")}});
    insert("tblServiceInfo", {{"ServiceInfoCode", Value("I")}});
    attach();
    // For the promotion maps the service type query has to succeed first, so the fragment must
    // match only the later statement. The longer fragments name the table together with the ORDER
    // that follows it.
    const FailureCase cases[] = {
        {"accounts", [] { return blnInitializeAccounts(true); }, "tblAccount", "Unable to load accounts."},
        {"currencies", [] { return blnInitializeCurrencies(true); }, "tblCurrency",
         "Unable to load currencies."},
        {"service periods", [] { return blnInitializeServicePeriods(true); }, "tblServicePeriod",
         "Unable to load service periods."},
        {"service types", [] { return blnInitializeServiceTypes(true); }, "tblServiceType ORDER",
         "Unable to load service types."},
        {"promotion maps", [] { return blnInitializeServiceTypes(true); }, "tblPromotionServiceTypeMap",
         "Unable to load promotion service type maps."},
        {"unit types", [] { return blnInitializeUnitTypes(true); }, "tblUnitType",
         "Unable to load unit types."},
        {"service info codes", [] { return blnInitializeServiceInfo(true); }, "FROM tblServiceInfo ORDER",
         "Unable to load service info codes."},
    };
    // Three points of failure for seven cases give 21 runs: opening the query, copying a field of
    // the row, and stepping past it.
    for (Method failing : {Method::Query, Method::GetField, Method::MoveNext}) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " failing in " + testing::methodName(failing));
            // Removes the failure set by the previous case. If the one for service types stayed
            // active, the promotion map case, which calls the same loader, would stop too early
            // with the wrong message.
            db().clearFailures();
            db().failOnStatement(failing, c.statement);
            clearErrorMessage();
            db().resetCounts();
            EXPECT_FALSE(c.load());
            EXPECT_EQ(strErrorMessage(), injected(c.message));
            EXPECT_TRUE(db().openResultsets().empty());
            // Both closes ran: the result set (0 when the query itself failed), then the query.
            ASSERT_FALSE(db().closedResultsets().empty());
            // The last close is the one to look at, because the promotion map case has already
            // closed the result set of the service types. A query that failed has no result set,
            // yet the close still runs, with handle 0.
            if (failing == Method::Query) {
                EXPECT_EQ(db().closedResultsets().back(), 0);
            }
            // At least one and not exactly one: the promotion map case closes the service type
            // query as well as its own.
            EXPECT_GE(db().count(Method::CloseQuery), 1);
        }
    }
    // The failure set by the last run would otherwise still be active when the test ends.
    db().clearFailures();
}

TEST_P(ReferenceTablesTest, AFailedLoadKeepsTheRowsReadBeforeAndItsFlag) {
    insert("tblUnitType", {{"UnitType", Value("A")}});
    insert("tblUnitType", {{"UnitType", Value("B")}});
    attach();
    ASSERT_TRUE(blnInitializeUnitTypes(true));
    // The step after the first row fails, so A is already stored and B is never reached.
    db().failOnStatement(Method::MoveNext, "tblUnitType");
    EXPECT_FALSE(blnInitializeUnitTypes(true));
    // The earlier load held two rows. A count of 1 shows that a forced load empties the collection
    // first and does not restore the old rows when it fails.
    EXPECT_EQ(UnitTypes().count(), 1);
    EXPECT_EQ(lngFindUnitType("A"), 1);
    // The flag stays set from the earlier load.
    db().clearFailures();
    db().resetCounts();
    // Returns true without touching the database although only A is held. True from an unforced
    // call means that the table was loaded at some time, so getting B back takes a forced load.
    EXPECT_TRUE(blnInitializeUnitTypes(false));
    EXPECT_EQ(db().totalCalls(), 0);
}

// Runs every test above once for each name in backendNames(), with backendTestName forming the
// suffix that tells the runs apart.
INSTANTIATE_TEST_SUITE_P(Backends, ReferenceTablesTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
