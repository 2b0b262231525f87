// The image formats we know, as ids. Every reader, writer and text names a
// format through these; what each format is and does (its names, files,
// probe, reader and writer) is its row in formats/formats.h.
#pragma once

namespace redisc {

enum class ImageFormat { Iso, Bin, Cso, Zso, Dax, Chd };

}  // namespace redisc
