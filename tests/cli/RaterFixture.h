// RaterFixture: helpers of the rater tests: runs raterMain in-process with
// its streams captured, in a temporary folder, on real SQLite databases made
// by `rater init`; reads them back with the sqlite3 shell.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Rater.h"

namespace rating::cli {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline Outcome rater(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "rater");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    Outcome o;
    o.code = raterMain(static_cast<int>(argv.size()), argv.data(), in, out, err, false);
    o.out = out.str();
    o.err = err.str();
    return o;
}

inline std::string sourcePath(const std::string& relative) {
    const char* env = std::getenv("RATING_SOURCE_DIR");
    return (fs::path(env ? env : RATING_SOURCE_DIR) / relative).string();
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Output of a shell command (standard output only).
inline std::string shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// The text as one word for the shell.
inline std::string shellWord(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class RaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rater_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        settings_ = sourcePath("examples/demo/rating.ini");
        calls_ = sourcePath("examples/demo/calls.csv");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dbPath(const std::string& name = "demo.db") const { return (dir_ / name).string(); }
    std::string url(const std::string& name = "demo.db") const { return "sqlite:" + dbPath(name); }

    // A fresh database with the demo catalogue.
    std::string demoDatabase(const std::string& name = "demo.db") {
        const Outcome o = rater({"init", "--db", url(name), "--demo"});
        EXPECT_EQ(o.code, 0) << o.err;
        return url(name);
    }

    // Every row of every table, as the sqlite3 shell dumps them.
    std::string dump(const std::string& name = "demo.db") const {
        return shell("sqlite3 " + shellWord(dbPath(name)) + " .dump");
    }
    std::string sql(const std::string& statement, const std::string& name = "demo.db") const {
        return shell("sqlite3 " + shellWord(dbPath(name)) + " " + shellWord(statement));
    }

    Outcome runDemo(const std::string& db, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"run", "--db", db, "--settings", settings_};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(calls_);
        return rater(args);
    }

    fs::path dir_;
    std::string settings_;
    std::string calls_;
};

inline int lineCount(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// The entry kinds (field 7 of the entry records) in records output.
inline std::string entryKinds(const std::string& records) {
    std::string kinds;
    std::istringstream in(records);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t from = 0, at;
        while ((at = line.find("\t\t\t", from)) != std::string::npos) {
            fields.push_back(line.substr(from, at - from));
            from = at + 3;
        }
        fields.push_back(line.substr(from));
        if (fields.size() == 11) kinds += fields[6];
    }
    return kinds;
}

}  // namespace rating::cli
