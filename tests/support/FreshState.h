// withFreshState: runs a test body with the fresh per-thread component state
// that a new thread would have (no database object, no loaded table, no
// statement, empty caches and working lists). The thread lets go of the
// catalogue it held too; the process's catalogue is dropped with it when no
// other thread holds it (a test's own threads have ended), so the body's first
// Initialize loads its own.
#pragma once

#include "core/ThreadState.h"

namespace rating::testing {

// Makes every state of this thread anew, runs body, and makes it anew again
// (also when body raises), so that nothing body loaded, such as its database
// object, outlives it.
template <typename F>
void withFreshState(F&& body) {
    struct ResetAfter {
        ~ResetAfter() { resetThreadState(); }
    };
    resetThreadState();
    const ResetAfter after;
    body();
}

}  // namespace rating::testing
