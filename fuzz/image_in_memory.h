// Images in memory: the image a compressed file holds, read through the
// reader factory (what the fuzz targets of the readers set against the
// command's output), and the fuzzer's bytes as a source of ISO sectors.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compress/image_reader.h"
#include "harness.h"
#include "iso/sector_source.h"
#include "open/open_image.h"
#include "platform/sector.h"

namespace redisc::fuzz {

// Bytes in memory as whole 2048-byte sectors (a partial last one left out).
class MemorySectors : public iso::SectorSource {
public:
    MemorySectors(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t sector_count() override { return size_ / kSectorSize; }
    Status read(std::uint64_t first, std::size_t count, std::uint8_t* out) override {
        expect(first + count <= sector_count(), "a sector read past the source's end");
        if (count != 0) std::memcpy(out, data_ + first * kSectorSize, count * kSectorSize);
        return Status::done();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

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
        const std::int64_t size = size_of(name);
        bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
        std::fclose(f);
    }
    return bytes;
}

}  // namespace redisc::fuzz
