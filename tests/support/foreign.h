// Compressed bytes as other tools write them, made with zlib and liblz4
// directly (none of our own code): what the readers are tested against.
// Free of gtest, so the fuzz seed makers and replays use it too; a library
// call that fails throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace redisc::test {

using Bytes = std::vector<std::uint8_t>;

// A raw deflate stream (no header) of `n` bytes, one fresh stream, window 15.
Bytes raw_deflate(const std::uint8_t* data, std::size_t n, int level = 9);
Bytes raw_deflate(const Bytes& in, int level = 9);

// A zlib stream (header, deflate, Adler-32) as compress2 makes it.
Bytes zlib_stream(const std::uint8_t* data, std::size_t n, int level = 9);
Bytes zlib_stream(const Bytes& in, int level = 9);

// An LZ4 block as LZ4_compress_default makes it.
Bytes lz4_block(const std::uint8_t* data, std::size_t n);
Bytes lz4_block(const Bytes& in);

// How a block of a CSO or ZSO is stored.
enum class Enc { Auto, Stored, Deflate, Lz4 };

struct CisoLayout {
    std::string magic = "CISO";  // or "ZISO"
    std::uint32_t header_size = 24;
    std::uint32_t block_size = 2048;
    std::uint8_t version = 1;
    std::uint8_t align = 0;
    int level = 9;  // of deflate
    // The last block: a whole block padded with `fill`, or only the bytes left.
    bool pad_tail = false;
    std::uint8_t fill = 0;
    // Per block; Auto: the format's own method, stored when it does not shrink.
    std::function<Enc(std::size_t)> method = [](std::size_t) { return Enc::Auto; };
    // Replaces a block's stored bytes after they were made.
    std::function<void(std::size_t, Bytes&)> tamper;
};

// A CSO (versions 0 to 2) or ZSO of `image` as other tools write one: the
// index entry of block j holds its position shifted by the alignment, every
// block starting at an aligned position; bit 31 marks a stored block in
// versions 0 and 1 and ZSO, and an LZ4 block in version 2, where a stored
// length of a whole block means stored.
Bytes ciso_file(const Bytes& image, const CisoLayout& layout);

struct DaxLayout {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> areas;  // NC areas: first frame, frame count
    std::uint32_t version = 0;
    int level = 9;  // of zlib
    // The last, partial frame padded with `fill` to a whole one before it is compressed.
    bool pad_tail = false;
    std::uint8_t fill = 0;
};

// A DAX of `image` as the format lays it out: a 32-byte header, the frames'
// positions and lengths, the NC table when there are areas, then each
// 8192-byte frame as a zlib stream, or as it is in an NC area.
Bytes dax_file(const Bytes& image, const DaxLayout& layout);

}  // namespace redisc::test
