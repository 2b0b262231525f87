// Cue sheets: the disc layout read from them, and the sheets refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/ecc.h"
#include "chd/format.h"
#include "formats/convert.h"
#include "inspect/inspect.h"
#include "raw/raw.h"
#include "support/cli_run.h"
#include "support/digests.h"
#include "support/fixtures.h"
#include "support/iso_tree.h"

namespace redisc::test {
namespace {

using cdrom::Disc;
using cdrom::TrackMode;

// Bytes in one raw CD frame. Ten of them make the 23520-byte a.bin that the refusals below quote,
// and the good sheets multiply their frame counts by it to get file sizes and offsets.
constexpr std::uint64_t kRaw = cdrom::kFrameBytes;

struct WantTrack {
    int number;
    TrackMode mode;
    std::string file;  // name in the folder
    std::uint64_t file_offset;
    // frames counts every stored frame of the track, its INDEX 00 frames included. index0_frames
    // is the pregap held in the file, pregap the PREGAP frames not in it, and postgap the POSTGAP
    // frames, all in frames of 1/75 second.
    std::uint32_t frames, index0_frames, pregap, postgap;
    int line;
};

// A sheet read_cue must accept: the files to create, each filled with pattern bytes of the given
// size, the sheet text, and the tracks expected, in order.
struct GoodCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // name, size in bytes
    std::string cue;
    std::vector<WantTrack> tracks;
};

class CueLayout : public testing::TestWithParam<GoodCase> {};

// Each case's files are written before the sheet is read, because the layout depends on their
// sizes. The last track's frames come from the end of its file: in OneBin, 1000 frames less track
// 3's INDEX 00 at 00:10:00 (750 frames) gives 250.
TEST_P(CueLayout, GivesTheTracksOfTheSheet) {
    const GoodCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, size] : c.files) write_file(dir / name, pattern(size));
    write_text(dir / "game.cue", c.cue);

    Disc disc;
    std::string error;
    ASSERT_TRUE(cdrom::read_cue((dir / "game.cue").string(), disc, error)) << error;
    // The parsed disc keeps the sheet's path exactly as given.
    EXPECT_EQ(disc.cue_path, (dir / "game.cue").string());
    ASSERT_EQ(disc.tracks.size(), c.tracks.size());
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        const cdrom::Track& t = disc.tracks[i];
        const WantTrack& w = c.tracks[i];
        EXPECT_EQ(t.number, w.number);
        EXPECT_EQ(t.mode, w.mode);
        // Track paths come back joined to the sheet's folder, so a quoted name with spaces must be
        // kept whole.
        EXPECT_EQ(t.file, (dir / w.file).string());
        EXPECT_EQ(t.file_offset, w.file_offset);
        EXPECT_EQ(t.frames, w.frames);
        EXPECT_EQ(t.index0_frames, w.index0_frames);
        EXPECT_EQ(t.pregap, w.pregap);
        EXPECT_EQ(t.postgap, w.postgap);
        EXPECT_EQ(t.line, w.line);
    }
}

// In OneBin, track 2 runs from INDEX 01 at 00:08:00 (8×75=600) to track 3's INDEX 00 at 750, so
// 150 frames; track 3's offset is 750×kRaw because its stored pregap begins there. In Gaps, PREGAP
// 00:01:05 is 75+5=80 frames and POSTGAP 00:02:00 is 150; neither moves an offset. In Mode1Cooked
// the audio offset counts 100 frames of 2048 bytes (00:01:25 is 75+25), not of kRaw. The generator
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueLayout,
    testing::Values(
        // One BIN holding a data track and two audio tracks, the last with an
        // INDEX 00 pregap stored in the file.
        GoodCase{"OneBin",
                 {{"game.bin", 1000 * kRaw}},
                 "FILE \"game.bin\" BINARY\n"
                 "  TRACK 01 MODE2/2352\n"
                 "    INDEX 01 00:00:00\n"
                 "  TRACK 02 AUDIO\n"
                 "    INDEX 01 00:08:00\n"
                 "  TRACK 03 AUDIO\n"
                 "    INDEX 00 00:10:00\n"
                 "    INDEX 01 00:10:10\n",
                 {{1, TrackMode::Mode2_2352, "game.bin", 0, 600, 0, 0, 0, 2},
                  {2, TrackMode::Audio, "game.bin", 600 * kRaw, 150, 0, 0, 0, 4},
                  {3, TrackMode::Audio, "game.bin", 750 * kRaw, 250, 10, 0, 0, 6}}},
        // Redump's layout: one BIN per track, each audio track's pregap at the
        // head of its own file; CRLF, REM, CATALOG, FLAGS, quoted names with
        // spaces and a byte order mark.
        GoodCase{"RedumpSplit",
                 {{"Game (USA) (Track 1).bin", 500 * kRaw},
                  {"Game (USA) (Track 2).bin", 300 * kRaw},
                  {"Game (USA) (Track 3).bin", 200 * kRaw}},
                 "\xEF\xBB\xBFREM dumped\r\n"
                 "CATALOG 0000000000000\r\n"
                 "FILE \"Game (USA) (Track 1).bin\" BINARY\r\n"
                 "  TRACK 01 MODE2/2352\r\n"
                 "    INDEX 01 00:00:00\r\n"
                 "FILE \"Game (USA) (Track 2).bin\" BINARY\r\n"
                 "  TRACK 02 AUDIO\r\n"
                 "    FLAGS DCP\r\n"
                 "    INDEX 00 00:00:00\r\n"
                 "    INDEX 01 00:02:00\r\n"
                 "FILE \"Game (USA) (Track 3).bin\" BINARY\r\n"
                 "  TRACK 03 AUDIO\r\n"
                 "    INDEX 00 00:00:00\r\n"
                 "    INDEX 01 00:02:00\r\n",
                 {{1, TrackMode::Mode2_2352, "Game (USA) (Track 1).bin", 0, 500, 0, 0, 0, 4},
                  {2, TrackMode::Audio, "Game (USA) (Track 2).bin", 0, 300, 150, 0, 0, 7},
                  {3, TrackMode::Audio, "Game (USA) (Track 3).bin", 0, 200, 150, 0, 0, 12}}},
        // PREGAP and POSTGAP frames are not in the file; lower-case keywords.
        GoodCase{"Gaps",
                 {{"a.bin", 400 * kRaw}},
                 "file a.bin binary\n"
                 "track 01 mode1/2352\n"
                 "index 01 00:00:00\n"
                 "postgap 00:02:00\n"
                 "track 02 audio\n"
                 "pregap 00:01:05\n"
                 "index 01 00:04:00\n",
                 {{1, TrackMode::Mode1_2352, "a.bin", 0, 300, 0, 0, 150, 2},
                  {2, TrackMode::Audio, "a.bin", 300 * kRaw, 100, 0, 80, 0, 5}}},
        // A MODE1/2048 track (user data only) followed in the same file by an
        // audio track: its offset counts 2048-byte frames.
        GoodCase{"Mode1Cooked",
                 {{"d.iso", 100 * 2048 + 20 * kRaw}},
                 "FILE \"d.iso\" BINARY\n"
                 "TRACK 01 MODE1/2048\n"
                 "INDEX 01 00:00:00\n"
                 "TRACK 02 AUDIO\n"
                 "INDEX 01 00:01:25\n",
                 {{1, TrackMode::Mode1_2048, "d.iso", 0, 100, 0, 0, 0, 2},
                  {2, TrackMode::Audio, "d.iso", 100 * 2048, 20, 0, 0, 0, 4}}}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

// A sheet read_cue must refuse, and the exact message it gives. "{dir}" in the text stands for the
// folder path with a trailing slash.
struct BadCase {
    const char* name;
    std::string cue;
    std::string error;  // after "<cue path>"
};

class CueRefused : public testing::TestWithParam<BadCase> {};

// Every refused sheet sits in a folder with the same three files: a.bin of ten whole frames,
// cut.bin with 100 bytes past the tenth frame, and other.cue of pattern bytes. The cases can
// therefore name an existing file, a file of part frames, or another .cue.
TEST_P(CueRefused, NamesTheLine) {
    const BadCase& c = GetParam();
    TempDir dir;
    write_file(dir / "a.bin", pattern(10 * kRaw));
    write_file(dir / "cut.bin", pattern(10 * kRaw + 100));
    write_file(dir / "other.cue", pattern(100));
    const std::string cue = (dir / "game.cue").string();
    write_text(cue, c.cue);

    Disc disc;
    std::string error;
    EXPECT_FALSE(cdrom::read_cue(cue, disc, error));
    // The message must begin with the sheet's own path; the cases give only what follows it.
    std::string want = cue + c.error;
    // Only the first "{dir}" is replaced (5 is its length), and each message holds at most one.
    if (const std::size_t at = want.find("{dir}"); at != std::string::npos)
        want.replace(at, 5, dir.path().string() + "/");
    EXPECT_EQ(error, want);
    // A refusal leaves the disc with no tracks, even when good lines came before the fault.
    EXPECT_TRUE(disc.tracks.empty());
}

// A cue that cannot be read, and a large file given as one, are refused
// before anything else is opened.
TEST(CueRefused, NoSheetToRead) {
    // Neither file here is a usable sheet: one is absent and one is far too big, and each refusal
    // must come from the sheet alone.
    TempDir dir;
    Disc disc;
    std::string error;
    const std::string missing = (dir / "none.cue").string();
    EXPECT_FALSE(cdrom::read_cue(missing, disc, error));
    // The error for the missing sheet ends with the system's text for a missing file.
    EXPECT_EQ(error, "Error opening " + missing + ": No such file or directory");

    const std::string huge = (dir / "huge.cue").string();
    // 3u << 20 is 3145728 bytes, the number the message quotes.
    write_file(huge, pattern(3u << 20));
    EXPECT_FALSE(cdrom::read_cue(huge, disc, error));
    EXPECT_EQ(error, huge + ": 3145728 bytes is far more than any cue sheet holds: not a cue sheet");
}

// The figures in the messages follow from the folder's files. INDEX 01 at 00:00:10 is frame 10,
// and a.bin holds exactly 10 frames (10×2352=23520 bytes), so that index falls at the end.
// cut.bin's 23620 bytes are 10 frames plus 100 bytes. 00:00:75 is refused because a frame field
// runs from 0 to 74. The Binary sheet is built with an explicit length of 25, so its NUL and the
// bytes after it stay in the string.
INSTANTIATE_TEST_SUITE_P(
    Sheets, CueRefused,
    testing::Values(
        BadCase{"MissingFile", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE \"b.bin\" BINARY\n",
                ", line 4: cannot open {dir}b.bin: No such file or directory"},
        BadCase{"IndexPastEnd",
                "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
                ", line 5: INDEX 01 at 00:00:10 lies at or beyond the end of {dir}a.bin (23520 bytes)"},
        BadCase{"NotWholeFrames", "FILE \"cut.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
                ", line 2: TRACK 1 ends inside a frame: its 23620 bytes in {dir}cut.bin are not a whole number of "
                "2352-byte frames"},
        BadCase{"Mode2336", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n",
                ", line 2: track mode MODE2/2336 is not one we read (MODE1/2048, MODE1/2352, MODE2/2352, AUDIO)"},
        BadCase{"Cdg", "REM x\r\nFILE \"a.bin\" BINARY\r\nTRACK 01 CDG\r\nINDEX 01 00:00:00\r\n",
                ", line 3: track mode CDG is not one we read (MODE1/2048, MODE1/2352, MODE2/2352, AUDIO)"},
        BadCase{"NoTracks", "REM nothing\nFILE \"a.bin\" BINARY\n",
                ": no TRACK line: not a cue sheet, or one without tracks"},
        BadCase{"NamesItself", "FILE \"game.cue\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
                ", line 1: FILE names a cue sheet, game.cue (a cue loop)"},
        BadCase{"NamesAnotherCue", "FILE \"other.cue\" BINARY\n", ", line 1: FILE names a cue sheet, other.cue (a cue loop)"},
        BadCase{"Binary", std::string("FILE \"a.bin\" BINARY\n\x01\x02\0\xff", 25),
                ", line 2: not a cue sheet: it holds binary data"},
        BadCase{"UnknownKeyword", "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDX 01 00:00:00\n",
                ", line 3: unknown keyword \"INDX\""},
        BadCase{"NoIndex01", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                ", line 2: TRACK 1 has no INDEX 01"},
        BadCase{"WaveFile", "FILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
                ", line 1: FILE type WAVE is not read (only BINARY files of raw frames are)"},
        BadCase{"BadTime", "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n",
                ", line 3: \"00:00:75\" is not a time mm:ss:ff"},
        BadCase{"TracksOverlap",
                "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:05\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n",
                ", line 4: TRACK 2 starts at 00:00:02, not after the INDEX 01 of track 1 at 00:00:05"},
        BadCase{"TrackSkipped", "FILE \"a.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
                ", line 2: TRACK 02 where track 1 comes next"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });


// What a real consumer of cue sheets makes of the same sheets: chdman's
// track table (frames, pregap, whether the pregap is in the file, postgap).
TEST(CueLayout, AgreesWithChdman) {
    // Each case is a set of BIN files and a sheet that chdman must accept, so its track table can
    // be compared with read_cue's.
    struct Case {
        std::vector<std::pair<std::string, std::uint64_t>> files;
        std::string cue;
    } cases[] = {
        {{{"a.bin", 900 * kRaw}},
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nPOSTGAP 00:00:20\n"
         "TRACK 02 AUDIO\nPREGAP 00:01:00\nINDEX 01 00:04:00\n"
         "TRACK 03 AUDIO\nINDEX 00 00:06:00\nINDEX 01 00:08:00\n"},
        {{{"Game (Track 1).bin", 400 * kRaw}, {"Game (Track 2).bin", 350 * kRaw}},
         "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
         "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const auto& [name, size] : c.files) write_file(dir / name, pattern(size));
        write_text(dir / "game.cue", c.cue);
        // chdman's other output is discarded; only the verbose info written to info.txt is read.
        run("cd '" + dir.path().string() + "' && chdman createcd -i game.cue -o game.chd >/dev/null 2>&1 && "
            "chdman info -v -i game.chd > info.txt 2>&1");
        std::vector<std::string> chdman;
        std::istringstream lines(read_text(dir / "info.txt"));
        // Only lines carrying "TRACK:" are kept, each cut to start at that tag so the sscanf
        // pattern below lines up.
        for (std::string line; std::getline(lines, line);)
            if (const std::size_t at = line.find("TRACK:"); at != std::string::npos) chdman.push_back(line.substr(at));

        Disc disc;
        std::string error;
        ASSERT_TRUE(cdrom::read_cue((dir / "game.cue").string(), disc, error)) << error;
        // chdman writes one TRACK line per track, so the two counts must agree before the tracks
        // are paired by position.
        ASSERT_EQ(chdman.size(), disc.tracks.size());
        for (std::size_t k = 0; k < chdman.size(); ++k) {
            const cdrom::Track& t = disc.tracks[k];
            unsigned number = 0, frames = 0, pregap = 0, postgap = 0;
            char type[32] = {}, pgtype[32] = {};
            // SUBTYPE and PGSUB are skipped with %*s, so a fully parsed line assigns six values.
            // Any other count fails the test and shows the line.
            ASSERT_EQ(std::sscanf(chdman[k].c_str(), "TRACK:%u TYPE:%31s SUBTYPE:%*s FRAMES:%u PREGAP:%u PGTYPE:%31s "
                                                     "PGSUB:%*s POSTGAP:%u",
                                  &number, type, &frames, &pregap, pgtype, &postgap),
                      6)
                << chdman[k];
            SCOPED_TRACE(chdman[k]);
            EXPECT_EQ(static_cast<int>(number), t.number);
            EXPECT_EQ(frames, t.frames);
            // chdman's pregap is the sum of the frames held in the file (INDEX 00 to INDEX 01) and
            // the PREGAP frames not in it. In the first case, track 2 has PREGAP 00:01:00 (75
            // frames) and none in the file. Track 3 has INDEX 00 at 450 and INDEX 01 at 600, which
            // is 150 frames in the file.
            EXPECT_EQ(pregap, t.pregap + t.index0_frames);
            EXPECT_EQ(pgtype[0] == 'V', t.index0_frames != 0);  // a pregap held in the file
            EXPECT_EQ(postgap, t.postgap);
        }
    }
}

// ---------------------------------------------------------------------------
// Commands over cue sheets

using Json = nlohmann::json;


// Raw frames of an ISO: sync, an address, the mode, for Mode 2 the Form 1
// subheader, the user data, and their EDC and ECC as a drive reads them.
Bytes raw_track(const Bytes& iso, int mode) {
    // Only whole 2048-byte sectors become frames; a trailing part sector of the ISO is dropped.
    const std::size_t sectors = iso.size() / 2048;
    // 0xEE fills any byte of a frame that the steps below leave unwritten.
    Bytes raw(sectors * kRaw, 0xEE);
    for (std::size_t k = 0; k < sectors; ++k) {
        std::uint8_t* f = raw.data() + k * kRaw;
        // Bytes 0 to 11 are the CD sync pattern: 00, ten FF bytes, 00.
        f[0] = 0;
        std::memset(f + 1, 0xFF, 10);
        f[11] = 0;
        // Only the low byte of the sector number is stored, so it repeats every 256 frames; bytes
        // 13 and 14 stay zero.
        f[12] = static_cast<std::uint8_t>(k);  // an address; its value is no concern here
        f[13] = f[14] = 0;
        f[15] = static_cast<std::uint8_t>(mode);
        // Mode 2 user data starts at byte 24, after the 8-byte subheader; Mode 1 user data starts
        // at byte 16, right after the header. Both hold 2048 bytes.
        const std::size_t user = mode == 2 ? 24 : 16;
        if (mode == 2) std::memset(f + 16, 0, 8);
        std::memcpy(f + user, iso.data() + k * 2048, 2048);
        // Runs last because EDC and ECC are computed over the header, subheader and user data,
        // which must already be in place.
        cdrom::cd_complete_sector(f);
    }
    return raw;
}

// Takes the first buffer by value, so it appends to its own copy and leaves the caller's
// untouched; nested calls build one BIN from several tracks.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A real ISO 9660 image of a small game tree.
const Bytes& game_iso() {
    // Built on the first call only. Every test in the file shares these bytes, so each comparison
    // against game_iso() means the same image.
    static const Bytes iso = [] {
        TempDir dir;
        make_game_tree(dir / "tree");
        make_iso(dir / "tree", dir / "game.iso");
        return read_file(dir / "game.iso");
    }();
    return iso;
}

// One CD laid out as files and a sheet. tracks holds each track's bytes as its own BIN would, and
// verify's per-track hashes are checked against them; left_out is empty when bin2iso logs nothing.
struct DiscCase {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::string cue;
    std::vector<Bytes> tracks;  // each track's bytes as its own BIN would hold them
    std::string left_out;       // bin2iso's log line after "<cue>: ", or empty
};

std::vector<DiscCase> disc_cases() {
    const Bytes& iso = game_iso();
    // Two audio tracks of pattern bytes with different seeds and lengths (200 and 120 frames), so
    // a mixed-up track would show.
    const Bytes audio1 = pattern(200 * kRaw, 11), audio2 = pattern(120 * kRaw, 12);
    // The same ISO as Mode 2 frames and as Mode 1 frames; in each case the data track's user data
    // is game_iso().
    const Bytes mode2 = raw_track(iso, 2), mode1 = raw_track(iso, 1);
    // Converts a frame count to mm:ss:ff at 75 frames a second and 60 seconds a minute: 150 gives
    // "00:02:00", and 4575 gives "01:01:00".
    auto msf = [](std::size_t frames) {
        char t[40];
        std::snprintf(t, sizeof t, "%02zu:%02zu:%02zu", frames / 75 / 60, frames / 75 % 60, frames % 75);
        return std::string(t);
    };
    // n is the data track's length in frames, one frame per ISO sector, so in OneBin track 2's
    // INDEX 00 sits exactly at the data track's end.
    const std::size_t n = iso.size() / 2048;
    // In OneBin, track 2's INDEX 00 at n and INDEX 01 at n+150 make a 150-frame pregap in the
    // file. Track 3 at n+200 gives track 2 exactly the 200 frames of audio1, and track 3 runs to
    // the file's end, the 120 frames of audio2.
    return {
        // Redump's split set: the data track and an audio track with its pregap in its file.
        {"Split",
         {{"Game (USA) (Track 1).bin", mode2}, {"Game (USA) (Track 2).bin", audio1}},
         "FILE \"Game (USA) (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
         "FILE \"Game (USA) (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
         "    INDEX 01 00:02:00\r\n",
         {mode2, audio1},
         "1 audio track is left out of the ISO"},
        // One BIN: a MODE1/2352 data track and two audio tracks.
        {"OneBin",
         {{"game.bin", cat(cat(mode1, audio1), audio2)}},
         "FILE \"game.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 00 " +
             msf(n) + "\n  INDEX 01 " + msf(n + 150) + "\n TRACK 03 AUDIO\n  INDEX 01 " + msf(n + 200) + "\n",
         {mode1, audio1, audio2},
         "2 audio tracks are left out of the ISO"},
        // The user data alone.
        {"Mode1Cooked", {{"game.iso", iso}}, "FILE \"game.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", {iso}, ""},
    };
}

// Writes each file of a case, and its sheet (always named game.cue), into the folder.
void lay_down(const TempDir& dir, const DiscCase& c) {
    for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
    write_text(dir / "game.cue", c.cue);
}

// Whatever the data track's mode, its user data must equal the ISO made from the tree; audio
// tracks appear only in the log.
TEST(CueCommands, Bin2isoMakesTheIsoOfTheFirstDataTrack) {
    for (const DiscCase& c : disc_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lay_down(dir, c);
        // bin2iso writes its output beside its input, with "new-" before the name.
        const CommandRun r = run_command(bin2iso, dir, "game.cue");
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.done_message;
        EXPECT_EQ(read_file(dir / "new-game.iso"), game_iso());
        const std::string cue = (dir / "game.cue").string();
        // One log line naming the sheet when audio is dropped; none for Mode1Cooked.
        const std::vector<std::string> want =
            c.left_out.empty() ? std::vector<std::string>{} : std::vector<std::string>{cue + ": " + c.left_out};
        EXPECT_EQ(r.view.log, want);
    }
}

// A folder holding a cue sheet and its three BINs (Redump's split set: the
// data track, two audio tracks) is one disc to every command that walks it:
// the cue sheet stands for it, its BINs are its parts, never discs of their own.
TEST(CueCommands, AFolderWalkTakesTheCueSheetAsTheDiscAndItsBinsAsItsParts) {
    TempDir dir;
    const fs::path disc = dir / "disc";
    fs::create_directories(disc);
    write_file(disc / "multi (Track 1).bin", raw_track(game_iso(), 2));
    write_file(disc / "multi (Track 2).bin", pattern(200 * kRaw, 21));
    write_file(disc / "multi (Track 3).bin", pattern(120 * kRaw, 22));
    // A CRLF sheet in which track 2 has a 150-frame pregap in its file and track 3 has none.
    write_text(disc / "multi.cue",
               "FILE \"multi (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
               "FILE \"multi (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n"
               "FILE \"multi (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 01 00:00:00\r\n");
    const std::string cue = (disc / "multi.cue").string();
    // answers is zero for commands whose stdout lines are not counted.
    struct Case {
        std::vector<std::string> args;        // after the folder
        std::vector<std::string> written;     // the output folder's files
        std::vector<std::string> says;        // on stdout or stderr
        std::size_t answers = 0;              // lines on stdout naming a file of the folder
    } cases[] = {
        {{"convert", "--to", "chd"}, {"multi.chd"}, {"1 converted, 0 failed"}},
        {{"convert", "--for", "opl"}, {"multi.zso"}, {cue + ": 2 audio tracks are left out of the ZSO", "1 converted, 0 failed"}},
        {{"convert", "--for", "ppsspp", "--only-needed"}, {}, {"PPSSPP plays PSP games only", "0 converted, 1 failed"}},
        {{"convert", "--for", "pcsx2", "--only-needed"}, {}, {cue + ": fine for pcsx2 as it is; left untouched"}},
        {{"bin2iso"}, {"new-multi.iso"}, {cue + ": 2 audio tracks are left out of the ISO", "1 converted, 0 failed"}},
        {{"verify", "--json"}, {}, {"\"tracks\":[{"}, 1},
        {{"info", "--json"}, {}, {"\"tracks\":[{"}, 1},
        {{"check", "--for", "pcsx2"}, {}, {cue + ": ok\n"}, 1},
    };
    for (const Case& c : cases) {
        // The trace names the command and, when there are more arguments, the second and the last.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] + " " + c.args.back() : ""));
        TempDir out;
        // The folder goes right after the command, ahead of the case's other arguments.
        std::vector<std::string> args = {c.args[0], disc.string()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        // Only commands that write get --output-dir. The others leave the fresh out folder empty,
        // which their empty written list expects.
        const bool writes = c.args[0] == "convert" || c.args[0] == "bin2iso";
        if (writes) {
            args.push_back("--output-dir");
            args.push_back(out.path().string());
        }
        const CliResult r = cli(args);
        const std::string all = r.out + r.err;
        // An expected text may appear on stdout or stderr, so both are searched together.
        for (const std::string& say : c.says) EXPECT_NE(all.find(say), std::string::npos) << say << "\n" << all;
        // No BIN is an input of its own.
        EXPECT_EQ(all.find("Track 2).bin:"), std::string::npos) << all;
        EXPECT_EQ(all.find("Track 3).bin:"), std::string::npos) << all;
        // Each case expects at most one file, so the unordered directory listing can be compared
        // as it comes.
        std::vector<std::string> written;
        for (const fs::directory_entry& e : fs::directory_iterator(out.path())) written.push_back(e.path().filename().string());
        EXPECT_EQ(written, c.written);
        if (c.answers != 0) {
            std::size_t lines = 0;
            std::istringstream in(r.out);
            // The bool adds 1 for each stdout line naming the folder's path, so each reading
            // command must answer for the disc exactly once.
            for (std::string line; std::getline(in, line);) lines += line.find(disc.string()) != std::string::npos;
            EXPECT_EQ(lines, c.answers) << r.out;
        }
    }
}

// verify --against compares two CD images track by track: the data track's
// content alone would call two discs whose audio differs the same. A CD CHD
// made by chdman's createcd stands for the same disc in another format.
TEST(CueCommands, AgainstComparesEveryTrack) {
    TempDir dir;
    // Split: the data track, plus one audio track whose pregap is in its file.
    const DiscCase c = disc_cases()[0];  // the data track and an audio track, one BIN each
    // Lays the case down in its own subfolder, lets change alter it there, and returns that
    // subfolder's sheet path.
    auto disc_in = [&](const std::string& folder, const std::function<void(const fs::path&)>& change) {
        fs::create_directories(dir / folder);
        for (const auto& [name, bytes] : c.files) write_file(dir / folder / name, bytes);
        write_text(dir / folder / "game.cue", c.cue);
        if (change) change(dir / folder);
        return (dir / folder / "game.cue").string();
    };
    const std::string a = disc_in("a", {});
    const std::string same = disc_in("same", {});
    // One byte at offset 5000 of the audio BIN, inside its third frame, is altered; the data track
    // is untouched.
    const std::string audio = disc_in("audio", [](const fs::path& d) { patch(d / "Game (USA) (Track 2).bin", 5000, Bytes{0x5A}); });
    const std::string fewer = disc_in("fewer", [&](const fs::path& d) {
        // The sheet is cut before its second FILE line, leaving a one-track disc over the same
        // files.
        write_text(d / "game.cue", c.cue.substr(0, c.cue.find("FILE \"Game (USA) (Track 2).bin\"")));
    });
    const std::string chd = (dir / "same.chd").string(), audio_chd = (dir / "audio.chd").string();
    // CHDs of the unaltered and the altered disc, so CHD-against-cue and CHD-against-CHD pairs are
    // both covered.
    run("chdman createcd -i '" + same + "' -o '" + chd + "' >/dev/null 2>&1");
    run("chdman createcd -i '" + audio + "' -o '" + audio_chd + "' >/dev/null 2>&1");
    struct Case {
        std::string input, against;
        std::string says;  // after "<input>: "
    } cases[] = {
        {a, same, "same content as " + same},
        {a, chd, "same content as " + chd},
        {chd, a, "same content as " + a},
        {a, audio, "differs from " + audio + " in track 2 (AUDIO, 200 frames of other bytes)"},
        {a, audio_chd, "differs from " + audio_chd + " in track 2 (AUDIO, 200 frames of other bytes)"},
        {audio_chd, chd, "differs from " + chd + " in track 2 (AUDIO, 200 frames of other bytes)"},
        {a, fewer, "differs from " + fewer + " in its tracks (2 against 1)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.input + " against " + k.against);
        const CliResult r = cli({"verify", k.input, "--against", k.against});
        // Status 0 exactly when the expected text starts with "same"; rfind with position 0 tests
        // only that prefix.
        EXPECT_EQ(r.status, k.says.rfind("same", 0) == 0 ? 0 : 1) << r.err;
        // The first line; a CHD's own check follows it.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), k.input + ": " + k.says + "\n");
    }
    // The JSON form gives the same verdict as fields: false for same, and the number of the first
    // track that differs.
    const CliResult json = cli({"verify", a, "--against", audio, "--json"});
    const Json j = Json::parse(json.out);
    EXPECT_EQ(j["same"], false);
    EXPECT_EQ(j["differing_track"], 2);
}

// A CD CHD whose first track is audio (chdman's createcd of such a cue
// sheet) holds its disc in its first data track: info names the game, the
// content is that track's ISO, and the tracks come back as its BINs.
TEST(CueCommands, ACdChdThatOpensWithAudioIsReadFromItsDataTrack) {
    TempDir dir;
    const Bytes data = raw_track(game_iso(), 2);
    // 151 audio frames, an odd count.
    const Bytes audio = pattern(151 * kRaw, 31);
    write_file(dir / "Game (Track 1).bin", audio);
    write_file(dir / "Game (Track 2).bin", data);
    write_file(dir / "game.iso", game_iso());
    // Track 2's PREGAP 00:02:00 is 150 frames that are not stored in its BIN.
    write_text(dir / "Game.cue",
               "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
               "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 MODE2/2352\r\n    PREGAP 00:02:00\r\n"
               "    INDEX 01 00:00:00\r\n");
    const std::string chd = (dir / "Game.chd").string();
    run("cd '" + dir.path().string() + "' && chdman createcd -i Game.cue -o Game.chd >/dev/null 2>&1");
    CliResult r = cli({"info", "--json", chd});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json info = Json::parse(r.out);
    // The disc kind and game ID come from the data track even though the CHD starts with audio.
    // image_size is the ISO's, the data track's user data.
    EXPECT_EQ(info["disc"], "PS2 CD");
    EXPECT_EQ(info["game_id"], "SLUS-00000");
    EXPECT_EQ(info["image_size"], game_iso().size());
    // The CHD must match both the plain ISO and the sheet it was made from.
    for (const std::string& other : {(dir / "game.iso").string(), (dir / "Game.cue").string()}) {
        r = cli({"verify", chd, "--against", other});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The first stdout line must start with the verdict; rfind at 0 checks only that prefix.
        EXPECT_EQ(r.out.rfind(chd + ": same content as " + other + "\n", 0), 0u) << r.out;
    }
    r = cli({"chd2iso", chd, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "new-Game.iso"), game_iso());
    // --split writes one BIN per track, named with two-digit track numbers.
    r = cli({"chd2bin", chd, "--split", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Both tracks come back byte for byte, the 151-frame audio track included.
    EXPECT_EQ(read_file(dir / "new-Game (Track 01).bin"), audio);
    EXPECT_EQ(read_file(dir / "new-Game (Track 02).bin"), data);
}

TEST(CueCommands, Bin2isoOfABadCueFailsWithNoOutput) {
    TempDir dir;
    lay_down(dir, disc_cases()[0]);
    fs::remove(dir / "Game (USA) (Track 2).bin");
    const CommandRun r = run_command(bin2iso, dir, "game.cue");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    ASSERT_FALSE(r.view.messages.empty());
    EXPECT_NE(r.view.messages.back().find((dir / "game.cue").string() + ", line 4: cannot open"), std::string::npos)
        << r.view.messages.back();
    // A sheet that fails to read leaves no ISO behind.
    EXPECT_FALSE(fs::exists(dir / "new-game.iso"));
}

// Runs verify with JSON output and the given DAT, hands the outcome back through the reference,
// and parses the last log line, which holds the JSON. An empty log fails the expectation and
// yields a null Json.
Json verify_json(const TempDir& dir, const std::optional<std::string>& dat, Outcome& outcome) {
    const CommandRun r = run_command(verify, dir, "game.cue", [&](RecordingView& v) {
        v.json = true;
        v.dat = dat;
    });
    outcome = r.outcome;
    EXPECT_FALSE(r.view.log.empty());
    return r.view.log.empty() ? Json() : Json::parse(r.view.log.back());
}

TEST(CueCommands, VerifyHashesEachTrackAsItsOwnBin) {
    for (const DiscCase& c : disc_cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        lay_down(dir, c);
        Outcome outcome;
        const Json j = verify_json(dir, std::nullopt, outcome);
        EXPECT_EQ(outcome, Outcome::Completed);
        ASSERT_EQ(j["tracks"].size(), c.tracks.size()) << j.dump();
        for (std::size_t k = 0; k < c.tracks.size(); ++k) {
            const Json& t = j["tracks"][k];
            // Tracks are numbered from 1, in sheet order.
            EXPECT_EQ(t["number"], k + 1);
            EXPECT_EQ(t["size"], c.tracks[k].size());
            EXPECT_EQ(t["crc32"], crc_of(c.tracks[k]));
            EXPECT_EQ(t["md5"], hex_digest(c.tracks[k], EVP_md5()));
            EXPECT_EQ(t["sha1"], hex_digest(c.tracks[k], EVP_sha1()));
        }
        const Bytes cue = read_file(dir / "game.cue");
        // The sheet's own SHA-1 is reported beside the tracks' hashes.
        EXPECT_EQ(j["cue"]["sha1"], hex_digest(cue, EVP_sha1()));
    }
}

// A cue's raw data sectors are checked against their EDC and ECC, as a
// bare BIN's are; the hashes stay those of the bytes as they are.
TEST(CueCommands, VerifyReportsDataSectorsThatFailTheirEdcOrEcc) {
    // Each pass starts from a fresh copy of the Split case, so the damaged pass cannot leak into
    // the intact one.
    for (const bool damaged : {false, true}) {
        // Sector 16, the volume descriptor: a sector of zeros has zeros for
        // its EDC and parity, which are also what a BIN written without them holds.
        SCOPED_TRACE(damaged ? "sector 16 altered" : "intact");
        DiscCase c = disc_cases()[0];
        // Flips one bit of byte 100 in frame 16 of the data BIN, inside that frame's user data
        // (bytes 24 to 2071), while the frame's stored EDC and ECC stay as they were.
        if (damaged) c.files[0].second[16 * kRaw + 100] ^= 0x40;
        TempDir dir;
        lay_down(dir, c);
        Outcome outcome;
        const Json j = verify_json(dir, std::nullopt, outcome);
        EXPECT_EQ(outcome, Outcome::Completed);
        EXPECT_EQ(j["edc_ecc_failures"], damaged ? 1 : 0) << j.dump();
        // The sector number of the first failure, or null when no sector fails.
        EXPECT_EQ(j["first_edc_ecc_failure"], damaged ? Json(16) : Json()) << j.dump();
        // The hash is taken over the altered bytes as they stand.
        EXPECT_EQ(j["tracks"][0]["sha1"], hex_digest(c.files[0].second, EVP_sha1()));
        // A second run without JSON, to check the text line.
        const CommandRun text = run_command(verify, dir, "game.cue", [](RecordingView&) {});
        const std::string line = (dir / "game.cue").string() +
                                 ": 1 data sector fails its EDC or ECC, at sector 16 (a damaged or altered dump)";
        // The exact failure line appears once when the frame is damaged and never when it is
        // intact.
        EXPECT_EQ(std::count(text.view.log.begin(), text.view.log.end(), line), damaged ? 1 : 0);
    }
}

// A DAT in either layout: each game's roms, a rom's SHA-1 its bytes' unless given.
struct DatRomLine {
    // One rom of a DAT game; an empty sha1 means the bytes' own SHA-1 is written.
    std::string name;
    Bytes bytes;
    std::string sha1;
};
struct DatGameLines {
    std::string name, serial;
    std::vector<DatRomLine> roms;
};
enum class Layout { Xml, Clrmamepro };

// Builds a DAT in Logiqx XML or clrmamepro form from the games given, writing each rom's size,
// CRC-32, MD5 and SHA-1 from its bytes. The XML form leaves out an empty serial; the clrmamepro
// form always writes one.
std::string dat_of(Layout layout, const std::vector<DatGameLines>& games) {
    std::string t = layout == Layout::Xml ? "<?xml version=\"1.0\"?><datafile>" : "clrmamepro ( name \"redump\" )\n";
    for (const DatGameLines& g : games) {
        t += layout == Layout::Xml ? "<game name=\"" + g.name + "\">" + (g.serial.empty() ? "" : "<serial>" + g.serial + "</serial>")
                                   : "game (\n\tname \"" + g.name + "\"\n\tserial \"" + g.serial + "\"\n";
        for (const DatRomLine& r : g.roms) {
            const std::string size = std::to_string(r.bytes.size()), crc = crc_of(r.bytes),
                              md5 = hex_digest(r.bytes, EVP_md5()),
                              sha1 = r.sha1.empty() ? hex_digest(r.bytes, EVP_sha1()) : r.sha1;
            t += layout == Layout::Xml ? "<rom name=\"" + r.name + "\" size=\"" + size + "\" crc=\"" + crc + "\" md5=\"" +
                                             md5 + "\" sha1=\"" + sha1 + "\"/>"
                                       : "\trom ( name \"" + r.name + "\" size " + size + " crc " + crc + " md5 " + md5 +
                                             " sha1 " + sha1 + " )\n";
        }
        t += layout == Layout::Xml ? "</game>" : ")\n";
    }
    // Only the XML form needs a closing element, since each clrmamepro game closes itself.
    return layout == Layout::Xml ? t + "</datafile>" : t;
}

// Every DAT case below runs in both layouts.
constexpr Layout kLayouts[] = {Layout::Xml, Layout::Clrmamepro};
const char* layout_name(Layout layout) { return layout == Layout::Xml ? "Logiqx XML" : "clrmamepro"; }

TEST(CueCommands, VerifyFindsTheDiscInADatByEveryTrack) {
    const DiscCase c = disc_cases()[0];
    TempDir dir;
    lay_down(dir, c);
    // The sheet's own bytes, so a DAT game can list the cue exactly or with other content.
    const Bytes cue = read_file(dir / "game.cue");  // a disc of SLUS_000.00
    // A game that lists the data track alone under another name; it shares one track with the disc
    // but not all of them.
    const DatGameLines only_data{"Data Alone", "", {{"a.bin", c.tracks[0], ""}}};
    // A DAT game listing the sheet and both BINs, optionally with a replacement SHA-1 for track 2.
    auto game = [&](const std::string& name, const std::string& serial, const std::string& track2_sha1,
                    const Bytes& cue_bytes) {
        return DatGameLines{name, serial,
                            {{"Game (USA).cue", cue_bytes, ""},
                             {"Game (USA) (Track 1).bin", c.tracks[0], ""},
                             {"Game (USA) (Track 2).bin", c.tracks[1], track2_sha1}}};
    };
    // Forty zero characters put in place of track 2's SHA-1 in the WrongTrackHash case, which
    // expects no game to be found.
    const std::string wrong(40, '0');
    // WrongTrackHash fails even though only_data matches the data track, since a disc is found
    // only by all of its tracks. OtherCueWords still finds the game, with dat_cue_same false. In
    // TwoSerials both games list both tracks. The one whose serial, SLUS-00000, is the disc's
    // comes first among the matches and is the reported game, although the DAT lists it last.
    struct Case {
        const char* name;
        std::vector<DatGameLines> games;
        Outcome outcome;
        // game and cue_same are null wherever no game is expected.
        Json game, cue_same;
        std::vector<std::string> matches;
    } cases[] = {
        {"Listed", {only_data, game("Game (USA)", "", "", cue)}, Outcome::Completed, "Game (USA)", true, {"Game (USA)"}},
        {"OtherCueWords", {game("Game (USA)", "", "", pattern(100))}, Outcome::Completed, "Game (USA)", false,
         {"Game (USA)"}},
        {"WrongTrackHash", {only_data, game("Game (USA)", "", wrong, cue)}, Outcome::Failed, nullptr, nullptr, {}},
        // The same tracks under two serials: the disc's own first.
        {"TwoSerials",
         {game("Game (USA)", "SLUS-00001", "", cue), only_data, game("Game (USA) (Alt)", "SLUS-00000", "", pattern(100))},
         Outcome::Completed, "Game (USA) (Alt)", false, {"Game (USA) (Alt)", "Game (USA)"}},
    };
    for (const Layout layout : kLayouts)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + k.name);
            write_text(dir / "redump.dat", dat_of(layout, k.games));
            Outcome outcome;
            const Json j = verify_json(dir, (dir / "redump.dat").string(), outcome);
            EXPECT_EQ(outcome, k.outcome);
            EXPECT_EQ(j["dat_game"], k.game);
            EXPECT_EQ(j["dat_cue_same"], k.cue_same);
            // When a game is found, dat_roms lists its two BINs and not its cue.
            if (!k.game.is_null()) {
                EXPECT_EQ(j["dat_roms"], Json({"Game (USA) (Track 1).bin", "Game (USA) (Track 2).bin"}));
            }
            std::vector<std::string> matches;
            // Every match lists the same two BINs.
            for (const Json& m : j["dat_matches"]) {
                matches.push_back(m["game"]);
                EXPECT_EQ(m["roms"], Json({"Game (USA) (Track 1).bin", "Game (USA) (Track 2).bin"}));
            }
            EXPECT_EQ(matches, k.matches);
        }
    // The text names the first game as a single match would, then each other.
    write_text(dir / "redump.dat", dat_of(Layout::Clrmamepro, cases[3].games));
    const CommandRun text = run_command(verify, dir, "game.cue", [&](RecordingView& v) { v.dat = (dir / "redump.dat").string(); });
    const std::string path = (dir / "game.cue").string();
    // The Alt game's cue rom holds pattern bytes, so the text reports the sheet as differing from
    // that rom, named as the DAT has it.
    EXPECT_EQ(text.view.log, (std::vector<std::string>{path + ": Game (USA) (Alt)", path + ": also listed as Game (USA)",
                                                        path + ": the tracks match; the cue sheet differs from Game (USA).cue"}));
}

// A CD CHD made by chdman's createcd from Redump's one BIN per track: the
// data track iso2bin --ecc made of a real ISO, the audio an odd number of
// frames (padded in the CHD, and byte-swapped there) with its pregap in its
// file. `tracks` are the input BINs, `sheet` the cue sheet createcd read.
struct CdChd {
    // The temporary folder owns every file; chd is the CHD's path within it.
    TempDir dir;
    fs::path chd;
    std::vector<Bytes> tracks;
    Bytes sheet;
};

// iso2bin with edc_ecc turns the ISO into a raw BIN and a sheet. The BIN takes Redump's track
// name, and its sheet is removed, so the only sheet in the folder is the one createcd reads.
void make_cd_chd(CdChd& c) {
    write_file(c.dir / "game.iso", game_iso());
    const CommandRun made = run_command(iso2bin, c.dir, "game.iso", [](RecordingView& v) { v.edc_ecc = true; });
    EXPECT_EQ(made.outcome, Outcome::Completed) << made.view.done_message;
    fs::rename(c.dir / "game.bin", c.dir / "Game (USA) (Track 1).bin");
    fs::remove(c.dir / "game.cue");
    // 151 frames of audio, the odd count the CHD pads.
    write_file(c.dir / "Game (USA) (Track 2).bin", pattern(151 * kRaw, 13));
    write_text(c.dir / "Game (USA).cue",
               "FILE \"Game (USA) (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
               "FILE \"Game (USA) (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:02:00\r\n");
    c.chd = c.dir / "Game (USA).chd";
    run("cd '" + c.dir.path().string() + "' && chdman createcd -i 'Game (USA).cue' -o 'Game (USA).chd' >/dev/null 2>&1");
    // The inputs are read back after createcd, as the expected bytes of each track.
    c.tracks = {read_file(c.dir / "Game (USA) (Track 1).bin"), read_file(c.dir / "Game (USA) (Track 2).bin")};
    c.sheet = read_file(c.dir / "Game (USA).cue");
}

// The ISO a MODE2/2352 track holds: the user data of its sectors.
Bytes user_data(const Bytes& track) {
    Bytes user;
    for (std::size_t at = 0; at + kRaw <= track.size(); at += kRaw)
        user.insert(user.end(), track.begin() + at + 24, track.begin() + at + 24 + 2048);
    return user;
}

// Like verify_json but on the CHD, showing the done message if nothing was logged.
Json verify_chd_json(const CdChd& c, const std::optional<std::string>& dat, Outcome& outcome) {
    const CommandRun r = run_command(verify, c.dir, c.chd.filename().string(), [&](RecordingView& v) {
        v.json = true;
        v.dat = dat;
    });
    outcome = r.outcome;
    EXPECT_FALSE(r.view.log.empty()) << r.view.done_message;
    return r.view.log.empty() ? Json() : Json::parse(r.view.log.back());
}

// Each track as its own BIN would have it, beside the ISO the CHD holds and
// its own checks, from the one decoding.
TEST(CueCommands, VerifyOfACdChdHashesEachTrackAsItsBin) {
    CdChd c;
    make_cd_chd(c);
    Outcome outcome;
    const Json j = verify_chd_json(c, std::nullopt, outcome);
    EXPECT_EQ(outcome, Outcome::Completed);
    ASSERT_EQ(j["tracks"].size(), 2u) << j.dump();
    for (std::size_t k = 0; k < 2; ++k) {
        const Json& t = j["tracks"][k];
        EXPECT_EQ(t["number"], k + 1);
        // Each track's file is named as chd2bin --split writes it beside the CHD. The single "0"
        // gives two-digit numbers only below 10, which covers both tracks here.
        EXPECT_EQ(t["file"], (c.dir / ("new-Game (USA) (Track 0" + std::to_string(k + 1) + ").bin")).string());
        // Sizes and hashes are those of the input BINs, so the audio track's padding and byte
        // order inside the CHD do not show.
        EXPECT_EQ(t["size"], c.tracks[k].size());
        EXPECT_EQ(t["crc32"], crc_of(c.tracks[k]));
        EXPECT_EQ(t["md5"], hex_digest(c.tracks[k], EVP_md5()));
        EXPECT_EQ(t["sha1"], hex_digest(c.tracks[k], EVP_sha1()));
    }
    // The content is still the ISO of the data track.
    const Bytes user = user_data(c.tracks[0]);
    // The image's own size and SHA-1 are those of the data track's user data, the ISO.
    EXPECT_EQ(j["size"], user.size());
    EXPECT_EQ(j["sha1"], hex_digest(user, EVP_sha1()));
    // The integrity report on an intact CHD starts with "ok: ".
    EXPECT_EQ(j["integrity"].get<std::string>().rfind("ok: ", 0), 0u) << j["integrity"];

    // The same lines as a cue sheet's, a track each.
    const CommandRun text = run_command(verify, c.dir, c.chd.filename().string());
    // The text form gives one line per track, in the same key=value shape as a cue sheet's.
    const std::string line = "track 2: file=\"" + (c.dir / "new-Game (USA) (Track 02).bin").string() +
                             "\" size=" + std::to_string(c.tracks[1].size()) + " crc32=\"" + crc_of(c.tracks[1]) +
                             "\" md5=\"" + hex_digest(c.tracks[1], EVP_md5()) + "\" sha1=\"" +
                             hex_digest(c.tracks[1], EVP_sha1()) + "\"";
    EXPECT_NE(std::find(text.view.log.begin(), text.view.log.end(), line), text.view.log.end())
        << testing::PrintToString(text.view.log);

    // The CHD's raw SHA-1 is still checked against what was decoded.
    const fs::path damaged = c.dir / "damaged.chd";
    fs::copy_file(c.chd, damaged);
    Bytes raw_sha1(20);
    // Copies the 20 stored bytes of the raw SHA-1 from the header, flips one bit, and writes them
    // into the copy. The data is left as it was, so the failure comes from comparing the decoded
    // data with that stored hash.
    std::memcpy(raw_sha1.data(), read_file(c.chd).data() + chd::kRawSha1Offset, 20);
    raw_sha1[7] ^= 0x10;
    patch(damaged, chd::kRawSha1Offset, raw_sha1);
    const CommandRun bad = run_command(verify, c.dir, "damaged.chd", [](RecordingView& v) { v.json = true; });
    // The altered hash makes verify fail, and its integrity text names the raw SHA-1.
    EXPECT_EQ(bad.outcome, Outcome::Failed);
    ASSERT_FALSE(bad.view.log.empty());
    EXPECT_NE(Json::parse(bad.view.log.back())["integrity"].get<std::string>().find("the raw SHA-1 of its data is"),
              std::string::npos)
        << bad.view.log.back();
}

TEST(CueCommands, VerifyFindsACdChdInADatByEveryTrack) {
    CdChd c;
    make_cd_chd(c);
    // The cue sheet chd2bin --split writes beside the CHD.
    const test::CliResult split = test::cli({"chd2bin", c.chd.string(), "--split", "-q"});
    ASSERT_EQ(split.status, 0) << split.err;
    const Bytes split_sheet = read_file(c.dir / "new-Game (USA).cue");
    auto game = [&](const std::string& track2_sha1, const Bytes& sheet) {
        return DatGameLines{"Game (USA)", "",
                            {{"Game (USA).cue", sheet, ""},
                             {"Game (USA) (Track 1).bin", c.tracks[0], ""},
                             {"Game (USA) (Track 2).bin", c.tracks[1], track2_sha1}}};
    };
    const Bytes iso = user_data(c.tracks[0]);
    // A game listing only the ISO, the data track's user data.
    const DatGameLines iso_only{"Game (ISO)", "", {{"game.iso", iso, ""}}};
    const std::string wrong(40, '0');
    // RedumpSheet finds the game even though its cue rom is the Redump sheet, so cue_same is
    // false; Chd2binSheet lists chd2bin's sheet and gets true. In IsoListed the track game fails
    // on track 2's SHA-1, so the ISO game is found instead, with no cue verdict and game.iso as
    // the rom.
    struct Case {
        const char* name;
        std::vector<DatGameLines> games;
        Outcome outcome;
        Json game, cue_same, iso_rom;
    } cases[] = {
        {"RedumpSheet", {iso_only, game("", c.sheet)}, Outcome::Completed, "Game (USA)", false, nullptr},
        {"Chd2binSheet", {game("", split_sheet)}, Outcome::Completed, "Game (USA)", true, nullptr},
        {"WrongTrackHash", {game(wrong, c.sheet)}, Outcome::Failed, nullptr, nullptr, nullptr},
        // A DAT of ISOs still finds the content.
        {"IsoListed", {iso_only, game(wrong, c.sheet)}, Outcome::Completed, "Game (ISO)", nullptr, "game.iso"},
    };
    for (const Layout layout : kLayouts)
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + k.name);
            write_text(c.dir / "redump.dat", dat_of(layout, k.games));
            Outcome outcome;
            const Json j = verify_chd_json(c, (c.dir / "redump.dat").string(), outcome);
            EXPECT_EQ(outcome, k.outcome);
            EXPECT_EQ(j["dat_game"], k.game);
            EXPECT_EQ(j["dat_cue_same"], k.cue_same);
            EXPECT_EQ(j["dat_rom"], k.iso_rom);
            // dat_roms is present only when the found game is the track game. A null game compares
            // unequal to that name, so it expects null as well.
            EXPECT_EQ(j["dat_roms"], k.game != "Game (USA)"
                                         ? Json()
                                         : Json({"Game (USA) (Track 1).bin", "Game (USA) (Track 2).bin"}));
        }
}

TEST(CueCommands, InfoListsTheTracks) {
    // OneBin: a Mode 1 data track and two audio tracks in one file.
    const DiscCase c = disc_cases()[1];
    TempDir dir;
    lay_down(dir, c);
    const CommandRun r = run_command(info, dir, "game.cue", [](RecordingView& v) { v.json = true; });
    ASSERT_EQ(r.outcome, Outcome::Completed);
    const Json j = Json::parse(r.view.log.back());
    EXPECT_EQ(j["disc"], "PS2 CD");
    // image_size is the size of the data track's user data, the ISO.
    EXPECT_EQ(j["image_size"], game_iso().size());
    ASSERT_EQ(j["tracks"].size(), 3u);
    EXPECT_EQ(j["tracks"][0]["mode"], "MODE1/2352");
    EXPECT_EQ(j["tracks"][1]["mode"], "AUDIO");
    // Track 2's 200 frames include the 150 frames of pregap held in the file.
    EXPECT_EQ(j["tracks"][1]["frames"], 200);
    EXPECT_EQ(j["tracks"][1]["pregap_in_file"], 150);
    // 120 frames × 2352 = 282240 bytes.
    EXPECT_EQ(j["tracks"][2]["bytes"], 120 * kRaw);

    // Without --json, a line for each track.
    const CommandRun text = run_command(info, dir, "game.cue");
    // Track 3's offset skips the data track's bytes and track 2's 200 frames: c.tracks[0].size() +
    // 200×kRaw.
    EXPECT_EQ(text.view.log.back(), "track 3: mode=\"AUDIO\" frames=120 bytes=282240 file=\"" + (dir / "game.bin").string() +
                                        "\" offset=" + std::to_string(c.tracks[0].size() + 200 * kRaw) +
                                        " pregap_in_file=0 pregap=0 postgap=0");
}

}  // namespace
}  // namespace redisc::test
