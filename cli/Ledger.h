// Ledger: rater's own tables beside the schema's, which record every billing
// run and the outcome of each of its calls, and the statements that read and
// write them through the database contract (so they run on the connection,
// and inside the transaction, of the rating call they belong to).
//
// Tables (the same names and columns on SQLite and PostgreSQL; prefixed
// rater_ so they never meet the schema's tbl* tables):
//   rater_ledger  one row (id 1): format (the layout's version, 1) and claims,
//                 a counter every claim of a run raises first, so that claims
//                 take turns on PostgreSQL as they do on SQLite.
//   rater_run     one row per run: run_id, run_name (unique), started,
//                 finished (NULL until every call has its row), calls (rows
//                 of the calls file), shards (N of --shard K/N, 1 without),
//                 calls_file, calls_checksum, settings_file,
//                 settings_checksum ("sha256:" and 64 hex digits), options
//                 (the options that change results, "--user ID" and
//                 " --strict" when given),
//                 rater_version.
//   rater_shard   one row per shard of a run (run_id, shard): calls (of the
//                 shard), state (waiting, running, stopped, finished), owner
//                 (the process rating it: "HOST PID START TOKEN"), started,
//                 heartbeat, finished.
//   rater_call    one row per rated call (run_id, call_number): shard,
//                 line_number (where the row starts in the calls file),
//                 customer_key, service_key, rate_item_type, currency,
//                 service_type, ok, raised (0/1), error, unused_free_days,
//                 records, no_charge (NULL when a rate item applied to the
//                 call, else why none did: NoCharge.h), input_digest (the
//                 call's row, Calls.h: how a run read from standard input
//                 tells whether it is given the same calls again).
// Times are UTC text "YYYY-MM-DD HH:MM:SS" from the database's own clock.
//
// Texts (rate_item_type, currency, error, records) are stored so that they
// come back byte for byte whatever they hold: valid UTF-8 as it is, except
// that a backslash is written "\\", a line feed "\n", a NUL "\0" and every
// byte that is not part of valid UTF-8 "\xHH". records holds each record
// followed by a line feed (so no records is the empty text, and one empty
// record is a single line feed).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rating/Database.h>
#include <rating/Value.h>

#include "Output.h"

namespace rating::cli {

// The layout written by this rater.
inline constexpr int32_t kLedgerFormat = 1;

// What the ledger keeps of one call: everything any output format and the
// summary print.
struct LedgerCall {
    // call, line, keys, kind, currency, service type, ok, raised, error,
    // unused free days, records, whether it charged nothing and why; read
    // back described (Output.h).
    CallResult result;
    int32_t shard = 1;
    std::string inputDigest;
};

struct RunRecord {
    int32_t id = 0;
    std::string name;
    std::string started;
    std::string finished;  // "" while not finished
    int32_t calls = 0;
    int32_t shards = 1;
    std::string callsFile, callsChecksum;
    std::string settingsFile, settingsChecksum;
    std::string options;
    std::string version;
};

struct ShardRecord {
    int32_t shard = 0;
    int32_t calls = 0;
    std::string state;  // waiting, running, stopped, finished
    std::string owner;
    std::string started, heartbeat, finished;
    int32_t done = 0;    // calls with their row
    int32_t failed = 0;  // of them, failed ones
};

// A shard some process has marked running, with its run.
struct RunningShard {
    std::string runName;
    std::string runStarted;
    int32_t shard = 0;
    int32_t shards = 1;
    std::string owner;
    std::string heartbeat;
};

std::string encodeLedgerText(std::string_view text);
std::string decodeLedgerText(std::string_view text);
std::string encodeRecords(const std::vector<std::string>& records);
std::vector<std::string> decodeRecords(std::string_view text);

// The ledger's tables, in creation order.
const std::vector<std::string>& ledgerTables();
// The statements that create them (IF NOT EXISTS) and the row of rater_ledger.
std::vector<std::string> ledgerSchema(bool postgres);
// Runs one statement without parameters (raises the database's Error).
void executeStatement(Database& db, const std::string& sql);
// True when the database has the table (letter case ignored).
bool databaseHasTable(Database& db, bool postgres, const std::string& table);

// The ledger statements of one connection, each prepared once. Every method
// raises the database's Error.
class Ledger {
public:
    Ledger(Database& db, bool postgres);
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    Database& database() { return db_; }
    bool postgres() const { return postgres_; }

    // True when every ledger table exists.
    bool exists();
    // Creates the tables that are missing (inside the caller's transaction).
    void create();
    // rater_ledger's format.
    int32_t format();
    // Raises the claims counter: the first statement of a claim.
    void takeTurn();
    // The database's clock.
    std::string now();

    std::optional<RunRecord> findRun(const std::string& name);
    std::vector<RunRecord> runs();
    // Inserts the run (its id and start time are set here).
    void insertRun(RunRecord& run);
    void markRunFinished(int32_t run);

    // The shards of a run with their counts of done and failed calls.
    std::vector<ShardRecord> shards(int32_t run);
    std::vector<RunningShard> runningShards();
    void insertShard(int32_t run, int32_t shard, int32_t calls);
    void claimShard(int32_t run, int32_t shard, const std::string& owner);
    void heartbeat(int32_t run, int32_t shard, const std::string& owner);
    // Ends a shard's state (stopped or finished) if owner still holds it.
    void endShard(int32_t run, int32_t shard, const std::string& owner, bool finished);

    void insertCall(int32_t run, const LedgerCall& call);
    std::optional<LedgerCall> readCall(int32_t run, int32_t call);
    // The numbers of the calls of the shard that have their row.
    std::vector<int32_t> callNumbers(int32_t run, int32_t shard);
    // The same with each call's input digest.
    std::vector<std::pair<int32_t, std::string>> callDigests(int32_t run, int32_t shard);
    // The calls of a run read from standard input, once its input has ended.
    void setRunCalls(int32_t run, int32_t calls);
    void setShardCalls(int32_t run, int32_t shard, int32_t calls);
    // The rows of calls from..to (call numbers), in call order.
    void readCalls(int32_t run, int32_t from, int32_t to, const std::function<void(LedgerCall&&)>& each);

private:
    enum Statement : int {
        kNow,
        kFormat,
        kTakeTurn,
        kFindRun,
        kRuns,
        kNextRunId,
        kInsertRun,
        kMarkFinished,
        kShards,
        kShardCounts,
        kRunningShards,
        kInsertShard,
        kClaimShard,
        kHeartbeat,
        kStopShard,
        kFinishShard,
        kInsertCall,
        kReadCall,
        kCallNumbers,
        kCallDigests,
        kSetRunCalls,
        kSetShardCalls,
        kReadCalls,
        kStatements
    };
    int16_t statement(Statement s);
    void execute(Statement s, const std::vector<std::pair<const char*, Value>>& values);
    int16_t query(Statement s, const std::vector<std::pair<const char*, Value>>& values);
    RunRecord runRow(int16_t rs);
    LedgerCall callRow(int16_t rs);

    Database& db_;
    bool postgres_;
    int16_t handles_[kStatements] = {};
};

}  // namespace rating::cli
