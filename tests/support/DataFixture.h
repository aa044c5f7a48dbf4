// The fixture of the data module suites: a fresh database with the shipped
// tables on one backend, wrapped in a failing (and counting) decorator that the
// component uses as its database object. Rows are inserted first, then
// attach() starts the component on the decorator; because tables stay loaded
// for the life of a thread, tests reload the table they look at with
// blnForce true.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "component/modMain.h"
#include "context/ComponentState.h"
#include "support/DatabaseDecorators.h"
#include "support/FreshState.h"
#include "support/TestBackends.h"
#include "support/TestDatabase.h"

namespace rating::testing {

// The text AddErrorMessage appends for an injected failure.
inline std::string injected(const std::string& message) {
    return message + "\r\n[" + std::to_string(kInjectedErrorNumber) + ": " + kInjectedErrorText + "]";
}

// The text for a duplicate key refused by an index.
inline std::string duplicateKey(const std::string& message) {
    return message + "\r\n[457: This key is already associated with an element of this collection]";
}

class DataTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        raw_ = createBackendDatabase(GetParam());
        db_ = std::make_shared<FailingDatabase>(raw_);
    }
    void TearDown() override {
        // Leave no savepoint of a test open for the next one.
        endRatingCall(true);
        blnTerminate();
    }

    // Starts the component on the decorator (whatever start-up reports), then
    // clears the error text and the counts.
    void attach(const std::string& settingsPath = "") {
        startComponent(db_, settingsPath);
        clearErrorMessage();
        db_->resetCounts();
    }

    void insert(const std::string& table, const Row& row) { insertRow(*raw_, table, row); }
    Database& raw() { return *raw_; }
    FailingDatabase& db() { return *db_; }

    std::shared_ptr<Database> raw_;
    std::shared_ptr<FailingDatabase> db_;
};

}  // namespace rating::testing
