// ThreadState: the list of the calling thread's states, for resetThreadState.
#include "core/ThreadState.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace rating {
namespace {

using Renew = void (*)(void*);

// Made at the first state's construction, so it outlives every state of the thread.
std::vector<std::pair<void*, Renew>>& threadStates() {
    thread_local std::vector<std::pair<void*, Renew>> states;
    return states;
}

}  // namespace

void detail::registerThreadState(void* state, Renew renew) { threadStates().emplace_back(state, renew); }

void resetThreadState() {
    // By position: a state made anew may make another one, which is added at the end.
    auto& states = threadStates();
    for (std::size_t i = states.size(); i-- > 0;) states[i].second(states[i].first);
}

}  // namespace rating
