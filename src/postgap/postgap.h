// The postgap commands: an ISO image is checked for the 150 sectors that end
// its track and, where they are missing (or on demand), they are appended in
// place, with the volume size in the primary volume descriptor following.
#pragma once

#include <array>
#include <cstdint>

#include "frame/conversion_context.h"
#include "platform/sector.h"

namespace redisc {

// The button "check + Add postgap": appends the postgap only when the file's
// sector count differs from the recorded volume size.
void check_postgap(ConversionContext&);
// The button "++ Add postgap": appends a further postgap without checking.
void add_postgap(ConversionContext&);

// What the two identification bytes say: the second character of the system
// identifier (0x8009) and the first byte of the CD-XA mark (0x8400).
enum class ImageKind : int { Ps2Dvd = 0, Ps2Cd = 1, PspUmd = 3 };
ImageKind image_kind(std::uint8_t system_char, std::uint8_t xa_mark);

// The sector that follows a DVD image's postgap: a UDF anchor volume
// descriptor pointer at sector `location`, naming the main and reserve volume
// descriptor sequences at sectors 32 and 48.
std::array<std::uint8_t, kSectorSize> dvd_anchor_sector(std::uint32_t location);

}  // namespace redisc
