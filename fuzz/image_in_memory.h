// The image a compressed file holds, read in memory through the reader
// factory: what the fuzz targets of the readers set against the command's
// output.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "compress/image_reader.h"
#include "harness.h"

namespace redisc::fuzz {

// Every unit of the image in `data`; false when the reader refuses the
// header or any unit (or the image would pass `limit` bytes).
inline bool read_in_memory(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& image,
                           std::uint64_t limit = kMaxOutputBytes) {
    ReadError error;
    std::unique_ptr<ImageReader> reader = open_image(std::make_unique<MemorySource>("memory", data, size), error);
    if (!reader || reader->size() > limit) return false;
    Decoders codecs;
    StoredUnit unit;
    std::vector<std::uint8_t> out(reader->unit_size());
    image.clear();
    for (std::uint64_t j = 0; j < reader->unit_count(); ++j) {
        if (!reader->read_unit(j, unit, codecs, out.data())) return false;
        image.insert(image.end(), out.begin(), out.begin() + reader->unit_length(j));
    }
    return true;
}

// A file of the work folder, whole.
inline std::vector<std::uint8_t> read_back(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen((folder() + name).c_str(), "rb")) {
        std::uint8_t buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace redisc::fuzz
