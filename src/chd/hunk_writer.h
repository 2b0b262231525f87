// A CHD of the DVD layout through convert's loop: the image's content in
// hunks, each compressed by the best codec of the set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compress/image_writer.h"

namespace redisc::chd {

// The writer of a CHD of an image of `size` bytes, its hunk size and
// codecs from `settings` (a PSP image's hunks of one sector, a PS2 image's
// of two, unless the user chose); empty with `refused` saying why when
// they are refused.
std::unique_ptr<ImageWriter> make_image_writer(std::uint64_t size, const redisc::WriterSettings& settings,
                                               std::string& refused);

}  // namespace redisc::chd
