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

// The 10 bytes that begin the padding after each file of a rebuilt image.
inline constexpr char kRebuildSignature[10] = {'z', 'v', 'r', 'e', 'd', 'i', 's', 'c', 0x1A, 0x00};

}  // namespace redisc
