// SqliteDatabase: the database object contract over the SQLite C API
// (statement expansion and binding, cached statements, result-set cursors,
// type-coded field reads, savepoints).
#include "db/SqliteDatabase.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace rating {
namespace {

// The limit counts idle statements only. Statements held by open result sets come on top of it,
// and those kept in commands_ are not counted at all.
constexpr size_t kCacheLimit = 64;
constexpr int kBusyTimeoutMs = 5000;

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char holding a non-ASCII byte can have.
std::string fold(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isMemoryPath(const std::string& path) {
    return path.empty() || path == ":memory:" || path.rfind("file::memory:", 0) == 0;
}

// A null pointer counts as blank. acquire uses this on the text SQLite left unparsed after the
// first statement: "SELECT 1; " passes, while "SELECT 1; SELECT 2" does not.
bool isBlank(const char* s) {
    for (; s && *s; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s))) return false;
    return true;
}

// ReleaseSavepoint and RollbackToSavepoint accept only names that Savepoint has listed, so the
// names that savepointCommand puts between double quotes have passed this test. "_a1" is accepted;
// "2nd", "a b" and a name of 65 characters are not.
bool isSavepointName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The column's text as SQLite holds it (empty when SQLite gives none).
std::string_view columnView(sqlite3_stmt* stmt, int i) {
    // The text must be asked for before its length: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the size of the converted form. The view points into
    // SQLite's memory and ends with the next step, reset or conversion of the column, so callers
    // copy from it at once.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i))) : std::string_view();
}

std::string columnText(sqlite3_stmt* stmt, int i) { return std::string(columnView(stmt, i)); }

// Raises instead of wrapping: 2147483647 passes, 2147483648 raises an overflow.
int32_t checkedInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) raiseOverflow();
    return static_cast<int32_t>(v);
}

// Converts a stored integer to the type asked for. Narrowing is range checked, so 40000 read as a
// 16-bit integer raises an overflow instead of turning negative.
Value integerValue(int64_t v, int32_t type) {
    switch (type) {
        case dbtype::kInt16:
            if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
                raiseOverflow();
            return Value(static_cast<int16_t>(v));
        case dbtype::kInt32:
            return Value(checkedInt32(v));
        case dbtype::kDouble:
            // A double holds integers exactly up to 2^53; larger ones are rounded here.
            return Value(static_cast<double>(v));
        case dbtype::kMoney:
            return Value(Money::fromInteger(v));
        case dbtype::kDate:
            return Value(Date(static_cast<double>(v)));
        case dbtype::kBoolean:
            return Value(v != 0);
        case dbtype::kText:
        case dbtype::kVerbatim:
            return Value(std::to_string(v));
        default:  // keys and values as stored
            return Value::key(v);
    }
}

// The integer cases go through Value's own conversions, so rounding and range checks stay in one
// place instead of being a plain cast that drops the fraction.
Value realValue(sqlite3_stmt* stmt, int i, int32_t type) {
    const double d = sqlite3_column_double(stmt, i);
    switch (type) {
        case dbtype::kInt16:
            return Value(Value(d).toInt16());
        case dbtype::kInt32:
            return Value(Value(d).toInt32());
        case dbtype::kMoney: {
            // SQLite keeps a NUMERIC fraction as a real; its 15-digit text is
            // the decimal that was stored.
            Money m;
            if (Money::parse(columnText(stmt, i), m)) return Value(m);
            // Reached when the column's text does not parse as a decimal; the amount then comes
            // from the binary value.
            return Value(Money::fromDouble(d));
        }
        case dbtype::kDate:
            return Value(Date(d));
        case dbtype::kBoolean:
            return Value(d != 0.0);
        case dbtype::kText:
        case dbtype::kVerbatim:
            return Value(formatNumber(d));
        default:
            return Value(d);
    }
}

// Serves text columns and, through the default case of columnValue, blobs. The conversions work on
// a copy of s; the default case moves the string out, so nothing may read s after it.
Value textValue(std::string&& s, int32_t type) {
    switch (type) {
        case dbtype::kInt16:
            return Value(Value(s).toInt16());
        case dbtype::kInt32:
            return Value(Value(s).toInt32());
        case dbtype::kDouble:
            return Value(Value(s).toDouble());
        case dbtype::kMoney: {
            Money m;
            if (!Money::parse(s, m)) raiseTypeMismatch();
            return Value(m);
        }
        case dbtype::kDate: {
            Date d;
            // The ISO form is tried first because that is what bind writes for dates; other
            // spellings are left to Value's conversion.
            if (Date::parseIso(s, d)) return Value(d);
            return Value(Value(s).toDate());
        }
        case dbtype::kBoolean:
            return Value(Value(s).toBool());
        default:
            return Value(std::move(s));
    }
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path) : displayName_(path) {
    // Two process-wide settings (see the header), possible only before SQLite
    // is initialised: when the host has initialised it already, the host's stand.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1);
        return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    }();
    (void)configured;
    // NOMUTEX leaves out SQLite's lock on the connection, which is why an object must be used by
    // one thread at a time. The URI flag lets a path be given as a "file:" URI.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a connection that holds the message and must be
        // closed. It is null when SQLite could not allocate it, and the message then comes from
        // the code alone. The Error is built before the close, which ends the life of that
        // message.
        Error e(rc, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        sqlite3_close(db_);
        db_ = nullptr;
        throw e;
    }
    sqlite3_extended_result_codes(db_, 1);
    try {
        check(sqlite3_busy_timeout(db_, kBusyTimeoutMs));
        if (!isMemoryPath(path)) executeScript("PRAGMA journal_mode=WAL");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection
        // has to be closed here.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

// Statements are finalized in the body, while the members still exist: SQLite holds pointers into
// the texts of each Prepared until then. Result sets still open are covered as well, since their
// statements stay listed in statements_ while in use.
SqliteDatabase::~SqliteDatabase() {
    for (auto& [sql, stmt] : commands_) sqlite3_finalize(stmt);
    for (auto& [sql, prepared] : statements_)
        for (auto& p : prepared) sqlite3_finalize(p->stmt);
    sqlite3_close_v2(db_);
}

// Reads the connection's last error, so it must be called before any other SQLite call on the
// connection replaces that error.
void SqliteDatabase::raise() const { throw Error(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)); }

void SqliteDatabase::check(int rc) const {
    if (rc != SQLITE_OK) raise();
}

// Counts on from the last handle and wraps from 32767 to 1, so a closed number is not handed out
// again at once. The handle is not reserved: the caller must put it in its table before asking for
// another.
int16_t SqliteDatabase::nextHandle() {
    for (int tries = 0; tries < std::numeric_limits<int16_t>::max(); ++tries) {
        lastHandle_ = lastHandle_ == std::numeric_limits<int16_t>::max()
                          ? int16_t{1}
                          : static_cast<int16_t>(lastHandle_ + 1);
        const auto h = static_cast<size_t>(lastHandle_);
        const bool query = h < queries_.size() && queries_[h];
        // Looking at one slot is enough, because placeResultset keeps every open result set in its
        // own slot. With 16 slots, handle 17 shares slot 1 with handle 1, so the stored number has
        // to be compared too.
        const ResultsetState* slot = resultsetSlot(lastHandle_);
        const bool resultset = slot->statement && slot->handle == lastHandle_;
        if (!query && !resultset) return lastHandle_;
    }
    throw Error(SQLITE_FULL, "No free handle: every 16-bit handle is open.");
}

// The reference stays valid when queries_ grows, since the table holds pointers; it ends when the
// query is closed.
SqliteDatabase::QueryState& SqliteDatabase::queryState(int16_t query) {
    const auto h = static_cast<size_t>(query);  // a negative handle is out of range too
    if (h >= queries_.size() || !queries_[h])
        throw Error(SQLITE_MISUSE, "Query handle " + std::to_string(query) + " is not open.");
    return *queries_[h];
}

// The stored handle must match, or a stale handle 17 would reach the result set open as handle 1
// in a table of 16 slots. The reference points into the table itself and must not be kept across
// placeResultset, which may rebuild it.
SqliteDatabase::ResultsetState& SqliteDatabase::resultsetState(int16_t resultset) {
    ResultsetState* slot = resultset > 0 ? resultsetSlot(resultset) : nullptr;
    if (!slot || !slot->statement || slot->handle != resultset)
        throw Error(SQLITE_MISUSE, "Result set handle " + std::to_string(resultset) + " is not open.");
    return *slot;
}

void SqliteDatabase::placeResultset(const ResultsetState& rs) {
    // The test is repeated after growing, because the new handle can still collide. With handle 1
    // open, handle 33 maps to slot 1 of 16 and again to slot 1 of 32; at 64 slots it gets slot 33
    // and the loop ends.
    while (resultsetSlot(rs.handle)->statement) {
        // Taken by another open handle: double the table and place the open ones again.
        std::vector<ResultsetState> open;
        for (const ResultsetState& r : resultsets_)
            if (r.statement) open.push_back(r);
        size_t size = resultsets_.size();
        for (bool placed = false; !placed;) {
            size *= 2;
            resultsets_.assign(size, ResultsetState{});
            placed = true;
            // The new result set is not among the open ones yet. If two open ones collide at this
            // size, the attempt is dropped and the next doubling starts from an empty table, using
            // the copies in open.
            for (const ResultsetState& r : open) {
                ResultsetState* slot = resultsetSlot(r.handle);
                if (slot->statement) {
                    placed = false;
                    break;
                }
                *slot = r;
            }
        }
    }
    *resultsetSlot(rs.handle) = rs;
}

int16_t SqliteDatabase::BuildQuery(int16_t, const std::string& statement,
                                   const std::vector<QueryParameter>& parameters) {
    QueryState q{statement, parameters, {}, {}, {}, false, {}};
    for (const auto& p : q.parameters) q.foldedNames.push_back(fold(p.name));
    // Names that differ only in case count as the same. Without this refusal a "[Name]" in the
    // text could mean either parameter, and the later one could never be reached by the lookup
    // below.
    for (size_t i = 0; i < q.parameters.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (q.foldedNames[i] == q.foldedNames[j])
                throw Error(SQLITE_RANGE, "Parameter '" + q.parameters[i].name + "' is declared twice.");
    // Split the text in one pass: spliced text is never scanned again.
    const std::string& text = q.text;
    size_t pos = 0;
    // Adds a literal stretch, joining it to the previous piece when the two touch, so a bracket
    // left alone does not split the text. Pieces hold offsets, not pointers, and so stay right
    // when q is moved to the heap.
    auto literal = [&](size_t from, size_t length) {
        if (length == 0) return;
        if (!q.pieces.empty() && q.pieces.back().parameter < 0 &&
            q.pieces.back().from + q.pieces.back().length == from)
            q.pieces.back().length += length;
        else
            q.pieces.push_back(TextPiece{from, length, -1});
    };
    while (pos < text.size()) {
        const size_t open = text.find('[', pos);
        if (open == std::string::npos) {
            literal(pos, text.size() - pos);
            break;
        }
        const size_t close = text.find(']', open + 1);
        if (close == std::string::npos) {
            literal(pos, text.size() - pos);
            break;
        }
        // The name runs to the first closing bracket. With Id declared first, "[a[Id]]" gives the
        // name "a[Id", which is unknown; one bracket is kept and the scan resumes behind it, finds
        // "[Id]" and yields "[a?1]".
        const std::string name = fold(text.substr(open + 1, close - open - 1));
        size_t k = 0;
        while (k < q.parameters.size() && q.foldedNames[k] != name) ++k;
        literal(pos, open - pos);
        if (k == q.parameters.size()) {
            literal(open, 1);  // not a declared name: left alone
            pos = open + 1;
            continue;
        }
        q.pieces.push_back(TextPiece{0, 0, static_cast<int>(k)});
        if (q.parameters[k].type == dbtype::kVerbatim) q.verbatim = true;
        pos = close + 1;
    }
    // A parameter used several times is listed once, since its markers share one number; a
    // declared parameter that the text never names is not bound at all.
    std::vector<bool> used(q.parameters.size(), false);
    for (const TextPiece& piece : q.pieces)
        if (piece.parameter >= 0 &&
            q.parameters[static_cast<size_t>(piece.parameter)].type != dbtype::kVerbatim)
            used[static_cast<size_t>(piece.parameter)] = true;
    for (size_t k = 0; k < used.size(); ++k)
        if (used[k]) q.bound.push_back(static_cast<int>(k));
    if (!q.verbatim) {
        for (const TextPiece& piece : q.pieces) {
            if (piece.parameter < 0) {
                q.expanded.append(text, piece.from, piece.length);
            } else {
                q.expanded += '?';
                // Markers carry the declared position, counted from 1, not the order in the text.
                // With A and B declared, "x=[B] AND y=[A] AND z=[B]" becomes "x=?2 AND y=?1 AND
                // z=?2", and two values are bound.
                q.expanded += std::to_string(piece.parameter + 1);
            }
        }
    }
    // The handle is taken after all checks, so a refused text leaves no query open.
    const int16_t h = nextHandle();
    const auto slot = static_cast<size_t>(h);
    if (queries_.size() <= slot) queries_.resize(slot + 1);
    queries_[slot] = std::make_unique<QueryState>(std::move(q));
    ++openQueries_;
    return h;
}

// Stores the value only; it is bound at the next run. A result set already open keeps the values
// it was started with, and a parameter not set again keeps its value from run to run.
void SqliteDatabase::SetParameter(int16_t query, const std::string& name, const Value& value) {
    QueryState& q = queryState(query);
    // The names are unique even folded (BuildQuery refuses others), so the
    // parameter found first by its declared spelling is the one the folded
    // comparison finds.
    const size_t n = q.parameters.size();
    // After parameter k is set, k + 1 is tried first. When the guess fails, the declared spellings
    // are searched from the start and then the folded names, so a different order or case costs
    // time but finds the same parameter.
    size_t k = q.nextParameter;
    if (k >= n || q.parameters[k].name != name) {
        k = 0;
        while (k < n && q.parameters[k].name != name) ++k;
        if (k == n) {
            const CaseBlindIndex::FoldEqual equal;
            k = 0;
            while (k < n && !equal(q.foldedNames[k], name)) ++k;
            if (k == n) throw Error(SQLITE_RANGE, "Parameter '" + name + "' is not declared.");
        }
    }
    q.parameters[k].initial = value;
    q.nextParameter = k + 1;
}

// Returns a statement marked as in use, which the caller must hand back through release. When all
// statements of this text are busy, such as two result sets open over one query, another is
// prepared, because one SQLite statement can carry only one cursor.
SqliteDatabase::Prepared* SqliteDatabase::acquire(const std::string& sql) {
    auto& same = statements_[sql];
    for (auto& p : same) {
        if (!p->inUse) {
            p->inUse = true;
            --idle_;
            return p.get();
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, &tail);
    try {
        if (rc != SQLITE_OK) {
            Error e(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
            sqlite3_finalize(stmt);
            throw e;
        }
        // SQLite reports success with a null statement for text holding nothing but white space or
        // comments, so this case needs its own test.
        if (stmt == nullptr) throw Error(SQLITE_ERROR, "The statement is empty.");
        if (!isBlank(tail)) {
            sqlite3_finalize(stmt);
            throw Error(SQLITE_ERROR, "A query holds one statement only.");
        }
    } catch (...) {
        // The lookup at the top created an entry for this text. It is removed again when it holds
        // no statement, or each failed text would leave an empty one behind.
        if (same.empty()) statements_.erase(sql);
        throw;
    }
    ++prepared_;
    auto p = std::make_unique<Prepared>();
    p->sql = sql;
    p->stmt = stmt;
    // The count is the largest marker number, not the number of markers: a text whose only marker
    // is "?3" gets three slots.
    p->texts.resize(static_cast<size_t>(sqlite3_bind_parameter_count(stmt)));
    p->inUse = true;
    same.push_back(std::move(p));
    return same.back().get();
}

// Returns a statement to the cache. The 65th idle statement causes one to be finalized, found by
// scanning the whole cache for the smallest lastUse.
void SqliteDatabase::release(Prepared* statement) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, and an unfinished
    // cursor keeps its read transaction open. The reset ends both.
    sqlite3_reset(statement->stmt);
    statement->inUse = false;
    statement->lastUse = ++useClock_;
    ++idle_;
    if (idle_ <= kCacheLimit) return;
    // Finalize the least recently used idle statement.
    std::vector<std::unique_ptr<Prepared>>* oldestSame = nullptr;
    size_t oldest = 0;
    uint64_t oldestUse = UINT64_MAX;
    std::string oldestSql;
    for (auto& [sql, same] : statements_) {
        for (size_t i = 0; i < same.size(); ++i) {
            if (!same[i]->inUse && same[i]->lastUse < oldestUse) {
                oldestUse = same[i]->lastUse;
                oldestSame = &same;
                oldest = i;
            }
        }
    }
    if (!oldestSame) return;
    // The key is copied because the erase below destroys the Prepared that owns the string, and
    // the key is still needed to remove an emptied map entry.
    const std::string key = (*oldestSame)[oldest]->sql;
    sqlite3_finalize((*oldestSame)[oldest]->stmt);
    // This count makes every QueryState give up its lastStatement pointer, one of which may point
    // at the statement just finalized.
    ++finalized_;
    oldestSame->erase(oldestSame->begin() + static_cast<std::ptrdiff_t>(oldest));
    --idle_;
    if (oldestSame->empty()) statements_.erase(key);
}

const SqliteDatabase::Columns& SqliteDatabase::columns(Prepared& statement) {
    Columns& c = statement.columns;
    // SQLite prepares a statement anew during a step when the schema has changed, and its columns
    // may then differ. The stored count starts at -1, so the first call always reads the names.
    const int reprepared = sqlite3_stmt_status(statement.stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (c.reprepared == reprepared) return c;
    c.folded.clear();
    c.exact.clear();
    c.names.clear();
    const int n = sqlite3_column_count(statement.stmt);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(statement.stmt, i);
        if (!name) continue;
        // emplace keeps the first entry, so with columns "ID" and "Id" both spellings lead to
        // position 0. Position 1 then keeps an empty name in names and is never matched by the
        // guess in currentColumn.
        const auto folded = c.folded.emplace(name, i).first;
        c.exact.emplace(name, folded->second);
    }
    // A name is tried by position only where the lookup by name finds that
    // position (a name repeated, even folded, finds its first column).
    c.names.resize(static_cast<size_t>(n));
    for (const auto& [name, i] : c.exact) c.names[static_cast<size_t>(i)] = name;
    c.reprepared = reprepared;
    return c;
}

// Binds by the type of the value; the declared type matters only for an Empty value. The statement
// must be reset, which release sees to before it can be taken again.
void SqliteDatabase::bind(Prepared& statement, int index, const QueryParameter& p) {
    sqlite3_stmt* const stmt = statement.stmt;
    const size_t slot = static_cast<size_t>(index - 1);
    // A text is written into the statement's slot for the parameter and bound
    // where it lies there. An index beyond the slots is no parameter of the
    // statement: SQLite refuses it whatever is bound.
    const auto bindText = [&](auto&& write) {
        if (slot >= statement.texts.size()) return sqlite3_bind_null(stmt, index);
        std::string& s = statement.texts[slot];
        write(s);
        return sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    };
    const Value& v = p.initial;
    int rc = SQLITE_OK;
    switch (v.type()) {
        case Value::Type::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case Value::Type::Empty:
            if (p.type == dbtype::kText)
                rc = sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC);
            else if (p.type == dbtype::kInt16 || p.type == dbtype::kInt32 || p.type == dbtype::kDouble ||
                     p.type == dbtype::kMoney || p.type == dbtype::kBoolean)
                rc = sqlite3_bind_int64(stmt, index, 0);
            else
                rc = sqlite3_bind_null(stmt, index);
            break;
        case Value::Type::Int16:
            rc = sqlite3_bind_int64(stmt, index, *v.get<int16_t>());
            break;
        case Value::Type::Int32:
            rc = sqlite3_bind_int64(stmt, index, *v.get<int32_t>());
            break;
        case Value::Type::Double:
            rc = sqlite3_bind_double(stmt, index, *v.get<double>());
            break;
        case Value::Type::Money: {
            const Money m = *v.get<Money>();
            // A whole amount such as 12 is bound as the integer 12, while 12.5 goes as decimal
            // text. Binding a double instead could change the amount.
            if (m.raw() % Money::kScale == 0)
                rc = sqlite3_bind_int64(stmt, index, m.raw() / Money::kScale);
            else
                rc = bindText([&](std::string& s) { s = m.toString(); });
            break;
        }
        case Value::Type::Date:
            rc = bindText([&](std::string& s) { s = v.get<Date>()->toIso(); });
            break;
        case Value::Type::String:
            rc = bindText([&](std::string& s) { s.assign(*v.get<std::string>()); });
            break;
        case Value::Type::Bool:
            rc = sqlite3_bind_int64(stmt, index, *v.get<bool>() ? 1 : 0);
            break;
    }
    check(rc);
}

// Returns a statement in use with its values bound. On success the caller must release it,
// directly as Execute does or through the result set that holds it.
SqliteDatabase::Prepared* SqliteDatabase::prepareRun(const QueryState& q) {
    Prepared* statement = nullptr;
    if (!q.verbatim) {
        Prepared* const last = q.lastStatement;
        // The finalized count must be compared before the pointer is followed, since the statement
        // may have been destroyed. Any finalization drops the shortcut, even of an unrelated
        // statement; acquire then finds the right one by its text.
        if (last && q.lastFinalized == finalized_ && !last->inUse) {
            // These two updates repeat what acquire does for an idle statement; without them idle_
            // would drift away from the number of statements really idle.
            last->inUse = true;
            --idle_;
            statement = last;
        } else {
            statement = acquire(q.expanded);
            q.lastStatement = statement;
            q.lastFinalized = finalized_;
        }
    } else {
        std::string& sql = sqlBuffer_;
        sql.clear();
        sql.reserve(q.text.size());
        for (const TextPiece& piece : q.pieces) {
            if (piece.parameter < 0) {
                sql.append(q.text, piece.from, piece.length);
            } else if (q.parameters[static_cast<size_t>(piece.parameter)].type == dbtype::kVerbatim) {
                // With T verbatim and Id declared in that order, "SELECT * FROM [T] WHERE k=[Id]"
                // and the value "items" give "SELECT * FROM items WHERE k=?2". Each distinct value
                // makes its own cache entry.
                sql += q.parameters[static_cast<size_t>(piece.parameter)].initial.toText();
            } else {
                sql += '?';
                sql += std::to_string(piece.parameter + 1);
            }
        }
        statement = acquire(sql);
    }
    try {
        // The bindings of the last run stay until bound again: a run that
        // binds fewer parameters than the statement has (a marker in spliced
        // or written text) clears them first, so that the others are NULL.
        if (q.bound.size() < statement->texts.size()) sqlite3_clear_bindings(statement->stmt);
        for (const int k : q.bound) bind(*statement, k + 1, q.parameters[static_cast<size_t>(k)]);
    } catch (...) {
        release(statement);
        throw;
    }
    return statement;
}

// eof is also set on failure, so later reads and moves are refused, while the result set stays
// open until it is closed.
void SqliteDatabase::step(ResultsetState& rs) {
    const int rc = sqlite3_step(rs.stmt);
    if (rc == SQLITE_ROW) {
        rs.eof = false;
    } else if (rc == SQLITE_DONE) {
        rs.eof = true;
    } else {
        rs.eof = true;
        raise();
    }
}

// Fetches the first row at once, so Eof can be asked before any MoveNext. The result set enters
// the table last; if something fails before that, the statement goes back to the cache and no
// handle is open.
int16_t SqliteDatabase::Query(int32_t, int16_t query) {
    const QueryState& q = queryState(query);
    const int16_t h = nextHandle();
    ResultsetState rs;
    rs.statement = prepareRun(q);
    rs.stmt = rs.statement->stmt;
    ++executed_;
    try {
        step(rs);
        // Read after the first step, because that step may have prepared the statement anew. The
        // pointer stays valid while the result set is open: a statement in use is neither
        // finalized nor given to another run.
        rs.columns = &columns(*rs.statement);
        rs.handle = h;
        placeResultset(rs);
        ++openResultsets_;
    } catch (...) {
        const Error e = caughtError();
        release(rs.statement);
        throw e;
    }
    return h;
}

bool SqliteDatabase::Eof(int16_t resultset) { return resultsetState(resultset).eof; }

int SqliteDatabase::currentColumn(ResultsetState& rs, const std::string& column) {
    const Columns& c = *rs.columns;
    // The column after the last one read (after the last column: the first).
    int i = static_cast<size_t>(rs.nextColumn) < c.names.size() ? rs.nextColumn : 0;
    // An empty name must not match here, because names holds empty strings at positions that a
    // lookup by name does not find.
    const bool guessed = static_cast<size_t>(i) < c.names.size() && !column.empty() &&
                         c.names[static_cast<size_t>(i)] == column;
    if (!guessed) {
        if (const auto e = c.exact.find(column); e != c.exact.end()) {
            i = e->second;
        } else {
            const auto it = c.folded.find(column);
            if (it == c.folded.end())
                throw Error(SQLITE_RANGE, "No column '" + column + "' in the result set.");
            i = it->second;
        }
    }
    if (rs.eof) throw Error(SQLITE_ERROR, "The result set has no current row.");
    // Reading three columns in order moves this through 1, 2 and 3; for the next row, 3 is past
    // the end and the guess returns to column 0. MoveNext therefore has nothing to reset.
    rs.nextColumn = i + 1;
    return i;
}

namespace {

// Chooses by the type stored in this row, not by the column's declaration, since SQLite may hold
// different types in one column. The type is asked first because it is undefined after a
// conversion.
Value columnValue(sqlite3_stmt* stmt, int i, int32_t type) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
            return Value::null();
        case SQLITE_INTEGER:
            return integerValue(sqlite3_column_int64(stmt, i), type);
        case SQLITE_FLOAT:
            return realValue(stmt, i, type);
        default:
            return textValue(columnText(stmt, i), type);
    }
}

}  // namespace

Value SqliteDatabase::GetField(int16_t resultset, const std::string& column, int32_t type) {
    ResultsetState& rs = resultsetState(resultset);
    return columnValue(rs.stmt, currentColumn(rs, column), type);
}

// A text column is copied straight into the caller's string, which can reuse its storage from row
// to row.
void SqliteDatabase::GetText(int16_t resultset, const std::string& column, std::string& text) {
    ResultsetState& rs = resultsetState(resultset);
    const int i = currentColumn(rs, column);
    if (sqlite3_column_type(rs.stmt, i) == SQLITE_TEXT) {
        text.assign(columnView(rs.stmt, i));
        return;
    }
    text = columnValue(rs.stmt, i, dbtype::kText).toText();
}

int32_t SqliteDatabase::GetInt32(int16_t resultset, const std::string& column) {
    ResultsetState& rs = resultsetState(resultset);
    const int i = currentColumn(rs, column);
    if (sqlite3_column_type(rs.stmt, i) == SQLITE_INTEGER)
        return checkedInt32(sqlite3_column_int64(rs.stmt, i));
    // Reals are rounded, texts parsed and NULL handled by the same conversions that GetField uses.
    return columnValue(rs.stmt, i, dbtype::kInt32).toInt32();
}

void SqliteDatabase::MoveNext(int16_t resultset) {
    ResultsetState& rs = resultsetState(resultset);
    if (rs.eof) throw Error(SQLITE_ERROR, "The result set has no current row.");
    step(rs);
}

// Rows the statement returns are stepped over and dropped, so it always runs to its end or to an
// error.
void SqliteDatabase::Execute(int16_t query) {
    const QueryState& q = queryState(query);
    Prepared* statement = prepareRun(q);
    ++executed_;
    int rc;
    while ((rc = sqlite3_step(statement->stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // The error is taken before release, because resetting the statement touches the
        // connection's error state.
        const Error e(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
        release(statement);
        throw e;
    }
    release(statement);
}

// Handle 0 stands for no result set and is ignored; closing the same handle twice raises an error.
// Open cursors must be closed for their statements to become idle again.
void SqliteDatabase::CloseResultset(int16_t resultset, bool) {
    if (resultset == 0) return;
    ResultsetState& rs = resultsetState(resultset);
    release(rs.statement);
    rs = ResultsetState{};
    --openResultsets_;
}

// A result set opened from the query lives on, since it holds the prepared statement and nothing
// of the query.
void SqliteDatabase::CloseQuery(int16_t query, bool) {
    if (query == 0) return;
    // Called for its check: it raises when the handle is not open, before the table is indexed.
    queryState(query);
    queries_[static_cast<size_t>(query)].reset();
    --openQueries_;
}

void SqliteDatabase::executeScript(const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // SQLite allocates the message, so it is freed here, after the Error has been built from
        // it.
        Error e(sqlite3_extended_errcode(db_), message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        throw e;
    }
}

// These statements are kept until the object is destroyed, which is why savepointCommand may store
// bare pointers to them.
sqlite3_stmt* SqliteDatabase::command(const std::string& sql) {
    auto it = commands_.find(sql);
    if (it == commands_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            Error e(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
            sqlite3_finalize(stmt);
            throw e;
        }
        ++prepared_;
        it = commands_.emplace(sql, stmt).first;
    }
    return it->second;
}

void SqliteDatabase::runCommand(const std::string& sql) { runStatement(command(sql)); }

// The statement is reset on both paths, so it is ready for its next run. On failure the error is
// read first.
void SqliteDatabase::runStatement(sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        Error e(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
        sqlite3_reset(stmt);
        throw e;
    }
    sqlite3_reset(stmt);
}

// Finds the command by savepoint name first, then by its full text. The member pointer selects
// which of the name's three commands is meant, and each is prepared on first use. From the ninth
// name on, the text is built at each call and looked up in commands_.
void SqliteDatabase::savepointCommand(const char* verb, sqlite3_stmt* SavepointCommands::*slot,
                                      const std::string& name) {
    constexpr size_t kNamesKept = 8;  // beyond, a name's command is found by its text
    SavepointCommands* kept = nullptr;
    for (SavepointCommands& c : savepointCommands_)
        if (c.name == name) kept = &c;
    if (!kept && savepointCommands_.size() < kNamesKept)
        kept = &savepointCommands_.emplace_back(SavepointCommands{name});
    const auto text = [&] { return std::string(verb) + " \"" + name + "\""; };
    if (!kept) {
        runCommand(text());
        return;
    }
    if (!(kept->*slot)) kept->*slot = command(text());
    runStatement(kept->*slot);
}

void SqliteDatabase::Savepoint(const std::string& name) {
    if (!isSavepointName(name)) throw Error(SQLITE_ERROR, "Invalid savepoint name '" + name + "'.");
    // Autocommit on means that no transaction is open. The flag is stored with the savepoint, so
    // that the call ending it also ends the transaction; inside a host's own transaction it is
    // false and the transaction is left to the host.
    const bool begin = sqlite3_get_autocommit(db_) != 0;
    // An immediate transaction takes the write lock now, so a busy database is
    // waited for here (busy timeout) rather than failing a later write.
    if (begin) runCommand("BEGIN IMMEDIATE");
    try {
        savepointCommand("SAVEPOINT", &SavepointCommands::savepoint, name);
    } catch (...) {
        // The transaction begun above has no savepoint to end it, so it is rolled back here. Its
        // result is ignored in order to report the first error.
        if (begin) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    savepoints_.emplace_back(name, begin);
}

void SqliteDatabase::ReleaseSavepoint(const std::string& name) {
    // Searches from the innermost savepoint outwards, so a name used twice means the latest one,
    // as in SQLite.
    size_t i = savepoints_.size();
    while (i > 0 && savepoints_[i - 1].first != name) --i;
    if (i == 0) throw Error(SQLITE_ERROR, "no such savepoint: " + name);
    const bool began = savepoints_[i - 1].second;
    savepointCommand("RELEASE SAVEPOINT", &SavepointCommands::release, name);
    // Releasing a savepoint also ends those opened inside it: with a, b and c open, releasing b
    // leaves a. The list is cut after the command succeeds, so a failure leaves it unchanged.
    savepoints_.resize(i - 1);
    if (began && sqlite3_get_autocommit(db_) == 0) {
        try {
            runCommand("COMMIT");
        } catch (...) {
            // A failed COMMIT, for example on a busy database, can leave the transaction open
            // although its savepoint is gone from the list. Rolling back lets the next Savepoint
            // start a new one.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
}

void SqliteDatabase::RollbackToSavepoint(const std::string& name) {
    size_t i = savepoints_.size();
    while (i > 0 && savepoints_[i - 1].first != name) --i;
    if (i == 0) throw Error(SQLITE_ERROR, "no such savepoint: " + name);
    const bool began = savepoints_[i - 1].second;
    savepointCommand("ROLLBACK TO SAVEPOINT", &SavepointCommands::rollback, name);
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be released as
    // well.
    savepointCommand("RELEASE SAVEPOINT", &SavepointCommands::release, name);
    savepoints_.resize(i - 1);
    // Where this savepoint began the transaction, nothing of its work remains, so the transaction
    // is rolled back instead of committed, which also gives up the write lock.
    if (began && sqlite3_get_autocommit(db_) == 0) runCommand("ROLLBACK");
}

}  // namespace rating
