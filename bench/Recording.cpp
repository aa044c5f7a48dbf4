// Recording: the statement recorder around a Database and the floor that runs
// the recorded statements directly through the SQLite C API.
#include "Recording.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include <rating/Error.h>
#include <rating/Money.h>

namespace rating::bench {
namespace {

// Parameter and column names are matched without regard to case by folding both sides first, so
// "[CustId]" finds a parameter declared as "custid". The cast to unsigned char is needed because
// tolower is undefined for negative char values.
std::string fold(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The value as the SQLite adapter binds it for a parameter of that type code.
Bind toBind(const QueryParameter& p, int index) {
    Bind b;
    b.index = index;
    const Value& v = p.initial;
    switch (v.type()) {
        case Value::Type::Null:
            b.kind = Bind::Kind::Null;
            break;
        case Value::Type::Empty:
            // An Empty value carries no data, so the declared parameter type picks what is bound:
            // empty text for kText, integer 0 for the numeric, money and boolean types. Any other
            // type keeps the kind that Bind starts with.
            if (p.type == dbtype::kText) {
                b.kind = Bind::Kind::Text;
            } else if (p.type == dbtype::kInt16 || p.type == dbtype::kInt32 || p.type == dbtype::kDouble ||
                       p.type == dbtype::kMoney || p.type == dbtype::kBoolean) {
                b.kind = Bind::Kind::Integer;
            }
            break;
        case Value::Type::Int16:
            b.kind = Bind::Kind::Integer;
            b.i = *v.get<int16_t>();
            break;
        case Value::Type::Int32:
            b.kind = Bind::Kind::Integer;
            b.i = *v.get<int32_t>();
            break;
        case Value::Type::Double:
            b.kind = Bind::Kind::Real;
            b.d = *v.get<double>();
            break;
        case Value::Type::Money: {
            const Money m = *v.get<Money>();
            // A whole amount goes in as an integer and one with a fraction as its decimal text, so
            // no binary rounding gets in. A raw value of 3 * kScale binds the integer 3; one unit
            // more binds text.
            if (m.raw() % Money::kScale == 0) {
                b.kind = Bind::Kind::Integer;
                b.i = m.raw() / Money::kScale;
            } else {
                b.kind = Bind::Kind::Text;
                b.s = m.toString();
            }
            break;
        }
        case Value::Type::Date:
            b.kind = Bind::Kind::Text;
            b.s = v.get<Date>()->toIso();
            break;
        case Value::Type::String:
            b.kind = Bind::Kind::Text;
            b.s = *v.get<std::string>();
            break;
        case Value::Type::Bool:
            b.kind = Bind::Kind::Integer;
            b.i = *v.get<bool>() ? 1 : 0;
            break;
    }
    return b;
}

// For savepoint operations, sql holds the bare savepoint name, not a statement. Floor::compile()
// later builds the SQL around it.
Op savepointOp(Op::Kind kind, const std::string& name) {
    Op op;
    op.kind = kind;
    op.sql = name;
    op.steps = 1;
    return op;
}

// Reads the code and message of the connection's latest failure, so it must be called before
// another call on the same connection replaces them.
[[noreturn]] void raise(sqlite3* db) { throw Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); }

}  // namespace

// The same one-pass expansion as the SQLite adapter: "[Name]" of a declared
// parameter becomes "?k" (k its declaration number), a verbatim parameter's
// text is spliced in, other brackets stay.
Op RecordingDatabase::expand(const QueryInfo& q, Op::Kind kind) const {
    Op op;
    op.kind = kind;
    op.statement = q.text;
    op.parameters = q.parameters;
    // Marks the parameters that really appear as "?k", so that only those are bound. Binding a
    // number above the highest one in the statement would fail with SQLITE_RANGE.
    std::vector<bool> used(q.parameters.size(), false);
    std::string& sql = op.sql;
    size_t pos = 0;
    while (pos < q.text.size()) {
        const size_t open = q.text.find('[', pos);
        if (open == std::string::npos) {
            sql.append(q.text, pos, std::string::npos);
            break;
        }
        const size_t close = q.text.find(']', open + 1);
        if (close == std::string::npos) {
            sql.append(q.text, pos, std::string::npos);
            break;
        }
        const std::string name = fold(q.text.substr(open + 1, close - open - 1));
        size_t k = 0;
        while (k < q.parameters.size() && fold(q.parameters[k].name) != name) ++k;
        sql.append(q.text, pos, open - pos);
        // For an unknown name only the '[' is copied and the scan resumes right after it, so a
        // parameter inside is still found: with Id declared first, "[a[Id]" becomes "[a?1".
        if (k == q.parameters.size()) {
            sql += '[';
            pos = open + 1;
            continue;
        }
        // Spliced text goes straight to the output and is not scanned for brackets again. Since it
        // can differ from one call to the next, textChanges tells the floor not to keep a prepared
        // statement for it.
        if (q.parameters[k].type == dbtype::kVerbatim) {
            sql += q.parameters[k].initial.toText();
            op.textChanges = true;
        } else {
            sql += '?';
            sql += std::to_string(k + 1);
            used[k] = true;
        }
        pos = close + 1;
    }
    // Each used parameter gives one bind, however often it occurs. If Id is declared second, "a =
    // [Id] OR b = [Id]" becomes "a = ?2 OR b = ?2" with a single bind at index 2.
    for (size_t k = 0; k < q.parameters.size(); ++k)
        if (used[k]) op.binds.push_back(toBind(q.parameters[k], static_cast<int>(k + 1)));
    return op;
}

int16_t RecordingDatabase::BuildQuery(int16_t option, const std::string& statement,
                                      const std::vector<QueryParameter>& parameters) {
    const int16_t h = inner().BuildQuery(option, statement, parameters);
    // Kept whether or not a trace is being taken, so a query built before tracing starts can still
    // be expanded later. Assignment replaces the entry when a handle number comes round again.
    queries_[h] = QueryInfo{statement, parameters};
    return h;
}

void RecordingDatabase::SetParameter(int16_t query, const std::string& name, const Value& value) {
    inner().SetParameter(query, name, value);
    const auto it = queries_.find(query);
    if (it == queries_.end()) return;
    const std::string key = fold(name);
    // Overwrites the stored initial value, which expand() reads when the query runs. Each recorded
    // operation therefore holds the values in force at that moment, and later changes do not touch
    // it.
    for (auto& p : it->second.parameters)
        if (fold(p.name) == key) p.initial = value;
}

int16_t RecordingDatabase::Query(int32_t option, int16_t query) {
    const int16_t rs = inner().Query(option, query);
    if (trace_) {
        const auto it = queries_.find(query);
        if (it != queries_.end()) {
            Op op = expand(it->second, Op::Kind::Query);
            op.steps = 1;
            trace_->push_back(std::move(op));
            // An index is stored rather than a pointer, because later push_back calls may move the
            // trace's elements. GetField() and MoveNext() use it to add columns and steps to this
            // operation.
            open_[rs] = trace_->size() - 1;
        }
    }
    return rs;
}

Value RecordingDatabase::GetField(int16_t resultset, const std::string& column, int32_t type) {
    if (trace_) {
        const auto it = open_.find(resultset);
        if (it != open_.end()) {
            auto& cols = (*trace_)[it->second].columns;
            // Each column name is noted once, in order of first reading, no matter how many rows
            // it is read from. The floor then reads all noted columns on every row it steps to.
            if (std::find(cols.begin(), cols.end(), column) == cols.end()) cols.push_back(column);
        }
    }
    return inner().GetField(resultset, column, type);
}

void RecordingDatabase::MoveNext(int16_t resultset) {
    inner().MoveNext(resultset);
    if (trace_) {
        const auto it = open_.find(resultset);
        // The count starts at 1 for the step made by Query(), and each move adds one. Moving on
        // after each of three rows gives 4 steps, the last of which finds the end.
        if (it != open_.end()) ++(*trace_)[it->second].steps;
    }
}

void RecordingDatabase::Execute(int16_t query) {
    inner().Execute(query);
    if (trace_) {
        const auto it = queries_.find(query);
        if (it != queries_.end()) {
            Op op = expand(it->second, Op::Kind::Execute);
            op.steps = 1;
            trace_->push_back(std::move(op));
        }
    }
}

void RecordingDatabase::CloseResultset(int16_t resultset, bool flag) {
    inner().CloseResultset(resultset, flag);
    // Forgetting the handle keeps a later result set with the same number from adding to this
    // operation, which itself stays in the trace.
    open_.erase(resultset);
}

void RecordingDatabase::CloseQuery(int16_t query, bool flag) {
    inner().CloseQuery(query, flag);
    queries_.erase(query);
}

void RecordingDatabase::Savepoint(const std::string& name) {
    inner().Savepoint(name);
    if (trace_) trace_->push_back(savepointOp(Op::Kind::Savepoint, name));
}

void RecordingDatabase::ReleaseSavepoint(const std::string& name) {
    inner().ReleaseSavepoint(name);
    if (trace_) trace_->push_back(savepointOp(Op::Kind::Release, name));
}

void RecordingDatabase::RollbackToSavepoint(const std::string& name) {
    inner().RollbackToSavepoint(name);
    if (trace_) trace_->push_back(savepointOp(Op::Kind::Rollback, name));
}

size_t statementCount(const Trace& trace) {
    size_t n = 0;
    // A rollback counts as two because the floor runs ROLLBACK TO and then RELEASE for it: a
    // query, a savepoint and a rollback make 4. The BEGIN, COMMIT or ROLLBACK that run() adds are
    // not included, although statements_ counts them.
    for (const Op& op : trace) n += op.kind == Op::Kind::Rollback ? 2 : 1;
    return n;
}

// ---------------------------------------------------------------------------

Floor::Floor(const std::string& path) {
    // Without the CREATE flag a missing database file is an error instead of a new empty database.
    // NOMUTEX turns off the connection's own locking, so two threads must not use one Floor at the
    // same time.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // The error is built before the close because its message belongs to the connection.
        Error e(sqlite3_errcode(db_), sqlite3_errmsg(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        throw e;
    }
    sqlite3_busy_timeout(db_, 5000);
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
    rollback_ = prepare("ROLLBACK");
    // The three transaction statements are setup, so they are left out of the prepare count.
    prepares_ = 0;
}

Floor::~Floor() {
    // Statements are finalized before the connection closes, since close_v2 would otherwise leave
    // it alive until the last one is gone.
    for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
    sqlite3_finalize(begin_);
    sqlite3_finalize(commit_);
    sqlite3_finalize(rollback_);
    sqlite3_close_v2(db_);
}

sqlite3_stmt* Floor::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
        raise(db_);
    ++prepares_;
    return stmt;
}

// Prepares a text on first use and returns the same statement afterwards. kept_ owns the statement
// until the destructor runs, so callers must not finalize it, and a Compiled that points to it
// must not be run after its Floor is gone.
sqlite3_stmt* Floor::kept(const std::string& sql) {
    auto it = kept_.find(sql);
    if (it != kept_.end()) return it->second;
    sqlite3_stmt* stmt = prepare(sql);
    kept_.emplace(sql, stmt);
    return stmt;
}

void Floor::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) raise(db_);
}

// Turns a trace into operations that need no name lookups while running. Statements are prepared
// against the open database, so the tables and columns they name must exist by now.
Floor::Compiled Floor::compile(const Trace& trace) {
    Compiled out;
    for (const Op& op : trace) {
        CompiledOp c;
        c.kind = op.kind;
        c.binds = op.binds;
        c.steps = op.steps;
        switch (op.kind) {
            case Op::Kind::Query:
            case Op::Kind::Execute: {
                sqlite3_stmt* shape = nullptr;
                // A changing text is prepared here only to find its column positions and is
                // finalized below. Its stmt stays unset, which is how run() knows to prepare it
                // from sql.
                if (op.textChanges) {
                    c.sql = op.sql;
                    shape = prepare(op.sql);
                } else {
                    c.stmt = shape = kept(op.sql);
                }
                for (const std::string& name : op.columns) {
                    int index = -1;
                    for (int i = 0; i < sqlite3_column_count(shape); ++i)
                        if (fold(sqlite3_column_name(shape, i)) == fold(name)) {
                            index = i;
                            break;
                        }
                    if (index < 0) throw Error(SQLITE_RANGE, "No column '" + name + "' in " + op.sql);
                    c.columns.push_back(index);
                }
                if (op.textChanges) sqlite3_finalize(shape);
                break;
            }
            case Op::Kind::Savepoint:
                c.stmt = kept("SAVEPOINT \"" + op.sql + "\"");
                break;
            case Op::Kind::Release:
                c.stmt = kept("RELEASE SAVEPOINT \"" + op.sql + "\"");
                break;
            case Op::Kind::Rollback:
                c.stmt = kept("ROLLBACK TO SAVEPOINT \"" + op.sql + "\"");
                c.second = kept("RELEASE SAVEPOINT \"" + op.sql + "\"");
                break;
        }
        out.push_back(std::move(c));
    }
    // Clears the count of the work done here, so what accumulates afterwards comes from the
    // changing texts that run() prepares.
    prepares_ = 0;
    return out;
}

void Floor::bindAll(sqlite3_stmt* stmt, const std::vector<Bind>& binds) {
    for (const Bind& b : binds) {
        int rc = SQLITE_OK;
        switch (b.kind) {
            case Bind::Kind::Null:
                rc = sqlite3_bind_null(stmt, b.index);
                break;
            case Bind::Kind::Integer:
                rc = sqlite3_bind_int64(stmt, b.index, b.i);
                break;
            case Bind::Kind::Real:
                rc = sqlite3_bind_double(stmt, b.index, b.d);
                break;
            case Bind::Kind::Text:
                // SQLITE_STATIC makes SQLite use the string in place without copying it, so the
                // Compiled that owns the binds must stay alive and unchanged while the statement
                // is stepped. An empty string is still bound as text, not as NULL.
                rc =
                    sqlite3_bind_text(stmt, b.index, b.s.data(), static_cast<int>(b.s.size()), SQLITE_STATIC);
                break;
        }
        if (rc != SQLITE_OK) raise(db_);
    }
}

uint64_t Floor::stepAndRead(sqlite3_stmt* stmt, const CompiledOp& op) {
    uint64_t sum = 0;
    ++statements_;
    for (int s = 0; s < op.steps; ++s) {
        const int rc = sqlite3_step(stmt);
        // Stops at the end of the data even if steps remain, because another sqlite3_step would
        // start the statement over. With fewer steps than rows, the remaining rows are never
        // fetched.
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) raise(db_);
        for (int i : op.columns) {
            switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER:
                    sum += static_cast<uint64_t>(sqlite3_column_int64(stmt, i));
                    break;
                case SQLITE_FLOAT:
                    sum += static_cast<uint64_t>(sqlite3_column_double(stmt, i));
                    break;
                case SQLITE_NULL:
                    break;
                default: {
                    // The text is fetched before its length, so that the byte count refers to the
                    // converted UTF-8 form. "AB" adds 65 + 2 = 67 to the sum.
                    const unsigned char* t = sqlite3_column_text(stmt, i);
                    const int n = sqlite3_column_bytes(stmt, i);
                    if (t && n > 0) sum += t[0] + static_cast<uint64_t>(n);
                }
            }
        }
    }
    // Needed even after a partial read: until it is reset, the statement holds its read open and
    // refuses new binds on the next run.
    sqlite3_reset(stmt);
    return sum;
}

void Floor::simple(sqlite3_stmt* stmt) {
    ++statements_;
    if (sqlite3_step(stmt) != SQLITE_DONE) {
        sqlite3_reset(stmt);
        raise(db_);
    }
    sqlite3_reset(stmt);
}

uint64_t Floor::run(const Compiled& call) {
    uint64_t sum = 0;
    // Statements whose text changes live for the call: a text met again within
    // the call is not prepared again.
    std::vector<std::pair<const std::string*, sqlite3_stmt*>> transient;
    // Finalizes the call's own statements on every way out, including an exception from prepare,
    // bind or step. It refers to the list, so statements added later are covered.
    struct Finalize {
        std::vector<std::pair<const std::string*, sqlite3_stmt*>>& list;
        ~Finalize() {
            for (auto& [sql, stmt] : list) sqlite3_finalize(stmt);
        }
    } finalize{transient};
    for (const CompiledOp& op : call) {
        switch (op.kind) {
            case Op::Kind::Query:
            case Op::Kind::Execute: {
                sqlite3_stmt* stmt = op.stmt;
                if (!stmt) {
                    for (auto& [sql, s] : transient)
                        if (*sql == op.sql) stmt = s;
                    if (!stmt) {
                        stmt = prepare(op.sql);
                        // Storing the address of op.sql is enough, because call is not modified
                        // and outlives the list.
                        transient.emplace_back(&op.sql, stmt);
                    }
                }
                // Every run binds all of its statement's parameters, as the
                // adapter's do, so bindings are not cleared in between.
                bindAll(stmt, op.binds);
                sum += stepAndRead(stmt, op);
                break;
            }
            // The transaction pattern of the adapter: a savepoint begins an
            // immediate transaction when none is open and commits it on release.
            case Op::Kind::Savepoint: {
                // Must be checked before SAVEPOINT runs, since a savepoint outside a transaction
                // opens one itself and turns autocommit off.
                const bool begin = sqlite3_get_autocommit(db_) != 0;
                if (begin) simple(begin_);
                simple(op.stmt);
                // One entry per open savepoint, innermost last. An outer savepoint that began the
                // transaction pushes true and a nested one false, so releasing the nested one does
                // not commit. The stack is a member and carries over between calls.
                began_.push_back(begin);
                break;
            }
            case Op::Kind::Release: {
                simple(op.stmt);
                const bool began = !began_.empty() && began_.back();
                if (!began_.empty()) began_.pop_back();
                // Autocommit is checked again because COMMIT fails if the transaction has already
                // ended.
                if (began && sqlite3_get_autocommit(db_) == 0) simple(commit_);
                break;
            }
            case Op::Kind::Rollback: {
                simple(op.stmt);
                // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be
                // released as well before its entry is popped.
                simple(op.second);
                const bool began = !began_.empty() && began_.back();
                if (!began_.empty()) began_.pop_back();
                if (began && sqlite3_get_autocommit(db_) == 0) simple(rollback_);
                break;
            }
        }
    }
    return sum;
}

}  // namespace rating::bench
