// threadState / resetThreadState: one state of a type per thread, made at first
// use; a reset makes every state of the calling thread anew, the newest first,
// and leaves the states of other threads alone.
#include "core/ThreadState.h"

#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace rating {
namespace {

std::string order;  // what the states' destructors ran, in order

struct First {
    int value = 0;
    ~First() { order += "first "; }
};
struct Second {
    int value = 0;
    ~Second() { order += "second "; }
};

TEST(ThreadState, EachThreadHasItsOwnStateMadeAtFirstUse) {
    threadState<First>().value = 7;
    EXPECT_EQ(&threadState<First>(), &threadState<First>());
    int seenThere = -1;
    const First* addressThere = nullptr;
    std::thread([&] {
        seenThere = threadState<First>().value;
        addressThere = &threadState<First>();
    }).join();
    EXPECT_EQ(seenThere, 0);
    EXPECT_NE(addressThere, &threadState<First>());
    EXPECT_EQ(threadState<First>().value, 7);
}

TEST(ThreadState, AResetMakesThisThreadsStatesAnewTheNewestFirst) {
    resetThreadState();
    threadState<First>().value = 1;
    threadState<Second>().value = 2;
    order.clear();
    resetThreadState();
    EXPECT_EQ(order, "second first ");
    EXPECT_EQ(threadState<First>().value, 0);
    EXPECT_EQ(threadState<Second>().value, 0);
}

TEST(ThreadState, AResetLeavesTheStatesOfOtherThreadsAlone) {
    std::promise<void> set, resetDone;
    int seenThere = -1;
    std::thread other([&] {
        threadState<Second>().value = 5;
        set.set_value();
        resetDone.get_future().wait();
        seenThere = threadState<Second>().value;
    });
    set.get_future().wait();
    threadState<Second>().value = 9;
    resetThreadState();
    resetDone.set_value();
    other.join();
    EXPECT_EQ(seenThere, 5);
    EXPECT_EQ(threadState<Second>().value, 0);
}

}  // namespace
}  // namespace rating
