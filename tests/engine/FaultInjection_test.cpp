// Fault injection over a whole scenario: start-up, then rating calls of every
// kind (balance postings, one-time, periodic with quantities, usage by period
// and by day with a parent service). The fault-free run counts its N database
// calls; then, for every k from 1 to N+1, the scenario runs again with call k
// failing (mode "only k") and with every call from k on failing (mode "from k",
// the database gone: the host reconnects before it retries). Every run checks:
// nothing escapes but a rating::Error; a failed step's error text names the
// injected failure; the database after a failed step equals the database
// before it; every balance equals its opening value plus its history rows; and
// the retried scenario ends exactly as the fault-free run did (same journals,
// same database: nothing posted or flagged twice, nothing lost).
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Main.h>

#include "support/DatabaseDecorators.h"
#include "support/FaultInjectingDatabase.h"
#include "support/RatingScenario.h"
#include "support/TestDatabase.h"

namespace rating::testing {
namespace {

using Mode = FaultInjectingDatabase::Mode;

// The catalogue: base tables as in RatingScenario, a service 2002 whose usage
// includes that of its parent 3003, two opening balances, and items of every
// kind.
const char* const kCatalogue = R"sql(
INSERT INTO tblAccount (AccountCode, Description) VALUES ('4000', 'Service revenue');
INSERT INTO tblCurrency (CurrencyCode, Description, DecimalPlaces, DisplayFormat) VALUES ('USD', 'US dollar', 2, '0.00');
INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES ('MON', 1, 'M');
INSERT INTO tblServiceType (ServiceType, Description) VALUES ('NET', 'Internet');
INSERT INTO tblServiceType (ServiceType, Description) VALUES ('GRP', 'Group');
INSERT INTO tblUnitType (UnitType, Description, UnitName) VALUES ('DATA', 'Data', 'MB');
INSERT INTO tblUnitType (UnitType, Description, UnitName) VALUES ('SMS', 'Messages', 'msg');
INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('USERS', 'Users');
INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('MINSTART', 'Minimum from');
INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('MINEND', 'Minimum to');
INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES ('MINAMT', 'Minimum amount');
INSERT INTO tblRate (RateID, Description, CurrencyCode) VALUES ('R1', 'Internet rate', 'USD');
INSERT INTO tblRateMap (ServiceType, RateID) VALUES ('NET', 'R1');
INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate) VALUES (3003, 1001, 'GRP', 'A', '2024-01-01');
INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate, ParentServiceKey)
  VALUES (2002, 1001, 'NET', 'A', '2024-01-01', 3003);
INSERT INTO tblServiceInfoResponse (ServiceKey, ServiceInfoCode, Response) VALUES (2002, 'USERS', '25');
INSERT INTO tblServiceInfoResponse (ServiceKey, ServiceInfoCode, Response) VALUES (2002, 'MINSTART', '1');
INSERT INTO tblServiceInfoResponse (ServiceKey, ServiceInfoCode, Response) VALUES (2002, 'MINEND', '0');
INSERT INTO tblServiceInfoResponse (ServiceKey, ServiceInfoCode, Response) VALUES (2002, 'MINAMT', '5');
INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'MIN', 100);
INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES (1001, 'SMS', 10);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, BalanceType, UnitAmount, CurrencyAmount)
  VALUES ('R1', 1, 'Bundle minutes', '1', 0, '2000-01-01', 1, 1, '4000', 'MIN', 60, 4.99),
         ('R1', 2, 'Used messages', '1', 0, '2000-01-01', 1, 1, '4000', 'SMS', -15, 0);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, CurrencyAmount)
  VALUES ('R1', 3, 'Installation', '2', 0, '2000-01-01', 1, 1, '4000', 25);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, RateCategory, UseQuantityFlag, QuantityInfoCode, CurrencyAmount)
  VALUES ('R1', 4, 'Seat set-up', '2', 0, '2000-01-01', 1, 1, '4000', 'SEATS', 1, 'USERS', 2);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, RateCategory, CurrencyAmountModifier)
  VALUES ('R1', 5, 'Seat discount', '5', 0, '2000-01-01', 1, 1, '4000', 'SEATS', 25);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, ProrateFlag, CurrencyAmount)
  VALUES ('R1', 6, 'Line rental', '3', 0, '2000-01-01', 1, 1, '4000', 1, 10);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, UseQuantityFlag, QuantityInfoCode, QuantityMinimum, QuantityMaximum,
  QuantityIncrement, CurrencyAmount)
  VALUES ('R1', 7, 'Users tier 1', '3', 0, '2000-01-01', 1, 1, '4000', 1, 'USERS', 0, 10, 1, 1),
         ('R1', 8, 'Users tier 2', '3', 0, '2000-01-01', 1, 1, '4000', 1, 'USERS', 10, 20, 1, 0.8),
         ('R1', 9, 'Users tier 3', '3', 0, '2000-01-01', 1, 1, '4000', 1, 'USERS', 20, 0, 2, 0.5);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, MinRateCategory, MinStartRatePeriodInfoCode, MinEndRatePeriodInfoCode,
  MinCurrencyAmountInfoCode)
  VALUES ('R1', 10, 'Usage minimum', '6', 0, '2000-01-01', 1, 1, '4000', 'USE', 'MINSTART', 'MINEND', 'MINAMT');
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
  RatePeriodInterval, AccountCode, RateCategory, UnitType, UnitIncrement, CalcByDayFlag, CurrencyAmount)
  VALUES ('R1', 11, 'Data', '4', 0, '2000-01-01', 1, 1, '4000', 'USE', 'DATA', 1, 0, 0.1),
         ('R1', 12, 'Messages', '4', 0, '2000-01-01', 1, 1, '4000', '', 'SMS', 1, 1, 0.05);
INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity) VALUES
  (2002, 'DATA', '2023-12-28', 5),
  (2002, 'DATA', '2024-01-10', 20),
  (3003, 'DATA', '2024-01-11', 30),
  (2002, 'SMS', '2024-01-03', 4),
  (2002, 'SMS', '2024-01-12', 6),
  (3003, 'SMS', '2024-01-12', 2),
  (2002, 'DATA', '2024-02-05', 7),
  (3003, 'SMS', '2024-02-06', 3);
)sql";

// Must agree with the two tblUsageBalance rows of the catalogue above. The balance check starts
// from these figures, so a change in one place without the other makes every run report a problem.
const char* const kOpeningBalances[][2] = {{"MIN", "100"}, {"SMS", "10"}};

// One call on the engine. A start-up step runs Initialize and passes nothing from its call to the
// engine; any other step passes the call's fields to RatePeriod.
struct Step {
    std::string name;
    bool startUp = false;
    RateCall call;
};

// The order of the steps is part of the scenario, because each one works on the database the step
// before it left. One call object is altered and copied into the list along the way, so a field
// set for one step holds for the next until it is changed or the object is reset.
std::vector<Step> scenarioSteps() {
    std::vector<Step> steps;
    steps.push_back({"start-up", true, {}});
    RateCall call;
    call.rateItemType = "1";
    steps.push_back({"balance postings, January", false, call});
    call.rateItemType = "2";
    steps.push_back({"one-time charges with a quantity", false, call});
    call.rateItemType = "3";
    call.periodStart = Date::fromYmd(2024, 1, 10);  // 22 of 31 days: prorated
    steps.push_back({"periodic charges with quantity tiers, prorated", false, call});
    // Drops the shortened January period of the step before, so that usage is rated for the whole
    // month.
    call = RateCall{};
    call.rateItemType = "4";
    steps.push_back({"usage by period and by day with a parent service, January", false, call});
    call.periodStart = Date::fromYmd(2024, 2, 1);
    call.periodEnd = Date::fromYmd(2024, 2, 29);
    // The posting date and the day count have to move with the period; February 2024 has 29 days.
    call.postDate = call.periodEnd;
    call.totalDays = 29;
    steps.push_back({"usage, February", false, call});
    // Changes the type alone: the call still holds the February dates, so the balance items are
    // posted a second time, for another period.
    call.rateItemType = "1";
    steps.push_back({"balance postings, February", false, call});
    return steps;
}

// An observer with a connection of its own: what the database holds for
// everyone else (committed data only).
class Observer {
public:
    // Opens without the create flag, so a wrong path is an error here and not a new, empty
    // database that would compare as missing data.
    explicit Observer(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        // The engine writes to the same file through another connection. Waiting up to five
        // seconds for its lock avoids a busy error that would look like a fault of the run.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Observer() { sqlite3_close(db_); }
    // The object owns its connection and closes it when destroyed; a copy would close the same
    // handle twice.
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    // Every row of every table, every column with its storage class.
    std::string dump() {
        // Tables are taken by name and rows by rowid, so equal contents give equal text and two
        // dumps can be compared as plain strings.
        std::string out;
        for (const auto& table :
             column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            // The heading is written for an empty table too, so a table that is lost shows up as a
            // difference.
            out += "table " + table + "\n";
            forEachRow("SELECT * FROM \"" + table + "\" ORDER BY rowid", [&](sqlite3_stmt* st) {
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    out += c ? " | " : "  ";
                    // The letter before each value keeps storage classes apart: the integer 5 is
                    // written i:5, the text "5" is t:5 and the real number is r:5, so a value
                    // stored with another type counts as a change.
                    switch (sqlite3_column_type(st, c)) {
                        case SQLITE_NULL:
                            out += "NULL";
                            break;
                        case SQLITE_INTEGER:
                            out += "i:" + std::to_string(sqlite3_column_int64(st, c));
                            break;
                        case SQLITE_FLOAT: {
                            char text[40];
                            // Seventeen significant digits tell any two different doubles apart,
                            // so even a difference in the last bit reaches the dump. The longest
                            // such number fits well within the 40 characters.
                            std::snprintf(text, sizeof text, "r:%.17g", sqlite3_column_double(st, c));
                            out += text;
                            break;
                        }
                        default:
                            out +=
                                "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, c)),
                                                   sqlite3_column_bytes(st, c));
                    }
                }
                out += "\n";
            });
        }
        return out;
    }

    // "" when every balance equals its opening value plus its history rows.
    std::string balanceProblems() {
        // Checks each balance against what should have led to it. After one posting of 60, MIN
        // must stand at 160 with history rows that add up to 60; a posting that reached just one
        // of the two tables breaks the sum.
        std::string problems;
        for (const auto& opening : kOpeningBalances) {
            const std::string type = opening[0];
            // Both start at 0, so a balance row that is gone reads as 0 and is reported unless
            // opening and history also come to 0.
            double current = 0, history = 0;
            forEachRow(
                "SELECT CurrentBalance FROM tblUsageBalance WHERE CustomerKey = 1001 AND BalanceType = '" +
                    type + "'",
                [&](sqlite3_stmt* st) { current = sqlite3_column_double(st, 0); });
            forEachRow(
                "SELECT COALESCE(SUM(UnitAmount), 0) FROM tblUsageBalanceHistory WHERE CustomerKey = 1001 "
                "AND BalanceType = '" +
                    type + "'",
                [&](sqlite3_stmt* st) { history = sqlite3_column_double(st, 0); });
            const double expected = std::stod(opening[1]) + history;
            // The sums are floating-point numbers, so a tiny tolerance replaces exact equality.
            if (std::fabs(current - expected) > 1e-9)
                problems += "balance " + type + " is " + std::to_string(current) + ", opening + history is " +
                            std::to_string(expected) + "; ";
        }
        return problems;
    }

private:
    // Runs one statement and hands each row to the callback. Values read from the statement are
    // valid only during that callback, so whoever needs them later must copy them.
    void forEachRow(const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("observer: ") + sqlite3_errmsg(db_));
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
        // Ends the statement before the result is judged, on success and on error alike. An
        // unfinished read would keep its lock on the file and could block the engine's next write.
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(std::string("observer: ") + sqlite3_errmsg(db_));
    }
    // Reads the whole first column into memory, so the query on the table list is finished before
    // the dump starts reading the tables themselves.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        forEachRow(sql, [&](sqlite3_stmt* st) {
            values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        });
        return values;
    }

    sqlite3* db_ = nullptr;
};

// The outcome of one attempt. It is ok when the call returned an empty error text; a returned text
// and a raised Error both leave it false, and the raised flag tells them apart because the two are
// worded differently.
struct StepResult {
    bool ok = false;
    bool raised = false;  // a rating::Error came out of the call
    std::string error;    // the error text, or the raised Error's description
    std::vector<std::string> records;
    // Passed to the rating call by reference, so after the attempt it holds what the call left in
    // it.
    int16_t unusedFreeDays = 0;
};

// What one pass through the scenario produced. The fault-free pass is kept as the reference: its
// call count sets the range of k, and its results, dumps and final state are what later passes are
// compared with.
struct ScenarioRun {
    int64_t calls = 0;     // calls through the first database object
    int64_t injected = 0;  // calls made to fail
    int failedSteps = 0;
    std::vector<StepResult> results;       // per step, the successful attempt
    std::vector<std::string> dumpsBefore;  // per step, the database before it
    std::string finalDump;
    // Findings are gathered as text and not asserted on the spot, so a pass runs to its end and
    // the caller can add the mode and k to each one.
    std::vector<std::string> problems;
};

// The first line where two texts differ, both ways, for the report.
std::string firstDifference(const std::string& got, const std::string& want) {
    // Stops at the first differing character, or at the end of the shorter text when one is the
    // beginning of the other.
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    auto lineAround = [&](const std::string& text) {
        // Searches from the character before the difference, so that when the difference is itself
        // a line break, the line it ends is shown and not the one after it. With no break before
        // that point the line starts at 0.
        const size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        // On the last line no further break is found; the length is then very large and substr
        // cuts it to what is left.
        return text.substr(from, text.find('\n', from) - from);
    };
    return "got '" + lineAround(got) + "', fault-free '" + lineAround(want) + "'";
}

// One record to a line, so that the first difference between two journals is reported as the
// record it lies in.
std::string joined(const std::vector<std::string>& records) {
    std::string text;
    for (const auto& r : records) text += r + "\n";
    return text;
}

// The start of the bracketed part that a returned error text carries, number first and then the
// description. A raised Error is checked by its description alone.
const std::string kInjectedNumberText = "[" + std::to_string(kInjectedErrorNumber) + ": ";

// Runs the scenario on a copy of the template database with the fault armed;
// compares with the reference run when there is one.
ScenarioRun runScenario(const std::string& templatePath, const std::string& settingsPath, Mode mode,
                        int64_t k, const ScenarioRun* reference) {
    // Declared before the engine and the connections, so the file outlives all of them. Each pass
    // works on a copy of its own, and the template stays as it was for the next one.
    TempFile file;
    std::filesystem::copy_file(templatePath, file.path(), std::filesystem::copy_options::overwrite_existing);
    const std::vector<Step> steps = scenarioSteps();
    ScenarioRun run;
    auto problem = [&](const std::string& step, const std::string& what) {
        run.problems.push_back("step '" + step + "': " + what);
    };

    withFreshState([&] {
        Observer observer(file.path());
        Main main;
        // Each call opens a new connection inside a new wrapper with no fault armed, so after a
        // reconnection the rest of the scenario runs without faults.
        auto connect = [&] {
            return std::make_shared<FaultInjectingDatabase>(std::make_shared<SqliteDatabase>(file.path()));
        };
        std::shared_ptr<FaultInjectingDatabase> db = connect();
        // Armed before the first step, so that the database calls of start-up are counted and can
        // fail as well.
        db->arm(mode, k);
        // Counts of the database objects dropped on reconnecting.
        int64_t droppedCalls = -1, droppedInjected = 0;

        // Takes the database by reference, which is why the same lambda serves the first try and
        // the retry on a new connection.
        auto attempt = [&](const Step& step) {
            StepResult r;
            // Taken from the step anew on each attempt, so a value changed by a failed call cannot
            // leak into the retry.
            r.unusedFreeDays = step.call.unusedFreeDays;
            try {
                if (step.startUp) {
                    // Start-up reports failure through the text it returns, with an empty text for
                    // success. A raised Error is therefore listed as a problem here, while a
                    // rating call may do either.
                    r.error = main.Initialize(db, settingsPath, "tester");
                } else {
                    const RateCall& c = step.call;
                    r.error =
                        main.RatePeriod(c.customerKey, c.currency, c.serviceKey, c.serviceID, c.serviceType,
                                        c.servicePeriod, c.package, c.promotion, c.serviceStart, c.serviceEnd,
                                        c.postDate, c.periodEndDay, c.periodStart, c.periodEnd, c.totalDays,
                                        c.rateItemType, c.prepaid, c.newService, r.unusedFreeDays, r.records);
                }
                r.ok = r.error.empty();
            } catch (const Error& e) {
                r.raised = true;
                r.error = e.description();
                if (step.startUp) problem(step.name, "Initialize raised Error " + e.description());
            } catch (const std::exception& e) {
                // Any exception other than the engine's own Error is a finding in itself, even
                // though the step then counts as failed and is retried like the others.
                problem(step.name, std::string("escaped exception that is no rating::Error: ") + e.what());
                r.error = e.what();
            } catch (...) {
                problem(step.name, "escaped exception of unknown type");
                r.error = "?";
            }
            return r;
        };

        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            // Serves two checks: against the reference, to catch a pass that has drifted off at
            // the step where it shows first, and after a failure, to prove that the step left
            // nothing behind.
            const std::string before = observer.dump();
            run.dumpsBefore.push_back(before);
            if (reference && before != reference->dumpsBefore[i])
                problem(step.name, "the database before the step differs from the fault-free run: " +
                                       firstDifference(before, reference->dumpsBefore[i]));
            // The counter runs over the whole life of the connection, so the difference across the
            // attempt tells whether this very step met a fault.
            const int64_t injectedBefore = db->injected();
            StepResult r = attempt(step);
            const bool faulted = db->injected() > injectedBefore;
            if (!r.ok) {
                ++run.failedSteps;
                if (std::getenv("RATING_FAULT_VERBOSE"))
                    std::cerr << "k=" << k << " step '" << step.name << "' failed: " << r.error << "\n";
                if (!faulted) problem(step.name, "failed without an injected fault: " + r.error);
                // A raised Error must begin with the injected text, which is what rfind at
                // position 0 tests. A returned text may have the engine's own message first, so
                // there the bracketed part may stand anywhere.
                const bool named =
                    r.raised ? r.error.rfind(kInjectedErrorText, 0) == 0
                             : r.error.find(kInjectedNumberText + kInjectedErrorText) != std::string::npos;
                if (!named)
                    problem(step.name, "the error text does not name the injected failure: " + r.error);
                // With a single failing call, the text must give that call's full description up
                // to the closing bracket. In the other mode later calls fail too, so the one named
                // need not be the first.
                if (mode == Mode::OnlyK && !r.raised &&
                    r.error.find(kInjectedNumberText + db->firstDescription() + "]") == std::string::npos)
                    problem(step.name,
                            "the error text does not name " + db->firstDescription() + ": " + r.error);
                // Read through the separate connection right after the call has returned, so the
                // engine must already have undone its work; a change committed before the failure
                // shows up here.
                if (observer.dump() != before) problem(step.name, "the failed step changed the database");
                const std::string balances = observer.balanceProblems();
                if (!balances.empty()) problem(step.name, "after the failure: " + balances);

                // Retry with the fault off. After "from k" the database object
                // is gone for good: the host reconnects and starts again.
                if (mode == Mode::FromK) {
                    // The engine is shut down before its connection is replaced, so that it does
                    // not go on using the dead one.
                    main.Terminate();
                    // Set at the first reconnection and then left alone, because the count
                    // reported for the pass is that of the first connection.
                    if (droppedCalls < 0) droppedCalls = db->calls();
                    droppedInjected += db->injected();
                    db = connect();  // the old connection closes: what it left open is rolled back
                    // When start-up itself failed, the retry below is the initialisation. For a
                    // later step the engine has to be started on the new connection first, or the
                    // retry would reach an engine that is shut down.
                    if (!step.startUp) {
                        const std::string restarted = main.Initialize(db, settingsPath, "tester");
                        if (!restarted.empty())
                            problem(step.name, "restart after the failure failed: " + restarted);
                    }
                } else {
                    // The connection survived and is used further; turning the fault off is
                    // enough, and the steps still to come run without faults.
                    db->disarm();
                }
                // The retry replaces the failed result, so the comparison below and the stored
                // list deal with the final outcome of the step.
                r = attempt(step);
                if (!r.ok) problem(step.name, "the retry with the fault off failed: " + r.error);
            }
            // A step that got over a fault must give the fault-free result all the same.
            if (reference && i < reference->results.size()) {
                const StepResult& want = reference->results[i];
                // Compares journals record by record and in order, so a charge that is missing,
                // doubled or moved is found even when the database looks right.
                if (r.records != want.records)
                    problem(step.name, "the journal differs from the fault-free run: " +
                                           firstDifference(joined(r.records), joined(want.records)));
                if (r.unusedFreeDays != want.unusedFreeDays)
                    problem(step.name, "the unused free days differ from the fault-free run");
            }
            run.results.push_back(std::move(r));
        }
        run.finalDump = observer.dump();
        const std::string balances = observer.balanceProblems();
        if (!balances.empty()) problem("end", balances);
        if (reference && run.finalDump != reference->finalDump)
            problem("end", "the database differs from the fault-free run: " +
                               firstDifference(run.finalDump, reference->finalDump));
        // Without a reconnection the current connection is also the first one, and its count
        // covers the whole scenario. That is the case for the reference, whose count becomes N.
        run.calls = droppedCalls >= 0 ? droppedCalls : db->calls();
        run.injected = droppedInjected + db->injected();
        // Shuts the engine down while its state and its connection still exist.
        main.Terminate();
    });
    return run;
}

class FaultInjection : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The catalogue is loaded a single time into a
    // template file, and each pass copies that file instead of building the tables again.
    static void SetUpTestSuite() {
        templateFile_ = new TempFile();
        {
            auto db = createSqliteTestDatabase(templateFile_->path());
            // The connection is released at the end of this block, before any pass copies the
            // file.
            db->executeScript(kCatalogue);
        }
        settingsFile_ = new SettingsFile(std::string("[Rating]\nUseChargeStatus=1\n") + kScenarioSettings);
    }
    static void TearDownTestSuite() {
        delete settingsFile_;
        delete templateFile_;
    }
    // Static, because the framework makes a new fixture object for each test while both tests
    // share these files. They are created in the suite's set-up and deleted in its tear-down.
    static TempFile* templateFile_;
    static SettingsFile* settingsFile_;
};
TempFile* FaultInjection::templateFile_ = nullptr;
SettingsFile* FaultInjection::settingsFile_ = nullptr;

// Two routines trap a failed read and go on: the quantity charge rule (no
// quantity lines) and the parent service lookup (the service's own usage
// only). The rating call then fails as a whole, so that no journal lacking
// those charges reaches the host and no usage is flagged that was not charged.
TEST(TrappedReadFailures, FailTheRatingCallAndTheRetryChargesEverything) {
    struct Case {
        const char* name;
        const char* rateItemType;
        int nthQuery;           // > 0: the nth Query of the call fails
        const char* statement;  // else every run of the statement that holds this text
        const char* error;
        const char* total;  // the entry's total of the successful retry
    };
    const Case cases[] = {
        // Selection reads the first quantity item's answer, which the charge rule
        // then finds read; the second item's answer is read by the charge rule alone.
        {"quantity read of the charge rule (the second response read of the call)", "2", 2, "",
         "Unable to load service info response.\r\n[-2147467259: Injected failure]", "6"},
        {"parent service lookup of the usage load", "4", 0, "ParentServiceKey FROM tblService",
         // The load and the flag each look the parent up; the flag is undone with the call.
         "Unable to get parent service key.\r\n[-2147467259: Injected failure]\r\n\r\n"
         "Unable to get parent service key.\r\n[-2147467259: Injected failure]",
         "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withFreshState([&] {
            // One catalogue serves both cases, and the rate item type of the call picks its part.
            // For type 2 the first entry is 3 seats x 2 = 6. For type 4 it is the service's own 2
            // MB plus the parent's 3 MB, at 1 each, which makes 5.
            RatingScenario s;
            s.execute(
                "INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status) VALUES (3003, 1001, "
                "'GRP', 'A'); UPDATE tblService SET ParentServiceKey = 3003 WHERE ServiceKey = 2002;");
            s.addItem({{"Description", Value("Seats")},
                       {"RateItemType", Value("2")},
                       {"UseQuantityFlag", Value(true)},
                       {"QuantityInfoCode", Value("USERS")},
                       {"CurrencyAmount", Value(Money::fromInteger(2))}});
            s.addItem({{"Description", Value("Admins")},
                       {"RateItemType", Value("2")},
                       {"UseQuantityFlag", Value(true)},
                       {"QuantityInfoCode", Value("ADMINS")},
                       {"CurrencyAmount", Value(Money::fromInteger(1))}});
            s.addResponse("USERS", "3", "Users");
            s.addResponse("ADMINS", "2", "Admins");
            s.addUnitType("DATA", "Data", "MB");
            s.addItem({{"Description", Value("Data")},
                       {"RateItemType", Value("4")},
                       {"UnitType", Value("DATA")},
                       {"CurrencyAmount", Value(Money::fromInteger(1))}});
            s.addUsage("DATA", Date::fromYmd(2024, 1, 10), 2);
            s.addUsage("DATA", Date::fromYmd(2024, 1, 11), 3, 3003);
            // Wraps the database the scenario has already filled, so the set-up cannot fail and
            // the counting starts with the engine's own calls.
            auto failing = std::make_shared<FailingDatabase>(s.database());
            s.start(failing, "[Rating]\nUseChargeStatus=1");
            RateCall call;
            call.rateItemType = c.rateItemType;
            if (c.nthQuery > 0)
                failing->failNthCall(Method::Query, c.nthQuery);
            else
                failing->failOnStatement(Method::Query, c.statement);
            const RateResult failed = s.rate(call);
            // Proves that the fault was met; without it a changed query text or call order could
            // leave the case testing nothing.
            EXPECT_GE(failing->injectedFailures(), 1);
            EXPECT_EQ(failed.error, c.error);
            // A failed call hands back a list with one empty record, not an empty list and not the
            // charges worked out before the failure.
            EXPECT_EQ(failed.records, std::vector<std::string>(1, ""));
            // Both usage rows, the service's own and the parent's, must still be unflagged, or the
            // retry would leave them out.
            EXPECT_EQ(countRows(s.db(), "tblUseSummary", "ChargeStatus IS NULL"), 2);

            failing->clearFailures();
            const RateResult retried = s.rate(call);
            EXPECT_EQ(retried.error, "");
            // Fatal, since the first record is read next. More than one record also tells a real
            // journal from the single empty record of a failure.
            ASSERT_GT(retried.records.size(), 1u);
            // The tabs on both sides tie the total to its own field, so a 6 inside a longer number
            // does not match.
            EXPECT_NE(retried.records[0].find("\t\t\t0\t\t\t" + std::string(c.total) + "\t\t\t1"),
                      std::string::npos)
                << retried.records[0];
            // The quantity case charges no usage and leaves both rows unflagged, so this check
            // holds for the usage case alone.
            if (std::string(c.rateItemType) == "4") {
                EXPECT_EQ(countRows(s.db(), "tblUseSummary", "ChargeStatus IS NULL"), 0);
            }
        });
    }
}

// Checks the scenario itself before faults are put into it: a step that charged nothing would make
// the comparisons of the other test empty. Start-up and the two balance steps are left out of the
// journal check.
TEST_F(FaultInjection, TheFaultFreeScenarioRatesEveryKind) {
    const ScenarioRun run = runScenario(templateFile_->path(), settingsFile_->path(), Mode::Off, 0, nullptr);
    for (const auto& p : run.problems) ADD_FAILURE() << p;
    ASSERT_EQ(run.results.size(), scenarioSteps().size());
    for (const auto& r : run.results) EXPECT_TRUE(r.ok) << r.error;
    // Every charging step journals something; postings go to the database.
    for (size_t i : {2u, 3u, 4u, 5u}) EXPECT_GT(run.results[i].records.size(), 1u) << scenarioSteps()[i].name;
    // Each balance item is posted in January and in February: MIN goes from 100 to 100 + 2 x 60 =
    // 220 and SMS from 10 to 10 - 2 x 15 = -20.
    EXPECT_NE(run.finalDump.find("i:1001 | t:MIN | r:220"), std::string::npos) << run.finalDump;
    EXPECT_NE(run.finalDump.find("i:1001 | t:SMS | r:-20"), std::string::npos) << run.finalDump;
    EXPECT_EQ(run.injected, 0);
    EXPECT_GT(run.calls, 0);
}

// Tries each database call of the scenario as the point of failure, in both modes. Since N comes
// from the reference pass, a step added to the scenario is covered without a change here, at the
// price of more and longer passes.
TEST_F(FaultInjection, EveryCallFailingOnceOrForGoodLeavesTheDatabaseConsistent) {
    const ScenarioRun reference =
        runScenario(templateFile_->path(), settingsFile_->path(), Mode::Off, 0, nullptr);
    // Fatal, because a reference with problems of its own would make each comparison with it
    // worthless.
    ASSERT_TRUE(reference.problems.empty()) << reference.problems.front();
    const int64_t n = reference.calls;
    int64_t runs = 0, failedRuns = 0, withProblems = 0;
    std::vector<std::string> report;
    for (Mode mode : {Mode::OnlyK, Mode::FromK}) {
        const char* modeName = mode == Mode::OnlyK ? "only k" : "from k";
        // Goes one past the last call on purpose. At N+1 a pass that matches the reference has no
        // call left to fail, so a fault there means that it made more calls than the reference
        // did.
        for (int64_t k = 1; k <= n + 1; ++k) {
            // RATING_FAULT_K=k replays one k (for looking into a finding).
            if (const char* only = std::getenv("RATING_FAULT_K"); only && std::stoll(only) != k) continue;
            const ScenarioRun run =
                runScenario(templateFile_->path(), settingsFile_->path(), mode, k, &reference);
            ++runs;
            if (run.failedSteps > 0) ++failedRuns;
            if (k == n + 1 && run.injected != 0)
                report.push_back(std::string(modeName) + ", k = N+1 injected a fault");
            // The scenario makes the reference's calls up to the k-th: its fault fires.
            if (k <= n && run.injected == 0)
                report.push_back(std::string(modeName) + ", k = " + std::to_string(k) + " injected no fault");
            // Passes with problems are counted apart from the report. The report takes no more of
            // their lines once it holds 2000, but the count goes on, so the final check still
            // gives the true number.
            if (!run.problems.empty()) {
                ++withProblems;
                for (const auto& p : run.problems)
                    if (report.size() < 2000)
                        report.push_back(std::string(modeName) + ", k = " + std::to_string(k) + ": " + p);
            }
        }
    }
    std::cout << "Fault injection: N = " << n << " database calls in the scenario; " << runs
              << " runs (k = 1..N+1 in both modes), " << failedRuns << " with a failed step\n";
    RecordProperty("N", static_cast<int>(n));
    RecordProperty("runs", static_cast<int>(runs));
    // Replaying a single k skips the other passes, so the expected number, N+1 for each of the two
    // modes, applies to a full run alone.
    if (!std::getenv("RATING_FAULT_K")) {
        EXPECT_EQ(runs, 2 * (n + 1));
    }
    EXPECT_EQ(withProblems, 0);
    // Failures are raised after the summary has been printed, one for each line, so a long list
    // does not hide how many passes were made.
    for (const auto& line : report) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace rating::testing
