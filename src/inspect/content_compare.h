// Compares the decoded content of two images of any formats in one
// streaming pass each, and finds the first sector where they differ.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "compress/image_reader.h"

namespace redisc {

// A difference the second content is allowed to have: iso2bin's postgap, a
// run of zero sectors after the first content and the volume size of the
// primary descriptor set to count them.
struct ExpectedChanges {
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
// Each image is decoded on `threads` workers (see decode_workers).
Comparison compare_content(ImageReader& expected, ImageReader& actual, const ExpectedChanges& changes,
                           const std::function<bool(std::uint64_t)>& progress, unsigned threads = 0);

}  // namespace redisc
