// CaseBlindIndex: keys found without regard to letter case (Unicode's simple
// folding of UTF-8; other bytes exactly), duplicates refused, the same whether
// the index is short (searched in order) or long (hashed).
#include "core/Collection.h"

#include <string>
#include <utility>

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

// Letter case beyond ASCII is Unicode's simple case folding; text that is no
// well-formed UTF-8 matches byte by byte. Each row holds one key and asks for
// another, in a short index (searched in order) and a long one (hashed).
TEST(CaseBlindIndex, FoldsLettersBeyondAsciiAndComparesBrokenBytesExactly) {
    struct Row {
        const char* name;
        const char* held;
        const char* asked;
        bool found;
    };
    const Row rows[] = {
        {"accented capitals", "T\xC3\x89L\xC3\x89", "t\xC3\xA9l\xC3\xA9", true},  // TÉLÉ, télé
        {"mixed case", "T\xC3\xA9l\xC3\xA9", "T\xC3\x89L\xC3\x89", true},         // Télé, TÉLÉ
        {"Greek with final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         true},                                                                      // ΟΔΟΣ, οδος
        {"Cyrillic", "\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", true},  // МИР, мир
        {"four-byte letters", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", true},         // U+10400, U+10428
        {"Kelvin sign is k: lengths differ", "\xE2\x84\xAA-1", "k-1", true},
        {"long s is s", "\xC5\xBF", "S", true},
        {"capital sharp s folds to sharp s", "\xE1\xBA\x9E", "\xC3\x9F", true},
        {"titlecase digraph", "\xC7\x84", "\xC7\x85", true},  // DŽ, Dž
        {"sharp s is not ss (no full folding)", "\xC3\x9F", "ss", false},
        {"dotted capital I has no simple folding", "\xC4\xB0", "i", false},
        {"no normalisation: e and a combining accent", "\xC3\xA9", "e\xCC\x81", false},
        {"blanks still count", "t\xC3\xA9l\xC3\xA9 ", "T\xC3\x89L\xC3\x89", false},
        {"a broken byte matches itself, letters around it fold", "A\xC3Z", "a\xC3z", true},
        {"broken bytes differ", "A\xFF", "A\xFE", false},
        {"an overlong A is not A", "\xE0\x81\x81", "a", false},
        {"an overlong A is not an overlong a", "\xE0\x81\x81", "\xE0\x81\xA1", false},
        {"a surrogate is bytes", "\xED\xA0\x80", "\xED\xA0\x80", true},
        {"a cut sequence is bytes", "\xC3", "\xC3\x89", false},
        {"ASCII punctuation is not folded", "[A]", "{a}", false},
    };
    for (const int fillers : {0, 40}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (fillers ? ", hashed" : ", in order"));
            CaseBlindIndex index;
            for (int i = 1; i <= fillers; ++i) index.add("filler-" + std::to_string(i), 100 + i);
            index.add(row.held, 1);
            EXPECT_EQ(index.find(row.asked), row.found ? 1 : 0);
            EXPECT_EQ(index.find(row.held), 1);
            if (row.found) {
                expectDuplicate(index, row.asked);
            } else {
                index.add(row.asked, 2);
                EXPECT_EQ(index.find(row.asked), 2);
            }
        }
    }
}

// Keys equal in the index hash alike, and the fold of a key is what matches.
TEST(CaseBlindIndex, EqualKeysHashAlikeAndFoldToTheSameText) {
    const CaseBlindIndex::FoldHash hash;
    const CaseBlindIndex::FoldEqual equal;
    const std::pair<const char*, const char*> pairs[] = {
        {"USD", "usd"},
        {"Caf\xC3\xA9 cr\xC3\xA8me", "CAF\xC3\x89 CR\xC3\x88ME"},
        {"\xE2\x84\xAA", "k"},
        {"x\xC3", "X\xC3"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(equal(a, b));
        EXPECT_EQ(hash(a), hash(b));
        EXPECT_EQ(CaseBlindIndex::fold(a), CaseBlindIndex::fold(b));
    }
    EXPECT_EQ(CaseBlindIndex::fold("T\xC3\x89L\xC3\x89"), "t\xC3\xA9l\xC3\xA9");
}

}  // namespace
}  // namespace rating
