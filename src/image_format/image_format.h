// The image formats we know, as ids, and their names in texts. Every reader,
// writer and text names a format through these; what else each format is
// (extension, unit, commands) is its row in formats/formats.h.
#pragma once

namespace redisc {

enum class ImageFormat { Iso, Bin, Cso, Zso, Dax, Chd };

// "CSO": the name of the format in texts and on the command line.
const char* format_name(ImageFormat format);

}  // namespace redisc
