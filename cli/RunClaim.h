// RunClaim: a run's place in the ledger (Ledger.h): the claim of a shard at
// the start of `rater run` (the run created, or found and compared, the other
// runs' activity checked), the record of its end, the stored outcomes read
// back, and the texts that tell how to resume.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <rating/Error.h>

#include "Ledger.h"
#include "Output.h"
#include "RunCommand.h"
#include "RunDatabase.h"

namespace rating::cli {

// The calls checksum of a run read from standard input, which is not known
// before its input ends: such a run tells the same calls given again by each
// call's input digest (Calls.h) instead.
inline const char* const kStreamChecksum = "stream";

// What identifies the calls of a run.
struct RunInput {
    std::string callsChecksum;  // kStreamChecksum for standard input
    std::string settingsChecksum;
    std::vector<int32_t> shardCalls;  // the calls of each shard (index 0 is shard 1); -1 when not known
};

// The run and shard this process rates, claimed in the ledger.
struct Claim {
    RunRecord run;
    bool created = false;
    std::vector<int32_t> done;  // calls of the shard with their row, in call order
    // Of a run read from standard input: the input digest of each call in done.
    std::vector<std::string> digests;
    std::string owner;
};

// A claim that may not go on: the exit code and the message.
struct Refusal {
    int code;
    std::string message;
};

// Creates the ledger's tables when they are missing, then claims the run's
// shard in one transaction: the run found (and compared with input) or
// created (named from the calls file and the time when options.run is ""),
// the other runs' activity checked, the shard marked with this process
// (claim.owner, which the caller releases). A refusal carries its exit code
// and message; claims that meet another claim are taken again.
std::optional<Refusal> claimRun(RunConnection& control, const RunOptions& options, const RunInput& input,
                                Claim& claim);

// Records the end of this process's part: the shard finished or stopped and,
// when every shard is done, the run finished. shardCalls, when given, are the
// calls of each shard of a run read from standard input whose input ended
// (its counts are not known before). A shard this process rated to its end
// counts as finished only when every call of it has its row: unrecorded is
// then set to the number of calls without one (0 when all have theirs), and
// the shard is recorded stopped. False (with why) when the ledger could not
// be written; the calls' rows are what counts, so nothing is lost.
bool recordEnd(RunConnection& control, const Claim& claim, int32_t shard, bool finished, std::string& why,
               const std::vector<int32_t>* shardCalls = nullptr, int32_t* unrecorded = nullptr);

// Reads the stored outcomes of calls from..to into `into` (by index), opening
// the connection again when it was lost. False with why when it cannot.
bool readStored(RunConnection& control, int32_t run, int32_t from, int32_t to,
                std::map<size_t, CallResult>& into, std::string& why);

// The options of a run that change its results, as the ledger keeps them:
// "--user ID", then " --strict" when given.
std::string runOptionsText(const RunOptions& options);

// The command that continues the run: the options given, a URL's password hidden.
std::string resumeCommand(const RunOptions& options, const std::string& name);

// "60 s", "0.5 s".
std::string seconds(std::chrono::milliseconds ms);
// "[number: description]", as the component writes a cause.
std::string causeText(const Error& e);

}  // namespace rating::cli
