// The database backends the adapter and data suites run on: "sqlite" always,
// "postgresql" when RATING_PG_URL names a server (set by with-postgres.sh).
// Suites are value-parameterised over backendNames().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rating/Database.h>

namespace rating::testing {

std::vector<std::string> backendNames();
// A fresh database with the shipped tables and no rows, on the backend.
std::shared_ptr<Database> createBackendDatabase(const std::string& backend);
// The parameter as the test name suffix.
std::string backendTestName(const ::testing::TestParamInfo<std::string>& info);

}  // namespace rating::testing
