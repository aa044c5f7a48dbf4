// Open: opens databases for rater, naming them in every error (Open.h).
#include "Open.h"

#include <sys/stat.h>

#include <algorithm>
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

// Looks for the SQLite database's file without creating it (nor opening it:
// the first open in the process must be the adapter's, which sets SQLite's
// process-wide options before SQLite initialises itself). Raises OpenError
// when there is no file; whatever else is wrong (a file that is no database,
// a folder, no permission) the adapter's open reports.
void probeSqlite(const std::string& url) {
    std::string path = sqlitePath(url);
    if (path.rfind("file:", 0) == 0) {
        // A URI: its path, without the query; an in-memory one has no file.
        const size_t query = path.find('?');
        if (query != std::string::npos && path.find("mode=memory", query) != std::string::npos) return;
        path = path.substr(5, query == std::string::npos ? std::string::npos : query - 5);
        if (path.rfind("//", 0) == 0) path = path.substr(std::min(path.size(), path.find('/', 2)));
    }
    // An in-memory or temporary database is made anew by every open.
    if (path.empty() || path == ":memory:") return;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 && errno == ENOENT)
        throw OpenError("database not found; create it with: rater init --db " + shownUrl(url));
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
