// convert: any image we read into any format we write, in one pass, the
// target named by the view (--to) or by the extension of the output's name.
#pragma once

#include <optional>
#include <string>

#include "compress/image_reader.h"
#include "frame/conversion_context.h"

namespace redisc {

void convert(ConversionContext& ctx);

// A named command over convert's path: a fixed input format (or any) and
// target, with its own texts for the STATUS pane and the done message.
struct ConvertRoute {
    std::optional<ImageFormat> from;  // nothing: any image
    std::optional<ImageFormat> to;    // nothing: --to or the extension of -o
    std::string working;              // empty: "Converting to CSO, please Wait"
    std::string done;                 // empty: "Conversion to CSO Done !"
    std::string prefix;               // of the output's default name ("new-")
};
void convert_route(ConversionContext& ctx, const ConvertRoute& route);

// The CHD commands: rows over convert's path.
void iso2chd(ConversionContext& ctx);
void chd2iso(ConversionContext& ctx);

}  // namespace redisc
