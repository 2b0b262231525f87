// The deflate engine of the compressing commands (iso2cso, iso2dax): the
// user's choice travels from the window or the command line to the codecs.
#pragma once

namespace redisc {

enum class Engine { Zlib, Libdeflate };

}  // namespace redisc
