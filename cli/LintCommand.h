// LintCommand: `rater lint`: checks a catalogue (and with --settings the
// settings file) for rows that can never apply or that make rating fail, and
// prints one finding per line. The rules are in docs/lint.md.
#pragma once

#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace rating::cli {

struct LintOptions {
    std::string db;        // database URL
    std::string settings;  // settings file; "" checks the database only
    bool strict = false;   // warnings fail the check as errors do
};

// Adds the lint subcommand and its options to the command line.
CLI::App* addLintCommand(CLI::App& app, LintOptions& options);

// Reads the catalogue and prints every finding on out, one per line:
// rule id, severity, table, key and message, separated by one TAB (a TAB, CR
// or LF inside a field is written as a blank). A count goes to err. Returns
// the exit code: 0 no error (warnings allowed unless strict), 1 at least one
// error (or, strict, a warning), 2 the catalogue could not be read (no such
// database, a missing table).
int runLint(const LintOptions& options, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
