// Compressed images of PSP discs: CSO (2048-byte blocks, raw deflate each)
// and DAX (8192-byte frames, a zlib stream each, optional uncompressed areas).
#pragma once

#include "frame/conversion_context.h"

namespace redisc {

void iso2cso(ConversionContext& ctx);
void cso2iso(ConversionContext& ctx);
void iso2dax(ConversionContext& ctx);
void dax2iso(ConversionContext& ctx);

}  // namespace redisc
