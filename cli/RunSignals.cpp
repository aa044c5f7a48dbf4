// RunSignals: the handlers, installed with sigaction and put back afterwards.
#include "RunSignals.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace rating::cli {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

std::mutex installed;  // one set of handlers at a time (tests may run runs one after another)
int users = 0;
struct sigaction previousInt, previousTerm, previousPipe;

void onSignal(int signal) { received.store(signal); }

}  // namespace

RunSignals::RunSignals() {
    std::lock_guard lock(installed);
    if (users++ > 0) return;
    received.store(0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The second signal finds the default action back in place.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
}

RunSignals::~RunSignals() {
    std::lock_guard lock(installed);
    if (--users > 0) return;
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
}

bool runSignalReceived() { return received.load() != 0; }
int runSignal() { return received.load(); }

}  // namespace rating::cli
