// RunClaim: the claim, the end, the stored outcomes and the resume command of a run.
#include "RunClaim.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "LedgerCommands.h"
#include "RunOwner.h"

#ifndef RATER_VERSION
// Used when the build defines no value; findOrCreateRun stores it in the row of each run it
// creates.
#define RATER_VERSION "0.0.0"
#endif

namespace rating::cli {
namespace {

const char* const kClaimSavepoint = "rater_claim";
// Claims that meet another claim are tried this many times at most.
constexpr int kClaimTries = 50;

// Seconds as a number: "60", "0.5".
std::string secondsNumber(std::chrono::milliseconds ms) {
    // Whole seconds are printed as an integer (60000 gives "60"), others through %g (500 gives
    // "0.5"). The unit is left off because resumeCommand needs the bare number; seconds() adds it.
    const auto count = ms.count();
    if (count % 1000 == 0) return std::to_string(count / 1000);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(count) / 1000);
    return text;
}

// A run name made from the calls file's name and the database's clock: "calls-20240401-120000".
std::string madeRunName(const std::string& calls, const std::string& now) {
    std::string stem = "stdin";
    if (calls != "-") {
        // Without a slash the name starts at 0; npos + 1 is not relied on for that.
        stem = calls.substr(calls.find_last_of('/') == std::string::npos ? 0 : calls.find_last_of('/') + 1);
        // Only the last extension goes: "calls.2024.csv" becomes "calls.2024". A name whose only
        // dot comes first, such as ".calls", is kept whole by dot > 0.
        if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        for (char& c : stem)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '-';
        while (!stem.empty() && stem[0] == '-') stem.erase(0, 1);
        if (stem.size() > 40) stem.resize(40);
        // A name made up only of replaced characters, such as "++.csv", turns into dashes that are
        // then stripped, which leaves nothing.
        if (stem.empty()) stem = "calls";
    }
    std::string stamp;
    for (char c : now)
        if (std::isdigit(static_cast<unsigned char>(c))) stamp.push_back(c);
    // "2024-04-01 12:00:00" has the digits 20240401120000, split after the eighth. Digits past the
    // fourteenth are dropped; a shorter stamp is used as it is.
    if (stamp.size() >= 14) stamp = stamp.substr(0, 8) + "-" + stamp.substr(8, 6);
    return stem + "-" + stamp;
}

// Runs fn inside a transaction of the ledger's connection: committed when fn
// returns, rolled back when it raises (what it raised goes on).
template <typename F>
void inTransaction(RunConnection& control, F&& fn) {
    control.db().Savepoint(kClaimSavepoint);
    try {
        fn();
    } catch (...) {
        // An error of the rollback itself is swallowed here, so that the rethrow below still
        // raises what fn raised, which the callers use to choose between a retry and a message.
        try {
            control.db().RollbackToSavepoint(kClaimSavepoint);
        } catch (...) {
        }
        throw;
    }
    // This stands outside the try: an error raised on release goes straight to the caller, whose
    // own handler decides whether to run the whole transaction again.
    control.db().ReleaseSavepoint(kClaimSavepoint);
}

// Raises a Refusal while the shard, or (without --concurrent) another run, is active.
void checkActivity(Ledger& ledger, const RunOptions& o, const std::string& name, const std::string& now) {
    for (const RunningShard& s : ledger.runningShards()) {
        // A shard whose owner no longer counts as active blocks nobody, so a run left behind by a
        // process that ended can be taken up again.
        if (!ownerActive(s.owner, s.heartbeat, now)) continue;
        const std::string where = describeOwner(s.owner) + ", heartbeat " + s.heartbeat + " UTC";
        // The same shard of the same run is refused even with --concurrent. Another shard of the
        // same run passes both tests, which lets several processes share one run.
        if (s.runName == name && s.shard == o.shard)
            throw Refusal{2, (o.shards > 1 ? "shard " + std::to_string(o.shard) + "/" +
                                                 std::to_string(o.shards) + " of run "
                                           : std::string("run ")) +
                                 name + " is being rated by " + where};
        if (s.runName != name && !o.concurrent)
            throw Refusal{2, "run " + s.runName + " (started " + s.runStarted +
                                 " UTC) is active on this database (" + where +
                                 "); wait for it to finish, or give --concurrent to rate beside it"};
    }
}

// Raises a Refusal when an existing run (the latest, finished or not) has
// the same calls and settings checksums: a repeat is meant only with
// --new-run. Standard input has no checksum before its end and takes no part.
void refuseRepeat(Ledger& ledger, const RunOptions& o, const RunInput& input) {
    if (input.callsChecksum == kStreamChecksum) return;
    // The highest id wins, so when the same input was rated several times the message names the
    // latest of those runs.
    std::optional<RunRecord> repeat;
    for (RunRecord& r : ledger.runs())
        if (r.callsChecksum == input.callsChecksum && r.settingsChecksum == input.settingsChecksum &&
            (!repeat || r.id > repeat->id))
            repeat = std::move(r);
    if (!repeat) return;
    // The commands as that run takes them: its options, its shards.
    RunOptions c = o;
    // The stored text has the form runOptionsText writes. "--user rater --strict" has 21
    // characters: the last 9 match strictText, the first 12 are left as user, and substr(7) gives
    // "rater".
    const std::string stored = decodeLedgerText(repeat->options);
    const std::string strictText = " --strict";
    // The length is tested first because the unsigned subtraction in compare would wrap for a text
    // shorter than the suffix.
    c.strict = stored.size() >= strictText.size() &&
               stored.compare(stored.size() - strictText.size(), strictText.size(), strictText) == 0;
    const std::string user = stored.substr(0, stored.size() - (c.strict ? strictText.size() : 0));
    if (user.rfind("--user ", 0) == 0) c.user = user.substr(7);
    // This process's shard number may not exist in a run split another way, so the command then
    // names shard 1. The comparison has to come before c.shards is overwritten.
    if (c.shards != repeat->shards) c.shard = 1;
    c.shards = repeat->shards;
    throw Refusal{
        2, "these calls and settings are those of run " + repeat->name + " (started " + repeat->started +
               " UTC, " +
               (repeat->finished.empty() ? std::string("not finished")
                                         : "finished " + repeat->finished + " UTC") +
               "): continue it with: " + resumeCommand(c, repeat->name) +
               "; print its output with: " + outputCommand(o.db, repeat->name, o.formatName, o.output) +
               "; or give --new-run to rate them again as a new run"};
}

// The run of that name, compared with what this process rates, or created
// with its shards. Raises a Refusal when it was started with other input.
RunRecord findOrCreateRun(Ledger& ledger, const RunOptions& o, const RunInput& input, const std::string& name,
                          const std::string& now, Claim& claim) {
    // The run's stored options must equal this text exactly, so even a different spelling of the
    // same options counts as a difference.
    const std::string options = runOptionsText(o);
    if (std::optional<RunRecord> run = ledger.findRun(name)) {
        const std::string head = "run " + name + " was started ";
        const auto shown = [](const std::string& file) { return file == "-" ? "standard input" : file; };
        // The two mixed cases, file against standard input, are told first. The plain checksum
        // comparison below would also catch them, but would show "stream" as if it were a
        // checksum.
        const bool wasStream = run->callsChecksum == kStreamChecksum;
        if (wasStream && input.callsChecksum != kStreamChecksum)
            throw Refusal{2, head +
                                 "on standard input, whose calls are compared one by one as they come: "
                                 "give the calls on standard input again (-)"};
        if (!wasStream && input.callsChecksum == kStreamChecksum)
            throw Refusal{2, head + "with the calls file " + decodeLedgerText(run->callsFile) + " (" +
                                 run->callsChecksum + "): give the file again, not standard input"};
        if (run->callsChecksum != input.callsChecksum)
            throw Refusal{2, head + "with other calls: " + shown(decodeLedgerText(run->callsFile)) + " had " +
                                 run->callsChecksum + ", " + shown(o.calls) + " has " + input.callsChecksum};
        if (run->settingsChecksum != input.settingsChecksum)
            throw Refusal{2, head + "with another settings file: " + decodeLedgerText(run->settingsFile) +
                                 " had " + run->settingsChecksum + ", " + o.settings + " has " +
                                 input.settingsChecksum};
        if (decodeLedgerText(run->options) != options)
            throw Refusal{2, head + "with " + decodeLedgerText(run->options) + ", not " + options};
        if (run->shards != o.shards)
            throw Refusal{2, run->shards == 1
                                 ? head + "without --shard, so it has no shards"
                                 : "run " + name + " is rated in " + std::to_string(run->shards) +
                                       " shards (--shard K/" + std::to_string(run->shards) + ")"};
        // Returned without a look at other activity: claimRun calls checkActivity after this, so a
        // mismatch of input is reported before a shard that is being rated.
        return *run;
    }
    // Another run's activity is said first: the repeat may be that very run, under way.
    checkActivity(ledger, o, name, now);
    if (!o.newRun) refuseRepeat(ledger, o, input);
    RunRecord r;
    r.name = name;
    // One unknown count makes the total -1 and keeps it there: 3, -1, 4 gives -1, not 6. recordEnd
    // takes a negative total as the sign that the counts are still to be stored.
    for (int32_t n : input.shardCalls) r.calls = n < 0 || r.calls < 0 ? -1 : r.calls + n;
    r.shards = o.shards;
    r.callsFile = o.calls;
    r.callsChecksum = input.callsChecksum;
    r.settingsFile = o.settings;
    r.settingsChecksum = input.settingsChecksum;
    r.options = options;
    r.version = RATER_VERSION;
    // The run goes in before its shards, whose rows need r.id.
    ledger.insertRun(r);
    // The process that creates the run inserts the rows of all its shards, not just its own. A
    // shard not yet started thus has a row that keeps recordEnd from marking the run finished.
    // input.shardCalls must hold o.shards entries.
    for (int k = 1; k <= o.shards; ++k)
        ledger.insertShard(r.id, k, input.shardCalls[static_cast<size_t>(k - 1)]);
    claim.created = true;
    return r;
}

}  // namespace

// This text is both compared and parsed: findOrCreateRun matches it against the stored one, and
// refuseRepeat looks for the leading "--user " and the trailing " --strict". A change of its form
// would make runs already in a ledger refuse to resume.
std::string runOptionsText(const RunOptions& o) { return "--user " + o.user + (o.strict ? " --strict" : ""); }

std::string seconds(std::chrono::milliseconds ms) { return secondsNumber(ms) + " s"; }

std::string causeText(const Error& e) {
    return "[" + std::to_string(e.number()) + ": " + e.description() + "]";
}

// The command that continues the run: the options given, the URL's password hidden.
std::string resumeCommand(const RunOptions& o, const std::string& name) {
    // Options that have their usual value are left out, so the values tested below must agree with
    // the defaults of the command line; otherwise the printed command would run with other
    // settings.
    std::string c = "rater run --run " + shellArgument(name) + " --db " + shellArgument(shownUrl(o.db)) +
                    " --settings " + shellArgument(o.settings);
    if (o.user != "rater") c += " --user " + shellArgument(o.user);
    if (o.jobs != 1) c += " --jobs " + std::to_string(o.jobs);
    if (o.shards > 1) c += " --shard " + std::to_string(o.shard) + "/" + std::to_string(o.shards);
    if (o.strict) c += " --strict";
    if (o.formatName != "jsonl") c += " --format " + shellArgument(o.formatName);
    for (const auto& by : o.summaryByNames) c += " --summary-by " + shellArgument(by);
    // Indexed by the value of ProgressMode, so the order here must follow the order of that enum.
    static const char* const kProgress[] = {"auto", "bar", "lines", "none"};
    if (o.progress != ProgressMode::Auto)
        c += std::string(" --progress ") + kProgress[static_cast<int>(o.progress)];
    if (!o.output.empty()) c += " --output " + shellArgument(o.output);
    if (o.lockTimeout != std::chrono::milliseconds(60000))
        c += " --lock-timeout " + secondsNumber(o.lockTimeout);
    if (o.concurrent) c += " --concurrent";
    return c + " " + shellArgument(o.calls);
}

// Each attempt ends in one of three ways: the claim is committed and nullopt returned, a Refusal
// is returned, or an error that may pass (a lost connection, a conflict, a duplicate key) starts
// the next attempt from the beginning.
std::optional<Refusal> claimRun(RunConnection& control, const RunOptions& o, const RunInput& input,
                                Claim& claim) {
    std::string lastError;
    for (int attempt = 1; attempt <= kClaimTries; ++attempt) {
        try {
            Ledger& ledger = control.ledger();
            // The tables are created in a transaction of their own, ahead of the claim. When
            // another process creates them at the same moment, the error leads to a new attempt,
            // which then finds them.
            if (!ledger.exists()) inTransaction(control, [&] { ledger.create(); });
            // Checks, creation and claim share one transaction, so a Refusal or an error raised at
            // any point also takes back a run row inserted just before it.
            inTransaction(control, [&] {
                ledger.takeTurn();
                if (const int32_t format = ledger.format(); format > kLedgerFormat)
                    throw Refusal{2, "the run ledger has format " + std::to_string(format) +
                                         ", newer than this rater's (" + std::to_string(kLedgerFormat) + ")"};
                // One reading of the database's clock serves both the made name and the judgement
                // of heartbeats, so the clocks of the hosts do not matter.
                const std::string now = ledger.now();
                std::string name = o.run;
                if (name.empty()) {
                    const std::string base = madeRunName(o.calls, now);
                    name = base;
                    // When "calls-20240401-120000" is taken, "-2" is tried, then "-3" and so on. A
                    // name given with --run skips this and may well find its run.
                    for (int n = 2; ledger.findRun(name); ++n) name = base + "-" + std::to_string(n);
                }
                claim.run = findOrCreateRun(ledger, o, input, name, now, claim);
                checkActivity(ledger, o, name, now);
                // The owner is kept in claim before the shard is marked, so that the handler below
                // can release it when marking or a later step fails.
                claim.owner = claimOwner();
                ledger.claimShard(claim.run.id, o.shard, claim.owner);
                // An earlier attempt may have filled these before it failed, and the stream branch
                // appends to them.
                claim.done.clear();
                claim.digests.clear();
                if (input.callsChecksum == kStreamChecksum) {
                    for (auto& [number, digest] : ledger.callDigests(claim.run.id, o.shard)) {
                        claim.done.push_back(number);
                        claim.digests.push_back(std::move(digest));
                    }
                } else {
                    claim.done = ledger.callNumbers(claim.run.id, o.shard);
                }
                // In call order, for the reader's look-ups.
                std::vector<size_t> order(claim.done.size());
                // Numbers and digests are parallel vectors, so positions are sorted instead of
                // values: numbers 7, 3 with digests a, b give the order 1, 0 and then 3, 7 with b,
                // a. StoredCalls::find does a binary search and would miss calls in an unsorted
                // list.
                for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                std::sort(order.begin(), order.end(),
                          [&](size_t a, size_t b) { return claim.done[a] < claim.done[b]; });
                std::vector<int32_t> done;
                std::vector<std::string> digests;
                for (size_t i : order) {
                    done.push_back(claim.done[i]);
                    if (!claim.digests.empty()) digests.push_back(std::move(claim.digests[i]));
                }
                claim.done = std::move(done);
                claim.digests = std::move(digests);
            });
            return std::nullopt;
        } catch (Refusal& refusal) {
            // A refusal is final and is not tried again. Each one is raised before claimOwner is
            // called in its attempt, so there is no owner to release here.
            refusal.message += "; nothing was rated";
            return refusal;
        } catch (...) {
            const Error e = caughtError();
            // The attempt was rolled back, so what it noted in claim no longer holds: the next
            // attempt takes a new owner and may find the run created by someone else.
            if (!claim.owner.empty()) releaseOwner(claim.owner);
            claim.owner.clear();
            claim.created = false;
            // A fault the connection noted itself takes precedence; only without one is the kind
            // worked out from the error.
            Fault fault = control.takeFault();
            if (fault == Fault::None) fault = faultOf(e, control.postgres());
            lastError = causeText(e);
            if (fault == Fault::Locked)
                return Refusal{75, "the database stayed locked for more than " + seconds(o.lockTimeout) +
                                       " (another process holds its write lock); nothing was rated"};
            // A new connection starts the claim over and uses up one attempt; nothing of the lost
            // transaction is assumed to be there.
            if (fault == Fault::Lost) {
                std::string why;
                if (control.reconnect(why)) continue;
                return Refusal{75, "lost the database and could not reconnect within " +
                                       seconds(o.lockTimeout) + ": " + lastError + "; nothing was rated"};
            }
            // A claim or a table creation beside another process's: taken again.
            if (fault == Fault::Conflict || isDuplicateKey(e, control.postgres())) {
                // The pause grows by 5 ms an attempt, from 5 ms to 250 ms at the fiftieth, about
                // 6.4 seconds in all if every attempt ends here.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
                continue;
            }
            return Refusal{2, "cannot use the run ledger: " + lastError + "; nothing was rated"};
        }
    }
    return Refusal{75, "cannot claim the run in the ledger: " + lastError + "; nothing was rated"};
}

// Uses the same limit of attempts as the claim. Each attempt does its whole transaction again, and
// why holds the cause of the last failure.
bool recordEnd(RunConnection& control, const Claim& claim, int32_t shard, bool finished, std::string& why,
               const std::vector<int32_t>* shardCalls, int32_t* unrecorded) {
    for (int attempt = 1; attempt <= kClaimTries; ++attempt) {
        try {
            inTransaction(control, [&] {
                Ledger& ledger = control.ledger();
                ledger.takeTurn();
                // The counts are stored once: a resumed run whose total is already known skips
                // this. It comes before the shards are read below, since their calls must be known
                // for the comparison with done.
                if (shardCalls && claim.run.calls < 0) {
                    int32_t calls = 0;
                    for (size_t k = 0; k < shardCalls->size(); ++k) {
                        ledger.setShardCalls(claim.run.id, static_cast<int32_t>(k + 1), (*shardCalls)[k]);
                        calls += (*shardCalls)[k];
                    }
                    ledger.setRunCalls(claim.run.id, calls);
                }
                // A copy for this attempt, because the check below may turn it to false and a
                // retry has to start again from what the caller said.
                bool done = finished;
                // A shard of 100 calls with 97 rows gives unrecorded 3 and is ended as not done. A
                // shard whose count is still negative is not judged here.
                if (done && unrecorded) {
                    *unrecorded = 0;
                    for (const auto& s : ledger.shards(claim.run.id))
                        if (s.shard == shard && s.calls >= 0 && s.done < s.calls)
                            *unrecorded = s.calls - s.done;
                    done = *unrecorded == 0;
                }
                ledger.endShard(claim.run.id, shard, claim.owner, done);
                if (!done) return;
                // Every shard of the run must have a known count and all its rows. A shard still
                // at -1 keeps the run open, and the process that ends last marks it finished.
                bool all = true;
                for (const auto& s : ledger.shards(claim.run.id))
                    all = all && s.calls >= 0 && s.done >= s.calls;
                if (all) ledger.markRunFinished(claim.run.id);
            });
            return true;
        } catch (...) {
            const Error e = caughtError();
            Fault fault = control.takeFault();
            if (fault == Fault::None) fault = faultOf(e, control.postgres());
            why = causeText(e);
            if (fault == Fault::Conflict) continue;
            // Kept apart from why, so that the caller is told the error that stopped the write and
            // not the one of the reconnection.
            std::string reason;
            if (fault == Fault::Lost && control.reconnect(reason)) continue;
            return false;
        }
    }
    return false;
}

// Call numbers start at 1 and the map's keys at 0. When the connection is lost midway the whole
// range is read again, and assigning by index replaces the outcomes already there instead of
// doubling them.
bool readStored(RunConnection& control, int32_t run, int32_t from, int32_t to,
                std::map<size_t, CallResult>& into, std::string& why) {
    for (int attempt = 1; attempt <= kClaimTries; ++attempt) {
        try {
            control.ledger().readCalls(run, from, to, [&](LedgerCall&& c) {
                const size_t index = static_cast<size_t>(c.result.call - 1);
                into[index] = std::move(c.result);
            });
            return true;
        } catch (...) {
            const Error e = caughtError();
            why = "cannot read the run's ledger: " + causeText(e);
            // Only a lost connection is tried again; any other error ends the read, and outcomes
            // read before it stay in the map.
            if (control.takeFault() == Fault::Lost && control.reconnect(why)) continue;
            return false;
        }
    }
    return false;
}
}  // namespace rating::cli
