// Tests of tests/support/with-postgres.sh, the wrapper that gives the test run
// a throwaway PostgreSQL server: the command runs against a live server, its
// exit status comes back, and the server and its folder are gone afterwards,
// also when the command fails.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestDatabase.h"

namespace rating {
namespace {

namespace fs = std::filesystem;

const std::string kServerBin = "/usr/lib/postgresql/15/bin";

std::string script() { return testing::sourceDir() + "/tests/support/with-postgres.sh"; }

int runShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when a running process names the folder on its command line.
bool processMentions(const std::string& text) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        if (!in) continue;
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(WithPostgresScriptTest, StopsTheServerAndRemovesItsFolderWhenTheCommandFails) {
    if (!fs::exists(kServerBin + "/initdb")) GTEST_SKIP() << "no PostgreSQL 15 server binaries";
    testing::TempFile urlFile(".txt");
    // The command reaches the server, then fails with status 7.
    const std::string command = script() + " sh -c '" + kServerBin +
                                "/psql -X -q -At \"$RATING_PG_URL\" -c \"SELECT 1\" >/dev/null || exit 1; " +
                                "echo \"$RATING_PG_URL\" > " + urlFile.path() + "; exit 7' 2>/dev/null";
    EXPECT_EQ(runShell(command), 7);

    std::ifstream in(urlFile.path());
    std::string url;
    std::getline(in, url);
    ASSERT_NE(url.find("postgresql:///"), std::string::npos) << url;
    const size_t host = url.find("host=") + 5;
    const std::string folder = url.substr(host, url.find('&', host) - host);
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_FALSE(processMentions(folder)) << "a server process is still running in " << folder;
}

TEST(WithPostgresScriptTest, RunsTheCommandWithoutAServerWhenTheBinariesAreMissing) {
    testing::TempFile out(".txt");
    const std::string command = "RATING_PG_BIN=/nonexistent RATING_PG_URL=stale " + script() +
                                " sh -c 'echo \"[${RATING_PG_URL:-unset}]\" > " + out.path() +
                                "; exit 3' 2>/dev/null";
    EXPECT_EQ(runShell(command), 3);
    std::ifstream in(out.path());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[unset]");
}

}  // namespace
}  // namespace rating
