// Test databases on the PostgreSQL server that RATING_PG_URL names (set by
// tests/support/with-postgres.sh): each is a schema of its own, filled from
// schema/postgresql.sql, so tests running in parallel never see each other.
#pragma once

#include <memory>
#include <string>

#include "db/PostgresDatabase.h"

namespace rating::testing {

// RATING_PG_URL, or "" when it is not set (the PostgreSQL tests then skip).
std::string postgresTestUrl();

// The URL with a search_path option added, so its connections work in that schema.
std::string postgresUrlWithSchema(const std::string& url, const std::string& schema);

// A fresh schema with the shipped tables, dropped when the object goes. Open as
// many connections into it as needed (one per thread for concurrency tests).
class PostgresTestSchema {
public:
    // Requires RATING_PG_URL. withTables false leaves the schema empty.
    explicit PostgresTestSchema(bool withTables = true);
    ~PostgresTestSchema();
    PostgresTestSchema(const PostgresTestSchema&) = delete;
    PostgresTestSchema& operator=(const PostgresTestSchema&) = delete;

    const std::string& name() const { return name_; }
    // A URL whose connections work in this schema.
    const std::string& url() const { return url_; }
    std::shared_ptr<PostgresDatabase> open() const;

private:
    std::string name_;
    std::string url_;
};

// One connection into a fresh schema with the shipped tables; the schema is
// dropped when the last reference to the connection goes.
std::shared_ptr<PostgresDatabase> openFreshPostgresDatabase();

}  // namespace rating::testing
