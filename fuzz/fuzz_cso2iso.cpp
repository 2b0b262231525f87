// cso2iso and zso2iso over a fuzzed CSO or ZSO (both commands read either
// magic; a file with the ZSO magic goes to zso2iso): header, block index and
// every stored block. The ISO is exactly as long as the header says, and the
// same bytes read in memory through the reader must agree.
#include <cstring>

#include "formats/compress_commands.h"
#include "compress/cso.h"
#include "harness.h"
#include "image_in_memory.h"

using namespace redisc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool zso = size >= 4 && std::memcmp(data, cso::kZsoMagic, 4) == 0;
    fuzz::write_input("game.cso", data, size);
    fuzz::Run r = fuzz::run(zso ? zso2iso : cso2iso, "game.cso");
    if (r.outcome == Outcome::Completed) {
        fuzz::expect(size >= cso::kHeaderSize && cso::has_magic(data), "a file without the CSO or ZSO magic converted");
        fuzz::expect(r.view.done_message == (zso ? "ziso decompress zso2iso Done !" : "ciso decompress cso2iso Done !"),
                     "the done text of the other command");
        const cso::Header h = cso::decode(data);
        const std::vector<std::uint8_t> iso = fuzz::read_back("new-game.iso");
        fuzz::expect(iso.size() == h.total_bytes, "the ISO is not as long as the header says");
        std::vector<std::uint8_t> image;
        fuzz::expect(fuzz::read_in_memory(data, size, image), "the reader refused in memory what the command converted");
        fuzz::expect(image == iso, "the reader in memory and the command disagree");
    }
    fuzz::clear();
    return 0;
}
