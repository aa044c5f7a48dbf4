// LintCommand: the command line and the report of `rater lint`.
#include "LintCommand.h"

#include <filesystem>

#include <CLI/CLI.hpp>

#include <rating/Database.h>
#include <rating/Error.h>

#include "InitCommand.h"
#include "Lint.h"

namespace rating::cli {
namespace {

// A raw string, so the line breaks appear in the help as typed. The exit codes listed here have to
// agree with what runLint returns.
const char* const kLintFooter = R"(Prints one finding per line: rule, severity, table, key, message, separated
by a TAB. Without --settings the description templates and the date format
are not checked. The rules: docs/lint.md.

Exit codes: 0 no errors (warnings do not count, unless --strict), 1 at least
one error (with --strict: at least one finding), 2 usage error or the
catalogue could not be read.)";

// The field on one line: TAB, CR and LF written as a blank.
std::string field(std::string text) {
    // Replaces character by character, so CR LF becomes two blanks. Without this a TAB or line
    // break stored in the catalogue would split a finding into extra columns or lines.
    for (char& c : text)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return text;
}

// The SQLite file a URL names, "" for PostgreSQL and ":memory:".
std::string sqlitePath(const std::string& url) {
    // An empty result tells runLint to skip its file check, since there is no file to look for.
    if (isPostgresUrl(url)) return {};
    // Drops the 7 characters of a leading "sqlite:": "sqlite:rates.db" and "rates.db" both give
    // "rates.db", and "sqlite::memory:" gives ":memory:".
    const std::string path = url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
    return path == ":memory:" ? std::string() : path;
}

}  // namespace

// The parser writes straight into options when the command line is parsed, so the object must
// outlive the parsing.
CLI::App* addLintCommand(CLI::App& app, LintOptions& options) {
    CLI::App* command = app.add_subcommand(
        "lint", "Check a catalogue for rows that can never apply or that make rating fail");
    command->add_option("--db", options.db, "Database URL (as for init)")->required()->type_name("URL");
    command
        ->add_option("--settings", options.settings,
                     "Settings file (INI): also check its description templates and date format")
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    command->add_flag("--strict", options.strict, "Fail on warnings too (exit code 1)");
    command->footer(kLintFooter);
    return command;
}

int runLint(const LintOptions& options, std::ostream& out, std::ostream& err) {
    // Opening an SQLite path creates the file: a check must not.
    if (const std::string path = sqlitePath(options.db); !path.empty() && !std::filesystem::exists(path)) {
        err << "rater: no database at " << path << '\n';
        return 2;
    }
    // Declared outside the try block because the settings are added and the rules run after it.
    lint::Catalogue catalogue;
    try {
        const std::shared_ptr<Database> db = openDatabase(options.db);
        catalogue = lint::readCatalogue(*db);
    } catch (const Error& e) {
        err << "rater: cannot check the catalogue: " << e.description() << '\n';
        return 2;
    }
    if (!options.settings.empty()) catalogue.settings = lint::readSettingsFile(options.settings);

    int errors = 0, warnings = 0;
    for (const lint::Finding& f : lint::lintCatalogue(catalogue)) {
        // Picks both the counter to raise and the word to print.
        const bool error = f.severity == lint::Severity::Error;
        (error ? errors : warnings)++;
        out << f.rule << '\t' << (error ? "error" : "warning") << '\t' << field(f.table) << '\t'
            << field(f.key) << '\t' << field(f.message) << '\n';
    }
    // The summary goes to err so that out holds nothing but finding lines.
    err << "rater lint: " << errors << (errors == 1 ? " error, " : " errors, ") << warnings
        << (warnings == 1 ? " warning" : " warnings") << '\n';
    // The condition groups as (errors or strict warnings) ? 1 : 0. With no errors and 2 warnings
    // the result is 0, or 1 under --strict.
    return errors > 0 || (options.strict && warnings > 0) ? 1 : 0;
}

}  // namespace rating::cli
