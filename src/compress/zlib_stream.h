// One zlib stream kept for a whole run and reset before every block: the
// bytes are those of a fresh stream per block (deflateInit2 ... deflateEnd,
// or compress2/uncompress), without setting up ~270 KiB of state each time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace redisc {

// Window bits: raw deflate (CSO blocks) or zlib streams as compress2 makes them (DAX frames).
inline constexpr int kRawDeflateBits = -15;
inline constexpr int kZlibBits = 15;

class Deflater {
public:
    Deflater(int level, int window_bits);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    int init_result() const { return init_result_; }
    // Deflates n bytes as one complete stream into out (room bytes). Returns
    // zlib's result for the finishing call (Z_STREAM_END on success).
    int compress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, std::size_t& out_len);
    // compress2's contract: 0 on success, Z_BUF_ERROR when room is too small.
    int compress2(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, std::size_t& out_len);
    int end();
    // The stream's message, or zlib's text for `result` when it gives none.
    std::string message(int result) const;

private:
    z_stream stream_{};
    int init_result_;
    bool open_ = false;
};

class Inflater {
public:
    explicit Inflater(int window_bits);
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    int init_result() const { return init_result_; }
    // One inflate call over the whole input with `room` bytes of output;
    // `produced` receives the bytes written. Returns zlib's result.
    int inflate_once(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, int flush,
                     std::size_t& produced);
    // uncompress's contract: 0 when the stream ended within room bytes.
    int uncompress(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room, std::size_t& produced);
    int end();
    std::string message(int result) const;

private:
    z_stream stream_{};
    int init_result_;
    bool open_ = false;
    bool dirty_ = false;
};

}  // namespace redisc
