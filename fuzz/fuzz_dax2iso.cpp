// dax2iso over a fuzzed DAX: header, frame offsets and lengths, the NC table
// and every stored frame.
#include "compress/compress.h"
#include "compress/dax.h"
#include "harness.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.dax", data, size);
    fuzz::Run r = fuzz::run(dax2iso, "game.dax");
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(size >= dax::kHeaderSize && dax::has_magic(data), "a file without the DAX magic converted");
        fuzz::expect(fuzz::size_of("new-game.iso") == static_cast<std::int64_t>(dax::decode(data).total_size),
                     "the ISO is not as long as the header says");
    }
    fuzz::clear();
    return 0;
}
