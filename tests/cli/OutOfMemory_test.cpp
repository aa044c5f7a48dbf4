// Tests that rater out of memory says so and exits with code 2, never an
// abort: the real binary in a child process under a memory limit, and a
// thread that runs out (the process's last resort).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <thread>

#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

const char* const kOutOfMemory =
    "rater: out of memory: the command stopped (what it had not committed is not kept)\n";

#if defined(__SANITIZE_ADDRESS__)
#define RATER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RATER_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(RaterTest, OutOfMemoryUnderAMemoryLimitExitsWith2AndSaysSo) {
#ifdef RATER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // A catalogue script of 2 GiB (sparse: no disk is used) to load under a limit of 256 MiB.
    const std::string script = (dir_ / "huge.sql").string();
    {
        const int fd = open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{2} << 30), 0);
        close(fd);
    }
    const std::string log = (dir_ / "err.txt").string();
    const std::string database = url("oom.db");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{256u << 20, 256u << 20};
        setrlimit(RLIMIT_AS, &limit);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execl(RATER_PATH, "rater", "init", "--db", database.c_str(), "--load", script.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(readFile(log), kOutOfMemory);
    EXPECT_FALSE(fs::exists(dbPath("oom.db")));  // the script is read before anything is changed
}

// A worker thread that runs out of memory ends the process with a message and code 2.
TEST(OutOfMemory, AThreadOutOfMemoryEndsTheProcessWithCode2) {
    EXPECT_EXIT(
        {
            installTerminateHandler();
            std::thread([] { throw std::bad_alloc(); }).join();
        },
        ::testing::ExitedWithCode(2),
        "^rater: out of memory: the command stopped \\(what it had not committed is "
        "not kept\\)\n$");
    EXPECT_EXIT(
        {
            installTerminateHandler();
            std::thread([] { throw std::runtime_error("no thread left"); }).join();
        },
        ::testing::ExitedWithCode(2), "^rater: internal error: no thread left\n$");
}

}  // namespace
}  // namespace rating::cli
