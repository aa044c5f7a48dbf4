// ExplainCommand: `rater explain`: rates one call as a dry run and shows why
// it charged what it did: the call's inputs, the period number and its
// interval, the rate maps and rates matched, every candidate rate item with
// the rule that selected or dropped it, each charge's arithmetic, the usage
// read, the journal and the error text (docs/explain.md).
//
// The call is a row of a calls file (--line N: the row that starts at line N,
// as rater's messages and outputs number lines) or the call's fields given as
// options named like the columns (--customer_key 1001 --currency USD ...),
// read and checked as `rater run` reads a row. The call runs inside a
// savepoint of the command's own, which begins a transaction, with the
// component's call savepoint inside it; the command rolls it back, so the
// database is left as it was (balance postings and charged-usage flags
// included). The component runs on a thread of its own, with fresh state.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace rating::cli {

struct ExplainOptions {
    std::string db;               // database URL
    std::string settings;         // settings file handed to Initialize
    std::string user = "rater";   // user id handed to Initialize
    std::string format = "text";  // text or json
    std::string calls;            // CALLS.csv ("-": the input stream); "" when the fields are options
    int64_t line = 0;             // the line of CALLS.csv where the call's row starts; 0: not given
    // The call's fields given as options (column name, text), in column order.
    std::vector<std::pair<std::string, std::string>> fields;
};

// Adds the explain subcommand and its options to the command line.
CLI::App* addExplainCommand(CLI::App& app, ExplainOptions& options);

// Rates the call as a dry run and writes its explanation to out (text for a
// person, or one JSON document). Returns the exit code: 0 the call succeeded,
// 1 it failed (the explanation says why), 2 the call could not be rated
// (usage error, unreadable calls, no call at the line, a database that cannot
// be opened, a failed Initialize), with the reason on err.
int runExplain(const ExplainOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
