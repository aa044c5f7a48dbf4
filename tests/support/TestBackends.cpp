// The backends of the parameterised adapter and data suites.
#include "support/TestBackends.h"

#include <stdexcept>

#include "support/TestDatabase.h"

#if defined(RATING_WITH_POSTGRES) && __has_include("support/PostgresTestDatabase.h")
#include "support/PostgresTestDatabase.h"
// Lists the backends available to this build and environment, and opens a fresh database for a
// given name. A new backend needs an entry in both functions.
#define RATING_TEST_POSTGRES 1
#endif

namespace rating::testing {

std::vector<std::string> backendNames() {
    std::vector<std::string> names{"sqlite"};
#ifdef RATING_TEST_POSTGRES
    if (!postgresTestUrl().empty()) names.push_back("postgresql");
#endif
    return names;
}

std::shared_ptr<Database> createBackendDatabase(const std::string& backend) {
    if (backend == "sqlite") return createSqliteTestDatabase();
#ifdef RATING_TEST_POSTGRES
    if (backend == "postgresql") return openFreshPostgresDatabase();
#endif
    // Also reached for "postgresql" when the build has no support for it.
    throw std::runtime_error("unknown test backend " + backend);
}

// GoogleTest accepts only letters, digits and underscores here, which limits backend names.
std::string backendTestName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

}  // namespace rating::testing
