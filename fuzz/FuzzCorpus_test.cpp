// Replays the committed corpus of every fuzz target through the target's check,
// in the normal build: each seed and each input that once failed must pass.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checks/FuzzChecks.h"

namespace rating::fuzz {
namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;  // folder under fuzz/corpus
    bool (*check)(const uint8_t*, size_t);
};

// Each name is both a corpus folder and a test name, so a new row needs a folder with at least one
// file.
const Target kTargets[] = {
    {"fuzz_profile", checkProfile},
    {"fuzz_value", checkValue},
#ifdef RATING_FUZZ_WITH_CSV
    {"fuzz_csv", checkCsv},
#endif
};

std::vector<fs::path> corpusFiles(const std::string& target) {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(RATING_FUZZ_CORPUS_DIR) / target;
    // A missing folder gives an empty list instead of an exception from directory_iterator; the
    // test then fails with the folder's name.
    if (!fs::is_directory(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the order of failures the same between runs.
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzCorpus : public testing::TestWithParam<Target> {};

TEST_P(FuzzCorpus, EveryCommittedInputPassesItsCheck) {
    const Target& target = GetParam();
    const auto files = corpusFiles(target.name);
    // Without this, an empty corpus would pass with nothing checked.
    ASSERT_FALSE(files.empty()) << "no corpus in fuzz/corpus/" << target.name;
    for (const auto& file : files) {
        // Binary mode keeps CR and LF bytes as committed, where text mode may translate them.
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool passed = target.check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // EXPECT lets the remaining files run after a failure; lastFailure() is read before the
        // next check replaces the reason.
        EXPECT_TRUE(passed) << file.filename().string() << ": " << lastFailure();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                             // GoogleTest allows only letters, digits and underscores here.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace rating::fuzz
