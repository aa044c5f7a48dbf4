// The run ledger's building blocks: texts stored byte for byte, the shard
// hash that every machine and version must agree on, and how database errors
// are told apart from a call's own failures.
#include "Ledger.h"

#include <gtest/gtest.h>

#include "Checksum.h"
#include "RunDatabase.h"

namespace rating::cli {
namespace {

// Checks, from tables of fixed cases, the text encoding of the ledger, the choice of a customer's
// shard and the sorting of database errors into faults. Encodings are compared with their exact
// stored form and then decoded again, so neither a changed format nor a lost byte goes unnoticed.
// The shard and error cases pin plain numbers.
TEST(LedgerText, EveryByteComesBackAndValidUtf8StaysReadable) {
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
    } cases[] = {
        {"plain", "Fibre 100 plan $49.95", "Fibre 100 plan $49.95"},
        {"separators and CR", "a\t\t\tb\r\n", "a\t\t\tb\r\\n"},
        {"backslash", "C:\\x\\n", "C:\\\\x\\\\n"},
        {"NUL", std::string("a\0b", 3), "a\\0b"},
        {"UTF-8 of 2, 3 and 4 bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb6",
         "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xb6"},
        {"a byte that is no UTF-8", "caf\xe9", "caf\\xe9"},
        {"a cut sequence", "\xe2\x82", "\\xe2\\x82"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the separators case the tabs and the CR stay raw and only the line feed becomes a
        // backslash and n. Backslashes are doubled, which keeps a literal \n in the text distinct
        // from an encoded line feed.
        EXPECT_EQ(encodeLedgerText(c.text), c.stored);
        EXPECT_EQ(decodeLedgerText(encodeLedgerText(c.text)), c.text);
    }
}

TEST(LedgerText, RecordsKeepTheirCountEvenWhenEmpty) {
    // Every record ends with a line feed, so no records give "" and one empty record gives "\n". A
    // line feed inside a record is escaped and cannot be taken for an end.
    const std::vector<std::vector<std::string>> lists = {{}, {""}, {"", ""}, {"a", "b\nc"}};
    const char* const stored[] = {"", "\n", "\n\n", "a\nb\\nc\n"};
    for (size_t i = 0; i < lists.size(); ++i) {
        EXPECT_EQ(encodeRecords(lists[i]), stored[i]);
        EXPECT_EQ(decodeRecords(encodeRecords(lists[i])), lists[i]);
    }
}

// Fixed values: a change here would move customers between shards of a run
// under way on several machines.
TEST(ShardHash, IsFnv1aOfTheKeysDigits) {
    // The hash of no bytes is FNV-1a's 64-bit starting value.
    EXPECT_EQ(fnv1a64(""), 14695981039346656037ull);
    EXPECT_EQ(fnv1a64("1001"), 973458052660218839ull);
    EXPECT_EQ(customerKeyText(Value::key(1001)), "1001");
    EXPECT_EQ(customerKeyText(Value::key(-5)), "-5");
    EXPECT_EQ(customerKeyText(Value::key(int64_t{1} << 53)), "9007199254740992");
    // A null key hashes as empty text, so it still belongs to a definite shard.
    EXPECT_EQ(customerKeyText(Value::null()), "");
    struct Case {
        const char* key;
        int shards;
        int shard;
    } cases[] = {{"", 2, 2},     {"", 3, 3},   {"1", 2, 1},  {"1", 16, 13},
                 {"1001", 4, 4}, {"-5", 3, 2}, {"-5", 4, 4}, {"9007199254740992", 4, 3},
                 {"1001", 1, 1}};
    // Shards count from 1: the hash of "1001" leaves 3 when divided by 4, which makes it shard 4
    // of 4.
    for (const auto& c : cases) EXPECT_EQ(shardOf(c.key, c.shards), c.shard) << c.key << " of " << c.shards;
}

TEST(Faults, DatabaseFailuresAreToldApartFromACallsOwn) {
    // For SQLite the number is the result code, extended ones included: 517 is 5 + 2 * 256. For
    // PostgreSQL it is the SQLSTATE read as a base 36 number: 23505 is 2 * 36^4 + 3 * 36^3 + 5 *
    // 36^2 + 5 = 3505685.
    struct Case {
        const char* name;
        bool postgres;
        int32_t number;
        Fault fault;
    } cases[] = {
        {"SQLite busy", false, 5, Fault::Locked},
        {"SQLite busy snapshot", false, 517, Fault::Locked},
        {"SQLite full disk", false, 13, Fault::Storage},
        {"SQLite I/O error (write)", false, 778, Fault::Storage},
        {"SQLite constraint", false, 19, Fault::None},
        {"SQLite no such table", false, 1, Fault::None},
        {"a number of no SQLite code", false, -2147467259, Fault::None},
        {"PostgreSQL connection lost", true, 373254, Fault::Lost},     // 08006
        {"PostgreSQL admin shutdown", true, 8757073, Fault::Lost},     // 57P01
        {"PostgreSQL no SQLSTATE", true, 56966976, Fault::Lost},       // XX000
        {"PostgreSQL serialization", true, 6718465, Fault::Conflict},  // 40001
        {"PostgreSQL deadlock", true, 6750865, Fault::Conflict},       // 40P01
        {"PostgreSQL disk full", true, 8539344, Fault::Storage},       // 53100
        {"PostgreSQL unique violation", true, 3505685, Fault::None},   // 23505
        {"PostgreSQL undefined table", true, 6844177, Fault::None},    // 42P01
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(faultOf(Error(c.number, "x"), c.postgres), c.fault);
    }
    EXPECT_EQ(sqlstateOf(3505685), "23505");
    EXPECT_TRUE(isDuplicateKey(Error(3505685, "x"), true));
    EXPECT_TRUE(isDuplicateKey(Error(1555, "x"), false));  // SQLITE_CONSTRAINT_PRIMARYKEY
    // The bare constraint code 19 does not say which constraint failed, so it is not taken for a
    // duplicate key.
    EXPECT_FALSE(isDuplicateKey(Error(19, "x"), false));
}

}  // namespace
}  // namespace rating::cli
