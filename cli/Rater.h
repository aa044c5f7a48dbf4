// Rater: the command line of rater: the commands, their options and --help.
#pragma once

#include <istream>
#include <ostream>

namespace rating::cli {

// Parses the command line and runs the command. in is standard input (for
// CALLS.csv "-"), out standard output, err standard error; terminal says
// whether err is a terminal (for the progress bar). Returns the exit code:
// 0 success, 1 a rating call failed, 2 a usage error or a run that could not
// start (--help and --version return 0). Running out of memory, and any
// exception that no command handles, is reported on err and returns 2.
int raterMain(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err,
              bool terminal);

// For the process: an exception that escapes a thread of rater (a worker out
// of memory) is reported on standard error and ends the process with exit
// code 2, instead of an abort.
void installTerminateHandler();

}  // namespace rating::cli
