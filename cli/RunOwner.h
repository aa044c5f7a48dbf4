// RunOwner: which process rates a shard of a run, and whether it still does.
//
// A process that claims a shard writes itself into the shard's row as
// "HOST PID START TOKEN": the host name, the process id, the process's start
// time (field 22 of /proc/PID/stat, which tells a later process that reuses
// the id apart) and a random token of the claim. While it rates, it renews
// the row's heartbeat every kHeartbeatSeconds.
//
// A shard marked running counts as active when
// - its owner is on this host: while that process lives (same id, same start
//   time) and, for this very process, while the claim with that token lasts;
// - its owner is on another host: while its heartbeat is less than
//   kStaleSeconds old by the database's clock.
// So a crashed run on this machine can be resumed at once, and one on another
// machine once its heartbeat is stale.
#pragma once

#include <cstdint>
#include <string>

namespace rating::cli {

inline constexpr int kHeartbeatSeconds = 5;
inline constexpr int kStaleSeconds = 30;

struct OwnerParts {
    std::string host;
    long pid = 0;
    std::string start;
    std::string token;
};

OwnerParts parseOwner(const std::string& owner);

// A new claim of this process; active (for ownerActive) until released.
std::string claimOwner();
void releaseOwner(const std::string& owner);

bool ownerActive(const std::string& owner, const std::string& heartbeat, const std::string& now);

// "process PID on HOST".
std::string describeOwner(const std::string& owner);

// Seconds from one database time text ("YYYY-MM-DD HH:MM:SS") to another; a
// large number when either does not read.
int64_t secondsBetween(const std::string& earlier, const std::string& later);

}  // namespace rating::cli
