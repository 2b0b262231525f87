// One unit of a CHD as ChdReader::fetch leaves it for decode: a head, then
// pieces, each the head and stored bytes of one hunk (of this file or a
// parent) with the part of it the unit takes. Decoding needs nothing else,
// so it runs on any thread (Method::Chd through Decoders).
#pragma once

#include <cstdint>
#include <memory>

#include "compress/codec.h"

namespace redisc::chd {

struct BlobHead {
    std::uint32_t pieces;
    std::uint32_t out_bytes;      // what the unit gives
    std::uint32_t frames;         // CD: frames to take the user data of; 0: the bytes as they are
    std::uint32_t sector_offset;  // CD: where the user data lie in a frame
};
struct PieceHead {
    std::uint64_t hunk;
    std::uint32_t codec;  // 0: stored
    std::uint32_t hunk_bytes;
    std::uint32_t stored;  // bytes that follow
    std::uint32_t skip;    // the piece's bytes start this far into the hunk
    std::uint32_t take;
    std::uint16_t crc;
    std::uint8_t check;  // 1: compare the CRC-16
    std::uint8_t zeros;  // 1: a hunk never written
    std::uint8_t depth;  // 0: this file, 1: its parent, ...
    std::uint8_t pad[3];
};

// The decoder of Method::Chd, one per thread.
std::unique_ptr<Decoder> make_unit_decoder();

}  // namespace redisc::chd
