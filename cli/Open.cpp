// Open: opens databases for rater, naming them in every error (Open.h).
#include "Open.h"

#include <rating/Error.h>

#include "InitCommand.h"

namespace rating::cli {
namespace {

// Builds one message that names the database without repeating what the reason already says: a
// reason with the full opening goes through unchanged, one that holds the masked URL gets just the
// prefix, and the rest get both.
OpenError cannotOpen(const std::string& url, const std::string& reason) {
    const std::string shown = shownUrl(url);
    // The library names an SQLite database, the PostgreSQL adapter the (masked) URL.
    if (reason.rfind("cannot open the database", 0) == 0) return OpenError(reason);
    if (reason.find(shown) != std::string::npos) return OpenError("cannot open the database: " + reason);
    return OpenError("cannot open the database " + shown + ": " + reason);
}

std::shared_ptr<Database> open(const std::string& url, OpenMode mode) {
    try {
        return openDatabase(url, mode);
    } catch (const Error& e) {
        // A missing file is told apart first, because its message carries the command that creates
        // the database.
        if (e.number() == errors::kFileNotFound)
            throw OpenError("database not found; create it with: rater init --db " + shownUrl(url));
        throw cannotOpen(url, e.description());
    }
}

}  // namespace

std::string shownUrl(const std::string& url) { return shownDatabaseUrl(url); }

std::string sqlitePath(const std::string& url) {
    if (isPostgresUrl(url)) return "";
    // The prefix is 7 characters, so sqlite:data/a.db gives data/a.db; a bare path comes back as
    // it is.
    return url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
}

std::shared_ptr<Database> openExistingDatabase(const std::string& url) {
    return open(url, OpenMode::Existing);
}

std::shared_ptr<Database> openOrCreateDatabase(const std::string& url) { return open(url, OpenMode::Create); }

}  // namespace rating::cli
