// IML images: a text list of a disc's system area and of every file by sector
// range (with its ".ims" system area file), written from an ISO image by
// iso2iml and built back into an ISO image by redisc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/conversion_context.h"

namespace redisc {

void iso2iml(ConversionContext& ctx);
void redisc(ConversionContext& ctx);

// Exactly 8 hexadecimal digits (either case), the first most significant.
std::optional<std::uint32_t> parse_hex8(std::string_view text);

// The largest disc of each MEDIA, in 2048-byte sectors: a CD of 99 minutes
// (99 × 60 × 75), a dual-layer DVD (DVD+R DL, 8,547,991,552 bytes) and a
// dual-layer UMD (1.8 GB, taken as 1.8 GiB). redisc refuses an IML whose
// image would be larger; an IML without MEDIA is held to the DVD's figure.
inline constexpr std::uint64_t kLargestCdSectors = 445'500;
inline constexpr std::uint64_t kLargestDvdSectors = 4'173'824;
inline constexpr std::uint64_t kLargestUmdSectors = 943'718;

// The 10 bytes that begin the padding after each file of a rebuilt image.
inline constexpr char kRebuildSignature[10] = {'z', 'v', 'r', 'e', 'd', 'i', 's', 'c', 0x1A, 0x00};

}  // namespace redisc
