// ExplainCommand: the command line of `rater explain`, the call it reads, and
// the dry run that rates it with the trace attached.
#include "ExplainCommand.h"

#include <exception>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include <rating/Database.h>
#include <rating/Error.h>
#include <rating/Main.h>

#include "Calls.h"
#include "ExplainText.h"
#include "ExplainTrace.h"
#include "Open.h"
#include "StartupCheck.h"
#include "data/modDBServiceType.h"

namespace rating::cli {
namespace {

// CLI11 prints this below the option list. The exit codes it names are the values runExplain
// returns, so the two have to change together.
const char* const kExplainFooter = R"(The call: --line N names the row of CALLS.csv that starts at line N (the
header is line 1), or the call's fields are given as options named like the
columns of a calls file (the same values, read and checked the same way; see
docs/calls.md). Required: --customer_key --currency --service_key
--service_type --service_period --post_date --period_start --period_end
--total_days --rate_item_type, and --service_start for every call.

The call is rated as `rater run` rates it, then rolled back: the database is
left as it was. The output shows the period number, the rate maps and rates
matched, every candidate rate item (selected, or the first rule that dropped
it), each charge step by step, the usage read, the journal and the error
text. --format json writes the same as one JSON document (docs/explain.md).

Exit codes: 0 the call succeeded, 1 it failed (the output says why), 2 usage
error, unreadable calls, no call at that line, a database that cannot be
opened, or a failed Initialize.)";

// The savepoint is opened and rolled back by this one name in explainOnThisThread; two different
// names would leave the rollback without its target.
const char* const kDryRunSavepoint = "rater_explain";

// What each call field option holds (the calls file's columns).
const char* fieldHelp(const std::string& column) {
    // The names compared here are those of callColumns(). A column without a branch of its own
    // falls through to the plain text help at the end.
    if (column == "customer_key" || column == "service_key") return "A key: a whole number, empty for Null";
    if (column == "post_date" || column == "period_start" || column == "period_end")
        return "A date: YYYY-MM-DD or YYYY-MM-DD HH:MM:SS";
    if (column == "service_start" || column == "service_end") return "A date, or empty for Null";
    if (column == "total_days") return "Days of a full billing cycle";
    if (column == "rate_item_type") return "1 balance postings, 2 one-time, 3 periodic, 4 usage charges";
    if (column == "period_end_day") return "Day of the month (1 to 31) monthly periods end on";
    if (column == "prepaid" || column == "new_service") return "A boolean: 1 0 true false yes no";
    if (column == "unused_free_days") return "Free days left over from earlier periods";
    return "Text, taken as it stands";
}

// The field as a CSV field: quoted, quotes doubled.
std::string csvField(const std::string& text) {
    // Quoting regardless of content lets commas, quotes and line breaks in a value survive the
    // trip through CsvReader: a"b becomes "a""b", and an empty text becomes "".
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A message about the one-row CSV made of the options, said of the options:
// "line 2, column X: ..." becomes "--X: ...", and "line N: column "X" is
// missing: ..." becomes "--X is missing: ...".
std::string optionMessage(const std::string& message) {
    const std::string column = "line 2, column ";
    if (message.rfind(column, 0) == 0) return "--" + message.substr(column.size());
    // A column the header lacks is named at line 1, one the row lacks at line 2.
    for (const char* missing : {"line 1: column \"", "line 2: column \""}) {
        const size_t from = std::char_traits<char>::length(missing);
        if (message.rfind(missing, 0) != 0) continue;
        const size_t end = message.find('"', from);
        if (end != std::string::npos)
            return "--" + message.substr(from, end - from) + message.substr(end + 1);
    }
    // A message of another shape, such as the one thrown for a call without fields, passes through
    // unchanged.
    return message;
}

// The call of the options: their fields made one CSV row and read as a calls file's row.
bool callFromFields(const ExplainOptions& options, const CallCatalogue* catalogue, Call& call,
                    std::ostream& err) {
    // Collecting the absent options before any CSV is built lets one message name them all; the
    // reader would stop at its first error.
    std::string missing;
    for (const std::string& column : callColumns()) {
        // Relies on service_id being the first optional column in callColumns(). A required column
        // placed after it would not be looked for here.
        if (column == "service_id") break;  // the required columns come first
        bool given = false;
        // An option given with an empty text counts as given; whether empty is allowed for that
        // column is left to CallReader.
        for (const auto& [name, text] : options.fields) given = given || name == column;
        if (!given) missing += (missing.empty() ? "--" : ", --") + column;
    }
    if (!missing.empty()) {
        err << "rater: the call needs " << missing << " (or give --line N of a calls file)\n";
        return false;
    }
    // Both strings grow in the same loop, so a name and its value share a position. Optional
    // columns that were not given stay out of the header and take the defaults of a calls file.
    std::string header, row;
    for (const auto& [name, text] : options.fields) {
        header += (header.empty() ? "" : ",") + name;
        // The emptiness test finds the first field reliably, because csvField returns at least two
        // quotes even for an empty text.
        row += (row.empty() ? "" : ",") + csvField(text);
    }
    std::istringstream in(header + "\n" + row + "\n");
    try {
        CallReader reader(in, catalogue);
        if (!reader.next(call)) throw CallsError("the call has no fields");
        call.line = 0;
    } catch (const CallsError& e) {
        err << "rater: " << optionMessage(e.what()) << '\n';
        return false;
    }
    return true;
}

// The call whose row starts at options.line.
bool callFromFile(const ExplainOptions& options, std::istream& in, const CallCatalogue* catalogue, Call& call,
                  std::ostream& err) {
    const std::string name = options.calls == "-" ? "standard input" : options.calls;
    // Declared outside the branch because input refers to it for as long as the reader runs.
    std::ifstream file;
    if (options.calls != "-") {
        // Binary mode hands CsvReader the bytes as stored, so it deals with CRLF itself on any
        // platform.
        file.open(options.calls, std::ios::binary);
        if (!file) {
            err << "rater: cannot read " << name << ": no such file or it cannot be opened\n";
            return false;
        }
    }
    std::istream& input = options.calls == "-" ? in : file;
    int64_t first = 0, last = 0;
    try {
        CallReader reader(input, catalogue);
        Call row;
        // Rows ahead of the wanted one are fully checked too, so a bad row before it ends the
        // search with that row's error.
        while (reader.next(row)) {
            if (first == 0) first = row.line;
            last = row.line;
            if (row.line == options.line) {
                call = row;
                return true;
            }
            // Start lines only grow, so once one lies past the wanted line no later row can match.
            // Stopping here also leaves the rest of the input unread and unchecked.
            if (row.line > options.line) break;
        }
    } catch (const CallsError& e) {
        err << "rater: " << name << ": " << e.what() << '\n';
        return false;
    }
    err << "rater: no call of " << name << " starts at line " << options.line;
    if (first > 0 && options.line <= last)
        err << " (that line is inside the row above it)";
    else if (first > 0)
        err << " (its calls start at lines " << first << " to " << last << ")";
    else
        err << " (it has no calls)";
    err << '\n';
    return false;
}

// Rates the call on this thread (fresh component state) with the trace
// attached, inside the command's savepoint, which is then rolled back. False
// with the reason in why when the call could not be rated.
bool explainOnThisThread(const ExplainOptions& options, const std::shared_ptr<Database>& db, const Call& call,
                         ExplainJson& doc, std::string& why) {
    Main main;
    try {
        // Initialize reports failure in two ways, by a returned text or by raising; both end in
        // why and a false result, before the savepoint is opened.
        const std::string error = main.Initialize(db, options.settings, options.user);
        if (!error.empty()) {
            why = "Initialize failed:\n" + error;
            // The value that could not be read, as `rater run` names it.
            if (const std::string where = diagnoseStartup(*db, options.db); !where.empty())
                why += "\nrater: " + where;
            return false;
        }
    } catch (...) {
        why = "Initialize raised Error " + std::to_string(caughtError().number()) + ": " +
              caughtError().description();
        return false;
    }
    // Clears the trace pointer on every way out of the block below, early returns and exceptions
    // included. The trace is declared outside that block, so it is still alive when it is
    // detached.
    struct Detach {
        ~Detach() { setRatingTrace(nullptr); }
    };
    ExplainTrace trace(call);
    ExplainOutcome outcome;
    bool usedName = false;  // the call's descriptions named the service type
    {
        const Detach detach;
        setRatingTrace(&trace);
        try {
            // Must come before RatePeriod, so that the rollback covers whatever the call writes.
            db->Savepoint(kDryRunSavepoint);
        } catch (...) {
            why = "cannot start the dry run's transaction: " + caughtError().description();
            return false;
        }
        // A copy, because call is const while RatePeriod may change the count; the value it leaves
        // goes into the outcome.
        int16_t freeDays = call.unused_free_days;
        std::vector<std::string> records;
        try {
            outcome.error = main.RatePeriod(
                call.customer_key, call.currency, call.service_key, call.service_id, call.service_type,
                call.service_period, call.package, call.promotion, call.service_start, call.service_end,
                call.post_date, call.period_end_day, call.period_start, call.period_end, call.total_days,
                call.rate_item_type, call.prepaid, call.new_service, freeDays, records);
            outcome.ok = outcome.error.empty();
        } catch (...) {
            // A raised error is a result to explain, not a failure of the command: it is stored in
            // the outcome, and the rollback and the document still follow.
            const Error raised = caughtError();
            outcome.raised = true;
            outcome.error = "Error " + std::to_string(raised.number()) + ": " + raised.description();
        }
        try {
            // Runs whether the call succeeded, returned an error or raised one. If the rollback
            // itself fails, no explanation is given and the reason goes to why.
            db->RollbackToSavepoint(kDryRunSavepoint);
        } catch (...) {
            why = "the dry run could not roll back the call's writes: " + caughtError().description();
            return false;
        }
        outcome.unusedFreeDays = freeDays;
        // A list holding a single empty string stands for no records and is left out of the
        // outcome.
        if (!(records.size() == 1 && records[0].empty())) outcome.records = std::move(records);
        // The name descriptions would give the service type, when the call made none.
        usedName = trace.sawServiceTypeName();
        // Called for its effect on the trace, which is why it sits inside the block where the
        // trace is attached. usedName is read first, so that this extra call cannot pass for one
        // the rating made.
        if (!usedName) strGetServiceTypeDescription(call.promotion, call.service_type, call.service_period);
    }
    doc = trace.document(outcome);
    if (doc["service_type_name"].is_object()) doc["service_type_name"]["used"] = usedName;
    main.Terminate();
    return true;
}

}  // namespace

// CLI11 keeps references to the members of options and writes them while parsing, so options must
// outlive the app's parse.
CLI::App* addExplainCommand(CLI::App& app, ExplainOptions& options) {
    CLI::App* command =
        app.add_subcommand("explain", "Rate one call as a dry run and show why it charged what it did");
    command->add_option("--db", options.db, "Database URL (as for init)")->required()->type_name("URL");
    command->add_option("--settings", options.settings, "Settings file (INI) handed to Initialize")
        ->required()
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    command->add_option("--user", options.user, "User id handed to Initialize")
        ->type_name("ID")
        ->capture_default_str();
    command->add_option("--format", options.format, "Output format")
        ->check(CLI::IsMember({"text", "json"}).description(""))
        ->type_name("text|json")
        ->capture_default_str();
    command->add_option("--line", options.line, "Explain the call whose row starts at this line of CALLS.csv")
        ->check(CLI::Range(int64_t{2}, std::numeric_limits<int64_t>::max()).description(""))
        ->type_name("N");
    command->add_option("calls", options.calls, "The calls file of --line; - reads standard input")
        ->type_name("CALLS.csv|-");
    // The call's fields as options, kept until the command line is parsed.
    auto values = std::make_shared<std::vector<std::string>>(callColumns().size());
    // Index i means the same column in given, in values and in callColumns(); the callback depends
    // on that.
    std::vector<CLI::Option*> given;
    for (size_t i = 0; i < callColumns().size(); ++i) {
        const std::string& column = callColumns()[i];
        // The option is bound to this string itself, so the vector is sized in full beforehand and
        // must not be resized later.
        given.push_back(command->add_option("--" + column, (*values)[i], fieldHelp(column))
                            ->type_name("VALUE")
                            ->group("The call's fields (instead of --line)"));
    }
    // Capturing values by copy of the shared pointer keeps the strings alive after this function
    // returns; options is captured by reference.
    command->callback([&options, values, given] {
        options.fields.clear();
        // Counting occurrences, rather than testing for text, keeps --service_end "" as a field
        // with an empty value, distinct from an option that was not given.
        for (size_t i = 0; i < given.size(); ++i)
            if (given[i]->count() > 0) options.fields.emplace_back(callColumns()[i], (*values)[i]);
    });
    command->footer(kExplainFooter);
    return command;
}

int runExplain(const ExplainOptions& options, std::istream& in, std::ostream& out, std::ostream& err) {
    // Either half of the file form selects it, so that the checks below can name the half that is
    // missing. All of them return before the database is opened.
    const bool fromFile = options.line != 0 || !options.calls.empty();
    if (fromFile && !options.fields.empty()) {
        err << "rater: give the call either as --line N of a calls file or as its fields, not both\n";
        return 2;
    }
    if (fromFile && options.line == 0) {
        err << "rater: --line N names the call of " << options.calls << " to explain\n";
        return 2;
    }
    if (fromFile && options.calls.empty()) {
        err << "rater: --line " << options.line
            << " needs the calls file (CALLS.csv, or - for standard input)\n";
        return 2;
    }
    if (!fromFile && options.fields.empty()) {
        err << "rater: give the call: --line N of a calls file, or its fields as options (--customer_key "
               "...)\n";
        return 2;
    }

    std::shared_ptr<Database> db;
    try {
        db = openExistingDatabase(options.db);
    } catch (const OpenError& e) {
        err << "rater: " << e.what() << '\n';
        return 2;
    }
    // With the catalogue's service periods the call is checked for what its
    // rating needs, as `rater run` checks it; without them the component says.
    CallCatalogue catalogue;
    // When the table cannot be read, a null catalogue is passed on: the call is then read without
    // the extra checks, and Initialize gets to report the problem.
    bool haveCatalogue = true;
    try {
        catalogue = readCallCatalogue(*db);
    } catch (const Error&) {
        haveCatalogue = false;
    }
    Call call;
    // Both readers have already written their reason to err when they return false.
    if (fromFile ? !callFromFile(options, in, haveCatalogue ? &catalogue : nullptr, call, err)
                 : !callFromFields(options, haveCatalogue ? &catalogue : nullptr, call, err))
        return 2;

    ExplainJson doc;
    std::string why;
    bool rated = false;
    // A thread of its own: the component's state of a new thread, whatever
    // the calling thread rated before.
    std::exception_ptr failure;
    // The lambda uses this function's locals by reference. That holds because the thread is joined
    // before they go out of scope, and the join also makes its writes to doc, why and rated
    // visible here without a lock.
    std::thread worker([&] {
        try {
            rated = explainOnThisThread(options, db, call, doc, why);
        } catch (...) {
            // An exception leaving a thread's function would end the process, so it is carried
            // over and rethrown on the calling thread after the join.
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) std::rethrow_exception(failure);
    if (!rated) {
        std::string text;
        // Drops carriage returns, so that CRLF breaks in the reason print as plain line feeds.
        for (char c : why)
            if (c != '\r') text.push_back(c);
        err << "rater: " << text << '\n';
        return 2;
    }
    // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
    // character; the default handler would throw instead.
    if (options.format == "json")
        out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    else
        writeExplainText(doc, out);
    // A call that failed still had its explanation written to out; the exit code alone tells a
    // script which it was without parsing the output.
    return doc["result"]["ok"].get<bool>() ? 0 : 1;
}

}  // namespace rating::cli
