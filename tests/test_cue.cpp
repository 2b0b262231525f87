// Cue sheets: the disc layout read from them, and the sheets refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom/cue.h"
#include "support/fixtures.h"

namespace redisc::test {
namespace {

using cdrom::Disc;
using cdrom::TrackMode;

constexpr std::uint64_t kRaw = cdrom::kFrameBytes;

struct WantTrack {
    int number;
    TrackMode mode;
    std::string file;  // name in the folder
    std::uint64_t file_offset;
    std::uint32_t frames, index0_frames, pregap, postgap;
    int line;
};

struct GoodCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> files;  // name, size in bytes
    std::string cue;
    std::vector<WantTrack> tracks;
};

class CueLayout : public testing::TestWithParam<GoodCase> {};

TEST_P(CueLayout, GivesTheTracksOfTheSheet) {
    const GoodCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, size] : c.files) write_file(dir / name, pattern(size));
    write_text(dir / "game.cue", c.cue);

    Disc disc;
    std::string error;
    ASSERT_TRUE(cdrom::read_cue((dir / "game.cue").string(), disc, error)) << error;
    EXPECT_EQ(disc.cue_path, (dir / "game.cue").string());
    ASSERT_EQ(disc.tracks.size(), c.tracks.size());
    for (std::size_t i = 0; i < c.tracks.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        const cdrom::Track& t = disc.tracks[i];
        const WantTrack& w = c.tracks[i];
        EXPECT_EQ(t.number, w.number);
        EXPECT_EQ(t.mode, w.mode);
        EXPECT_EQ(t.file, (dir / w.file).string());
        EXPECT_EQ(t.file_offset, w.file_offset);
        EXPECT_EQ(t.frames, w.frames);
        EXPECT_EQ(t.index0_frames, w.index0_frames);
        EXPECT_EQ(t.pregap, w.pregap);
        EXPECT_EQ(t.postgap, w.postgap);
        EXPECT_EQ(t.line, w.line);
    }
}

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

struct BadCase {
    const char* name;
    std::string cue;
    std::string error;  // after "<cue path>"
};

class CueRefused : public testing::TestWithParam<BadCase> {};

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
    std::string want = cue + c.error;
    if (const std::size_t at = want.find("{dir}"); at != std::string::npos)
        want.replace(at, 5, dir.path().string() + "/");
    EXPECT_EQ(error, want);
    EXPECT_TRUE(disc.tracks.empty());
}

// A cue that cannot be read, and a large file given as one, are refused
// before anything else is opened.
TEST(CueRefused, NoSheetToRead) {
    TempDir dir;
    Disc disc;
    std::string error;
    const std::string missing = (dir / "none.cue").string();
    EXPECT_FALSE(cdrom::read_cue(missing, disc, error));
    EXPECT_EQ(error, "Error opening " + missing + ": No such file or directory");

    const std::string huge = (dir / "huge.cue").string();
    write_file(huge, pattern(3u << 20));
    EXPECT_FALSE(cdrom::read_cue(huge, disc, error));
    EXPECT_EQ(error, huge + ": 3145728 bytes is far more than any cue sheet holds: not a cue sheet");
}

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

}  // namespace
}  // namespace redisc::test
