// The error correction of a CD data sector (ECMA-130 annex A): the P and Q
// parity of the Reed-Solomon product code. A CHD's CD codecs strip the sync
// and parity of sectors whose parity is intact and put them back when
// decoding; raw images carry them as a drive reads them.
#pragma once

#include <cstdint>

namespace redisc::cdrom {

// Bytes 0 to 11 of a data sector.
extern const std::uint8_t kCdSync[12];

// Writes the P and Q parity (0x81C to 0x92F) of a 2352-byte data sector
// from its bytes 12 to 0x81B; mode 2 sectors count their header as zeros.
void cd_ecc_generate(std::uint8_t* sector);
// True when a sector has the sync and parity its bytes give: the CD codecs
// strip those.
bool cd_ecc_intact(const std::uint8_t* sector);

}  // namespace redisc::cdrom
