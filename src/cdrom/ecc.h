// The error detection and correction of a CD data sector (ECMA-130): the
// EDC, a CRC-32 over the sector's data, and the P and Q parity of the
// Reed-Solomon product code (annex A). A CHD's CD codecs strip the sync and
// parity of sectors whose parity is intact and put them back when decoding;
// raw images carry them as a drive reads them, and a drive or a strict reader
// refuses a sector whose EDC or parity does not match its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace redisc::cdrom {

// Bytes 0 to 11 of a data sector.
extern const std::uint8_t kCdSync[12];

// Writes the P and Q parity (0x81C to 0x92F) of a 2352-byte data sector
// from its bytes 12 to 0x81B; mode 2 sectors count their header as zeros.
void cd_ecc_generate(std::uint8_t* sector);
// True when a sector has the sync and parity its bytes give: the CD codecs
// strip those.
bool cd_ecc_intact(const std::uint8_t* sector);

// The EDC: ECMA-130's CRC-32 (x^32+x^31+x^16+x^15+x^4+x^3+x+1, bits in
// reflected order, no inversion), continued from `crc`.
std::uint32_t cd_edc(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Writes the EDC, and the parity where the sector has one, that a data
// sector's mode (byte 15) and, in mode 2, its form (subheader submode bit 5)
// call for: mode 1 and mode 2 Form 1 get both, Form 2 its EDC alone. A
// sector of another mode is left as it is.
void cd_complete_sector(std::uint8_t* sector);

enum class SectorCheck {
    NotData,  // no sync, or a mode other than 1 and 2: nothing to check
    Filler,   // written without EDC and parity: zeros in their place, or EDC 01 01 01 01 and parity all 02
    EdcBad,
    EccBad,   // the EDC holds but the parity does not (mode 1 and Form 1)
    Good,
};

// What the EDC and parity of one raw 2352-byte sector say of its bytes. A
// Form 2 sector whose EDC is 0 has none computed, and passes.
SectorCheck cd_check_sector(const std::uint8_t* sector);

// Checks the sectors of a raw image fed in order, in pieces of any size, and
// keeps count of those that fail their EDC or parity.
class SectorAudit {
public:
    void feed(const std::uint8_t* bytes, std::size_t size);

    std::uint64_t sectors() const { return sectors_; }       // whole sectors checked
    std::uint64_t failed() const { return failed_; }
    std::optional<std::uint64_t> first_failed() const { return first_failed_; }
    // The log line that reports failed sectors of `path`, or empty when none failed.
    std::string report(const std::string& path) const;

private:
    void check(const std::uint8_t* sector);

    std::vector<std::uint8_t> partial_;  // the start of a sector the last piece ended inside
    std::uint64_t sectors_ = 0;
    std::uint64_t failed_ = 0;
    std::optional<std::uint64_t> first_failed_;
};

}  // namespace redisc::cdrom
