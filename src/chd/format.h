// The CHD version 5 container as chdman writes it for discs: the 124-byte
// header, metadata entries, the hunk map's entry types, CRC-16 and SHA-1.
// Every number in the file is big-endian.
//
//   0   8  "MComprHD"
//   8   4  header length: 124
//   12  4  version: 5
//   16  16 codec FourCCs of slots 0 to 3 (0: empty; none after an empty one)
//   32  8  logical bytes
//   40  8  map offset
//   48  8  first metadata entry (0: none)
//   56  4  hunk bytes
//   60  4  unit bytes
//   64  20 raw SHA-1 (the logical bytes)
//   84  20 overall SHA-1 (raw SHA-1 and the checksummed metadata)
//   104 20 the parent's overall SHA-1 (zeros: no parent)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/digest.h"

namespace redisc::chd {

inline constexpr std::uint8_t kMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
inline constexpr std::size_t kHeaderSize = 124;
inline constexpr std::uint32_t kVersion = 5;
inline constexpr std::size_t kLengthOffset = 8;
inline constexpr std::size_t kVersionOffset = 12;
inline constexpr std::size_t kCodecsOffset = 16;
inline constexpr std::size_t kLogicalOffset = 32;
inline constexpr std::size_t kMapOffset = 40;
inline constexpr std::size_t kMetaOffset = 48;
inline constexpr std::size_t kHunkBytesOffset = 56;
inline constexpr std::size_t kUnitBytesOffset = 60;
inline constexpr std::size_t kRawSha1Offset = 64;
inline constexpr std::size_t kSha1Offset = 84;
inline constexpr std::size_t kParentSha1Offset = 104;
static_assert(kParentSha1Offset + 20 == kHeaderSize);

// Hunks larger than this are refused: chdman makes none, and a decoder
// holds a few of them per thread.
inline constexpr std::uint32_t kMaxHunkBytes = 1u << 20;
// A CD frame: 2352 bytes of sector and 96 of subcode.
inline constexpr std::uint32_t kFrameBytes = 2448;
inline constexpr std::uint32_t kSectorBytes = 2352;
inline constexpr std::uint32_t kSubcodeBytes = 96;

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}
inline constexpr std::uint32_t kZlib = fourcc("zlib");
inline constexpr std::uint32_t kLzma = fourcc("lzma");
inline constexpr std::uint32_t kHuff = fourcc("huff");
inline constexpr std::uint32_t kFlac = fourcc("flac");
inline constexpr std::uint32_t kZstd = fourcc("zstd");
inline constexpr std::uint32_t kCdZlib = fourcc("cdzl");
inline constexpr std::uint32_t kCdLzma = fourcc("cdlz");
inline constexpr std::uint32_t kCdFlac = fourcc("cdfl");
inline constexpr std::uint32_t kCdZstd = fourcc("cdzs");

// The codecs we read; `cd`: one of the CD codecs (hunks of whole frames).
bool known_codec(std::uint32_t codec);
bool is_cd_codec(std::uint32_t codec);
// "lzma", or the bytes in hex when they are not printable.
std::string codec_name(std::uint32_t codec);
// A codec by its name ("zlib", "cdlz"); 0 for none.
std::uint32_t codec_by_name(const std::string& name);

// Metadata tags.
inline constexpr std::uint32_t kDvdTag = fourcc("DVD ");
inline constexpr std::uint32_t kCdTrackTag = fourcc("CHTR");
inline constexpr std::uint32_t kCdTrack2Tag = fourcc("CHT2");
inline constexpr std::uint32_t kCdBinaryTag = fourcc("CHCD");
inline constexpr std::uint32_t kGdTrackTag = fourcc("CHGD");
inline constexpr std::uint8_t kMetaChecksum = 0x01;  // the entry counts in the overall SHA-1
inline constexpr std::size_t kMetaHeaderSize = 16;

// Map entry types: what a hunk is.
enum : std::uint8_t {
    kCodec0 = 0,       // 0 to 3: compressed by the codec of that slot
    kStored = 4,       // the hunk as it is
    kSelf = 5,         // the same bytes as an earlier hunk (offset: its index)
    kParent = 6,       // the parent's bytes at unit `offset`
    kRleSmall = 7,     // map stream only: repeat the last type
    kRleLarge = 8,
    kSelf0 = 9,        // the last self reference again
    kSelf1 = 10,       // the last self reference + 1
    kParentSelf = 11,  // the parent's bytes at this hunk's own position
    kParent0 = 12,     // the last parent unit again
    kParent1 = 13,     // the last parent unit + one hunk
    kZeros = 14,       // ours: a hunk the uncompressed map leaves unwritten (zeros)
};

using Sha1 = std::array<std::uint8_t, 20>;
std::string hex(const Sha1& sha1);
// Forty hex digits (either case) into `sha1`; false for anything else.
bool from_hex(const std::string& text, Sha1& sha1);
bool is_zero(const Sha1& sha1);

struct Header {
    std::uint32_t length = kHeaderSize;
    std::uint32_t version = kVersion;
    std::array<std::uint32_t, 4> codecs{};
    std::uint64_t logical_bytes = 0;
    std::uint64_t map_offset = 0;
    std::uint64_t meta_offset = 0;
    std::uint32_t hunk_bytes = 0;
    std::uint32_t unit_bytes = 0;
    Sha1 raw_sha1{};
    Sha1 sha1{};
    Sha1 parent_sha1{};

    bool compressed() const { return codecs[0] != 0; }
    bool has_parent() const { return !is_zero(parent_sha1); }
    std::uint64_t hunk_count() const { return hunk_bytes == 0 ? 0 : (logical_bytes + hunk_bytes - 1) / hunk_bytes; }
};

bool has_magic(const std::uint8_t* in);  // 8 bytes
void encode(const Header& header, std::uint8_t* out);  // kHeaderSize bytes
// The fields as they stand; the version and length are those of the bytes
// (a version 3 or 4 header is only good for its version).
Header decode(const std::uint8_t* in);

struct MetadataEntry {
    std::uint32_t tag = 0;
    std::uint8_t flags = 0;
    std::uint64_t offset = 0;  // where its header lies in the file
    std::vector<std::uint8_t> data;
};

// CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection.
std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0xFFFF);

// SHA-1 by libcrypto.
class Sha1Hasher {
public:
    Sha1Hasher();
    ~Sha1Hasher();
    Sha1Hasher(const Sha1Hasher&) = delete;
    Sha1Hasher& operator=(const Sha1Hasher&) = delete;
    void update(const std::uint8_t* data, std::size_t n);
    Sha1 finish();  // and starts over

private:
    Digest digest_;
};
Sha1 sha1_of(const std::uint8_t* data, std::size_t n);

// SHA-1(raw SHA-1 + the 24-byte records of the checksummed entries, tag then
// SHA-1 of the payload, in byte order).
Sha1 overall_sha1(const Sha1& raw, const std::vector<MetadataEntry>& metadata);

std::uint64_t get_be(const std::uint8_t* p, int bytes);
void put_be(std::uint8_t* p, std::uint64_t v, int bytes);

}  // namespace redisc::chd
