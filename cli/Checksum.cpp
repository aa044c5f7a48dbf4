// Checksum: SHA-256 through OpenSSL, the shard hash by hand (FNV-1a is a few
// lines and must never change).
#include "Checksum.h"

#include <cmath>
#include <stdexcept>

#include <openssl/evp.h>

namespace rating::cli {

// Computes the SHA-256 text of a stream and maps a customer key to a shard number. streamChecksum
// feeds a Sha256 block by block and takes its text once, at the end, since that call finishes the
// digest. For shards, customerKeyText gives the digits and shardOf hashes them with fnv1a64.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_->md); }

void Sha256::add(const char* data, size_t size) {
    if (size > 0) EVP_DigestUpdate(context_->md, data, size);
}

std::string Sha256::text() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static const char* const kHex = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

bool streamChecksum(std::istream& in, std::string& checksum) {
    Sha256 sha;
    char buffer[1 << 16];
    // The final short read sets the stream's fail state, but its bytes still count: 70000 bytes
    // arrive as 65536, then 4464.
    while (in) {
        in.read(buffer, sizeof buffer);
        sha.add(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return false;
    checksum = sha.text();
    return true;
}

std::string customerKeyText(const Value& customerKey) {
    if (customerKey.isNull()) return "";
    if (const auto* i = customerKey.get<int32_t>()) return std::to_string(*i);
    if (const auto* i = customerKey.get<int16_t>()) return std::to_string(*i);
    // Keys beyond 32 bits are held as whole doubles (up to 2^53).
    return std::to_string(static_cast<int64_t>(std::llround(customerKey.toDouble())));
}

uint64_t fnv1a64(std::string_view bytes) {
    uint64_t hash = 14695981039346656037ull;
    // Bytes are taken unsigned; a negative signed char would sign-extend and change the hash.
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

int shardOf(std::string_view customerKeyText, int shards) {
    // Also keeps a shard count of 0 away from the modulo below; with 4 shards, a remainder of 3
    // gives shard 4.
    if (shards <= 1) return 1;
    return 1 + static_cast<int>(fnv1a64(customerKeyText) % static_cast<uint64_t>(shards));
}

}  // namespace rating::cli
