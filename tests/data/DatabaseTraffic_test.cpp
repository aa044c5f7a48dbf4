// The data layer's traffic with the database object, call by call: every
// statement start-up builds with its parameter declarations and in which
// order, the order in which each read or write sets its parameters, the
// constant arguments (0 to BuildQuery, 1 to Query, false to the closes), and
// the result set a parent lookup of a Null key still closes with handle 0.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/modDBServiceInfo.h"
#include "data/modDBServiceTypeCount.h"
#include "data/modDBUsage.h"
#include "data/modDBUsageBalance.h"
#include "support/DataFixture.h"

namespace rating {
namespace {

using testing::DatabaseWrapper;
using testing::DataTest;
using testing::SettingsFile;
using testing::withFreshState;

// A declaration or a parameter value as text: "name/type/initial" with Null
// written as NULL and the Value type tag, so "0" of a 16-bit integer and "0" of
// a double differ.
std::string tagged(const Value& v) {
    // Null is handled before the type is looked at, so a Null has no tag and differs from an empty
    // string, which reads "str:".
    if (v.isNull()) return "NULL";
    const char* tag = "";
    switch (v.type()) {
        case Value::Type::Int16:
            tag = "i16:";
            break;
        case Value::Type::Int32:
            tag = "i32:";
            break;
        case Value::Type::Double:
            tag = "dbl:";
            break;
        case Value::Type::Money:
            tag = "cur:";
            break;
        case Value::Type::Date:
            tag = "dat:";
            break;
        case Value::Type::String:
            tag = "str:";
            break;
        // Types without a tag show as their bare text, so a new type that must be told apart from
        // others needs a case of its own here.
        default:
            break;
    }
    return tag + v.toText();
}

// Records what the component asks of the database object, then forwards it.
class RecordingDatabase : public DatabaseWrapper {
public:
    // Holds one BuildQuery call. The tests write their expected lists in the same type, so both
    // sides compare field by field.
    struct Built {
        std::string statement;
        std::vector<std::string> declarations;  // "name/type/initial"
    };
    using DatabaseWrapper::DatabaseWrapper;

    // Notes the statement and its declarations before forwarding, so a build that fails in the
    // database is still on record. The handle is known only afterwards, which is why the text is
    // filed under it last.
    int16_t BuildQuery(int16_t option, const std::string& statement,
                       const std::vector<QueryParameter>& parameters) override {
        options.push_back("BuildQuery " + std::to_string(option));
        Built b{statement, {}};
        for (const QueryParameter& p : parameters)
            b.declarations.push_back(p.name + "/" + std::to_string(p.type) + "/" + tagged(p.initial));
        built.push_back(b);
        const int16_t h = DatabaseWrapper::BuildQuery(option, statement, parameters);
        // A handle given out again simply takes the text of its newest statement.
        text[h] = statement;
        return h;
    }
    // The query handle is left out of the record. Parameters of successive statements therefore
    // run together in one list, and the expected lists show where one statement ends only by their
    // names.
    void SetParameter(int16_t query, const std::string& name, const Value& value) override {
        sets.push_back(name + "=" + tagged(value));
        DatabaseWrapper::SetParameter(query, name, value);
    }
    int16_t Query(int32_t option, int16_t query) override {
        options.push_back("Query " + std::to_string(option));
        const int16_t rs = DatabaseWrapper::Query(option, query);
        // The result set takes over the statement's text rather than the query handle, so its
        // reads stay with the right statement even if that handle is closed and given out again.
        resultsetText[rs] = text[query];
        return rs;
    }
    // Reads are filed by statement text, not by result set: the same statement run twice, or
    // returning two rows, appends to one list. The type code is the one asked for, whatever type
    // the value comes back with.
    Value GetField(int16_t resultset, const std::string& column, int32_t type) override {
        fields[resultsetText[resultset]].push_back(column + "/" + std::to_string(type));
        return DatabaseWrapper::GetField(resultset, column, type);
    }
    // The handle is kept as passed, including 0, which the test of a Null parent lookup looks for.
    void CloseResultset(int16_t resultset, bool flag) override {
        options.push_back(std::string("CloseResultset ") + (flag ? "true" : "false"));
        closed.push_back(resultset);
        DatabaseWrapper::CloseResultset(resultset, flag);
    }
    void CloseQuery(int16_t query, bool flag) override {
        options.push_back(std::string("CloseQuery ") + (flag ? "true" : "false"));
        DatabaseWrapper::CloseQuery(query, flag);
    }
    // Forgets the calls but keeps text and resultsetText. Queries built at start-up stay in use
    // after a reset, and without those maps their later reads would be filed under an empty
    // statement.
    void reset() {
        fields.clear();
        built.clear();
        sets.clear();
        options.clear();
        closed.clear();
    }

    std::vector<Built> built;
    std::vector<std::string> sets;  // "name=value" in call order
    // The call's name and its constant argument, such as "Query 1" or "CloseQuery false".
    std::vector<std::string> options;
    std::vector<int16_t> closed;
    // Statement text by query handle, filled by BuildQuery. The map after it holds the same text
    // by result set handle, filled by Query, and GetField looks the text up there.
    std::map<int16_t, std::string> text;
    std::map<int16_t, std::string> resultsetText;
    // The columns read (column/type code), in order, per statement text.
    std::map<std::string, std::vector<std::string>> fields;
};

// Runs the component on a recorder wrapped around the database of the base fixture, with two
// services of customer 1: service 10, whose parent is 20, and service 20, which has no parent. A
// test either calls start, which leaves the recorder empty, or starts the component itself when
// the start-up traffic is what it checks.
class DatabaseTrafficTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        recorder_ = std::make_shared<RecordingDatabase>(raw_);
        // Both services are of type CELL with status A, one of the statuses the count and list
        // statements accept. The count therefore returns one row for the type and the list returns
        // two rows.
        insert("tblService", {{"ServiceKey", Value(int32_t{10})},
                              {"CustomerKey", Value(int32_t{1})},
                              {"ServiceType", Value("CELL")},
                              {"Status", Value("A")},
                              {"ParentServiceKey", Value(int32_t{20})}});
        insert("tblService", {{"ServiceKey", Value(int32_t{20})},
                              {"CustomerKey", Value(int32_t{1})},
                              {"ServiceType", Value("CELL")},
                              {"Status", Value("A")},
                              {"ParentServiceKey", Value::null()}});
    }
    void TearDown() override {
        // Empties the usage cache before the base fixture goes away, so that usage read from this
        // test's database cannot answer a lookup in the next test.
        clearUsageCache();
        DataTest::TearDown();
    }
    // Starts the component on the recorder with the UseChargeStatus setting.
    void start(bool useChargeStatus) {
        // The settings object is kept in a member so that it lives as long as the component may
        // need its file; another start replaces it.
        settings_ = std::make_unique<SettingsFile>(std::string("[Rating]\nUseChargeStatus=") +
                                                   (useChargeStatus ? "1" : "0") + "\n");
        testing::startComponent(recorder_, settings_->path());
        clearErrorMessage();
        clearUsageCache();
        // Comes last, so that the statements and reads of start-up are gone and the test sees just
        // the calls it makes itself.
        recorder_->reset();
    }
    std::shared_ptr<RecordingDatabase> recorder_;
    std::unique_ptr<SettingsFile> settings_;
};

// Shared by the two statements that read usage between two dates. Each entry is name, type code
// and initial value; "str:" with nothing after it is an empty string, where the other parameters
// start as Null.
const std::vector<std::string> kUsagePeriodDeclarations = {
    "Service Key/11/NULL", "Parent Service Key/12/NULL", "Unit Type/1/str:", "Period Start Date/6/NULL",
    "Period End Date/6/NULL"};
// The same without the start date, because the uncharged statements take whatever is still
// uncharged up to the end date. The update that flags usage as charged declares these parameters
// too.
const std::vector<std::string> kUsageUnchargedDeclarations = {
    "Service Key/11/NULL", "Parent Service Key/12/NULL", "Unit Type/1/str:", "Period End Date/6/NULL"};

TEST_P(DatabaseTrafficTest, StartUpBuildsEveryStatementWithItsDeclarationsInItsOrder) {
    withFreshState([&] {
        // Compared by position, so a statement added to start-up or moved within it needs the same
        // change here. Adjacent literals join into one text: where they are split does not matter,
        // but every space does. The usage statements use UNION ALL because UNION would drop equal
        // quantities of a service and its parent, and 3 and 3 would add up to 3. With a Null
        // parent key the second half matches no row, since nothing equals NULL in SQL.
        const std::vector<RecordingDatabase::Built> expected = {
            {"SELECT * FROM tblAccount WHERE Status = 'A' ORDER BY AccountCode", {}},
            {"SELECT * FROM tblCurrency ORDER BY CurrencyCode", {}},
            {"SELECT tblRateMap.*, tblRate.CurrencyCode FROM tblRateMap, tblRate WHERE (tblRateMap.RateID = "
             "tblRate.RateID) ORDER BY tblRateMap.ServiceType, tblRateMap.ServicePeriod, "
             "tblRateMap.PackageID, "
             "tblRateMap.PromotionID, tblRate.CurrencyCode, tblRateMap.RateMapKey",
             {}},
            {"SELECT * FROM tblRate ORDER BY RateID", {}},
            {"SELECT * FROM tblRateItem ORDER BY RateID, Sequence, RateItemKey DESC", {}},
            {"SELECT Response FROM tblServiceInfoResponse WHERE (ServiceKey = [Service Key]) AND "
             "(ServiceInfoCode = [Service Info Code])",
             {"Service Key/12/NULL", "Service Info Code/1/str:"}},
            {"SELECT * FROM tblServiceInfo ORDER BY ServiceInfoCode", {}},
            {"SELECT * FROM tblServicePeriod ORDER BY ServicePeriod", {}},
            {"SELECT * FROM tblServiceType ORDER BY ServiceType", {}},
            {"SELECT * FROM tblPromotionServiceTypeMap ORDER BY PromotionID, ServiceType, ServicePeriod", {}},
            {"SELECT tblService.ServiceType, COUNT(tblService.ServiceKey) AS ServiceTypeCount FROM "
             "tblService "
             "WHERE (tblService.CustomerKey = [Customer Key]) AND (tblService.Status IN ('R', 'N', 'O', "
             "'A')) "
             "GROUP BY tblService.ServiceType",
             {"Customer Key/11/NULL"}},
            {"SELECT tblService.ServiceKey FROM tblService WHERE (tblService.CustomerKey = [Customer Key]) "
             "AND "
             "(tblService.Status IN ('R', 'N', 'O', 'A')) AND (tblService.ServiceType = [Service Type]) "
             "ORDER BY "
             "tblService.StartDate, tblService.ServiceKey",
             {"Customer Key/11/NULL", "Service Type/1/str:"}},
            {"SELECT * FROM tblUnitType ORDER BY UnitType", {}},
            {"SELECT Quantity FROM tblUseSummary WHERE (ServiceKey = [Service Key]) AND (UnitType = [Unit Typ"
             "e]) AND (UseDate >= [Period Start Date]) AND (UseDate <= [Period End Date]) UNION ALL SELECT Qu"
             "antity FROM tblUseSummary WHERE (ServiceKey = [Parent Service Key]) AND (UnitType = [Unit Type]"
             ") AND (UseDate >= [Period Start Date]) AND (UseDate <= [Period End Date])",
             kUsagePeriodDeclarations},
            {"SELECT UseDate, Quantity FROM tblUseSummary WHERE (ServiceKey = [Service Key]) AND (UnitType = "
             "[Unit Type]) AND (UseDate >= [Period Start Date]) AND (UseDate <= [Period End Date]) UNION ALL "
             "SELECT UseDate, Quantity FROM tblUseSummary WHERE (ServiceKey = [Parent Service Key]) AND (Unit"
             "Type = [Unit Type]) AND (UseDate >= [Period Start Date]) AND (UseDate <= [Period End Date])",
             kUsagePeriodDeclarations},
            {"SELECT Quantity FROM tblUseSummary WHERE (ServiceKey = [Service Key]) AND (UnitType = [Unit Typ"
             "e]) AND (UseDate <= [Period End Date]) AND (ChargeStatus IS NULL) UNION ALL SELECT Quantity FRO"
             "M tblUseSummary WHERE (ServiceKey = [Parent Service Key]) AND (UnitType = [Unit Type]) AND (Use"
             "Date <= [Period End Date]) AND (ChargeStatus IS NULL)",
             kUsageUnchargedDeclarations},
            {"SELECT UseDate, Quantity FROM tblUseSummary WHERE (ServiceKey = [Service Key]) AND (UnitType = "
             "[Unit Type]) AND (UseDate <= [Period End Date]) AND (ChargeStatus IS NULL) UNION ALL SELECT Use"
             "Date, Quantity FROM tblUseSummary WHERE (ServiceKey = [Parent Service Key]) AND (UnitType = [Un"
             "it Type]) AND (UseDate <= [Period End Date]) AND (ChargeStatus IS NULL)",
             kUsageUnchargedDeclarations},
            {"UPDATE tblUseSummary SET ChargeStatus = '1' WHERE (ServiceKey IN ([Service Key], [Parent "
             "Service Key])) AND (UnitType = [Unit Type]) AND (UseDate <= [Period End Date]) AND "
             "(ChargeStatus IS NULL)",
             kUsageUnchargedDeclarations},
        };
        ASSERT_TRUE(testing::startComponent(recorder_)) << strErrorMessage();
        // Stops here on a different count, because the loop below indexes the recorded list by the
        // positions of the expected one.
        ASSERT_EQ(recorder_->built.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("statement " + std::to_string(i + 1) + ": " + expected[i].statement.substr(0, 40));
            EXPECT_EQ(recorder_->built[i].statement, expected[i].statement);
            EXPECT_EQ(recorder_->built[i].declarations, expected[i].declarations);
        }
        // The constant arguments: 0 to BuildQuery, 1 to Query, false to both closes.
        for (const std::string& call : recorder_->options) {
            SCOPED_TRACE(call);
            EXPECT_TRUE(call == "BuildQuery 0" || call == "Query 1" || call == "CloseResultset false" ||
                        call == "CloseQuery false");
        }
        blnTerminate();
    });
}

// The columns each read asks for, in order, with their type codes; each table
// holds one row (the service list two), so every list is one row's reads.
TEST_P(DatabaseTrafficTest, EveryReadAsksForItsColumnsInOrderWithTheirTypeCodes) {
    // The rows are in place before the component starts, as it reads these tables while starting.
    // They fill few columns, often just one, which is enough: the recorder notes which column is
    // asked for, whatever comes back.
    insert("tblAccount", {{"AccountCode", Value("4000")}});
    insert("tblCurrency", {{"CurrencyCode", Value("USD")}});
    insert("tblRate", {{"RateID", Value("R1")}, {"CurrencyCode", Value("USD")}});
    insert("tblRateMap", {{"RateID", Value("R1")}});
    insert("tblRateItem", {{"RateID", Value("R1")}});
    insert("tblServiceInfo", {{"ServiceInfoCode", Value("QTY")}});
    insert("tblServiceInfoResponse",
           {{"ServiceKey", Value(int32_t{10})}, {"ServiceInfoCode", Value("QTY")}, {"Response", Value("3")}});
    insert("tblServicePeriod", {{"ServicePeriod", Value("M")}});
    insert("tblServiceType", {{"ServiceType", Value("CELL")}});
    insert("tblPromotionServiceTypeMap", {{"PromotionID", Value("P")}});
    insert("tblUnitType", {{"UnitType", Value("MIN")}});
    // The date lies between the two dates used below, so both the read by period and the read by
    // day return this row.
    insert("tblUseSummary", {{"ServiceKey", Value(int32_t{10})},
                             {"UnitType", Value("MIN")},
                             {"UseDate", Value(Date::fromYmd(2024, 1, 5))},
                             {"Quantity", Value(3.0)}});
    withFreshState([&] {
        // Does not go through start, whose reset would throw away the reads of start-up that most
        // of the cases below compare.
        ASSERT_TRUE(testing::startComponent(recorder_)) << strErrorMessage();
        std::string response;
        ASSERT_TRUE(blnGetServiceInfoResponse(Value(int32_t{10}), "QTY", response));
        ASSERT_TRUE(blnLoadServiceTypeCounts(Value(int32_t{1}), true));
        ASSERT_TRUE(blnLoadServiceList(Value(int32_t{1}), "CELL", true));
        const Date from = Date::fromYmd(2024, 1, 1), to = Date::fromYmd(2024, 1, 31);
        // Without this, usage remembered from earlier could answer the load and the statement
        // would not run. The second clear, after both loads, leaves nothing behind for later
        // calls.
        clearUsageCache();
        // The last argument selects the statement: false reads quantities alone, true reads the
        // use date with each. The parent of service 10 is looked up for the first load and
        // remembered for the second, which is why ParentServiceKey is expected once.
        ASSERT_TRUE(blnLoadUsage(Value(int32_t{10}), "MIN", from, to, false));
        ASSERT_TRUE(blnLoadUsage(Value(int32_t{10}), "MIN", from, to, true));
        clearUsageCache();
        // Each piece must occur in one recorded statement only. "FROM tblRate ORDER" keeps its
        // ORDER so as not to match tblRateMap or tblRateItem, and "FROM tblServiceInfo ORDER" so
        // as not to match tblServiceInfoResponse. The service list has ServiceKey twice because it
        // returns two rows.
        const struct {
            const char* statement;  // a piece of the statement text
            std::vector<std::string> columns;
        } cases[] = {
            {"FROM tblAccount", {"AccountCode/1", "Description/1", "AccountType/1"}},
            {"FROM tblCurrency",
             {"CurrencyCode/1", "Description/1", "DecimalPlaces/2", "EditFormat/1", "DisplayFormat/1",
              "ReportFormat/1", "BillFormat/1"}},
            {"FROM tblRateMap, tblRate",
             {"RateMapKey/11", "ServiceType/1", "ServicePeriod/1", "PackageID/1", "PromotionID/1",
              "CurrencyCode/1", "RateID/1"}},
            {"FROM tblRate ORDER", {"RateKey/11", "RateID/1", "Description/1", "Notes/1", "CurrencyCode/1"}},
            {"FROM tblRateItem",
             {"RateItemKey/11",
              "RateID/1",
              "Sequence/3",
              "Description/1",
              "RateItemType/1",
              "Status/2",
              "StartDate/6",
              "EndDate/6",
              "RateCategory/1",
              "RatePriority/3",
              "StartRatePeriod/2",
              "EndRatePeriod/2",
              "RatePeriodInterval/2",
              "ServiceType/1",
              "ServiceMinimum/3",
              "ServiceMaximum/3",
              "ServiceTierOverrideFlag/9",
              "PrepaidFlag/9",
              "ProrateFlag/9",
              "UseQuantityFlag/9",
              "QuantityInfoCode/1",
              "QuantityMinimum/3",
              "QuantityMaximum/3",
              "QuantityTierOverrideFlag/9",
              "QuantityIncrement/3",
              "BalanceType/1",
              "UnitAmount/4",
              "AccountCode/1",
              "CurrencyAmount/5",
              "UnitType/1",
              "CalcByDayFlag/9",
              "UnitMinimum/4",
              "UnitMaximum/4",
              "UnitTierOverrideFlag/9",
              "UnitIncrement/4",
              "CurrencyAmountModifier/4",
              "MinRateCategory/1",
              "MinStartRatePeriodInfoCode/1",
              "MinEndRatePeriodInfoCode/1",
              "MinCurrencyAmountInfoCode/1"}},
            {"FROM tblServiceInfo ORDER", {"ServiceInfoCode/1", "Description/1"}},
            {"FROM tblServicePeriod",
             {"ServicePeriodKey/11", "ServicePeriod/1", "ServiceInterval/2", "ServiceIntervalUnit/1"}},
            {"FROM tblServiceType ORDER", {"ServiceType/1", "Description/1"}},
            {"FROM tblPromotionServiceTypeMap",
             {"PromotionID/1", "ServiceType/1", "ServicePeriod/1", "Description/1"}},
            {"FROM tblUnitType", {"UnitType/1", "Description/1", "UnitName/1"}},
            {"SELECT Response", {"Response/1"}},
            {"AS ServiceTypeCount", {"ServiceType/1", "ServiceTypeCount/3"}},
            {"SELECT tblService.ServiceKey", {"ServiceKey/11", "ServiceKey/11"}},
            {"SELECT ParentServiceKey", {"ParentServiceKey/12"}},
            {"SELECT Quantity", {"Quantity/4"}},
            {"SELECT UseDate, Quantity", {"UseDate/6", "Quantity/4"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.statement);
            // Gathers the columns of each statement that contains the piece. A statement that was
            // not read leaves this empty, and a piece that matches two statements joins their
            // columns, so both show up as a difference.
            std::vector<std::string> read;
            for (const auto& [statement, columns] : recorder_->fields)
                if (statement.find(c.statement) != std::string::npos)
                    read.insert(read.end(), columns.begin(), columns.end());
            EXPECT_EQ(read, c.columns);
        }
        blnTerminate();
    });
}

// One operation with the parameters it should set. The operation is a function so that it runs
// only after the loop has started the component with the case's own setting.
struct ParameterCase {
    const char* name;
    bool useChargeStatus;
    std::function<bool()> operation;
    std::vector<std::string> sets;  // "name=value" in call order
};

TEST_P(DatabaseTrafficTest, EachOperationSetsItsParametersInItsOrder) {
    const Date from = Date::fromYmd(2024, 1, 1), to = Date::fromYmd(2024, 1, 31);
    // Service 10 has service 20 as its parent; "alone" is service 20 itself, whose parent key is
    // Null.
    const Value service(int32_t{10}), alone(int32_t{20}), customer(int32_t{1});
    std::string response;
    // The order of the cases matters, since a looked-up parent outlives the restart between them.
    // In "usage by period" the first Service Key belongs to the parent lookup and the second to
    // the usage statement; the case by day then sets it once. The same holds for service 20 in the
    // two uncharged cases, after which flagging usage of service 10 looks its parent up again.
    // With the charge status in use, Period Start Date is not set.
    const ParameterCase cases[] = {
        {"service info response",
         false,
         [&] { return blnGetServiceInfoResponse(service, "QTY", response); },
         {"Service Key=i32:10", "Service Info Code=str:QTY"}},
        {"service type counts",
         false,
         [&] { return blnLoadServiceTypeCounts(customer, true); },
         {"Customer Key=i32:1"}},
        {"service list",
         false,
         [&] { return blnLoadServiceList(customer, "CELL", true); },
         {"Customer Key=i32:1", "Service Type=str:CELL"}},
        {"usage by period",
         false,
         [&] { return blnLoadUsage(service, "MIN", from, to, false); },
         {"Service Key=i32:10", "Service Key=i32:10", "Parent Service Key=i32:20", "Unit Type=str:MIN",
          "Period Start Date=dat:2024-01-01", "Period End Date=dat:2024-01-31"}},
        // The parent of the same service is remembered from the call before.
        {"usage by day",
         false,
         [&] { return blnLoadUsage(service, "MIN", from, to, true); },
         {"Service Key=i32:10", "Parent Service Key=i32:20", "Unit Type=str:MIN",
          "Period Start Date=dat:2024-01-01", "Period End Date=dat:2024-01-31"}},
        {"uncharged usage by period",
         true,
         [&] { return blnLoadUsage(alone, "MIN", from, to, false); },
         {"Service Key=i32:20", "Service Key=i32:20", "Parent Service Key=NULL", "Unit Type=str:MIN",
          "Period End Date=dat:2024-01-31"}},
        {"uncharged usage by day",
         true,
         [&] { return blnLoadUsage(alone, "MIN", from, to, true); },
         {"Service Key=i32:20", "Parent Service Key=NULL", "Unit Type=str:MIN",
          "Period End Date=dat:2024-01-31"}},
        {"flag charged usage",
         false,
         [&] { return blnFlagChargedUsage(service, "MIN", to); },
         {"Service Key=i32:10", "Service Key=i32:10", "Parent Service Key=i32:20", "Unit Type=str:MIN",
          "Period End Date=dat:2024-01-31"}},
        {"balance posting",
         false,
         [&] {
             // The posting sets ten parameters for three statements: two to read the balance,
             // three to update it, starting with the amount, and five to insert the history row.
             // The unit amount goes out as a double and the currency amount as money, which the
             // tags dbl and cur tell apart.
             typRateItem item;
             item.BalanceType = "MIN";
             item.UnitAmount = Value(60.0);
             item.CurrencyAmount = Value(Money::fromDouble(5.5));
             return blnPostUsageBalance(customer, to, item);
         },
         // The balance is read first, for the check that it stays finite.
         {"Customer Key=i32:1", "Balance Type=str:MIN", "Unit Amount=dbl:60", "Customer Key=i32:1",
          "Balance Type=str:MIN", "Customer Key=i32:1", "Balance Type=str:MIN", "Post Date=dat:2024-01-31",
          "Currency Amount=cur:5.5", "Unit Amount=dbl:60"}},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting anew for each case applies its setting and empties the recorder, so sets holds
        // the parameters of this case alone.
        start(c.useChargeStatus);
        beginRatingCall();
        // Goes on after a failure, so that the rating call begun above is still ended and the
        // remaining cases run.
        EXPECT_TRUE(c.operation()) << strErrorMessage();
        endRatingCall(false);
        EXPECT_EQ(recorder_->sets, c.sets);
    }
}

TEST_P(DatabaseTrafficTest, StatementsBuiltOnFirstUseCarryTheirDeclarations) {
    // The fresh state makes the first use of these statements fall inside this test; one already
    // built would not be built again and would be missing from the record.
    withFreshState([&] {
        start(false);
        beginRatingCall();
        typRateItem item;
        item.BalanceType = "MIN";
        item.UnitAmount = Value(1.0);
        item.CurrencyAmount = Value(Money());
        ASSERT_TRUE(blnPostUsageBalance(Value(int32_t{1}), Date::fromYmd(2024, 1, 31), item));
        ASSERT_TRUE(blnLoadUsage(Value(int32_t{10}), "MIN", Date::fromYmd(2024, 1, 1),
                                 Date::fromYmd(2024, 1, 31), false));
        endRatingCall(false);
        // The posting builds the first three statements and the usage load the fourth, its parent
        // lookup. The usage statement is absent because start-up has built it already. The amounts
        // start as a 16-bit integer 0, although their type codes are 4 and 5 and the values set
        // later are a double and money.
        const std::vector<RecordingDatabase::Built> expected = {
            {"SELECT CurrentBalance FROM tblUsageBalance WHERE (CustomerKey = [Customer Key]) AND "
             "(BalanceType = [Balance Type])",
             {"Customer Key/11/NULL", "Balance Type/1/str:"}},
            {"UPDATE tblUsageBalance SET CurrentBalance = CurrentBalance + [Unit Amount] WHERE (CustomerKey "
             "= "
             "[Customer Key]) AND (BalanceType = [Balance Type])",
             {"Unit Amount/4/i16:0", "Customer Key/11/NULL", "Balance Type/1/str:"}},
            {"INSERT INTO tblUsageBalanceHistory (CustomerKey, BalanceType, PostDate, CurrencyAmount, "
             "UnitAmount) "
             "VALUES ([Customer Key], [Balance Type], [Post Date], [Currency Amount], [Unit Amount])",
             {"Customer Key/11/NULL", "Balance Type/1/str:", "Post Date/6/NULL", "Currency Amount/5/i16:0",
              "Unit Amount/4/i16:0"}},
            {"SELECT ParentServiceKey FROM tblService WHERE ServiceKey = [Service Key]",
             {"Service Key/11/NULL"}},
        };
        ASSERT_EQ(recorder_->built.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].statement.substr(0, 40));
            EXPECT_EQ(recorder_->built[i].statement, expected[i].statement);
            EXPECT_EQ(recorder_->built[i].declarations, expected[i].declarations);
        }
        clearUsageCache();
        blnTerminate();
    });
}

// The lookup succeeds with a Null parent without setting a parameter, yet still makes its one
// close call, with handle 0 as no result set was opened. An early return added for a Null key
// would drop that close and fail here.
TEST_P(DatabaseTrafficTest, AParentLookupOfANullKeyAsksNothingAndClosesHandleZero) {
    start(false);
    // Starts as 99 so that the Null found afterwards must have been written by the lookup.
    Value parent(int32_t{99});
    EXPECT_TRUE(blnGetParentServiceKey(Value::null(), parent));
    EXPECT_TRUE(parent.isNull());
    EXPECT_TRUE(recorder_->sets.empty());
    EXPECT_EQ(recorder_->closed, (std::vector<int16_t>{0}));
    EXPECT_EQ(strErrorMessage(), "");
}

// Runs each test of the fixture once per backend, named after it. The expected lists are the same
// for all of them, so the component's traffic may not depend on the database behind the recorder.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTrafficTest, ::testing::ValuesIn(testing::backendNames()),
                         testing::backendTestName);

}  // namespace
}  // namespace rating
