// The hashes a DAT lists, computed with zlib and OpenSSL directly: what the
// tests check our own hashing against.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "support/fixtures.h"

namespace redisc::test {

// Lower-case hexadecimal digest of `data` by `md` (EVP_md5(), EVP_sha1()).
inline std::string hex_digest(const Bytes& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", out[i]);
        s += b;
    }
    return s;
}

// The CRC-32 as eight lower-case hexadecimal digits.
inline std::string crc_of(const Bytes& data) {
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0, data.data(), static_cast<uInt>(data.size())));
    return crc;
}

}  // namespace redisc::test
