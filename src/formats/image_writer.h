// Writing any format: the writer its row makes (the interface and each
// format's writer live with the formats' modules).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "compress/image_writer.h"
#include "formats/formats.h"

namespace redisc {

// The writer of `row`'s format for an image of `size` bytes; empty with
// `refused` saying why when the format cannot hold it.
std::unique_ptr<ImageWriter> make_image_writer(const FormatRow& row, std::uint64_t size,
                                               const WriterSettings& settings, std::string& refused);

}  // namespace redisc
