#include "cdrom/ecc.h"

#include <cstring>

namespace redisc::cdrom {

const std::uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr std::size_t kPOffset = 0x81C;
constexpr std::size_t kQOffset = 0x8C8;
constexpr std::size_t kModeOffset = 15;

struct Tables {
    std::uint8_t f[256];
    std::uint8_t b[256];
    Tables() {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            f[i] = static_cast<std::uint8_t>(j);
            b[i ^ j] = static_cast<std::uint8_t>(i);
        }
    }
};
const Tables kTables;

// One block of Reed-Solomon parity over the bytes from 12 on, as ECMA-130
// lays out the P (86 vectors of 24) and Q (52 of 43) codes.
void parity(const std::uint8_t* sector, std::size_t majors, std::size_t minors, std::size_t major_mult,
            std::size_t minor_inc, std::uint8_t* out) {
    const std::uint8_t* src = sector + 12;
    const bool mode2 = sector[kModeOffset] == 2;
    const std::size_t size = majors * minors;
    for (std::size_t major = 0; major < majors; ++major) {
        std::size_t index = (major >> 1) * major_mult + (major & 1);
        std::uint8_t a = 0, b = 0;
        for (std::size_t minor = 0; minor < minors; ++minor) {
            const std::uint8_t v = mode2 && index < 4 ? 0 : src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = kTables.f[a];
        }
        a = kTables.b[kTables.f[a] ^ b];
        out[major] = a;
        out[major + majors] = a ^ b;
    }
}

}  // namespace

void cd_ecc_generate(std::uint8_t* sector) {
    parity(sector, 86, 24, 2, 86, sector + kPOffset);
    parity(sector, 52, 43, 86, 88, sector + kQOffset);
}

bool cd_ecc_intact(const std::uint8_t* sector) {
    if (std::memcmp(sector, kCdSync, sizeof kCdSync) != 0) return false;
    std::uint8_t copy[2352];
    std::memcpy(copy, sector, sizeof copy);
    cd_ecc_generate(copy);
    return std::memcmp(copy + kPOffset, sector + kPOffset, 2352 - kPOffset) == 0;
}

}  // namespace redisc::cdrom
