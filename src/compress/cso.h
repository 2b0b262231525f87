// The CSO layout, shared by iso2cso (writer) and cso2iso (reader).
//
//   0  4  magic "CISO"
//   4  4  header size (written as 0; readers ignore it)
//   8  8  total bytes of the uncompressed image
//  16  4  block size
//  20  1  version
//  21  1  alignment: index positions are stored shifted right by this
//  22  2  reserved
//  24     index: N + 1 entries of 32 bits, N = total bytes / block size;
//         bit 31 marks a block stored uncompressed; entry N ends the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace redisc::cso {

inline constexpr std::uint8_t kMagic[4] = {'C', 'I', 'S', 'O'};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kHeaderSizeOffset = 4;
inline constexpr std::size_t kTotalBytesOffset = 8;
inline constexpr std::size_t kBlockSizeOffset = 16;
inline constexpr std::size_t kVersionOffset = 20;
inline constexpr std::size_t kAlignOffset = 21;
inline constexpr std::size_t kReservedOffset = 22;
inline constexpr std::size_t kHeaderSize = 24;
static_assert(kHeaderSizeOffset == kMagicOffset + sizeof kMagic);
static_assert(kTotalBytesOffset == kHeaderSizeOffset + 4);
static_assert(kBlockSizeOffset == kTotalBytesOffset + 8);
static_assert(kVersionOffset == kBlockSizeOffset + 4);
static_assert(kAlignOffset == kVersionOffset + 1);
static_assert(kReservedOffset == kAlignOffset + 1);
static_assert(kHeaderSize == kReservedOffset + 2);

inline constexpr std::uint32_t kRawFlag = 0x80000000u;
inline constexpr std::uint32_t kPositionMask = 0x7FFFFFFFu;
inline constexpr std::uint32_t kBlockSize = 2048;  // what iso2cso writes
inline constexpr std::uint8_t kVersion = 1;
// Larger shifts would leave no room in a 64-bit file position.
inline constexpr unsigned kMaxAlign = 32;

struct Header {
    std::uint32_t header_size = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t block_size = kBlockSize;
    std::uint8_t version = kVersion;
    std::uint8_t align = 0;
};

void encode(const Header& header, std::uint8_t* out);     // kHeaderSize bytes
bool has_magic(const std::uint8_t* in);
Header decode(const std::uint8_t* in);

// The smallest alignment under which every position of a file of `blocks`
// blocks of 2048 bytes fits the 31 bits of an index entry, in the worst case
// of every block stored raw. 0 for every image below about 2 GiB.
unsigned alignment_for(std::uint64_t blocks);

}  // namespace redisc::cso
