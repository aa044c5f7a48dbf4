// openDatabase: picks the database adapter by URL. "sqlite:PATH", a bare path
// and ":memory:" open SQLite; "postgresql://" and "postgres://" open PostgreSQL
// when the library was built with it.
#include <memory>
#include <string>

#include <rating/Database.h>

#include "db/SqliteDatabase.h"

#if defined(RATING_WITH_POSTGRES) && __has_include("db/PostgresDatabase.h")
#include "db/PostgresDatabase.h"
#define RATING_HAVE_POSTGRES_ADAPTER 1
#endif

namespace rating {

std::shared_ptr<Database> openDatabase(const std::string& url) {
    const auto startsWith = [&](const char* prefix) { return url.rfind(prefix, 0) == 0; };
    if (startsWith("postgresql://") || startsWith("postgres://")) {
#ifdef RATING_HAVE_POSTGRES_ADAPTER
        return openPostgresDatabase(url);
#else
        // The URL may hold a password: it is not repeated in the error text.
        throw Error(errors::kInternal, "This build has no PostgreSQL support.");
#endif
    }
    if (startsWith("sqlite:")) return std::make_shared<SqliteDatabase>(url.substr(7));
    return std::make_shared<SqliteDatabase>(url);
}

}  // namespace rating
