// convert: any image we read into any format we write, in one pass, the
// target named by the view (--to) or by the extension of the output's name.
#pragma once

#include "frame/conversion_context.h"

namespace redisc {

void convert(ConversionContext& ctx);

}  // namespace redisc
