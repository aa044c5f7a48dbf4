// InitCommand: `rater init`: creates every table of the schema and the run
// ledger in a database, optionally fills it with the demo catalogue and loads
// a catalogue script.
#pragma once

#include <ostream>
#include <string>

namespace rating::cli {

struct InitOptions {
    std::string db;      // database URL
    bool demo = false;   // load the demo catalogue after the schema
    bool force = false;  // drop the schema's tables first when they exist
    std::string load;    // "" or an SQL script (a catalogue) to run after the schema and the demo
};

// True for a PostgreSQL URL (postgresql://... or postgres://...); every other
// URL names an SQLite database.
bool isPostgresUrl(const std::string& url);

// Creates the schema (the PostgreSQL schema for a PostgreSQL URL, else the
// SQLite one), rater's run ledger (Ledger.h; kept when it exists), with demo
// the demo catalogue, and with load the statements of that script (split as
// the built-in scripts are: at semicolons outside quotes and comments), all
// inside one savepoint: either everything is created and loaded or nothing
// is. A database that already has any table of the schema is left alone
// unless force is given; then those tables, and the run ledger with them, are
// dropped first. A statement that fails is named with its file and line.
// Reports on out (what was done) and err (why not). Returns the exit code:
// 0 done, 2 nothing was done.
int runInit(const InitOptions& options, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
