// redisc over a fuzzed IML and system area file, with a small extracted game
// tree beside them: the entry count, the file lines, the size the image
// would have, and the rebuild from the sources.
//
// Input: the IML text, then kSplit, then the system area file (empty when
// kSplit is missing). The tree matches the one fuzz/make_seeds.sh images.
#include <algorithm>
#include <filesystem>
#include <string>

#include "harness.h"
#include "iml/iml.h"

using namespace redisc;

namespace {

constexpr char kSplit[] = "\0==IMS==\0";
constexpr std::size_t kSplitSize = sizeof kSplit - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::make_game_tree();
    const std::uint8_t* end = data + size;
    const std::uint8_t* split = std::search(data, end, kSplit, kSplit + kSplitSize);
    fuzz::write_input("game.iml", data, static_cast<std::size_t>(split - data));
    const std::uint8_t* ims = split == end ? end : split + kSplitSize;
    fuzz::write_input("game.ims", ims, static_cast<std::size_t>(end - ims));

    fuzz::Run r = fuzz::run(redisc::redisc, "game.iml");
    if (r.outcome == Outcome::Completed)
        fuzz::expect(fuzz::size_of("game.iso") >= 0, "no image, yet the rebuild completed");
    else
        fuzz::expect(fuzz::size_of("game.iso") < 0, "a partial image left by a rebuild that did not complete");
    fuzz::expect(fuzz::size_of("game.txt") < 0 && fuzz::size_of("game.qlt") < 0 && fuzz::size_of(".game.iso.part") < 0,
                 "a work or temporary file left beside the IML");
    fuzz::clear_but_game_tree();
    return 0;
}
