// PostgresFloor: the recorded statements replayed straight through libpq, and
// the round-trip count of a protocol trace.
#include "PostgresFloor.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <rating/Error.h>

#include "db/PostgresDatabase.h"

namespace rating::bench {
namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
// above 127 can be.
std::string fold(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;
ResultPtr wrap(PGresult* r) { return ResultPtr(r, &PQclear); }

// A null result, which libpq returns when memory runs out or a command could not be sent, counts
// as a fatal error, so callers need no null check of their own.
bool succeeded(const PGresult* r) {
    const ExecStatusType s = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// The quotes keep the case of a savepoint name, which PostgreSQL would otherwise fold to lower
// case.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

PostgresFloor::PostgresFloor(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before PQfinish frees it. The
        // destructor does not run when a constructor throws, hence the cleanup here.
        const std::string reason = conn_ ? PQerrorMessage(conn_) : "out of memory";
        PQfinish(conn_);
        conn_ = nullptr;
        throw Error(sqlstateNumber("08001"), "floor: cannot connect: " + reason);
    }
    // Without this, libpq prints server notices to stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    // The session settings of the adapter, so the server answers the same texts.
    exec("SET DateStyle = 'ISO, YMD'; SET extra_float_digits = 3; SET client_encoding = 'UTF8'");
}

PostgresFloor::~PostgresFloor() {
    if (conn_) PQfinish(conn_);
}

// With a null result the SQLSTATE falls back to XX000 and the text to the connection's last error,
// which is how the pipeline's send failures are reported.
void PostgresFloor::raise(const void* result) const {
    const auto* r = static_cast<const PGresult*>(result);
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* message = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    throw Error(sqlstateNumber(state ? state : "XX000"),
                std::string("floor: ") + (message ? message : PQerrorMessage(conn_)));
}

// PQexec accepts several commands separated by semicolons, as the constructor's SETs need, and
// returns only the last result; a failing command stops the ones after it.
void PostgresFloor::exec(const char* sql) {
    ResultPtr r = wrap(PQexec(conn_, sql));
    if (!succeeded(r.get())) raise(r.get());
}

// Commands without parameters sent together, one round trip.
void PostgresFloor::pipeline(const std::vector<const char*>& commands) {
    // PQexec is not allowed in pipeline mode, so the commands go out through PQsendQueryParams
    // with zero parameters.
    if (!PQenterPipelineMode(conn_)) raise(nullptr);
    for (const char* c : commands)
        if (!PQsendQueryParams(conn_, c, 0, nullptr, nullptr, nullptr, nullptr, 0)) raise(nullptr);
    if (!PQpipelineSync(conn_)) raise(nullptr);
    std::optional<Error> error;
    for (size_t i = 0; i < commands.size(); ++i) {
        ResultPtr r = wrap(PQgetResult(conn_));
        // Only the first failure is kept: the server skips the commands after it up to the sync,
        // and their results merely say they were aborted. If RELEASE fails before COMMIT, the
        // RELEASE error is the one reported. Throwing waits until every result is read.
        if (!error && !succeeded(r.get())) {
            try {
                raise(r.get());
            } catch (const Error& e) {
                error = e;
            }
        }
        while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    }
    // The sync has a result of its own, with no null after it. It must be consumed first, since
    // PQexitPipelineMode refuses while results are pending.
    ResultPtr sync = wrap(PQgetResult(conn_));
    PQexitPipelineMode(conn_);
    if (error) throw *error;
}

// Call this outside a transaction, as FloorOn does: a first prepare that fails would abort the
// transaction, and the retry with declared types would be refused.
PostgresFloor::Compiled PostgresFloor::compile(const Trace& trace) {
    Compiled out;
    for (const Op& op : trace) {
        CompiledOp c;
        c.kind = op.kind;
        c.steps = op.steps;
        switch (op.kind) {
            case Op::Kind::Query:
            case Op::Kind::Execute: {
                const PostgresStatement st = postgresStatement(op.statement, op.parameters);
                const bool changes = st.textChanges || op.textChanges;
                c.values = st.values;
                const int n = static_cast<int>(st.values.size());
                // Fixed texts are prepared here once; a changing text is
                // prepared unnamed only to learn its types and columns.
                std::string name;
                if (!changes) {
                    const auto it = named_.find(st.text);
                    if (it != named_.end()) name = it->second;
                }
                if (name.empty()) {
                    // Entries are never removed from named_, so the numbering stays unique: with
                    // two texts prepared, the next is floor_s3. The empty name is the unnamed
                    // statement, which the next unnamed prepare replaces.
                    const std::string target =
                        changes ? std::string() : "floor_s" + std::to_string(named_.size() + 1);
                    ResultPtr r = wrap(PQprepare(conn_, target.c_str(), st.text.c_str(), n, nullptr));
                    if (!succeeded(r.get())) {
                        const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
                        // The server infers the parameter types first; only a parameter type error
                        // earns a second try with the declared ones.
                        if (!state || !isParameterTypeError(state)) raise(r.get());
                        c.types = st.declaredTypes;
                        r = wrap(PQprepare(conn_, target.c_str(), st.text.c_str(), n, c.types.data()));
                        if (!succeeded(r.get())) raise(r.get());
                    }
                    // A named statement keeps its types on the server, while an unnamed one is
                    // parsed again in each run and must send them again.
                    if (!changes) {
                        named_.emplace(st.text, target);
                        c.types.clear();
                    }
                    name = target;
                }
                ResultPtr d = wrap(PQdescribePrepared(conn_, name.c_str()));
                if (!succeeded(d.get())) raise(d.get());
                for (const std::string& column : op.columns) {
                    int index = -1;
                    // The first column that matches regardless of case wins. A statement without
                    // result columns has no fields, so a requested column throws.
                    for (int i = 0; i < PQnfields(d.get()) && index < 0; ++i)
                        if (fold(PQfname(d.get(), i)) == fold(column)) index = i;
                    if (index < 0)
                        throw Error(pgerrors::kUnknownColumn, "No column '" + column + "' in " + st.text);
                    c.columns.push_back(index);
                }
                // Exactly one of text and name is set here; run() chooses the protocol by whether
                // name is empty.
                if (changes)
                    c.text = st.text;
                else
                    c.name = name;
                break;
            }
            case Op::Kind::Savepoint:
                c.text = "SAVEPOINT " + quoted(op.sql);
                break;
            case Op::Kind::Release:
                c.text = "RELEASE SAVEPOINT " + quoted(op.sql);
                break;
            case Op::Kind::Rollback:
                c.text = "ROLLBACK TO SAVEPOINT " + quoted(op.sql);
                // ROLLBACK TO leaves the savepoint in place, so name carries the second command
                // here, not a prepared statement.
                c.name = "RELEASE SAVEPOINT " + quoted(op.sql);
                break;
        }
        out.push_back(std::move(c));
    }
    return out;
}

uint64_t PostgresFloor::run(const Compiled& call) {
    uint64_t sum = 0;
    for (const CompiledOp& op : call) {
        switch (op.kind) {
            case Op::Kind::Query:
            case Op::Kind::Execute: {
                // The pointers borrow the texts in op.values. A missing value becomes a null
                // pointer, which libpq sends as SQL NULL; an empty string stays an empty text.
                pointers_.clear();
                for (const auto& v : op.values) pointers_.push_back(v ? v->c_str() : nullptr);
                const int n = static_cast<int>(pointers_.size());
                ResultPtr r =
                    wrap(op.name.empty() ? PQexecParams(conn_, op.text.c_str(), n,
                                                        op.types.empty() ? nullptr : op.types.data(),
                                                        pointers_.data(), nullptr, nullptr, 0)
                                         : PQexecPrepared(conn_, op.name.c_str(), n, pointers_.data(),
                                                          nullptr, nullptr, 0));
                if (!succeeded(r.get())) raise(r.get());
                // With steps 3 and ten rows, three are read, though all ten have already arrived.
                // A command without rows reads none.
                const int rows = std::min(op.steps, PQntuples(r.get()));
                for (int row = 0; row < rows; ++row)
                    for (int i : op.columns) {
                        if (PQgetisnull(r.get(), row, i)) continue;
                        const char* t = PQgetvalue(r.get(), row, i);
                        // The text "12" adds 49 for its first character and 2 for its length, 51
                        // in all. An empty text adds 0, since libpq ends values with a zero byte.
                        sum += static_cast<unsigned char>(t[0]) +
                               static_cast<uint64_t>(PQgetlength(r.get(), row, i));
                    }
                break;
            }
            case Op::Kind::Savepoint: {
                // SAVEPOINT is an error outside a transaction block, so an idle connection needs a
                // BEGIN first. Inside a round's own BEGIN this is false.
                const bool begin = PQtransactionStatus(conn_) == PQTRANS_IDLE;
                if (begin)
                    pipeline({"BEGIN ISOLATION LEVEL REPEATABLE READ", op.text.c_str()});
                else
                    exec(op.text.c_str());
                // Pushed only after the commands succeed, so a failed savepoint leaves no entry.
                began_.push_back(begin);
                break;
            }
            case Op::Kind::Release: {
                // The innermost savepoint is last. With began_ holding true, false, the first
                // release sends RELEASE alone and the second adds COMMIT.
                const bool began = !began_.empty() && began_.back();
                if (!began_.empty()) began_.pop_back();
                if (began)
                    pipeline({op.text.c_str(), "COMMIT"});
                else
                    exec(op.text.c_str());
                break;
            }
            case Op::Kind::Rollback: {
                const bool began = !began_.empty() && began_.back();
                if (!began_.empty()) began_.pop_back();
                // A full ROLLBACK discards the savepoint with its transaction, so no RELEASE
                // follows.
                if (began)
                    exec("ROLLBACK");
                else
                    pipeline({op.text.c_str(), op.name.c_str()});
                break;
            }
        }
    }
    return sum;
}

// ---------------------------------------------------------------------------

ProtocolTrace::ProtocolTrace() : file_(open_memstream(&buffer_, &size_)) {
    if (!file_) throw Error(errors::kInternal, "cannot open a memory stream for the protocol trace");
}

ProtocolTrace::~ProtocolTrace() {
    // Closing comes first because the stream still writes to the buffer; the buffer itself is the
    // caller's to free.
    if (file_) std::fclose(file_);
    std::free(buffer_);
}

uint64_t ProtocolTrace::roundTrips() {
    // buffer_ and size_ are only brought up to date by a flush or close.
    std::fflush(file_);
    return roundTripsInTrace(std::string(buffer_, size_));
}

}  // namespace rating::bench
