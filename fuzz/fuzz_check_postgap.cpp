// check_postgap over a fuzzed image: the kind rule, the recorded volume size,
// and the append in place.
#include <cstdio>
#include <cstring>
#include <vector>

#include "harness.h"
#include "platform/sector.h"
#include "postgap/postgap.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.iso", data, size);
    // check_postgap changes game.iso in place, so the file is read back afterwards to compare with
    // the input.
    fuzz::Run r = fuzz::run(check_postgap, "game.iso");

    std::vector<std::uint8_t> after;
    if (std::FILE* f = std::fopen((fuzz::folder() + "game.iso").c_str(), "rb")) {
        std::uint8_t buffer[65536];
        // Reads the whole file in 64 KiB pieces; a file that will not open leaves after empty.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) after.insert(after.end(), buffer, buffer + n);
        std::fclose(f);
    }
    // A done message is taken as the sign that sectors were appended.
    const bool appended = !r.view.done_message.empty();
    if (!appended) {
        fuzz::expect(after == std::vector<std::uint8_t>(data, data + size), "the image changed without a postgap");
    } else {
        fuzz::expect(r.outcome == Outcome::Completed, "a done message without a completion");
        fuzz::expect(after.size() >= size + std::size_t{kPostgapSectors} * kSectorSize - kSectorSize,
                     "the postgap is missing");
        // The recorded volume size must count the sectors of the file as it now stands.
        fuzz::expect(get_u32_le(after.data() + kVolumeSizeOffset) == after.size() / kSectorSize,
                     "the volume size does not follow the appended sectors");
        std::vector<std::uint8_t> head(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(size));
        // The 8 bytes from the volume size offset are restored from the input, since only they may
        // differ among the image's own bytes.
        std::memcpy(head.data() + kVolumeSizeOffset, data + kVolumeSizeOffset, 8);
        fuzz::expect(head == std::vector<std::uint8_t>(data, data + size), "the image's own bytes changed");
    }
    fuzz::clear();
    return 0;
}
