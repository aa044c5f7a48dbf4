// PostgreSQL adapter: the database object contract over libpq, with prepared
// statements cached per fixed text, streamed result sets, savepoints, a
// savepoint to roll a failed statement back to inside a transaction, and the
// commands of each step sent in one pipeline (see PostgresDatabase.h).
#include "db/PostgresDatabase.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>

#include <rating/Error.h>

namespace rating {

namespace {

// Type oids of the built-in types the adapter reads and binds.
constexpr Oid kOidBool = 16, kOidInt8 = 20, kOidInt2 = 21, kOidInt4 = 23, kOidText = 25, kOidOid = 26,
              kOidFloat4 = 700, kOidFloat8 = 701, kOidDate = 1082, kOidTimestamp = 1114,
              kOidTimestampTz = 1184, kOidNumeric = 1700;

// The inner savepoint a statement inside an open transaction runs under, and
// the names of the prepared statements that set and release it.
constexpr const char* kStatementSavepoint = "rating_statement";
constexpr const char* kInnerSavepoint = "rating_inner_savepoint";
constexpr const char* kInnerRelease = "rating_inner_release";

// The SQLSTATEs of a parameter type the server cannot infer: 42P18
// indeterminate, 42P08 ambiguous parameter type, 42725 ambiguous operator (as
// in "[A] + [B]"). The statement is then sent with the declared types.
constexpr const char* kParameterTypeErrors[] = {"42P18", "42P08", "42725"};

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;
ResultPtr wrap(PGresult* r) { return ResultPtr(r, &PQclear); }

// Letter case folded as in the C locale (names are compared this way).
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string s) {
    for (char& c : s) c = foldCase(c);
    return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// A libpq message on one line: its lines trimmed and joined with "; ".
std::string oneLine(const std::string& text) {
    std::string out, line;
    auto flush = [&] {
        const size_t b = line.find_first_not_of(" \t\r");
        const size_t e = line.find_last_not_of(" \t\r");
        if (b != std::string::npos) out += (out.empty() ? "" : "; ") + line.substr(b, e - b + 1);
        line.clear();
    };
    for (char c : text) {
        if (c == '\n')
            flush();
        else
            line += c;
    }
    flush();
    return out;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The password texts in a URL (as written and percent-decoded), for scrubbing messages.
std::vector<std::string> urlPasswords(const std::string& url) {
    std::vector<std::string> found;
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t end = std::min(url.find_first_of("/?#", start), url.size());
        const size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start) {
            const size_t colon = url.find(':', start);
            if (colon != std::string::npos && colon < at)
                found.push_back(url.substr(colon + 1, at - colon - 1));
        }
    }
    const std::string low = lower(url);
    for (size_t p = low.find("password="); p != std::string::npos; p = low.find("password=", p + 1)) {
        const size_t v = p + 9;
        const size_t e = std::min(url.find_first_of("&# \t", v), url.size());
        found.push_back(url.substr(v, e - v));
    }
    std::vector<std::string> all;
    for (const auto& f : found) {
        all.push_back(f);
        all.push_back(percentDecode(f));
    }
    return all;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
}

// The shortest decimal text (of 15 to 17 digits) that reads back to the same
// double, so that 0.1 is sent as "0.1" and lands in a NUMERIC column as 0.1.
std::string doubleText(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

// A key value as integer text where it is a whole number.
std::string keyText(const Value& v) {
    if (const auto* i = v.get<int16_t>()) return std::to_string(*i);
    if (const auto* i = v.get<int32_t>()) return std::to_string(*i);
    if (const auto* d = v.get<double>()) {
        if (std::isfinite(*d) && std::floor(*d) == *d && std::fabs(*d) < 9.2e18)
            return std::to_string(static_cast<int64_t>(*d));
        return doubleText(*d);
    }
    return v.toText();
}

// The text a parameter value is sent as; nullopt sends SQL NULL.
std::optional<std::string> parameterText(const Value& v, int32_t type) {
    if (v.isNull()) return std::nullopt;
    switch (type) {
        case dbtype::kInt16:
            return std::to_string(v.toInt16());
        case dbtype::kInt32:
            return std::to_string(v.toInt32());
        case dbtype::kDouble:
            return doubleText(v.toDouble());
        case dbtype::kMoney:
            return v.toMoney().toString();
        case dbtype::kDate:
            if (v.isEmpty()) return std::nullopt;
            return v.toDate().toIso();
        case dbtype::kBoolean:
            return v.toBool() ? "true" : "false";
        case dbtype::kKey:
        case dbtype::kStoredKey:
            if (v.isEmpty()) return std::nullopt;
            return keyText(v);
        default:
            return v.toText();
    }
}

// The type a parameter is declared as when the server cannot infer it.
Oid declaredOid(int32_t type) {
    switch (type) {
        case dbtype::kInt16:
            return kOidInt2;
        case dbtype::kInt32:
            return kOidInt4;
        case dbtype::kDouble:
            return kOidFloat8;
        case dbtype::kMoney:
            return kOidNumeric;
        case dbtype::kDate:
            return kOidTimestamp;
        case dbtype::kBoolean:
            return kOidBool;
        case dbtype::kKey:
        case dbtype::kStoredKey:
            return kOidInt8;
        default:
            return kOidText;
    }
}

[[noreturn]] void badValue(const std::string& text, const char* what) {
    throw Error(pgerrors::kBadValue, "Cannot read '" + text + "' as " + what + ".");
}

// DATE / TIMESTAMP [WITH TIME ZONE] text in ISO style ("2024-01-31",
// "2024-01-31 12:30:00.25", "2024-01-31 12:30:00+02"); the time zone is dropped.
Date parseDateText(const std::string& text) {
    Date out;
    if (text.size() == 10 && Date::parseIso(text, out)) return out;
    if (text.size() < 19 || !Date::parseIso(text.substr(0, 19), out)) badValue(text, "a date");
    size_t i = 19;
    double fraction = 0;
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        fraction = std::strtod(text.substr(i, j - i).c_str(), nullptr);
        i = j;
    }
    if (i < text.size() && text[i] != '+' && text[i] != '-') badValue(text, "a date");
    return Date(out.serial() + fraction / 86400.0);
}

// An integer column's text as its number.
long long integerText(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') badValue(text, "an integer");
    return n;
}

// True for a column type whose text is its value (the default of nativeValue).
bool plainText(Oid oid) {
    switch (oid) {
        case kOidBool:
        case kOidInt2:
        case kOidInt4:
        case kOidInt8:
        case kOidOid:
        case kOidFloat4:
        case kOidFloat8:
        case kOidNumeric:
        case kOidDate:
        case kOidTimestamp:
        case kOidTimestampTz:
            return false;
        default:
            return true;
    }
}

// The field as the value its column type gives, before the caller's type code.
Value nativeValue(const std::string& text, Oid oid) {
    switch (oid) {
        case kOidBool:
            return Value(text == "t" || text == "true");
        case kOidInt2:
        case kOidInt4:
        case kOidInt8:
        case kOidOid: {
            const long long n = integerText(text.c_str());
            if (oid == kOidInt2) return Value(static_cast<int16_t>(n));
            if (oid == kOidInt4) return Value(static_cast<int32_t>(n));
            return Value::key(n);
        }
        case kOidFloat4:
        case kOidFloat8:
            return Value(std::strtod(text.c_str(), nullptr));
        case kOidNumeric: {
            // Exact when it has at most four decimals (money columns are NUMERIC(19,4)).
            const size_t point = text.find('.');
            Money m;
            if ((point == std::string::npos || text.size() - point - 1 <= 4) && Money::parse(text, m))
                return Value(m);
            if (text == "NaN") badValue(text, "a number");
            return Value(std::strtod(text.c_str(), nullptr));
        }
        case kOidDate:
        case kOidTimestamp:
        case kOidTimestampTz:
            return Value(parseDateText(text));
        default:
            return Value(text);
    }
}

// The field converted to the caller's type code.
Value fieldValue(const std::string& text, Oid oid, int32_t type) {
    // The reads made most, straight (the same values as the general way below).
    if (type == dbtype::kText && plainText(oid)) return Value(text);
    if (type == dbtype::kMoney && oid == kOidNumeric) {
        Money m;
        if (Money::parse(text, m)) return Value(m);
    }
    const Value native = nativeValue(text, oid);
    switch (type) {
        case dbtype::kText:
            return Value(native.toText());
        case dbtype::kInt16:
            return Value(native.toInt16());
        case dbtype::kInt32:
            return Value(native.toInt32());
        case dbtype::kDouble:
            if (oid == kOidNumeric) return Value(std::strtod(text.c_str(), nullptr));
            return Value(native.toDouble());
        case dbtype::kMoney: {
            Money m;
            if (oid == kOidNumeric && Money::parse(text, m)) return Value(m);
            return Value(native.toMoney());
        }
        case dbtype::kDate:
            return Value(native.toDate());
        case dbtype::kBoolean:
            return Value(native.toBool());
        case dbtype::kKey:
        case dbtype::kStoredKey: {
            if (native.get<int16_t>() || native.get<int32_t>()) return Value::key(native.toInt32());
            if (const auto* d = native.get<double>()) {
                if (std::floor(*d) == *d && std::fabs(*d) < 9.2e18)
                    return Value::key(static_cast<int64_t>(*d));
                return native;
            }
            if (const auto* m = native.get<Money>()) {
                if (m->raw() % Money::kScale == 0) return Value::key(m->raw() / Money::kScale);
                return Value(m->toDouble());
            }
            return native;
        }
        default:
            return native;
    }
}

// One piece of a statement template: literal text, or a declared parameter.
struct Segment {
    std::string text;
    int parameter = -1;  // index into QueryDef::parameters, -1 for literal text
};

struct QueryDef {
    std::vector<Segment> segments;
    std::vector<QueryParameter> parameters;  // declarations, with the current values
    std::vector<int> slotParameter;          // $n (1-based, at n-1) -> declared parameter
    std::vector<int> parameterSlot;          // declared parameter -> $n, 0 when none
    bool verbatim = false;                   // a verbatim parameter appears in the text
    bool declareTypes = false;               // the server could not infer the parameter types
    bool reads = false;                      // the text (without verbatim values) only reads
    std::string text;                        // without verbatim parameters: the text sent
};

// The text sent to the server: parameters as $n, verbatim values spliced in.
std::string finalText(const QueryDef& q) {
    std::string sql;
    for (const auto& seg : q.segments) {
        if (seg.parameter < 0) {
            sql += seg.text;
        } else {
            const QueryParameter& p = q.parameters[seg.parameter];
            if (p.type == dbtype::kVerbatim) {
                sql += p.initial.toText();
            } else {
                sql += "$" + std::to_string(q.parameterSlot[seg.parameter]);
            }
        }
    }
    return sql;
}

// True when the text holds the word FOR or INTO (a locking clause or a
// SELECT INTO), in any letter case. Words are looked for anywhere in the
// text, also inside quotes, which only makes a read count as a write.
bool mayChange(const std::string& sql) {
    const std::string text = lower(sql);
    const auto word = [&](const char* w) {
        const size_t n = std::strlen(w);
        for (size_t p = text.find(w); p != std::string::npos; p = text.find(w, p + 1)) {
            const bool before =
                p == 0 || !(std::isalnum(static_cast<unsigned char>(text[p - 1])) || text[p - 1] == '_');
            const bool after = p + n >= text.size() ||
                               !(std::isalnum(static_cast<unsigned char>(text[p + n])) || text[p + n] == '_');
            if (before && after) return true;
        }
        return false;
    };
    return word("for") || word("into");
}

// True for a statement that changes nothing: a SELECT (or VALUES) without a
// locking clause (FOR UPDATE / SHARE / KEY ...) and without INTO. A function
// called in it is taken to change nothing either.
bool readsOnly(const std::string& sql) {
    const size_t first = sql.find_first_not_of(" \t\r\n(");
    if (first == std::string::npos) return false;
    const std::string start = lower(sql.substr(first, 6));
    return (start == "select" || start == "values") && !mayChange(sql);
}

// Splits a statement into literal text and declared parameters, numbering the
// parameters $1, $2, ... in order of first appearance. Raises for a name declared twice.
QueryDef parseStatement(const std::string& statement, const std::vector<QueryParameter>& parameters) {
    QueryDef q;
    for (size_t i = 0; i < parameters.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (equalsNoCase(parameters[i].name, parameters[j].name))
                throw Error(pgerrors::kUnknownParameter,
                            "Parameter '" + parameters[i].name + "' is declared twice.");
    q.parameters = parameters;
    q.parameterSlot.assign(parameters.size(), 0);
    std::string literal;
    size_t i = 0;
    while (i < statement.size()) {
        if (statement[i] == '[') {
            const size_t close = statement.find(']', i + 1);
            if (close != std::string::npos) {
                const std::string name = statement.substr(i + 1, close - i - 1);
                int found = -1;
                for (size_t p = 0; p < parameters.size() && found < 0; ++p)
                    if (equalsNoCase(parameters[p].name, name)) found = static_cast<int>(p);
                if (found >= 0) {
                    if (!literal.empty()) q.segments.push_back({std::move(literal), -1});
                    literal.clear();
                    q.segments.push_back({"", found});
                    if (parameters[found].type == dbtype::kVerbatim) {
                        q.verbatim = true;
                    } else if (q.parameterSlot[found] == 0) {
                        q.slotParameter.push_back(found);
                        q.parameterSlot[found] = static_cast<int>(q.slotParameter.size());
                    }
                    i = close + 1;
                    continue;
                }
            }
        }
        literal += statement[i++];
    }
    if (!literal.empty()) q.segments.push_back({std::move(literal), -1});
    q.reads = readsOnly(statement);
    if (!q.verbatim) q.text = finalText(q);
    return q;
}

// The texts of the parameter values in $n order.
void parameterTexts(const QueryDef& q, std::vector<std::optional<std::string>>& texts) {
    texts.clear();
    for (int p : q.slotParameter)
        texts.push_back(parameterText(q.parameters[p].initial, q.parameters[p].type));
}

std::vector<Oid> declaredOids(const QueryDef& q) {
    std::vector<Oid> types;
    for (int p : q.slotParameter) types.push_back(declaredOid(q.parameters[p].type));
    return types;
}

struct ResultSet {
    bool streaming = false;                // the connection is still delivering this result's rows
    ResultPtr current{nullptr, &PQclear};  // the current row (a one-row result); null at the end
    std::deque<ResultPtr> buffered;        // rows read ahead when the connection was needed
    std::optional<Error> pendingError;     // a failure met while reading ahead
    // The columns' names, and whether each is the first of its name (the one
    // a name finds); known from the first result. Columns are mostly read in
    // order, so the one after the last read is tried first.
    std::vector<std::string> columns;
    std::vector<bool> firstOfName;
    bool columnsKnown = false;
    size_t nextColumn = 0;

    // The column a name finds (the first of that name); -1 when none.
    int find(const std::string& column) {
        if (nextColumn < columns.size() && firstOfName[nextColumn] &&
            equalsNoCase(columns[nextColumn], column))
            return static_cast<int>(nextColumn++);
        for (size_t i = 0; i < columns.size(); ++i)
            if (equalsNoCase(columns[i], column)) {
                nextColumn = i + 1;
                return static_cast<int>(i);
            }
        return -1;
    }
};

struct CacheEntry {
    std::string name;
    std::list<std::string>::iterator lru;
};

struct SavepointEntry {
    std::string name;
    bool beganTransaction;
};

}  // namespace

int32_t sqlstateNumber(const std::string& sqlstate) {
    if (sqlstate.size() != 5) return -1;
    int32_t n = 0;
    for (char c : sqlstate) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return -1;
        n = n * 36 + d;
    }
    return n;
}

std::string redactUrl(const std::string& url) {
    std::string out = url;
    const size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        const size_t end = std::min(out.find_first_of("/?#", start), out.size());
        const size_t at = out.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start) {
            const size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    std::string low = lower(out);
    for (size_t p = low.find("password="); p != std::string::npos; p = low.find("password=", p + 1)) {
        const size_t v = p + 9;
        const size_t e = std::min(out.find_first_of("&# \t", v), out.size());
        out.replace(v, e - v, "***");
        low = lower(out);
    }
    return out;
}

struct PostgresDatabase::Impl {
    PGconn* conn = nullptr;
    std::string displayUrl;
    std::vector<std::string> secrets;  // texts scrubbed from every message

    std::map<int16_t, QueryDef> queries;
    std::map<int16_t, ResultSet> resultsets;
    int16_t nextHandle = 1;
    int16_t streamingHandle = 0;  // the result set the connection is delivering, 0 when none
    // Inner savepoints (see "Savepoints of statements" below).
    enum class Clean { None, Inner, Outer };
    bool innerSet = false;                // the inner savepoint is set (its RELEASE not yet sent)
    bool innerSavepointPrepared = false;  // its SAVEPOINT and RELEASE are prepared statements
    bool innerReleasePrepared = false;
    Clean clean = Clean::None;   // the savepoint no statement has changed anything after
    Clean target = Clean::None;  // the running statement's: what its failure rolls back to
    bool runningReads = false;   // the running statement only reads

    std::unordered_map<std::string, CacheEntry> statements;  // final text -> prepared name
    std::list<std::string> lru;                              // texts, most recently used first
    int64_t statementCounter = 0;
    uint64_t preparations = 0;
    uint64_t executions = 0;

    std::vector<SavepointEntry> savepoints;

    std::string scrub(std::string text) const {
        for (const auto& s : secrets)
            if (s.size() >= 3) replaceAll(text, s, "***");
        return text;
    }

    // Whether the connection is gone. A failure without the server's SQLSTATE
    // (an answer that is missing, a command that could not be sent) can come
    // before libpq has noticed that the server closed the connection, for it
    // keeps a failed write to itself until it reads: reading what is there
    // settles it.
    bool connectionLost() const {
        if (PQstatus(conn) == CONNECTION_BAD || PQsocket(conn) < 0) return true;
        return PQconsumeInput(conn) == 0 || PQstatus(conn) == CONNECTION_BAD;
    }

    Error serverError(const PGresult* r) const {
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string code = state ? state : connectionLost() ? "08006" : "XX000";
        std::string message = primary ? primary : oneLine(PQerrorMessage(conn));
        if (message.empty()) message = "unknown error";
        return Error(sqlstateNumber(code), scrub("PostgreSQL error " + code + ": " + message));
    }

    int16_t allocateHandle() {
        for (int tries = 0; tries < 32767; ++tries) {
            const int16_t h = nextHandle;
            nextHandle = static_cast<int16_t>(nextHandle == 32767 ? 1 : nextHandle + 1);
            if (!queries.count(h) && !resultsets.count(h)) return h;
        }
        throw Error(pgerrors::kTooManyHandles, "No free handle: every 16-bit handle is open.");
    }

    QueryDef& query(int16_t h) {
        auto it = queries.find(h);
        if (it == queries.end())
            throw Error(pgerrors::kBadHandle, "Query handle " + std::to_string(h) + " is not open.");
        return it->second;
    }

    ResultSet& resultset(int16_t h) {
        auto it = resultsets.find(h);
        if (it == resultsets.end())
            throw Error(pgerrors::kBadHandle, "Result set handle " + std::to_string(h) + " is not open.");
        return it->second;
    }

    // Runs a command without parameters and returns its result; raises on failure.
    ResultPtr command(const std::string& sql) {
        ResultPtr r = wrap(PQexec(conn, sql.c_str()));
        const ExecStatusType s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) throw serverError(r.get());
        return r;
    }

    // ---- Flights -----------------------------------------------------------
    // The commands of one step go out together and the adapter waits once for
    // their answers: a statement and what goes before it in libpq's pipeline
    // mode, closed by one sync; commands without parameters as one simple
    // query. After a failure the server skips the rest of the flight, so the
    // first failure is the one reported.

    enum class Outcome { Ok, Failed, Skipped };

    // The answer of the flight's next command; the first failure goes to error.
    Outcome readCommand(std::optional<Error>& error) {
        ResultPtr r = wrap(PQgetResult(conn));
        if (!r) {  // no answer at all: the connection is gone
            if (!error) error = serverError(nullptr);
            return Outcome::Failed;
        }
        const ExecStatusType s = PQresultStatus(r.get());
        Outcome out = Outcome::Ok;
        if (s == PGRES_PIPELINE_ABORTED) {
            out = Outcome::Skipped;
        } else if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
            out = Outcome::Failed;
            if (!error) error = serverError(r.get());
        }
        r.reset();
        while (PGresult* more = PQgetResult(conn)) PQclear(more);  // up to the command's end
        return out;
    }

    // Reads the flight's sync (or what a lost connection left in its place)
    // and leaves pipeline mode.
    void closeFlight(std::optional<Error>& error) {
        if (!pipelined) return;
        pipelined = false;
        for (int idle = 0; idle < 2;) {
            ResultPtr r = wrap(PQgetResult(conn));
            if (!r) {
                if (PQstatus(conn) == CONNECTION_BAD) break;
                ++idle;
                continue;
            }
            idle = 0;
            const ExecStatusType s = PQresultStatus(r.get());
            if (s == PGRES_PIPELINE_SYNC) break;
            if (s == PGRES_FATAL_ERROR && !error) error = serverError(r.get());
        }
        PQexitPipelineMode(conn);
    }

    void openFlight() {
        if (!PQenterPipelineMode(conn)) throw serverError(nullptr);
        pipelined = true;
    }
    bool pipelined = false;  // the flight being read was sent in pipeline mode

    // Queues a command without parameters; false when it cannot be sent.
    bool queue(const std::string& sql) {
        return PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    }

    // Runs commands without parameters in one round trip, as one simple
    // query: the server runs them in order and stops at the first that fails,
    // whose error is returned.
    std::optional<Error> flight(std::initializer_list<std::string> commands) {
        std::string sql;
        for (const auto& c : commands) sql += (sql.empty() ? "" : "; ") + c;
        try {
            command(sql);
        } catch (const Error& e) {
            return e;
        }
        return std::nullopt;
    }

    // ---- Savepoints of statements --------------------------------------------
    // Inside a transaction PostgreSQL refuses every statement after a failed
    // one, so a statement runs where a failure can be rolled back to: a
    // savepoint after which nothing has changed (clean). That is the
    // savepoint the component set last, while no statement has written since,
    // or else the inner savepoint, set in the statement's own flight (with
    // the RELEASE of the inner savepoint before it). A read (a SELECT that
    // locks nothing and writes nothing, see readsOnly) changes nothing, so the
    // clean savepoint stays clean after it and the next statement needs none
    // of its own; a failure rolls back to the clean savepoint, which undoes
    // the failed statement alone, and the savepoint stays set and clean. The
    // inner savepoint is released with the next command that sets it again,
    // or with the component's next savepoint command (a RELEASE or ROLLBACK TO
    // of an enclosing savepoint, or the end of the transaction, takes it along).

    std::string cleanName() const {
        if (clean == Clean::Outer) return "\"" + savepoints.back().name + "\"";
        return kStatementSavepoint;
    }

    // Queues the inner savepoint's SAVEPOINT (set) or RELEASE, prepared
    // statements of the connection.
    bool queueInner(bool set) {
        return PQsendQueryPrepared(conn, set ? kInnerSavepoint : kInnerRelease, 0, nullptr, nullptr, nullptr,
                                   0) == 1;
    }

    // The statement has ended: after a success, a write leaves no clean
    // savepoint; after a failure, the adapter rolls back to the statement's
    // clean savepoint, which stays set and clean. Raises only when the
    // connection fails.
    void endStatement(bool succeeded) {
        const Clean t = target;
        target = Clean::None;
        if (t == Clean::None) return;
        if (succeeded) {
            if (!runningReads) clean = Clean::None;
            return;
        }
        clean = t;
        if (auto error = flight({"ROLLBACK TO SAVEPOINT " + cleanName()})) {
            clean = Clean::None;
            throw *error;
        }
    }

    // Forgets the inner savepoint and the clean one: the component's savepoint
    // command or the end of the transaction that goes out next takes them along.
    void forgetInner() {
        innerSet = false;
        clean = Clean::None;
    }

    // Reads the next result of the streaming statement into rs: a row (true), or
    // the end of the statement (false), which ends the stream. A failure ends the
    // stream too and is returned in error.
    bool readStreamRow(ResultSet& rs, ResultPtr& row, std::optional<Error>& error) {
        for (;;) {
            ResultPtr r = wrap(PQgetResult(conn));
            if (!r) {
                finishStream(rs, error);
                return false;
            }
            const ExecStatusType s = PQresultStatus(r.get());
            if (s == PGRES_SINGLE_TUPLE) {
                noteColumns(rs, r.get());
                row = std::move(r);
                return true;
            }
            if (s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK) {
                noteColumns(rs, r.get());
                continue;  // the end marker; PQgetResult returns null next
            }
            if (!error) error = serverError(r.get());
        }
    }

    void finishStream(ResultSet& rs, std::optional<Error>& error) {
        rs.streaming = false;
        streamingHandle = 0;
        closeFlight(error);
        endStatement(!error.has_value());
    }

    static void noteColumns(ResultSet& rs, const PGresult* r) {
        if (rs.columnsKnown) return;
        rs.columnsKnown = true;
        const int n = PQnfields(r);
        for (int i = 0; i < n; ++i) {
            rs.columns.emplace_back(PQfname(r, i));
            bool first = true;
            for (int j = 0; j < i && first; ++j) first = !equalsNoCase(rs.columns[j], rs.columns[i]);
            rs.firstOfName.push_back(first);
        }
    }

    // Before any other use of the connection: reads the rest of a streaming
    // result set into its buffer.
    void drain() {
        if (streamingHandle == 0) return;
        ResultSet& rs = resultsets.at(streamingHandle);
        std::optional<Error> error;
        ResultPtr row{nullptr, &PQclear};
        while (readStreamRow(rs, row, error)) rs.buffered.push_back(std::move(row));
        if (error) rs.pendingError = error;
    }

    // Before anything the adapter does not send itself (a host's script):
    // releases the inner savepoint; no savepoint counts as clean after it.
    void releaseInner() {
        clean = Clean::None;
        if (!innerSet) return;
        innerSet = false;
        command(std::string("RELEASE SAVEPOINT ") + kStatementSavepoint);
    }

    // Sends a component statement as one flight, with what goes before it:
    // inside a transaction without a clean savepoint, the inner savepoint (and
    // the RELEASE of the one set before); the DEALLOCATE and PREPARE a cache
    // miss needs. A fixed text runs as a prepared statement kept in the cache;
    // a text holding verbatim values runs unnamed (parsed with its run, never
    // kept). Typed sends the declared parameter types. Reads the answers before
    // the statement's own: a failure among them is raised (after rolling back
    // to the statement's clean savepoint when it has one). Otherwise returns
    // with the statement's answer next on the connection (in single-row mode
    // when rows is set) and the flight open.
    void sendStatement(const QueryDef& q, bool typed, bool rows) {
        drain();
        const bool transaction = PQtransactionStatus(conn) == PQTRANS_INTRANS;
        if (!transaction) forgetInner();
        parameterTexts(q, texts);
        if (q.verbatim) spliced = finalText(q);
        const std::string& sql = q.verbatim ? spliced : q.text;
        runningReads = rows && q.reads;  // Execute counts as a write
        if (runningReads && q.verbatim)
            for (const auto& p : q.parameters)
                if (p.type == dbtype::kVerbatim && mayChange(p.initial.toText())) runningReads = false;
        values.clear();
        for (const auto& t : texts) values.push_back(t ? t->c_str() : nullptr);
        const int n = static_cast<int>(values.size());
        const std::vector<Oid> types = typed ? declaredOids(q) : std::vector<Oid>{};
        const Oid* typeList = typed ? types.data() : nullptr;

        std::string name, victim;
        bool prepare = false;
        if (!q.verbatim) {
            auto it = statements.find(sql);
            if (it != statements.end()) {
                lru.splice(lru.begin(), lru, it->second.lru);
                name = it->second.name;
            } else {
                if (statements.size() >= kStatementCacheSize && !lru.empty()) {
                    auto old = statements.find(lru.back());
                    victim = old->second.name;
                    statements.erase(old);
                    lru.pop_back();
                }
                name = "rating_s" + std::to_string(++statementCounter);
                prepare = true;
            }
        }

        enum class Step { PrepareRelease, PrepareSavepoint, Release, Savepoint, Deallocate, Prepare };
        Step steps[6];
        size_t queued = 0;
        std::optional<Error> error;
        const auto add = [&](bool sent, Step step) {
            if (!sent && !error) error = serverError(nullptr);
            if (sent) steps[queued++] = step;
            return sent;
        };
        // A statement with nothing to go before it is sent on its own.
        const bool inner = transaction && clean == Clean::None;
        if (inner || prepare || !victim.empty()) openFlight();
        bool ok = true;
        target = transaction ? clean : Clean::None;
        if (inner) {
            // The inner savepoint's two commands are prepared in the first flight that needs them.
            if (!innerReleasePrepared)
                ok = add(PQsendPrepare(conn, kInnerRelease,
                                       (std::string("RELEASE SAVEPOINT ") + kStatementSavepoint).c_str(), 0,
                                       nullptr) == 1,
                         Step::PrepareRelease);
            if (ok && !innerSavepointPrepared)
                ok = add(
                    PQsendPrepare(conn, kInnerSavepoint,
                                  (std::string("SAVEPOINT ") + kStatementSavepoint).c_str(), 0, nullptr) == 1,
                    Step::PrepareSavepoint);
            if (ok && innerSet) ok = add(queueInner(false), Step::Release);
            if (ok) ok = add(queueInner(true), Step::Savepoint);
        }
        if (ok && !victim.empty()) ok = add(queue("DEALLOCATE " + victim), Step::Deallocate);
        if (ok && prepare)
            ok = add(PQsendPrepare(conn, name.c_str(), sql.c_str(), n, typeList) == 1, Step::Prepare);
        if (ok) {
            ok = name.empty()
                     ? PQsendQueryParams(conn, sql.c_str(), n, typeList, values.data(), nullptr, nullptr,
                                         0) == 1
                     : PQsendQueryPrepared(conn, name.c_str(), n, values.data(), nullptr, nullptr, 0) == 1;
            if (!ok && !error) error = serverError(nullptr);
        }
        if (pipelined && (queued > 0 || ok) && !PQpipelineSync(conn) && !error) error = serverError(nullptr);
        for (size_t i = 0; i < queued; ++i) {
            if (readCommand(error) != Outcome::Ok) continue;
            switch (steps[i]) {
                case Step::PrepareRelease:
                    innerReleasePrepared = true;
                    break;
                case Step::PrepareSavepoint:
                    innerSavepointPrepared = true;
                    break;
                case Step::Release:
                    innerSet = false;
                    break;
                case Step::Savepoint:
                    innerSet = true;
                    clean = target = Clean::Inner;
                    break;
                case Step::Deallocate:
                    break;
                case Step::Prepare:
                    ++preparations;
                    lru.push_front(sql);
                    statements.emplace(sql, CacheEntry{name, lru.begin()});
                    break;
            }
        }
        if (!error) {
            if (rows) PQsetSingleRowMode(conn);
            return;
        }
        if (ok) readCommand(error);  // the statement, skipped
        closeFlight(error);
        try {
            endStatement(false);
        } catch (...) {
        }
        throw *error;
    }

    // Runs a statement that returns no rows to read (Execute).
    void runExecute(const QueryDef& q, bool typed) {
        sendStatement(q, typed, false);
        std::optional<Error> error;
        readCommand(error);
        closeFlight(error);
        if (error) {
            try {
                endStatement(false);
            } catch (...) {
            }
            throw *error;
        }
        endStatement(true);
    }

    // Runs a query into the result set h, up to its first row.
    void runQuery(const QueryDef& q, int16_t h, bool typed) {
        sendStatement(q, typed, true);
        ResultSet& rs = resultsets[h];
        rs.streaming = true;
        streamingHandle = h;
        std::optional<Error> error;
        ResultPtr row{nullptr, &PQclear};
        bool got = false;
        try {
            got = readStreamRow(rs, row, error);
        } catch (...) {
            resultsets.erase(h);
            streamingHandle = 0;
            throw;
        }
        if (error) {
            // readStreamRow already ended the stream and its inner savepoint.
            resultsets.erase(h);
            throw *error;
        }
        if (got) rs.current = std::move(row);
    }

    // Runs run(typed) and, when the server cannot infer a parameter's type,
    // once more with the declared types, which the query then keeps sending.
    template <typename Run>
    void withTypes(QueryDef& q, Run&& run) {
        ++executions;
        try {
            run(q.declareTypes);
        } catch (const Error& e) {
            bool typeError = false;
            for (const char* state : kParameterTypeErrors)
                typeError = typeError || e.number() == sqlstateNumber(state);
            if (q.declareTypes || !typeError) throw;
            q.declareTypes = true;
            run(true);
        }
    }

    std::string spliced;                            // scratch: a text with its verbatim values
    std::vector<std::optional<std::string>> texts;  // scratch: the parameter texts of a run
    std::vector<const char*> values;                // and their pointers
};

PostgresDatabase::PostgresDatabase(const std::string& url) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.displayUrl = redactUrl(url);
    d.secrets = urlPasswords(url);
    if (const char* env = std::getenv("PGPASSWORD")) d.secrets.emplace_back(env);
    d.conn = PQconnectdb(url.c_str());
    if (!d.conn || PQstatus(d.conn) != CONNECTION_OK) {
        std::string reason = d.conn ? oneLine(PQerrorMessage(d.conn)) : "out of memory";
        if (d.conn) PQfinish(d.conn);
        d.conn = nullptr;
        throw Error(sqlstateNumber("08001"),
                    d.scrub("PostgreSQL error 08001: cannot connect to " + d.displayUrl + ": " + reason));
    }
    PQsetNoticeProcessor(
        d.conn, [](void*, const char*) {}, nullptr);
    try {
        d.command("SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3; SET client_encoding = 'UTF8'");
    } catch (...) {
        PQfinish(d.conn);
        d.conn = nullptr;
        throw;
    }
}

PostgresDatabase::~PostgresDatabase() {
    if (impl_ && impl_->conn) PQfinish(impl_->conn);  // an open transaction is rolled back by the server
}

int16_t PostgresDatabase::BuildQuery(int16_t, const std::string& statement,
                                     const std::vector<QueryParameter>& parameters) {
    Impl& d = *impl_;
    QueryDef q = parseStatement(statement, parameters);
    const int16_t h = d.allocateHandle();
    d.queries.emplace(h, std::move(q));
    return h;
}

void PostgresDatabase::SetParameter(int16_t query, const std::string& name, const Value& value) {
    QueryDef& q = impl_->query(query);
    for (auto& p : q.parameters)
        if (equalsNoCase(p.name, name)) {
            p.initial = value;
            return;
        }
    throw Error(pgerrors::kUnknownParameter, "Parameter '" + name + "' is not declared.");
}

int16_t PostgresDatabase::Query(int32_t, int16_t query) {
    Impl& d = *impl_;
    QueryDef& q = d.query(query);
    const int16_t h = d.allocateHandle();
    d.withTypes(q, [&](bool typed) { d.runQuery(q, h, typed); });
    return h;
}

bool PostgresDatabase::Eof(int16_t resultset) { return impl_->resultset(resultset).current == nullptr; }

namespace {
// The current row and the column a name finds; raises for an unknown column,
// then for no current row.
std::pair<const PGresult*, int> currentField(ResultSet& rs, const std::string& column) {
    const int i = rs.find(column);
    if (i < 0) throw Error(pgerrors::kUnknownColumn, "No column '" + column + "' in the result set.");
    if (!rs.current) throw Error(pgerrors::kNoCurrentRow, "The result set has no current row.");
    return {rs.current.get(), i};
}

Value fieldAt(const PGresult* r, int i, int32_t type) {
    if (PQgetisnull(r, 0, i)) return Value::null();
    return fieldValue(PQgetvalue(r, 0, i), PQftype(r, i), type);
}
}  // namespace

Value PostgresDatabase::GetField(int16_t resultset, const std::string& column, int32_t type) {
    const auto [r, i] = currentField(impl_->resultset(resultset), column);
    return fieldAt(r, i, type);
}

void PostgresDatabase::GetText(int16_t resultset, const std::string& column, std::string& text) {
    const auto [r, i] = currentField(impl_->resultset(resultset), column);
    if (!PQgetisnull(r, 0, i) && plainText(PQftype(r, i))) {
        text.assign(PQgetvalue(r, 0, i));
        return;
    }
    text = fieldAt(r, i, dbtype::kText).toText();
}

int32_t PostgresDatabase::GetInt32(int16_t resultset, const std::string& column) {
    const auto [r, i] = currentField(impl_->resultset(resultset), column);
    const Oid oid = PQftype(r, i);
    if (!PQgetisnull(r, 0, i) && (oid == kOidInt2 || oid == kOidInt4)) {
        const long long n = integerText(PQgetvalue(r, 0, i));
        return oid == kOidInt2 ? static_cast<int16_t>(n) : static_cast<int32_t>(n);
    }
    return fieldAt(r, i, dbtype::kInt32).toInt32();
}

void PostgresDatabase::MoveNext(int16_t resultset) {
    Impl& d = *impl_;
    ResultSet& rs = d.resultset(resultset);
    if (!rs.current) throw Error(pgerrors::kNoCurrentRow, "The result set has no current row.");
    rs.current.reset();
    if (!rs.buffered.empty()) {
        rs.current = std::move(rs.buffered.front());
        rs.buffered.pop_front();
        return;
    }
    if (rs.pendingError) {
        Error e = *rs.pendingError;
        rs.pendingError.reset();
        throw e;
    }
    if (!rs.streaming) return;
    std::optional<Error> error;
    ResultPtr row{nullptr, &PQclear};
    if (d.readStreamRow(rs, row, error)) rs.current = std::move(row);
    if (error) throw *error;
}

void PostgresDatabase::Execute(int16_t query) {
    Impl& d = *impl_;
    QueryDef& q = d.query(query);
    d.withTypes(q, [&](bool typed) { d.runExecute(q, typed); });
}

void PostgresDatabase::CloseResultset(int16_t resultset, bool) {
    Impl& d = *impl_;
    if (resultset == 0) return;
    auto it = d.resultsets.find(resultset);
    if (it == d.resultsets.end())
        throw Error(pgerrors::kBadHandle, "Result set handle " + std::to_string(resultset) + " is not open.");
    if (d.streamingHandle == resultset) {
        // Read and drop the rows left; a failure among them only ends the statement.
        std::optional<Error> error;
        ResultPtr row{nullptr, &PQclear};
        try {
            while (d.readStreamRow(it->second, row, error)) row.reset();
        } catch (...) {
            d.resultsets.erase(resultset);
            throw;
        }
    }
    d.resultsets.erase(resultset);
}

void PostgresDatabase::CloseQuery(int16_t query, bool) {
    if (query == 0) return;
    if (!impl_->queries.erase(query))
        throw Error(pgerrors::kBadHandle, "Query handle " + std::to_string(query) + " is not open.");
}

namespace {
// Savepoint names are plain identifiers, sent quoted (so letter case counts).
std::string quoteSavepoint(const std::string& name) {
    bool ok = !name.empty() && name.size() <= 63 &&
              (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_');
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok) throw Error(pgerrors::kSavepoint, "Invalid savepoint name '" + name + "'.");
    return "\"" + name + "\"";
}
}  // namespace

void PostgresDatabase::Savepoint(const std::string& name) {
    Impl& d = *impl_;
    const std::string quoted = quoteSavepoint(name);
    d.drain();
    const bool begin = PQtransactionStatus(d.conn) == PQTRANS_IDLE;
    // One flight: the inner savepoint's RELEASE or the BEGIN, then the savepoint.
    std::string before;
    if (d.innerSet && !begin)
        before = std::string("RELEASE SAVEPOINT ") + kStatementSavepoint;
    else if (begin)
        before = "BEGIN ISOLATION LEVEL REPEATABLE READ";
    d.forgetInner();
    std::optional<Error> error =
        before.empty() ? d.flight({"SAVEPOINT " + quoted}) : d.flight({before, "SAVEPOINT " + quoted});
    if (error) {
        if (begin && PQtransactionStatus(d.conn) != PQTRANS_IDLE) {
            try {
                d.command("ROLLBACK");
            } catch (...) {
            }
        }
        throw *error;
    }
    d.savepoints.push_back({name, begin});
    d.clean = Impl::Clean::Outer;  // nothing has changed since it was set
}

namespace {
// Removes the named savepoint (the latest of that name) and those set after it;
// returns whether it began the transaction. Raises for a name not set here.
bool popSavepoint(std::vector<SavepointEntry>& stack, const std::string& name) {
    for (size_t i = stack.size(); i-- > 0;) {
        if (stack[i].name == name) {
            const bool began = stack[i].beganTransaction;
            stack.resize(i);
            return began;
        }
    }
    throw Error(pgerrors::kSavepoint, "no such savepoint: " + name);
}
}  // namespace

void PostgresDatabase::ReleaseSavepoint(const std::string& name) {
    Impl& d = *impl_;
    const std::string quoted = quoteSavepoint(name);
    d.drain();
    const bool began = popSavepoint(d.savepoints, name);
    d.forgetInner();  // the inner savepoint, set after this one, is released with it
    std::optional<Error> error = began ? d.flight({"RELEASE SAVEPOINT " + quoted, "COMMIT"})
                                       : d.flight({"RELEASE SAVEPOINT " + quoted});
    if (error) {
        if (began && PQtransactionStatus(d.conn) != PQTRANS_IDLE) {
            try {
                d.command("ROLLBACK");
            } catch (...) {
            }
        }
        throw *error;
    }
}

void PostgresDatabase::RollbackToSavepoint(const std::string& name) {
    Impl& d = *impl_;
    const std::string quoted = quoteSavepoint(name);
    d.drain();
    const bool began = popSavepoint(d.savepoints, name);
    d.forgetInner();  // the inner savepoint, set after this one, ends with it
    if (began) {
        d.command("ROLLBACK");
        return;
    }
    if (auto error = d.flight({"ROLLBACK TO SAVEPOINT " + quoted, "RELEASE SAVEPOINT " + quoted}))
        throw *error;
}

void PostgresDatabase::executeScript(const std::string& sql) {
    impl_->drain();
    impl_->releaseInner();
    impl_->command(sql);
}

uint64_t PostgresDatabase::preparedStatementCount() const { return impl_->preparations; }
uint64_t PostgresDatabase::executedStatementCount() const { return impl_->executions; }
size_t PostgresDatabase::openHandleCount() const { return impl_->queries.size() + impl_->resultsets.size(); }
size_t PostgresDatabase::cachedStatementCount() const { return impl_->statements.size(); }
bool PostgresDatabase::inTransaction() const { return PQtransactionStatus(impl_->conn) != PQTRANS_IDLE; }
const std::string& PostgresDatabase::displayUrl() const { return impl_->displayUrl; }

void PostgresDatabase::traceProtocol(std::FILE* out) {
    if (out) {
        PQtrace(impl_->conn, out);
        PQsetTraceFlags(impl_->conn, PQTRACE_SUPPRESS_TIMESTAMPS);
    } else {
        PQuntrace(impl_->conn);
    }
}

PostgresStatement postgresStatement(const std::string& statement,
                                    const std::vector<QueryParameter>& parameters) {
    const QueryDef q = parseStatement(statement, parameters);
    PostgresStatement out;
    out.text = finalText(q);
    parameterTexts(q, out.values);
    for (Oid t : declaredOids(q)) out.declaredTypes.push_back(t);
    out.textChanges = q.verbatim;
    return out;
}

uint64_t roundTripsInTrace(const std::string& trace) {
    // Each line starts with the direction: F (client) or B (server).
    uint64_t trips = 0;
    char last = 0;
    bool lineStart = true;
    for (const char c : trace) {
        if (lineStart && (c == 'F' || c == 'B')) {
            if (c == 'B' && last == 'F') ++trips;
            last = c;
        }
        lineStart = c == '\n';
    }
    return trips;
}

bool isParameterTypeError(const std::string& sqlstate) {
    for (const char* state : kParameterTypeErrors)
        if (sqlstate == state) return true;
    return false;
}

std::shared_ptr<Database> openPostgresDatabase(const std::string& url) {
    return std::make_shared<PostgresDatabase>(url);
}

}  // namespace rating
