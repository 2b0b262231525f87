// CD frames in a CHD: 2352 bytes of sector and 96 of subcode each. The CD
// codecs strip the sync and the ECC of data sectors whose ECC is intact and
// put them back when decoding; this file computes them.
#pragma once

#include <cstdint>

namespace redisc::chd {

// Bytes 0 to 11 of a data sector.
extern const std::uint8_t kCdSync[12];

// Writes the P and Q parity (0x81C to 0x92F) of a 2352-byte data sector
// from its bytes 12 to 0x81B; mode 2 sectors count their header as zeros.
void cd_ecc_generate(std::uint8_t* sector);
// True when a sector has the sync and parity its bytes give: the CD codecs
// strip those.
bool cd_ecc_intact(const std::uint8_t* sector);

}  // namespace redisc::chd
