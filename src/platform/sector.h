// Sector geometry shared by the commands: 2048-byte ISO sectors, 2352-byte raw
// MODE2 Form 1 sectors with BCD addresses, the 150-sector postgap and the
// volume size that ISO 9660 records in both byte orders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace redisc {

inline constexpr std::uint32_t kSectorSize = 2048;
inline constexpr std::uint32_t kRawSectorSize = 2352;
inline constexpr std::uint32_t kPostgapSectors = 150;
// A disc's first data sector sits 150 frames (two seconds) into the track.
inline constexpr std::uint32_t kLeadFrames = 150;
inline constexpr std::uint32_t kFramesPerSecond = 75;
inline constexpr std::uint32_t kSecondsPerMinute = 60;

// Raw MODE2/2352 layout.
inline constexpr std::size_t kRawSyncSize = 12;
inline constexpr std::size_t kRawModeOffset = 15;
inline constexpr std::size_t kRawUserDataOffset = 24;   // sync, address, mode, subheader twice
inline constexpr std::size_t kRawTrailerSize = 280;     // EDC and ECC after the user data
inline constexpr std::size_t kRawEdcSize = 4;
inline constexpr std::size_t kRawEccSize = 276;
static_assert(kRawUserDataOffset + kSectorSize + kRawTrailerSize == kRawSectorSize);
static_assert(kRawEdcSize + kRawEccSize == kRawTrailerSize);

// Primary volume descriptor fields, as byte offsets in an ISO image.
inline constexpr std::uint64_t kPvdOffset = 16 * kSectorSize;         // 0x8000
inline constexpr std::uint64_t kSystemIdCharOffset = 0x8009;           // 'L' PS2, 'S' PSP
inline constexpr std::uint64_t kVolumeSizeOffset = 0x8050;             // LE, then BE at 0x8054
inline constexpr std::uint64_t kApplicationIdOffset = 0x823E;          // "PLA" / "PSP"
inline constexpr std::uint64_t kCdXaMarkOffset = 0x8400;               // "CD-XA001"
inline constexpr std::uint64_t kDvdMarkOffset = 0x10185;               // "DVD"

std::uint8_t to_bcd(std::uint32_t value);  // value below 100

struct Msf {
    std::uint8_t minute;  // BCD, minutes modulo 100
    std::uint8_t second;  // BCD
    std::uint8_t frame;   // BCD
};

// The address a raw image carries for its sector n: n + 150 frames.
Msf raw_address(std::uint64_t sector);

// Fills the fixed parts of a raw MODE2 Form 1 sector: sync, mode 2, the Form 1
// subheader twice, and the constant EDC (0x01) and ECC (0x02) fill. The
// address and user data are left for the caller.
void init_raw_template(std::uint8_t* sector);
void set_raw_address(std::uint8_t* sector, Msf address);
bool has_raw_sync(const std::uint8_t* bytes);

void put_u16_le(std::uint8_t* p, std::uint16_t v);
void put_u32_le(std::uint8_t* p, std::uint32_t v);
void put_u32_be(std::uint8_t* p, std::uint32_t v);
void put_u64_le(std::uint8_t* p, std::uint64_t v);
std::uint16_t get_u16_le(const std::uint8_t* p);
std::uint32_t get_u32_le(const std::uint8_t* p);
std::uint32_t get_u32_be(const std::uint8_t* p);
std::uint64_t get_u64_le(const std::uint8_t* p);

// The ISO 9660 both-byte-order field: 4 bytes little-endian, then big-endian.
void put_u32_both(std::uint8_t* p, std::uint32_t v);

}  // namespace redisc
