/*
 * Builds and addresses raw 2352-byte sectors and reads and writes fixed-width integers in either
 * byte order. A caller fills a sector once with init_raw_template, then for each sector sets only
 * the address, taken from raw_address, with set_raw_address, and copies its 2048 user bytes in at
 * offset 24. has_raw_sync tells whether bytes begin with the sync pattern.
 */
#include "platform/sector.h"

#include <cstring>

namespace redisc {

namespace {
constexpr std::uint8_t kSync[kRawSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// File 0, channel 0, submode data Form 1, coding 0; written twice.
constexpr std::uint8_t kForm1Subheader[4] = {0x00, 0x00, 0x08, 0x00};
}  // namespace

// The tens digit goes in the high nibble and the units in the low one, so 59 gives 0x59. Values of
// 100 or more lose their hundreds, since the tens are taken modulo 10.
std::uint8_t to_bcd(std::uint32_t value) {
    return static_cast<std::uint8_t>(((value / 10) % 10) << 4 | (value % 10));
}

// Sector 0 becomes frame 150, which is 00:02:00, and sector 4350 becomes frame 4500, which is 60
// seconds, or 01:00:00. Minutes wrap at 100 so they fit two BCD digits.
Msf raw_address(std::uint64_t sector) {
    std::uint64_t frames = sector + kLeadFrames;
    std::uint64_t seconds = frames / kFramesPerSecond;
    return Msf{to_bcd(static_cast<std::uint32_t>((seconds / kSecondsPerMinute) % 100)),
               to_bcd(static_cast<std::uint32_t>(seconds % kSecondsPerMinute)),
               to_bcd(static_cast<std::uint32_t>(frames % kFramesPerSecond))};
}

void init_raw_template(std::uint8_t* sector) {
    std::memcpy(sector, kSync, kRawSyncSize);
    // The address bytes start at zero until set_raw_address fills them.
    sector[12] = sector[13] = sector[14] = 0;
    sector[kRawModeOffset] = 0x02;
    std::memcpy(sector + 16, kForm1Subheader, 4);
    std::memcpy(sector + 20, kForm1Subheader, 4);
    // The trailer starts right after the 2048 user bytes, at byte 2072.
    std::uint8_t* trailer = sector + kRawUserDataOffset + kSectorSize;
    std::memset(trailer, 0x01, kRawEdcSize);
    std::memset(trailer + kRawEdcSize, 0x02, kRawEccSize);
}

void set_raw_address(std::uint8_t* sector, Msf address) {
    sector[12] = address.minute;
    sector[13] = address.second;
    sector[14] = address.frame;
}

bool has_raw_sync(const std::uint8_t* bytes) { return std::memcmp(bytes, kSync, kRawSyncSize) == 0; }

void put_u16_le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32_le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u32_be(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

void put_u64_le(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16_le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get_u32_le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t get_u32_be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[3]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[1]) << 16 | static_cast<std::uint32_t>(p[0]) << 24;
}

std::uint64_t get_u64_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void put_u32_both(std::uint8_t* p, std::uint32_t v) {
    put_u32_le(p, v);
    put_u32_be(p + 4, v);
}

}  // namespace redisc
