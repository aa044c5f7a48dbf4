// GenerateCommand: the seeded catalogue and customer base of `rater generate`,
// the billing run calls over it, and the fast bulk writers (SQLite prepared
// inserts, PostgreSQL multi-row inserts) inside one transaction.
#include "GenerateCommand.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <iomanip>
#include <memory>
#include <sstream>

#include <rating/Database.h>
#include <rating/Error.h>
#include <rating/Money.h>

#include "InitCommand.h"
#include "Open.h"
#include "Progress.h"
#include "db/SqliteDatabase.h"

namespace rating::cli {
namespace {

// ---------------------------------------------------------------------------
// Deterministic numbers: every entity draws from its own stream, seeded from
// the run's seed, a stream tag and the entity's number, so any service can be
// recomputed on its own and the output does not depend on the standard
// library's distributions.

uint64_t mix(uint64_t x) {
    // uint64_t arithmetic wraps, so overflow is well defined and the same x gives the same result
    // on any platform. Changing a constant here changes all the data that a given seed produces.
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// One stream of numbers. Each draw moves the state on, so the order of the calls made on one Rng
// is part of the output: a draw inserted in the middle shifts the values that come after it for
// that entity, but not those of other entities.
class Rng {
public:
    // The tag is mixed before it meets the seed, and the result again before it meets the id. A
    // plain seed ^ tag ^ id would give tag 1 with id 3 the same stream as tag 3 with id 1.
    Rng(uint64_t seed, uint64_t tag, uint64_t id) : state_(mix(mix(seed ^ mix(tag)) ^ id)) {}
    uint64_t next() {
        // The state is a plain counter and mix does the scrambling on a copy. The increment is
        // odd, so the counter passes through all 2^64 values before it repeats.
        state_ += 0x9e3779b97f4a7c15ULL;
        return mix(state_);
    }
    // Uniform in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) {
        // Needs lo <= hi: with hi equal to lo - 1 the modulus would be 0. range(5, 8) takes next()
        // % 4, that is 0 to 3, and returns 5 to 8. With lo equal to hi it still uses up a draw.
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53. The result
    // lies in [0, 1) and never reaches 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // Since unit() stays below 1, p = 1 is always true and p = 0 never is. One draw is used
    // whatever p is.
    bool chance(double p) { return unit() < p; }

private:
    uint64_t state_;
};

// The tags keep the draws for one purpose apart from those for another, so a further draw for a
// service's answers does not move its usage. kCustomer goes with the customer number, kService,
// kHeavy and kResponse with the service key, and kUsage with a number made of the service key and
// the row. Renumbering them changes the output of every seed.
enum Stream : uint64_t { kCustomer = 1, kService, kHeavy, kUsage, kResponse };

// ---------------------------------------------------------------------------
// The fixed parts of the catalogue.

struct UnitInfo {
    const char* code;
    const char* description;
    const char* name;
    // planItems uses this whole for families charged by period and divides it by 20 for by-day
    // families: the 100 of MIN becomes 100 for mobile and 5 for voice.
    int64_t included;  // units included per period (per day for by-day items)
    int64_t rateRaw;   // price per increment in ten-thousandths (USD)
    int64_t increment;
    double minQuantity;  // quantity of one usage row
    double maxQuantity;
    double step;  // rows are multiples of this
};

// FamilyInfo::units refers to these rows by code, and the rows also fill tblUnitType. A unit named
// in families() therefore needs its row here.
const std::array<UnitInfo, 10> kUnits = {{
    {"GB", "Data", "GB", 20, 2000, 1, 0.1, 3.0, 0.1},
    {"MB", "Data (metered)", "MB", 500, 20, 100, 10, 900, 10},
    {"MIN", "Calls", "min", 100, 500, 1, 1, 90, 1},
    {"SMS", "Messages", "SMS", 50, 900, 1, 1, 20, 1},
    {"PPV", "Pay-per-view", "films", 0, 39900, 1, 1, 1, 1},
    {"HRS", "Support time", "hours", 2, 850000, 1, 0.25, 4, 0.25},
    {"GBM", "Storage", "GB-months", 10, 2500, 1, 1, 50, 1},
    {"REQ", "Requests", "thousand requests", 100, 100, 10, 1, 200, 1},
    {"CPU", "Compute", "vCPU-hours", 5, 4500, 1, 1, 24, 1},
    {"STO", "Object storage", "GB-days", 100, 30, 50, 1, 500, 1},
}};

int unitIndex(const char* code) {
    // The std::string makes == compare the characters; two const char* would be compared by
    // address.
    for (size_t i = 0; i < kUnits.size(); ++i)
        if (std::string(kUnits[i].code) == code) return static_cast<int>(i);
    // An unknown code gives the first row, GB, without any error.
    return 0;
}

// One product family. The flags do more than describe it: planItems, billingRunCalls and
// writeCustomers each act on them, and what these three write for one service has to fit together.
struct FamilyInfo {
    ServiceFamily family;
    const char* code;
    const char* name;
    std::vector<const char*> units;
    // Sets CalcByDayFlag on the usage items of the family's plans and selects the smaller
    // allowance there.
    bool byDay;
    // Adds the minute and message bundles to the plans, a type 1 call for each service that is
    // billed, and the two balance rows of the customer.
    bool balances;
    // Adds the contract minimum item to the plans, and the MINFROM, MINTO and MINAMT answers it
    // refers to for each service of the family.
    bool minimum;
    // The question whose answer is the quantity for the "Extra" and "Activation" items.
    // writeCustomers answers it for each service, and writeCatalogue lists the code in
    // tblServiceInfo, so a new code has to be added there too.
    const char* quantityCode;
    int64_t priceCents;  // the first package's plan fee in USD
};

const std::vector<FamilyInfo>& families() {
    // Built on the first call and shared from then on. The position in the list is part of each
    // service type's number (position * kTypesPerFamily + tier), so a family inserted in the
    // middle renumbers the types after it and changes what a seed generates.
    static const std::vector<FamilyInfo> f = {
        {ServiceFamily::Broadband, "BB", "Broadband", {"GB"}, false, false, false, "IPADDR", 3990},
        {ServiceFamily::Voice, "VO", "Home phone", {"MIN", "SMS"}, true, true, false, "LINES", 1990},
        {ServiceFamily::Mobile, "MO", "Mobile line", {"MIN", "SMS", "GB"}, false, true, false, "SIMS", 2490},
        {ServiceFamily::DataAddOn, "DA", "Mobile data", {"GB", "MB"}, false, false, false, "DATAPACKS", 990},
        {ServiceFamily::Television, "TV", "Television", {"PPV"}, true, false, false, "SCREENS", 2990},
        {ServiceFamily::Support, "SU", "Business support", {"HRS"}, false, false, true, "SEATS", 14900},
        {ServiceFamily::Hosting, "HO", "Web hosting", {"GBM", "REQ"}, false, false, true, "IPADDR", 5900},
        {ServiceFamily::Cloud, "CL", "Cloud servers", {"CPU", "STO"}, true, false, true, "SEATS", 9900},
    };
    return f;
}
// A service type is a number t from 0 to 39 that holds the family as t / 5 and the tier as t % 5.
// For t = 7 that is family 1 and tier 2: code VO3, "Home phone Premium".
constexpr int kTypesPerFamily = 5;
const std::array<const char*, kTypesPerFamily> kTierNames = {"Essential", "Plus", "Premium", "Business",
                                                             "Unlimited"};

struct CurrencyInfo {
    const char* code;
    const char* description;
    const char* displayFormat;
    double factor;     // prices relative to USD
    // The shares add up to 1. generatedServices walks them in this order, and the last currency
    // takes whatever is left.
    double customers;  // share of the customers
};
const std::array<CurrencyInfo, 5> kCurrencies = {{
    {"USD", "US dollar", "$#,##0.00;($#,##0.00)", 1.0, 0.60},
    {"EUR", "Euro", "#,##0.00 \"EUR\";-#,##0.00 \"EUR\"", 0.92, 0.20},
    {"GBP", "Pound sterling", "\"GBP \"#,##0.00;\"GBP -\"#,##0.00", 0.79, 0.10},
    {"CAD", "Canadian dollar", "\"C$\"#,##0.00;(\"C$\"#,##0.00)", 1.36, 0.05},
    {"AUD", "Australian dollar", "\"A$\"#,##0.00;\"-A$\"#,##0.00", 1.52, 0.05},
}};

struct PeriodInfo {
    const char* code;
    int interval;
};
// The interval counts months, as writeCatalogue stores it with the unit "M". generatedServices
// writes the same three codes as literals, so a code changed here must be changed there as well,
// or services would name a period that has no row.
const std::array<PeriodInfo, 3> kPeriods = {{{"MONTHLY", 1}, {"QUARTERLY", 3}, {"ANNUAL", 12}}};

const std::array<const char*, 11> kFillerCodes = {"CONTRACT", "SLA",      "SITE",    "PORTED",
                                                  "ROUTER",   "TECH",     "REGION",  "TIER",
                                                  "CHANNEL",  "REFERRAL", "LANGUAGE"};
// Runs parallel to kFillerCodes: writeCustomers takes the code and the answer at the same index,
// so both arrays must keep the same length and order.
const std::array<const char*, 11> kFillerAnswers = {"24M",   "GOLD", "HQ",  "Y", "FRITZ-7590", "FTTH",
                                                    "NORTH", "2",    "WEB", "",  "EN"};

// Sizes derived from the options.
struct Shape {
    int types = 0;     // service types
    int packages = 0;  // packages per service type
    int promotions = 0;
    int legacyMaps = 0;
};

// Turns the wanted number of rates into packages, promotions and maps. With rates = 1000: 40 types
// in 5 currencies make 200 rates per package; 1000 - 200 - 5 = 795 remain for plans, which rounds
// to 4 packages; the result is 800 plan, 200 promotion and 5 global rates, 1005 in all.
Shape shapeOf(const GenerateOptions& o) {
    Shape s;
    s.types = static_cast<int>(families().size()) * kTypesPerFamily;
    // The rates one more package costs, one for each type and currency. Promotions need the same
    // number again, whatever the number of promotions, which is why it is taken off once below.
    const int perPackage = s.types * static_cast<int>(kCurrencies.size());
    const int rest = std::max(0, o.rates - perPackage - static_cast<int>(kCurrencies.size()));
    // At least one package, so that the range 1 to packages used to pick one is never empty. Even
    // rates = 1 therefore gives 200 plan, 200 promotion and 5 global rates.
    s.packages = std::max(1, static_cast<int>(std::lround(static_cast<double>(rest) / perPackage)));
    // The minimum of five makes sure that promotionApplies finds a promotion for each service
    // type.
    s.promotions = std::max(5, o.rates / 40);
    // Maps of a package rate: one with a blank period for even packages, one per
    // period for odd ones; the rest up to five maps per rate are legacy packages.
    const int planMaps =
        perPackage / s.types * s.types *
        ((s.packages / 2) * 1 + (s.packages - s.packages / 2) * static_cast<int>(kPeriods.size()));
    // A promotion applies to one type in five, and each such pair gets a map per currency. For 25
    // promotions that is 25 * 8 * 5 = 1000 maps.
    const int promoMaps = s.promotions * (s.types / 5) * static_cast<int>(kCurrencies.size());
    // Fills up to five maps per requested rate. For rates = 1000 the 4 packages need 200 * (2 + 2
    // * 3) = 1600 maps, so 5000 - 1600 - 1000 - 5 = 2395 are left for legacy packages. With few
    // rates the other maps already exceed the goal, and the result is held at 0.
    s.legacyMaps = std::max(0, 5 * o.rates - planMaps - promoMaps - static_cast<int>(kCurrencies.size()));
    return s;
}

std::string typeCode(int t) {
    return std::string(families()[t / kTypesPerFamily].code) + std::to_string(t % kTypesPerFamily + 1);
}
std::string typeDescription(int t) {
    return std::string(families()[t / kTypesPerFamily].name) + " " + kTierNames[t % kTypesPerFamily];
}
// k counts from 1, so the first package of type VO3 is VO3-P1 and its dollar rate VO3-P1-USD.
std::string packageCode(int t, int k) { return typeCode(t) + "-P" + std::to_string(k); }
std::string promotionCode(int p) {
    char b[24];
    // Pads to two digits at least: p = 0 gives PROMO01 and p = 99 gives PROMO100.
    std::snprintf(b, sizeof b, "PROMO%02d", p + 1);
    return b;
}
// Promotion p applies to the service types t with (t + p) % 5 == 0.
bool promotionApplies(int p, int t) { return (t + p) % 5 == 0; }
// This and the next two functions build the key that joins tblRate, tblRateItem and tblRateMap.
// All three tables take it from here, so the form can change without breaking the join.
std::string planRateId(int t, int k, int c) { return packageCode(t, k) + "-" + kCurrencies[c].code; }
std::string promoRateId(int t, int c) { return typeCode(t) + "-PROMO-" + kCurrencies[c].code; }
std::string globalRateId(int c) { return std::string("GLOBAL-") + kCurrencies[c].code; }

// Cents in the currency, rounded to the nearest 10 cents above 10.00.
int64_t priceIn(int64_t usdCents, int c) {
    // For EUR, 3990 becomes 3670.8 and is rounded to 3670, while 450 becomes 414 and keeps its
    // single cents because it is below 1000.
    const double v = static_cast<double>(usdCents) * kCurrencies[c].factor;
    if (std::fabs(v) >= 1000) return static_cast<int64_t>(std::llround(v / 10.0)) * 10;
    return static_cast<int64_t>(std::llround(v));
}

std::string iso(Date d) { return d.toIso(); }

// ---------------------------------------------------------------------------
// Bulk writers.

struct Cell {
    // The kind tells a writer how to store the value. Money is kept as a scaled integer and is
    // turned into a decimal number only when it is written, so amounts stay exact up to that
    // point.
    enum class Kind { Null, Integer, Money, Text, Bool };
    Kind kind = Kind::Null;
    int64_t i = 0;  // Integer and Bool; Money in ten-thousandths
    std::string s;
};
Cell null() { return {}; }
Cell num(int64_t v) { return {Cell::Kind::Integer, v, {}}; }
// raw is in ten-thousandths; amounts held in cents must be multiplied by 100 first.
Cell money(int64_t raw) { return {Cell::Kind::Money, raw, {}}; }
Cell text(std::string v) { return {Cell::Kind::Text, 0, std::move(v)}; }
Cell flag(bool v) { return {Cell::Kind::Bool, v ? 1 : 0, {}}; }
Cell date(Date d) { return text(iso(d)); }
// A quantity with at most four decimals.
Cell quantity(double q) { return money(static_cast<int64_t>(std::llround(q * 10000.0))); }

// Counts the rows written and shows the progress now and then.
struct RowTicker {
    // May be nullptr; the rows are then counted without being shown.
    Progress* progress = nullptr;
    int64_t rows = 0;
    void tick() {
        // The increment stands in the first operand, so it runs with or without a progress. An
        // update follows each 4096th row, which keeps the display cheap during millions of
        // inserts.
        if ((++rows & 4095) == 0 && progress) progress->update(rows);
    }
};

// Writes the rows of one table: open, add for each row, then finish. The cells of a row must stand
// in the order of the columns given at opening. finish is not optional, because TextWriter holds
// rows back and its destructor does not send them.
class TableWriter {
public:
    virtual ~TableWriter() = default;
    virtual void add(std::initializer_list<Cell> row) = 0;
    virtual void finish() = 0;
    // Counts the rows added. TextWriter may still hold some of them, so the number stands for rows
    // in the database once finish has returned.
    int64_t rows() const { return rows_; }
    void setTicker(RowTicker* ticker) { ticker_ = ticker; }

protected:
    // One more row written.
    void counted() {
        ++rows_;
        if (ticker_) ticker_->tick();
    }
    int64_t rows_ = 0;
    // Not owned; the ticker must outlive the writer.
    RowTicker* ticker_ = nullptr;
};

std::string insertHead(const std::string& table, const std::vector<std::string>& columns) {
    // Ends after VALUES so that each writer can add its own part: SqliteWriter one row of
    // placeholders, TextWriter many rows of literals. The names go in unquoted, which suits the
    // fixed table and column names passed here.
    std::string sql = "INSERT INTO " + table + " (";
    for (size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + columns[i];
    return sql + ") VALUES ";
}

// SQLite: one prepared INSERT, bound and stepped per row.
class SqliteWriter : public TableWriter {
public:
    SqliteWriter(sqlite3* db, const std::string& table, const std::vector<std::string>& columns)
        : db_(db), columns_(columns.size()) {
        std::string sql = insertHead(table, columns) + "(";
        for (size_t i = 0; i < columns.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
        // sqlite3_prepare_v2 sets the statement to null when it fails. Throwing here skips the
        // destructor, but there is then nothing to finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) raise();
    }
    ~SqliteWriter() override { sqlite3_finalize(stmt_); }
    void add(std::initializer_list<Cell> row) override {
        // A short row must not get through: sqlite3_reset keeps the bindings, so the missing
        // values would silently repeat those of the row before.
        if (row.size() != columns_)
            throw Error(errors::kInternal, "Generator row has the wrong number of values.");
        // SQLite numbers its parameters from 1.
        int k = 1;
        for (const Cell& c : row) {
            int rc = SQLITE_OK;
            switch (c.kind) {
                case Cell::Kind::Null:
                    rc = sqlite3_bind_null(stmt_, k);
                    break;
                case Cell::Kind::Integer:
                case Cell::Kind::Bool:
                    rc = sqlite3_bind_int64(stmt_, k, c.i);
                    break;
                case Cell::Kind::Money:
                    // Whole amounts are bound as integers and the rest as doubles: 20000
                    // ten-thousandths become the integer 2, and 500 become 0.05.
                    rc = c.i % Money::kScale == 0
                             ? sqlite3_bind_int64(stmt_, k, c.i / Money::kScale)
                             : sqlite3_bind_double(stmt_, k, static_cast<double>(c.i) / Money::kScale);
                    break;
                case Cell::Kind::Text:
                    // SQLITE_TRANSIENT makes SQLite take its own copy. The binding outlives this
                    // call, whereas the cell's string is gone once the caller's row ends.
                    rc = sqlite3_bind_text(stmt_, k, c.s.data(), static_cast<int>(c.s.size()),
                                           SQLITE_TRANSIENT);
                    break;
            }
            if (rc != SQLITE_OK) raise();
            ++k;
        }
        // An INSERT returns no rows, so anything other than SQLITE_DONE is a failure, a broken
        // constraint for instance.
        if (sqlite3_step(stmt_) != SQLITE_DONE) raise();
        // Without the reset, binding the values of the next row would fail, as the statement would
        // still count as running.
        sqlite3_reset(stmt_);
        counted();
    }
    // add has already stepped each row into the database, so nothing is left to send.
    void finish() override {}

private:
    // Reads the last error of the connection, so it must be called right after the failing call,
    // before any other use of db_.
    [[noreturn]] void raise() { throw Error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }
    sqlite3* db_;
    size_t columns_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Any other database: multi-row INSERT statements of literal values, sent
// through the database object. Every value is generated here (numbers, dates
// and fixed codes); text is quoted with its quotes doubled all the same.
class TextWriter : public TableWriter {
public:
    TextWriter(Database& db, const std::string& table, const std::vector<std::string>& columns, bool postgres)
        : db_(db), head_(insertHead(table, columns)), columns_(columns.size()), postgres_(postgres) {}
    void add(std::initializer_list<Cell> row) override {
        if (row.size() != columns_)
            throw Error(errors::kInternal, "Generator row has the wrong number of values.");
        // pending_ tells whether a row precedes this one in the statement, and so whether a comma
        // is needed.
        sql_ += pending_ ? ", (" : "(";
        bool first = true;
        for (const Cell& c : row) {
            if (!first) sql_ += ", ";
            first = false;
            switch (c.kind) {
                case Cell::Kind::Null:
                    sql_ += "NULL";
                    break;
                case Cell::Kind::Integer:
                    sql_ += std::to_string(c.i);
                    break;
                case Cell::Kind::Bool:
                    // PostgreSQL does not accept the integers 1 and 0 for a boolean column, hence
                    // the words.
                    sql_ += postgres_ ? (c.i ? "TRUE" : "FALSE") : (c.i ? "1" : "0");
                    break;
                case Cell::Kind::Money:
                    sql_ += Money::fromRaw(c.i).toString();
                    break;
                case Cell::Kind::Text:
                    sql_ += '\'';
                    for (char ch : c.s) {
                        if (ch == '\'') sql_ += '\'';
                        sql_ += ch;
                    }
                    sql_ += '\'';
                    break;
            }
        }
        sql_ += ')';
        counted();
        // Sends the batch at 1000 rows or past 1 MiB of text, whichever comes first. The size is
        // tested after the row is appended, so a statement can exceed the limit by that last row.
        if (++pending_ >= 1000 || sql_.size() > (1u << 20)) flush();
    }
    void finish() override { flush(); }

private:
    void flush() {
        // Reached when the table got no rows or the last batch was sent by add. The head alone,
        // without any row, would not be a valid statement.
        if (pending_ == 0) return;
        const int16_t q = db_.BuildQuery(0, head_ + sql_, {});
        try {
            db_.Execute(q);
        } catch (...) {
            // The query is closed on the failing path as well, so it does not stay open while the
            // error travels up to the rollback in runGenerate.
            db_.CloseQuery(q, false);
            throw;
        }
        db_.CloseQuery(q, false);
        // The text and the count are cleared together: a leftover count would start the next
        // statement with a comma.
        sql_.clear();
        pending_ = 0;
    }
    Database& db_;
    std::string head_;
    size_t columns_;
    bool postgres_;
    std::string sql_;
    int pending_ = 0;
};

class Writers {
public:
    Writers(Database& db, bool postgres) : db_(db), postgres_(postgres) {
        // sqlite_ stays null for PostgreSQL and for a database object of any other class, and open
        // then falls back to literal INSERT statements.
        if (!postgres)
            if (auto* s = dynamic_cast<SqliteDatabase*>(&db)) sqlite_ = s->handle();
    }
    // Both kinds of writer work on the database object given to the constructor, so their rows
    // fall within the savepoint that runGenerate has set.
    std::unique_ptr<TableWriter> open(const std::string& table, const std::vector<std::string>& columns) {
        std::unique_ptr<TableWriter> w;
        if (sqlite_)
            w = std::make_unique<SqliteWriter>(sqlite_, table, columns);
        else
            w = std::make_unique<TextWriter>(db_, table, columns, postgres_);
        // The ticker is handed over at opening; a later setTicker does not reach writers that are
        // already open.
        w->setTicker(ticker_);
        return w;
    }
    // The writers opened from now on count their rows on ticker (nullptr: none).
    void setTicker(RowTicker* ticker) { ticker_ = ticker; }

private:
    RowTicker* ticker_ = nullptr;
    Database& db_;
    bool postgres_;
    sqlite3* sqlite_ = nullptr;
};

// ---------------------------------------------------------------------------
// The catalogue.

struct Counts {
    int64_t rates = 0, items = 0, maps = 0, services = 0, responses = 0, usage = 0, balances = 0,
            customers = 0;
};

// Same order as the cells in writeItem. The writers compare just the number of values, so two
// swapped names would put data in the wrong column without an error.
const std::vector<std::string> kItemColumns = {"RateID",
                                               "Sequence",
                                               "Description",
                                               "RateItemType",
                                               "Status",
                                               "StartDate",
                                               "EndDate",
                                               "RateCategory",
                                               "RatePriority",
                                               "StartRatePeriod",
                                               "EndRatePeriod",
                                               "RatePeriodInterval",
                                               "ServiceType",
                                               "ServiceMinimum",
                                               "ServiceMaximum",
                                               "ServiceTierOverrideFlag",
                                               "PrepaidFlag",
                                               "ProrateFlag",
                                               "UseQuantityFlag",
                                               "QuantityInfoCode",
                                               "QuantityMinimum",
                                               "QuantityMaximum",
                                               "QuantityTierOverrideFlag",
                                               "QuantityIncrement",
                                               "BalanceType",
                                               "UnitAmount",
                                               "AccountCode",
                                               "CurrencyAmount",
                                               "UnitType",
                                               "CalcByDayFlag",
                                               "UnitMinimum",
                                               "UnitMaximum",
                                               "UnitTierOverrideFlag",
                                               "UnitIncrement",
                                               "CurrencyAmountModifier",
                                               "MinRateCategory",
                                               "MinStartRatePeriodInfoCode",
                                               "MinEndRatePeriodInfoCode",
                                               "MinCurrencyAmountInfoCode"};

// One rate item; the fields left alone keep the column's NULL or blank.
struct Item {
    std::string rate;
    int64_t sequence = 10;
    std::string description;
    // As used below: "1" credits a balance, "2" is charged once, "3" recurs, "4" charges usage,
    // "5" changes other charges by a percentage, and "6" sets a minimum. billingRunCalls asks for
    // types 1 to 4.
    std::string kind;
    // 0 for items in use; 1 marks the withdrawn options, the peak-time prices and the paused
    // referral items.
    int64_t status = 0;
    std::string start = "2018-01-01";
    std::string end;  // "" = NULL
    std::string category;
    int64_t priority = 1;
    int64_t startPeriod = 1;
    int64_t endPeriod = 0;  // 0 = NULL
    int64_t interval = 1;
    std::string serviceType;
    // Unlike endPeriod, a 0 here is written as 0 and not as NULL. The same goes for the quantity
    // and unit limits.
    int64_t serviceMinimum = 0, serviceMaximum = 0;
    bool serviceOverride = false, prepaid = false, prorate = false, useQuantity = false;
    std::string quantityCode;
    int64_t quantityMinimum = 0, quantityMaximum = 0;
    bool quantityOverride = false;
    int64_t quantityIncrement = 1;
    std::string balanceType;
    int64_t unitAmount = 0;
    std::string account;
    // Prices from priceIn are cents and are multiplied by 100 before they go in here. Credits are
    // negative.
    int64_t amountRaw = 0;  // ten-thousandths
    std::string unitType;
    bool byDay = false;
    int64_t unitMinimum = 0, unitMaximum = 0;
    bool unitOverride = false;
    int64_t unitIncrement = 1;
    // Positive for the discounts built below, negative for the regulatory surcharge.
    int64_t modifier = 0;  // percent
    std::string minCategory, minStart, minEnd, minAmount;
};

void writeItem(TableWriter& w, const Item& it) {
    // Turns 0 into NULL. It is used for endPeriod alone, because 0 is an ordinary value in the
    // other numeric columns.
    auto opt = [](int64_t v) { return v ? num(v) : null(); };
    auto optText = [](const std::string& v) { return v.empty() ? null() : text(v); };
    // The cells follow kItemColumns one by one; a new column has to be added at the same place in
    // both lists.
    w.add({text(it.rate),
           num(it.sequence),
           text(it.description),
           text(it.kind),
           num(it.status),
           text(it.start),
           optText(it.end),
           text(it.category),
           num(it.priority),
           num(it.startPeriod),
           opt(it.endPeriod),
           num(it.interval),
           text(it.serviceType),
           num(it.serviceMinimum),
           num(it.serviceMaximum),
           flag(it.serviceOverride),
           flag(it.prepaid),
           flag(it.prorate),
           flag(it.useQuantity),
           text(it.quantityCode),
           num(it.quantityMinimum),
           num(it.quantityMaximum),
           flag(it.quantityOverride),
           num(it.quantityIncrement),
           text(it.balanceType),
           num(it.unitAmount),
           text(it.account),
           money(it.amountRaw),
           text(it.unitType),
           flag(it.byDay),
           num(it.unitMinimum),
           num(it.unitMaximum),
           flag(it.unitOverride),
           num(it.unitIncrement),
           num(it.modifier),
           text(it.minCategory),
           text(it.minStart),
           text(it.minEnd),
           text(it.minAmount)});
}

// Gives codes 4000 to 4590 in steps of 10, and n wraps at 60: account(7) and account(67) are both
// 4070. The 60 must match the number of accounts that writeCatalogue creates, or items would name
// an account without a row.
std::string account(int n) { return std::to_string(4000 + 10 * (n % 60)); }

// The items of the rate of package k (1-based) of service type t in currency c.
// Appends a rate item of the given rate, sequence, kind, description and
// account to v and returns it (valid until the next append).
Item& appendItem(std::vector<Item>& v, const std::string& rate, int64_t seq, const char* kind,
                 std::string description, std::string accountCode) {
    Item& it = v.emplace_back();
    it.rate = rate;
    it.sequence = seq;
    it.kind = kind;
    it.description = std::move(description);
    it.account = std::move(accountCode);
    return it;
}

std::vector<Item> planItems(int t, int k, int c) {
    const FamilyInfo& f = families()[t / kTypesPerFamily];
    const std::string rate = planRateId(t, k, c);
    // Each further package adds a fifth of the first package's fee. For Broadband in USD, package
    // 2 is 3990 * 12 / 10 = 4788 cents, which priceIn rounds to 4790. Multiplying before dividing
    // keeps the integer division from losing more than a fraction of a cent.
    const int64_t price = priceIn(f.priceCents * (10 + 2 * (k - 1)) / 10, c);
    // Sets seven account numbers aside per family, of which the offsets 0 to 5 are used. Voice
    // starts at 7, so its plan fees go to 4070 and its equipment rental to 4080.
    const int acc = (t / kTypesPerFamily) * 7;
    std::vector<Item> v;
    auto item = [&](int64_t seq, const char* kind, std::string description) -> Item& {
        return appendItem(v, rate, seq, kind, std::move(description), account(acc));
    };
    // A recurring plan price, prepaid and prorated. amountCents is already in the rate's currency.
    // Callers adjust the returned item where it differs from this pattern.
    auto periodic = [&](int64_t seq, std::string d, int64_t priority, int64_t amountCents) -> Item& {
        Item& it = item(seq, "3", std::move(d));
        it.category = "PLAN";
        it.priority = priority;
        it.prepaid = true;
        it.prorate = true;
        it.amountRaw = amountCents * 100;
        return it;
    };
    const std::string tier = typeDescription(t);
    periodic(10, tier + " plan", 1, price);
    // Overlaps the plan item above: that one has no last period, and this one covers periods 1 to
    // 3, so in period 2 both apply by their periods. They share sequence and category and differ
    // in priority.
    Item& intro = periodic(10, tier + " introductory price", 5, price / 2);
    intro.endPeriod = 3;
    // Integer division drops the fraction: 85 percent of 3990 is 3391.5 and becomes 3391.
    Item& loyal = periodic(20, tier + " loyalty price", 3, price * 85 / 100);
    loyal.startPeriod = 37;
    // Ended before the billing period of March 2024, and the next item begins after it. Both are
    // there by rate but ruled out by date.
    periodic(20, tier + " price until 2021", 9, price * 70 / 100).end = "2021-12-31";
    periodic(25, tier + " price from 2025", 9, price * 110 / 100).start = "2025-01-01";

    // prepaid stays false, unlike for the plan fee. billingRunCalls makes a type 3 call for each
    // of the two settings.
    Item& rental = item(30, "3", "Equipment rental");
    rental.category = "EQUIP";
    rental.prorate = true;
    rental.amountRaw = priceIn(450, c) * 100;
    rental.account = account(acc + 1);

    Item& setup = item(40, "2", "Installation");
    setup.category = "SETUP";
    setup.endPeriod = 1;
    setup.prepaid = true;
    setup.amountRaw = priceIn(4900, c) * 100;
    setup.account = account(acc + 2);
    // Shares sequence group, category and first period with the installation above, but starts at
    // the second service and has priority 2 and a lower price.
    Item& further = item(41, "2", "Installation, further service");
    further.category = "SETUP";
    further.priority = 2;
    further.endPeriod = 1;
    further.serviceMinimum = 2;
    further.prepaid = true;
    further.amountRaw = priceIn(1900, c) * 100;
    further.account = account(acc + 2);

    Item& multi = item(50, "5", "Multi-service discount");
    multi.category = "PLAN";
    multi.modifier = 10;
    multi.serviceMinimum = 3;
    multi.serviceOverride = true;
    // Names the rate's own service type, which the other items of the plan leave blank.
    multi.serviceType = typeCode(t);

    // Columns: lowest quantity, highest quantity, price in USD cents, increment. Neighbouring
    // tiers share their limit, 10 and then 50, and the last one has 0 as its highest quantity. All
    // three become items with sequence 60.
    const int64_t tiers[3][4] = {{1, 10, 200, 1}, {10, 50, 150, 1}, {50, 0, 100, 5}};
    for (const auto& q : tiers) {
        Item& it = item(60, "3", std::string("Extra ") + f.quantityCode);
        it.useQuantity = true;
        it.quantityCode = f.quantityCode;
        it.quantityMinimum = q[0];
        it.quantityMaximum = q[1];
        it.amountRaw = priceIn(q[2], c) * 100;
        it.quantityIncrement = q[3];
        // Set for packages 3, 6, 9 and so on, so a catalogue with three or more packages holds
        // both settings.
        it.quantityOverride = k % 3 == 0;
        it.prepaid = true;
        it.prorate = true;
        it.account = account(acc + 3);
    }
    Item& activation = item(70, "2", std::string("Activation per ") + f.quantityCode);
    activation.useQuantity = true;
    activation.quantityCode = f.quantityCode;
    activation.endPeriod = 1;
    activation.prepaid = true;
    activation.amountRaw = priceIn(500, c) * 100;
    activation.account = account(acc + 3);

    // Sequence 80 holds one item either way: a contract minimum, or a maintenance fee with an
    // interval of three periods. The minimum names answer codes instead of amounts, and
    // writeCustomers gives these answers to the same families.
    if (f.minimum) {
        Item& m = item(80, "6", "Contract minimum");
        m.minCategory = "PLAN";
        m.minStart = "MINFROM";
        m.minEnd = "MINTO";
        m.minAmount = "MINAMT";
    } else {
        Item& m = item(80, "3", "Maintenance every third period");
        m.category = "MAINT";
        m.interval = 3;
        m.amountRaw = priceIn(200, c) * 100;
        m.account = account(acc + 4);
    }
    // Both branches add two items with sequence 90. The bundles grow with the package: package 2
    // gets 200 minutes and 100 messages.
    if (f.balances) {
        Item& b = item(90, "1", "Minute bundle");
        b.balanceType = "MIN";
        b.unitAmount = 100 * k;
        b.prepaid = true;
        Item& s = item(90, "1", "Message bundle");
        s.balanceType = "SMS";
        s.unitAmount = 50 * k;
        s.prepaid = true;
    } else {
        for (int i = 0; i < 2; ++i) {
            Item& x = periodic(90, tier + " option (withdrawn)", 1, priceIn(500, c));
            // periodic has filled the item in as an active plan price; the status and the category
            // are replaced here, which takes it out of the PLAN group.
            x.status = 1;
            x.category = "OPTION" + std::to_string(i + 1);
        }
    }
    int64_t seq = 100;
    // Each unit type gets its own block of ten sequence numbers, 100, 110 and 120 for mobile,
    // which leaves room before the usage discount at 200.
    for (size_t u = 0; u < f.units.size(); ++u, seq += 10) {
        const UnitInfo& unit = kUnits[unitIndex(f.units[u])];
        Item& included = item(seq, "4", std::string(unit.description) + " included");
        included.unitType = unit.code;
        included.byDay = f.byDay;
        // By-day items include a day's share of the allowance.
        const int64_t allowance = f.byDay ? unit.included / 20 : unit.included;
        // The upper limit of this item is the lower limit of the next one, so the two tiers meet
        // without a gap. The amount stays 0, as included units cost nothing.
        included.unitMaximum = allowance;
        included.unitIncrement = 1;
        included.account = account(acc + 5);
        Item& over = item(seq, "4", std::string(unit.description));
        over.unitType = unit.code;
        over.byDay = f.byDay;
        over.unitMinimum = allowance;
        over.unitIncrement = unit.increment;
        over.unitOverride = k % 2 == 0;
        over.category = std::string("USAGE-") + unit.code;
        // priceIn is not used here because it rounds to whole cents: the MB price of 20
        // ten-thousandths is a fifth of a cent and would vanish. Rounded in ten-thousandths, it
        // becomes 18 in EUR.
        over.amountRaw =
            static_cast<int64_t>(std::llround(static_cast<double>(unit.rateRaw) * kCurrencies[c].factor));
        over.account = account(acc + 5);
        if (u == 0) {
            Item& peak = item(seq + 5, "4", std::string(unit.description) + " at peak times");
            peak.status = 1;
            peak.unitType = unit.code;
            peak.byDay = f.byDay;
            peak.amountRaw = over.amountRaw * 2;
            peak.category = std::string("PEAK-") + unit.code;
            peak.account = account(acc + 5);
        }
    }
    Item& usageDiscount = item(200, "5", "Usage discount for loyal customers");
    // Must spell the category exactly as the usage item of the first unit type does. Further unit
    // types of the family get no such discount.
    usageDiscount.category = std::string("USAGE-") + f.units[0];
    usageDiscount.modifier = 5;
    usageDiscount.startPeriod = 13;
    // The number of items depends on the unit types alone: 20 for families with one, 22 with two,
    // and 24 for mobile with three.
    return v;
}

// Promotions have no items of their own: all promotions that apply to a service type lead to this
// one rate in each currency.
std::vector<Item> promoItems(int t, int c) {
    const std::string rate = promoRateId(t, c);
    std::vector<Item> v;
    auto item = [&](int64_t seq, const char* kind, const char* description) -> Item& {
        return appendItem(v, rate, seq, kind, description, account(50));
    };
    Item& discount = item(10, "5", "Promotion discount");
    discount.category = "PLAN";
    discount.modifier = 25;
    discount.startPeriod = 2;
    discount.endPeriod = 4;
    Item& credit = item(20, "3", "Promotion credit");
    credit.category = "PROMO";
    // The sign is changed after the conversion, so credits round like prices: 500 cents become 460
    // in EUR, stored as -46000.
    credit.amountRaw = -priceIn(500, c) * 100;
    credit.prepaid = true;
    credit.endPeriod = 6;
    Item& welcome = item(30, "2", "Welcome credit");
    welcome.category = "WELCOME";
    welcome.amountRaw = -priceIn(2000, c) * 100;
    welcome.prepaid = true;
    welcome.endPeriod = 1;
    Item& all = item(40, "5", "Promotion discount on every charge");
    all.category = "*";
    all.modifier = 5;
    all.endPeriod = 12;
    // This item and the two after it ended in June 2022, so they belong to the rate but lie
    // outside the dates of the generated billing period.
    Item& old = item(50, "5", "Spring 2022 discount");
    old.category = "PLAN";
    old.modifier = 30;
    old.end = "2022-06-30";
    Item& oldCredit = item(60, "3", "Spring 2022 credit");
    oldCredit.category = "PROMO";
    oldCredit.amountRaw = -priceIn(1000, c) * 100;
    oldCredit.end = "2022-06-30";
    Item& oldWelcome = item(70, "2", "Spring 2022 welcome credit");
    oldWelcome.category = "WELCOME";
    oldWelcome.amountRaw = -priceIn(3000, c) * 100;
    oldWelcome.end = "2022-06-30";
    Item& paused = item(80, "5", "Referral discount (paused)");
    paused.category = "PLAN";
    paused.modifier = 15;
    paused.status = 1;
    Item& pausedCredit = item(90, "3", "Referral credit (paused)");
    pausedCredit.category = "PROMO";
    pausedCredit.amountRaw = -priceIn(700, c) * 100;
    pausedCredit.status = 1;
    // Begins after the generated billing period, the counterpart to the items that ended before
    // it.
    Item& future = item(100, "3", "Summer 2025 credit");
    future.category = "PROMO";
    future.amountRaw = -priceIn(800, c) * 100;
    future.start = "2025-06-01";
    return v;
}

// One rate per currency. Its map row has all four keys blank, so it is tied to no service type,
// period, package or promotion.
std::vector<Item> globalItems(int c) {
    const std::string rate = globalRateId(c);
    std::vector<Item> v;
    auto item = [&](int64_t seq, const char* kind, const char* description) -> Item& {
        return appendItem(v, rate, seq, kind, description, account(55));
    };
    Item& fee = item(10, "3", "Network access fee");
    fee.category = "REGFEE";
    fee.prorate = true;
    fee.amountRaw = priceIn(150, c) * 100;
    Item& surcharge = item(20, "5", "Regulatory surcharge");
    surcharge.category = "REGFEE";
    // Negative where the discounts are positive, since it is to raise the network access fee and
    // not lower it.
    surcharge.modifier = -3;
    Item& paper = item(30, "2", "Paper bill fee");
    paper.category = "PAPER";
    paper.serviceMaximum = 1;
    paper.prepaid = true;
    paper.amountRaw = priceIn(200, c) * 100;
    Item& old = item(40, "3", "Network access fee until 2020");
    old.category = "REGFEE";
    old.priority = 2;
    old.amountRaw = priceIn(100, c) * 100;
    old.end = "2020-12-31";
    // A type 1 item, so among the generated calls it concerns the families with balances:
    // billingRunCalls makes type 1 calls for no others.
    Item& minutes = item(50, "1", "Welcome minutes");
    minutes.balanceType = "MIN";
    minutes.unitAmount = 30;
    minutes.prepaid = true;
    minutes.endPeriod = 1;
    return v;
}

// Each table has its own block, so its writer is finished and destroyed before the next one opens.
// The loops take their codes from the same functions and in the same ranges, which is what makes
// items and maps point to rates that exist.
void writeCatalogue(Writers& writers, const GenerateOptions& o, const Shape& shape, Counts& n) {
    {
        auto w = writers.open("tblAccount", {"AccountCode", "Description", "AccountType", "Status"});
        // The last two accounts get the status "C". No item uses them, as the highest account
        // number the items pass is 55.
        for (int i = 0; i < 60; ++i)
            w->add({text(account(i)), text("Revenue account " + std::to_string(i + 1)), text("Revenue"),
                    text(i >= 58 ? "C" : "A")});
        w->finish();
    }
    {
        auto w = writers.open("tblCurrency", {"CurrencyCode", "Description", "DecimalPlaces", "EditFormat",
                                              "DisplayFormat", "ReportFormat", "BillFormat"});
        for (const auto& c : kCurrencies)
            w->add({text(c.code), text(c.description), num(2), text("0.00"), text(c.displayFormat),
                    text("#,##0.00"), text(c.displayFormat)});
        w->finish();
    }
    {
        auto w =
            writers.open("tblServicePeriod", {"ServicePeriod", "ServiceInterval", "ServiceIntervalUnit"});
        for (const auto& p : kPeriods) w->add({text(p.code), num(p.interval), text("M")});
        w->finish();
    }
    {
        auto w = writers.open("tblServiceType", {"ServiceType", "Description"});
        for (int t = 0; t < shape.types; ++t) w->add({text(typeCode(t)), text(typeDescription(t))});
        w->finish();
    }
    {
        auto w = writers.open("tblUnitType", {"UnitType", "Description", "UnitName"});
        for (const auto& u : kUnits) w->add({text(u.code), text(u.description), text(u.name)});
        w->finish();
    }
    {
        auto w = writers.open("tblServiceInfo", {"ServiceInfoCode", "Description"});
        const char* quantities[][2] = {{"IPADDR", "addresses"}, {"LINES", "lines"},
                                       {"SIMS", "SIM cards"},   {"DATAPACKS", "data packs"},
                                       {"SCREENS", "screens"},  {"SEATS", "seats"}};
        for (const auto& q : quantities) w->add({text(q[0]), text(q[1])});
        // The contract minimum item refers to these three codes by name, and writeCustomers
        // answers them.
        w->add({text("MINFROM"), text("First period of the contract minimum")});
        w->add({text("MINTO"), text("Last period of the contract minimum (0 = no end)")});
        w->add({text("MINAMT"), text("Contract minimum per period")});
        for (const char* code : kFillerCodes) w->add({text(code), text(std::string("Answer ") + code)});
        w->finish();
    }
    {
        auto w = writers.open("tblRate", {"RateID", "Description", "Notes", "CurrencyCode"});
        for (int t = 0; t < shape.types; ++t)
            for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c) {
                for (int k = 1; k <= shape.packages; ++k)
                    w->add({text(planRateId(t, k, c)),
                            text(typeDescription(t) + " package " + std::to_string(k)), text(""),
                            text(kCurrencies[c].code)});
                w->add({text(promoRateId(t, c)), text(typeDescription(t) + " promotions"), text(""),
                        text(kCurrencies[c].code)});
            }
        for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c)
            w->add(
                {text(globalRateId(c)), text("Fees of every service"), text(""), text(kCurrencies[c].code)});
        w->finish();
        // Taken from the writer and not from the request: 1000 requested rates end up as 1005
        // rows.
        n.rates = w->rows();
    }
    {
        auto w = writers.open("tblRateItem", kItemColumns);
        for (int t = 0; t < shape.types; ++t)
            for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c) {
                for (int k = 1; k <= shape.packages; ++k)
                    for (const Item& it : planItems(t, k, c)) writeItem(*w, it);
                for (const Item& it : promoItems(t, c)) writeItem(*w, it);
            }
        for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c)
            for (const Item& it : globalItems(c)) writeItem(*w, it);
        w->finish();
        n.items = w->rows();
    }
    {
        auto w = writers.open("tblRateMap",
                              {"ServiceType", "ServicePeriod", "PackageID", "PromotionID", "RateID"});
        for (int t = 0; t < shape.types; ++t)
            for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c)
                for (int k = 1; k <= shape.packages; ++k) {
                    // Even packages get one row with a blank period, odd ones a row for each
                    // period. shapeOf counts the maps by the same rule, so a change here without
                    // one there would shift the number of legacy maps.
                    if (k % 2 == 0) {
                        w->add({text(typeCode(t)), text(""), text(packageCode(t, k)), text(""),
                                text(planRateId(t, k, c))});
                    } else {
                        for (const auto& p : kPeriods)
                            w->add({text(typeCode(t)), text(p.code), text(packageCode(t, k)), text(""),
                                    text(planRateId(t, k, c))});
                    }
                }
        // Period and package stay blank; the promotion code selects the row. The rows of all
        // promotions for one type and currency lead to the same rate.
        for (int p = 0; p < shape.promotions; ++p)
            for (int t = 0; t < shape.types; ++t)
                if (promotionApplies(p, t))
                    for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c)
                        w->add({text(typeCode(t)), text(""), text(""), text(promotionCode(p)),
                                text(promoRateId(t, c))});
        for (int c = 0; c < static_cast<int>(kCurrencies.size()); ++c)
            w->add({text(""), text(""), text(""), text(""), text(globalRateId(c))});
        // Packages no longer sold: only services without a package match them.
        for (int i = 0; i < shape.legacyMaps; ++i) {
            // The type changes fastest, then the currency, and the number after OLD goes up once
            // all 200 pairs are used. With 4 packages, i = 203 gives type 3, currency 0 and old =
            // 1: the row BB4, ANNUAL, BB4-OLD2 with the rate BB4-P4-USD.
            const int t = i % shape.types;
            const int c = (i / shape.types) % static_cast<int>(kCurrencies.size());
            const int old = i / (shape.types * static_cast<int>(kCurrencies.size()));
            // Each fourth row has a blank period; the others take one of the three in turn.
            const char* period = i % 4 == 0 ? "" : kPeriods[i % 3].code;
            w->add({text(typeCode(t)), text(period), text(typeCode(t) + "-OLD" + std::to_string(old + 1)),
                    text(""), text(planRateId(t, 1 + i % shape.packages, c))});
        }
        w->finish();
        n.maps = w->rows();
    }
    {
        auto w = writers.open("tblPromotionServiceTypeMap",
                              {"PromotionID", "ServiceType", "ServicePeriod", "Description"});
        for (int p = 0; p < shape.promotions; ++p)
            for (int t = 0; t < shape.types; ++t)
                if (promotionApplies(p, t)) {
                    w->add({text(promotionCode(p)), text(typeCode(t)), text(""),
                            text(typeDescription(t) + " (" + promotionCode(p) + ")")});
                    // A second, more specific description beside the one with the blank period. As
                    // p + t is already a multiple of 5 here, this picks the multiples of 15, such
                    // as p = 3 with t = 12.
                    if ((p + t) % 3 == 0)
                        w->add({text(promotionCode(p)), text(typeCode(t)), text("MONTHLY"),
                                text(typeDescription(t) + ", monthly (" + promotionCode(p) + ")")});
                }
        w->finish();
    }
    (void)o;
}

// ---------------------------------------------------------------------------
// Customers and services.

int serviceCount(Rng& r) {
    // One draw against cumulative limits: 40 percent of customers have one service, 27 two, 17
    // three, 8 four, 6.5 five to eight, and 1.5 ten to thirty. That makes about 2.5 services on
    // average, the figure generatedServices reserves memory by.
    const double u = r.unit();
    if (u < 0.40) return 1;
    if (u < 0.67) return 2;
    if (u < 0.84) return 3;
    if (u < 0.92) return 4;
    if (u < 0.985) return static_cast<int>(r.range(5, 8));
    return static_cast<int>(r.range(10, 30));
}

// Draws a family by weight. Mobile data is missing from the list on purpose of the model:
// generatedServices creates it solely as an add-on to a mobile line.
ServiceFamily pickFamily(Rng& r, bool business) {
    // Broadband, voice, mobile, television, support, hosting, cloud.
    static const ServiceFamily order[] = {
        ServiceFamily::Broadband, ServiceFamily::Voice,   ServiceFamily::Mobile, ServiceFamily::Television,
        ServiceFamily::Support,   ServiceFamily::Hosting, ServiceFamily::Cloud};
    // Weights in the order of the list above. They need not add up to 100, since the total is
    // worked out below; the home weights come to 90.
    static const int home[] = {26, 16, 26, 12, 4, 4, 2};
    static const int firm[] = {10, 10, 20, 0, 20, 20, 20};
    const int* w = business ? firm : home;
    int total = 0;
    for (int i = 0; i < 7; ++i) total += w[i];
    int x = static_cast<int>(r.range(0, total - 1));
    // Walks the weights and takes each one off x until x falls inside one. With home weights, x =
    // 30 passes Broadband (30 - 26 = 4) and lands in Voice, as 4 < 16.
    for (int i = 0; i < 7; ++i) {
        if (x < w[i]) return order[i];
        x -= w[i];
    }
    // Not reached while x is below the total; the function still needs a return value here.
    return ServiceFamily::Broadband;
}

const FamilyInfo& familyInfo(ServiceFamily f) {
    for (const auto& i : families())
        if (i.family == f) return i;
    return families().front();
}
int familyIndex(ServiceFamily f) {
    // The position found becomes part of the type number, so it has to come from the same list
    // that typeCode reads.
    for (size_t i = 0; i < families().size(); ++i)
        if (families()[i].family == f) return static_cast<int>(i);
    return 0;
}

// Gives 92 percent A, 2 percent N, 2 percent R, 1 percent O and 3 percent C. Of these,
// billingRunCalls leaves out C alone.
char pickStatus(Rng& r) {
    const double u = r.unit();
    if (u < 0.92) return 'A';
    if (u < 0.94) return 'N';
    if (u < 0.96) return 'R';
    if (u < 0.97) return 'O';
    return 'C';
}

}  // namespace

// The month is fixed, so that a seed gives the same data whenever it is run. billingCall holds its
// length as the literal 31, and generatedServices ends the older start dates on the day before, so
// moving the month means changing those too.
Date billingPeriodStart() { return Date::fromYmd(2024, 3, 1); }
Date billingPeriodEnd() { return Date::fromYmd(2024, 3, 31); }

// Works out the services in memory from the options alone, without reading the database. The rows
// and the calls file are both made from this one list. Services of a customer stand next to each
// other, which writeCustomers and runGenerate rely on when they count balances.
std::vector<GeneratedService> generatedServices(const GenerateOptions& o) {
    const Shape shape = shapeOf(o);
    const Date first = Date::fromYmd(2019, 1, 1);
    const Date lastOld = Date::fromYmd(2024, 2, 29);
    const int64_t oldDays = Date::daysBetween(first, lastOld);
    std::vector<GeneratedService> out;
    // A guess from the average of serviceCount with a little to spare; the vector grows if it is
    // too low.
    out.reserve(static_cast<size_t>(o.customers * 5 / 2 + 16));
    int64_t key = 0;
    for (int64_t customer = 1; customer <= o.customers; ++customer) {
        Rng r(o.seed, kCustomer, static_cast<uint64_t>(customer));
        double u = r.unit();
        int currency = 0;
        for (size_t c = 0; c < kCurrencies.size(); ++c) {
            // Takes each share off u until u falls inside one: 0.85 becomes 0.25 and then 0.05,
            // which is below 0.10, so GBP. The test for the last currency catches a remainder left
            // by floating-point rounding.
            if (u < kCurrencies[c].customers || c + 1 == kCurrencies.size()) {
                currency = static_cast<int>(c);
                break;
            }
            u -= kCurrencies[c].customers;
        }
        const int count = serviceCount(r);
        // Five services or more, about 8 percent of the customers, draw from the business weights.
        const bool business = count >= 5;
        for (int i = 0; i < count; ++i) {
            GeneratedService s;
            // Keys run from 1 without gaps across all customers, which leaves 0 free to mean no
            // service.
            s.serviceKey = ++key;
            s.customerKey = customer;
            Rng sr(o.seed, kService, static_cast<uint64_t>(s.serviceKey));
            // An add-on follows a mobile line of the customer and has it as parent.
            const bool addOn = !out.empty() && out.back().customerKey == customer &&
                               out.back().family == ServiceFamily::Mobile && sr.chance(0.4);
            // A line gets one add-on at most: the service after an add-on finds mobile data, not a
            // mobile line, as its predecessor. The customer test keeps a customer's first service
            // from attaching to the line of the customer before.
            s.family = addOn ? ServiceFamily::DataAddOn : pickFamily(sr, business);
            const int t =
                familyIndex(s.family) * kTypesPerFamily + static_cast<int>(sr.range(0, kTypesPerFamily - 1));
            s.serviceType = typeCode(t);
            const double pu = sr.unit();
            s.servicePeriod = pu < 0.80 ? "MONTHLY" : pu < 0.95 ? "QUARTERLY" : "ANNUAL";
            // Two percent of the services have no package at all.
            s.package = sr.chance(0.02) ? "" : packageCode(t, static_cast<int>(sr.range(1, shape.packages)));
            if (sr.chance(0.15)) {
                // The promotions of type t: p with (t + p) % 5 == 0.
                std::vector<int> ps;
                for (int p = 0; p < shape.promotions; ++p)
                    if (promotionApplies(p, t)) ps.push_back(p);
                // Guards range, which must not be called with an empty span. shapeOf creates at
                // least five promotions, so a match is there for each type.
                if (!ps.empty())
                    s.promotion = promotionCode(ps[sr.range(0, static_cast<int64_t>(ps.size()) - 1)]);
            }
            s.currency = kCurrencies[currency].code;
            if (addOn) {
                s.parentKey = out.back().serviceKey;
                const int64_t left = Date::daysBetween(out.back().startDate, lastOld);
                // An add-on never starts before its line. If the line itself started on or after
                // 29 February 2024, no days are left to draw from and both start on the same day.
                s.startDate = out.back().startDate.addDays(left > 0 ? sr.range(0, left) : 0);
            } else if (sr.chance(0.03)) {
                // Three percent of the other services are new: they start between 1 and 25 March,
                // inside the billing period, which sets new_service and shortens the period in
                // billingCall.
                s.startDate = billingPeriodStart().addDays(sr.range(0, 24));
            } else {
                s.startDate = first.addDays(sr.range(0, oldDays));
            }
            s.status = pickStatus(sr);
            const FamilyInfo& f = familyInfo(s.family);
            if (f.family == ServiceFamily::Voice || f.family == ServiceFamily::Mobile) {
                char b[32];
                // Pads the key to seven digits, so service 42 gets 555-0000042. The modulus keeps
                // the number from growing longer.
                std::snprintf(b, sizeof b, "555-%07lld", static_cast<long long>(s.serviceKey % 10000000));
                s.serviceId = b;
            } else {
                s.serviceId = s.serviceType + "-" + std::to_string(s.serviceKey);
            }
            // A stream of its own, so a different heavyShare changes the number of usage rows and
            // leaves the rest of the service as it was.
            Rng hr(o.seed, kHeavy, static_cast<uint64_t>(s.serviceKey));
            s.usageRows = hr.chance(o.heavyShare) ? o.heavyUsageRows : o.usageRows;
            s.usageByDay = f.byDay;
            s.balances = f.balances;
            out.push_back(std::move(s));
        }
    }
    return out;
}

Call billingCall(const GeneratedService& s, const std::string& kind, bool prepaid) {
    Call c;
    c.customer_key = Value::key(s.customerKey);
    c.currency = s.currency;
    c.service_key = Value::key(s.serviceKey);
    c.service_id = s.serviceId;
    c.service_type = s.serviceType;
    c.service_period = s.servicePeriod;
    c.package = s.package;
    c.promotion = s.promotion;
    c.service_start = Value(s.startDate);
    c.service_end = Value::null();
    c.post_date = billingPeriodEnd();
    c.period_end_day = Value(int16_t{31});
    // A service that started within the month is billed from its start: one from 11 March gets 11
    // to 31 March. total_days stays 31, the length of the whole month, so the two together show
    // that the period is a part of it.
    c.period_start = std::max(billingPeriodStart(), s.startDate);
    c.period_end = billingPeriodEnd();
    c.total_days = 31;
    c.rate_item_type = kind;
    c.prepaid = prepaid;
    c.new_service = s.startDate >= billingPeriodStart();
    c.unused_free_days = 0;
    return c;
}

std::vector<Call> billingRunCalls(const std::vector<GeneratedService>& services) {
    std::vector<Call> calls;
    for (const auto& s : services) {
        if (s.status == 'C') continue;
        // The calls of a service follow each other in this order. An active mobile line with usage
        // gets five: balances, one-time charges, recurring charges prepaid and not prepaid, then
        // usage.
        if (s.balances) calls.push_back(billingCall(s, "1", true));
        calls.push_back(billingCall(s, "2", true));
        calls.push_back(billingCall(s, "3", true));
        calls.push_back(billingCall(s, "3", false));
        if (s.usageRows > 0) calls.push_back(billingCall(s, "4", false));
    }
    return calls;
}

namespace {

// The number of rows written here is worked out beforehand in runGenerate for the progress: one
// service row, five answers, the usage rows, and two balances per customer concerned. A change to
// one of these needs the same change there.
void writeCustomers(Writers& writers, const GenerateOptions& o, const std::vector<GeneratedService>& services,
                    Counts& n) {
    {
        auto w = writers.open("tblService", {"ServiceKey", "CustomerKey", "ServiceType", "Status",
                                             "StartDate", "ParentServiceKey"});
        // A parentKey of 0 is stored as NULL.
        for (const auto& s : services)
            w->add({num(s.serviceKey), num(s.customerKey), text(s.serviceType),
                    text(std::string(1, s.status)), date(s.startDate),
                    s.parentKey ? num(s.parentKey) : null()});
        w->finish();
        n.services = w->rows();
    }
    {
        auto w = writers.open("tblServiceInfoResponse", {"ServiceKey", "ServiceInfoCode", "Response"});
        for (const auto& s : services) {
            Rng r(o.seed, kResponse, static_cast<uint64_t>(s.serviceKey));
            const FamilyInfo& f = familyInfo(s.family);
            const double u = r.unit();
            // 60 percent draw 1 to 5, 30 percent 6 to 20, and the rest 21 to 80. The spread
            // reaches past both limits of the quantity tiers, 10 and 50.
            const int64_t q = u < 0.6 ? r.range(1, 5) : u < 0.9 ? r.range(6, 20) : r.range(21, 80);
            w->add({num(s.serviceKey), text(f.quantityCode), text(std::to_string(q))});
            int answers = 1;
            if (f.minimum) {
                w->add({num(s.serviceKey), text("MINFROM"), text(r.chance(0.7) ? "1" : "3")});
                w->add({num(s.serviceKey), text("MINTO"), text(r.chance(0.6) ? "0" : "36")});
                // Between 1.2 and 2 times the fee of the family's first package: a draw of 15 for
                // Web hosting gives 5900 * 15 / 10 = 8850 cents.
                const int64_t minimum = priceIn(f.priceCents * r.range(12, 20) / 10, 0);
                w->add({num(s.serviceKey), text("MINAMT"), text(Money::fromRaw(minimum * 100).toString())});
                answers += 3;
            }
            const size_t start =
                static_cast<size_t>(r.range(0, static_cast<int64_t>(kFillerCodes.size()) - 1));
            // Fills up to five answers: one filler for families with a contract minimum, four for
            // the others. They are neighbours in the list from a random start, wrapping at its
            // end, and since four is fewer than eleven no code comes twice for a service.
            for (size_t i = 0; answers < 5; ++i, ++answers) {
                const size_t k = (start + i) % kFillerCodes.size();
                w->add({num(s.serviceKey), text(kFillerCodes[k]), text(kFillerAnswers[k])});
            }
        }
        w->finish();
        n.responses = w->rows();
    }
    {
        auto w = writers.open("tblUsageBalance", {"CustomerKey", "BalanceType", "CurrentBalance"});
        int64_t last = 0;
        for (const auto& s : services) {
            // Writes the balances once per customer, however many lines the customer has. This
            // compares with the last customer alone, so it depends on a customer's services being
            // next to each other in the list.
            if (!s.balances || s.customerKey == last) continue;
            last = s.customerKey;
            w->add({num(s.customerKey), text("MIN"), num(0)});
            w->add({num(s.customerKey), text("SMS"), num(0)});
        }
        w->finish();
        n.balances = w->rows();
    }
    {
        // Usage arrives day by day: every service's rows of day 1, then of day 2, ...
        auto w = writers.open("tblUseSummary", {"ServiceKey", "UnitType", "UseDate", "Quantity"});
        const Date start = billingPeriodStart();
        // The + 1 counts the last day too, which makes 31.
        const int days = static_cast<int>(Date::daysBetween(start, billingPeriodEnd())) + 1;
        for (int d = 0; d < days; ++d) {
            const Cell day = date(start.addDays(d));
            for (const auto& s : services) {
                const int64_t rows = s.usageRows;
                if (rows <= 0) continue;
                const FamilyInfo& f = familyInfo(s.family);
                // Rows j with floor(j * days / rows) == d.
                const int64_t from = (static_cast<int64_t>(d) * rows + days - 1) / days;
                const int64_t to = (static_cast<int64_t>(d + 1) * rows + days - 1) / days;
                for (int64_t j = from; j < to; ++j) {
                    // The rows go through the unit types of the family in turn; a mobile line gets
                    // MIN, SMS, GB and then MIN again.
                    const UnitInfo& unit =
                        kUnits[unitIndex(f.units[static_cast<size_t>(j) % f.units.size()])];
                    // Gives each usage row its own stream, so its quantity does not depend on the
                    // order of writing. The numbers stay distinct as long as a service has at most
                    // 4096 rows.
                    Rng r(o.seed, kUsage,
                          static_cast<uint64_t>(s.serviceKey) * 4096 + static_cast<uint64_t>(j));
                    // Rounded because the division is not exact in floating point: GB needs (3.0 -
                    // 0.1) / 0.1 to be 29. PPV has 0 steps, so its quantity is always 1.
                    const int64_t steps =
                        static_cast<int64_t>(std::llround((unit.maxQuantity - unit.minQuantity) / unit.step));
                    const double q = unit.minQuantity + static_cast<double>(r.range(0, steps)) * unit.step;
                    // quantity rounds to four decimals, which removes the noise of the step
                    // arithmetic: 0.30000000000000004 is stored as 0.3.
                    w->add({num(s.serviceKey), text(unit.code), day, quantity(q)});
                }
            }
        }
        w->finish();
        n.usage = w->rows();
    }
}

void writeCalls(const std::string& path, const std::vector<Call>& calls, Progress& progress) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw Error(errors::kInternal, "Cannot write " + path + ".");
    const auto& cols = callColumns();
    for (size_t i = 0; i < cols.size(); ++i) f << (i ? "," : "") << cols[i];
    f << '\n';
    // A null value becomes an empty field.
    auto key = [](const Value& v) { return v.isNull() ? std::string() : v.toText(); };
    for (const Call& c : calls) {
        // The order of callColumns(): required columns first, then the optional ones.
        for (size_t i = 0; i < cols.size(); ++i) {
            // The columns are matched by name, so callColumns() may change their order freely. A
            // column added there without a branch here would come out empty.
            const std::string& n = cols[i];
            std::string v;
            if (n == "customer_key")
                v = key(c.customer_key);
            else if (n == "currency")
                v = c.currency;
            else if (n == "service_key")
                v = key(c.service_key);
            else if (n == "service_type")
                v = c.service_type;
            else if (n == "service_period")
                v = c.service_period;
            else if (n == "post_date")
                v = c.post_date.toIso();
            else if (n == "period_start")
                v = c.period_start.toIso();
            else if (n == "period_end")
                v = c.period_end.toIso();
            else if (n == "total_days")
                v = std::to_string(c.total_days);
            else if (n == "rate_item_type")
                v = c.rate_item_type;
            else if (n == "service_id")
                v = c.service_id;
            else if (n == "package")
                v = c.package;
            else if (n == "promotion")
                v = c.promotion;
            else if (n == "service_start")
                v = c.service_start.isNull() ? "" : c.service_start.toDate().toIso();
            else if (n == "service_end")
                v = c.service_end.isNull() ? "" : c.service_end.toDate().toIso();
            else if (n == "period_end_day")
                v = key(c.period_end_day);
            else if (n == "prepaid")
                v = c.prepaid ? "1" : "0";
            else if (n == "new_service")
                v = c.new_service ? "1" : "0";
            else if (n == "unused_free_days")
                v = std::to_string(c.unused_free_days);
            // Fields are written without quoting. That holds because the generated codes, keys and
            // dates contain no commas, quotes or line breaks.
            f << (i ? "," : "") << v;
        }
        f << '\n';
        // The position of c in the vector, counted from 1. It needs c to be a reference into
        // calls, not a copy.
        const int64_t written = &c - calls.data() + 1;
        if ((written & 4095) == 0) progress.update(written);
    }
    progress.finish(static_cast<int64_t>(calls.size()));
    // The stream buffers its output, so a full disk may show up no earlier than this flush;
    // streams report it by their state and do not throw by default.
    if (!f.flush()) throw Error(errors::kInternal, "Cannot write " + path + ".");
}

// Progress with a last line in lines mode: a log shows what each stage did.
Progress::Options progressOptions(const GenerateOptions& o, const char* task, const char* unit,
                                  int64_t total) {
    Progress::Options p;
    p.mode = o.progress;
    p.terminal = o.terminal;
    p.task = task;
    p.unit = unit;
    p.total = total;
    p.finalLine = true;
    return p;
}

}  // namespace

int runGenerate(const GenerateOptions& o, std::ostream& out, std::ostream& err) {
    const auto started = std::chrono::steady_clock::now();
    // Checked before runInit touches the database. A share outside 0 to 1 has no meaning as a
    // probability, and shapeOf and generatedServices count on sizes that are not negative.
    if (o.customers < 0 || o.rates < 1 || o.usageRows < 0 || o.heavyUsageRows < 0 || o.heavyShare < 0 ||
        o.heavyShare > 1) {
        err << "rater: generate: sizes must not be negative, --rates at least 1, --heavy-share from 0 to 1\n";
        return 2;
    }
    // Collects the normal output of runInit, which is not shown; its errors go straight to err and
    // its exit code is passed on.
    std::ostringstream initOut;
    if (const int rc = runInit(InitOptions{o.db, false, o.force, ""}, initOut, err); rc != 0) return rc;

    std::shared_ptr<Database> db;
    try {
        db = openOrCreateDatabase(o.db);
    } catch (const OpenError& e) {
        err << "rater: " << e.what() << '\n';
        return 2;
    }
    const bool postgres = isPostgresUrl(o.db);
    Counts n;
    const Shape shape = shapeOf(o);
    std::vector<GeneratedService> services;
    constexpr const char* kSavepoint = "rater_generate";
    try {
        // A negative cache_size is in KiB, so this allows SQLite 256 MiB of page cache on this
        // connection.
        if (auto* s = dynamic_cast<SqliteDatabase*>(db.get()))
            s->executeScript("PRAGMA cache_size = -262144");
        services = generatedServices(o);
        // The customers' rows: each service's row and 5 answers, the usage
        // balances, the usage rows.
        int64_t rows = 0, lastCustomer = 0;
        for (const auto& s : services) {
            // 6 is the service's own row and its five answers.
            rows += 6 + std::max<int64_t>(s.usageRows, 0);
            if (s.balances && s.customerKey != lastCustomer) {
                lastCustomer = s.customerKey;
                rows += 2;
            }
        }
        Progress progress(err, progressOptions(o, "generate", "rows", rows));
        RowTicker ticker{&progress};
        // Catalogue and customers lie within one savepoint, so an error in either undoes both.
        db->Savepoint(kSavepoint);
        try {
            Writers writers(*db, postgres);
            writeCatalogue(writers, o, shape, n);
            // Set after the catalogue on purpose of the count: rows holds the customers' rows
            // alone, and catalogue rows would push the progress past its total.
            writers.setTicker(&ticker);
            writeCustomers(writers, o, services, n);
            progress.finish(ticker.rows);
        } catch (...) {
            // Clears the progress line first, so the error message printed later does not run into
            // it.
            progress.clear();
            db->RollbackToSavepoint(kSavepoint);
            throw;
        }
        db->ReleaseSavepoint(kSavepoint);
        if (!o.calls.empty()) {
            // Made from the same list as the rows, after the savepoint is released, so the calls
            // refer to services that are in the database.
            const std::vector<Call> calls = billingRunCalls(services);
            Progress written(
                err, progressOptions(o, "generate: calls file", "calls", static_cast<int64_t>(calls.size())));
            writeCalls(o.calls, calls, written);
        }
    } catch (const Error& e) {
        err << "rater: generate failed, nothing was written: " << e.description() << '\n';
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out << "rater: generated " << n.rates << " rates, " << n.items << " rate items, " << n.maps
        << " rate maps; " << o.customers << " customers, " << n.services << " services, " << n.responses
        << " service info answers, " << n.balances << " usage balances, " << n.usage << " usage rows (seed "
        << o.seed << ", " << std::fixed << std::setprecision(1) << seconds << " s)\n";
    if (!o.calls.empty()) out << "rater: wrote the billing run calls to " << o.calls << '\n';
    return 0;
}

}  // namespace rating::cli
