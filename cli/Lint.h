// Lint: the catalogue checks behind `rater lint`: the catalogue read as the
// loaders read it (values kept as stored, Null included), the findings, and
// the table of rules, one small function each (see docs/lint.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/Value.h>

#include "context/ComponentState.h"
#include "data/modDBRate.h"

namespace rating::cli::lint {

enum class Severity { Error, Warning };

// One line of the report.
struct Finding {
    std::string rule;
    Severity severity = Severity::Error;
    std::string table;    // a table, or "[Rating]" for the settings file
    std::string key;      // the row's code or key (the setting's name)
    std::string message;  // what is wrong and what rating does with it
};

// A place in the catalogue a finding names, and the text found there.
struct Place {
    std::string table;
    std::string key;
    std::string message;
};

// The rows of the catalogue. `readable` is false when a field of the row could
// not be converted as the loader converts it (reported by value-unreadable);
// such a row still counts for lookups but is the subject of no other rule.
struct AccountRow {
    std::string AccountCode;
    std::string Status;
    bool readable = true;
};
struct CurrencyRow {
    std::string CurrencyCode;
    Value DecimalPlaces;  // Null when missing (read as 0)
    std::string DisplayFormat;
    bool readable = true;
};
struct ServicePeriodRow {
    std::string ServicePeriod;
    Value ServiceInterval;  // Null when missing (read as 1)
    std::string ServiceIntervalUnit;
    bool readable = true;
};
// A table of codes only: service types, unit types, service information codes.
struct CodeRow {
    std::string code;
    bool readable = true;
};
struct RateRow {
    std::string RateID;
    std::string CurrencyCode;
    bool readable = true;
};
struct RateMapRow {
    std::string key;  // RateMapKey as text
    std::string ServiceType;
    std::string ServicePeriod;
    std::string PromotionID;
    std::string RateID;
    bool readable = true;
};
// The rate item record of the loader with its columns as stored: a Value field
// is Null where the column is, and no default is put in its place.
struct RateItemRow {
    std::string key;  // RateItemKey as text
    typRateItem item;
    bool readable = true;
};
// Usage rows naming a code (a unit type, or a service key as text) no row of
// the referenced table holds, with their number.
struct UsageCount {
    std::string code;
    std::string rows;
};

struct Catalogue {
    std::vector<AccountRow> accounts;  // every row, active or not, ordered by AccountCode
    std::vector<CurrencyRow> currencies;
    std::vector<ServicePeriodRow> servicePeriods;
    std::vector<CodeRow> serviceTypes;
    std::vector<CodeRow> unitTypes;
    std::vector<CodeRow> serviceInfoCodes;
    std::vector<CodeRow> promotionNames;  // the PromotionID of each tblPromotionServiceTypeMap row
    std::vector<RateRow> rates;
    std::vector<RateMapRow> rateMaps;
    std::vector<RateItemRow> rateItems;  // in the loader's order: RateID, Sequence, RateItemKey descending
    std::vector<UsageCount> usageUnknownUnitTypes;
    std::vector<UsageCount> usageUnknownServices;
    std::vector<UsageCount> usageUnpricedUnitTypes;  // of unit types no active usage item names exactly
    std::vector<UsageCount> usageTimesOfDay;         // by unit type: a UseDate with a time of day
    std::vector<Place> unreadable;                   // fields the loaders cannot convert
    std::optional<RatingSettings> settings;          // with --settings only
};

// Reads every table the rules look at, in the loaders' order. Raises Error
// when a table cannot be read at all (missing, or the database fails).
Catalogue readCatalogue(Database& db);

// The settings as Initialize reads them from the file (the library's own
// reader); the thread's settings and settings path are left as they were.
RatingSettings readSettingsFile(const std::string& path);

struct Rule {
    const char* id;
    Severity severity;
    void (*check)(const Catalogue&, std::vector<Place>&);
};

// Every rule, in the order of the report.
const std::vector<Rule>& rules();

// The findings of every rule over the catalogue, rule by rule, each rule's
// in the order of the rows.
std::vector<Finding> lintCatalogue(const Catalogue& catalogue);

}  // namespace rating::cli::lint
