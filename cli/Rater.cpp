// Rater: the command line of rater (CLI11): `rater init`, `rater run`,
// `rater output`, `rater status`, `rater generate`, --help for each, --version.
#include "Rater.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include <CLI/CLI.hpp>

#include "ExplainCommand.h"
#include "GenerateCommand.h"
#include "InitCommand.h"
#include "LedgerCommands.h"
#include "LintCommand.h"
#include "RunCommand.h"
#include "SettingsCheck.h"
#include "UsageCheck.h"

#ifndef RATER_VERSION
// Used when the build defines no RATER_VERSION. A build that does define it must keep the quotes
// in the value, because the --version text appends it to a std::string.
#define RATER_VERSION "0.0.0"
#endif

namespace rating::cli {
namespace {

// A raw string ends at the first closing parenthesis directly followed by a double quote. Text
// such as ("") is fine, since there the quote comes before the parenthesis. The option names,
// formats and exit codes named here are plain text that nothing compares with the options
// registered in runCommandLine, so a change to either has to be made in both.
const char* const kRunFooter = R"(CALLS.csv: CSV with a header row naming the columns, in any order.
  Every call: customer_key, currency, service_key, service_type, service_period,
              post_date, period_start, period_end, total_days, rate_item_type,
              and service_start (the service's billing periods count from it)
  Calls whose service period counts in months (unit M): period_end_day, the
              day of the month (1 to 31) on which their billing periods end
  Optional (default): service_id (""), package (""), promotion (""),
              service_end (empty; not used), prepaid (false), new_service
              (false), unused_free_days (0)
  rate_item_type: 1 balance postings, 2 one-time charges, 3 periodic charges,
  4 usage charges. prepaid: true rates the prepaid items (entries "P"), false
  those billed in arrears ("F"); usage charges ignore it. total_days: the days
  of a full billing cycle, against which a shorter period is prorated.
  Keys: whole numbers, empty for Null. Dates: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS.
  Booleans: 1 0 true false yes no. More in docs/calls.md.

Output (jsonl), one line per call in input order:
  {"call": N, "ok": true, "error": "", "raised": false, "unused_free_days": N, "records": [...],
   "line": N, "customer_key": K, "service_key": K, "rate_item_type": "T"}
Output (records): the journal records alone, one per line; failures on standard error.
Output (table): the journal in aligned columns for a person, one line per item under
  its entry, then totals per customer and per account; written at the end.
Output (csv): one row per item with its entry's fields repeated, for spreadsheets.
A summary goes to standard error at the end; it counts the calls that charged
nothing (no rate item applied to them) and names the first few with the likely
cause. --strict: exit 1 when a call charged nothing (such calls fail).

CALLS.csv -: the calls are read from standard input and each is rated as its
line arrives, its result written and flushed once committed (a host can keep
rater as a co-process). A row that does not read stops the run there.

The run is kept in the database's run ledger (rater_* tables): a run stopped by
a crash, Ctrl-C or the database is continued with --run NAME (the name is
printed at the start); calls already rated are not rated again. A finished run
continued prints its complete output again. A new run of the same calls and
settings files as a run of the ledger (finished or not) is refused naming it,
unless --new-run is given (a dry run and standard input are never refused).
Calls repeated within one input (same customer, service, kind and period) are
warned about; with --strict a file holding any is refused before rating, and
standard input stops at the first.

Exit codes: 0 every call succeeded, 1 a call failed (or, with --strict,
charged nothing), 2 usage error, unreadable input, a database that cannot be
opened, a failed Initialize, an output or a run that is refused, a repeat of
another run without --new-run, repeated calls with --strict (nothing rated),
3 rated but the output could not be written (see rater output), 75 stopped by
the database (resume with --run), 130 interrupted by SIGINT or SIGTERM (resume
with --run).)";

// Shown by the top-level --help on standard output, and as part of app.help() on standard error
// when no command is given.
const char* const kRaterFooter =
    R"(Run `rater COMMAND --help` for the options and the exit codes of a command.
Without a command, rater prints this help on standard error.

Exit codes: 0 --help or --version, 2 usage error (no command, an unknown
command or option, an argument too many); otherwise those of the command.)";

// In this and the other command footers, exit code 2 for a usage error comes from runCommandLine
// itself. The remaining codes are whatever the command's function returns, which is passed on
// unchanged.
const char* const kOutputFooter =
    R"(Writes the output of a finished run as `rater run` wrote it, from the calls
kept in the run ledger (nothing is rated), then its summary on standard error.

Exit codes: 0 written, 2 usage error, a database or run ledger that cannot be
read, no run of that name, a run that is not finished or an output file that
is refused (nothing written), 3 the output could not be written.)";

const char* const kStatusFooter =
    R"(Without --run: one line per run of the ledger (calls, done, failed, state).
With --run NAME: the run's files, options and shards.

Exit codes: 0 shown, 2 usage error, a database or run ledger that cannot be
read, or no run of that name.)";

const char* const kGenerateFooter = R"(The same --seed and sizes give the same database and calls file.

Exit codes: 0 generated, 2 usage error or nothing was generated (the database
could not be opened, already has the tables and --force was not given, or a
write failed).)";

const char* const kInitFooter = R"(URL: sqlite:PATH (the file is created when absent), a bare path, :memory:,
or postgresql://user@host/dbname. The schema is built into rater.

--load FILE.sql: the statements of the file (split at semicolons outside quoted
text and comments, as the built-in scripts are) run after the tables (and the
demo catalogue), in the same transaction; a statement that fails is named with
its line, and nothing is changed.

Exit codes: 0 done, 2 usage error or nothing was changed (the database could
not be opened, already has the tables and --force was not given, or a
statement failed; all statements run in one transaction).)";

const char* const kCheckSettingsFooter =
    R"(Lists every key of sections [Rating] and [Rounding] with the value rating takes
and whether it comes from the file or is the default, then names (on standard
error) what in the file is never read: an unknown section or key (with the
nearest known name), a repeated key, a whole number that does not read, a line
without "=". Names match without regard to letter case.

Exit codes: 0 the file is read as written, 1 something in it is not, 2 usage
error or the file cannot be read.)";

// The command line parsed and its command run (raterMain, without its last resort).
int runCommandLine(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
                   bool terminal) {
    // The steps are: register every command and option, look for a usage fault, parse, then
    // dispatch. Options are bound to the local variables below and filled during app.parse, so
    // those variables must stay alive in this function until the command has run.
    CLI::App app{"rater: rates calls against a database with the rating component and prints the journal.",
                 "rater"};
    // CLI11 handles --version by throwing from app.parse, as it does for --help, so both end in
    // the catch block below with exit code 0.
    app.set_version_flag("--version", std::string("rater ") + RATER_VERSION);
    // Exactly one command is required. The dispatch at the end relies on this: it treats a command
    // line that matched none of the tested commands as `run`.
    app.require_subcommand(1);
    // Replaces CLI11's own wording for parse errors. The second line is the same as the one
    // printed for a UsageFault, so both kinds of usage error look alike.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("rater: ") + e.what() + "\nRun with --help for more information.\n";
    });
    app.footer(kRaterFooter);

    InitOptions init;
    CLI::App* initCommand = app.add_subcommand(
        "init", "Create every table of the schema in a database (--demo: with the demo data)");
    initCommand->add_option("--db", init.db, "Database URL")->required()->type_name("URL");
    initCommand->add_flag("--demo", init.demo, "Fill the new tables with the demo catalogue");
    initCommand->add_flag("--force", init.force, "Drop and recreate tables of the schema that already exist");
    initCommand
        ->add_option("--load", init.load,
                     "Run this SQL script (a catalogue) after the tables, in the same transaction")
        ->type_name("FILE.sql");
    initCommand->footer(kInitFooter);

    // The output formats, for run and output alike.
    const std::vector<std::string> formats{"jsonl", "records", "table", "csv"};
    // Jsonl is the branch for any name not tested. The IsMember(formats) checks refuse unknown
    // names during parsing, so just "jsonl" gets that far. A name added to formats but not here
    // would be accepted and written as jsonl.
    const auto formatOf = [](const std::string& name) {
        return name == "records" ? OutputFormat::Records
               : name == "table" ? OutputFormat::Table
               : name == "csv"   ? OutputFormat::Csv
                                 : OutputFormat::Jsonl;
    };
    // The value list that help shows. The validators are given an empty description so that help
    // does not print their own list or range beside this text.
    const char* const formatType = "jsonl|records|table|csv";
    // --summary-by, for run and output alike: repeated or comma-separated.
    const std::vector<std::string> summaryKeys{"customer", "account", "service-type"};
    // A vector option would by default take all the words that follow it. expected(1) limits each
    // use to one argument, the delimiter splits that argument, and TakeAll gathers repeated uses.
    // So `--summary-by customer,account calls.csv` yields two names and leaves calls.csv as the
    // positional argument. names is bound by reference and must outlive the parse.
    const auto addSummaryBy = [&](CLI::App* command, std::vector<std::string>& names) {
        command
            ->add_option("--summary-by", names,
                         "Add totals per customer, account or service type to the summary (repeatable)")
            ->delimiter(',')
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->check(CLI::IsMember(summaryKeys).description(""))
            ->type_name("customer|account|service-type");
    };
    // Turns checked names into enum values. ServiceType is the branch for any other name, so a key
    // added to summaryKeys needs its own test here.
    const auto summaryOf = [](const std::vector<std::string>& names) {
        std::vector<SummaryBy> by;
        for (const auto& n : names) {
            const SummaryBy b = n == "customer"  ? SummaryBy::Customer
                                : n == "account" ? SummaryBy::Account
                                                 : SummaryBy::ServiceType;
            // Drops repeats and keeps the order of first mention: customer,account,customer gives
            // Customer, Account.
            if (std::find(by.begin(), by.end(), b) == by.end()) by.push_back(b);
        }
        return by;
    };
    const char* const progressHelp =
        "Progress on standard error: auto (a bar on a terminal, else a line every 10 s), bar, lines, none";

    RunOptions run;
    // format, shard, lockTimeout and runProgress hold values as typed; they are converted into the
    // fields of run after parsing, just before runCalls.
    std::string format = "jsonl";
    std::string shard;
    // In seconds, and a double so that fractions such as 0.5 are accepted; run.lockTimeout gets it
    // in milliseconds.
    double lockTimeout = 60;
    CLI::App* runCommand =
        app.add_subcommand("run", "Rate every row of CALLS.csv and write each call's outcome");
    runCommand->add_option("--db", run.db, "Database URL (as for init)")->required()->type_name("URL");
    // ExistingFile is tested during parsing, so a missing path or a folder is a usage error (exit
    // code 2) and runCalls is not reached.
    runCommand->add_option("--settings", run.settings, "Settings file (INI) handed to Initialize")
        ->required()
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    runCommand->add_option("--user", run.user, "User id handed to Initialize")
        ->type_name("ID")
        ->capture_default_str();
    runCommand
        ->add_option("--jobs", run.jobs, "Workers (1 to 256), each with its own thread, Main and connection")
        ->check(CLI::Range(1, 256).description(""))
        ->type_name("N")
        ->capture_default_str();
    runCommand->add_option("--format", format, "Output format")
        ->check(CLI::IsMember(formats).description(""))
        ->type_name(formatType)
        ->capture_default_str();
    runCommand->add_flag(
        "--strict", run.strict,
        "Fail the calls that succeed and charge nothing (no rate item applied); exit code 1");
    // The names go into run itself, so runCalls receives them as typed beside the converted
    // run.summaryBy.
    addSummaryBy(runCommand, run.summaryByNames);
    std::string runProgress = "auto";
    // These words must be ones that parseProgressMode knows, because its result is not looked at
    // when the mode is converted later.
    runCommand->add_option("--progress", runProgress, progressHelp)
        ->check(CLI::IsMember({"auto", "bar", "lines", "none"}).description(""))
        ->type_name("MODE")
        ->capture_default_str();
    runCommand->add_option("--output", run.output, "Write the output to FILE (complete or not at all)")
        ->type_name("FILE");
    runCommand->add_flag("--dry-run", run.dryRun,
                         "Rate as a real run would, then roll back every call's writes (nothing is kept)");
    runCommand->add_option("--run", run.run, "Start or continue the run of that name (default: a new name)")
        ->type_name("NAME");
    runCommand->add_flag("--new-run", run.newRun,
                         "Start a new run even when a run of the same calls and settings exists");
    runCommand
        ->add_option("--shard", shard, "Rate only the customers of shard K of N (one process per shard)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                int k = 0, n = 0;
                char rest = 0;
                // The trailing %c catches anything after the second number: "2/4" reads two fields
                // and passes, "2/4x" reads three and "2" reads one, so both are refused. "5/4"
                // reads well but fails k > n. A non-empty string returned from a validator is the
                // error message; an empty one accepts the value.
                if (std::sscanf(text.c_str(), "%d/%d%c", &k, &n, &rest) != 2 || k < 1 || n < 1 || k > n ||
                    n > 4096)
                    return "expected K/N with 1 <= K <= N <= 4096";
                return "";
            },
            "", "K/N"))
        ->type_name("K/N");
    runCommand->add_flag("--concurrent", run.concurrent,
                         "Rate even while another run is active on the database");
    runCommand
        ->add_option("--lock-timeout", lockTimeout,
                     "Seconds to wait for a locked database or a server to come back, then stop")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                char* end = nullptr;
                const double v = std::strtod(text.c_str(), &end);
                // The whole text must be a number: "1.5" passes, while "10s" stops at the s. The
                // test for empty text is needed because there end already points at the
                // terminator. NaN fails v >= 0 and infinity fails the upper limit, which also
                // keeps the later conversion to milliseconds well inside int64_t.
                return end && *end == '\0' && !text.empty() && v >= 0 && v <= 1e6
                           ? ""
                           : "expected a number of seconds from 0 to 1000000";
            },
            "", "SECONDS"))
        ->type_name("SECONDS")
        ->capture_default_str();
    // Unlike --settings, this has no ExistingFile check, which would refuse "-" unless a file had
    // that name. A path that does not exist therefore passes the parse.
    runCommand->add_option("calls", run.calls, "The calls to rate; - reads standard input")
        ->required()
        ->type_name("CALLS.csv|-");
    runCommand->footer(kRunFooter);

    OutputOptions output;
    // Separate from the variables of `run`, since each command's option writes to its own;
    // converted by the same formatOf and summaryOf.
    std::string outputFormat = "jsonl";
    CLI::App* outputCommandApp =
        app.add_subcommand("output", "Write a run's complete output again from the run ledger");
    outputCommandApp->add_option("--db", output.db, "Database URL (as for init)")
        ->required()
        ->type_name("URL");
    outputCommandApp->add_option("--run", output.run, "The run's name")->required()->type_name("NAME");
    outputCommandApp->add_option("--format", outputFormat, "Output format")
        ->check(CLI::IsMember(formats).description(""))
        ->type_name(formatType)
        ->capture_default_str();
    std::vector<std::string> outputSummaryBy;
    addSummaryBy(outputCommandApp, outputSummaryBy);
    outputCommandApp
        ->add_option("--output", output.output, "Write the output to FILE (complete or not at all)")
        ->type_name("FILE");
    outputCommandApp->footer(kOutputFooter);

    StatusOptions status;
    CLI::App* statusCommand =
        app.add_subcommand("status", "Show the runs of the run ledger, or one run's shards");
    statusCommand->add_option("--db", status.db, "Database URL (as for init)")->required()->type_name("URL");
    statusCommand->add_option("--run", status.run, "The run's name (default: list every run)")
        ->type_name("NAME");
    statusCommand->footer(kStatusFooter);

    GenerateOptions generate;
    CLI::App* generateCommand = app.add_subcommand(
        "generate", "Fill a new database with a large seeded catalogue and customer base (for benchmarks)");
    generateCommand->add_option("--db", generate.db, "Database URL (as for init)")
        ->required()
        ->type_name("URL");
    // Range takes the type of its bounds, so the int64_t values make the check read the number as
    // int64_t.
    generateCommand->add_option("--customers", generate.customers, "Customers (about 2.5 services each)")
        ->check(CLI::Range(int64_t{0}, int64_t{100000000}).description(""))
        ->type_name("N")
        ->capture_default_str();
    generateCommand->add_option("--seed", generate.seed, "Seed: the same seed gives the same database")
        ->type_name("S")
        ->capture_default_str();
    generateCommand
        ->add_option("--rates", generate.rates, "Catalogue size in rates (20 items and 5 maps per rate)")
        ->check(CLI::Range(1, 1000000).description(""))
        ->type_name("N")
        ->capture_default_str();
    generateCommand->add_option("--usage-rows", generate.usageRows, "Usage rows per metered service")
        ->check(CLI::Range(0, 100000).description(""))
        ->type_name("N")
        ->capture_default_str();
    generateCommand
        ->add_option("--heavy-rows", generate.heavyUsageRows, "Usage rows of the heavy metered services")
        ->check(CLI::Range(0, 1000000).description(""))
        ->type_name("N")
        ->capture_default_str();
    // The bounds must be written as 0.0 and 1.0: with whole-number bounds, Range would read the
    // value as an int and refuse a share such as 0.25.
    generateCommand
        ->add_option("--heavy-share", generate.heavyShare, "Share of metered services that are heavy")
        ->check(CLI::Range(0.0, 1.0).description(""))
        ->type_name("P")
        ->capture_default_str();
    generateCommand->add_option("--calls", generate.calls, "Also write the calls of a March 2024 billing run")
        ->type_name("CALLS.csv");
    generateCommand->add_flag("--force", generate.force,
                              "Drop and recreate tables of the schema that already exist");
    std::string generateProgress = "auto";
    generateCommand->add_option("--progress", generateProgress, progressHelp)
        ->check(CLI::IsMember({"auto", "bar", "lines", "none"}).description(""))
        ->type_name("MODE")
        ->capture_default_str();
    generateCommand->footer(kGenerateFooter);

    LintOptions lint;
    // lint and explain have their options registered by their own functions; the returned pointers
    // serve here to ask, after the parse, which command was given.
    CLI::App* lintCommand = addLintCommand(app, lint);
    ExplainOptions explain;
    CLI::App* explainCommand = addExplainCommand(app, explain);
    std::string settingsFile;
    CLI::App* checkSettingsCommand = app.add_subcommand(
        "check-settings",
        "Show each setting of a settings file as rating reads it, and what it does not read");
    checkSettingsCommand->add_option("file", settingsFile, "Settings file (INI)")
        ->required()
        ->type_name("FILE");
    checkSettingsCommand->footer(kCheckSettingsFooter);

    // The unknown word itself, before CLI11 reports a consequence of it.
    const UsageFault fault = findUsageFault(app, argc, argv);
    // The help goes to err with exit code 2, so a caller that reads standard output gets nothing
    // and still sees a failure. An explicit --help prints to out and returns 0.
    if (fault.noCommand) {
        err << app.help();
        return 2;
    }
    // An empty message means that no fault was found here; app.parse can still refuse the command
    // line, for example over a missing required option.
    if (!fault.message.empty()) {
        err << fault.message << "\nRun with --help for more information.\n";
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints help or the version to out and returns 0, or prints the failure message
        // to err and returns one of CLI11's own codes, which are 100 and above. Those are folded
        // into 2, the usage error code that the footers promise.
        return app.exit(e, out, err) == 0 ? 0 : 2;
    }

    // At most one of these tests holds, so their order does not matter. `run` has no test and
    // comes last: a new command must be dispatched before it, or its command line would be rated
    // as a run with empty options.
    if (initCommand->parsed()) return runInit(init, out, err);
    if (generateCommand->parsed()) {
        // The result can be ignored because IsMember has already limited the text to the four mode
        // names.
        parseProgressMode(generateProgress, generate.progress);
        // Needed for the mode "auto", which means a bar on a terminal and lines elsewhere.
        generate.terminal = terminal;
        return runGenerate(generate, out, err);
    }
    if (lintCommand->parsed()) return runLint(lint, out, err);
    if (explainCommand->parsed()) return runExplain(explain, in, out, err);
    if (checkSettingsCommand->parsed()) return runCheckSettings(settingsFile, out, err);
    if (outputCommandApp->parsed()) {
        output.format = formatOf(outputFormat);
        output.summaryBy = summaryOf(outputSummaryBy);
        return runOutput(output, out, err);
    }
    if (statusCommand->parsed()) return runStatus(status, out, err);
    run.format = formatOf(format);
    // The format is passed on twice, as the enum value and as the name that was typed.
    run.formatName = format;
    run.summaryBy = summaryOf(run.summaryByNames);
    parseProgressMode(runProgress, run.progress);
    run.terminal = terminal;
    // Compares addresses, not contents: descriptor 0 belongs to std::cin alone. When a caller
    // passes another stream, such as a string stream, inputFd keeps its default and the process's
    // real standard input is not taken for it.
    if (&in == &std::cin) run.inputFd = STDIN_FILENO;
    // The validator has already accepted the text, so both numbers are read: "3/8" sets shard 3
    // and shards 8. Without --shard the defaults of RunOptions stay.
    if (!shard.empty()) std::sscanf(shard.c_str(), "%d/%d", &run.shard, &run.shards);
    // Adding 0.5 before the cast rounds to the nearest millisecond instead of cutting off: 0.0006
    // s becomes 0.6 + 0.5 = 1.1, so 1 ms and not 0. This holds because the validator refuses
    // negative values.
    run.lockTimeout = std::chrono::milliseconds(static_cast<int64_t>(lockTimeout * 1000 + 0.5));
    return runCalls(run, in, out, err);
}

// An array and not a pointer, so that sizeof gives the length of the text (less one for the
// terminator) and onTerminate can write it without building a string.
const char kOutOfMemory[] =
    "rater: out of memory: the command stopped (what it had not committed is not kept)\n";

// Writes straight to standard error: it may run with no memory to spare.
void writeStandardError(const char* text, size_t size) {
    // write may take just part of the text, so the loop goes on from where it stopped. On an error
    // or no progress it gives up silently, since there is nowhere left to report to.
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

// Runs in the thread whose exception escaped, where std::current_exception still holds it.
// Rethrowing inside the try is how its type is found. The order of the handlers matters: bad_alloc
// derives from std::exception and would be caught by that handler if it came first.
[[noreturn]] void onTerminate() {
    if (const std::exception_ptr raised = std::current_exception()) {
        try {
            std::rethrow_exception(raised);
        } catch (const std::bad_alloc&) {
            // Uses the constant text and a plain write, so that this path allocates nothing.
            writeStandardError(kOutOfMemory, sizeof kOutOfMemory - 1);
        } catch (const std::exception& e) {
            // Joining the text allocates memory, which is acceptable here because a bad_alloc has
            // been dealt with above.
            const std::string text = std::string("rater: internal error: ") + e.what() + "\n";
            writeStandardError(text.data(), text.size());
        } catch (...) {
            const char text[] = "rater: internal error\n";
            writeStandardError(text, sizeof text - 1);
        }
        // Ends the process without running static destructors or atexit handlers, which could
        // touch objects that other threads are still using. Buffered output that has not been
        // flushed is dropped.
        _exit(2);
    }
    std::abort();  // terminate without an exception: a fault to debug
}

}  // namespace

// The handler holds for the whole process, and raterMain does not install it, so a program that
// calls raterMain directly keeps its own. It is needed beside the try block in raterMain because
// that block catches exceptions of its own thread only.
void installTerminateHandler() { std::set_terminate(onTerminate); }

int raterMain(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
              bool terminal) {
    // The last resort for the calling thread. Parse errors do not get this far, as runCommandLine
    // turns them into an exit code itself.
    try {
        return runCommandLine(argc, argv, in, out, err, terminal);
    } catch (const std::bad_alloc&) {
        // By now the locals of runCommandLine have been destroyed and their memory released. The
        // message is a constant and needs no string to be built.
        err << kOutOfMemory << std::flush;
    } catch (const std::exception& e) {
        err << "rater: internal error: " << e.what() << '\n' << std::flush;
    }
    // Reached from both handlers, so an exception that no command handled gives the same exit code
    // as a usage error.
    return 2;
}

}  // namespace rating::cli
