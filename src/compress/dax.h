// The DAX layout, shared by iso2dax (writer), the NC area search and dax2iso
// (reader).
//
//   0  4  magic "DAX\0"
//   4  4  total size T of the uncompressed image
//   8  4  version: 1 with NC areas, 0 without; readers take 0 and 1
//  12  4  NC area count n, 0 to 192
//  16 16  reserved
//  32     frame offsets, F entries of 32 bits (F = T / 8192, rounded up)
//         frame lengths, F entries of 16 bits
//         NC table, 192 entries of (start frame, frame count), only when n > 0
//         stored frames: NC frames as their 8192 bytes, others as zlib streams
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace redisc::dax {

inline constexpr std::uint8_t kMagic[4] = {'D', 'A', 'X', 0};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kTotalSizeOffset = 4;
inline constexpr std::size_t kVersionOffset = 8;
inline constexpr std::size_t kNcCountOffset = 12;
inline constexpr std::size_t kReservedOffset = 16;
inline constexpr std::size_t kReservedSize = 16;
inline constexpr std::size_t kHeaderSize = 32;
static_assert(kTotalSizeOffset == kMagicOffset + sizeof kMagic);
static_assert(kVersionOffset == kTotalSizeOffset + 4);
static_assert(kNcCountOffset == kVersionOffset + 4);
static_assert(kReservedOffset == kNcCountOffset + 4);
static_assert(kHeaderSize == kReservedOffset + kReservedSize);

inline constexpr std::uint32_t kFrameSize = 8192;
// Room for one compressed frame: compress2 never needs more for 8192 bytes.
inline constexpr std::uint32_t kMaxStoredSize = kFrameSize + 1024;
inline constexpr std::uint32_t kMaxVersion = 1;
inline constexpr std::size_t kNcEntries = 192;
inline constexpr std::size_t kNcEntrySize = 8;
inline constexpr std::size_t kNcTableSize = kNcEntries * kNcEntrySize;
static_assert(kNcTableSize == 1536);
static_assert(kMaxStoredSize <= 0xFFFF, "frame lengths are 16-bit");

struct Header {
    std::uint32_t total_size = 0;
    std::uint32_t version = 0;
    std::uint32_t nc_count = 0;
};

void encode(const Header& header, std::uint8_t* out);  // kHeaderSize bytes
bool has_magic(const std::uint8_t* in);
Header decode(const std::uint8_t* in);

// Whole and partial frames of an image of `total` bytes.
inline std::uint64_t frame_count(std::uint64_t total) { return (total + kFrameSize - 1) / kFrameSize; }

struct NcArea {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
};

using NcTable = std::array<NcArea, kNcEntries>;

void encode_nc_table(const NcTable& table, std::uint8_t* out);  // kNcTableSize bytes
void decode_nc_table(const std::uint8_t* in, NcTable& table);

// True when frame j lies in one of the first n areas of the table.
bool is_nc_frame(std::uint32_t j, const NcTable& table, std::uint32_t n);

}  // namespace redisc::dax
