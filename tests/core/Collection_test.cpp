// CaseBlindIndex: keys found without regard to ASCII case, duplicates refused,
// the same whether the index is short (searched in order) or long (hashed).
#include "core/Collection.h"

#include <string>

#include <gtest/gtest.h>

#include <rating/Error.h>

namespace rating {
namespace {

void expectDuplicate(CaseBlindIndex& index, const std::string& key) {
    try {
        index.add(key, 999);
        ADD_FAILURE() << "no error for the duplicate " << key;
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), errors::kDuplicateKey);
    }
}

TEST(CaseBlindIndex, FindsAndRefusesKeysAtEverySize) {
    for (const int size : {1, 15, 16, 17, 40, 1000}) {
        CaseBlindIndex index;
        for (int i = 1; i <= size; ++i) index.add("Key-" + std::to_string(i) + "-abc", i);
        EXPECT_EQ(index.size(), static_cast<size_t>(size));
        for (int i = 1; i <= size; ++i) {
            EXPECT_EQ(index.find("KEY-" + std::to_string(i) + "-ABC"), i) << size;
            EXPECT_EQ(index.find("key-" + std::to_string(i) + "-abc"), i) << size;
        }
        EXPECT_EQ(index.find("Key-0-abc"), 0);
        EXPECT_EQ(index.find("Key-1-abc "), 0);  // blanks count
        EXPECT_EQ(index.find(""), 0);
        expectDuplicate(index, "kEY-1-Abc");
        expectDuplicate(index, "Key-" + std::to_string(size) + "-ABC");
        EXPECT_EQ(index.size(), static_cast<size_t>(size));

        index.clear();
        EXPECT_EQ(index.size(), 0u);
        EXPECT_EQ(index.find("Key-1-abc"), 0);
        index.add("key-1-abc", 7);
        EXPECT_EQ(index.find("KEY-1-ABC"), 7);
    }
}

TEST(CaseBlindIndex, FoldsAsciiLettersOnly) {
    CaseBlindIndex index;
    index.add("\xC3\xA9t\xC3\xA9", 1);  // "été": bytes beyond ASCII match exactly
    index.add("[A]", 2);
    EXPECT_EQ(index.find("\xC3\xA9T\xC3\xA9"), 1);
    EXPECT_EQ(index.find("\xC3\x89T\xC3\x89"), 0);  // "ÉTÉ" is another key
    EXPECT_EQ(index.find("[a]"), 2);
    EXPECT_EQ(index.find("{a}"), 0);  // '{' is not '[' folded
}

}  // namespace
}  // namespace rating
