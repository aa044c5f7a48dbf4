// RunCommand: `rater run`: rates every row of CALLS.csv against a database and
// writes the outcome of each call, in input order, plus a summary.
//
// The calls are read twice: first every row is checked (a row that does not
// read stops the run before any call is rated) and given its worker, then the
// rows are read again and handed to the workers through small queues, so that
// a run of millions of calls holds only a few of them at a time. A file is
// opened again for the second reading; standard input is kept in memory. A
// file that changes in between (another number of rows, a row that no longer
// reads) ends the run with exit code 2 after the calls read so far.
//
// Workers: each worker is its own thread with its own database connection and
// its own Main (the component keeps its state per thread). All calls of one
// customer go to one worker, in input order; a customer seen for the first time
// goes to the worker with the fewest calls so far (the first such worker on a
// tie), so the split depends only on the input. Every worker runs Initialize
// before any call is rated; when one fails, nothing is rated. Results are
// written as soon as every earlier call's result is in, so the output keeps the
// input order whatever the number of workers.
//
// Commits: with one worker on SQLite, the calls are committed in batches (a
// batch ends after 1,000 calls, 0.2 seconds, or when no call is waiting), each
// call still inside its own savepoint, so a failed call undoes only itself. A
// call's result is written once its batch is committed; when the commit
// fails, the calls of the batch that had succeeded fail with "Unable to commit
// the rating call." and nothing of the batch is in the database. After a crash
// the committed batches stay and the open one is undone as a whole (the
// output file is written only at the end). Several workers and PostgreSQL
// commit call by call.
//
// Dry run: each call runs inside a savepoint of the worker's own, taken before
// RatePeriod (the component's savepoint nests inside it) and rolled back after
// it, so the call rates exactly as in a real run and leaves the database as it
// was. One worker on SQLite runs its calls in batches as a writing run does,
// to spare each call a transaction of its own; a batch keeps nothing and ends
// with a rollback, which fails no call when it fails itself.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

#include <rating/Database.h>

#include "Output.h"

namespace rating::cli {

struct RunOptions {
    std::string db;              // database URL
    std::string settings;        // settings file handed to Initialize
    std::string user = "rater";  // user id handed to Initialize
    int jobs = 1;
    OutputFormat format = OutputFormat::Jsonl;
    std::string output;  // "" = standard output
    bool dryRun = false;
    std::string calls = "-";  // CALLS.csv path, "-" = the input stream
    bool progress = false;    // draw a progress bar on err while the run goes on
    // How long a run goes on before the bar appears (short runs never show one).
    std::chrono::milliseconds progressDelay{500};
    // Opens a worker's connection to db; empty: openDatabase (tests put a decorator around it).
    std::function<std::shared_ptr<Database>(const std::string&)> connect;
};

// Runs the calls. in is read when options.calls is "-"; out receives the output
// unless options.output names a file; err receives failures, the progress bar
// and the summary. Returns the exit code: 0 every call succeeded, 1 a call
// failed, 2 the run could not start (unreadable or invalid input, a database
// that cannot be opened, an Initialize that failed, an output file that cannot
// be written).
int runCalls(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
