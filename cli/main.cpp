// rater: the command-line host of the rating component. Rates a file of calls
// against a database and prints the journal; see `rater --help`.
#include <unistd.h>

#include <iostream>

#include "Rater.h"

int main(int argc, char** argv) {
    rating::cli::installTerminateHandler();
    std::ios::sync_with_stdio(false);
    return rating::cli::raterMain(argc, argv, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
