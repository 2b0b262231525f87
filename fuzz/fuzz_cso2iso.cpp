// cso2iso over a fuzzed CSO or ZSO: header, block index and every stored
// block; the same bytes read in memory through the reader must agree.
#include "compress/compress.h"
#include "compress/cso.h"
#include "harness.h"
#include "image_in_memory.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.cso", data, size);
    fuzz::Run r = fuzz::run(cso2iso, "game.cso");
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(size >= cso::kHeaderSize && cso::has_magic(data), "a file without the CSO or ZSO magic converted");
        const cso::Header h = cso::decode(data);
        const std::vector<std::uint8_t> iso = fuzz::read_back("new-game.iso");
        fuzz::expect(iso.size() == h.total_bytes, "the ISO is not as long as the header says");
        std::vector<std::uint8_t> image;
        fuzz::expect(fuzz::read_in_memory(data, size, image), "the reader refused in memory what cso2iso converted");
        fuzz::expect(image == iso, "the reader in memory and cso2iso disagree");
    }
    fuzz::clear();
    return 0;
}
