/*
 * Builds the PSP and BIN/cue images that the command tests convert, starting from make_plain_iso
 * images. The PSP makers write "PSP GAME" at the application id offset; make_psp_iso first
 * overlays seeded pattern data when a seed is given. make_bin_and_cue converts a temporary ISO
 * with the real CLI's iso2bin and then deletes that ISO.
 */
#include "support/images.h"

#include <gtest/gtest.h>

#include "platform/sector.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace redisc::test {

void make_psp_iso(const fs::path& path, std::uint32_t sectors, const OwnData& own) {
    make_plain_iso(path, sectors, sectors);
    if (own.seed != 0) {
        // A count of 0 runs from `from` through the last sector: 300 sectors from sector 20 gives
        // 280.
        const std::uint32_t count = own.count != 0 ? own.count : sectors - own.from;
        // The sector number is widened to 64 bits before it is multiplied, so offsets past 4 GiB
        // do not wrap.
        patch(path, std::uint64_t{own.from} * kSectorSize, pattern(std::size_t{count} * kSectorSize, own.seed));
    }
    patch(path, kApplicationIdOffset, "PSP GAME");
}

void make_sparse_psp_iso(const fs::path& path, std::uint64_t bytes) {
    make_sparse_cd_image(path, bytes);
    patch(path, kApplicationIdOffset, "PSP GAME");
}

void make_bin_and_cue(const fs::path& bin) {
    const fs::path iso = fs::path(bin).replace_extension(".iso");
    make_plain_iso(iso, 300, 300);
    // ASSERT_EQ in a void function returns early on failure, so the temporary .iso is then left in
    // place.
    ASSERT_EQ(cli({"iso2bin", iso.string(), "-o", bin.string(), "-q"}).status, 0);
    fs::remove(iso);
}

}  // namespace redisc::test
