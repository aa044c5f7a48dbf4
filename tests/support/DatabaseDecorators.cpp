// Counting and failing decorators around a real Database.
#include "support/DatabaseDecorators.h"

namespace rating::testing {

// Puts bookkeeping and a hook in front of a wrapped database. A forwarded call is first counted,
// then passed to before() with the text it concerns, and only then sent on; a throw from before()
// therefore leaves the real database untouched though the call is counted. Handles carry the text
// along: BuildQuery files it under the query handle and Query copies it to the result-set handle,
// so that reading rows can still be matched by SQL. FailingDatabase overrides just the hook and
// checks its rules there.
const char* methodName(Method m) {
    switch (m) {
        case Method::BuildQuery:
            return "BuildQuery";
        case Method::SetParameter:
            return "SetParameter";
        case Method::Query:
            return "Query";
        case Method::Eof:
            return "EOF";
        case Method::GetField:
            return "GetField";
        case Method::MoveNext:
            return "MoveNext";
        case Method::Execute:
            return "Execute";
        case Method::CloseResultset:
            return "CloseResultset";
        case Method::CloseQuery:
            return "CloseQuery";
        case Method::Savepoint:
            return "Savepoint";
        case Method::ReleaseSavepoint:
            return "ReleaseSavepoint";
        case Method::RollbackToSavepoint:
            return "RollbackToSavepoint";
    }
    return "?";
}

// Looks up with find, as operator[] would insert and cannot be used in a const method; a method
// not called since the last reset gives 0.
int CountingDatabase::count(Method m) const {
    const auto it = counts_.find(m);
    return it == counts_.end() ? 0 : it->second;
}

int CountingDatabase::totalCalls() const {
    int n = 0;
    for (const auto& [m, c] : counts_) n += c;
    return n;
}

// The handle-to-text maps are kept too: a query built before the reset may run after it and must
// still be matched by its text.
void CountingDatabase::resetCounts() {
    counts_.clear();
    built_.clear();
    runs_.clear();
    closedResultsets_.clear();
}

// A statement counts once however often the piece occurs in it.
int CountingDatabase::builtCount(const std::string& piece) const {
    int n = 0;
    for (const auto& s : built_)
        if (s.find(piece) != std::string::npos) ++n;
    return n;
}

// Sums over distinct texts: with "SELECT a FROM t" run 3 times and "DELETE FROM t" run twice, the
// piece "FROM t" gives 5.
int CountingDatabase::runCount(const std::string& piece) const {
    int n = 0;
    for (const auto& [text, c] : runs_)
        if (text.find(piece) != std::string::npos) n += c;
    return n;
}

// Closing a query does not remove its text, so a closed handle still answers until BuildQuery
// returns the same number again.
std::string CountingDatabase::statementOf(int16_t query) const {
    const auto it = queryText_.find(query);
    return it == queryText_.end() ? std::string() : it->second;
}

void CountingDatabase::before(Method, const std::string&, const std::string&) {}

int16_t CountingDatabase::BuildQuery(int16_t option, const std::string& statement,
                                     const std::vector<QueryParameter>& parameters) {
    record(Method::BuildQuery);
    built_.push_back(statement);
    before(Method::BuildQuery, statement, "");
    const int16_t h = DatabaseWrapper::BuildQuery(option, statement, parameters);
    queryText_[h] = statement;
    openQueries_.insert(h);
    return h;
}

void CountingDatabase::SetParameter(int16_t query, const std::string& name, const Value& value) {
    record(Method::SetParameter);
    before(Method::SetParameter, statementOf(query), name);
    DatabaseWrapper::SetParameter(query, name, value);
}

int16_t CountingDatabase::Query(int32_t option, int16_t query) {
    record(Method::Query);
    const std::string text = statementOf(query);
    // Counted ahead of the hook, so a run that is made to fail is included.
    ++runs_[text];
    before(Method::Query, text, "");
    const int16_t h = DatabaseWrapper::Query(option, query);
    resultsetText_[h] = text;
    openResultsets_.insert(h);
    return h;
}

bool CountingDatabase::Eof(int16_t resultset) {
    record(Method::Eof);
    before(Method::Eof, resultsetText_[resultset], "");
    return DatabaseWrapper::Eof(resultset);
}

Value CountingDatabase::GetField(int16_t resultset, const std::string& column, int32_t type) {
    record(Method::GetField);
    before(Method::GetField, resultsetText_[resultset], column);
    return DatabaseWrapper::GetField(resultset, column, type);
}

void CountingDatabase::MoveNext(int16_t resultset) {
    record(Method::MoveNext);
    before(Method::MoveNext, resultsetText_[resultset], "");
    DatabaseWrapper::MoveNext(resultset);
}

void CountingDatabase::Execute(int16_t query) {
    record(Method::Execute);
    const std::string text = statementOf(query);
    ++runs_[text];
    before(Method::Execute, text, "");
    DatabaseWrapper::Execute(query);
}

void CountingDatabase::CloseResultset(int16_t resultset, bool flag) {
    record(Method::CloseResultset);
    // Noted before the hook, so the list shows attempted closes, failed ones included.
    closedResultsets_.push_back(resultset);
    before(Method::CloseResultset, resultsetText_[resultset], "");
    DatabaseWrapper::CloseResultset(resultset, flag);
    // Reached only when the close succeeded; after a throw the handle still counts as open.
    openResultsets_.erase(resultset);
}

void CountingDatabase::CloseQuery(int16_t query, bool flag) {
    record(Method::CloseQuery);
    before(Method::CloseQuery, statementOf(query), "");
    DatabaseWrapper::CloseQuery(query, flag);
    openQueries_.erase(query);
}

void CountingDatabase::Savepoint(const std::string& name) {
    record(Method::Savepoint);
    // The savepoint name takes the place of statement text, so failOnStatement can pick savepoints
    // by name.
    before(Method::Savepoint, name, "");
    DatabaseWrapper::Savepoint(name);
}

void CountingDatabase::ReleaseSavepoint(const std::string& name) {
    record(Method::ReleaseSavepoint);
    before(Method::ReleaseSavepoint, name, "");
    DatabaseWrapper::ReleaseSavepoint(name);
}

void CountingDatabase::RollbackToSavepoint(const std::string& name) {
    record(Method::RollbackToSavepoint);
    before(Method::RollbackToSavepoint, name, "");
    DatabaseWrapper::RollbackToSavepoint(name);
}

// k must be at least 1: a rule with nth 0 is matched by text, and its empty piece would fit every
// call of the method.
void FailingDatabase::failNthCall(Method m, int k) { rules_.push_back(Rule{m, k, "", "", 0}); }

void FailingDatabase::failOnStatement(Method m, const std::string& piece, const std::string& column) {
    rules_.push_back(Rule{m, 0, piece, column, 0});
}

// The number of failures injected so far is kept.
void FailingDatabase::clearFailures() { rules_.clear(); }

void FailingDatabase::before(Method m, const std::string& text, const std::string& column) {
    for (Rule& r : rules_) {
        if (r.method != m) continue;
        bool fail = false;
        if (r.nth > 0) {
            // True once only: for k = 3, seen goes 1, 2, 3 and the third call fails; the fourth
            // makes it 4 and passes.
            fail = ++r.seen == r.nth;
        } else {
            // Plain substring match, so the piece "tblUsageBalance" also hits statements on
            // tblUsageBalanceHistory. An empty rule column accepts any column.
            fail = text.find(r.piece) != std::string::npos && (r.column.empty() || r.column == column);
        }
        if (fail) {
            ++injected_;
            throw Error(kInjectedErrorNumber, kInjectedErrorText);
        }
    }
}

}  // namespace rating::testing
