// Raw CD images: ISO (2048-byte sectors) to BIN (2352-byte MODE2 Form 1
// sectors) with a one-track CUE sheet, and back.
#pragma once

#include "frame/conversion_context.h"

namespace redisc {

void iso2bin(ConversionContext& ctx);
void bin2iso(ConversionContext& ctx);

}  // namespace redisc
