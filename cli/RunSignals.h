// RunSignals: how a billing run hears SIGINT and SIGTERM. While a RunSignals
// object lives, the first of these signals only sets a flag (the run stops
// taking calls, finishes and commits the ones under way, and says how to
// resume); a second one ends the process as the signal normally does (the
// database undoes whatever was not committed). SIGPIPE is ignored meanwhile,
// so that a closed output is an error the run reports, not its end.
#pragma once

namespace rating::cli {

class RunSignals {
public:
    RunSignals();
    ~RunSignals();
    RunSignals(const RunSignals&) = delete;
    RunSignals& operator=(const RunSignals&) = delete;
};

// True once SIGINT or SIGTERM arrived while a RunSignals was alive.
bool runSignalReceived();
// The signal that arrived (0 when none).
int runSignal();

}  // namespace rating::cli
