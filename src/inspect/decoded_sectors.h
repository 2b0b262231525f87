// An image of any format as a source of ISO sectors for the ISO 9660 reader:
// only the units that hold the sectors asked for are read and decoded.
#pragma once

#include <cstdint>
#include <vector>

#include "compress/codec.h"
#include "compress/image_reader.h"
#include "iso/sector_source.h"

namespace redisc {

class DecodedSectors final : public iso::SectorSource {
public:
    explicit DecodedSectors(ImageReader& reader) : reader_(reader) {}

    std::uint64_t sector_count() override;
    Status read(std::uint64_t first, std::size_t count, std::uint8_t* out) override;
    // Why the last failed read failed.
    const ReadError& error() const { return error_; }

private:
    bool load(std::uint64_t unit);

    ImageReader& reader_;
    Decoders codecs_;
    StoredUnit stored_;
    std::vector<std::uint8_t> unit_bytes_;
    std::uint64_t cached_ = UINT64_MAX;  // the unit in unit_bytes_
    ReadError error_;
};

}  // namespace redisc
