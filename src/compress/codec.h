// Block codecs of the image formats: raw deflate (CSO blocks), zlib streams
// (DAX frames) and raw LZ4 blocks (ZSO, CSO v2). Every unit is compressed on
// its own, so a codec keeps its library state for a whole run and resets it
// per unit: the bytes are those of a fresh stream per unit, without setting
// up ~270 KiB of state each time. A codec object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "compress/engine.h"

namespace redisc {

// How a unit is stored.
enum class Method : std::uint8_t {
    Stored,   // the bytes as they are
    Deflate,  // raw deflate (RFC 1951, no header or trailer)
    Zlib,     // zlib stream (RFC 1950), as compress2 makes it
    Lz4,      // one raw LZ4 block
    Chd,      // one CHD unit: the hunks it needs, each by its own codec (chd/)
};

struct CodecResult {
    enum class Kind {
        Ok,       // `size` bytes produced
        NoRoom,   // encode: the result does not fit the room given
        Unended,  // decode: the data do not end within the input and room given
        Damaged,  // decode: the data are not valid
        Failed,   // the library could not do its work (memory, a bad parameter)
    };
    Kind kind = Kind::Ok;
    std::size_t size = 0;
    int code = 0;         // the library's own result code
    std::string message;  // the library's words, or a short text of ours when it has none

    bool ok() const { return kind == Kind::Ok; }
};

class Encoder {
public:
    virtual ~Encoder() = default;
    virtual Method method() const = 0;
    // How setting up the library state went; anything but Ok makes encode fail.
    virtual const CodecResult& setup() const = 0;
    // Compresses n bytes as one complete unit into out (room bytes).
    virtual CodecResult encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) = 0;
    // Releases the library state; zlib's result for deflateEnd.
    virtual CodecResult close() { return {}; }
};

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Method method() const = 0;
    virtual const CodecResult& setup() const = 0;
    // Decodes one whole unit of n bytes into out: Ok when the data ended
    // within `room` bytes of output, `size` telling exactly how many; data
    // that need more room fail (Unended, or Damaged for LZ4), so with room
    // set to the unit size a caller has only to check for fewer.
    virtual CodecResult decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) = 0;
    virtual CodecResult close() { return {}; }
};

// Deflate or Zlib at level 1 to 9 (memory level 8, default strategy).
std::unique_ptr<Encoder> make_deflate_encoder(Method method, int level);
// Deflate or Zlib with libdeflate at level 1 to 12: other bytes than zlib's,
// read by any inflater.
std::unique_ptr<Encoder> make_libdeflate_encoder(Method method, int level);
// Deflate or Zlib by the engine the user chose.
std::unique_ptr<Encoder> make_encoder(Method method, Engine engine, int level);
// LZ4 HC at LZ4HC_CLEVEL_MIN (3) to LZ4HC_CLEVEL_MAX (12), or at 0 LZ4's fast
// compressor (the bytes of LZ4_compress_default).
std::unique_ptr<Encoder> make_lz4_encoder(int hc_level);
// Deflate or Zlib (zlib's inflate, which refuses every stream that breaks
// the format) or Lz4.
std::unique_ptr<Decoder> make_decoder(Method method);

// A format library outside this one makes the decoder of its method here
// (the CHD reader sets Method::Chd's when it opens a file).
using DecoderFactory = std::unique_ptr<Decoder> (*)();
void set_decoder_factory(Method method, DecoderFactory factory);

// One decoder per method, made on first use: what one thread needs to read
// any format.
class Decoders {
public:
    Decoder& get(Method method);

private:
    std::unique_ptr<Decoder> deflate_;
    std::unique_ptr<Decoder> zlib_;
    std::unique_ptr<Decoder> lz4_;
    std::unique_ptr<Decoder> chd_;
};

// The compression level option (1 to 9) as an LZ4 HC level: 4 to 12, so the
// option's default, 9, gives the densest level and 6 gives LZ4 HC's default.
// Level 0 is LZ4's fast compressor (0 here too, as make_lz4_encoder takes it).
int lz4_hc_level(int level);

}  // namespace redisc
