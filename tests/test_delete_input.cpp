// --delete-input: an input is removed only once its output, decoded and
// compared with every byte of it, has taken its final name. Every failure
// before then (a write, a difference, a signal, a refusal) keeps it, and so
// does a removal the system refuses; a cue sheet goes with its BINs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chd/format.h"
#include "chd/reader.h"
#include "commands/command_table.h"
#include "frame/conversion_context.h"
#include "inspect/inspect.h"
#include "platform/output_file.h"
#include "platform/sector.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/images.h"
#include "support/iso_tree.h"
#include "support/process.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::cli;
using test::CliResult;
using test::make_bin_and_cue;
using test::make_psp_iso;
using test::snapshot;
using test::TempDir;
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A disc of two BINs as Redump lays them out: the data track, then an audio
// track whose pregap is kept in its file.
void make_two_track_disc(const fs::path& folder) {
    make_bin_and_cue(folder / "disc (Track 1).bin");
    fs::remove(folder / "disc (Track 1).cue");
    test::write_file(folder / "disc (Track 2).bin", test::pattern(151 * 2352, 7));
    test::write_text(folder / "disc.cue",
                     "FILE \"disc (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                     "FILE \"disc (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                     "    INDEX 01 00:00:70\r\n");
}

// Each converting command removes its input once the output holds it; the
// output gives back the input's bytes, and the log names what went.
TEST(DeleteInput, TheInputGoesOnceItsOutputHoldsIt) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> args;         // names in the folder
        std::vector<std::string> removed;      // what the input stood for
        std::vector<std::string> back;         // the command that makes the input again from the output
        std::map<std::string, std::string> same;  // a file made by it (or the output) -> the input it must equal
    } cases[] = {
        {"iso2cso", [](const fs::path& d) { make_psp_iso(d / "psp.iso"); }, {"iso2cso", "psp.iso", "-l", "1"},
         {"psp.iso"}, {"cso2iso", "psp.cso", "-o", "back/psp.iso"}, {{"back/psp.iso", "psp.iso"}}},
        {"iso2bin, the BIN and its CUE written", [](const fs::path& d) { test::make_plain_iso(d / "game.iso", 300, 300); },
         {"iso2bin", "game.iso"}, {"game.iso"}, {"bin2iso", "game.bin", "-o", "back/game.iso"},
         {{"back/game.iso", "game.iso"}}},
        {"chd2iso of a DVD CHD",
         [](const fs::path& d) {
             make_psp_iso(d / "psp.iso");
             ASSERT_EQ(cli({"iso2chd", (d / "psp.iso").string(), "-q"}).status, 0);
             fs::rename(d / "psp.iso", d / "original.iso");
         },
         {"chd2iso", "psp.chd"}, {"psp.chd"}, {}, {{"new-psp.iso", "original.iso"}}},
        {"a cue sheet and its two BINs into a CD CHD", make_two_track_disc, {"convert", "disc.cue", "--to", "chd"},
         {"disc (Track 1).bin", "disc (Track 2).bin", "disc.cue"}, {"chd2bin", "disc.chd", "--split", "-o", "back/disc.cue"},
         {{"back/disc (Track 01).bin", "disc (Track 1).bin"}, {"back/disc (Track 02).bin", "disc (Track 2).bin"}}},
        {"a BIN with the cue sheet beside it that lays it out alone",
         [](const fs::path& d) { make_bin_and_cue(d / "game.bin"); }, {"bin2chd", "game.bin"}, {"game.bin", "game.cue"},
         {"chd2bin", "game.chd", "-o", "back/game.cue"}, {{"back/game.bin", "game.bin"}}},
        {"an ISO with the cue sheet beside it that lays it out alone",
         [](const fs::path& d) {
             make_psp_iso(d / "psp.iso");
             test::write_text(d / "psp.cue", "FILE \"psp.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
         },
         {"iso2zso", "psp.iso", "-l", "1"}, {"psp.iso", "psp.cue"}, {"zso2iso", "psp.zso", "-o", "back/psp.iso"},
         {{"back/psp.iso", "psp.iso"}}},
        {"a BIN alone", [](const fs::path& d) {
             make_bin_and_cue(d / "game.bin");
             fs::remove(d / "game.cue");
         },
         {"convert", "game.bin", "--to", "chd"}, {"game.bin"}, {"chd2bin", "game.chd", "-o", "back/game.cue"},
         {{"back/game.bin", "game.bin"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir.path());
        if (::testing::Test::HasFatalFailure()) return;
        const std::map<std::string, Bytes> before = snapshot(dir.path());
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(fs::exists(dir / a) ? (dir / a).string() : a);
        args.push_back("--delete-input");
        const CliResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string gone;
        for (const std::string& name : c.removed) {
            EXPECT_FALSE(fs::exists(dir / name)) << name;
            gone += (gone.empty() ? "" : name == c.removed.back() ? " and " : ", ") + (dir / name).string();
        }
        EXPECT_TRUE(has(r.err, "Removed " + gone + " (verified in ")) << r.err;
        if (!c.back.empty()) {
            std::vector<std::string> back;
            for (const std::string& a : c.back) back.push_back(a[0] == '-' || back.empty() ? a : (dir / a).string());
            back.push_back("-q");
            ASSERT_EQ(cli(back).status, 0);
        }
        for (const auto& [made, input] : c.same) EXPECT_TRUE(test::read_file(dir / made) == before.at(input)) << made;
    }
}

// Options that cannot apply are usage errors: commands that change their
// input in place or write nothing, and bin2iso, whose ISO keeps only part of
// each frame. The input is not touched.
TEST(DeleteInput, CommandsThatCannotRemoveTheirInputRefuseTheOption) {
    TempDir dir;
    test::make_plain_iso(dir / "game.iso", 200, 150);  // without its postgap
    const Bytes image = test::read_file(dir / "game.iso");
    const std::string iso = (dir / "game.iso").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"add-postgap", iso}, "--delete-input is an option of iso2bin, iso2cso, "},
        {{"check-postgap", iso}, ", not of check-postgap"},
        {{"info", iso}, ", not of info"},
        {{"verify", iso}, ", not of verify"},
        {{"hdd-space"}, ", not of hdd-space"},
        {{"iso2iml", iso}, ", not of iso2iml"},
        {{"chd2bin", "game.chd"}, ", not of chd2bin"},
        {{"bin2iso", "game.bin"}, "not of bin2iso (an ISO holds 2048 bytes of each 2352-byte frame of the BIN; "
                                  "convert --to chd holds it whole)"},
        {{"convert", iso, "--to", "cso", "--delete-input=yes"}, "--delete-input takes no value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--delete-input");
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
    }
    EXPECT_TRUE(test::read_file(dir / "game.iso") == image);
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
}

// A CHD header whose parent is `parent`: all a folder needs to hold a child.
void write_child_header(const fs::path& child, const fs::path& parent) {
    ReadError error;
    std::unique_ptr<chd::ChdReader> reader = chd::ChdReader::open_file(parent.string(), error);
    ASSERT_TRUE(reader);
    chd::Header header = reader->header();
    header.parent_sha1 = header.sha1;
    header.sha1[0] ^= 1;
    Bytes bytes(chd::kHeaderSize);
    chd::encode(header, bytes.data());
    test::write_file(child, bytes);
}

// An input whose removal would take more than its output holds is refused
// before anything is written, and every file stays as it was.
TEST(DeleteInput, AnInputTheOutputCannotStandForIsRefusedBeforeWriting) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"an ISO of a cue sheet's data track", make_two_track_disc, {"convert", "disc.cue", "--to", "iso"},
         "was not converted, and is kept: an ISO of it would hold 2048 bytes of each 2352-byte frame of its data "
         "track and none of its other tracks"},
        {"the ISO a player's preset makes of a BIN", [](const fs::path& d) { make_bin_and_cue(d / "game.bin"); },
         {"convert", "game.bin", "--for", "opl"}, "a ZSO of it would hold 2048 bytes of each 2352-byte frame"},
        {"an ISO of a CD CHD",
         [](const fs::path& d) {
             make_two_track_disc(d);
             ASSERT_EQ(cli({"bin2chd", (d / "disc.cue").string(), "-q"}).status, 0);
         },
         {"chd2iso", "disc.chd"}, "an ISO of it would hold 2048 bytes"},
        {"one BIN of a two-BIN disc", make_two_track_disc, {"convert", "disc (Track 1).bin", "--to", "chd"},
         "is one of the files of the cue sheet "},
        {"a BIN whose cue sheet lays it out with a pregap",
         [](const fs::path& d) {
             make_bin_and_cue(d / "game.bin");
             test::write_text(d / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                              "    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n");
         },
         {"bin2chd", "game.bin"}, "which lays out more than this file read alone"},
        {"a BIN that a cue sheet beside it names and that cannot be read",
         [](const fs::path& d) {
             make_bin_and_cue(d / "game.bin");
             test::write_text(d / "game (both).cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                     "    INDEX 01 00:00:00\nFILE \"gone.bin\" BINARY\n"
                                                     "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
         },
         {"convert", "game.bin", "--to", "chd"}, "game (both).cue beside it names it and cannot be read ("},
        {"the parent of a CHD beside it",
         [](const fs::path& d) {
             make_psp_iso(d / "base.iso");
             ASSERT_EQ(cli({"iso2chd", (d / "base.iso").string(), "-q"}).status, 0);
             fs::remove(d / "base.iso");
             write_child_header(d / "child.chd", d / "base.chd");
         },
         {"chd2iso", "base.chd"}, "it is the parent of "},
        {"an ISO whose volume size iso2bin rewrites, its postgap added",
         [](const fs::path& d) { test::make_plain_iso(d / "game.iso", 200, 207); }, {"iso2bin", "game.iso"},
         "iso2bin appends the 150-sector postgap and sets the volume size at 0x8050 to 350 (it records 207), so the "
         "BIN does not give back this image's bytes"},
        {"an ISO that ends inside a sector",
         [](const fs::path& d) {
             test::make_plain_iso(d / "game.iso", 200, 200);
             fs::resize_file(d / "game.iso", 199 * kSectorSize + 100);
         },
         {"iso2bin", "game.iso"}, "iso2bin completes its last sector with 1948 zero bytes"},
        {"an output that is one of the input's BINs, by another name",
         [](const fs::path& d) {
             make_two_track_disc(d);
             fs::create_symlink("disc (Track 2).bin", d / "track2.out");
         },
         {"convert", "disc.cue", "--to", "chd", "-o", "track2.out", "--force"}, "track2.out is a file of the input "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir.path());
        if (::testing::Test::HasFatalFailure()) return;
        const std::map<std::string, Bytes> before = snapshot(dir.path());
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(a[0] == '-' || a.find('.') == std::string::npos ? a : (dir / a).string());
        args.push_back("--delete-input");
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_TRUE(snapshot(dir.path()) == before) << "a file was written or removed";
    }
}

// A cue sheet whose first track starts past the start of its BIN: the CHD
// holds the tracks, verified, but not the frames before them, so the CHD is
// kept and so are the BIN and the sheet.
TEST(DeleteInput, FramesNoTrackHoldsKeepTheInput) {
    TempDir dir;
    make_bin_and_cue(dir / "game.bin");
    test::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:10\n");
    const std::map<std::string, Bytes> before = snapshot(dir.path());
    const CliResult r = cli({"convert", (dir / "game.cue").string(), "--to", "chd", "--delete-input"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Verified " + (dir / "game.chd").string() + ": the same 1 track as ")) << r.err;
    EXPECT_TRUE(has(r.err, (dir / "game.cue").string() + " is kept: " + (dir / "game.chd").string() +
                               " does not hold every byte of it"))
        << r.err;
    std::map<std::string, Bytes> after = snapshot(dir.path());
    EXPECT_EQ(after.erase("game.chd"), 1u);
    EXPECT_TRUE(after == before);
}

// A view that answers "verify?" at the moment the output is whole under its
// temporary name, after `plant` changed a file: the comparison then sees
// bytes other than those the input holds.
class PlantingView : public RecordingView {
public:
    using RecordingView::RecordingView;
    bool verify_after_converting() override {
        if (plant) std::exchange(plant, nullptr)();
        return true;
    }
    std::function<void()> plant;
};

// Each failure point before the rename keeps the input: a write that fails,
// an output that differs from it, a removal the system refuses.
TEST(DeleteInput, AFailedWriteOrAnOutputThatDiffersKeepsTheInput) {
    TempDir dir;
    make_psp_iso(dir / "psp.iso", 1200);
    {
        const Bytes image = test::read_file(dir / "psp.iso");
        CliResult r{};
        {
            test::FileSizeLimit limit(100 * 1024);
            r = cli({"iso2cso", (dir / "psp.iso").string(), "-l", "1", "--delete-input"});
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "Error writing " + (dir / "psp.cso").string() + ": File too large")) << r.err;
        EXPECT_TRUE(test::read_file(dir / "psp.iso") == image);
        EXPECT_EQ(snapshot(dir.path()).size(), 1u);
    }

    ASSERT_EQ(cli({"iso2cso", (dir / "psp.iso").string(), "-l", "1", "-q"}).status, 0);
    make_two_track_disc(dir.path());
    struct Case {
        std::string name;
        const char* command;
        std::string input;
        std::string output;
        fs::path planted;     // the file changed before the comparison
        std::uint64_t offset;
        std::string says;
    } cases[] = {
        {"cso2iso, a sector of the output", "cso2iso", "psp.cso", "new-psp.iso",
         temporary_output_path((dir / "new-psp.iso").string()), 7 * kSectorSize + 5,
         "new-psp.iso: sector 7 differs from " + (dir / "psp.cso").string()},
        {"bin2chd, a frame of the cue sheet's audio track", "bin2chd", "disc.cue", "disc.chd",
         dir / "disc (Track 2).bin", 100 * 2352 + 9, "disc.chd: frame 100 of track 2 differs from "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<std::string, Bytes> before = snapshot(dir.path());
        PlantingView view(dir.folder(), c.input);
        view.remove_input = true;
        view.plant = [&] {
            Bytes bytes = test::read_file(c.planted);
            ASSERT_GT(bytes.size(), c.offset);
            test::patch(c.planted, c.offset, Bytes{static_cast<std::uint8_t>(bytes[c.offset] ^ 0x5A)});
        };
        ConversionContext ctx(view);
        install_output_verifier(ctx);
        run_command(*find_command(c.command), ctx);
        EXPECT_EQ(ctx.outcome(), Outcome::Failed);
        ASSERT_FALSE(view.messages.empty());
        EXPECT_TRUE(has(view.messages.back(), c.says)) << view.messages.back();
        EXPECT_FALSE(fs::exists(dir / c.output));
        std::map<std::string, Bytes> after = snapshot(dir.path());
        for (const auto& [name, bytes] : before) {
            ASSERT_TRUE(after.count(name)) << name << " was removed";
            if (dir / name != c.planted) {
                EXPECT_TRUE(after.at(name) == bytes) << name;
            }
        }
    }
}

TEST(DeleteInput, ARemovalTheSystemRefusesIsAFailureAndKeepsEverything) {
    TempDir dir;
    const fs::path disc = dir / "disc";
    fs::create_directories(disc);
    make_two_track_disc(disc);
    const std::map<std::string, Bytes> before = snapshot(disc);
    test::Mount mount;
    if (!mount.read_only_bind(disc)) GTEST_SKIP() << "cannot mount here: " << mount.why();
    const CliResult r = cli({"convert", (disc / "disc.cue").string(), "--to", "chd", "--output-dir",
                             (dir / "out").string(), "--delete-input"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, (disc / "disc (Track 1).bin").string() +
                               " cannot be removed: Read-only file system; nothing was removed"))
        << r.err;
    EXPECT_TRUE(snapshot(disc) == before);
    EXPECT_TRUE(fs::exists(dir / "out" / "disc.chd"));  // converted and verified: kept beside the input
}

// A run stopped by a signal before its output takes its name keeps the
// input byte for byte: SIGTERM unwinds, SIGKILL leaves the temporary file.
TEST(DeleteInput, ARunStoppedBeforeTheRenameKeepsTheInput) {
    struct Case {
        int signal;
        int status;
        bool temporary_left;
    } cases[] = {{SIGKILL, 128 + SIGKILL, true}, {SIGTERM, 143, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        test::make_sparse_psp_iso(dir / "psp.iso", 8u << 20);
        const Bytes image = test::read_file(dir / "psp.iso");
        // The run stops itself once its first block is written and is signalled there.
        ::setenv("REDISC_TEST_STOP_AT_FIRST_UNIT", "1", 1);
        test::Child child = test::start_cli({"iso2cso", "psp.iso", "-l", "1", "--delete-input"}, dir.path());
        ::unsetenv("REDISC_TEST_STOP_AT_FIRST_UNIT");
        int state = 0;
        ASSERT_EQ(::waitpid(child.pid, &state, WUNTRACED), child.pid);
        ASSERT_TRUE(WIFSTOPPED(state)) << "the run ended before it could be stopped";
        EXPECT_TRUE(fs::exists(dir / ".psp.cso.part"));
        ::kill(child.pid, c.signal);
        ::kill(child.pid, SIGCONT);
        EXPECT_EQ(test::wait_for(child), c.status);
        EXPECT_TRUE(test::read_file(dir / "psp.iso") == image);
        EXPECT_FALSE(fs::exists(dir / "psp.cso"));
        EXPECT_EQ(fs::exists(dir / ".psp.cso.part"), c.temporary_left);
    }
}

// A folder run, two at a time: each input goes after its own output alone;
// one that fails, or whose output exists already, stays.
TEST(DeleteInput, AFolderRunRemovesEachInputAfterItsOwnOutput) {
    TempDir dir;
    const fs::path folder = dir / "psp";
    fs::create_directories(folder);
    for (const char* name : {"a", "b", "c", "d"}) {
        make_psp_iso(folder / (std::string(name) + ".iso"));
        ASSERT_EQ(cli({"iso2cso", (folder / (std::string(name) + ".iso")).string(), "-l", "1", "-q"}).status, 0);
        fs::remove(folder / (std::string(name) + ".iso"));
    }
    fs::resize_file(folder / "c.cso", fs::file_size(folder / "c.cso") - 100);  // its last block cut short
    test::write_text(folder / "new-d.iso", "an earlier output");
    const Bytes c = test::read_file(folder / "c.cso");
    const Bytes d = test::read_file(folder / "d.cso");

    const CliResult r = cli({"cso2iso", folder.string(), "-j", "2", "--delete-input"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "2 converted, 1 failed, 1 skipped (output exists)")) << r.out;
    for (const char* gone : {"a.cso", "b.cso"}) EXPECT_FALSE(fs::exists(folder / gone)) << gone;
    for (const char* made : {"new-a.iso", "new-b.iso"}) EXPECT_EQ(fs::file_size(folder / made), 300u * kSectorSize);
    EXPECT_TRUE(test::read_file(folder / "c.cso") == c);
    EXPECT_TRUE(test::read_file(folder / "d.cso") == d);
    EXPECT_FALSE(fs::exists(folder / "new-c.iso"));
    EXPECT_EQ(test::read_text(folder / "new-d.iso"), "an earlier output");
}

// Images inside an archive: the archive goes once every image in it was
// converted and verified in the run, and stays when one failed or was left
// out of the run.
TEST(DeleteInput, AnArchiveGoesOnceEveryImageInItIsVerified) {
    TempDir dir;
    make_psp_iso(dir / "a.iso");
    make_psp_iso(dir / "b.iso", 400);
    ASSERT_EQ(cli({"iso2cso", (dir / "a.iso").string(), "-o", (dir / "c.cso").string(), "-q"}).status, 0);
    fs::resize_file(dir / "c.cso", fs::file_size(dir / "c.cso") - 100);  // its last block cut short
    for (const char* pack : {"both.zip a.iso b.iso", "one.zip a.iso b.iso", "bad.zip a.iso c.cso"}) {
        const std::string line = "cd '" + (dir / "").string() + "' && bsdtar --format zip -cf " + pack;
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }
    const struct {
        const char* input;
        int status;
        bool kept;
        const char* note;
    } cases[] = {
        {"both.zip", 0, false, "both.zip (each of its 2 images verified in its output)"},
        {"one.zip/a.iso", 0, true, "one.zip is kept: 1 of its 2 images was not converted and verified"},
        {"bad.zip", 1, true, "bad.zip is kept: 1 of its 2 images was not converted and verified"},
    };
    for (const auto& c : cases) {
        const std::string archive = std::string(c.input).substr(0, std::string(c.input).find(".zip") + 4);
        const Bytes before = test::read_file(dir / archive);
        const CliResult r = cli({"convert", (dir / c.input).string(), "--to", "zso", "--output-dir",
                                 (dir / ("out-" + archive)).string(), "--delete-input"});
        EXPECT_EQ(r.status, c.status) << c.input << "\n" << r.err;
        EXPECT_TRUE(has(r.err, c.note)) << c.input << "\n" << r.err;
        EXPECT_EQ(fs::exists(dir / archive), c.kept) << c.input;
        if (c.kept) {
            EXPECT_TRUE(test::read_file(dir / archive) == before) << c.input;
        }
        EXPECT_GT(fs::file_size(dir / ("out-" + archive) / "a.zso"), 0u) << c.input;
    }
}

}  // namespace
}  // namespace redisc

namespace redisc {
namespace {

// Runs a shell line in `dir` with a UTF-8 locale (bsdtar and python name
// files as the archive stores them only in one).
void shell(const fs::path& dir, const std::string& line) {
    const std::string full = "cd '" + dir.string() + "' && LC_ALL=C.UTF-8 " + line;
    ASSERT_EQ(std::system(full.c_str()), 0) << full;
}

// Every entry bsdtar lists in the archive, copies of one name included.
std::vector<std::string> listed_entries(const fs::path& archive) {
    const fs::path list = archive.parent_path() / ".listing";
    const std::string line = "LC_ALL=C.UTF-8 bsdtar -tf '" + archive.string() + "' >'" + list.string() + "'";
    EXPECT_EQ(std::system(line.c_str()), 0);
    std::vector<std::string> names = test::text_lines(test::read_text(list));
    std::erase(names, std::string());
    fs::remove(list);
    return names;
}

// Every archive the run removed comes back byte for byte from its outputs:
// each entry (as bsdtar extracts it) from the CSO named by its title,
// decoded; a kept archive has its bytes. A removed archive that held a name
// twice lost the copy extraction overwrites, so that is a loss as well. An
// output made of an entry holds what extraction gives.
void expect_nothing_lost(const fs::path& dir, const std::map<std::string, Bytes>& archives,
                         const std::map<std::string, std::vector<std::string>>& entries) {
    for (const auto& [name, bytes] : archives) {
        SCOPED_TRACE(name);
        const bool kept = fs::exists(dir / name);
        if (kept) {
            EXPECT_TRUE(test::read_file(dir / name) == bytes) << "a kept archive changed";
        }
        const std::vector<std::string>& listed = entries.at(name);
        const std::set<std::string> unique(listed.begin(), listed.end());
        EXPECT_TRUE(kept || unique.size() == listed.size()) << "a removed archive held a name twice";
        for (const std::string& entry : unique) {
            const std::string title = fs::path(entry).stem().string();
            const fs::path cso = dir / (title + ".cso");
            if (fs::path(entry).extension() != ".iso" || !fs::exists(cso)) {
                EXPECT_TRUE(kept) << entry << " of the removed archive is in no output";
                continue;
            }
            const fs::path back = dir / "back" / (title + ".iso");
            ASSERT_EQ(cli({"cso2iso", cso.string(), "-o", back.string(), "-q", "--force"}).status, 0);
            EXPECT_TRUE(test::read_file(back) == test::read_file(dir / ("x-" + name) / entry)) << entry;
        }
    }
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// An archive is all that it holds: it goes only when every entry in it is an
// image converted and verified in the run, whatever the names' characters
// and the program's locale; an entry of another kind, or a name stored twice,
// keeps it and the log names the entry.
TEST(DeleteInput, AnArchiveGoesOnlyWhenEveryEntryComesBackFromTheOutputs) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;  // makes the archive from the images a.iso, b.iso in the folder
        std::vector<std::string> inputs;
        int status;
        std::string says;  // on the log
    } cases[] = {
        {"a 7z of accented and plain names",
         [](const fs::path& d) {
             fs::copy_file(d / "a.iso", d / "Astérix (Europe).iso");
             fs::copy_file(d / "b.iso", d / "Disc1.iso");
             shell(d, "bsdtar --format 7zip -cf x.7z 'Astérix (Europe).iso' Disc1.iso");
         },
         {"x.7z"}, 0, "x.7z (each of its 2 images verified in its output)"},
        {"a zip of UTF-8 flagged names only",
         [](const fs::path& d) {
             shell(d, "python3 -c \"import zipfile; z = zipfile.ZipFile('x.zip', 'w'); "
                      "z.write('a.iso', 'Pokémon (Japan).iso'); z.write('b.iso', 'Ōkami.iso'); z.close()\"");
         },
         {"x.zip"}, 0, "x.zip (each of its 2 images verified in its output)"},
        {"a zip of a game's image, a second disc in another format and its notes",
         [](const fs::path& d) {
             fs::copy_file(d / "a.iso", d / "Game (USA).iso");
             fs::copy_file(d / "b.iso", d / "Game (USA) (Disc 2).mdf");
             test::write_text(d / "Game (USA) (Disc 2).mds", "MEDIA DESCRIPTOR");
             test::write_text(d / "Game (USA).nfo", "notes");
             shell(d, "bsdtar --format zip -cf g.zip 'Game (USA).iso' 'Game (USA) (Disc 2).mdf' "
                      "'Game (USA) (Disc 2).mds' 'Game (USA).nfo'");
         },
         {"g.zip"}, 0, "g.zip is kept: it holds Game (USA) (Disc 2).mdf (and 2 more), which no output of this run holds"},
        {"a tar updated with tar rf",
         [](const fs::path& d) {
             fs::copy_file(d / "a.iso", d / "T.iso");
             shell(d, "tar cf t.tar T.iso && cp b.iso T.iso && tar rf t.tar T.iso");
         },
         {"t.tar"}, 0, "t.tar is kept: it holds T.iso 2 times, and only the last was read"},
        {"a zip with two entries of one name",
         [](const fs::path& d) {
             shell(d, "python3 -W ignore -c \"import zipfile; z = zipfile.ZipFile('dup.zip', 'w'); "
                      "z.write('a.iso', 'D.iso'); z.write('b.iso', 'D.iso'); z.close()\"");
         },
         {"dup.zip"}, 0, "dup.zip holds D.iso 2 times: the last is read, as extracting the archive gives it"},
        {"one archive named twice",
         [](const fs::path& d) {
             fs::copy_file(d / "a.iso", d / "One.iso");
             shell(d, "bsdtar --format zip -cf one.zip One.iso");
         },
         {"one.zip", "./one.zip"}, 0, "one.zip (its image verified in its output)"},
    };
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            TempDir dir;
            make_psp_iso(dir / "a.iso", 300);
            make_psp_iso(dir / "b.iso", 420);
            c.make(dir.path());
            if (::testing::Test::HasFatalFailure()) break;
            // Only the archive stays; what bsdtar extracts from it is kept aside.
            std::map<std::string, Bytes> archives;
            std::map<std::string, std::vector<std::string>> entries;
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (e.path().extension() != ".zip" && e.path().extension() != ".7z" && e.path().extension() != ".tar")
                    fs::remove(e.path());
            for (const auto& e : fs::directory_iterator(dir.path())) {
                const std::string name = e.path().filename().string();
                archives[name] = test::read_file(e.path());
                entries[name] = listed_entries(e.path());
                fs::create_directories(dir / ("x-" + name));
                shell(dir / ("x-" + name), "bsdtar -xf '../" + name + "'");
            }
            std::vector<std::string> args = {"convert"};
            for (const std::string& input : c.inputs) args.push_back((dir / input).string());
            args.insert(args.end(), {"--to", "cso", "--delete-input"});
            const CliResult r = cli(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(has(r.err, c.says)) << r.err;
            // One note for the archive, however often it was named.
            const std::string archive = fs::path(c.inputs.front()).filename().string();
            EXPECT_EQ(count(r.err, archive + " is kept") + count(r.err, "Removed "), 1u) << r.err;
            expect_nothing_lost(dir.path(), archives, entries);
        }
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace redisc
