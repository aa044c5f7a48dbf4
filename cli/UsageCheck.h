// UsageCheck: the fault of a command line that CLI11 would report only by a
// later consequence of it. CLI11 checks required options before unknown words,
// so a misspelt option whose value then reads as the calls file ends as
// "--settings is required"; here the unknown word itself is named, with the
// nearest known name, before CLI11 parses. In order: an option before the
// command, the command, then each word of the command: an unknown option, then
// an argument beyond the command's positional ones. A command line that asks
// for --help or --version is left to CLI11 whatever else it holds.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace rating::cli {

struct UsageFault {
    bool noCommand = false;  // no command given (nor --help or --version)
    // One line, without its newline: `rater: unknown command "rnu"; did you
    // mean "run"?`, `rater run: unknown option "--job"; did you mean
    // "--jobs"?`, `rater run: unexpected argument "b.csv" (run takes
    // one: CALLS.csv|-)`. Empty when there is none of those faults.
    std::string message;
};

UsageFault findUsageFault(CLI::App& app, int argc, const char* const* argv);

}  // namespace rating::cli
