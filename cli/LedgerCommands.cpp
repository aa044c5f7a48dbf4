// LedgerCommands: `rater output`, `rater status` and the texts of the run commands.
#include "LedgerCommands.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <rating/Error.h>

#include "InitCommand.h"
#include "Ledger.h"
#include "RunClaim.h"
#include "RunDatabase.h"
#include "RunOwner.h"

#ifdef RATING_WITH_POSTGRES
#include "db/PostgresDatabase.h"
#endif

namespace rating::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Shard 2 of 4 gives "2/4", the K/N form that --shard takes.
std::string shardName(int32_t shard, int32_t shards) {
    return std::to_string(shard) + "/" + std::to_string(shards);
}

// A count of calls, "?" while a run read from standard input has not seen its input end.
std::string callCount(int32_t calls) { return calls < 0 ? "?" : std::to_string(calls); }

// Goes by the counts, not by the stored state. A shard with 0 calls is finished at once, while a
// negative count means the input has not ended, so no number of done calls finishes it.
bool finishedShard(const ShardRecord& s) { return s.calls >= 0 && s.done >= s.calls; }

// How a shard stands: finished, running (by whom), stopped, or not started.
std::string shardState(const ShardRecord& s, const std::string& now) {
    // The order of the tests matters: the counts win over the stored state, so a shard with 25 of
    // 25 calls done reads as finished even if its row still says running.
    if (finishedShard(s)) return "finished" + (s.finished.empty() ? "" : " " + s.finished + " UTC");
    // A row can still say running after its process is gone, so the owner must also be active;
    // otherwise the shard falls through to "stopped". The age is held at 0 or more, in case the
    // heartbeat is later than now. Callers look for the "running" prefix of this text.
    if (s.state == "running" && ownerActive(s.owner, s.heartbeat, now))
        return "running: " + describeOwner(s.owner) + ", heartbeat " +
               std::to_string(std::max<int64_t>(0, secondsBetween(s.heartbeat, now))) + " s ago";
    if (s.state == "waiting") return "not started";
    return "stopped" + (s.heartbeat.empty() ? "" : " (last heartbeat " + s.heartbeat + " UTC)");
}

// Opens the database and finds the run; false (with the message written) when it cannot.
// An SQLite file that does not exist is not created (Open.h): there is no run to read in it.
bool openRun(RunConnection& conn, const std::string& name, RunRecord& run, std::ostream& err) {
    // OpenError carries a complete message of its own and is shown as it is; whatever else is
    // thrown is turned into an Error by caughtError and gets a prefix.
    try {
        conn.open();
    } catch (const OpenError& e) {
        err << "rater: " << e.what() << '\n';
        return false;
    } catch (...) {
        err << "rater: cannot open the database: " << caughtError().description() << '\n';
        return false;
    }
    try {
        if (!conn.ledger().exists()) {
            err << "rater: the database has no run ledger: no run was kept in it\n";
            return false;
        }
        // With no name, an existing ledger is enough and run is left untouched; the listing of
        // runStatus relies on this.
        if (name.empty()) return true;
        auto found = conn.ledger().findRun(name);
        if (!found) {
            err << "rater: the run ledger has no run " << name << '\n';
            return false;
        }
        run = *found;
        return true;
    } catch (...) {
        err << "rater: cannot read the run ledger: " << caughtError().description() << '\n';
        return false;
    }
}

}  // namespace

const char* const kRunNameRule =
    "a run name is 1 to 64 letters, digits, '.', '_' or '-', not starting with '-'";

// The cast to unsigned char is needed because isalnum is undefined for negative values, which
// bytes above 127 can be where char is signed.
bool validRunName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// Empty text is not plain, so it becomes '' and still counts as one argument. Inside single quotes
// the shell has no escape, so a quote closes the string, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string shellArgument(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string("_./:=@%+,-").find(c) != std::string::npos);
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<ProtectedFile> databaseFiles(const std::string& mainFile) {
    if (mainFile.empty()) return {};
    return {{mainFile, "the database"},
            {mainFile + "-journal", "the database's journal"},
            {mainFile + "-wal", "the database's write-ahead log"},
            {mainFile + "-shm", "the database's shared memory file"}};
}

// Tells two failures apart: a path that is refused, where why continues the sentence after the
// path, and a path that cannot be written, where why is the cause.
bool openOutputTarget(OutputTarget& target, const std::string& path,
                      const std::vector<ProtectedFile>& protect, const std::string& nothing,
                      std::ostream& err) {
    std::string why;
    bool refused = false;
    if (target.open(path, protect, why, refused)) return true;
    if (refused)
        err << "rater: --output " << path << " " << why << "; " << nothing << '\n';
    else
        err << "rater: cannot write " << path << ": " << why << '\n';
    return false;
}

// Each value passes through shellArgument, so the printed command can be pasted into a shell even
// when a path holds spaces. The format is left out for jsonl, the default of OutputOptions.
std::string outputCommand(const std::string& db, const std::string& run, const std::string& format,
                          const std::string& output) {
    std::string c = "rater output --run " + shellArgument(run) + " --db " + shellArgument(shownUrl(db));
    if (format != "jsonl") c += " --format " + shellArgument(format);
    if (!output.empty()) c += " --output " + shellArgument(output);
    return c;
}

bool writeStoredOutput(Ledger& ledger, const RunRecord& run, int32_t shard, OutputFormat format,
                       std::ostream& sink, std::ostream& err, RunSummary& summary, std::string& why) {
    // Strictness comes from the options stored with the run, not from the present command, so the
    // summary judges the calls as the run did. The leading space is part of the stored form.
    summary.strict = decodeLedgerText(run.options).find(" --strict") != std::string::npos;
    OutputWriter writer(format, sink, err);
    try {
        // The range 1 to INT32_MAX takes in every call number without needing the run's count.
        // Rows of other shards are still read and are dropped here, before they reach either the
        // writer or the totals.
        ledger.readCalls(run.id, 1, INT32_MAX, [&](LedgerCall&& c) {
            if (shard > 0 && c.shard != shard) return;
            writer.write(c.result);
            summary.add(c.result);
        });
        writer.finish();
    } catch (...) {
        why = "cannot read the run ledger: " + caughtError().description();
        return false;
    }
    return true;
}

// Refuses first and writes last: the name, the run and the state of its shards are checked before
// the output target is opened, so an unfinished run does not touch the file.
int runOutput(const OutputOptions& options, std::ostream& out, std::ostream& err) {
    const auto start = Clock::now();
    if (!validRunName(options.run)) {
        err << "rater: --run: " << kRunNameRule << ": \"" << options.run << "\"\n";
        return 2;
    }
    RunConnection conn(options.db, options.connect, std::chrono::seconds(60));
    RunRecord run;
    if (!openRun(conn, options.run, run, err)) return 2;

    std::vector<ShardRecord> shards;
    std::string now;
    // The time comes from the database, whose clock also stamped the heartbeats, so their ages do
    // not depend on this machine's clock.
    try {
        shards = conn.ledger().shards(run.id);
        now = conn.ledger().now();
    } catch (...) {
        err << "rater: cannot read the run ledger: " << caughtError().description() << '\n';
        return 2;
    }
    // Collects what is still to do; empty means that every shard is finished.
    std::string left;
    for (const auto& s : shards) {
        if (finishedShard(s)) continue;
        const std::string state = shardState(s, now);
        const std::string counts =
            s.calls < 0 ? std::to_string(s.done) + " calls rated, its input not ended"
                        : std::to_string(s.done) + " of " + std::to_string(s.calls) + " calls rated";
        // A run of one shard needs no shard name, and its state is added only while it is running,
        // as in "10 of 25 calls rated". With more shards each gets its own entry, such as "shard
        // 2/4 (10 of 25 calls rated, stopped)", joined by commas.
        if (run.shards == 1)
            left = counts + (state.rfind("running", 0) == 0 ? ", " + state : "");
        else
            left +=
                (left.empty() ? "" : ", ") + std::string("shard ") + shardName(s.shard, run.shards) + " (" +
                (s.state == "waiting" && s.done == 0 ? std::string("not started") : counts + ", " + state) +
                ")";
    }
    if (!left.empty()) {
        err << "rater: run " << run.name << " is not finished: " << left << "; nothing was written\n";
        return 2;
    }

    OutputTarget file;
    if (!options.output.empty() && !openOutputTarget(file, options.output, databaseFiles(conn.databaseFile()),
                                                     "nothing was written", err))
        return 2;
    // The reference is bound once, so the code below writes the same way to standard output or to
    // the file; file must outlive it.
    std::ostream& sink = options.output.empty() ? out : file.stream();
    RunSummary summary;
    summary.totalsBy = options.summaryBy;
    std::string unread;
    if (!writeStoredOutput(conn.ledger(), run, 0, options.format, sink, err, summary, unread)) {
        err << "rater: " << unread << "; nothing was written\n";
        return 2;
    }
    std::string why;
    // Buffered output may fail only when it is flushed, so the stream is tested after that. For a
    // file, commit decides; if it fails without giving a reason, a general one is filled in,
    // because an empty why counts as success below.
    if (options.output.empty()) {
        sink.flush();
        if (!sink) why = "write error";
    } else if (!file.commit(why) && why.empty()) {
        why = "write error";
    }
    if (!why.empty()) {
        err << "rater: cannot write " << (options.output.empty() ? "the output" : options.output) << ": "
            << why << '\n';
        return 3;
    }
    // The summary goes to err, which keeps the output stream to the calls alone. Its time covers
    // the whole command, opening the database included.
    err << summary.text(Clock::now() - start);
    return 0;
}

// An empty name is allowed here, unlike in runOutput, and chooses the list of runs.
int runStatus(const StatusOptions& options, std::ostream& out, std::ostream& err) {
    if (!options.run.empty() && !validRunName(options.run)) {
        err << "rater: --run: " << kRunNameRule << ": \"" << options.run << "\"\n";
        return 2;
    }
    RunConnection conn(options.db, {}, std::chrono::seconds(60));
    RunRecord run;
    if (!openRun(conn, options.run, run, err)) return 2;
    char line[512];
    try {
        Ledger& ledger = conn.ledger();
        // Read once, so that all shards are measured against the same moment.
        const std::string now = ledger.now();
        if (options.run.empty()) {
            // The widths are minimums: a name longer than 40 characters is printed whole and
            // pushes the other columns to the right.
            std::snprintf(line, sizeof line, "%-40s %-21s %8s %8s %7s  %s\n", "run", "started (UTC)", "calls",
                          "done", "failed", "state");
            out << line;
            for (const auto& r : ledger.runs()) {
                int64_t done = 0, failed = 0;
                bool running = false, started = false;
                for (const auto& s : ledger.shards(r.id)) {
                    done += s.done;
                    failed += s.failed;
                    running = running || (!finishedShard(s) && shardState(s, now).rfind("running", 0) == 0);
                    started = started || s.state != "waiting";
                }
                // The first match wins. With two shards of 10 calls, one finished and one still
                // waiting, done is 10 of 20, nothing is running and one shard has left "waiting",
                // so the run shows as "stopped". A run whose count is still unknown cannot show as
                // "finished".
                const char* state = r.calls >= 0 && done >= r.calls ? "finished"
                                    : running                       ? "running"
                                    : started                       ? "stopped"
                                                                    : "not started";
                std::snprintf(line, sizeof line, "%-40s %-21s %8s %8lld %7lld  %s\n", r.name.c_str(),
                              r.started.c_str(), callCount(r.calls).c_str(), static_cast<long long>(done),
                              static_cast<long long>(failed), state);
                out << line;
            }
            return 0;
        }
        // File names and options are stored escaped and must be decoded for display. A run read
        // from standard input is known by kStreamChecksum in place of a file's checksum, so no
        // file name is shown for it.
        out << "run " << run.name << '\n'
            << "  started      " << run.started << " UTC\n"
            << "  finished     " << (run.finished.empty() ? "not yet" : run.finished + " UTC") << '\n'
            << "  calls        "
            << (run.calls < 0 ? "not known before its input ends" : callCount(run.calls));
        if (run.shards > 1) out << " in " << run.shards << " shards";
        out << '\n'
            << "  calls file   "
            << (run.callsChecksum == kStreamChecksum
                    ? std::string("standard input (each call's input digest)")
                    : decodeLedgerText(run.callsFile) + " (" + run.callsChecksum + ")")
            << "\n"
            << "  settings     " << decodeLedgerText(run.settingsFile) << " (" << run.settingsChecksum
            << ")\n"
            << "  options      " << decodeLedgerText(run.options) << '\n';
        std::snprintf(line, sizeof line, "%-9s %8s %8s %7s %8s  %s\n", "shard", "calls", "done", "failed",
                      "left", "state");
        out << line;
        for (const auto& s : ledger.shards(run.id)) {
            // What is left is never shown below 0, and is "?" while the shard's count is unknown.
            // The temporary strings behind the c_str() calls live until the end of this statement,
            // so the pointers stay valid for snprintf.
            std::snprintf(line, sizeof line, "%-9s %8s %8d %7d %8s  %s\n",
                          shardName(s.shard, run.shards).c_str(), callCount(s.calls).c_str(), s.done,
                          s.failed, s.calls < 0 ? "?" : std::to_string(std::max(0, s.calls - s.done)).c_str(),
                          shardState(s, now).c_str());
            out << line;
        }
    } catch (...) {
        err << "rater: cannot read the run ledger: " << caughtError().description() << '\n';
        return 2;
    }
    return 0;
}

}  // namespace rating::cli
