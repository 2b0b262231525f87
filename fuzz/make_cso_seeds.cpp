// Writes CSO (versions 0 to 2) and ZSO files laid out as other tools write
// them, with zlib and liblz4 directly (none of our own code): block sizes of
// 2048, 4096 and 16384, LZ4, deflate and stored blocks, index shifts that
// pad every block, a partial last block stored short, compressed short, or
// padded to a whole block before compressing.
//   make_cso_seeds FOLDER
// Built (with tests/support/foreign.cpp) and run by fuzz/make_seeds.sh.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/foreign.h"

namespace {

using redisc::test::Bytes;
using Method = redisc::test::Enc;

struct Spec {
    const char* name;
    char magic[5];
    std::uint32_t header_size;
    std::uint32_t block_size;
    std::uint8_t version;
    std::uint8_t align;
    std::size_t image_bytes;
    bool pad_tail;    // the last block compressed as a whole block of zeros past the image
    bool noise_tail;  // the last block incompressible, so stored (short unless padded)
    Method (*method)(std::size_t j);  // Auto: the format's own method, stored when it does not shrink
};

// Blocks of zeros, text and noise in turn; the last block of text or noise.
Bytes image_of(std::size_t size, std::uint32_t block_size, bool noise_tail) {
    Bytes out(size);
    std::mt19937 noise(7);
    const char line[] = "PSP_GAME/USRDIR/DATA.BIN;1 sector table entry\r\n";
    const std::size_t blocks = (size + block_size - 1) / block_size;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t j = i / block_size;
        const std::size_t kind = j + 1 == blocks ? (noise_tail ? 2 : 1) : j % 3;
        out[i] = kind == 0 ? 0 : kind == 1 ? static_cast<std::uint8_t>(line[i % (sizeof line - 1)])
                                           : static_cast<std::uint8_t>(noise());
    }
    return out;
}

Bytes ciso_file(const Spec& f) {
    redisc::test::CisoLayout layout;
    layout.magic = f.magic;
    layout.header_size = f.header_size;
    layout.block_size = f.block_size;
    layout.version = f.version;
    layout.align = f.align;
    layout.pad_tail = f.pad_tail;
    layout.method = f.method;
    return redisc::test::ciso_file(image_of(f.image_bytes, f.block_size, f.noise_tail), layout);
}

Method automatic(std::size_t) { return Method::Auto; }
// Version 2: LZ4 and deflate in turn.
Method alternate(std::size_t j) { return j % 2 == 0 ? Method::Lz4 : Method::Deflate; }

const Spec kSpecs[] = {
    {"v0-2048-stored-short-tail.cso", "CISO", 0, 2048, 0, 0, 4 * 2048 + 700, false, true, automatic},
    {"v1-2048-align1.cso", "CISO", 24, 2048, 1, 1, 3 * 2048 + 1000, false, false, automatic},
    {"v1-4096-align2-padded-tail.cso", "CISO", 0, 4096, 1, 2, 3 * 4096 + 123, true, false, automatic},
    {"v2-16384-lz4-deflate.cso", "CISO", 24, 16384, 2, 0, 3 * 16384 + 5000, false, false, alternate},
    {"v2-4096-align4-stored-tail.cso", "CISO", 24, 4096, 2, 4, 4 * 4096 + 2000, false, true, alternate},
    {"zso-2048.zso", "ZISO", 24, 2048, 1, 0, 5 * 2048 + 300, false, false, automatic},
    {"zso-16384-align3-padded-tail.zso", "ZISO", 24, 16384, 1, 3, 2 * 16384 + 900, true, false, automatic},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cso_seeds FOLDER\n");
        return 2;
    }
    for (const Spec& spec : kSpecs) {
        const Bytes file = ciso_file(spec);
        const std::string path = std::string(argv[1]) + "/" + spec.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
