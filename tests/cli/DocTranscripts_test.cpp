// The transcripts of README.md and docs/*.md, run with the built rater: a
// changed message, amount or record fails here, naming the page, the line,
// the command, the expected and the actual text.
//
// A transcript is a fenced block marked `console`. A line starting with "$ "
// is a command (a line ending in " \" continues on the next); the lines after
// it, up to the next command, are what it prints on standard output and
// standard error together. In them:
// - a line "..." stands for any number of lines (output shortened);
// - "⇥" stands for the journal's field separator (three TAB characters);
// - a run name's time stamp (NAME-YYYYMMDD-HHMMSS) and the figure of "time
//   taken" match any value;
// - a last line "[exit N]" is the command's exit status; without it the
//   command must exit 0.
// Each block runs in a fresh temporary folder holding `examples` (the source's
// examples) and `build/cli/rater`, with `rater` first on the PATH; the
// commands of a block run in order in that folder.
#include <sys/wait.h>

#include <algorithm>
#include <regex>

#include "support/RaterFixture.h"

namespace rating::cli {
namespace {

struct Command {
    std::string text;
    std::vector<std::string> expected;
};

struct Transcript {
    std::string where;  // page:line of the block
    std::vector<Command> commands;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The console blocks of one page.
std::vector<Transcript> transcriptsOf(const std::string& page) {
    const std::vector<std::string> lines = linesOf(readFile(sourcePath(page)));
    std::vector<Transcript> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```console") continue;
        Transcript t{page + ":" + std::to_string(i + 1), {}};
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            if (lines[i].starts_with("$ ")) {
                std::string command = lines[i].substr(2);
                while (command.ends_with(" \\") && i + 1 < lines.size())
                    command = command.substr(0, command.size() - 1) + lines[++i];
                t.commands.push_back({command, {}});
            } else if (!t.commands.empty()) {
                t.commands.back().expected.push_back(lines[i]);
            } else {
                ADD_FAILURE() << t.where << ": output before the first command: " << lines[i];
            }
        }
        found.push_back(std::move(t));
    }
    return found;
}

// What may differ from run to run, the same on both sides.
std::string masked(std::string line) {
    static const std::regex stamp(R"(([A-Za-z0-9_.]+)-[0-9]{8}-[0-9]{6}\b)");
    static const std::regex taken(R"((time taken +)[0-9.]+ s)");
    line = std::regex_replace(line, stamp, "$1-YYYYMMDD-HHMMSS");
    return std::regex_replace(line, taken, "$1N s");
}

// The expected lines, with "..." for any run of lines, against the actual ones.
bool matches(const std::vector<std::string>& expected, size_t e, const std::vector<std::string>& actual,
             size_t a) {
    if (e == expected.size()) return a == actual.size();
    if (expected[e] == "...") {
        for (size_t skip = a; skip <= actual.size(); ++skip)
            if (matches(expected, e + 1, actual, skip)) return true;
        return false;
    }
    return a < actual.size() && masked(expected[e]) == masked(actual[a]) &&
           matches(expected, e + 1, actual, a + 1);
}

// The first expected line that the actual lines do not hold in order.
std::string firstMissing(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    size_t a = 0;
    for (const std::string& line : expected) {
        if (line == "...") continue;
        while (a < actual.size() && masked(actual[a]) != masked(line)) ++a;
        if (a == actual.size()) return line;
        ++a;
    }
    return "(every expected line is there: the actual text has lines the transcript does not show)";
}

std::string indented(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& line : lines) s += "    " + line + "\n";
    return s.empty() ? "    (nothing)\n" : s;
}

// The command's output as the transcript writes it, its exit status last
// when it is not 0.
std::vector<std::string> runIn(const fs::path& dir, const std::string& command) {
    const std::string bin = fs::path(RATER_PATH).parent_path().string();
    const std::string line = "cd " + shellWord(dir.string()) + " && PATH=" + shellWord(bin) +
                             ":\"$PATH\" && exec 2>&1 && " + command;
    std::string out;
    FILE* p = popen(line.c_str(), "r");
    if (!p) return {"(the command could not start)"};
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int status = pclose(p);
    std::string::size_type at;
    while ((at = out.find("\t\t\t")) != std::string::npos) out.replace(at, 3, "⇥");
    std::vector<std::string> lines = linesOf(out);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0) lines.push_back("[exit " + std::to_string(code) + "]");
    return lines;
}

std::vector<std::string> pages() {
    std::vector<std::string> found{"README.md"};
    for (const auto& entry : fs::directory_iterator(sourcePath("docs")))
        if (entry.path().extension() == ".md") found.push_back("docs/" + entry.path().filename().string());
    std::sort(found.begin() + 1, found.end());
    return found;
}

TEST(DocTranscripts, EveryTranscriptPrintsWhatItShows) {
    size_t blocks = 0;
    for (const std::string& page : pages()) {
        for (const Transcript& t : transcriptsOf(page)) {
            ++blocks;
            char pattern[] = "/tmp/rater_doc_XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            const fs::path dir = pattern;
            fs::create_directory_symlink(sourcePath("examples"), dir / "examples");
            fs::create_directories(dir / "build/cli");
            fs::create_symlink(RATER_PATH, dir / "build/cli/rater");
            for (const Command& c : t.commands) {
                const std::vector<std::string> actual = runIn(dir, c.text);
                if (!matches(c.expected, 0, actual, 0)) {
                    ADD_FAILURE() << t.where << ": the transcript's command prints other text\n  $ " << c.text
                                  << "\n  first expected line not printed: "
                                  << firstMissing(c.expected, actual) << "\n  expected:\n"
                                  << indented(c.expected) << "  actual:\n"
                                  << indented(actual);
                    break;  // the commands after it build on it
                }
            }
            fs::remove_all(dir);
        }
    }
    EXPECT_GT(blocks, 0u) << "no console block in README.md or docs/*.md";
}

// The matching rules themselves, on named cases.
TEST(DocTranscripts, TheConventionMatchesWhatItSays) {
    struct Case {
        const char* name;
        std::vector<std::string> expected, actual;
        bool match;
    };
    const Case cases[] = {
        {"exact lines", {"a", "b"}, {"a", "b"}, true},
        {"a changed line", {"a", "b"}, {"a", "c"}, false},
        {"a missing line", {"a", "b"}, {"a"}, false},
        {"an extra line", {"a"}, {"a", "b"}, false},
        {"... for several lines", {"a", "...", "d"}, {"a", "b", "c", "d"}, true},
        {"... for none", {"a", "...", "b"}, {"a", "b"}, true},
        {"... does not excuse a wrong end", {"a", "...", "d"}, {"a", "b", "c"}, false},
        {"any run time stamp",
         {"rater: run calls-20240401-120000: 13 calls"},
         {"rater: run calls-20270105-052706: 13 calls"},
         true},
        {"the run's own name still counts",
         {"rater: run march-20240401-120000: 13 calls"},
         {"rater: run calls-20240401-120000: 13 calls"},
         false},
        {"any time taken", {"  time taken      0.009 s"}, {"  time taken      1.250 s"}, true},
        {"other figures count", {"  calls           13"}, {"  calls           14"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(c.expected, 0, c.actual, 0), c.match) << c.name;
}

}  // namespace
}  // namespace rating::cli
