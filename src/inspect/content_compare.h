// Compares the decoded content of two images of any formats in one
// streaming pass each, and finds the first sector where they differ.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compress/image_reader.h"

namespace redisc {

// A difference the second content is allowed to have: iso2bin's zeros that
// complete a partial last sector, and its postgap, a run of zero sectors
// after the first content and the volume size of the primary descriptor set
// to count them.
struct ExpectedChanges {
    std::uint32_t padded_bytes = 0;  // zeros that complete the first content's partial last sector
    std::uint64_t added_zero_sectors = 0;
    std::optional<std::uint32_t> volume_sectors;
};

struct Comparison {
    enum class Result { Same, Differ, Failed, Cancelled };
    Result result = Result::Same;
    std::uint64_t first_difference = 0;  // the sector, for Differ
    std::uint64_t expected_size = 0;     // bytes of the first content, changes included
    std::uint64_t actual_size = 0;       // bytes of the second
    std::string error;                   // for Failed: what could not be read, naming the file
};

// `expected` (with `changes` applied) against `actual`. `progress` is told
// the bytes compared so far after each batch; false stops with Cancelled.
// `threads` decode, shared between the two images.
Comparison compare_content(ImageReader& expected, ImageReader& actual, const ExpectedChanges& changes,
                           const std::function<bool(std::uint64_t)>& progress, unsigned threads);

}  // namespace redisc
