// LedgerCommands: `rater output` and `rater status`, which read the run
// ledger (Ledger.h), and the texts `rater run` shares with them.
//
// `rater output --run NAME` writes the complete output of a run again, every
// call in input order, from the calls' ledger rows: byte for byte what the
// run wrote, in any --format. A run with calls left (a shard not finished, or
// not started) writes nothing and says which shards are not done.
//
// `rater status --run NAME` shows the run and, per shard, its calls, done,
// failed and left, and its state: finished, running (by which process, the
// heartbeat's age), stopped, or not started. Without --run it lists every
// run of the ledger.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <rating/Database.h>

#include "Ledger.h"
#include "Open.h"  // shownUrl
#include "Output.h"
#include "OutputTarget.h"

namespace rating::cli {

struct OutputOptions {
    std::string db;
    std::string run;
    OutputFormat format = OutputFormat::Jsonl;
    std::vector<SummaryBy> summaryBy;  // the totals the summary adds
    std::string output;                // "" = standard output
    std::function<std::shared_ptr<Database>(const std::string&)> connect;
};

struct StatusOptions {
    std::string db;
    std::string run;  // "" lists every run
};

// Exit codes: 0 written; 2 nothing written (no such run, calls left, a
// database or output that cannot be used); 3 the output could not be written.
int runOutput(const OutputOptions& options, std::ostream& out, std::ostream& err);
// Exit codes: 0 shown; 2 no such run or no ledger.
int runStatus(const StatusOptions& options, std::ostream& out, std::ostream& err);

// 1 to 64 letters, digits, ".", "_" or "-", not starting with "-".
bool validRunName(const std::string& name);
extern const char* const kRunNameRule;

// The text as one shell word: unchanged when it needs no quotes, else in single quotes.
std::string shellArgument(const std::string& text);
// The files of an SQLite database (its main file, journal, write-ahead log
// and shared memory); none for "".
std::vector<ProtectedFile> databaseFiles(const std::string& mainFile);
// Opens the target of --output; false with the message written on err
// ("...; nothing was rated" or written: `nothing`).
bool openOutputTarget(OutputTarget& target, const std::string& path,
                      const std::vector<ProtectedFile>& protect, const std::string& nothing,
                      std::ostream& err);
// Writes the stored outcome of every call of the run (of that shard only when
// shard > 0) in input order, in the format, to sink, and adds each to summary
// (strict as the run was). False with why when the ledger cannot be read.
bool writeStoredOutput(Ledger& ledger, const RunRecord& run, int32_t shard, OutputFormat format,
                       std::ostream& sink, std::ostream& err, RunSummary& summary, std::string& why);
// "rater output --run NAME --db URL [--format F] [--output FILE]".
std::string outputCommand(const std::string& db, const std::string& run, const std::string& format,
                          const std::string& output);

}  // namespace rating::cli
