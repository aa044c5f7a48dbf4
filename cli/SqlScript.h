// SqlScript: splits SQL scripts (the built-in schema and demo catalogue, and
// a catalogue given to `rater init --load`) into single statements, so that
// rater can run them through the database contract one statement at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rating::cli {

// The statements of a script, split at semicolons that stand outside quoted
// text ('...'), quoted names ("..."), dollar-quoted text ($tag$...$tag$) and
// comments (-- to the end of the line, /* ... */). Comments are dropped (they
// are kept inside quotes), surrounding blanks trimmed, empty statements skipped.
std::vector<std::string> splitSqlScript(std::string_view script);

// One statement of a script and the line where it starts (1-based).
struct SqlStatement {
    std::string text;
    int line = 0;
};
// The same split, each statement with its line.
std::vector<SqlStatement> splitSqlScriptLines(std::string_view script);

// The names of the tables that the statements create ("CREATE TABLE [IF NOT
// EXISTS] name"), in script order.
std::vector<std::string> createdTables(const std::vector<std::string>& statements);

}  // namespace rating::cli
