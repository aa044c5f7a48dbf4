// Ledger: the run ledger's tables and statements (layout in Ledger.h).
#include "Ledger.h"

#include <rating/Error.h>

namespace rating::cli {
namespace {

using dbtype::kInt16;
using dbtype::kInt32;
using dbtype::kKey;
using dbtype::kText;

// Both expressions give UTC as text in one layout, such as 2001-02-03 04:05:06, so times can be
// compared as plain strings on either database. PostgreSQL's clock_timestamp() moves on within a
// transaction, where now() would stand still at its start; a heartbeat written in a long
// transaction depends on that.
const char* const kSqliteNow = "strftime('%Y-%m-%d %H:%M:%S', 'now')";
const char* const kPostgresNow = "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS')";

// The tables, with {key} standing for the key type (INTEGER on SQLite, BIGINT
// on PostgreSQL, where keys reach 2^53).
const char* const kTableStatements[] = {
    "CREATE TABLE IF NOT EXISTS rater_ledger (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    format INTEGER NOT NULL,\n"
    "    claims INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS rater_run (\n"
    "    run_id INTEGER PRIMARY KEY,\n"
    "    run_name TEXT NOT NULL UNIQUE,\n"
    "    started TEXT NOT NULL,\n"
    "    finished TEXT,\n"
    "    calls INTEGER NOT NULL,\n"
    "    shards INTEGER NOT NULL,\n"
    "    calls_file TEXT NOT NULL,\n"
    "    calls_checksum TEXT NOT NULL,\n"
    "    settings_file TEXT NOT NULL,\n"
    "    settings_checksum TEXT NOT NULL,\n"
    "    options TEXT NOT NULL,\n"
    "    rater_version TEXT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS rater_shard (\n"
    "    run_id INTEGER NOT NULL,\n"
    "    shard INTEGER NOT NULL,\n"
    "    calls INTEGER NOT NULL,\n"
    "    state TEXT NOT NULL,\n"
    "    owner TEXT NOT NULL,\n"
    "    started TEXT,\n"
    "    heartbeat TEXT,\n"
    "    finished TEXT,\n"
    "    PRIMARY KEY (run_id, shard)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS rater_call (\n"
    "    run_id INTEGER NOT NULL,\n"
    "    call_number INTEGER NOT NULL,\n"
    "    shard INTEGER NOT NULL,\n"
    "    line_number INTEGER NOT NULL,\n"
    "    customer_key {key},\n"
    "    service_key {key},\n"
    "    rate_item_type TEXT NOT NULL,\n"
    "    currency TEXT NOT NULL,\n"
    "    service_type TEXT NOT NULL,\n"
    "    ok SMALLINT NOT NULL,\n"
    "    raised SMALLINT NOT NULL,\n"
    "    error TEXT NOT NULL,\n"
    "    unused_free_days SMALLINT NOT NULL,\n"
    "    records TEXT NOT NULL,\n"
    "    no_charge TEXT,\n"
    "    input_digest TEXT NOT NULL,\n"
    "    PRIMARY KEY (run_id, call_number)\n"
    ")",
};

// Used both to insert a call and to select it. The VALUES list of the INSERT follows this order
// after run_id, so a column added or moved here must be added or moved there too, and in callRow.
const char* const kCallColumns =
    "call_number, shard, line_number, customer_key, service_key, rate_item_type, currency, service_type, "
    "ok, raised, error, unused_free_days, records, no_charge, input_digest";
// For the SELECTs on rater_run, whose rows runRow reads by name. The INSERT spells out its own
// columns, leaving finished to start as NULL.
const char* const kRunColumns =
    "run_id, run_name, started, finished, calls, shards, calls_file, calls_checksum, settings_file, "
    "settings_checksum, options, rater_version";

// One ledger statement before its placeholders in braces are filled in. Names in square brackets
// are query parameters, and each needs an entry of the same name in parameters.
struct StatementText {
    std::string sql;  // {now}: the clock; {calls}, {runs}: the column lists
    std::vector<QueryParameter> parameters;
};

// Declares a parameter by name and type. Its value starts as null and is set by Ledger::execute or
// Ledger::query before the statement runs.
QueryParameter param(const char* name, int32_t type) { return {name, type, Value::null()}; }

// Ledger::statement indexes this list with the Statement value, so the order of the entries must
// match that enumeration exactly: an entry inserted in the middle shifts all those after it. The
// list is built once, on first use.
const std::vector<StatementText>& statementTexts() {
    static const std::vector<StatementText> texts = {
        {"SELECT {now} AS now", {}},
        {"SELECT format FROM rater_ledger WHERE id = 1", {}},
        {"UPDATE rater_ledger SET claims = claims + 1 WHERE id = 1", {}},
        {"SELECT {runs} FROM rater_run WHERE run_name = [Name]", {param("Name", kText)}},
        {"SELECT {runs} FROM rater_run ORDER BY run_id", {}},
        {"SELECT COALESCE(MAX(run_id), 0) + 1 AS next FROM rater_run", {}},
        {"INSERT INTO rater_run (run_id, run_name, started, calls, shards, calls_file, calls_checksum, "
         "settings_file, settings_checksum, options, rater_version) VALUES ([Run], [Name], {now}, [Calls], "
         "[Shards], [Calls File], [Calls Checksum], [Settings File], [Settings Checksum], [Options], "
         "[Version])",
         {param("Run", kInt32), param("Name", kText), param("Calls", kInt32), param("Shards", kInt32),
          param("Calls File", kText), param("Calls Checksum", kText), param("Settings File", kText),
          param("Settings Checksum", kText), param("Options", kText), param("Version", kText)}},
        {"UPDATE rater_run SET finished = {now} WHERE run_id = [Run] AND finished IS NULL",
         {param("Run", kInt32)}},
        {"SELECT shard, calls, state, owner, started, heartbeat, finished FROM rater_shard "
         "WHERE run_id = [Run] ORDER BY shard",
         {param("Run", kInt32)}},
        {"SELECT shard, COUNT(*) AS done, SUM(1 - ok) AS failed FROM rater_call WHERE run_id = [Run] "
         "GROUP BY shard",
         {param("Run", kInt32)}},
        {"SELECT r.run_name AS run_name, r.started AS run_started, s.shard AS shard, r.shards AS shards, "
         "s.owner AS owner, s.heartbeat AS heartbeat FROM rater_shard s JOIN rater_run r ON r.run_id = "
         "s.run_id WHERE s.state = 'running' ORDER BY r.run_id, s.shard",
         {}},
        {"INSERT INTO rater_shard (run_id, shard, calls, state, owner) VALUES ([Run], [Shard], [Calls], "
         "'waiting', '')",
         {param("Run", kInt32), param("Shard", kInt32), param("Calls", kInt32)}},
        {"UPDATE rater_shard SET state = 'running', owner = [Owner], started = COALESCE(started, {now}), "
         "heartbeat = {now} WHERE run_id = [Run] AND shard = [Shard]",
         {param("Owner", kText), param("Run", kInt32), param("Shard", kInt32)}},
        {"UPDATE rater_shard SET heartbeat = {now} WHERE run_id = [Run] AND shard = [Shard] AND owner = "
         "[Owner]",
         {param("Run", kInt32), param("Shard", kInt32), param("Owner", kText)}},
        {"UPDATE rater_shard SET state = 'stopped', heartbeat = {now} WHERE run_id = [Run] AND shard = "
         "[Shard] AND owner = [Owner] AND state = 'running'",
         {param("Run", kInt32), param("Shard", kInt32), param("Owner", kText)}},
        {"UPDATE rater_shard SET state = 'finished', heartbeat = {now}, finished = {now} WHERE run_id = "
         "[Run] AND shard = [Shard] AND owner = [Owner]",
         {param("Run", kInt32), param("Shard", kInt32), param("Owner", kText)}},
        {"INSERT INTO rater_call (run_id, {calls}) VALUES ([Run], [Call], [Shard], [Line], [Customer Key], "
         "[Service Key], [Rate Item Type], [Currency], [Service Type], [Ok], [Raised], [Error], "
         "[Unused Free Days], [Records], [No Charge], [Input Digest])",
         {param("Run", kInt32), param("Call", kInt32), param("Shard", kInt32), param("Line", kInt32),
          param("Customer Key", kText), param("Service Key", kText), param("Rate Item Type", kText),
          param("Currency", kText), param("Service Type", kText), param("Ok", kInt16),
          param("Raised", kInt16), param("Error", kText), param("Unused Free Days", kInt16),
          param("Records", kText), param("No Charge", kText), param("Input Digest", kText)}},
        {"SELECT {calls} FROM rater_call WHERE run_id = [Run] AND call_number = [Call]",
         {param("Run", kInt32), param("Call", kInt32)}},
        {"SELECT call_number FROM rater_call WHERE run_id = [Run] AND shard = [Shard]",
         {param("Run", kInt32), param("Shard", kInt32)}},
        {"SELECT call_number, input_digest FROM rater_call WHERE run_id = [Run] AND shard = [Shard]",
         {param("Run", kInt32), param("Shard", kInt32)}},
        {"UPDATE rater_run SET calls = [Calls] WHERE run_id = [Run]",
         {param("Calls", kInt32), param("Run", kInt32)}},
        {"UPDATE rater_shard SET calls = [Calls] WHERE run_id = [Run] AND shard = [Shard]",
         {param("Calls", kInt32), param("Run", kInt32), param("Shard", kInt32)}},
        {"SELECT {calls} FROM rater_call WHERE run_id = [Run] AND call_number BETWEEN [From] AND [To] "
         "ORDER BY call_number",
         {param("Run", kInt32), param("From", kInt32), param("To", kInt32)}},
    };
    return texts;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// isn't replaced again. The searched text must not be empty, or the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A result set closed when it goes out of scope.
class Rows {
public:
    // Takes over the handle: from here on the destructor closes the result set, also when an
    // exception passes through.
    Rows(Database& db, int16_t rs) : db_(db), rs_(rs) {}
    ~Rows() {
        try {
            // A destructor that lets an exception out ends the program, and this one may be
            // running while another error is on its way, so a failed close is dropped.
            db_.CloseResultset(rs_, false);
        } catch (...) {
        }
    }
    // A copy would close the same handle a second time.
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    // True while there is a current row. A new result set may be empty, so this is asked before
    // the first field is read.
    bool more() { return !db_.Eof(rs_); }
    void next() { db_.MoveNext(rs_); }
    int16_t handle() const { return rs_; }

private:
    Database& db_;
    int16_t rs_;
};

// Reads a column as text, with NULL as "". That suits columns such as finished, where "" means not
// yet; where NULL and "" differ, as in no_charge, callRow reads the field itself.
std::string text(Database& db, int16_t rs, const char* column) {
    const Value v = db.GetField(rs, column, kText);
    return v.isNull() ? std::string() : v.toText();
}

// Reads a column as a 32-bit number, with NULL as 0.
int32_t number(Database& db, int16_t rs, const char* column) {
    const Value v = db.GetField(rs, column, kInt32);
    return v.isNull() ? 0 : v.toInt32();
}

// A key bound as its decimal digits, so that either database reads it exactly.
Value keyParameter(const Value& key) {
    // No key is stored as NULL, not as the text "0" or "".
    if (key.isNull() || key.isEmpty()) return Value::null();
    if (const auto* i = key.get<int32_t>()) return Value(std::to_string(*i));
    if (const auto* i = key.get<int16_t>()) return Value(std::to_string(*i));
    // Any other key goes through a double, which holds whole numbers exactly up to 2^53. The cast
    // to int64_t then gives plain digits, 9007199254740992 for 2^53, where printing the double
    // could give an exponent or a decimal point.
    return Value(std::to_string(static_cast<int64_t>(key.toDouble())));
}

// The length of the valid UTF-8 sequence at s[i] (1 to 4), or 0 when none starts there.
size_t utf8Length(std::string_view s, size_t i) {
    // Unsigned, because char may be signed and bytes from 0x80 up would then compare as negative.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // Tests for a continuation byte at k, with a narrower range where the lead byte demands it.
    // The length is checked first, so a sequence cut off by the end of the text counts as invalid
    // and nothing is read past the end.
    const auto continuation = [&](size_t k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < s.size() && byte(k) >= low && byte(k) <= high;
    };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
        // would be a surrogate. So E2 82 AC gives 3, while ED A0 80 gives 0.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // lie beyond U+10FFFF, the last code point.
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    // What remains is a stray continuation byte, 0xC0, 0xC1, or 0xF5 and above.
    return 0;
}

// The value of a hex digit in either case, or -1 for any other character, which decodeLedgerText
// uses to tell a real \x escape from a broken one.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Turns any bytes into valid UTF-8 without NUL or line feed, which a PostgreSQL text column can
// hold; it would refuse NUL and malformed bytes. Valid characters pass unchanged. The letter a, a
// line feed and the byte 0xFF become a\n\xff, seven characters. Since no line feed is left,
// encodeRecords can use it as a separator.
std::string encodeLedgerText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    static const char* const kHex = "0123456789abcdef";
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // Backslash, line feed and NUL are tested before utf8Length, which would accept them as
        // ordinary one-byte characters. The backslash is doubled so that text already containing
        // \n isn't decoded as a line feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\0') {
            out += "\\0";
        } else if (const size_t n = utf8Length(s, i); n > 0) {
            out.append(s.substr(i, n));
            // Steps over the whole character; continue skips the single step at the end of the
            // loop.
            i += n;
            continue;
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            // High half first: for the byte 0xE9, 14 gives e and 9 gives 9, so \xe9 is written.
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
        ++i;
    }
    return out;
}

// Reverses encodeLedgerText. It doesn't fail on text the encoder wouldn't write: a backslash at
// the very end is kept, and an unknown escape yields the character after the backslash.
std::string decodeLedgerText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char e = s[++i];
        if (e == 'n') {
            out.push_back('\n');
        } else if (e == '0') {
            // Here i stands on the x, so both digits must lie at i + 1 and i + 2 within the text.
            // For \xe9 the byte is 14 * 16 + 9 = 233. With a digit missing or wrong, the branch
            // below keeps the x and the rest is read as plain text.
            out.push_back('\0');
        } else if (e == 'x' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(e);  // "\\" and anything this encoder never writes
        }
    }
    return out;
}

// Packs the records into one column. Each is ended, not separated, by a line feed, so no records
// give "" while a single empty record gives one line feed, and decodeRecords can tell the two
// apart.
std::string encodeRecords(const std::vector<std::string>& records) {
    std::string out;
    for (const auto& r : records) {
        out += encodeLedgerText(r);
        out.push_back('\n');
    }
    return out;
}

// Splits at the line feeds first and decodes each piece afterwards; the other way round, a line
// feed inside a record would split it. Two line feeds in a row give an empty record. Text after
// the last line feed is ignored, as encodeRecords ends each record with one.
std::vector<std::string> decodeRecords(std::string_view text) {
    std::vector<std::string> records;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
        records.push_back(decodeLedgerText(text.substr(from, at - from)));
        from = at + 1;
    }
    return records;
}

// In order of creation; runInit walks it backwards to drop them. A table added to kTableStatements
// must be named here too, or exists() won't look for it and a forced init won't drop it.
const std::vector<std::string>& ledgerTables() {
    static const std::vector<std::string> names = {"rater_ledger", "rater_run", "rater_shard", "rater_call"};
    return names;
}

// The statements that create the ledger, for runInit and create() alike. Each can be run again on
// an existing ledger without changing it.
std::vector<std::string> ledgerSchema(bool postgres) {
    std::vector<std::string> statements;
    for (const char* s : kTableStatements) {
        std::string sql = s;
        replaceAll(sql, "{key}", postgres ? "BIGINT" : "INTEGER");
        statements.push_back(sql);
    }
    // Adds the single row that holds the ledger's format and its claim counter, which takeTurn()
    // updates. When the row is already there it stays as it is, so an older format number isn't
    // overwritten by the current one.
    statements.push_back("INSERT INTO rater_ledger (id, format, claims) SELECT 1, " +
                         std::to_string(kLedgerFormat) +
                         ", 0 WHERE NOT EXISTS (SELECT 1 FROM rater_ledger WHERE id = 1)");
    return statements;
}

// For statements without parameters that are run once. The query is closed on both paths, and an
// error reaches the caller after that.
void executeStatement(Database& db, const std::string& sql) {
    const int16_t q = db.BuildQuery(0, sql, {});
    try {
        db.Execute(q);
    } catch (...) {
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseQuery(q, false);
}

bool databaseHasTable(Database& db, bool postgres, const std::string& table) {
    // The two databases keep their lists of tables in different places. On PostgreSQL the search
    // is limited to the current schema, so a table of the same name elsewhere doesn't count. Both
    // sides are lowered, because the case in which a name is stored may differ from the one asked
    // for.
    const std::string sql =
        postgres
            ? "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
              "AND lower(table_name) = lower([Table Name])"
            : "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower([Table Name])";
    const int16_t q = db.BuildQuery(0, sql, {{"Table Name", kText, Value("")}});
    bool found = false;
    try {
        db.SetParameter(q, "Table Name", Value(table));
        // Declared inside the try block, so the result set is closed before its query is, on
        // success and on failure.
        Rows rows(db, db.Query(1, q));
        found = rows.more();
    } catch (...) {
        db.CloseQuery(q, false);
        throw;
    }
    db.CloseQuery(q, false);
    return found;
}

// Keeps a reference, so the database must outlive the ledger, whose destructor still closes
// queries on it. No statement is built here; statement() does that on first use.
Ledger::Ledger(Database& db, bool postgres) : db_(db), postgres_(postgres) {}

Ledger::~Ledger() {
    for (int16_t h : handles_) {
        if (h == 0) continue;
        // One try for each handle, so that a failed close doesn't keep the remaining queries open.
        try {
            db_.CloseQuery(h, false);
        } catch (...) {
        }
    }
}

// Gives the handle of a ledger statement, building it on first use and keeping it for later calls.
// The Ledger owns the handle and closes it in its destructor, so callers must not close it.
int16_t Ledger::statement(Statement s) {
    // 0 marks a statement not built yet. If BuildQuery throws below, the slot stays 0 and the next
    // call tries again.
    if (handles_[s] != 0) return handles_[s];
    const StatementText& t = statementTexts()[s];
    std::string sql = t.sql;
    replaceAll(sql, "{now}", postgres_ ? kPostgresNow : kSqliteNow);
    replaceAll(sql, "{calls}", kCallColumns);
    replaceAll(sql, "{runs}", kRunColumns);
    handles_[s] = db_.BuildQuery(0, sql, t.parameters);
    return handles_[s];
}

// Sets the parameters and runs a statement that returns no rows. The query is reused from call to
// call, so callers pass a value for each parameter it names, under exactly the names in
// statementTexts().
void Ledger::execute(Statement s, const std::vector<std::pair<const char*, Value>>& values) {
    const int16_t q = statement(s);
    for (const auto& [name, value] : values) db_.SetParameter(q, name, value);
    db_.Execute(q);
}

// Like execute(), but returns a result set that the caller must close; the methods below hand it
// to a Rows at once.
int16_t Ledger::query(Statement s, const std::vector<std::pair<const char*, Value>>& values) {
    const int16_t q = statement(s);
    for (const auto& [name, value] : values) db_.SetParameter(q, name, value);
    return db_.Query(1, q);
}

// True when all the ledger's tables are there. A ledger with one missing counts as absent, and
// create() then adds what is missing and leaves the others alone.
bool Ledger::exists() {
    for (const auto& t : ledgerTables())
        if (!databaseHasTable(db_, postgres_, t)) return false;
    return true;
}

// Runs its statements one by one without a savepoint of its own, so a caller that wants all or
// nothing has to open one.
void Ledger::create() {
    for (const auto& sql : ledgerSchema(postgres_)) executeStatement(db_, sql);
}

// Returns 0 when the ledger has no format row. The table itself must exist, or the query fails, so
// exists() comes first.
int32_t Ledger::format() {
    Rows rows(db_, query(kFormat, {}));
    return rows.more() ? number(db_, rows.handle(), "format") : 0;
}

// Counts up the one row of rater_ledger, less for the number than for the lock the update takes:
// on PostgreSQL a second transaction doing the same waits until the first ends. That orders
// callers only if this runs inside a transaction, before the reads it is meant to protect. Without
// the row, nothing is updated and nothing is locked.
void Ledger::takeTurn() { execute(kTakeTurn, {}); }

// The time from the same expression that stamps the rows, so it can be compared with a stored
// heartbeat without relying on the program's own clock or time zone.
std::string Ledger::now() {
    Rows rows(db_, query(kNow, {}));
    return rows.more() ? text(db_, rows.handle(), "now") : std::string();
}

// Builds a record from the current row of a result set that selects {runs}; the caller has checked
// that there is a row and moves on itself. finished is "" until the run is marked finished.
RunRecord Ledger::runRow(int16_t rs) {
    RunRecord r;
    r.id = number(db_, rs, "run_id");
    r.name = text(db_, rs, "run_name");
    r.started = text(db_, rs, "started");
    r.finished = text(db_, rs, "finished");
    r.calls = number(db_, rs, "calls");
    r.shards = number(db_, rs, "shards");
    r.callsFile = text(db_, rs, "calls_file");
    r.callsChecksum = text(db_, rs, "calls_checksum");
    r.settingsFile = text(db_, rs, "settings_file");
    r.settingsChecksum = text(db_, rs, "settings_checksum");
    r.options = text(db_, rs, "options");
    r.version = text(db_, rs, "rater_version");
    return r;
}

// run_name is UNIQUE, so there is one row at most and reading the first is enough.
std::optional<RunRecord> Ledger::findRun(const std::string& name) {
    Rows rows(db_, query(kFindRun, {{"Name", Value(name)}}));
    if (!rows.more()) return std::nullopt;
    return runRow(rows.handle());
}

std::vector<RunRecord> Ledger::runs() {
    std::vector<RunRecord> all;
    Rows rows(db_, query(kRuns, {}));
    for (; rows.more(); rows.next()) all.push_back(runRow(rows.handle()));
    return all;
}

// Stores a new run and fills in its id and started. The id is the highest one plus 1: after runs
// 1, 2 and 5 it is 6, and in an empty table 1. Two callers at once could work out the same id, and
// the primary key would then refuse the second, so the caller should hold the turn from
// takeTurn().
void Ledger::insertRun(RunRecord& run) {
    {
        // The inner block closes this result set before the INSERT into the same table runs.
        Rows rows(db_, query(kNextRunId, {}));
        run.id = rows.more() ? number(db_, rows.handle(), "next") : 1;
    }
    execute(kInsertRun, {{"Run", Value(run.id)},
                         {"Name", Value(run.name)},
                         {"Calls", Value(run.calls)},
                         {"Shards", Value(run.shards)},
                         {"Calls File", Value(encodeLedgerText(run.callsFile))},
                         {"Calls Checksum", Value(run.callsChecksum)},
                         {"Settings File", Value(encodeLedgerText(run.settingsFile))},
                         {"Settings Checksum", Value(run.settingsChecksum)},
                         {"Options", Value(encodeLedgerText(run.options))},
                         {"Version", Value(run.version)}});
    // The start time was written by the database's clock, so it is read back instead of being
    // taken from the program.
    if (auto stored = findRun(run.name)) run.started = stored->started;
}

// Sets the time once: the statement asks for finished IS NULL, so a second call leaves the first
// time in place.
void Ledger::markRunFinished(int32_t run) { execute(kMarkFinished, {{"Run", Value(run)}}); }

// Reads the shards in order, then adds what rater_call says about each. Progress is counted from
// the stored calls and isn't kept in rater_shard, so the two can't drift apart.
std::vector<ShardRecord> Ledger::shards(int32_t run) {
    std::vector<ShardRecord> all;
    {
        Rows rows(db_, query(kShards, {{"Run", Value(run)}}));
        for (; rows.more(); rows.next()) {
            ShardRecord s;
            const int16_t rs = rows.handle();
            s.shard = number(db_, rs, "shard");
            s.calls = number(db_, rs, "calls");
            s.state = text(db_, rs, "state");
            s.owner = text(db_, rs, "owner");
            s.started = text(db_, rs, "started");
            s.heartbeat = text(db_, rs, "heartbeat");
            s.finished = text(db_, rs, "finished");
            all.push_back(s);
        }
    }
    // Grouping yields a row for a shard with at least one stored call; the others keep the done
    // and failed they started with. failed is the sum of 1 - ok, so five calls of which two have
    // ok = 0 give done 5 and failed 2.
    Rows rows(db_, query(kShardCounts, {{"Run", Value(run)}}));
    for (; rows.more(); rows.next()) {
        const int32_t shard = number(db_, rows.handle(), "shard");
        for (auto& s : all) {
            if (s.shard != shard) continue;
            s.done = number(db_, rows.handle(), "done");
            s.failed = number(db_, rows.handle(), "failed");
        }
    }
    return all;
}

// Lists running shards of all runs, ordered by run and shard. A shard whose process stopped
// without calling endShard() is still listed, so its heartbeat has to be judged against now().
std::vector<RunningShard> Ledger::runningShards() {
    std::vector<RunningShard> all;
    Rows rows(db_, query(kRunningShards, {}));
    for (; rows.more(); rows.next()) {
        RunningShard s;
        const int16_t rs = rows.handle();
        s.runName = text(db_, rs, "run_name");
        s.runStarted = text(db_, rs, "run_started");
        s.shard = number(db_, rs, "shard");
        s.shards = number(db_, rs, "shards");
        s.owner = text(db_, rs, "owner");
        s.heartbeat = text(db_, rs, "heartbeat");
        all.push_back(s);
    }
    return all;
}

// A new shard starts as 'waiting' with an empty owner and no times; claimShard() fills those in.
void Ledger::insertShard(int32_t run, int32_t shard, int32_t calls) {
    execute(kInsertShard, {{"Run", Value(run)}, {"Shard", Value(shard)}, {"Calls", Value(calls)}});
}

// Sets the owner and state whatever they were before, so the caller must have decided that the
// shard may be taken. started keeps its first value when a shard is claimed again, while heartbeat
// is renewed.
void Ledger::claimShard(int32_t run, int32_t shard, const std::string& owner) {
    execute(kClaimShard, {{"Owner", Value(owner)}, {"Run", Value(run)}, {"Shard", Value(shard)}});
}

// Changes the row only while owner still holds the shard. After another process has claimed it,
// the former owner's heartbeat matches no row and raises no error.
void Ledger::heartbeat(int32_t run, int32_t shard, const std::string& owner) {
    execute(kHeartbeat, {{"Run", Value(run)}, {"Shard", Value(shard)}, {"Owner", Value(owner)}});
}

// Both statements ask for the owner, so a process that lost the shard can't end it for the new
// one. Stopping also asks for state 'running', so a shard already finished isn't turned back into
// a stopped one; finishing records the finish time too.
void Ledger::endShard(int32_t run, int32_t shard, const std::string& owner, bool finished) {
    execute(finished ? kFinishShard : kStopShard,
            {{"Run", Value(run)}, {"Shard", Value(shard)}, {"Owner", Value(owner)}});
}

// Stores one result. The primary key on run and call number refuses a second one for the same
// call. Free text is encoded, so callRow() has to decode the same columns. no_charge carries two
// facts: NULL means something was charged, while any text, even "", means nothing was and gives
// the cause.
void Ledger::insertCall(int32_t run, const LedgerCall& c) {
    const CallResult& r = c.result;
    execute(kInsertCall,
            {{"Run", Value(run)},
             {"Call", Value(static_cast<int32_t>(r.call))},
             {"Shard", Value(c.shard)},
             {"Line", Value(static_cast<int32_t>(r.line))},
             {"Customer Key", keyParameter(r.customer_key)},
             {"Service Key", keyParameter(r.service_key)},
             {"Rate Item Type", Value(encodeLedgerText(r.rate_item_type))},
             {"Currency", Value(encodeLedgerText(r.currency))},
             {"Service Type", Value(encodeLedgerText(r.service_type))},
             {"Ok", Value(static_cast<int16_t>(r.ok ? 1 : 0))},
             {"Raised", Value(static_cast<int16_t>(r.raised ? 1 : 0))},
             {"Error", Value(encodeLedgerText(r.error))},
             {"Unused Free Days", Value(r.unused_free_days)},
             {"Records", Value(encodeRecords(r.records))},
             {"No Charge", r.chargedNothing ? Value(encodeLedgerText(r.noChargeCause)) : Value::null()},
             {"Input Digest", Value(c.inputDigest)}});
}

// The counterpart of insertCall(): rebuilds a result from the current row of a result set that
// selects {calls}. A column stored with encodeLedgerText must be decoded here, and records goes
// through decodeRecords.
LedgerCall Ledger::callRow(int16_t rs) {
    LedgerCall c;
    CallResult& r = c.result;
    r.call = number(db_, rs, "call_number");
    c.shard = number(db_, rs, "shard");
    r.line = number(db_, rs, "line_number");
    r.customer_key = db_.GetField(rs, "customer_key", kKey);
    r.service_key = db_.GetField(rs, "service_key", kKey);
    r.rate_item_type = decodeLedgerText(text(db_, rs, "rate_item_type"));
    r.currency = decodeLedgerText(text(db_, rs, "currency"));
    r.service_type = decodeLedgerText(text(db_, rs, "service_type"));
    // Not a column: every result read back from the ledger is marked as described.
    r.described = true;
    r.ok = number(db_, rs, "ok") != 0;
    r.raised = number(db_, rs, "raised") != 0;
    r.error = decodeLedgerText(text(db_, rs, "error"));
    r.unused_free_days = static_cast<int16_t>(number(db_, rs, "unused_free_days"));
    r.records = decodeRecords(text(db_, rs, "records"));
    // Read directly, because text() would turn NULL into "" and a charged call would look like one
    // that charged nothing for an empty cause.
    const Value noCharge = db_.GetField(rs, "no_charge", kText);
    r.chargedNothing = !noCharge.isNull();
    if (r.chargedNothing) r.noChargeCause = decodeLedgerText(noCharge.toText());
    c.inputDigest = text(db_, rs, "input_digest");
    return c;
}

// Empty when the run has no stored result for that call yet.
std::optional<LedgerCall> Ledger::readCall(int32_t run, int32_t call) {
    Rows rows(db_, query(kReadCall, {{"Run", Value(run)}, {"Call", Value(call)}}));
    if (!rows.more()) return std::nullopt;
    return callRow(rows.handle());
}

// The statement has no ORDER BY, so the numbers come in whatever order the database gives them; a
// caller that needs them sorted must sort.
std::vector<int32_t> Ledger::callNumbers(int32_t run, int32_t shard) {
    std::vector<int32_t> numbers;
    Rows rows(db_, query(kCallNumbers, {{"Run", Value(run)}, {"Shard", Value(shard)}}));
    for (; rows.more(); rows.next()) numbers.push_back(number(db_, rows.handle(), "call_number"));
    return numbers;
}

// Pairs each stored call number of the shard with the digest saved beside it, also in no fixed
// order.
std::vector<std::pair<int32_t, std::string>> Ledger::callDigests(int32_t run, int32_t shard) {
    std::vector<std::pair<int32_t, std::string>> digests;
    Rows rows(db_, query(kCallDigests, {{"Run", Value(run)}, {"Shard", Value(shard)}}));
    for (; rows.more(); rows.next())
        digests.emplace_back(number(db_, rows.handle(), "call_number"),
                             text(db_, rows.handle(), "input_digest"));
    return digests;
}

// Changes the run's total alone. The shards' own counts are set with setShardCalls(), and keeping
// the two in step is up to the caller.
void Ledger::setRunCalls(int32_t run, int32_t calls) {
    execute(kSetRunCalls, {{"Calls", Value(calls)}, {"Run", Value(run)}});
}

void Ledger::setShardCalls(int32_t run, int32_t shard, int32_t calls) {
    execute(kSetShardCalls, {{"Calls", Value(calls)}, {"Run", Value(run)}, {"Shard", Value(shard)}});
}

// Hands over the calls from..to, both ends included, in order of call number and one at a time, so
// a long range needn't fit in memory. Numbers without a stored result are passed over: with 1 and
// 3 stored, 1..3 gives two calls. The result set stays open while each runs, and is closed if each
// throws.
void Ledger::readCalls(int32_t run, int32_t from, int32_t to, const std::function<void(LedgerCall&&)>& each) {
    Rows rows(db_, query(kReadCalls, {{"Run", Value(run)}, {"From", Value(from)}, {"To", Value(to)}}));
    for (; rows.more(); rows.next()) each(callRow(rows.handle()));
}

}  // namespace rating::cli
