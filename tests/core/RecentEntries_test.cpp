// RecentEntries: what a lookup finds after a sequence of entries kept: the
// newest N stay, the oldest goes first, the caller's test rejects a stale
// entry under a reused key, clear forgets everything.
#include "core/RecentEntries.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rating {
namespace {

using Recent = RecentEntries<int, std::string, 3>;

// The keys (1 to 6) whose entry a lookup finds, each entry being its key's text.
std::string found(Recent& recent) {
    std::string keys;
    for (int key = 1; key <= 6; ++key) {
        const std::string* entry = recent.find(key);
        if (!entry) continue;
        EXPECT_EQ(*entry, std::to_string(key));
        keys += std::to_string(key);
    }
    return keys;
}

TEST(RecentEntries, KeepsTheNewestEntriesAndReplacesTheOldestFirst) {
    struct Case {
        const char* name;
        std::vector<int> kept;
        const char* found;
    } cases[] = {
        {"none kept", {}, ""},
        {"fewer than room", {1, 2}, "12"},
        {"as many as room", {1, 2, 3}, "123"},
        {"one more: the first goes", {1, 2, 3, 4}, "234"},
        {"a full turn and more", {1, 2, 3, 4, 5, 6, 1}, "156"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recent recent;
        for (const int key : c.kept) recent.keep(key) = std::to_string(key);
        EXPECT_EQ(found(recent), c.found);
    }
}

TEST(RecentEntries, FindsInAnyOrderAndAfterClearFindsNothing) {
    Recent recent;
    for (const int key : {1, 2, 3}) recent.keep(key) = std::to_string(key);
    // Lookups that start where the last one ended still see every entry.
    for (const int key : {3, 3, 1, 2, 1, 3, 2}) ASSERT_NE(recent.find(key), nullptr) << key;
    recent.clear();
    EXPECT_EQ(found(recent), "");
    recent.keep(5) = "5";
    EXPECT_EQ(found(recent), "5");
}

TEST(RecentEntries, TheCallersTestRejectsAStaleEntryUnderAReusedKey) {
    RecentEntries<int, std::string, 2> recent;
    recent.keep(7) = "old";
    const auto is = [](const char* text) { return [text](const std::string& e) { return e == text; }; };
    EXPECT_EQ(recent.find(7, is("new")), nullptr);
    recent.keep(7) = "new";
    ASSERT_NE(recent.find(7, is("new")), nullptr);
    ASSERT_NE(recent.find(7, is("old")), nullptr);  // still kept until replaced
    recent.keep(8) = "other";
    EXPECT_EQ(recent.find(7, is("old")), nullptr);
}

}  // namespace
}  // namespace rating
