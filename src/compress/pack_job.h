// One unit on its way into a compressed image: the image's bytes, then the
// form they are stored in. The block and frame writers share it, so one
// pipeline carries any format's units.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "compress/codec.h"
#include "compress/image_reader.h"

namespace redisc {

// What a format's packer keeps with a unit beyond its bytes (a CHD hunk's
// codec, CRC and key), made once per pipeline slot and reused.
struct PackExtra {
    virtual ~PackExtra() = default;
};

struct PackJob {
    StoredUnit unit;                // the image's bytes (zero-padded to a whole unit by the packer)
    std::vector<std::uint8_t> out;  // their compressed form
    CodecResult result;
    // Stored as it is: compressing did not make it smaller, or the format
    // keeps it uncompressed (a DAX NC frame, set before packing).
    bool raw = false;
    std::unique_ptr<PackExtra> extra;
};

}  // namespace redisc
