// iso2dax with NC options 2 to 4 over a fuzzed PSP image: the media file
// search through its directory records and the frame analysis. Byte 0 of the
// image picks the option and byte 1 the level (both lie in the unused system
// area of a real image). A DAX that comes out must give the image back.
#include <cstdio>
#include <vector>

#include "formats/compress_commands.h"
#include "harness.h"

using namespace redisc;

namespace {

std::vector<std::uint8_t> read_back(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen((fuzz::folder() + name).c_str(), "rb")) {
        std::uint8_t buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int option = size > 0 ? 2 + data[0] % 3 : 2;
    const int level = size > 1 ? 1 + data[1] % 9 : 9;
    fuzz::write_input("game.iso", data, size);
    fuzz::Run r = fuzz::run(iso2dax, "game.iso", [&](RecordingView& v) {
        v.nc = option;
        v.level = level;
    });
    if (r.outcome == Outcome::Completed) {
        fuzz::Run back = fuzz::run(dax2iso, "game.dax");
        fuzz::expect(back.outcome == Outcome::Completed, "dax2iso refused what iso2dax wrote");
        fuzz::expect(read_back("new-game.iso") == std::vector<std::uint8_t>(data, data + size),
                     "the DAX does not give the image back");
    }
    fuzz::clear();
    return 0;
}
