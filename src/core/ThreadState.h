// ThreadState: the per-thread state of the modules. Each module keeps its
// state in a struct of its own, defined in its .cpp, and reaches it through
// threadState<ThatStruct>(): one instance per thread, made at the thread's
// first use, shared by every Main on that thread. resetThreadState() gives the
// calling thread fresh state, as a new thread would have.
#pragma once

#include <memory>

namespace rating {

namespace detail {
// Records a state of the calling thread, with the function that makes it anew.
void registerThreadState(void* state, void (*renew)(void*));
}  // namespace detail

// The calling thread's state of type T (default-constructed at first use).
// A function that reads it often binds it once: `T& state = threadState<T>();`.
template <typename T>
T& threadState() {
    struct Slot {
        T state;
        Slot() {
            detail::registerThreadState(&state, [](void* p) {
                T* const s = static_cast<T*>(p);
                std::destroy_at(s);
                std::construct_at(s);
            });
        }
    };
    thread_local Slot slot;
    return slot.state;
}

// Makes every state of the calling thread anew (the newest first), as if the
// thread had just started: the database object is released, the thread lets
// go of its catalogue, prepared statements, caches and the working lists of a
// call are gone. The tests call it before each case.
void resetThreadState();

}  // namespace rating
