// Decorators around a real Database: CountingDatabase counts the calls per
// method and tracks which handles are open; FailingDatabase also makes chosen
// calls fail (the k-th call of a method, or calls on statements whose text
// contains a given piece), like an environment wrapper that injects faults.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/DatabaseWrapper.h>

namespace rating::testing {

enum class Method {
    BuildQuery,
    SetParameter,
    Query,
    Eof,
    GetField,
    MoveNext,
    Execute,
    CloseResultset,
    CloseQuery,
    Savepoint,
    ReleaseSavepoint,
    RollbackToSavepoint,
};
const char* methodName(Method m);

using rating::DatabaseWrapper;

// Counts calls per method, remembers the statement text of every query handle,
// and tracks the query and result-set handles that are open.
class CountingDatabase : public DatabaseWrapper {
public:
    explicit CountingDatabase(std::shared_ptr<Database> inner) : DatabaseWrapper(std::move(inner)) {}

    int count(Method m) const;
    // Calls of every method together.
    int totalCalls() const;
    // Starts counting afresh (counts, built statements, runs, closed result
    // sets); the open handles stay tracked.
    void resetCounts();
    // Statement texts passed to BuildQuery since the last reset, in order.
    const std::vector<std::string>& builtStatements() const { return built_; }
    // The number of BuildQuery calls whose text contains the piece.
    int builtCount(const std::string& piece) const;
    // Query and Execute runs of statements whose text contains the piece.
    int runCount(const std::string& piece) const;
    // Result-set handles passed to CloseResultset, in order (0 included).
    const std::vector<int16_t>& closedResultsets() const { return closedResultsets_; }
    // Handles obtained and not yet closed. Query handles stay open by design
    // for prepared statements, so tests look at those they expect closed.
    const std::set<int16_t>& openQueries() const { return openQueries_; }
    const std::set<int16_t>& openResultsets() const { return openResultsets_; }
    // The statement text of a query handle ("" when unknown).
    std::string statementOf(int16_t query) const;

    int16_t BuildQuery(int16_t option, const std::string& statement,
                       const std::vector<QueryParameter>& parameters) override;
    void SetParameter(int16_t query, const std::string& name, const Value& value) override;
    int16_t Query(int32_t option, int16_t query) override;
    bool Eof(int16_t resultset) override;
    Value GetField(int16_t resultset, const std::string& column, int32_t type) override;
    void MoveNext(int16_t resultset) override;
    void Execute(int16_t query) override;
    void CloseResultset(int16_t resultset, bool flag) override;
    void CloseQuery(int16_t query, bool flag) override;
    void Savepoint(const std::string& name) override;
    void ReleaseSavepoint(const std::string& name) override;
    void RollbackToSavepoint(const std::string& name) override;

protected:
    // Called before each forwarded call; FailingDatabase raises from here.
    // text is the statement text the call concerns ("" when none); column is
    // the column name of a GetField.
    virtual void before(Method m, const std::string& text, const std::string& column);

private:
    void record(Method m) { ++counts_[m]; }
    std::map<Method, int> counts_;
    std::vector<std::string> built_;
    std::map<int16_t, std::string> queryText_;
    std::map<int16_t, std::string> resultsetText_;
    std::map<std::string, int> runs_;
    std::vector<int16_t> closedResultsets_;
    std::set<int16_t> openQueries_;
    std::set<int16_t> openResultsets_;
};

// The error raised by an injected failure.
inline constexpr int32_t kInjectedErrorNumber = -2147467259;
inline constexpr const char* kInjectedErrorText = "Injected failure";

// Fails chosen calls with Error(kInjectedErrorNumber, kInjectedErrorText).
class FailingDatabase : public CountingDatabase {
public:
    explicit FailingDatabase(std::shared_ptr<Database> inner) : CountingDatabase(std::move(inner)) {}

    // The k-th call (1-based, counted from now) of the method fails.
    void failNthCall(Method m, int k);
    // Every call of the method on a statement whose text contains the piece
    // fails (for GetField and MoveNext: the statement of the result set). For
    // GetField a column name may narrow it down.
    void failOnStatement(Method m, const std::string& piece, const std::string& column = "");
    // No more injected failures.
    void clearFailures();
    int injectedFailures() const { return injected_; }

protected:
    void before(Method m, const std::string& text, const std::string& column) override;

private:
    struct Rule {
        Method method;
        int nth = 0;  // 0: match by text
        std::string piece;
        std::string column;
        int seen = 0;
    };
    std::vector<Rule> rules_;
    int injected_ = 0;
};

}  // namespace rating::testing
