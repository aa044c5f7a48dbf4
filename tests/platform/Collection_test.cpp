// CaseBlindIndex: keys found without regard to ASCII case, duplicates refused,
// the same whether the index is short (searched in order) or long (hashed).
#include "platform/Collection.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rating/Error.h"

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

// The word-wise comparison against the byte rule, over every length a word
// split meets and over the bytes next to the letter ranges: each pair differs
// in at most two positions, by a change that folding may or may not undo.
TEST(CaseBlindIndex, EqualityMatchesTheByteRule) {
    const auto byteRule = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (CaseBlindIndex::lowerAscii(a[i]) != CaseBlindIndex::lowerAscii(b[i])) return false;
        return true;
    };
    const std::string alphabet("@AZ[`az{09 \x80\xC1\xDA\xE1\xFA\xFF", 20);
    std::mt19937 random(11);
    const auto pick = [&] { return alphabet[random() % alphabet.size()]; };
    const CaseBlindIndex::FoldEqual equal;
    size_t same = 0;
    for (size_t length = 0; length <= 26; ++length) {
        for (int round = 0; round < 400; ++round) {
            std::string a;
            for (size_t i = 0; i < length; ++i) a += pick();
            std::string b = a;
            for (int change = 0; change < 2 && length > 0; ++change) {
                const size_t i = random() % length;
                switch (random() % 3) {
                    case 0:
                        b[i] = pick();
                        break;
                    case 1:
                        b[i] = static_cast<char>(b[i] ^ 0x20);
                        break;  // the case bit
                    default:
                        break;
                }
            }
            const bool expected = byteRule(a, b);
            same += expected;
            ASSERT_EQ(equal(a, b), expected) << length << " '" << a << "' '" << b << "'";
            ASSERT_EQ(equal(b, a), expected);
        }
        EXPECT_FALSE(equal(std::string(length, 'a'), std::string(length + 1, 'a')));
    }
    EXPECT_GT(same, 1000u);  // both outcomes are met often
    EXPECT_LT(same, 26u * 400u - 1000u);
}

}  // namespace
}  // namespace rating
