// The hunk map of a CHD version 5.
//
// Compressed files keep it at the end: a 16-byte header (bitstream length,
// first data offset, CRC-16 of the decoded map, the bit widths of lengths,
// self and parent references), then a bitstream: a Huffman code of the
// types (RLE'd), one type per hunk (or a repeat), and each hunk's fields in
// hunk order. The offsets of compressed and stored hunks are not stored:
// they follow one another from the first data offset.
//
// Uncompressed files keep one 4-byte entry per hunk right after the header:
// the hunk's file offset in hunks (0: not written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace redisc::chd {

inline constexpr std::size_t kMapHeaderSize = 16;

// One hunk as the decoded map has it: 12 bytes, so a map of millions of
// hunks stays small.
class MapEntry {
public:
    MapEntry() = default;
    MapEntry(std::uint8_t type, std::uint32_t length, std::uint64_t offset, std::uint16_t crc)
        : offset_lo_(static_cast<std::uint32_t>(offset)), offset_hi_(static_cast<std::uint16_t>(offset >> 32)),
          crc_(crc), length_type_((length & 0xFFFFFFu) | std::uint32_t{type} << 24) {}
    std::uint8_t type() const { return static_cast<std::uint8_t>(length_type_ >> 24); }
    std::uint32_t length() const { return length_type_ & 0xFFFFFFu; }
    // The file offset (codec and stored hunks), the hunk (self), the parent's unit (parent).
    std::uint64_t offset() const { return std::uint64_t{offset_hi_} << 32 | offset_lo_; }
    std::uint16_t crc() const { return crc_; }

private:
    std::uint32_t offset_lo_ = 0;
    std::uint16_t offset_hi_ = 0;
    std::uint16_t crc_ = 0;
    std::uint32_t length_type_ = 0;
};
static_assert(sizeof(MapEntry) == 12);

struct MapFault {
    std::uint64_t hunk = 0;  // the hunk the fault shows at (the map's hunk count for the whole map)
    std::string text;
};

// Decodes a compressed map: `head` is its 16-byte header, `stream` the
// bitstream. Self and parent references are left as the file gives them
// (checked by the reader); pseudo-types come out as base types. False with
// `fault` when the stream or its CRC is wrong.
bool decode_map(const std::uint8_t* head, const std::uint8_t* stream, std::size_t stream_size, std::uint64_t hunks,
                std::uint32_t hunk_bytes, std::uint32_t unit_bytes, std::vector<MapEntry>& map, MapFault& fault);

// Encodes a map of base types (codec slots, stored, self, parent) into its
// header and bitstream.
std::vector<std::uint8_t> encode_map(const std::vector<MapEntry>& map, std::uint32_t hunk_bytes,
                                     std::uint32_t unit_bytes);

// The CRC-16 of the map as 12-byte big-endian records, the one the header keeps.
std::uint16_t map_crc(const std::vector<MapEntry>& map);

}  // namespace redisc::chd
