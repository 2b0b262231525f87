/*
 * Computes the CRC32, MD5 and SHA-1 of a stream of byte buffers in one pass, along with their
 * total size. The CRC always runs on the caller's thread. With `spread` on, a buffer of at least
 * 64 KiB goes to two Lane threads, one for the MD5 context and one for the SHA-1 context; smaller
 * buffers are hashed inline. post() hands a buffer over, settle() waits for both lanes, and
 * finish() settles before it reads the digests, so a posted buffer must stay alive and unchanged
 * until settle() returns.
 */
#include "inspect/hashes.h"

#include <libdeflate.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/digest.h"

namespace redisc {

namespace {
// Updates smaller than this are not worth a hand-over to another thread.
constexpr std::size_t kSpreadFrom = 64 * 1024;

// Each byte gives two lower-case digits, high nibble first: the byte 0xA5 gives "a5".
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
    explicit MdContext(Digest::Kind kind) : digest(kind) {}
    void update(const std::uint8_t* data, std::size_t n) { digest.update(data, n); }
    std::string finish() {
        const std::vector<std::uint8_t> out = digest.finish();
        return hex(out.data(), static_cast<unsigned>(out.size()));
    }
    Digest digest;
};
}  // namespace

struct ContentHasher::Digests {
    MdContext md5{Digest::Kind::Md5};
    MdContext sha1{Digest::Kind::Sha1};
};

// One digest on a thread of its own: post() hands it a buffer, wait()
// returns once the digest has taken it in.
class ContentHasher::Lane {
public:
    // The thread starts in the initializer list; thread_ is the last member, so every other field
    // is set up before run() takes the mutex.
    explicit Lane(MdContext& md) : md_(md), thread_([this] { run(); }) {}
    // run() returns at its next wake once stopping_ is set, even if a buffer is still pending, so
    // settle() comes before destruction.
    ~Lane() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Holds one buffer at a time: posted_ counts hand-overs, and the caller waits before posting
    // again, as update() does by calling settle() after every post().
    void post(const std::uint8_t* data, std::size_t n) {
        {
            std::lock_guard lock(mutex_);
            data_ = data;
            n_ = n;
            ++posted_;
        }
        cv_.notify_all();
    }
    // Returns once done_ has caught up with posted_, which is at once if nothing is pending.
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return done_ == posted_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The lock is released while the digest works, so post() and wait() on the caller's
            // side never block on the hashing itself.
            cv_.wait(lock, [this] { return stopping_ || done_ != posted_; });
            if (stopping_) return;
            const std::uint8_t* data = data_;
            const std::size_t n = n_;
            lock.unlock();
            md_.update(data, n);
            lock.lock();
            ++done_;
            cv_.notify_all();
        }
    }

    MdContext& md_;
    std::mutex mutex_;
    std::condition_variable cv_;
    const std::uint8_t* data_ = nullptr;
    std::size_t n_ = 0;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is set up
};

// crc_ starts as the CRC of no bytes; each later libdeflate_crc32 call chains on from it.
ContentHasher::ContentHasher(bool spread) : digests_(std::make_unique<Digests>()), crc_(libdeflate_crc32(0, nullptr, 0)) {
    if (spread) {
        md5_lane_ = std::make_unique<Lane>(digests_->md5);
        sha1_lane_ = std::make_unique<Lane>(digests_->sha1);
    }
}

ContentHasher::~ContentHasher() = default;

void ContentHasher::update(const std::uint8_t* data, std::size_t n) {
    post(data, n);
    settle();
}

void ContentHasher::post(const std::uint8_t* data, std::size_t n) {
    size_ += n;
    // The CRC is computed here while both lanes hash the same bytes.
    if (md5_lane_ && n >= kSpreadFrom) {
        md5_lane_->post(data, n);
        sha1_lane_->post(data, n);
        crc_ = libdeflate_crc32(crc_, data, n);
        return;
    }
    crc_ = libdeflate_crc32(crc_, data, n);
    digests_->md5.update(data, n);
    digests_->sha1.update(data, n);
}

void ContentHasher::settle() {
    if (!md5_lane_) return;
    md5_lane_->wait();
    sha1_lane_->wait();
}

ContentHashes ContentHasher::finish() {
    settle();
    char crc[9];
    // Zero-padded to 8 digits: a CRC of 0x1234 gives "00001234".
    std::snprintf(crc, sizeof crc, "%08x", crc_);
    return {size_, crc, digests_->md5.finish(), digests_->sha1.finish()};
}

}  // namespace redisc
