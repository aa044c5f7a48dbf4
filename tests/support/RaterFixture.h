// RaterFixture: helpers of the rater tests: runs raterMain in-process with
// its streams captured, in a temporary folder, on real SQLite databases made
// by `rater init`; reads them back with the sqlite3 shell.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

#ifdef RATER_PATH
// The rater binary itself run with the arguments, standard input from input
// (none when it is empty), its output streams caught in files of the folder.
inline Outcome raterBinary(const fs::path& dir, const std::vector<std::string>& args,
                           const std::string& input = "") {
    std::string command = shellWord(RATER_PATH);
    for (const auto& a : args) command += " " + shellWord(a);
    const fs::path in = dir / "binary.in", out = dir / "binary.out", err = dir / "binary.err";
    if (!input.empty()) writeFile(in, input);
    command += " <" + (input.empty() ? std::string("/dev/null") : shellWord(in.string())) + " >" +
               shellWord(out.string()) + " 2>" + shellWord(err.string());
    const int status = std::system(command.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readFile(out);
    o.err = readFile(err);
    return o;
}
#endif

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
    // The rows of the schema's tables only (not rater's run ledger, which
    // differs from run to run by its names, times and owners).
    std::string tablesDump(const std::string& name = "demo.db") const {
        return shell("sqlite3 " + shellWord(dbPath(name)) + " '.dump tbl%'");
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

// The demo's journal, one record per line, fields separated by "|" here (the
// records separate them by three TAB characters).
inline const char* const kDemoJournal[] = {
    // 1001 Ada, broadband: prepaid plan, extra addresses over two quantity tiers.
    "03/31/2024|03/01/2024|03/31/2024|1001|2001|S|P|Fibre broadband ADA-FIBRE 03/01-03/31/2024|0|49.95|1",
    "03/31/2024|4000|Fibre 100 plan $49.95|49.95",
    "03/31/2024|03/01/2024|03/31/2024|1001|2001|S|P|Fibre broadband ADA-FIBRE 03/01-03/31/2024|0|19|2",
    "03/31/2024|4020|Extra addresses: 3 x $5.00|15",
    "03/31/2024|4020|Extra addresses: 1 x $4.00|4",
    // 1001 Ada, home phone: (the minute bundle posts to the balance, no record) line in arrears, calls by
    // day.
    "03/31/2024|03/01/2024|03/31/2024|1001|2002|S|F|Home phone 555-0101 03/01-03/31/2024|0|15|1",
    "03/31/2024|4100|Phone line $15.00|15",
    "03/31/2024|03/01/2024|03/31/2024|1001|2002|S|U|Home phone 555-0101 usage 03/01-03/31/2024|0|6.55|3",
    "03/31/2024|4110|Calls (42 min) x $0.05 on 03/04|2.1",
    "03/31/2024|4110|Calls (17.5 min) x $0.05 on 03/11|0.9",
    "03/31/2024|4110|Calls (71 min) x $0.05 on 03/19|3.55",
    // 1002 Brook: setup fee in period 1; the free first period has no record; April prorated by the free
    // days.
    "03/31/2024|03/18/2024|03/31/2024|1002|2003|S|O|Fibre broadband BROOK-FIBRE: one-time charge|0|99|1",
    "03/31/2024|4010|Installation and router|99",
    "04/30/2024|04/01/2024|04/30/2024|1002|2003|S|P|Fibre broadband BROOK-FIBRE 04/01-04/30/2024|0|21.65|1",
    "04/30/2024|4000|Fibre 100 plan 43.33% of $49.95|21.65",
    // 1003 Cyril: the promotion's name and 25% off; mobile line; data add-on with the parent's usage.
    "03/31/2024|03/01/2024|03/31/2024|1003|2004|S|P|Fibre broadband, spring offer CYRIL-FIBRE "
    "03/01-03/31/2024|0|37.46|1",
    "03/31/2024|4000|Fibre 100 plan $37.46|37.46",
    "03/31/2024|03/01/2024|03/31/2024|1003|2005|S|P|Mobile line 555-0303 03/01-03/31/2024|0|12|1",
    "03/31/2024|4200|Mobile line $12.00|12",
    "03/31/2024|03/01/2024|03/31/2024|1003|2006|S|U|Mobile data add-on 555-0303 data usage "
    "03/01-03/31/2024|0|36|2",
    "03/31/2024|4210|Mobile data (15 GB) x $2.00|30",
    "03/31/2024|4210|Mobile data (3.75 GB) x $1.50|6",
    // 1004 Dunmore, EUR: support raised to the contract minimum.
    "03/31/2024|03/01/2024|03/31/2024|1004|2007|S|F|Business support DUNMORE LTD, SUPPORT "
    "03/01-03/31/2024|0|25|1",
    "03/31/2024|4300|Support desk 25.00 EUR|25",
    // 1005 Esme: line prorated from 10 March, calls by day.
    "03/31/2024|03/10/2024|03/31/2024|1005|2008|S|F|Home phone 555-0505 03/10-03/31/2024|0|10.65|1",
    "03/31/2024|4100|Phone line 70.97% of $15.00|10.65",
    "03/31/2024|03/10/2024|03/31/2024|1005|2008|S|U|Home phone 555-0505 usage 03/10-03/31/2024|0|2.8|2",
    "03/31/2024|4110|Calls (25 min) x $0.05 on 03/12|1.25",
    "03/31/2024|4110|Calls (31 min) x $0.05 on 03/28|1.55",
};

inline std::string expectedRecords() {
    std::string out;
    for (const char* line : kDemoJournal) {
        for (const char* p = line; *p; ++p) out += *p == '|' ? std::string("\t\t\t") : std::string(1, *p);
        out += '\n';
    }
    return out;
}

}  // namespace rating::cli
