// RatingScenario: the base catalogue of the rating tests and the RatePeriod
// call through Main.
#include "support/RatingScenario.h"

#include <cstdio>

#include "engine/modRate.h"
#include "support/TestBackends.h"
#include "support/TestDatabase.h"

namespace rating::testing {

// Builds a small rating catalogue in a test database, runs rating calls on it and writes the
// record texts that tests compare with the results. A constructor inserts the catalogue, the add
// methods extend it, start initialises Main on it, and rate can then be called. The expected
// records and the rated call both come from the same RateCall, so their dates and keys agree. In
// the settings below, a literal that does not end in \n continues the same setting on the next
// source line.
const char* const kScenarioSettings =
    "[Rating]\n"
    "DateFormat=mm/dd/yy\n"
    "UsagePrefix=\" (\"\n"
    "UsageInfix=\" \"\n"
    "UsageSuffix=\")\"\n"
    "UsageDatePrefix=\" on \"\n"
    "UsageDateSuffix=\n"
    "OneTimeJournalDescription=One-time [[RateItemDescription]] [[Identifier]]\n"
    "OneTimeJournalItemDescription=[[RateItemDescription]]\n"
    "OneTimeWithQuantityJournalItemDescription=[[QuantityDescription]] [[Quantity]] @ "
    "[[PricePerIncrement]]/[[Increment]]\n"
    "PeriodJournalDescription=[[ServiceTypeDescription]] [[StartDate::mm/dd/yyyy]]-[[EndDate::mm/dd/yyyy]]\n"
    "PeriodJournalItemDescription=[[RateItemDescription]] [[ProrationAmount]]% of [[ChargeAmount]]\n"
    "PeriodWithProrateJournalItemDescription=[[RateItemDescription]] prorated [[ProrationAmount]]% of "
    "[[ChargeAmount]]\n"
    "PeriodWithQuantityJournalItemDescription=[[QuantityDescription]] [[Quantity]] x "
    "[[PricePerIncrement]]/[[Increment]] = [[ChargeAmount]]\n"
    "PeriodWithProrateQuantityJournalItemDescription=[[QuantityDescription]] [[Quantity]] x "
    "[[PricePerIncrement]] [[ProrationAmount]]% of [[ChargeAmount]]\n"
    "UsageJournalDescription=Usage [[Identifier]] [[RateItemDescription]]\n";

// The separator goes only between fields, so n fields give n-1 separators and an empty field still
// keeps its place. An empty list gives an empty string.
std::string record(const std::vector<std::string>& fields) {
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) text += "\t\t\t";
        text += fields[i];
    }
    return text;
}

// The buffer has to hold ten characters and the terminating zero: 31 January 2024 becomes
// "01/31/2024".
std::string dateText(Date date) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", date.month(), date.day(), date.year());
    return text;
}

// Tells item records from entry records by field count alone: itemRecord's layout has four fields,
// entryRecord's has eleven. A change to the number of item fields must be made here too, or the
// items are silently left out.
std::string chargedItems(const RateResult& result) {
    std::string names;
    for (const std::string& rec : result.records) {
        // Item records have four fields: date, account, description, amount.
        size_t fields = 1, at = 0;
        while ((at = rec.find("\t\t\t", at)) != std::string::npos) {
            ++fields;
            // Steps past the separator just found; without this the search would find the same one
            // for ever.
            at += 3;
        }
        if (fields != 4) continue;
        // Four fields mean three separators, so none of these searches can fail. For 01/31/2024,
        // 4000, Setup, 5.00 the values are first = 10 + 3 = 13, second = 17 + 3 = 20 and third =
        // 25, and the five characters from 20 are "Setup".
        const size_t first = rec.find("\t\t\t") + 3;
        const size_t second = rec.find("\t\t\t", first) + 3;
        const size_t third = rec.find("\t\t\t", second);
        if (!names.empty()) names += ",";
        names += rec.substr(second, third - second);
    }
    return names;
}

// The field order is part of the expected text, and totals are passed as ready-formatted strings
// that are compared exactly. A null service key is written as the word NULL, not as an empty
// field.
std::string entryRecord(const RateCall& call, const std::string& kind, const std::string& description,
                        const std::string& negativeTotal, const std::string& positiveTotal, int itemCount) {
    return record({dateText(call.postDate), dateText(call.periodStart), dateText(call.periodEnd),
                   call.customerKey.toText(), call.serviceKey.isNull() ? "NULL" : call.serviceKey.toText(),
                   "S", kind, description, negativeTotal, positiveTotal, std::to_string(itemCount)});
}

std::string itemRecord(const RateCall& call, const std::string& account, const std::string& description,
                       const std::string& amount) {
    return record({dateText(call.postDate), account, description, amount});
}

// The member order matters: db_ is declared before base_ and so is initialised first, which lets
// base_ share the same database object.
RatingScenario::RatingScenario() : db_(createSqliteTestDatabase()), base_(db_) { addCatalogue(); }

// db_ stays empty here, so db() and execute() must not be used on a scenario built this way;
// base() works with both constructors.
RatingScenario::RatingScenario(const std::string& backend) : base_(createBackendDatabase(backend)) {
    addCatalogue();
}

// The codes and keys here match the defaults of RateCall (USD, MON, NET, 1001, 2002, start on 1
// January 2024), so an unchanged RateCall refers to these rows. Change both together.
void RatingScenario::addCatalogue() {
    insertRow(*base_, "tblAccount",
              {{"AccountCode", Value("4000")}, {"Description", Value("Service revenue")}});
    insertRow(*base_, "tblCurrency",
              {{"CurrencyCode", Value("USD")},
               {"Description", Value("US dollar")},
               {"DecimalPlaces", Value(int32_t{2})},
               {"DisplayFormat", Value("0.00")}});
    insertRow(*base_, "tblServicePeriod",
              {{"ServicePeriod", Value("MON")},
               {"ServiceInterval", Value(int32_t{1})},
               {"ServiceIntervalUnit", Value("M")}});
    insertRow(*base_, "tblServiceType", {{"ServiceType", Value("NET")}, {"Description", Value("Internet")}});
    insertRow(
        *base_, "tblRate",
        {{"RateID", Value("R1")}, {"Description", Value("Internet rate")}, {"CurrencyCode", Value("USD")}});
    insertRow(*base_, "tblRateMap", {{"ServiceType", Value("NET")}, {"RateID", Value("R1")}});
    insertRow(*base_, "tblService",
              {{"ServiceKey", Value(int32_t{2002})},
               {"CustomerKey", Value(int32_t{1001})},
               {"ServiceType", Value("NET")},
               {"Status", Value("A")},
               {"StartDate", Value(Date::fromYmd(2024, 1, 1))}});
}

// Starts from a full row of defaults and lays the caller's columns over it. The sequence counter
// advances even when the caller gives its own Sequence: if the second of three items passes 10,
// the items get 1, 10 and 3.
int32_t RatingScenario::addItem(const Row& columns) {
    Row row = {{"RateID", Value("R1")},
               {"Sequence", Value(++sequence_)},
               {"Status", Value(int32_t{0})},
               {"StartDate", Value("2000-01-01")},
               {"StartRatePeriod", Value(int32_t{1})},
               {"RatePeriodInterval", Value(int32_t{1})},
               {"AccountCode", Value("4000")}};
    for (const auto& [name, value] : columns) {
        bool replaced = false;
        for (auto& entry : row) {
            if (entry.first == name) {
                entry.second = value;
                replaced = true;
            }
        }
        // A name that matches no default exactly, including its case, is added as a further
        // column.
        if (!replaced) row.emplace_back(name, value);
    }
    insertRow(*base_, "tblRateItem", row);
    // Reads back the highest key in the table, which is the new item's key as long as keys grow
    // with each insert.
    return queryValue(*base_, "SELECT MAX(RateItemKey) AS K FROM tblRateItem", "K", dbtype::kInt32).toInt32();
}

// The response always belongs to service 2002. The code's tblServiceInfo row is inserted only
// once, so when a code is added again, the description from the first call stays and the later one
// is ignored.
void RatingScenario::addResponse(const std::string& code, const std::string& response,
                                 const std::string& description) {
    insertRow(*base_, "tblServiceInfoResponse",
              {{"ServiceKey", Value(int32_t{2002})},
               {"ServiceInfoCode", Value(code)},
               {"Response", Value(response)}});
    if (countRows(*base_, "tblServiceInfo", "ServiceInfoCode = '" + code + "'") == 0)
        insertRow(*base_, "tblServiceInfo",
                  {{"ServiceInfoCode", Value(code)}, {"Description", Value(description)}});
}

void RatingScenario::addUnitType(const std::string& unitType, const std::string& description,
                                 const std::string& unitName) {
    insertRow(
        *base_, "tblUnitType",
        {{"UnitType", Value(unitType)}, {"Description", Value(description)}, {"UnitName", Value(unitName)}});
}

void RatingScenario::addUsage(const std::string& unitType, Date useDate, double quantity,
                              int32_t serviceKey) {
    insertRow(*base_, "tblUseSummary",
              {{"ServiceKey", Value(serviceKey)},
               {"UnitType", Value(unitType)},
               {"UseDate", Value(useDate)},
               {"Quantity", Value(quantity)}});
}

void RatingScenario::start(const std::string& extraSettings) { start(base_, extraSettings); }

// Rows added through the scenario still go to base_, not through objDB, so a decorator passed here
// must wrap the same database to see them.
void RatingScenario::start(std::shared_ptr<Database> objDB, const std::string& extraSettings) {
    // Extra lines come first: the first occurrence of a key wins.
    settings_ = std::make_unique<SettingsFile>(extraSettings + "\n" + kScenarioSettings);
    const std::string error = main_.Initialize(std::move(objDB), settings_->path(), "tester");
    // A fatal assertion leaves only this function, so the calling test carries on after a failed
    // start unless it checks for the failure itself.
    ASSERT_EQ(error, "");
}

// Each call fills a new result, so records of earlier calls do not pile up.
RateResult RatingScenario::rate(const RateCall& call) {
    RateResult result;
    // RatePeriod is given the result's field, not the call's, so the starting value is copied in
    // first and the same RateCall can be used again unchanged.
    result.unusedFreeDays = call.unusedFreeDays;
    result.error = main_.RatePeriod(call.customerKey, call.currency, call.serviceKey, call.serviceID,
                                    call.serviceType, call.servicePeriod, call.package, call.promotion,
                                    call.serviceStart, call.serviceEnd, call.postDate, call.periodEndDay,
                                    call.periodStart, call.periodEnd, call.totalDays, call.rateItemType,
                                    call.prepaid, call.newService, result.unusedFreeDays, result.records);
    return result;
}

bool selectRateItems(const RateCall& call, int16_t periodNumber) {
    int16_t unusedFreeDays = call.unusedFreeDays;
    std::vector<std::string> records;
    // The values are matched by position, and several neighbours are plain strings, so two swapped
    // ones would still compile. Keep the order in step with the request's fields. The local free
    // days and records only complete the request and are dropped on return.
    const RatePeriodRequest request{call.customerKey,  call.currency,      call.serviceKey, call.serviceID,
                                    call.serviceType,  call.servicePeriod, call.package,    call.promotion,
                                    call.serviceStart, call.serviceEnd,    call.postDate,   call.periodEndDay,
                                    call.periodStart,  call.periodEnd,     call.totalDays,  call.rateItemType,
                                    call.prepaid,      call.newService,    unusedFreeDays,  records};
    return blnSelectRateItems(request, periodNumber);
}

}  // namespace rating::testing
