#include "inspect/hashes.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>

namespace redisc {

namespace {
std::string hex(const unsigned char* bytes, unsigned n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

struct MdContext {
    explicit MdContext(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) {
        if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::runtime_error("digest unavailable");
    }
    ~MdContext() { EVP_MD_CTX_free(ctx); }
    MdContext(const MdContext&) = delete;
    MdContext& operator=(const MdContext&) = delete;
    std::string finish() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx, out, &n);
        return hex(out, n);
    }
    EVP_MD_CTX* ctx;
};
}  // namespace

struct ContentHasher::Digests {
    MdContext md5{EVP_md5()};
    MdContext sha1{EVP_sha1()};
};

ContentHasher::ContentHasher() : digests_(std::make_unique<Digests>()), crc_(crc32_z(0, nullptr, 0)) {}
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(const std::uint8_t* data, std::size_t n) {
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, data, n));
    EVP_DigestUpdate(digests_->md5.ctx, data, n);
    EVP_DigestUpdate(digests_->sha1.ctx, data, n);
    size_ += n;
}

ContentHashes ContentHasher::finish() {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc_);
    return {size_, crc, digests_->md5.finish(), digests_->sha1.finish()};
}

}  // namespace redisc
