// DatabaseWrapper: a Database that forwards every call to another one. Derive
// from it to observe or change a few methods of a real database object (count
// its statements, record them, make chosen calls fail) and override only those.
//
// GetText and GetInt32 are not forwarded: they keep Database's reading through
// GetField, so that a wrapper overriding GetField sees every read of a column.
#pragma once
#pragma GCC visibility push(default)  // exported from a shared librating

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <rating/Database.h>

namespace rating {

class DatabaseWrapper : public Database {
public:
    explicit DatabaseWrapper(std::shared_ptr<Database> inner) : inner_(std::move(inner)) {}

    Database& inner() { return *inner_; }
    const std::shared_ptr<Database>& innerReference() const { return inner_; }

    int16_t BuildQuery(int16_t option, const std::string& statement,
                       const std::vector<QueryParameter>& parameters) override {
        return inner_->BuildQuery(option, statement, parameters);
    }
    void SetParameter(int16_t query, const std::string& name, const Value& value) override {
        inner_->SetParameter(query, name, value);
    }
    int16_t Query(int32_t option, int16_t query) override { return inner_->Query(option, query); }
    bool Eof(int16_t resultset) override { return inner_->Eof(resultset); }
    Value GetField(int16_t resultset, const std::string& column, int32_t type) override {
        return inner_->GetField(resultset, column, type);
    }
    void MoveNext(int16_t resultset) override { inner_->MoveNext(resultset); }
    void Execute(int16_t query) override { inner_->Execute(query); }
    void CloseResultset(int16_t resultset, bool flag) override { inner_->CloseResultset(resultset, flag); }
    void CloseQuery(int16_t query, bool flag) override { inner_->CloseQuery(query, flag); }
    void Savepoint(const std::string& name) override { inner_->Savepoint(name); }
    void ReleaseSavepoint(const std::string& name) override { inner_->ReleaseSavepoint(name); }
    void RollbackToSavepoint(const std::string& name) override { inner_->RollbackToSavepoint(name); }
    std::string displayName() const override { return inner_->displayName(); }

private:
    std::shared_ptr<Database> inner_;
};

}  // namespace rating
#pragma GCC visibility pop
