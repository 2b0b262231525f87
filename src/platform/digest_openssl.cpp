/*
 * Implements Digest on OpenSSL's EVP calls: each object has one context, which the constructor
 * allocates and starts, update feeds and finish resets, so one object hashes one input after
 * another.
 */
#include "platform/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace redisc {

namespace {
EVP_MD_CTX* ctx(void* state) { return static_cast<EVP_MD_CTX*>(state); }
}  // namespace

Digest::Digest(Kind kind) : kind_(kind), state_(EVP_MD_CTX_new()) {
    if (!state_) throw std::runtime_error("digest unavailable");
    start();
}

Digest::~Digest() { EVP_MD_CTX_free(ctx(state_)); }

void Digest::start() {
    if (EVP_DigestInit_ex(ctx(state_), kind_ == Kind::Md5 ? EVP_md5() : EVP_sha1(), nullptr) != 1)
        throw std::runtime_error(kind_ == Kind::Md5 ? "MD5 unavailable" : "SHA-1 unavailable");
}

void Digest::update(const void* data, std::size_t n) {
    if (n != 0) EVP_DigestUpdate(ctx(state_), data, n);
}

std::vector<std::uint8_t> Digest::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx(state_), out, &n);
    // Started again before returning, so the next update begins a fresh digest.
    start();
    return std::vector<std::uint8_t>(out, out + n);
}

}  // namespace redisc
