// Open: opening databases for rater's commands, with errors that name the
// database. A run (run, output, status) opens a database that exists (the
// library's openDatabase with OpenMode::Existing): a path that names none
// would otherwise be an empty database, and the run would fail with "no such
// table" and no hint; init and generate create it (OpenMode::Create).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include <rating/Database.h>

namespace rating::cli {

// Why a database could not be opened; the message names it (shownUrl) and
// holds no password.
class OpenError : public std::runtime_error {
public:
    explicit OpenError(const std::string& message) : std::runtime_error(message) {}
};

// The URL as messages show it: a password in a PostgreSQL URL replaced by
// "***" (the adapter's own masking, in user:password@ and password=).
std::string shownUrl(const std::string& url);

// The file an SQLite URL names ("sqlite:PATH" or a bare PATH); "" for a
// PostgreSQL URL.
std::string sqlitePath(const std::string& url);

// Opens an existing database. An SQLite file is looked for first and never
// created: when there is none, OpenError "database not found; create it
// with: rater init --db URL". Any other failure: OpenError "cannot open the
// database URL: reason" (a file that is no SQLite database included).
std::shared_ptr<Database> openExistingDatabase(const std::string& url);

// Opens a database, creating an SQLite file that does not exist (init,
// generate). Raises OpenError "cannot open the database URL: reason".
std::shared_ptr<Database> openOrCreateDatabase(const std::string& url);

}  // namespace rating::cli
