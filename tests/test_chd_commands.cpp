// The CHD commands through the real binary, chdman on the other side: what
// iso2chd and convert --to chd write chdman verifies and extracts to the ISO;
// what chdman writes chd2iso and convert read back to the ISO; info, verify
// and --against take CHDs; a damaged CHD is refused with nothing left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chd_images.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/iso_tree.h"

namespace redisc {
namespace {

using test::cli;
using test::CliResult;
using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;

class ChdCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& d = *dir_;
        fs::create_directories(d / "tree");
        test::make_game_tree(d / "tree");
        test::write_file(d / "tree" / "DATA" / "BIG.BIN", test::pattern(200 * 2048 + 321, 4));
        test::make_kind_iso(d / "tree", d / "psp.iso", test::DiscKind::Umd);
        test::make_kind_iso(d / "tree", d / "ps2.iso", test::DiscKind::Dvd);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* ChdCommands::dir_ = nullptr;

// chdman info's "Hunk Size:" line, as a number ("4,096" as 4096).
std::uint64_t chdman_hunk_size(const fs::path& chd, const TempDir& dir) {
    int status = 0;
    const std::string info = test::run_output("chdman info -i '" + chd.string() + "'", dir, status);
    const std::size_t at = info.find("Hunk Size:");
    if (status != 0 || at == std::string::npos) return 0;
    std::string digits;
    for (std::size_t i = at + 10; i < info.size() && info[i] != '\n'; ++i)
        if (info[i] >= '0' && info[i] <= '9') digits += info[i];
    return digits.empty() ? 0 : std::stoull(digits);
}

TEST_F(ChdCommands, WhatWeWriteChdmanVerifiesAndExtractsToTheIso) {
    const TempDir& d = *dir_;
    struct Case {
        std::vector<std::string> args;  // after the input
        std::string input;
        std::uint64_t hunk;             // what chdman reads in the header
    } cases[] = {
        {{"iso2chd"}, "psp.iso", 2048},                                  // PSP: one sector per hunk
        {{"iso2chd"}, "ps2.iso", 4096},                                  // PS2: two
        {{"iso2chd", "--hunk", "8192", "--codecs", "zlib,huff,flac"}, "ps2.iso", 8192},
        {{"iso2chd", "--best"}, "ps2.iso", 4096},
        {{"convert", "--to", "chd", "-t", "1"}, "psp.cso", 2048},        // from a CSO, no ISO between
    };
    ASSERT_EQ(cli({"iso2cso", (d / "psp.iso").string(), "-q"}).status, 0);
    for (const Case& c : cases) {
        TempDir work;
        std::vector<std::string> args = {c.args[0], (d / c.input).string(), "-o", (work / "out.chd").string(), "-q"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const CliResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path iso = d / (c.input == "psp.cso" ? "psp.iso" : c.input);
        int status = 0;
        const std::string verified = test::run_output("chdman verify -i '" + (work / "out.chd").string() + "'", work, status);
        EXPECT_EQ(status, 0) << verified;
        EXPECT_NE(verified.find("Overall SHA1 verification successful"), std::string::npos) << verified;
        EXPECT_EQ(chdman_hunk_size(work / "out.chd", work), c.hunk) << c.input;
        test::run("chdman extractraw -i '" + (work / "out.chd").string() + "' -o '" + (work / "back.iso").string() +
                  "' >/dev/null 2>&1");
        EXPECT_TRUE(test::read_file(work / "back.iso") == test::read_file(iso)) << c.args[0] << " " << c.input;
        // And back through ours: chd2iso names it as the other x2iso commands do.
        const CliResult back = cli({"chd2iso", (work / "out.chd").string(), "-q"});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_TRUE(test::read_file(work / "new-out.iso") == test::read_file(iso));
    }
}

// --best takes createdvd's codecs, zlib and lzma also at their slowest
// settings: hunks and map no larger than chdman's of the same image, hunk and
// codecs, nor than ours at the usual settings.
TEST_F(ChdCommands, BestIsNoLargerThanChdmansOwn) {
    const TempDir& d = *dir_;
    TempDir work;
    for (const char* kind : {"psp", "ps2"}) {
        SCOPED_TRACE(kind);
        const fs::path iso = d / (std::string(kind) + ".iso");
        const std::string hunk = std::string(kind) == "psp" ? "2048" : "4096";
        const fs::path best = work / (std::string(kind) + "-best.chd");
        const fs::path plain = work / (std::string(kind) + "-plain.chd");
        const fs::path theirs = work / (std::string(kind) + "-chdman.chd");
        ASSERT_EQ(cli({"iso2chd", iso.string(), "--best", "-o", best.string(), "-q"}).status, 0);
        ASSERT_EQ(cli({"iso2chd", iso.string(), "--codecs", "lzma,zlib,huff,flac", "-o", plain.string(), "-q"}).status, 0);
        test::run("chdman createraw -i '" + iso.string() + "' -o '" + theirs.string() + "' -hs " + hunk +
                  " -us 2048 -c lzma,zlib,huff,flac -np 2 >/dev/null 2>&1");
        int status = 0;
        const std::string info = test::run_output("chdman info -i '" + best.string() + "'", work, status);
        EXPECT_NE(info.find("Compression:  lzma (LZMA), zlib (Deflate), huff (Huffman), flac (FLAC)"), std::string::npos)
            << info;
        // createraw writes no `DVD ` metadata entry (its 16-byte header and
        // one byte of data), which createdvd and we write.
        EXPECT_LE(fs::file_size(best), fs::file_size(theirs) + 17);
        EXPECT_LE(fs::file_size(best), fs::file_size(plain));
    }
}

TEST_F(ChdCommands, WhatChdmanWritesReadsBackAndInspects) {
    const TempDir& d = *dir_;
    TempDir work;
    const fs::path chd = work / "game.chd";
    test::run("chdman createraw -hs 4096 -us 2048 -i '" + (d / "ps2.iso").string() + "' -o '" + chd.string() +
              "' >/dev/null 2>&1");
    const CliResult back = cli({"chd2iso", chd.string(), "-q"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(test::read_file(work / "new-game.iso") == test::read_file(d / "ps2.iso"));
    const CliResult zso = cli({"convert", chd.string(), "--to", "zso", "-q", "--verify"});
    ASSERT_EQ(zso.status, 0) << zso.err;
    const CliResult same = cli({"verify", chd.string(), "--against", (d / "ps2.iso").string()});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    const CliResult info = cli({"info", chd.string()});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("format: CHD"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("disc: PS2 DVD"), std::string::npos) << info.out;
}

// A child CHD reads through its parent: beside it by SHA-1, or anywhere with
// --parent; without it the refusal names the parent's SHA-1.
TEST_F(ChdCommands, AChildReadsThroughTheParentItIsGiven) {
    const TempDir& d = *dir_;
    TempDir home, elsewhere;
    const fs::path parent = home / "parent.chd";
    test::run("chdman createraw -hs 4096 -us 2048 -i '" + (d / "ps2.iso").string() + "' -o '" + parent.string() +
              "' >/dev/null 2>&1");
    // The child: the same disc with a few sectors changed.
    Bytes changed = test::read_file(d / "ps2.iso");
    for (std::size_t at = 100 * 2048; at < 104 * 2048; ++at) changed[at] ^= 0xA5;
    test::write_file(home / "child.iso", changed);
    const fs::path child = elsewhere / "child.chd";
    test::run("chdman createraw -hs 4096 -us 2048 -i '" + (home / "child.iso").string() + "' -o '" + child.string() +
              "' -op '" + parent.string() + "' >/dev/null 2>&1");

    const CliResult alone = cli({"chd2iso", child.string(), "-q"});
    EXPECT_EQ(alone.status, 1);
    EXPECT_NE(alone.err.find("parent"), std::string::npos) << alone.err;
    EXPECT_FALSE(fs::exists(elsewhere / "new-child.iso"));

    const CliResult given = cli({"chd2iso", child.string(), "--parent", parent.string(), "-q"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_TRUE(test::read_file(elsewhere / "new-child.iso") == changed);
    const CliResult checked = cli({"verify", child.string(), "--parent", parent.string(), "--json"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.out.find("\"integrity\":\"ok"), std::string::npos) << checked.out;

    // Beside its parent it needs no option.
    fs::copy_file(child, home / "child.chd");
    const CliResult beside =
        cli({"convert", (home / "child.chd").string(), "--to", "iso", "-o", (home / "back.iso").string(), "-q"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(test::read_file(home / "back.iso") == changed);
}

TEST_F(ChdCommands, RefusalsLeaveNothing) {
    const TempDir& d = *dir_;
    TempDir work;
    ASSERT_EQ(cli({"iso2chd", (d / "psp.iso").string(), "-o", (work / "good.chd").string(), "-q"}).status, 0);
    Bytes damaged = test::read_file(work / "good.chd");
    damaged[damaged.size() / 2] ^= 0x55;  // inside a hunk's data
    test::write_file(work / "bad.chd", damaged);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"chd2iso", "bad.chd"}, 1, "bad.chd"},
        {{"iso2chd", "good.chd"}, 1, "holds a CHD image, not an ISO one"},
        {{"convert", "psp.iso", "--to", "chd", "--codecs", "lzma,brotli"}, 1, "brotli"},
        {{"iso2chd", "psp.iso", "--hunk", "3000"}, 2, "--hunk takes the bytes of a CHD hunk"},
        {{"iso2cso", "psp.iso", "--codecs", "zlib"}, 2, "--codecs"},
    };
    fs::copy_file(d / "psp.iso", work / "psp.iso");
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos && a[0] != '-' ? (work / a).string() : a);
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(work.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"bad.chd", "good.chd", "psp.iso"})) << c.says;
    }
}

}  // namespace
}  // namespace redisc
