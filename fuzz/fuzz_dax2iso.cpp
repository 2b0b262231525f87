// dax2iso over a fuzzed DAX: header, frame offsets and lengths, the NC table
// and every stored frame; the same bytes read in memory through the reader
// must agree.
#include "formats/compress_commands.h"
#include "compress/dax.h"
#include "harness.h"
#include "image_in_memory.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::write_input("game.dax", data, size);
    fuzz::Run r = fuzz::run(dax2iso, "game.dax");
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(size >= dax::kHeaderSize && dax::has_magic(data), "a file without the DAX magic converted");
        const std::vector<std::uint8_t> iso = fuzz::read_back("new-game.iso");
        fuzz::expect(iso.size() == dax::decode(data).total_size, "the ISO is not as long as the header says");
        std::vector<std::uint8_t> image;
        fuzz::expect(fuzz::read_in_memory(data, size, image), "the reader refused in memory what dax2iso converted");
        fuzz::expect(image == iso, "the reader in memory and dax2iso disagree");
    }
    fuzz::clear();
    return 0;
}
