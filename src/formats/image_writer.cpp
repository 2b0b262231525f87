/*
 * Makes the writer through the row's own make_writer; a row without one is refused with words
 * naming the format.
 */
#include "formats/image_writer.h"

namespace redisc {

std::unique_ptr<ImageWriter> make_image_writer(const FormatRow& row, std::uint64_t size,
                                               const WriterSettings& settings, std::string& refused) {
    if (row.make_writer != nullptr) return row.make_writer(size, settings, refused);
    refused = "cannot be written as " + std::string(row.name);
    return nullptr;
}

}  // namespace redisc
