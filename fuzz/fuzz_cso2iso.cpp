// cso2iso over a fuzzed CSO: header, block index and every stored block.
#include "compress/compress.h"
#include "compress/cso.h"
#include "harness.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.cso", data, size);
    fuzz::Run r = fuzz::run(cso2iso, "game.cso");
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(size >= cso::kHeaderSize && cso::has_magic(data), "a file without the CSO magic converted");
        const cso::Header h = cso::decode(data);
        fuzz::expect(fuzz::size_of("new-game.iso") ==
                         static_cast<std::int64_t>(h.total_bytes / h.block_size * h.block_size),
                     "the ISO does not hold every block the header names");
    }
    fuzz::clear();
    return 0;
}
