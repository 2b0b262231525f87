// Disc images the command tests convert: PSP images of plain sectors, and
// BIN/cue sets made of a PS2 CD image by iso2bin.
#pragma once

#include <cstdint>
#include <filesystem>

namespace redisc::test {

// Sectors of an image given data of their own: `seed`'s pattern over `count`
// sectors from sector `from` (`count` 0: through the end), so two images of
// one size differ. Seed 0: none.
struct OwnData {
    std::uint32_t seed = 0;
    std::uint32_t from = 20;
    std::uint32_t count = 0;
};

// A PSP image of `sectors` sectors: make_plain_iso's image (volume size
// `sectors`) with the PSP application id.
void make_psp_iso(const std::filesystem::path& path, std::uint32_t sectors = 300, const OwnData& own = {});

// make_sparse_cd_image's image with the PSP application id.
void make_sparse_psp_iso(const std::filesystem::path& path, std::uint64_t bytes);

// A one-track MODE2/2352 BIN, and its cue sheet beside it, of a PS2 CD image
// of 300 sectors.
void make_bin_and_cue(const std::filesystem::path& bin);

}  // namespace redisc::test
