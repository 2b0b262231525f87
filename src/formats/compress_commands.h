// Compressed disc images: CSO (2048-byte blocks, raw deflate each), ZSO
// (2048-byte blocks, LZ4 each) and DAX (8192-byte frames, a zlib stream
// each, optional uncompressed areas). The commands are rows over convert's
// path (cso_commands.cpp, dax_commands.cpp).
#pragma once

#include "frame/conversion_context.h"

namespace redisc {

void iso2cso(ConversionContext& ctx);
void cso2iso(ConversionContext& ctx);
void iso2dax(ConversionContext& ctx);
void dax2iso(ConversionContext& ctx);
// ZSO for the consoles' loaders: PS2 CD, PS2 DVD and PSP images. The level
// option picks the LZ4 HC level (lz4_hc_level in codec.h).
void iso2zso(ConversionContext& ctx);
// Any ZSO or CSO back to its ISO (new-NAME.iso).
void zso2iso(ConversionContext& ctx);

}  // namespace redisc
