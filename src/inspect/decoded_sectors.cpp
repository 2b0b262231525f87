/*
 * Serves ISO sectors out of an image that is stored in units decoded whole. read maps a sector
 * range to byte offsets, loads each unit it touches through the ImageReader, and copies the part
 * needed. One decoded unit stays in unit_bytes_, named by cached_, so reads within one unit decode
 * it once.
 */
#include "inspect/decoded_sectors.h"

#include <algorithm>
#include <cstring>

#include "inspect/read_error_text.h"
#include "platform/sector.h"

namespace redisc {

std::uint64_t DecodedSectors::sector_count() { return reader_.size() / kSectorSize; }

bool DecodedSectors::load(std::uint64_t unit) {
    if (unit == cached_) return true;
    // Cleared before decoding, so a failed load leaves no unit marked as held.
    cached_ = UINT64_MAX;
    unit_bytes_.resize(reader_.unit_size());
    if (!reader_.read_unit(unit, stored_, codecs_, unit_bytes_.data())) {
        error_ = stored_.error;
        return false;
    }
    cached_ = unit;
    return true;
}

Status DecodedSectors::read(std::uint64_t first, std::size_t count, std::uint8_t* out) {
    const std::uint64_t unit_size = reader_.unit_size();
    std::uint64_t at = first * kSectorSize;
    std::uint64_t left = std::uint64_t{count} * kSectorSize;
    while (left > 0) {
        const std::uint64_t unit = at / unit_size;
        if (!load(unit)) return Status::failed(read_error_text(error_, reader_.path(), reader_.format()));
        // Example: with units of 16 sectors, sectors 15 and 16 lie in units 0 and 1, and are
        // copied in two pieces.
        const std::uint64_t within = at - unit * unit_size;
        const std::uint64_t n = std::min(left, unit_size - within);
        std::memcpy(out, unit_bytes_.data() + within, static_cast<std::size_t>(n));
        out += n;
        at += n;
        left -= n;
    }
    return Status::done();
}

}  // namespace redisc
