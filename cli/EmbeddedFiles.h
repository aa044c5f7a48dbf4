// EmbeddedFiles: the SQL scripts built into rater (generated at build time from
// schema/ and examples/demo/ by EmbedFiles.cmake), so that `rater init` works
// from any folder.
#pragma once

#include <string_view>

namespace rating::cli {

std::string_view embeddedSqliteSchema();    // schema/sqlite.sql
std::string_view embeddedPostgresSchema();  // schema/postgresql.sql
std::string_view embeddedDemoCatalogue();   // examples/demo/demo.sql

}  // namespace rating::cli
