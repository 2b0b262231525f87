// MD5 and SHA-1 from the system's own provider: OpenSSL's libcrypto on
// Linux, CNG (bcrypt.dll, part of every Windows) on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace redisc {

class Digest {
public:
    enum class Kind { Md5, Sha1 };

    // Throws std::runtime_error when the system has no such digest.
    explicit Digest(Kind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t n);
    // The digest of everything given since the start; starts over.
    std::vector<std::uint8_t> finish();

private:
    void start();

    Kind kind_;
    void* state_ = nullptr;
};

}  // namespace redisc
