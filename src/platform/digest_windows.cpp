/*
 * Implements Digest on Windows CNG: each object holds one hash handle made from a provider shared
 * by the process; finish reads the digest, destroys the handle and makes a new one, ready for the
 * next input.
 */
#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace redisc {

namespace {
// One provider per algorithm for the process: opening one is slow, and a
// provider serves every thread.
BCRYPT_ALG_HANDLE provider(Digest::Kind kind) {
    // Opened once, on the first call, through the static's thread-safe initialization; a provider
    // that fails to open stays null, and start then throws for that kind.
    static const BCRYPT_ALG_HANDLE providers[2] = {
        [] {
            BCRYPT_ALG_HANDLE h = nullptr;
            return BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) == 0 ? h : nullptr;
        }(),
        [] {
            BCRYPT_ALG_HANDLE h = nullptr;
            return BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0 ? h : nullptr;
        }(),
    };
    return providers[kind == Digest::Kind::Md5 ? 0 : 1];
}
}  // namespace

Digest::Digest(Kind kind) : kind_(kind) { start(); }

Digest::~Digest() {
    if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Digest::start() {
    BCRYPT_HASH_HANDLE hash = nullptr;
    const BCRYPT_ALG_HANDLE algorithm = provider(kind_);
    if (!algorithm || BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        throw std::runtime_error(kind_ == Kind::Md5 ? "MD5 unavailable" : "SHA-1 unavailable");
    state_ = hash;
}

void Digest::update(const void* data, std::size_t n) {
    // The count is 32-bit: a larger buffer goes in parts.
    const auto* p = static_cast<const unsigned char*>(data);
    while (n != 0) {
        // Parts of at most 2^30 bytes, so a 3 GiB buffer goes in as three full parts.
        const ULONG part = static_cast<ULONG>(n > 0x40000000u ? 0x40000000u : n);
        BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), const_cast<PUCHAR>(p), part, 0);
        p += part;
        n -= part;
    }
}

std::vector<std::uint8_t> Digest::finish() {
    std::vector<std::uint8_t> out(kind_ == Kind::Md5 ? 16 : 20);
    BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), out.data(), static_cast<ULONG>(out.size()), 0);
    BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
    // Cleared before start, so that if start throws, the destructor does not destroy this handle a
    // second time.
    state_ = nullptr;
    start();
    return out;
}

}  // namespace redisc
