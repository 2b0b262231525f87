// convert --for: each player's preset through the real binary, what it wrote
// read by the other side (chdman for a CHD, the header and a block decoder
// of the test's own for a CSO or ZSO); options given beside a preset win and
// the log says so; `targets` lists what each preset writes.
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/sector.h"
#include "support/chd_images.h"
#include "support/cli_run.h"
#include "support/process.h"
#include "support/fixtures.h"

namespace redisc {
namespace {

using test::Bytes;
using test::cli;
using test::CliResult;
using test::TempDir;
namespace fs = std::filesystem;

class Targets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const fs::path iso = test::make_chd_source_iso(*dir_, "ps2.iso");
        // The same disc as a drive dumps it: raw sectors with their EDC and ECC.
        ASSERT_EQ(cli({"iso2bin", iso.string(), "--ecc", "-q"}).status, 0);
        // The same content under PSP's marks, for the PSP players (iso2bin
        // makes no BIN of a PSP disc: its sector 16 is patched where its
        // 2048 bytes lie).
        const fs::path& d = dir_->path();
        fs::copy_file(iso, d / "psp.iso");
        fs::copy_file(d / "ps2.bin", d / "psp.bin");
        std::string cue = test::read_text(d / "ps2.cue");
        cue.replace(cue.find("ps2.bin"), 7, "psp.bin");
        test::write_text(d / "psp.cue", cue);
        for (const auto& [file, offset] : {std::pair{d / "psp.iso", std::uint64_t{0}}, std::pair{d / "psp.bin", std::uint64_t{16 * 304 + 24}}}) {
            test::patch(file, offset + kApplicationIdOffset, "PSP GAME   ");
            test::patch(file, offset + kSystemIdCharOffset - 1, "PSP GAME   ");
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* Targets::dir_ = nullptr;

// chdman info's value of `field` ("Hunk Size"), or empty.
std::string chdman_field(const std::string& info, const std::string& field) {
    const std::size_t at = info.find(field + ":");
    if (at == std::string::npos) return {};
    std::size_t from = info.find_first_not_of(' ', at + field.size() + 1);
    return info.substr(from, info.find('\n', from) - from);
}

// "cdlz (CD LZMA), cdzl (CD Deflate)" as "cdlz,cdzl".
std::string fourccs(const std::string& compression) {
    std::string list;
    std::size_t at = 0;
    while (at < compression.size()) {
        const std::size_t end = compression.find_first_of(" ,", at);
        list += (list.empty() ? "" : ",") + compression.substr(at, end - at);
        const std::size_t next = compression.find(", ", at);
        if (next == std::string::npos) break;
        at = next + 2;
    }
    return list;
}

// The image a CSO or ZSO holds, decoded block by block from its index with
// zlib or LZ4 directly; empty when the index does not add up.
Bytes decode_blocks(const Bytes& file) {
    if (file.size() < 24) return {};
    const bool zso = std::string(file.begin(), file.begin() + 4) == "ZISO";
    const std::uint64_t total = get_u32_le(&file[8]) | std::uint64_t{get_u32_le(&file[12])} << 32;
    const std::uint32_t block = get_u32_le(&file[16]);
    const unsigned align = file[21];
    const std::uint64_t blocks = (total + block - 1) / block;
    Bytes image;
    for (std::uint64_t j = 0; j < blocks; ++j) {
        const std::uint32_t entry = get_u32_le(&file[24 + 4 * j]);
        const std::uint64_t start = std::uint64_t{entry & 0x7FFFFFFF} << align;
        const std::uint64_t end = std::uint64_t{get_u32_le(&file[24 + 4 * (j + 1)]) & 0x7FFFFFFF} << align;
        if (end > file.size() || end < start) return {};
        Bytes out(block);
        if (entry & 0x80000000) {
            std::copy(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start) + block, out.begin());
        } else if (zso) {
            if (LZ4_decompress_safe_partial(reinterpret_cast<const char*>(&file[start]), reinterpret_cast<char*>(out.data()),
                                            static_cast<int>(end - start), static_cast<int>(block),
                                            static_cast<int>(block)) != static_cast<int>(block))
                return {};
        } else {
            z_stream z{};
            inflateInit2(&z, -15);
            z.next_in = const_cast<std::uint8_t*>(&file[start]);
            z.avail_in = static_cast<uInt>(end - start);
            z.next_out = out.data();
            z.avail_out = block;
            const int r = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            if (r != Z_STREAM_END && z.avail_out != 0) return {};
        }
        image.insert(image.end(), out.begin(), out.end());
    }
    image.resize(static_cast<std::size_t>(total));
    return image;
}

TEST_F(Targets, EachPresetWritesWhatItsPlayerReads) {
    struct Case {
        std::string preset;
        std::string input;      // ps2.iso, or ps2.cue: the same disc as a drive dumps it (psp: PSP's)
        std::string extension;  // of the output
        std::string codecs;     // a CHD's, from its header
        std::uint32_t hunk;     // a CHD's hunk size
        std::string tag;        // a CHD's metadata: "DVD " or "CHT2"
        bool padded = false;    // a CSO or ZSO padded to whole sectors
    } cases[] = {
        {"pcsx2", "ps2.iso", ".chd", "lzma,zlib", 4096, "DVD "},
        {"pcsx2", "ps2.cue", ".chd", "cdlz,cdzl,cdfl", 19584, "CHT2"},
        {"nethersx2", "ps2.iso", ".chd", "zlib", 4096, "DVD "},
        {"nethersx2", "ps2.cue", ".chd", "cdlz,cdzl,cdfl", 19584, "CHT2"},
        {"ppsspp", "psp.iso", ".chd", "zstd", 2048, "DVD "},
        {"ppsspp", "psp.cue", ".chd", "zstd", 2048, "DVD "},
        {"opl", "ps2.iso", ".zso", "", 0, "", true},
        {"opl", "ps2.cue", ".zso", "", 0, "", true},
        {"psp-cfw", "psp.iso", ".cso", "", 0, ""},
        {"archive", "ps2.iso", ".chd", "lzma,zlib,huff,flac", 4096, "DVD "},
        {"archive", "ps2.cue", ".chd", "cdlz,cdzl,cdfl", 19584, "CHT2"},
    };
    const TempDir& d = *dir_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset + " from " + c.input);
        const std::string disc = fs::path(c.input).stem().string();
        const Bytes iso = test::read_file(d / (disc + ".iso"));
        const Bytes bin = test::read_file(d / (disc + ".bin"));
        TempDir work;
        const CliResult r = cli({"convert", (d / c.input).string(), "--for", c.preset, "--output-dir", work.path().string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const fs::path out = work / (disc + c.extension);
        ASSERT_TRUE(fs::exists(out)) << r.out;
        const Bytes written = test::read_file(out);
        if (c.extension == ".chd") {
            // The header as CHD version 5 lays it out: the codecs at 16, the
            // metadata's offset at 48, the hunk size at 56 (big-endian).
            ASSERT_GE(written.size(), 124u);
            std::string codecs;
            for (std::size_t k = 16; k < 32; k += 4)
                if (get_u32_be(&written[k]) != 0) codecs += (codecs.empty() ? "" : ",") + std::string(&written[k], &written[k] + 4);
            EXPECT_EQ(codecs, c.codecs);
            EXPECT_EQ(get_u32_be(&written[56]), c.hunk);
            const std::uint64_t meta = std::uint64_t{get_u32_be(&written[48])} << 32 | get_u32_be(&written[52]);
            ASSERT_LT(meta + 4, written.size());
            EXPECT_EQ(std::string(&written[meta], &written[meta] + 4), c.tag);
            // What it holds is the disc: the ISO of a DVD layout, the BIN of a
            // CD layout, as chdman extracts it (chdman here knows no zstd:
            // chd2iso reads those).
            const bool cd = c.tag == "CHT2";
            int status = 0;
            const std::string extract =
                c.codecs == "zstd" ? test::cli_path() + " chd2iso '" + out.string() + "' -q -o '" + (work / "x.bin").string() + "'"
                : cd ? "chdman extractcd -i '" + out.string() + "' -o '" + (work / "x.cue").string() + "'"
                     : "chdman extractraw -i '" + out.string() + "' -o '" + (work / "x.bin").string() + "'";
            const std::string extracted = test::run_output(extract, work, status);
            ASSERT_EQ(status, 0) << extracted;
            EXPECT_TRUE(test::read_file(work / "x.bin") == (cd ? bin : iso));
            if (c.codecs != "zstd") {
                EXPECT_EQ(test::run_output("chdman verify -i '" + out.string() + "'", work, status).find("Fatal"),
                          std::string::npos);
                EXPECT_EQ(status, 0);
            }
        } else {
            const std::string magic(written.begin(), written.begin() + 4);
            EXPECT_EQ(magic, c.extension == ".zso" ? "ZISO" : "CISO");
            EXPECT_EQ(get_u32_le(&written[16]), 2048u);  // block size
            EXPECT_EQ(written[20], 1);                    // version
            if (c.padded) {
                EXPECT_EQ(written.size() % 2048, 0u) << written.size();
            }
            EXPECT_TRUE(decode_blocks(written) == iso);
            // Our own reader takes the padding as what it is.
            const CliResult v = cli({"verify", out.string(), "--against", (d / (disc + ".iso")).string()});
            EXPECT_EQ(v.status, 0) << v.out << v.err;
        }
    }
}

TEST_F(Targets, OptionsGivenBesideAPresetWinAndTheLogSaysWhich) {
    const TempDir& d = *dir_;
    TempDir work;
    const std::string psp = (d / "psp.iso").string();
    CliResult r = cli({"convert", psp, "--for", "ppsspp", "--codecs", "lzma", "--hunk", "4096", "-o",
                       (work / "a.chd").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE((r.out + r.err).find(psp + ": --hunk 4096 over ppsspp's 2048"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(psp + ": --codecs lzma over ppsspp's zstd"), std::string::npos) << r.out << r.err;
    int status = 0;
    const std::string info = test::run_output("chdman info -i '" + (work / "a.chd").string() + "'", work, status);
    EXPECT_EQ(fourccs(chdman_field(info, "Compression")), "lzma") << info;
    EXPECT_EQ(chdman_field(info, "Hunk Size"), "4,096 bytes") << info;

    // Another format takes none of the preset's parameters: opl's padding
    // is not a CSO's.
    const std::string input = (d / "ps2.iso").string();
    r = cli({"convert", input, "--for", "opl", "--to", "cso", "-o", (work / "b.cso").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE((r.out + r.err).find(input + ": --to cso over opl's zso"), std::string::npos) << r.out << r.err;
    const Bytes cso = test::read_file(work / "b.cso");
    EXPECT_EQ(std::string(cso.begin(), cso.begin() + 4), "CISO");
    EXPECT_TRUE(decode_blocks(cso) == test::read_file(d / "ps2.iso"));

    // A preset the program does not know is a usage error naming those it does.
    r = cli({"convert", input, "--for", "dreamcast", "-o", (work / "c.chd").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--for takes a player: pcsx2, nethersx2, ppsspp, opl, psp-cfw and archive"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(work / "c.chd"));
    // Only convert takes a preset.
    r = cli({"iso2chd", input, "--for", "pcsx2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--for is an option of convert"), std::string::npos) << r.err;
}

TEST(TargetsCommand, ListsEveryPresetWithWhatItWrites) {
    const CliResult r = cli({"targets"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {"pcsx2: PCSX2 on a desktop", "  a DVD or UMD image: CHD (DVD layout), codecs lzma,zlib",
                             "  a CD image (cue sheet or BIN): CHD (CD layout), codecs cdlz,cdzl,cdfl",
                             "ppsspp: PPSSPP", "  a DVD or UMD image: CHD (DVD layout), hunk 2048, codecs zstd",
                             "  a DVD or UMD image: ZSO, padded to whole sectors",
                             "  a CD image (cue sheet or BIN): ZSO of the data track's ISO, padded to whole sectors",
                             "psp-cfw: custom firmware on a PSP", "archive: keeping, not playing: the smallest file",
                             "  a DVD or UMD image: CHD (DVD layout), codecs lzma,zlib,huff,flac, --best"})
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
}

}  // namespace
}  // namespace redisc
