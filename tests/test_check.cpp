// check --for: each player's verdict on files of every kind, made by our
// writers where the verdict is about our own output and by chdman or from
// the format's layout (zlib and LZ4 directly) where they stand for other
// tools' files; what convert --for writes is ok for its player; folders,
// exit status, JSON; convert --only-needed leaves what is fine untouched.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/target_check.h"
#include "formats/targets.h"
#include "platform/sector.h"
#include "support/chd_images.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/foreign.h"
#include "support/iso_tree.h"

namespace redisc {
namespace {

using test::Bytes;
using test::cli;
using test::CliResult;
using test::lz4_block;
using test::TempDir;
namespace fs = std::filesystem;

const char* const kTargets[] = {"pcsx2", "nethersx2", "ppsspp", "opl", "psp-cfw", "archive"};

void put_u64_le(std::uint8_t* p, std::uint64_t v) {
    put_u32_le(p, static_cast<std::uint32_t>(v));
    put_u32_le(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// A CSO or ZSO laid out as the format has it, as other tools write one: the
// 24-byte header, the index, every block deflated (CSO) or LZ4-compressed
// (ZSO, CSO version 2). Bit 31 of an entry marks a block stored as it is
// (CSO v1, ZSO) or an LZ4 block (CSO v2, where a whole block's length says
// stored). The last block is padded to a whole one.
Bytes block_file(const Bytes& image, const std::string& magic, std::uint8_t version, std::uint32_t block) {
    test::CisoLayout layout;
    layout.magic = magic;
    layout.block_size = block;
    layout.version = version;
    layout.pad_tail = true;
    if (version == 2) layout.method = [](std::size_t) { return test::Enc::Lz4; };
    return test::ciso_file(image, layout);
}

// A ZSO of an image past 2 GiB (`disc` then zeros) whose index has no
// shift, as a writer that never shifts makes it: every block's data lie
// below 2 GiB, the file padded to whole sectors.
void write_zso_past_2gib(const fs::path& path, const Bytes& disc) {
    const std::uint32_t block = 2048;
    const std::uint64_t total = (std::uint64_t{1} << 31) + 64 * block;
    const std::uint64_t blocks = total / block;
    const Bytes zeros(block, 0);
    const Bytes packed_zeros = lz4_block(zeros.data(), block);
    Bytes file(24 + 4 * (blocks + 1), 0);
    std::copy_n("ZISO", 4, file.begin());
    put_u32_le(&file[4], 24);
    put_u64_le(&file[8], total);
    put_u32_le(&file[16], block);
    file[20] = 1;
    file.reserve(file.size() + blocks * packed_zeros.size() + disc.size() + block);
    for (std::uint64_t j = 0; j < blocks; ++j) {
        put_u32_le(&file[24 + 4 * j], static_cast<std::uint32_t>(file.size()));
        Bytes own;
        if ((j + 1) * block <= disc.size()) own = lz4_block(&disc[j * block], block);
        const Bytes& packed = own.empty() ? packed_zeros : own;
        file.insert(file.end(), packed.begin(), packed.end());
    }
    put_u32_le(&file[24 + 4 * blocks], static_cast<std::uint32_t>(file.size()));
    file.resize((file.size() + 2047) / 2048 * 2048, 0);
    test::write_file(path, file);
}

class Check : public ::testing::Test {
protected:
    // The files of every kind, of a PS2 CD in the folder and of a PSP disc
    // (the same content under PSP's marks) in psp/: each player is judged on
    // games of its own console.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        make_files(dir_->path(), false);
        make_files(dir_->path() / "psp", true);
    }
    static void make_files(const fs::path& d, bool psp) {
        fs::create_directories(d);
        const fs::path iso = d / "ps2.iso";
        if (!psp) ASSERT_EQ(test::make_chd_source_iso(*dir_, "ps2.iso"), iso);
        if (psp) fs::copy_file(test::make_chd_source_iso(*dir_, "psp.iso"), iso);
        ASSERT_EQ(cli({"iso2bin", iso.string(), "--ecc", "-q"}).status, 0);
        // PSP's marks (iso2bin makes no BIN of a PSP disc: the BIN's sector
        // is patched where its 2048 bytes lie).
        if (psp)
            for (const auto& [file, offset] : {std::pair{iso, std::uint64_t{0}}, std::pair{d / "ps2.bin", std::uint64_t{16 * 304 + 24}}}) {
                test::patch(file, offset + kApplicationIdOffset, "PSP GAME   ");
                test::patch(file, offset + kSystemIdCharOffset - 1, "PSP GAME   ");
            }
        const std::string in = "' -i '" + iso.string() + "' >/dev/null 2>&1";
        // chdman's files: createraw's default codecs and 4096-byte hunks, zlib
        // alone in 2048-byte hunks, createcd of the cue sheet.
        test::run("chdman createraw -hs 4096 -us 2048 -o '" + (d / "createraw.chd").string() + in);
        test::run("chdman createraw -hs 2048 -us 2048 -c zlib -o '" + (d / "zlib2048.chd").string() + in);
        test::run("chdman createcd -i '" + (d / "ps2.cue").string() + "' -o '" + (d / "createcd.chd").string() +
                  "' >/dev/null 2>&1");
        // A child beside its parent, and the same child without it.
        Bytes changed = test::read_file(iso);
        for (std::size_t at = 40000; at < changed.size(); at += 150000) changed[at] ^= 0x5A;
        test::write_file(d / "changed.iso", changed);
        fs::create_directories(d / "family");
        fs::create_directories(d / "orphan");
        test::run("chdman createraw -hs 2048 -us 2048 -c zlib -o '" + (d / "family" / "parent.chd").string() + in);
        test::run("chdman createraw -hs 2048 -us 2048 -c zlib -o '" + (d / "family" / "child.chd").string() +
                  "' -op '" + (d / "family" / "parent.chd").string() + "' -i '" + (d / "changed.iso").string() +
                  "' >/dev/null 2>&1");
        fs::copy_file(d / "family" / "child.chd", d / "orphan" / "child.chd");
        // CSOs and ZSOs of other tools, from the layout.
        const Bytes image = test::read_file(iso);
        test::write_file(d / "8k.cso", block_file(image, "CISO", 1, 8192));
        test::write_file(d / "v2.cso", block_file(image, "CISO", 2, 2048));
        const Bytes unpadded = block_file(image, "ZISO", 1, 2048);
        ASSERT_NE(unpadded.size() % 2048, 0u);
        test::write_file(d / "unpadded.zso", unpadded);
        write_zso_past_2gib(d / "big.zso", image);
        Bytes backwards = block_file(image, "CISO", 1, 2048);
        put_u32_le(&backwards[24 + 4 * 3], get_u32_le(&backwards[24 + 4 * 2]) - 100);
        test::write_file(d / "damaged.cso", backwards);
        // Ours, and an ISO under a CHD's name.
        ASSERT_EQ(cli({"convert", iso.string(), "--to", "cso", "-q", "-o", (d / "ours.cso").string()}).status, 0);
        ASSERT_EQ(cli({"convert", iso.string(), "--to", "dax", "-q", "-o", (d / "ours.dax").string()}).status, 0);
        fs::copy_file(iso, d / "iso.chd");
        // A DAX whose first frame lies past the end of the file.
        Bytes dax = test::read_file(d / "ours.dax");
        put_u32_le(&dax[32], 0x7FFFFF00u);
        test::write_file(d / "past-end.dax", dax);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The folder of the files of the player's console.
    static fs::path files_for(std::string_view target) {
        const PlayerReads* player = player_reads(target);
        return player && player->plays == Console::Psp ? dir_->path() / "psp" : dir_->path();
    }
    static TempDir* dir_;
};
TempDir* Check::dir_ = nullptr;

struct Verdict {
    bool ok = false;
    std::vector<std::string> problems;
    std::string error;
};

// check --json's objects by file; `status` its exit status.
std::map<std::string, Verdict> checked(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> all = {"check", "--json"};
    all.insert(all.end(), args.begin(), args.end());
    const CliResult r = cli(all);
    status = r.status;
    std::map<std::string, Verdict> verdicts;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        Verdict& v = verdicts[object.at("file").get<std::string>()];
        v.ok = object.at("ok").get<bool>();
        v.problems = object.at("problems").get<std::vector<std::string>>();
        v.error = object.value("error", "");
        EXPECT_EQ(object.at("target"), args[1]) << line;
        EXPECT_EQ(v.ok, v.problems.empty()) << line;
    }
    return verdicts;
}

TEST_F(Check, EachFileAgainstEachPlayer) {
    struct Case {
        std::string file;
        // A verdict per player in the order of kTargets: '+' ok, '-' not,
        // 'x' not as it cannot be read.
        std::string verdicts;
        // (player, a problem the line must name)
        std::vector<std::pair<std::string, std::string>> reasons;
    } cases[] = {
        {"ps2.iso", "+++++-", {{"archive", "a CHD keeps the disc smaller than an ISO, which is not compressed"}}},
        {"ps2.cue", "++----", {{"ppsspp", "PPSSPP does not read BIN"}, {"opl", "OPL does not read BIN"}}},
        {"createraw.chd",
         "+----+",
         {{"nethersx2", "codecs lzma, huff and flac: NetherSX2 opens a DVD-layout CHD of zlib only, so the file does not open"},
          {"ppsspp", "hunks of 4096 bytes: PPSSPP reads hunks of 2048 bytes best, larger ones slowly"},
          {"ppsspp", "lzma decodes several times slower than zlib or zstd, and PPSSPP stutters on weak phones"},
          {"opl", "OPL does not read CHD"},
          {"psp-cfw", "most PSP firmware (PRO, ME) does not read CHD"}}},
        {"zlib2048.chd", "+++---", {{"archive", "codecs zlib, no lzma: larger than the smallest CHD of the disc"}}},
        {"createcd.chd", "++---+", {{"ppsspp", "a CD-layout CHD: PPSSPP reads it slowly; the DVD layout of its ISO reads best"}}},
        {"family/child.chd",
         "+-----",
         {{"nethersx2", "a child CHD (it needs its parent): NetherSX2 opens no CHD with a parent"},
          {"ppsspp", "a child CHD (it needs its parent): PPSSPP opens no CHD with a parent"},
          {"archive", "codecs zlib, no lzma"}}},
        {"orphan/child.chd", "xxxxxx", {{"pcsx2", "cannot be read: it is a child CHD and its parent"}}},
        {"8k.cso", "+++---", {{"psp-cfw", "blocks of 8192 bytes: most PSP firmware (PRO, ME) reads CSO of 2048-byte blocks only"}}},
        {"v2.cso",
         "------",
         {{"pcsx2", "CSO version 2: PCSX2 reads CSO versions 0 and 1 only"},
          {"psp-cfw", "CSO version 2: most PSP firmware (PRO, ME) reads CSO versions 0 and 1 only"}}},
        {"ours.cso", "+++-+-", {{"opl", "OPL does not read CSO"}, {"archive", "a CHD keeps the disc smaller than a CSO"}}},
        {"unpadded.zso",
         "+-----",
         {{"opl", "not padded to whole 2048-byte sectors"}, {"nethersx2", "NetherSX2 does not read ZSO"},
          {"ppsspp", "PPSSPP does not read ZSO"}}},
        {"big.zso", "+-----", {{"opl", "an image past 2 GiB without the index shift: OPL cannot reach the blocks past 2 GiB"}}},
        {"ours.dax", "------", {{"pcsx2", "PCSX2 does not read DAX"}, {"psp-cfw", "most PSP firmware (PRO, ME) does not read DAX"}}},
        {"iso.chd", "xxxxxx", {{"pcsx2", "cannot be read: named .chd but not a CHD image: it holds an ISO 9660 image"}}},
        {"damaged.cso", "xxxxxx", {{"psp-cfw", "cannot be read: block 2: the index goes backwards"}}},
        {"past-end.dax", "xxxxxx", {{"pcsx2", "cannot be read: frame 0: its stored data reach past the end of the file"}}},
    };
    for (std::size_t t = 0; t < std::size(kTargets); ++t) {
        const std::string target = kTargets[t];
        const fs::path d = files_for(target);
        std::vector<std::string> files;
        for (const Case& c : cases) files.push_back((d / c.file).string());
        std::vector<std::string> args = {"--for", target};
        args.insert(args.end(), files.begin(), files.end());
        int status = 0;
        const std::map<std::string, Verdict> verdicts = checked(args, status);
        bool any_flagged = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file + " for " + target);
            const auto found = verdicts.find((d / c.file).string());
            ASSERT_NE(found, verdicts.end());
            const Verdict& v = found->second;
            std::string all;
            for (const std::string& p : v.problems) all += p + "\n";
            EXPECT_EQ(v.ok, c.verdicts[t] == '+') << all;
            EXPECT_EQ(v.error.empty(), c.verdicts[t] != 'x') << v.error;
            any_flagged = any_flagged || !v.ok;
            for (const auto& [player, reason] : c.reasons) {
                if (player == target) {
                    EXPECT_NE(all.find(reason), std::string::npos) << all;
                }
            }
            // Why it cannot be read is then its one problem.
            if (!v.error.empty()) {
                EXPECT_EQ(v.problems, std::vector<std::string>{"cannot be read: " + v.error});
            }
        }
        EXPECT_EQ(status, any_flagged ? 1 : 0);
    }
}

// The console a disc is for comes from the disc itself, and a player takes
// the games of its own: PS2 discs for PCSX2, NetherSX2 and OPL, PSP discs for
// PPSSPP and the firmware, either for the shelf; a file with no volume
// descriptor is no disc for any of them.
TEST_F(Check, EachConsolesDiscAgainstEachPlayer) {
    TempDir t;
    const fs::path& d = dir_->path();
    fs::copy_file(d / "ps2.iso", t / "ps2cd.iso");
    fs::create_directories(t / "tree");
    test::make_game_tree(t / "tree");
    test::make_kind_iso(t / "tree", t / "ps2dvd.iso", test::DiscKind::Dvd);
    fs::copy_file(d / "psp" / "ps2.iso", t / "psp.iso");
    fs::copy_file(d / "psp" / "ours.cso", t / "psp.cso");
    fs::copy_file(d / "psp" / "zlib2048.chd", t / "psp.chd");
    test::make_pc_mastered_iso(t / "homebrew.iso");
    test::make_pc_mastered_iso(t / "data.iso", false);
    test::write_file(t / "SCPH-70012.BIN", test::pattern(4 << 20, 77));
    test::write_file(t / "save.bin", test::pattern(300000, 78));
    const std::string not_a_disc = "not a disc image: it holds no ISO 9660 volume descriptor";
    struct Case {
        std::string file;
        std::string verdicts;  // per player in the order of kTargets: '+' ok, '-' not
        std::vector<std::pair<std::string, std::string>> reasons;  // (player, its whole verdict)
    } cases[] = {
        {"ps2cd.iso", "++-+--", {{"ppsspp", "a PS2 CD image (SLUS-00000): PPSSPP plays PSP games only"}}},
        {"ps2dvd.iso",
         "++-+--",
         {{"psp-cfw", "a PS2 DVD image (SLUS-00000): most PSP firmware (PRO, ME) plays PSP games only"}}},
        {"psp.iso", "--+-+-", {{"pcsx2", "a PSP UMD image: PCSX2 plays PS2 games only"}}},
        {"psp.cso", "--+-+-", {{"opl", "a PSP UMD image: OPL plays PS2 games only"}}},
        {"psp.chd", "--+---", {{"nethersx2", "a PSP UMD image: NetherSX2 plays PS2 games only"}}},
        {"homebrew.iso", "--+-+-", {{"pcsx2", "a PSP UMD image (ULJM05000): PCSX2 plays PS2 games only"}}},
        {"data.iso",
         "------",
         {{"ppsspp", "a disc of no console we know (neither its volume descriptor nor its files, SYSTEM.CNF, "
                     "PSP_GAME/PARAM.SFO or UMD_DATA.BIN, name one): PPSSPP plays PSP games only"},
          {"archive", "a CHD keeps the disc smaller than an ISO, which is not compressed"}}},
        {"SCPH-70012.BIN", "------", {{"pcsx2", not_a_disc}, {"archive", not_a_disc}}},
        {"save.bin", "------", {{"psp-cfw", not_a_disc}, {"nethersx2", not_a_disc}}},
    };
    std::vector<std::string> files;
    for (const Case& c : cases) files.push_back((t / c.file).string());
    for (std::size_t p = 0; p < std::size(kTargets); ++p) {
        const std::string target = kTargets[p];
        std::vector<std::string> args = {"--for", target};
        args.insert(args.end(), files.begin(), files.end());
        int status = 0;
        const std::map<std::string, Verdict> verdicts = checked(args, status);
        EXPECT_EQ(status, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.file + " for " + target);
            const auto found = verdicts.find((t / c.file).string());
            ASSERT_NE(found, verdicts.end());
            const Verdict& v = found->second;
            EXPECT_EQ(v.ok, c.verdicts[p] == '+') << (v.problems.empty() ? "" : v.problems[0]);
            EXPECT_EQ(v.error, "");
            for (const auto& [player, reason] : c.reasons)
                if (player == target) EXPECT_EQ(v.problems, std::vector<std::string>{reason});
        }
    }
}

TEST_F(Check, WhatConvertForWritesIsOkForItsPlayer) {
    for (const TargetPreset& preset : target_presets()) {
        ASSERT_NE(player_reads(preset.name), nullptr) << preset.name;
        const fs::path d = files_for(preset.name);
        for (const char* input : {"ps2.iso", "ps2.cue"}) {
            SCOPED_TRACE(std::string(preset.name) + " from " + input);
            TempDir work;
            const std::string name(preset.name);
            CliResult r = cli({"convert", (d / input).string(), "--for", name, "-q", "--output-dir", work.path().string()});
            ASSERT_EQ(r.status, 0) << r.err;
            const fs::directory_iterator written(work.path());
            ASSERT_NE(written, fs::directory_iterator());
            const std::string output = written->path().string();
            r = cli({"check", "--for", name, output});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, output + ": ok\n");
        }
    }
}

TEST_F(Check, AFolderALineAFileTheSummaryAndTheExitStatus) {
    const TempDir& d = *dir_;
    TempDir lib;
    fs::create_directories(lib / "cd");
    fs::copy_file(d / "ps2.cue", lib / "cd" / "ps2.cue");
    fs::copy_file(d / "ps2.bin", lib / "cd" / "ps2.bin");
    fs::copy_file(d / "ps2.iso", lib / "game.iso");
    fs::copy_file(d / "ours.dax", lib / "game.dax");
    test::write_text(lib / "notes.txt", "not an image");

    // Every image file of the folders, the cue sheet standing for its BIN.
    CliResult r = cli({"check", "--for", "pcsx2", "-r", lib.path().string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, (lib / "cd" / "ps2.cue").string() + ": ok\n" + (lib / "game.dax").string() +
                         ": PCSX2 does not read DAX\n" + (lib / "game.iso").string() + ": ok\n");
    EXPECT_NE(r.err.find("2 ok for pcsx2, 1 not ok\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;

    // Without -r the subfolder is left out; all ok is a success.
    r = cli({"check", "--for", "PCSX2", lib.path().string(), (lib / "cd" / "ps2.bin").string(), "-q"});
    EXPECT_EQ(r.status, 1);  // the DAX
    fs::remove(lib / "game.dax");
    r = cli({"check", "--for", "PCSX2", lib.path().string(), (lib / "cd" / "ps2.bin").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (lib / "game.iso").string() + ": ok\n" + (lib / "cd" / "ps2.bin").string() + ": ok\n");
    EXPECT_NE(r.err.find("2 ok for pcsx2, 0 not ok"), std::string::npos) << r.err;

    // The player is required, and must be one we know.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check", (lib / "game.iso").string()},
          std::vector<std::string>{"check", "--for", "dreamcast", (lib / "game.iso").string()},
          std::vector<std::string>{"convert", (lib / "game.iso").string(), "--to", "cso", "--only-needed"}}) {
        r = cli(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_NE(r.err.find("pcsx2, nethersx2, ppsspp, opl, psp-cfw and archive"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(lib / "game.cso"));
    // check takes --for and --json, nothing that writes.
    r = cli({"check", "--for", "opl", (lib / "game.iso").string(), "--output-dir", lib.path().string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--output-dir is an option of"), std::string::npos) << r.err;

    // An image inside an archive is read where it lies, but no player opens an archive.
    const std::string pack = "cd '" + (lib / "").string() + "' && bsdtar --format zip -cf games.zip game.iso";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    r = cli({"check", "--for", "pcsx2", (lib / "games.zip").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, (lib / "games.zip" / "game.iso").string() +
                         ": inside an archive: PCSX2 reads no archive (convert games.zip --for pcsx2 writes the "
                         "image beside it)\n");
}

TEST_F(Check, OnlyNeededConvertsWhatThePlayerDoesNotReadWellAndLeavesTheRest) {
    const fs::path d = files_for("ppsspp");
    TempDir lib;
    TempDir out;
    fs::copy_file(d / "createraw.chd", lib / "slow.chd");
    ASSERT_EQ(cli({"convert", (d / "ps2.iso").string(), "--for", "ppsspp", "-q", "-o", (lib / "fine.chd").string()}).status, 0);
    // An hour back, so that a touch would show.
    const auto before = fs::last_write_time(lib / "fine.chd") - std::chrono::hours(1);
    fs::last_write_time(lib / "fine.chd", before);
    const Bytes fine = test::read_file(lib / "fine.chd");

    const CliResult r = cli({"convert", lib.path().string(), "--for", "ppsspp", "--only-needed", "--output-dir",
                             out.path().string()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find((lib / "fine.chd").string() + ": fine for ppsspp as it is; left untouched"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("1 converted, 0 failed, 0 skipped (output exists), 1 skipped (fine for ppsspp already)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(test::read_file(lib / "fine.chd") == fine);
    EXPECT_EQ(fs::last_write_time(lib / "fine.chd"), before);
    EXPECT_FALSE(fs::exists(out / "fine.chd"));
    // The flagged one, converted for the player, holds the same disc.
    ASSERT_TRUE(fs::exists(out / "slow.chd"));
    EXPECT_EQ(cli({"check", "--for", "ppsspp", (out / "slow.chd").string()}).out, (out / "slow.chd").string() + ": ok\n");
    const CliResult same = cli({"verify", (out / "slow.chd").string(), "--against", (d / "ps2.iso").string()});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
}

}  // namespace
}  // namespace redisc
