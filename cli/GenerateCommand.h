// GenerateCommand: `rater generate`: fills a new database with a large seeded
// catalogue and customer base for benchmarks and load tests, and optionally
// writes the calls of one billing run over it. The same seed gives the same rows.
//
// What is generated (defaults, for --customers 100000):
//   catalogue: 5 currencies, 3 service periods, 40 service types in 8 families,
//     10 unit types, 20 service information codes, 60 accounts, about 2,000
//     rates with about 40,000 rate items of every kind (periodic, one-time,
//     usage tiers, quantity tiers, modifiers, category minimums, balance
//     postings; expired, future and inactive items among them), about 10,000
//     rate maps with wildcards, promotions with their service type names;
//   customers: 100,000 customers with about 250,000 services (add-on services
//     have a parent), about 5 service information answers per service, usage
//     balances, and 20 usage rows per metered service (1% of them 1,000 rows),
//     all dated in the billing month (March 2024) and inserted day by day, the
//     way usage arrives, so that the rows of one service are spread over the file.
// Everything is written in one transaction with prepared statements (SQLite)
// or multi-row inserts (PostgreSQL).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <rating/Date.h>

#include "Calls.h"
#include "Progress.h"

namespace rating::cli {

struct GenerateOptions {
    std::string db;                 // database URL (as for init)
    int64_t customers = 100000;     // number of customers
    uint64_t seed = 1;              // the same seed gives the same database
    int32_t rates = 2000;           // catalogue size: rates; items and maps grow with it
    int32_t usageRows = 20;         // usage rows per metered service
    int32_t heavyUsageRows = 1000;  // usage rows of the heavy services
    double heavyShare = 0.01;       // share of metered services with heavyUsageRows rows
    bool force = false;             // drop and recreate the schema's tables first
    std::string calls;              // "" or a CALLS.csv path for the billing run
    // Progress on err while the rows of the customers, then the calls, are
    // written (see Progress.h); lines mode ends each with a last line.
    ProgressMode progress = ProgressMode::None;
    bool terminal = false;  // err is a terminal
};

// Families of service types: what a service of the family is charged for.
enum class ServiceFamily { Broadband, Voice, Mobile, DataAddOn, Television, Support, Hosting, Cloud };

// One generated service with the attributes a rating call needs.
struct GeneratedService {
    int64_t serviceKey = 0;
    int64_t customerKey = 0;
    ServiceFamily family = ServiceFamily::Broadband;
    std::string serviceType;
    std::string servicePeriod;
    std::string package;    // "" for a few services: they match the maps of every package
    std::string promotion;  // "" or a promotion of the service type
    std::string currency;   // the customer's currency
    std::string serviceId;
    Date startDate;
    char status = 'A';
    int64_t parentKey = 0;  // 0 = no parent
    int32_t usageRows = 0;  // usage rows of the service (0 when not metered)
    bool usageByDay = false;
    bool balances = false;  // the plan posts to usage balances (kind "1")
};

// The billing month of the generated usage and of the billing run calls.
Date billingPeriodStart();
Date billingPeriodEnd();

// Every service the options generate, in key order (recomputed from the seed,
// without a database).
std::vector<GeneratedService> generatedServices(const GenerateOptions& options);

// The rating call of one service for the billing month: kind "1" to "4",
// prepaid or not. A service that starts within the month is rated from its
// start, as a new service.
Call billingCall(const GeneratedService& service, const std::string& kind, bool prepaid);

// The calls of a billing run: for every counted service (status R, N, O, A)
// kind "2" and "3" prepaid, "3" not prepaid, "1" where the plan posts
// balances and "4" where it is metered.
std::vector<Call> billingRunCalls(const std::vector<GeneratedService>& services);

// Runs `rater generate`: creates the schema (as `rater init`, --force
// recreating existing tables) and fills it. Reports on out, failures on err.
// Returns 0 done, 2 nothing or not everything was written (the transaction is
// rolled back).
int runGenerate(const GenerateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
