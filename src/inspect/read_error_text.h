// What is wrong with an image, in words, from a reader's typed ReadError:
// the same facts cso2iso and dax2iso report with their codes, said so that a
// person can tell a damaged index from a damaged block.
#pragma once

#include <string>

#include "compress/image_reader.h"

namespace redisc {

// The name of a codec in texts: "deflate", "LZ4".
const char* method_name(Method method);

// "<path>: block 17: the index goes backwards (...)" and the like; an I/O
// failure is the file's own message.
std::string read_error_text(const ReadError& error, const std::string& path, ImageFormat format);

}  // namespace redisc
