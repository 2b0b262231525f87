// bin2iso over a fuzzed BIN: the MODE2 check of its first raw sector, then
// the user data of every whole sector.
#include "harness.h"
#include "platform/sector.h"
#include "formats/convert.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.bin", data, size);
    fuzz::Run r = fuzz::run(bin2iso, "game.bin");
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(size >= 16 && has_raw_sync(data) && data[kRawModeOffset] == 2, "a BIN that is not MODE2 converted");
        fuzz::expect(fuzz::size_of("new-game.iso") == static_cast<std::int64_t>(size / kRawSectorSize * kSectorSize),
                     "the ISO does not hold every whole sector");
    }
    fuzz::clear();
    return 0;
}
