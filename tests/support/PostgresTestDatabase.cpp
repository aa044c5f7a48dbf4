// Fresh PostgreSQL schemas for tests: created with a unique name, filled from
// the shipped schema file, dropped at the end.
#include "support/PostgresTestDatabase.h"

#ifdef RATING_WITH_POSTGRES

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace rating::testing {

namespace {

std::string readSchemaFile() {
    const char* dir = std::getenv("RATING_SOURCE_DIR");
    const std::string path = std::string(dir && *dir ? dir : RATING_SOURCE_DIR) + "/schema/postgresql.sql";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string uniqueSchemaName() {
    static std::atomic<int> counter{0};
    static const unsigned salt = std::random_device{}() % 100000;
    return "rating_t" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" +
           std::to_string(++counter);
}

// A connection that drops its schema when it goes.
class OwningConnection : public PostgresDatabase {
public:
    OwningConnection(std::unique_ptr<PostgresTestSchema> schema)
        : PostgresDatabase(schema->url()), schema_(std::move(schema)) {}
    ~OwningConnection() override {
        // Locks held by an open transaction would keep the schema from being dropped.
        try {
            if (inTransaction()) executeScript("ROLLBACK");
        } catch (...) {
        }
    }

private:
    std::unique_ptr<PostgresTestSchema> schema_;
};

}  // namespace

std::string postgresTestUrl() {
    const char* url = std::getenv("RATING_PG_URL");
    return url ? url : "";
}

std::string postgresUrlWithSchema(const std::string& url, const std::string& schema) {
    const char separator = url.find('?') == std::string::npos ? '?' : '&';
    return url + separator + "options=-csearch_path%3D" + schema;
}

PostgresTestSchema::PostgresTestSchema(bool withTables) : name_(uniqueSchemaName()) {
    const std::string base = postgresTestUrl();
    if (base.empty()) throw std::runtime_error("RATING_PG_URL is not set");
    url_ = postgresUrlWithSchema(base, name_);
    PostgresDatabase admin(base);
    admin.executeScript("CREATE SCHEMA " + name_);
    if (withTables) {
        PostgresDatabase db(url_);
        db.executeScript(readSchemaFile());
    }
}

PostgresTestSchema::~PostgresTestSchema() {
    try {
        PostgresDatabase admin(postgresTestUrl());
        admin.executeScript("SET lock_timeout = '10s'; DROP SCHEMA IF EXISTS " + name_ + " CASCADE");
    } catch (...) {
        // The throwaway server is deleted after the run anyway.
    }
}

std::shared_ptr<PostgresDatabase> PostgresTestSchema::open() const {
    return std::make_shared<PostgresDatabase>(url_);
}

std::shared_ptr<PostgresDatabase> openFreshPostgresDatabase() {
    return std::make_shared<OwningConnection>(std::make_unique<PostgresTestSchema>());
}

}  // namespace rating::testing

#endif  // RATING_WITH_POSTGRES
