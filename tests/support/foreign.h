// Compressed bytes as other tools write them, made with zlib and liblz4
// directly (none of our own code): what the readers are tested against.
// Free of gtest, so the fuzz seed makers and replays use it too; a library
// call that fails throws.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace redisc::test
