// RunOwner: the owner text, the liveness of a claim.
#include "RunOwner.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

namespace rating::cli {
namespace {

std::mutex claimsMutex;
// Tokens of the claims this process holds now, guarded by claimsMutex. claimOwner adds one and
// releaseOwner removes it.
std::set<std::string> activeTokens;

std::string hostName() {
    char name[256] = {};
    // One byte less than the zeroed buffer is offered, so even a cut-off name stays terminated.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    std::string host = name;
    // parseOwner splits the owner text at blanks, so a blank in the host name would shift the
    // fields after it.
    for (char& c : host)
        if (c == ' ') c = '_';
    return host.empty() ? "localhost" : host;
}

// Field 22 of /proc/PID/stat (the start time in clock ticks since boot), "" when there is no such process.
std::string processStart(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return "";
    // The command name (field 2) is in parentheses and may hold blanks.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // The text after the last parenthesis starts with field 3, hence the count from 3.
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return field;
    return "";
}

bool processLives(long pid, const std::string& start) {
    const std::string now = processStart(pid);
    // An empty start means the start time is unknown; then a live process with this id is enough.
    if (!now.empty()) return start.empty() || now == start;
    // /proc answers for this process: there is no such process.
    if (!processStart(static_cast<long>(getpid())).empty()) return false;
    // Without /proc, only whether the id is taken.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Both times are read as UTC, so no change of local clock time can distort their difference.
bool readTime(const std::string& text, int64_t& seconds) {
    struct tm t {};
    if (text.size() < 19 || std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                        &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return false;
    // struct tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    seconds = static_cast<int64_t>(timegm(&t));
    return true;
}

}  // namespace

// Missing fields keep their defaults, so an empty text gives an empty host, which ownerActive
// takes as no owner.
OwnerParts parseOwner(const std::string& owner) {
    OwnerParts p;
    std::istringstream in(owner);
    in >> p.host >> p.pid >> p.start >> p.token;
    return p;
}

std::string claimOwner() {
    std::random_device random;
    std::ostringstream token;
    token << std::hex << random() << random();
    const long pid = static_cast<long>(getpid());
    std::string start = processStart(pid);
    // The "0" holds the place of an unknown start time, so the token stays the fourth field;
    // ownerActive turns it back into "".
    if (start.empty()) start = "0";
    {
        std::lock_guard lock(claimsMutex);
        activeTokens.insert(token.str());
    }
    return hostName() + " " + std::to_string(pid) + " " + start + " " + token.str();
}

void releaseOwner(const std::string& owner) {
    std::lock_guard lock(claimsMutex);
    activeTokens.erase(parseOwner(owner).token);
}

bool ownerActive(const std::string& owner, const std::string& heartbeat, const std::string& now) {
    const OwnerParts p = parseOwner(owner);
    if (p.host.empty()) return false;
    if (p.host == hostName()) {
        // This process is plainly alive, so only the token can tell. A row left by an earlier
        // process with the same id has a token that is not in the set.
        if (p.pid == static_cast<long>(getpid())) {
            std::lock_guard lock(claimsMutex);
            return activeTokens.count(p.token) > 0;
        }
        return processLives(p.pid, p.start == "0" ? "" : p.start);
    }
    // A heartbeat 29 seconds old still counts as active, one of 30 does not.
    return secondsBetween(heartbeat, now) < kStaleSeconds;
}

std::string describeOwner(const std::string& owner) {
    const OwnerParts p = parseOwner(owner);
    return "process " + std::to_string(p.pid) + " on " + p.host;
}

int64_t secondsBetween(const std::string& earlier, const std::string& later) {
    int64_t a = 0, b = 0;
    // An unreadable time gives 2^40 seconds, far above kStaleSeconds, so such a heartbeat counts
    // as stale.
    if (!readTime(earlier, a) || !readTime(later, b)) return int64_t{1} << 40;
    return b - a;
}

}  // namespace rating::cli
