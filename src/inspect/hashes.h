// The hashes disc databases list for an image: CRC32, MD5 and SHA-1 of its
// bytes, with the size. libdeflate's crc32 and OpenSSL's digests do the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace redisc {

struct ContentHashes {
    std::uint64_t size = 0;
    std::string crc32;  // 8 lower-case hex digits
    std::string md5;    // 32
    std::string sha1;   // 40
};

class ContentHasher {
public:
    // `spread`: MD5 and SHA-1 each run on a thread of their own while the
    // caller computes the CRC, so a large update costs about the time of the
    // slowest digest. Small updates are hashed on the caller's thread.
    explicit ContentHasher(bool spread = false);
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;

    void update(const std::uint8_t* data, std::size_t n);
    // update() in two halves: post() hands the bytes to the digest threads
    // and computes the CRC, settle() waits until they have taken them in.
    // The bytes stay untouched in between; the caller may do other work.
    void post(const std::uint8_t* data, std::size_t n);
    void settle();
    ContentHashes finish();

private:
    struct Digests;
    class Lane;
    std::unique_ptr<Digests> digests_;
    std::unique_ptr<Lane> md5_lane_;
    std::unique_ptr<Lane> sha1_lane_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace redisc
