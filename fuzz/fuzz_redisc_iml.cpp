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

void put(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(fuzz::folder() + name).parent_path());
    fuzz::write_input(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void make_tree() {
    put("SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    put("A2048.BIN", std::string(2048, 'A'));
    put("B2049.BIN", std::string(2049, 'B'));
    put("EMPTY.DAT", "");
    put("DATA/MOVIE.PSS", std::string(5000, 'M'));
    put("DATA/SUB/X.TXT", std::string(100, 'X'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool tree = (make_tree(), true);
    (void)tree;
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
    fuzz::clear({"SYSTEM.CNF", "A2048.BIN", "B2049.BIN", "EMPTY.DAT", "DATA"});
    return 0;
}
