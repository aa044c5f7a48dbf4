// InitCommand: schema creation and the demo catalogue for `rater init`.
#include "InitCommand.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <rating/Database.h>
#include <rating/Error.h>

#include "EmbeddedFiles.h"
#include "FileText.h"
#include "Ledger.h"
#include "Open.h"
#include "SqlScript.h"

namespace rating::cli {
namespace {

// Splits the built-in SQL scripts and an optional user script into statements and runs them on one
// database inside a single savepoint. The scripts are gathered and checked before the database is
// opened, so an absent schema or an unreadable file ends the command before a database file can
// appear. Then the schema's existing tables are looked up, and either the command stops there or
// the drops, schema, ledger, demo and loaded statements run in that order. Two strings follow the
// statement in progress, so that a failure can quote it.
const char* const kSavepoint = "rater_init";

// Fits a statement on one line of at most 70 characters for the error message: one of 71 becomes
// its first 67 and three dots.
std::string excerpt(const std::string& statement) {
    std::string s;
    for (char c : statement) s.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    return s.size() > 70 ? s.substr(0, 67) + "..." : s;
}

}  // namespace

bool isPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

int runInit(const InitOptions& options, std::ostream& out, std::ostream& err) {
    const bool postgres = isPostgresUrl(options.db);
    const auto schema = splitSqlScript(postgres ? embeddedPostgresSchema() : embeddedSqliteSchema());
    const auto tables = createdTables(schema);
    if (tables.empty()) {
        err << "rater: this rater was built without the " << (postgres ? "PostgreSQL" : "SQLite")
            << " schema\n";
        return 2;
    }
    const auto demo = options.demo ? splitSqlScript(embeddedDemoCatalogue()) : std::vector<std::string>{};
    if (options.demo && demo.empty()) {
        err << "rater: this rater was built without the demo catalogue\n";
        return 2;
    }

    std::vector<SqlStatement> loaded;
    if (!options.load.empty()) {
        std::string text, why;
        if (!readFileText(options.load, text, why)) {
            err << "rater: cannot read " << options.load << ": " << why << '\n';
            return 2;
        }
        loaded = splitSqlScriptLines(text);
        if (loaded.empty()) {
            err << "rater: " << options.load << " holds no SQL statement; nothing was changed\n";
            return 2;
        }
    }

    // An SQLite file that init makes goes again when init fails, so that a
    // failed init leaves no empty database behind (which the other commands
    // would then open as if it were one).
    const std::string file = postgres ? std::string() : sqlitePath(options.db);
    std::error_code ec;
    // Must be settled before the open below, which can create the file: afterwards, its existence
    // would not tell a new file from one that was already there.
    const bool made = !file.empty() && file != ":memory:" && !std::filesystem::exists(file, ec);
    std::shared_ptr<Database> db;
    // Lets go of the connection first, so that the files are not removed under an open database.
    // Errors go to ec instead of being thrown, so a suffix without a file does not stop the loop.
    const auto failed = [&] {
        if (made) {
            db.reset();
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                std::filesystem::remove(file + suffix, ec);
        }
        return 2;
    };
    try {
        db = openOrCreateDatabase(options.db);
    } catch (const OpenError& e) {
        err << "rater: " << e.what() << '\n';
        return failed();
    }

    std::vector<std::string> existing;
    try {
        for (const auto& t : tables)
            if (databaseHasTable(*db, postgres, t)) existing.push_back(t);
    } catch (const Error& e) {
        err << "rater: cannot read the database's tables: " << e.description() << '\n';
        return failed();
    }
    // Returns 2 without failed(): a database that already holds schema tables is not one this call
    // made, so there is no file to take away.
    if (!existing.empty() && !options.force) {
        err << "rater: the database already has " << existing.size() << " table"
            << (existing.size() == 1 ? "" : "s") << " of the schema (" << existing.front()
            << (existing.size() > 1 ? ", ..." : "")
            << "); nothing was changed. Use --force to drop and recreate "
            << (existing.size() == 1 ? "it" : "them") << ".\n";
        return 2;
    }

    std::string current;
    std::string where;  // the file and line of a loaded statement
    try {
        // The inner catch undoes the work back to this point, drops included, and rethrows; the
        // outer catch then reports the error and removes a new file.
        db->Savepoint(kSavepoint);
        try {
            // Dropped in reverse order of creation, so that a table goes before
            // the tables it refers to.
            for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
                // The DROP has no IF EXISTS and would fail on an absent table, so a database with
                // only part of the schema needs this skip.
                if (std::find(existing.begin(), existing.end(), *it) == existing.end()) continue;
                current = "DROP TABLE " + *it;
                executeStatement(*db, current);
            }
            // The run ledger describes runs over the tables dropped: it goes with them.
            if (options.force) {
                const auto& ledger = ledgerTables();
                for (auto it = ledger.rbegin(); it != ledger.rend(); ++it)
                    executeStatement(*db, current = "DROP TABLE IF EXISTS " + *it);
            }
            // The assignment inside the argument happens before the call, so current already holds
            // the statement when it throws.
            for (const auto& s : schema) executeStatement(*db, current = s);
            for (const auto& s : ledgerSchema(postgres)) executeStatement(*db, current = s);
            for (const auto& s : demo) executeStatement(*db, current = s);
            // Only these statements have a position to report. Clearing where after the loop keeps
            // a failing release from being blamed on the script's last statement.
            for (const auto& s : loaded) {
                where = options.load + ", line " + std::to_string(s.line);
                executeStatement(*db, current = s.text);
            }
            where.clear();
        } catch (...) {
            db->RollbackToSavepoint(kSavepoint);
            throw;
        }
        current = "RELEASE SAVEPOINT";
        db->ReleaseSavepoint(kSavepoint);
    } catch (const Error& e) {
        err << "rater: init failed, nothing was changed: " << e.description()
            << "\n  in: " << excerpt(current) << '\n';
        if (!where.empty()) err << "  at: " << where << '\n';
        return failed();
    }

    out << "rater: created " << tables.size() << " tables"
        << (existing.empty() ? "" : " (dropped and recreated)") << " and the run ledger";
    if (options.demo) out << ", and loaded the demo catalogue (" << demo.size() << " statements)";
    if (!loaded.empty())
        out << (options.demo ? " and " : ", and loaded ") << options.load << " (" << loaded.size()
            << (loaded.size() == 1 ? " statement)" : " statements)");
    out << '\n';
    return 0;
}

}  // namespace rating::cli
