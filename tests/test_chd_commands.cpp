// The CHD commands through the real binary, chdman on the other side: what
// iso2chd and convert --to chd write chdman verifies and extracts to the ISO;
// what chdman writes chd2iso and convert read back to the ISO; info, verify
// and --against take CHDs; a damaged CHD is refused with nothing left. The
// CD layout likewise: what bin2chd writes chdman verifies, extracts to the
// input's frames and hashes as its own createcd output of the same cue; what
// createcd writes chd2bin turns into extractcd's BIN and CUE.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/ecc.h"
#include "platform/sector.h"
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

// A CHD that is damaged, cut short or empty is named by its magic (a file
// that begins "MComprHD" is a CHD, whole or not; one too short for any magic
// is named by what it lacks), and the text says what is damaged: the
// header, the map, where the file was cut. chd2iso checks the header's
// SHA-1s against what it read, and leaves nothing behind.
TEST_F(ChdCommands, DamagedShortAndEmptyChdsAreNamedByTheirMagicWithWhatIsDamaged) {
    const TempDir& d = *dir_;
    TempDir work;
    const fs::path made = work / "made.chd";
    test::run("chdman createraw -hs 2048 -us 2048 -i '" + (d / "psp.iso").string() + "' -o '" + made.string() +
              "' >/dev/null 2>&1");
    const Bytes good = test::read_file(made);
    fs::remove(made);
    ASSERT_GT(good.size(), 4096u);
    std::uint64_t map_offset = 0;
    for (int i = 0; i < 8; ++i) map_offset = map_offset << 8 | good[40 + i];
    ASSERT_LT(map_offset + 32, good.size());
    auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
    auto flip = [&](std::uint64_t at, std::uint8_t bits) {
        Bytes b = good;
        b[at] ^= bits;
        return b;
    };
    const std::string size = std::to_string(good.size());
    struct Row {
        std::string name;
        Bytes bytes;
        bool chd;               // info names the format CHD; otherwise no format at all
        std::string info_says;  // in info's damage (empty: info finds none; the header and map are whole)
        std::string chd2iso_says;
    };
    const std::vector<Row> rows = {
        {"magic only", cut(8), true, "the file is shorter than its CHD header (8 of 124 bytes)", ""},
        {"cut in the header", cut(100), true, "the file is shorter than its CHD header (100 of 124 bytes)", ""},
        {"cut before the map", cut(good.size() / 2), true,
         "the file is cut short at " + std::to_string(good.size() / 2) + " bytes, before its hunk map at byte " +
             std::to_string(map_offset),
         ""},
        {"cut in the map", cut(good.size() - 3), true,
         "the file is cut short at " + std::to_string(good.size() - 3) + " of " + size + " bytes, inside its hunk map", ""},
        {"map byte flipped", flip(map_offset + 20, 0x10), true, "the hunk map is damaged", ""},
        {"unit size flipped", flip(63, 0x01), true,
         "a header field is out of range: hunk size 2048 is not a multiple of the unit size 2049", ""},
        {"raw SHA-1 flipped", flip(70, 0x01), true, "", "the raw SHA-1 of its data is"},
        {"overall SHA-1 flipped", flip(90, 0x01), true, "", "its overall SHA-1 (data and metadata) is"},
        {"three bytes", cut(3), false,
         "named .chd but not a CHD image: it is only 3 bytes, too short for any image's header",
         "is not a CHD image: it is only 3 bytes, too short for any image's header"},
        {"empty", Bytes(), false, "named .chd but not a CHD image: it is empty", "is not a CHD image: it is empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir run;
        const fs::path chd = run / "game.chd";
        test::write_file(chd, row.bytes);
        const std::string damage = row.info_says.empty() ? "" : chd.string() + ": " + row.info_says;

        const CliResult info = cli({"info", chd.string()});
        EXPECT_EQ(info.status, damage.empty() ? 0 : 1) << info.err;
        EXPECT_EQ(info.out.find("format: DAX"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("format: ISO"), std::string::npos) << info.out;
        EXPECT_EQ(info.out.find("format: CHD\n") != std::string::npos, row.chd) << info.out;
        if (!damage.empty()) EXPECT_NE(info.out.find("damage: " + damage), std::string::npos) << info.out;
        else EXPECT_EQ(info.out.find("damage:"), std::string::npos) << info.out;

        const CliResult json = cli({"info", "--json", chd.string()});
        const nlohmann::json fields = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_TRUE(fields.is_object()) << json.out;
        if (row.chd) EXPECT_EQ(fields.value("format", ""), "CHD") << json.out;
        else EXPECT_FALSE(fields.contains("format")) << json.out;
        if (!damage.empty()) EXPECT_EQ(fields.value("damage", "").rfind(damage, 0), 0u) << json.out;
        else EXPECT_FALSE(fields.contains("damage")) << json.out;

        // chd2iso refuses it with the same words, or the SHA-1's, and writes nothing.
        const std::string says = row.chd2iso_says.empty() ? row.info_says : row.chd2iso_says;
        const CliResult back = cli({"chd2iso", chd.string(), "-q"});
        EXPECT_EQ(back.status, 1) << back.out;
        EXPECT_NE(back.err.find(chd.string()), std::string::npos) << back.err;
        EXPECT_NE(back.err.find(says), std::string::npos) << back.err;
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(run.path())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"game.chd"});
    }
}

// ---------------------------------------------------------------------------
// The CD layout

// The raw CD images: a one-track MODE2/2352 BIN made by iso2bin from a real
// ISO (filler parity: no frame is stripped); the same frames with real
// parity but for three damaged frames (a parity byte, a user data byte, the
// sync); and a data + audio disc of one BIN per track, the audio's odd frame
// count padded in the CHD and a pregap kept in its file; and the ISO as a
// MODE1/2048 track with a POSTGAP, then the audio after a PREGAP, gaps that
// take no frames.
class CdChdCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& d = *dir_;
        const fs::path iso = test::make_chd_source_iso(d, "game.iso");
        ASSERT_EQ(cli({"iso2bin", iso.string(), "-q"}).status, 0);

        Bytes frames = test::read_file(d / "game.bin");
        for (std::size_t at = 0; at + 2352 <= frames.size(); at += 2352) cdrom::cd_ecc_generate(frames.data() + at);
        frames[20 * 2352 + 0x900] ^= 0x01;   // parity
        frames[21 * 2352 + 500] ^= 0x40;     // user data under intact parity bytes
        frames[22 * 2352 + 5] = 0x00;        // sync
        fs::create_directories(d / "ecc");
        test::write_file(d / "ecc" / "ecc.bin", frames);
        test::write_text(d / "ecc" / "ecc.cue", "FILE \"ecc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");

        fs::create_directories(d / "mixed");
        fs::copy_file(d / "game.bin", d / "mixed" / "mixed (Track 1).bin");
        Bytes audio(151 * 2352);
        for (std::size_t i = 0; i + 4 <= audio.size(); i += 4) {
            const auto left = static_cast<std::int16_t>(9000 * std::sin(static_cast<double>(i) / 150.0));
            const auto right = static_cast<std::int16_t>(5000 * std::sin(static_cast<double>(i) / 230.0));
            audio[i] = static_cast<std::uint8_t>(left);
            audio[i + 1] = static_cast<std::uint8_t>(left >> 8);
            audio[i + 2] = static_cast<std::uint8_t>(right);
            audio[i + 3] = static_cast<std::uint8_t>(right >> 8);
        }
        test::write_file(d / "mixed" / "mixed (Track 2).bin", audio);
        test::write_text(d / "mixed" / "mixed.cue",
                         "FILE \"mixed (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                         "FILE \"mixed (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                         "    INDEX 01 00:00:70\r\n");
        fs::copy_file(d / "game.iso", d / "mixed" / "game.iso");
        test::write_text(d / "mixed" / "gaps.cue",
                         "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n    POSTGAP 00:00:03\n"
                         "FILE \"mixed (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                         "    INDEX 01 00:00:00\n");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The inputs: each cue sheet (or bare BIN) and the one BIN that holds its frames in order.
    struct Input {
        std::string name;
        fs::path path;
        Bytes frames;
    };
    static std::vector<Input> inputs() {
        const TempDir& d = *dir_;
        Bytes mixed = test::read_file(d / "mixed" / "mixed (Track 1).bin");
        const Bytes audio = test::read_file(d / "mixed" / "mixed (Track 2).bin");
        mixed.insert(mixed.end(), audio.begin(), audio.end());
        Bytes gaps = test::read_file(d / "mixed" / "game.iso");
        gaps.insert(gaps.end(), audio.begin(), audio.end());
        return {{"bare BIN", d / "game.bin", test::read_file(d / "game.bin")},
                {"intact and damaged parity", d / "ecc" / "ecc.cue", test::read_file(d / "ecc" / "ecc.bin")},
                {"data and audio", d / "mixed" / "mixed.cue", mixed},
                {"MODE1/2048 and gaps", d / "mixed" / "gaps.cue", gaps}};
    }
    static TempDir* dir_;
};
TempDir* CdChdCommands::dir_ = nullptr;

// chdman info's two SHA-1 lines (the overall and the raw), or its complaint.
std::string chdman_sha1s(const fs::path& chd, const TempDir& dir) {
    int status = 0;
    const std::string info = test::run_output("chdman info -i '" + chd.string() + "'", dir, status);
    std::string lines;
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);)
        if (line.find("SHA1:") != std::string::npos) lines += line + "\n";
    return status == 0 ? lines : info;
}

TEST_F(CdChdCommands, WhatBin2chdWritesChdmanVerifiesExtractsAndHashesAsItsOwn) {
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        TempDir work;
        const fs::path ours = work / "ours.chd";
        const CliResult r = cli({"bin2chd", in.path.string(), "-o", ours.string(), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        int status = 0;
        const std::string verified = test::run_output("chdman verify -i '" + ours.string() + "'", work, status);
        EXPECT_EQ(status, 0) << verified;
        EXPECT_NE(verified.find("Raw SHA1 verification successful!"), std::string::npos) << verified;
        EXPECT_NE(verified.find("Overall SHA1 verification successful!"), std::string::npos) << verified;
        test::run("chdman extractcd -i '" + ours.string() + "' -o '" + (work / "back.cue").string() + "' >/dev/null 2>&1");
        EXPECT_TRUE(test::read_file(work / "back.bin") == in.frames);

        // chdman's createcd of the same cue (a bare BIN: the cue iso2bin wrote).
        const fs::path cue = in.path.extension() == ".bin" ? fs::path(in.path).replace_extension(".cue") : in.path;
        const fs::path theirs = work / "theirs.chd";
        test::run("chdman createcd -i '" + cue.string() + "' -o '" + theirs.string() + "' -np 2 >/dev/null 2>&1");
        const std::string sha1s = chdman_sha1s(theirs, work);
        ASSERT_NE(sha1s.find("Data SHA1:"), std::string::npos) << sha1s;
        EXPECT_EQ(chdman_sha1s(ours, work), sha1s);
        EXPECT_LE(fs::file_size(ours) * 1000, fs::file_size(theirs) * 1005)
            << fs::file_size(ours) << " against chdman's " << fs::file_size(theirs);

        // --best, with the same codecs, is no larger than chdman's.
        const fs::path best = work / "best.chd";
        ASSERT_EQ(cli({"convert", in.path.string(), "--to", "chd", "--best", "-o", best.string(), "-q"}).status, 0);
        EXPECT_EQ(chdman_sha1s(best, work), sha1s);
        EXPECT_LE(fs::file_size(best), fs::file_size(theirs));
    }
}

// The parity of intact frames is left out: as noise it would cost nearly
// 300 bytes a frame, and the CHD is as small as that of the same frames
// under iso2bin's filler parity. Each damaged frame keeps its bytes.
TEST_F(CdChdCommands, IntactParityIsStrippedDamagedFramesAreKept) {
    const TempDir& d = *dir_;
    TempDir work;
    ASSERT_EQ(cli({"bin2chd", (d / "ecc" / "ecc.cue").string(), "-o", (work / "ecc.chd").string(), "-q",
                   "--codecs", "cdzl"}).status, 0);
    ASSERT_EQ(cli({"bin2chd", (d / "game.bin").string(), "-o", (work / "filler-zl.chd").string(), "-q",
                   "--codecs", "cdzl"}).status, 0);
    const std::uint64_t frames = fs::file_size(d / "game.bin") / 2352;
    EXPECT_LT(fs::file_size(work / "ecc.chd"), fs::file_size(work / "filler-zl.chd") + frames * 20);
    test::run("chdman extractcd -i '" + (work / "ecc.chd").string() + "' -o '" + (work / "back.cue").string() +
              "' >/dev/null 2>&1");
    EXPECT_TRUE(test::read_file(work / "back.bin") == test::read_file(d / "ecc" / "ecc.bin"));
}

TEST_F(CdChdCommands, Chd2binOfCreatecdOutputIsExtractcdsBinAndCue) {
    for (const Input& in : inputs()) {
        SCOPED_TRACE(in.name);
        if (in.path.extension() != ".cue") continue;
        TempDir work;
        const fs::path chd = work / "disc.chd";
        test::run("chdman createcd -i '" + in.path.string() + "' -o '" + chd.string() + "' >/dev/null 2>&1");
        fs::create_directories(work / "chdman");
        test::run("chdman extractcd -i '" + chd.string() + "' -o '" + (work / "chdman" / "new-disc.cue").string() +
                  "' >/dev/null 2>&1");
        const CliResult r = cli({"chd2bin", chd.string(), "-q", "-t", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::read_file(work / "new-disc.bin") == test::read_file(work / "chdman" / "new-disc.bin"));
        EXPECT_EQ(test::read_text(work / "new-disc.cue"), test::read_text(work / "chdman" / "new-disc.cue"));
        EXPECT_TRUE(test::read_file(work / "new-disc.bin") == in.frames);
    }
}

// --split: a BIN per track, named after the CUE with the track's number; the
// CUE gives each its FILE line and its pregap from the start of its file.
TEST_F(CdChdCommands, SplitWritesABinPerTrack) {
    const TempDir& d = *dir_;
    TempDir work;
    test::run("chdman createcd -i '" + (d / "mixed" / "mixed.cue").string() + "' -o '" + (work / "disc.chd").string() +
              "' >/dev/null 2>&1");
    const CliResult r = cli({"chd2bin", (work / "disc.chd").string(), "--split", "-o", (work / "disc.cue").string(), "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::read_file(work / "disc (Track 01).bin") == test::read_file(d / "mixed" / "mixed (Track 1).bin"));
    EXPECT_TRUE(test::read_file(work / "disc (Track 02).bin") == test::read_file(d / "mixed" / "mixed (Track 2).bin"));
    EXPECT_EQ(test::read_text(work / "disc.cue"),
              "FILE \"disc (Track 01).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "FILE \"disc (Track 02).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:70\n");
    EXPECT_FALSE(fs::exists(work / "disc.bin"));
}

// A CD CHD stays a CD: convert to CHD (by --to or a player's preset for CDs)
// writes the CD layout of the same tracks and frames, recompressed with the
// target's CD codecs, the SHA-1s those of chdman's createcd of the same cue.
// An image of the data track alone says on the log what it leaves out, and
// is refused with --delete-input, which the CD CHD it names takes.
TEST_F(CdChdCommands, ACdChdConvertsToACdChdAndAnImageOfItSaysWhatItLeavesOut) {
    const TempDir& d = *dir_;
    struct Source {
        std::string name;
        fs::path cue;
        bool ours_cdzs;  // made by bin2chd --codecs cdzs (chdman here knows no zstd), else by chdman createcd
    } sources[] = {
        {"data and audio, chdman", d / "mixed" / "mixed.cue", false},
        {"MODE1/2048 and gaps, chdman", d / "mixed" / "gaps.cue", false},
        {"data and audio, cdzs", d / "mixed" / "mixed.cue", true},
    };
    struct Chd {
        std::vector<std::string> args;
        std::string codecs;  // the header's
    } to_chd[] = {
        {{"--to", "chd"}, "cdlz,cdzl,cdfl"},
        {{"--for", "nethersx2"}, "cdlz,cdzl,cdfl"},
        {{"--for", "pcsx2"}, "cdlz,cdzl,cdfl"},
        {{"--for", "archive"}, "cdlz,cdzl,cdfl"},
        {{"--to", "chd", "--codecs", "cdzl"}, "cdzl"},
    };
    struct Part {
        std::vector<std::string> args;
        std::string format;
    } to_part[] = {
        {{"--to", "iso"}, "ISO"}, {{"--to", "cso"}, "CSO"}, {{"--to", "dax"}, "DAX"}, {{"--for", "opl"}, "ZSO"},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const Input* in = nullptr;
        const std::vector<Input> all = inputs();
        for (const Input& i : all)
            if (i.path == s.cue) in = &i;
        ASSERT_NE(in, nullptr);
        TempDir work;
        const fs::path theirs = work / "theirs.chd";
        test::run("chdman createcd -i '" + s.cue.string() + "' -o '" + theirs.string() + "' >/dev/null 2>&1");
        const std::string sha1s = chdman_sha1s(theirs, work);
        ASSERT_NE(sha1s.find("Data SHA1:"), std::string::npos) << sha1s;
        const fs::path source = work / "disc.chd";
        if (s.ours_cdzs) {
            ASSERT_EQ(cli({"bin2chd", s.cue.string(), "--codecs", "cdzs", "-o", source.string(), "-q"}).status, 0);
        } else {
            fs::copy_file(theirs, source);
        }
        for (const Chd& c : to_chd) {
            SCOPED_TRACE(c.args[1]);
            const fs::path out = work / "out.chd";
            fs::remove(out);
            std::vector<std::string> args = {"convert", source.string(), "-o", out.string()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const CliResult r = cli(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const Bytes written = test::read_file(out);
            ASSERT_GE(written.size(), 124u);
            std::string codecs;
            for (std::size_t k = 16; k < 32; k += 4)
                if (get_u32_be(&written[k]) != 0) codecs += (codecs.empty() ? "" : ",") + std::string(&written[k], &written[k] + 4);
            EXPECT_EQ(codecs, c.codecs);
            EXPECT_EQ(chdman_sha1s(out, work), sha1s);
            int status = 0;
            const std::string verified = test::run_output("chdman verify -i '" + out.string() + "'", work, status);
            EXPECT_EQ(status, 0) << verified;
            fs::remove(work / "back.bin");
            fs::remove(work / "back.cue");
            test::run("chdman extractcd -i '" + out.string() + "' -o '" + (work / "back.cue").string() + "' >/dev/null 2>&1");
            EXPECT_TRUE(test::read_file(work / "back.bin") == in->frames);
            const CliResult check = cli({"check", "--for", c.args[1] == "chd" ? "pcsx2" : c.args[1], out.string()});
            EXPECT_EQ(check.out, out.string() + ": ok\n");
        }
        for (const Part& p : to_part) {
            SCOPED_TRACE(p.format);
            TempDir part;
            std::vector<std::string> args = {"convert", source.string(), "--output-dir", part.path().string()};
            args.insert(args.end(), p.args.begin(), p.args.end());
            CliResult r = cli(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(source.string() + ": 1 audio track is left out of the " + p.format + "\n"), std::string::npos)
                << r.err;
            // What it would lose is kept, and the command that keeps it all is named.
            args.push_back("--delete-input");
            args.push_back("--force");
            r = cli(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("(a CD image is removed once a CD CHD holds it: convert --to chd)"), std::string::npos)
                << r.err;
            EXPECT_TRUE(fs::exists(source));
        }
        // That command takes it: the input goes once the CD CHD gives back its frames.
        const fs::path kept = work / "kept" / "disc.chd";
        fs::create_directories(kept.parent_path());
        const CliResult r =
            cli({"convert", source.string(), "--to", "chd", "--delete-input", "--output-dir", kept.parent_path().string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(chdman_sha1s(kept, work), sha1s);
        fs::remove(work / "back.bin");
        fs::remove(work / "back.cue");
        test::run("chdman extractcd -i '" + kept.string() + "' -o '" + (work / "back.cue").string() + "' >/dev/null 2>&1");
        EXPECT_TRUE(test::read_file(work / "back.bin") == in->frames);
    }
}

TEST_F(CdChdCommands, BadInputIsRefusedWithNothingLeft) {
    const TempDir& d = *dir_;
    TempDir work;
    // A cut dump: the BIN ends inside a sector.
    Bytes cut = test::read_file(d / "game.bin");
    cut.resize(cut.size() - 1000);
    test::write_file(work / "cut.bin", cut);
    // A CHD whose track entry counts four frames more than it holds: the
    // digits patched in place, the overall SHA-1 over the new entry put back.
    const fs::path good = work / "good.chd";
    test::run("chdman createcd -i '" + (d / "mixed" / "mixed.cue").string() + "' -o '" + good.string() +
              "' >/dev/null 2>&1");
    Bytes chd = test::read_file(good);
    const std::string frames = "FRAMES:151 ";
    const auto at = std::search(chd.begin(), chd.end(), frames.begin(), frames.end());
    ASSERT_NE(at, chd.end());
    at[9] = '5';  // FRAMES:155
    test::write_file(work / "frames.chd", chd);
    ReadError error;
    auto reader = test::open_chd(work / "frames.chd", error);
    ASSERT_TRUE(reader) << error.text;
    const chd::Sha1 sha1 = chd::overall_sha1(reader->header().raw_sha1, reader->info().metadata);
    reader.reset();
    test::patch(work / "frames.chd", chd::kSha1Offset, Bytes(sha1.begin(), sha1.end()));
    // Its SHA-1s, one bit of each: a conversion checks them against what it read.
    Bytes flipped = test::read_file(good);
    flipped[chd::kRawSha1Offset + 3] ^= 0x01;
    test::write_file(work / "raw-sha1.chd", flipped);
    flipped = test::read_file(good);
    flipped[chd::kSha1Offset + 3] ^= 0x01;
    test::write_file(work / "sha1.chd", flipped);
    // A bit of a hunk's compressed bytes, halfway through the file: its CRC-16 fails.
    flipped = test::read_file(good);
    flipped[flipped.size() / 2] ^= 0x10;
    test::write_file(work / "hunk.chd", flipped);
    fs::remove(good);

    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"bin2chd", "cut.bin"}, "cut.bin ends 1352 bytes into sector"},
        {{"chd2bin", "frames.chd"}, "frames (each track padded to a multiple of 4), but it holds "},
        {{"chd2bin", "raw-sha1.chd"}, "raw-sha1.chd: the raw SHA-1 of its data is "},
        {{"chd2bin", "sha1.chd"}, "sha1.chd: its overall SHA-1 (data and metadata) is "},
        {{"chd2bin", "hunk.chd", "--split"}, ": the CHD data are damaged (hunk "},
        {{"chd2iso", "sha1.chd"}, "sha1.chd: its header's overall SHA-1 is "},
        {{"bin2chd", "cut.bin", "--codecs", "lzma"}, "\"lzma\" is not a codec of a CD CHD (cdlz, cdzl, cdfl, cdzs)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {c.args[0], (work / c.args[1]).string()};
        args.insert(args.end(), c.args.begin() + 2, c.args.end());
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(work.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"cut.bin", "frames.chd", "hunk.chd", "raw-sha1.chd", "sha1.chd"}))
            << c.says;
    }
}

}  // namespace
}  // namespace redisc
