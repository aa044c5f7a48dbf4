// RunCommand: `rater run`: rates every row of CALLS.csv against a database and
// writes the outcome of each call, in input order, plus a summary. A run that
// writes (every run but a dry run) is kept in the run ledger (Ledger.h), so it
// survives a crash, an interruption or a lost database, and can be resumed.
//
// A calls file is read twice: first every row is checked (a row that does not
// read stops the run before any call is rated), the calls of each shard
// counted and the file's checksum taken; then the rows are read again, from
// the same open file, and handed to the workers through small queues, so that
// a run of millions of calls holds only a few of them at a time. A file whose
// number of rows changes in between ends the run with exit code 2 after the
// calls read so far.
//
// Standard input ("-") is rated as it comes: each call is handed to its
// worker as soon as its line is read, and its result is written and flushed
// once it is committed, so that a host can keep one rater as a co-process
// (write a call, read its result). A row that does not read stops the run
// there (exit code 2), after the calls before it. A stop (a signal, the
// database) also ends the wait for more input.
//
// The run in the ledger. --run NAME starts the run of that name or continues
// it; without --run a name is made from the calls file's name and the time
// ("calls-20240401-120000") and printed at the start. A run keeps the
// checksums of its calls and settings files, its options that change results
// (--user, --strict) and its number of shards; continuing it with other ones
// is refused, naming what differs. Calls that have their ledger row are not
// rated again: their stored outcome is what the output shows, so a resumed run
// writes the complete output of its calls. A run whose calls all have their
// row rates nothing, says so, and writes its complete output again from the
// ledger (of its shard, in the format and to the output given, as `rater
// output` does) and the summary; it exits as the run ended (0, or 1 when calls
// failed).
//
// A repeat: a new run (one the ledger does not hold by its name) whose calls
// and settings files have the checksums of a run the ledger holds, finished
// or not, is refused (exit code 2), naming that run (the latest such) and the
// commands that continue it and print its output, unless --new-run says the
// repeat is meant. Options, shards and the run's name do not count: the same
// calls rated again are charged again whatever they are. A dry run keeps no
// ledger and is never refused, nor counted; a run read from standard input
// has no checksum before its end and takes no part. --new-run with the name
// of a run the ledger holds continues that run, as without it.
//
// Calls repeated within one input (RepeatedCalls.h: the same customer,
// service, kind and period) are counted and the first five named by line on
// standard error, each then rated again: a file's before any call is rated,
// standard input's after the summary. With --strict a file that has any is
// refused before any call is rated (exit code 2): the operator mends the file
// and nothing was charged, where failing the repeats would still charge the
// first of each and leave a finished run with failures that no resume mends;
// standard input stops at the first repeat (exit code 2), as at a row that
// does not read.
//
// A run read from standard input has no checksum of its calls before its
// input ends: it is continued by giving it the same calls on standard input
// again, and each call that has its row is compared with the row it was
// rated from (the call's input digest, Calls.h); a call that differs stops
// the run there (exit code 2). Its number of calls is recorded once its input
// has ended; until then `rater status` shows them as "?" and `rater output`
// refuses the run as not finished. A run started from a file is continued from
// the file, one started from standard input from standard input.
//
// Shards: --shard K/N rates only the calls of the customers in shard K of N
// (Checksum.h: a stable hash of the customer key), so N processes, on one
// machine or on many against one PostgreSQL server, rate one run together.
//
// One run at a time: a run is refused while another run is active on the
// database (RunOwner.h: its process lives, or its heartbeat is fresh) unless
// --concurrent is given; a shard already being rated is always refused.
//
// Workers: each worker is its own thread with its own database connection and
// its own Main (the component keeps its state per thread). Every worker runs
// Initialize before any call is rated; when one fails, nothing is rated.
// - One worker, and every worker on PostgreSQL, rates its calls and commits
//   them in batches of its own. All calls of one customer go to one worker,
//   in input order; a customer seen for the first time goes to the worker
//   with the fewest calls so far (the first such worker on a tie), so the
//   split depends only on the input and on the calls already rated.
// - SQLite with --jobs N > 1 has a single write lock, which one writer holds:
//   worker 1 rates every call of the kinds that write (1 balance postings, 4
//   usage charges) in input order, and commits in batches as one worker does;
//   the other N - 1 only read: they rate the calls of kinds 2 and 3 (which
//   read the catalogue and the customers' services and write nothing), by
//   customer as above, each in read transactions of its own, and hand the
//   rows of their calls to the writer, which commits them with its next
//   batch. No worker ever waits for another's write lock; the run is at least
//   as fast as with one worker, and faster by the calls that only read. A call
//   of kind 2 or 3 that began to write (the component writes nothing for
//   them) would stop the run before writing, saying to rate with --jobs 1.
//   The calls of kinds 2 and 3 read nothing that calls of kinds 1 and 4
//   write, so the results are those of one worker.
//
// Commits: a call's ledger row is committed in the same transaction as the
// call's writes, so that both are kept or neither is; the component's
// savepoint nests inside a savepoint of rater's own (rater_call). A batch is
// a transaction of rater's own (SQLite: BEGIN IMMEDIATE ... COMMIT;
// PostgreSQL: the savepoint rater_batch, which begins the transaction) that
// ends after 1,000 calls, 0.2 seconds, or when nothing more is waiting (for
// the writer: no call queued or being rated anywhere). It opens just before
// the first write of a call that writes; a call rated while it is open runs
// inside rater_call, its row inserted there; a call that only read before the
// batch opened has its row inserted with the next call that writes, or at the
// commit. Every commit holds every row waiting, so the calls committed are
// always the first ones of each customer (of each worker's calls). A failed
// call (its own writes rolled back by the component) is rolled back to
// rater_call too, and its row written after it. A batch whose commit fails
// keeps none of its calls, and the run stops. Results are written once they
// are committed, in input order, whatever the number of workers; after a
// crash the committed calls are in the ledger and the rest is undone.
//
// When the database fails (RunDatabase.h): a call that failed because of the
// database is never recorded as failed (a call that failed outside any
// savepoint of rater's is checked by asking the connection for the time). A
// lost PostgreSQL connection takes the open batch with it: a new connection
// is opened with pauses up to the lock timeout, and the batch's calls are
// rated again on it, in order (a commit whose outcome is unknown is settled by
// the batch's last ledger row); a serialization or deadlock failure rates the
// call again up to 5 times. A write lock that stays taken for the lock
// timeout, a connection that does not come back within it (or is lost more
// than 20 times without a commit in between), a ledger row or a commit that
// cannot be written, or a database error (full disk, I/O) stops the run:
// the calls under way are undone, the committed ones stay, and the message
// says how to resume. A ledger row that exists already (another process
// rated the call) undoes the call and takes the stored outcome.
//
// Interruption: the first SIGINT or SIGTERM stops taking calls, finishes the
// calls under way, commits them and ends with "interrupted after N of M
// calls; resume with: ..." (exit code 130); a second one ends the process at
// once (the database undoes what was not committed).
//
// Output: standard output is written as results come in, and flushed whenever
// the writing thread waits for more; --output FILE goes through OutputTarget
// (it refuses the run's own files, writes devices and pipes directly, and
// renames a finished file into place). --format table writes its table at the
// end. A run that stops before its end leaves an output file as it was. When
// the output cannot be written the run goes on (its results are in the
// ledger) and ends saying how to write them with `rater output`.
//
// Dry run: nothing is kept, the ledger included. A batched worker's call runs
// inside a savepoint of the worker's own, taken before RatePeriod (the
// component's savepoint nests inside it) and rolled back after it, so the
// call rates exactly as in a real run and leaves the database as it was; its
// batches keep nothing and end with a rollback.
//
// Exit codes: 0 every call (of the shard) rated and succeeded; 1 every call
// rated and at least one failed (with --strict: or charged nothing); 2 the run
// could not start or was refused (usage, unreadable or changed input, a
// database that cannot be opened, a failed Initialize, an output target
// refused, another run active, a repeat of another run, with --strict calls
// repeated within the file), or standard input held a row that does not read
// (with --strict: a repeated call); 3 every call rated but the output could not be written (use `rater
// output`); 75 stopped by the database (lock timeout, lost connection, a
// failed write), resumable; 130 interrupted by SIGINT or SIGTERM, resumable.
#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <rating/Database.h>

#include "Output.h"
#include "Progress.h"

namespace rating::cli {

struct RunOptions {
    std::string db;              // database URL
    std::string settings;        // settings file handed to Initialize
    std::string user = "rater";  // user id handed to Initialize
    int jobs = 1;
    OutputFormat format = OutputFormat::Jsonl;
    std::string formatName = "jsonl";  // the --format given, for the commands rater prints
    std::string output;                // "" = standard output
    bool dryRun = false;
    std::string calls = "-";  // CALLS.csv path, "-" = the input stream
    // The file descriptor behind the input stream (rater's standard input),
    // read directly so that a stop ends a wait for more calls; -1 to read the
    // stream itself.
    int inputFd = -1;
    // --strict: a call that succeeds and charges nothing (no rate item applied
    // to it, NoCharge.h) is a failed call.
    bool strict = false;
    // --summary-by: the totals the summary adds, in the order given; their
    // names as given, for the commands rater prints.
    std::vector<SummaryBy> summaryBy;
    std::vector<std::string> summaryByNames;
    // --progress, and whether err is a terminal (for auto).
    ProgressMode progress = ProgressMode::Auto;
    bool terminal = false;
    // How long a run goes on before the bar appears (short runs never show
    // one), and how often the lines come.
    std::chrono::milliseconds progressDelay{500};
    std::chrono::milliseconds progressInterval{10000};
    std::string run;  // --run NAME; "" makes a name
    int shard = 1;    // --shard K/N: K
    int shards = 1;   //              N
    bool concurrent = false;
    // --new-run: a new run may repeat the calls and settings of an existing one.
    bool newRun = false;
    // How long the run waits for the database: a write lock held by another
    // process (SQLite), a server to come back (PostgreSQL).
    std::chrono::milliseconds lockTimeout{60000};
    // Opens a connection to db; empty: openDatabase (tests put a decorator
    // around it). The ledger's connection is opened first, then one per worker.
    std::function<std::shared_ptr<Database>(const std::string&)> connect;
};

// Runs the calls. in is read when options.calls is "-"; out receives the output
// unless options.output names a file; err receives failures, the run's name,
// the progress bar and the summary. Returns the exit code (see above).
int runCalls(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
