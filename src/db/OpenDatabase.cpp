// openDatabase: picks the database adapter by URL. "sqlite:PATH", a bare path
// and ":memory:" open SQLite; "postgresql://" and "postgres://" open PostgreSQL
// when the library was built with it. An SQLite file is created only with
// OpenMode::Create; every failure names the database (shownDatabaseUrl).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include <rating/Database.h>

#include "db/SqliteDatabase.h"

#if defined(RATING_WITH_POSTGRES) && __has_include("db/PostgresDatabase.h")
#include "db/PostgresDatabase.h"
#define RATING_HAVE_POSTGRES_ADAPTER 1
#endif

namespace rating {
namespace {

bool isPostgres(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string sqlitePathOf(const std::string& url) {
    return url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
}

// Whether the query of a "file:" URI has the parameter (exactly, as "mode=memory").
bool uriHas(const std::string& path, const std::string& parameter) {
    const size_t query = path.find('?');
    if (path.rfind("file:", 0) != 0 || query == std::string::npos) return false;
    const std::string q = "&" + path.substr(query + 1, path.find('#', query) - query - 1) + "&";
    return q.find("&" + parameter + "&") != std::string::npos;
}

// The file an SQLite path names, or "" when it must not be looked for: an
// in-memory or temporary database, or a URI that makes one in memory or asks
// for the file to be created ("mode=rwc").
std::string sqliteFile(const std::string& url) {
    std::string path = sqlitePathOf(url);
    if (path.rfind("file:", 0) == 0) {
        if (uriHas(path, "mode=memory") || uriHas(path, "mode=rwc")) return "";
        const size_t query = path.find('?');
        path = path.substr(5, query == std::string::npos ? std::string::npos : query - 5);
        if (path.rfind("//", 0) == 0) path = path.substr(std::min(path.size(), path.find('/', 2)));
    }
    if (path == ":memory:") return "";
    return path;
}

Error cannotOpen(const std::string& url, const Error& e) {
    return Error(e.number() != 0 ? e.number() : errors::kFileAccess,
                 "cannot open the database " + url + ": " + e.description());
}

}  // namespace

std::string shownDatabaseUrl(const std::string& url) {
    if (!isPostgres(url)) return url;
#ifdef RATING_HAVE_POSTGRES_ADAPTER
    return redactUrl(url);
#else
    // Without the adapter there is no masking of its rules: the URL is not shown.
    return url.substr(0, url.find("://") + 3) + "...";
#endif
}

std::shared_ptr<Database> openDatabase(const std::string& url, OpenMode mode) {
    if (isPostgres(url)) {
#ifdef RATING_HAVE_POSTGRES_ADAPTER
        // The adapter's errors name the URL, its password masked.
        return openPostgresDatabase(url);
#else
        throw Error(errors::kInternal, "cannot open the database " + shownDatabaseUrl(url) +
                                           ": this build has no PostgreSQL support");
#endif
    }
    // The file is looked for without opening it: the first open in the
    // process must be the adapter's, which sets SQLite's process-wide options
    // before SQLite initialises itself. Whatever else is wrong (a file that is
    // no database, a folder, no permission) the adapter's open reports.
    const std::string file = sqliteFile(url);
    struct stat info;
    if (mode == OpenMode::Existing && !file.empty() && stat(file.c_str(), &info) != 0 && errno == ENOENT)
        throw Error(errors::kFileNotFound, "cannot open the database " + url + ": no such file");
    try {
        auto database = std::make_shared<SqliteDatabase>(sqlitePathOf(url));
        database->setDisplayName(url);
        return database;
    } catch (const Error& e) {
        throw cannotOpen(url, e);
    }
}

}  // namespace rating
