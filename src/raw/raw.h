// Raw CD images: ISO (2048-byte sectors) to BIN (2352-byte MODE2 Form 1
// sectors) with a one-track CUE sheet. The way back, bin2iso, is a row over
// convert's path (formats/convert.h).
#pragma once

#include "frame/conversion_context.h"

namespace redisc {

void iso2bin(ConversionContext& ctx);

}  // namespace redisc
