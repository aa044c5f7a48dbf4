// Open: opens databases for rater, naming them in every error (Open.h).
#include "Open.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>

#include <rating/Error.h>

#include "InitCommand.h"
#ifdef RATING_WITH_POSTGRES
#include "db/PostgresDatabase.h"
#endif

namespace rating::cli {
namespace {

OpenError cannotOpen(const std::string& url, const std::string& reason) {
    const std::string shown = shownUrl(url);
    // The PostgreSQL adapter names the (masked) URL itself.
    if (reason.find(shown) != std::string::npos) return OpenError("cannot open the database: " + reason);
    return OpenError("cannot open the database " + shown + ": " + reason);
}

// Looks for the SQLite database without creating it; raises OpenError when
// there is none, or when the file is no database.
void probeSqlite(const std::string& url) {
    const std::string path = sqlitePath(url);
    // An in-memory or temporary database is made anew by every open.
    if (path.empty() || path == ":memory:") return;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        struct stat info;
        const bool missing = path.rfind("file:", 0) != 0 && stat(path.c_str(), &info) != 0 && errno == ENOENT;
        if ((rc & 0xff) == SQLITE_CANTOPEN && missing)
            throw OpenError("database not found; create it with: rater init --db " + shownUrl(url));
        throw cannotOpen(url, reason);
    }
    // A file that is no database opens; its first read says so.
    char* message = nullptr;
    const int read = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, &message);
    const std::string reason = message ? message : sqlite3_errstr(read);
    sqlite3_free(message);
    sqlite3_close(db);
    if ((read & 0xff) == SQLITE_NOTADB || (read & 0xff) == SQLITE_CORRUPT) throw cannotOpen(url, reason);
}

}  // namespace

std::string shownUrl(const std::string& url) {
    if (!isPostgresUrl(url)) return url;
#ifdef RATING_WITH_POSTGRES
    return redactUrl(url);
#else
    // Without the adapter there is no masking of its rules: the URL is not shown.
    return url.substr(0, url.find("://") + 3) + "...";
#endif
}

std::string sqlitePath(const std::string& url) {
    if (isPostgresUrl(url)) return "";
    return url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
}

std::shared_ptr<Database> openExistingDatabase(const std::string& url) {
    if (!isPostgresUrl(url)) probeSqlite(url);
    return openOrCreateDatabase(url);
}

std::shared_ptr<Database> openOrCreateDatabase(const std::string& url) {
    try {
        return openDatabase(url);
    } catch (const Error& e) {
        throw cannotOpen(url, e.description());
    }
}

}  // namespace rating::cli
