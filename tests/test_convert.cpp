// convert: any image into any format we write in one pass, the same bytes as
// the two steps through an ISO with the named commands; the target named by
// --to or by the output's extension; refusals before anything is created.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

class Convert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& d = *dir_;
        fs::create_directories(d / "tree");
        test::make_game_tree(d / "tree");
        // Enough data that several DAX frames and CSO index entries matter.
        test::write_file(d / "tree" / "DATA" / "BIG.BIN", test::pattern(300 * 2048 + 777, 9));
        test::make_kind_iso(d / "tree", d / "psp.iso", test::DiscKind::Umd);
        test::make_kind_iso(d / "tree", d / "ps2.iso", test::DiscKind::Cd);
        // Inputs of every format, made by the named commands.
        for (const char* command : {"iso2cso", "iso2zso", "iso2dax"})
            ASSERT_EQ(cli({command, (d / "psp.iso").string(), "-l", "1", "-q"}).status, 0) << command;
        ASSERT_EQ(cli({"iso2bin", (d / "ps2.iso").string(), "-q"}).status, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
};
TempDir* Convert::dir_ = nullptr;

// The ISO an input holds, by the named command (the ISO itself for an ISO).
fs::path two_step_iso(const TempDir& d, const std::string& input, const fs::path& work) {
    const std::string ext = fs::path(input).extension().string();
    if (ext == ".iso") return d / input;
    const char* command = ext == ".bin" ? "bin2iso" : ext == ".dax" ? "dax2iso" : ext == ".zso" ? "zso2iso" : "cso2iso";
    const fs::path iso = work / "mid.iso";
    EXPECT_EQ(cli({command, (d / input).string(), "-o", iso.string(), "-q", "--force"}).status, 0) << command;
    return iso;
}

TEST_F(Convert, EveryPairGivesTheBytesOfTheTwoStepRoute) {
    struct Case {
        std::string input;
        std::vector<std::string> targets;
    } cases[] = {
        {"psp.iso", {"cso", "zso", "dax"}},
        {"psp.cso", {"iso", "zso", "dax", "cso"}},
        {"psp.zso", {"iso", "cso", "dax"}},
        {"psp.dax", {"iso", "cso", "zso"}},
        // A BIN holds a PS2 CD, which iso2zso takes and iso2cso and iso2dax refuse.
        {"ps2.bin", {"iso", "zso"}},
    };
    const TempDir& d = *dir_;
    for (const Case& c : cases) {
        for (const std::string& to : c.targets) {
            SCOPED_TRACE(c.input + " to " + to);
            TempDir work;
            const fs::path converted = work / ("one." + to);
            for (const char* level : {"1", "9"}) {
                fs::remove(converted);
                const CliResult r =
                    cli({"convert", (d / c.input).string(), "--to", to, "-o", converted.string(), "-l", level, "-t", "2"});
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_NE(r.out.find("Conversion to "), std::string::npos) << r.out;

                const fs::path iso = two_step_iso(d, c.input, work.path());
                fs::path expected = iso;
                if (to != "iso") {
                    expected = work / ("two." + to);
                    fs::remove(expected);
                    const CliResult step = cli({"iso2" + to, iso.string(), "-o", expected.string(), "-l", level, "-q"});
                    ASSERT_EQ(step.status, 0) << step.err;
                }
                EXPECT_TRUE(test::read_file(converted) == test::read_file(expected)) << "level " << level;
            }
        }
    }
}

TEST_F(Convert, TheTargetComesFromTheOutputsExtensionAndOutputsAreNamedByTheTitle) {
    const TempDir& d = *dir_;
    TempDir work;
    fs::copy_file(d / "psp.cso", work / "Game (USA) (v1.02).cso");
    CliResult named = cli({"convert", (work / "Game (USA) (v1.02).cso").string(), "-o", (work / "x.ZSO").string()});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(fs::exists(work / "x.ZSO"));
    CliResult beside = cli({"convert", (work / "Game (USA) (v1.02).cso").string(), "--to", "DAX", "--verify"});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::exists(work / "Game (USA) (v1.02).dax"));
}

TEST_F(Convert, RefusalsCreateNothing) {
    const TempDir& d = *dir_;
    TempDir work;
    fs::copy_file(d / "psp.cso", work / "game.cso");
    Bytes cut = test::read_file(d / "psp.cso");
    cut.resize(cut.size() - 5000);  // the last blocks' data are missing
    test::write_file(work / "cut.cso", cut);
    // Files that are no disc, and discs of each console.
    test::write_file(work / "save.bin", test::pattern(300000, 5));
    test::write_file(work / "junk.cso", test::pattern(100000, 6));
    fs::copy_file(d / "ps2.iso", work / "ps2.iso");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"convert", "game.cso", "--to", "bin"}, 2, "--to takes a format convert writes: ISO, DAX, CSO, ZSO and CHD"},
        {{"convert", "game.cso"}, 1, "convert needs the format to write"},
        {{"convert", "game.cso", "-o", "x.txt"}, 1, "x.txt names no format convert writes"},
        {{"convert", "game.cso", "--to", "cso"}, 1, "is the input file itself"},
        {{"convert", "game.cso", "--to", "dax", "--nc", "2"}, 1, "--nc needs an ISO input"},
        {{"convert", "cut.cso", "--to", "zso"}, 1, "cut.cso"},
        // Level 0 is LZ4's fast compressor: nothing deflates at it.
        {{"convert", "game.cso", "--to", "dax", "-l", "0"}, 1, "level 0 is LZ4's fast compressor, for ZSO only"},
        {{"cso2iso", "game.cso", "-l", "0"}, 2, "--level 0 (LZ4's fast compressor) is for ZSO only"},
        // A file with no volume descriptor is no disc; a misnamed one is said to be.
        {{"convert", "save.bin", "--for", "psp-cfw"}, 1,
         "save.bin is not a disc image: it holds no ISO 9660 volume descriptor; nothing was converted"},
        {{"convert", "save.bin", "--to", "chd"}, 1, "save.bin is not a disc image"},
        {{"convert", "junk.cso", "--to", "iso"}, 1, "junk.cso: named .cso but not a CSO image: it begins with "},
        // A player's preset takes the games of its console.
        {{"convert", "ps2.iso", "--for", "ppsspp"}, 1,
         "ps2.iso was not converted for ppsspp: a PS2 CD image (SLUS-00000): PPSSPP plays PSP games only"},
        {{"convert", "game.cso", "--for", "opl"}, 1, "was not converted for opl: a PSP UMD image: OPL plays PS2 games only"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a.find('.') != std::string::npos && a[0] != '-' ? (work / a).string() : a);
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(work.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"cut.cso", "game.cso", "junk.cso", "ps2.iso", "save.bin"})) << c.says;
    }
}

// A PSP homebrew image mastered on a PC names no console in its descriptor
// (system id "Win32"); its files make it a PSP disc, which every PSP
// emulator boots: info says so and iso2cso and iso2dax take it. An image
// that is neither keeps the named commands' refusal word for word.
TEST(ConvertDisc, APcMasteredPspImageIsAPspDisc) {
    TempDir work;
    test::make_pc_mastered_iso(work / "homebrew.iso");
    test::make_pc_mastered_iso(work / "data.iso", false);
    CliResult r = cli({"info", (work / "homebrew.iso").string()});
    EXPECT_NE(r.out.find("\ndisc: PSP UMD\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ngame_id: ULJM05000\n"), std::string::npos) << r.out;
    for (const char* command : {"iso2cso", "iso2dax", "iso2zso"}) {
        SCOPED_TRACE(command);
        r = cli({command, (work / "homebrew.iso").string(), "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        r = cli({command, (work / "data.iso").string()});
        EXPECT_EQ(r.status, 1);
        const std::string code50 = std::string(command) == "iso2zso" ? "Code 50 PS2/PSP - invalid PS2 or PSP iso  file header  "
                                                                     : "Code 50 PSP - invalid PSP iso  file header  ";
        EXPECT_NE(r.err.find(code50 + "data.iso\n"), std::string::npos) << r.err;
    }
    for (const char* made : {"homebrew.cso", "homebrew.dax", "homebrew.zso"}) {
        EXPECT_TRUE(fs::exists(work / made)) << made;
        r = cli({"verify", (work / made).string(), "--against", (work / "homebrew.iso").string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(work / "data.cso"));
    // A PS2 disc by its SYSTEM.CNF alone goes on being refused by the PSP commands, with the hint.
    fs::create_directories(work / "tree");
    test::make_game_tree(work / "tree");
    test::run("genisoimage -quiet -sysid Win32 -o '" + (work / "ps2.iso").string() + "' '" + (work / "tree").string() + "'");
    r = cli({"iso2cso", (work / "ps2.iso").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Code 50 PSP - invalid PSP iso  file header  ps2.iso\nPS2 images are compressed as ZSO"),
              std::string::npos) << r.err;
    EXPECT_EQ(cli({"iso2zso", (work / "ps2.iso").string(), "-q"}).status, 0);
}

}  // namespace
}  // namespace redisc
