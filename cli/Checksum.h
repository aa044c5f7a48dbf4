// Checksum: the SHA-256 of a run's calls and settings (OpenSSL's EVP digest),
// and the shard a customer belongs to.
//
// Shards: a customer's key is written as decimal digits (with "-" when
// negative; a Null key as the empty text), hashed with 64-bit FNV-1a over
// those bytes, and the hash taken modulo N gives shard 1 + (hash mod N) of N.
// The text and the hash are fixed here, not taken from the standard library,
// so every machine and every version of rater puts a customer in the same
// shard.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include <rating/Value.h>

namespace rating::cli {

// A SHA-256 digest fed piece by piece.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, size_t size);
    void add(std::string_view text) { add(text.data(), text.size()); }
    // "sha256:" and the 64 lowercase hex digits of the digest.
    std::string text();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The checksum of everything the stream holds from where it stands; false
// when it could not be read to the end.
bool streamChecksum(std::istream& in, std::string& checksum);

// The key of a customer as the shard hash reads it: decimal digits, "" for Null.
std::string customerKeyText(const Value& customerKey);

// 64-bit FNV-1a of the bytes.
uint64_t fnv1a64(std::string_view bytes);

// The shard (1 to shards) of the customer with that key text.
int shardOf(std::string_view customerKeyText, int shards);

}  // namespace rating::cli
