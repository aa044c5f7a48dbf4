// InitCommand: `rater init`: creates every table of the schema and the run
// ledger in a database, optionally fills it with the demo catalogue.
#pragma once

#include <ostream>
#include <string>

namespace rating::cli {

struct InitOptions {
    std::string db;      // database URL
    bool demo = false;   // load the demo catalogue after the schema
    bool force = false;  // drop the schema's tables first when they exist
};

// True for a PostgreSQL URL (postgresql://... or postgres://...); every other
// URL names an SQLite database.
bool isPostgresUrl(const std::string& url);

// Creates the schema (the PostgreSQL schema for a PostgreSQL URL, else the
// SQLite one), rater's run ledger (Ledger.h; kept when it exists) and, with
// demo, the demo catalogue, all inside one savepoint: either everything is
// created or nothing is. A database that already has any table of the schema
// is left alone unless force is given; then those tables, and the run ledger
// with them, are dropped first. Reports on out (what was done) and err (why not).
// Returns the exit code: 0 done, 2 nothing was done.
int runInit(const InitOptions& options, std::ostream& out, std::ostream& err);

}  // namespace rating::cli
