/*
 * Tests the platform layer: splitting paths and finding existing names whatever their case, the
 * File wrapper's 64-bit positions and sticky errors, the WAVE header check, raw-sector addresses
 * and byte-order helpers, and OutputFile. OutputFile writes into a hidden temporary beside the
 * final name and puts it in place only on commit, alone or through commit_together, which takes
 * back outputs already in place when a later one fails. Each test works in its own TempDir.
 */
#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"
#include "platform/wave_header.h"
#include "support/fixtures.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// The drive is a letter and colon only; either separator ends the folder part; only the last dot
// of the last component starts the extension, so "dir.x/file" has none and ".iso" is all
// extension; a trailing separator leaves name and extension empty.
TEST(SplitPath, CutsDriveDirectoryNameAndExtension) {
    struct Case {
        const char* path;
        const char* drive;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"C:\\games\\disc.eu.iso", "C:", "\\games\\", "disc.eu", ".iso"},
        {"/home/u/img/game.bin", "", "/home/u/img/", "game", ".bin"},
        {"a/b\\c.d", "", "a/b\\", "c", ".d"},
        {"D:game.iso", "D:", "", "game", ".iso"},
        {"noext", "", "", "noext", ""},
        {".iso", "", "", "", ".iso"},
        {"dir.x/file", "", "dir.x/", "file", ""},
        {"\\Games\\Game_Folder\\", "", "\\Games\\Game_Folder\\", "", ""},
    };
    for (const Case& c : cases) {
        PathParts p = split_path(c.path);
        EXPECT_EQ(p.drive, c.drive) << c.path;
        EXPECT_EQ(p.dir, c.dir) << c.path;
        EXPECT_EQ(p.name, c.name) << c.path;
        EXPECT_EQ(p.ext, c.ext) << c.path;
    }
    // The title drops only the last extension and keeps inner dots.
    EXPECT_EQ(file_title("F:\\x\\game.eu.iso"), "game.eu");
    EXPECT_EQ(file_name("x/y\\Z.ISO"), "Z.ISO");
    EXPECT_EQ(to_lower_ascii("GaMe.ISO"), "game.iso");
    // A separator is added only when the path does not already end in one.
    EXPECT_EQ(with_trailing_separator("/tmp"), "/tmp/");
    EXPECT_EQ(with_trailing_separator("C:\\x\\"), "C:\\x\\");
}

TEST(ResolveExisting, FindsAnInputWhoseNameDiffersInCase) {
    TempDir dir;
    test::write_text(dir / "GAME.Iso", "x");
    // The lowercase name does not exist, so the file whose name differs only in case is found; a
    // name matching nothing comes back unchanged.
    EXPECT_EQ(resolve_existing(dir.folder() + "game.iso"), dir.folder() + "GAME.Iso");
    EXPECT_EQ(resolve_existing(dir.folder() + "other.iso"), dir.folder() + "other.iso");
    File f = File::open(dir.folder() + "game.iso", File::Mode::Read);
    ASSERT_TRUE(f.is_open());
    // Opening goes through the same lookup, and path() reports the name as it is on disk.
    EXPECT_EQ(f.path(), dir.folder() + "GAME.Iso");
}

TEST(File, ReadsWritesAndSeeksBeyondFourGigabytes) {
    TempDir dir;
    std::string path = dir.folder() + "big.bin";
    File f = File::open(path, File::Mode::Write);
    ASSERT_TRUE(f.is_open());
    // 5 × 2^30 + 7 = 5368709127, beyond 2^32 = 4294967296, so a 32-bit offset would wrap.
    const std::uint64_t far = (5ull << 30) + 7;  // sparse: past every 32-bit position
    ASSERT_TRUE(f.write_at(far, "abc", 3));
    ASSERT_TRUE(f.close());
    File r = File::open(path, File::Mode::Read);
    EXPECT_EQ(r.size(), far + 3);
    char got[3];
    ASSERT_TRUE(r.read_at(far, got, 3));
    EXPECT_EQ(std::string(got, 3), "abc");
    // A positioned read leaves the position at its end: 5368709127 + 3.
    EXPECT_EQ(r.position(), far + 3);
}

TEST(File, AShortReadIsAnErrorThatSticks) {
    TempDir dir;
    test::write_text(dir / "short", "12345");
    File f = File::open(dir.folder() + "short", File::Mode::Read);
    char buf[8];
    // read_some returns the short count, 5 of 8, without failing; read() below wants all 8 and
    // fails.
    EXPECT_EQ(f.read_some(buf, 8), 5u);
    EXPECT_FALSE(f.failed());
    ASSERT_TRUE(f.seek(0));
    EXPECT_FALSE(f.read(buf, 8));
    EXPECT_TRUE(f.failed());
    EXPECT_TRUE(f.failed_reading());
    EXPECT_EQ(f.error(), "unexpected end of file");
    EXPECT_FALSE(f.seek(0));  // sticky: nothing more happens
    EXPECT_FALSE(f.read(buf, 1));
}

TEST(File, AWritePastTheFileSizeLimitFailsWithTheSystemReason) {
    TempDir dir;
    File f = File::open(dir.folder() + "out", File::Mode::Write);
    Bytes data(64 * 1024, 0x5A);
    {
        // A 100 KiB file size limit for this scope: the first 64 KiB fits, the second would reach
        // 128 KiB and is refused by the system.
        test::FileSizeLimit limit(100 * 1024);
        EXPECT_TRUE(f.write(data.data(), data.size()));
        EXPECT_FALSE(f.write(data.data(), data.size()));
    }
    EXPECT_TRUE(f.failed());
    // failed_reading() tells a write failure from a read failure; the text is the system's reason
    // for the refused write.
    EXPECT_FALSE(f.failed_reading());
    EXPECT_EQ(f.error(), "File too large");
    EXPECT_FALSE(f.write(data.data(), 1));
    EXPECT_FALSE(f.close());
}

TEST(File, OpeningAFolderOrAMissingFileFails) {
    TempDir dir;
    EXPECT_FALSE(File::open(dir.folder(), File::Mode::Read).is_open());
    EXPECT_FALSE(File::open(dir.folder() + "missing", File::Mode::Read).is_open());
    // The reason of the last failed open stays available after the File is gone.
    EXPECT_EQ(last_open_error(), "No such file or directory");
    EXPECT_FALSE(File::open(dir.folder() + "no/such/dir/x", File::Mode::Write).is_open());
}

TEST(File, MovedFromFileIsClosed) {
    TempDir dir;
    File a = File::open(dir.folder() + "m", File::Mode::Write);
    File b = std::move(a);
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_TRUE(b.write("x", 1));
}

TEST(WaveCheck, HeaderTagAndNameDecide) {
    TempDir dir;
    // Builds a 44-byte header: the first tag at 0, eight bytes at 8, the 16-bit little-endian
    // format tag at 20, everything else zero.
    auto header = [](const char* riff, const char* wave_fmt, std::uint16_t tag) {
        Bytes b(44, 0);
        std::copy_n(riff, 4, b.begin());
        std::copy_n(wave_fmt, 8, b.begin() + 8);
        put_u16_le(b.data() + 20, tag);
        return b;
    };
    Bytes short_header = header("RIFF", "WAVEfmt ", 1);
    // 21 bytes hold only the first byte of the format tag at 20, so the header is too short.
    short_header.resize(21);
    const struct {
        const char* name;
        Bytes content;
        WaveCheck expected;
    } cases[] = {
        {"pcm.wav", header("RIFF", "WAVEfmt ", 1), WaveCheck::Playable},
        {"PCM.WAV", header("RIFF", "WAVEfmt ", 1), WaveCheck::Playable},
        {"ext.wav", header("RIFF", "WAVEfmt ", 0xFFFE), WaveCheck::NotSupported},
        {"rifx.wav", header("RIFX", "WAVEfmt ", 1), WaveCheck::NotSupported},
        {"short.wav", short_header, WaveCheck::NotSupported},
        {"pcm.wavx", header("RIFF", "WAVEfmt ", 1), WaveCheck::NotSupported},
        {"pcm", header("RIFF", "WAVEfmt ", 1), WaveCheck::NotSupported},
    };
    // Of these cases, only tag 1 in a RIFF file named .wav, in any case, is playable; tag 0xFFFE,
    // a RIFX file, a cut header and names ending in .wavx or without an extension are not.
    for (const auto& c : cases) {
        test::write_file(dir / c.name, c.content);
        EXPECT_EQ(check_wave_file(dir.folder() + c.name), c.expected) << c.name;
    }
    std::filesystem::create_directory(dir / "folder.wav");
    // A folder with the right name and a missing file both give NoFile rather than NotSupported.
    EXPECT_EQ(check_wave_file(dir.folder() + "folder.wav"), WaveCheck::NoFile);
    EXPECT_EQ(check_wave_file(dir.folder() + "missing.wav"), WaveCheck::NoFile);
}

// Sector 0 is at 00:02:00, 150 frames ahead at 75 frames a second. Sector 4350 is frame 4500 = 60
// × 75, hence 01:00:00; sector 4349 is 00:59:74. Each field is written as two BCD digits.
TEST(Sector, RawAddressesAreBcdFromTwoSeconds) {
    struct Case {
        std::uint64_t sector;
        std::uint8_t m, s, f;
    } cases[] = {
        {0, 0x00, 0x02, 0x00},     {74, 0x00, 0x02, 0x74},   {75, 0x00, 0x03, 0x00},
        {4350, 0x01, 0x00, 0x00},  {4349, 0x00, 0x59, 0x74},
        // minute 123 keeps its last two digits
        {123ull * 60 * 75 - 150, 0x23, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        Msf a = raw_address(c.sector);
        EXPECT_EQ(a.minute, c.m) << c.sector;
        EXPECT_EQ(a.second, c.s) << c.sector;
        EXPECT_EQ(a.frame, c.f) << c.sector;
    }
    EXPECT_EQ(to_bcd(29), 0x29);
}

TEST(Sector, TemplateAndByteOrders) {
    std::uint8_t raw[kRawSectorSize];
    init_raw_template(raw);
    const std::uint8_t head[24] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                   0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
    // The template's first 24 bytes are compared against a fixed list, and has_raw_sync must
    // accept the template.
    EXPECT_TRUE(std::equal(head, head + 24, raw));
    EXPECT_TRUE(has_raw_sync(raw));
    // Bytes 2072 to 2075 are 0x01 and the rest up to kRawSectorSize are 0x02.
    for (std::size_t i = 2072; i < 2076; ++i) EXPECT_EQ(raw[i], 0x01);
    for (std::size_t i = 2076; i < kRawSectorSize; ++i) EXPECT_EQ(raw[i], 0x02);

    std::uint8_t both[8];
    // put_u32_both writes the value little-endian in the first four bytes, then big-endian in the
    // next four.
    put_u32_both(both, 0x01020304);
    const std::uint8_t expect[8] = {4, 3, 2, 1, 1, 2, 3, 4};
    EXPECT_TRUE(std::equal(expect, expect + 8, both));
    EXPECT_EQ(get_u32_le(both), 0x01020304u);
    EXPECT_EQ(get_u32_be(both + 4), 0x01020304u);
    std::uint8_t w[8];
    put_u64_le(w, 0x1122334455667788ull);
    EXPECT_EQ(get_u64_le(w), 0x1122334455667788ull);
}

// Writes go to the temporary `.game.cso.part`; the earlier final file stays as it was until
// commit.
TEST(OutputFile, ReplacesTheFinalNameOnlyWhenCommitted) {
    TempDir dir;
    const std::string final_path = (dir / "game.cso").string();
    write_file(final_path, Bytes{1, 2, 3});
    const std::string temporary = (dir / ".game.cso.part").string();
    EXPECT_EQ(temporary_output_path(final_path), temporary);
    {
        OutputFile out = OutputFile::create(final_path);
        ASSERT_TRUE(out.is_open()) << out.error();
        ASSERT_TRUE(out.file().write("new", 3));
        EXPECT_EQ(read_file(final_path), (Bytes{1, 2, 3}));
        EXPECT_TRUE(fs::exists(temporary));
        // Dropped unfinished: the earlier file stays as it was.
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(read_file(final_path), (Bytes{1, 2, 3}));

    OutputFile out = OutputFile::create(final_path);
    ASSERT_TRUE(out.file().write("new", 3));
    // commit() puts the temporary in place of the final file and leaves no temporary.
    ASSERT_TRUE(out.commit());
    EXPECT_EQ(test::read_text(final_path), "new");
    EXPECT_FALSE(fs::exists(temporary));
}

TEST(OutputFile, SecondWriterIsRefusedAndALeftoverIsTakenOver) {
    TempDir dir;
    const std::string final_path = (dir / "game.bin").string();
    // What a killed run left behind.
    write_file(temporary_output_path(final_path), Bytes(100, 7));
    // create truncates the 100-byte leftover temporary and takes it over.
    OutputFile first = OutputFile::create(final_path);
    ASSERT_TRUE(first.is_open()) << first.error();
    EXPECT_EQ(first.file().size(), 0u);
    OutputFile second = OutputFile::create(final_path);
    // While the first is open, a second create for the same output is refused with this text.
    EXPECT_FALSE(second.is_open());
    EXPECT_EQ(second.error(), "another run is writing this output");
    ASSERT_TRUE(first.commit());
    EXPECT_EQ(fs::file_size(final_path), 0u);
}

TEST(OutputFile, FailedCommitRemovesTheTemporaryAndNamesTheFinalPath) {
    TempDir dir;
    const std::string final_path = (dir / "game.iso").string();
    fs::create_directory(final_path);
    EXPECT_FALSE(OutputFile::create(final_path).is_open());  // refused before any work
    fs::remove(final_path);
    OutputFile out = OutputFile::create(final_path);
    ASSERT_TRUE(out.file().write("x", 1));
    fs::create_directory(final_path);  // appears during the run: the rename fails
    EXPECT_FALSE(out.commit());
    // A failed commit reports the final path, not the temporary, with a non-empty error, and
    // removes the temporary.
    EXPECT_EQ(out.file().path(), final_path);
    EXPECT_FALSE(out.file().error().empty());
    EXPECT_FALSE(fs::exists(temporary_output_path(final_path)));
}

TEST(OutputFile, OutputsThatBelongTogetherAreCommittedTogether) {
    TempDir dir;
    OutputFile bin = OutputFile::create((dir / "g.bin").string());
    OutputFile cue = OutputFile::create((dir / "g.cue").string());
    ASSERT_TRUE(bin.file().write("b", 1) && cue.file().write("c", 1));
    // commit_together returns null when every output is in place, else the output that failed.
    EXPECT_EQ(commit_together({&bin, &cue}), nullptr);
    EXPECT_TRUE(fs::exists(dir / "g.bin"));
    EXPECT_TRUE(fs::exists(dir / "g.cue"));

    test::write_text(dir / "h.bin", "earlier BIN");
    OutputFile bin2 = OutputFile::create((dir / "h.bin").string());
    OutputFile cue2 = OutputFile::create((dir / "h.cue").string());
    ASSERT_TRUE(bin2.file().write("new", 3));
    fs::create_directory(dir / "h.cue");  // appears during the run: the CUE cannot be put in place
    EXPECT_EQ(commit_together({&bin2, &cue2}), &cue2);
    EXPECT_EQ(test::read_text(dir / "h.bin"), "earlier BIN");  // the BIN put in place was taken back
    // Nor is any temporary left behind, including one under `.h.bin.part.keep.part`.
    EXPECT_FALSE(fs::exists(dir / ".h.bin.part.keep.part"));
    EXPECT_FALSE(fs::exists(dir / ".h.bin.part"));
    EXPECT_FALSE(fs::exists(dir / ".h.cue.part"));
}

TEST(OutputFile, TemporaryNamesAreRecognised) {
    // A temporary name starts with a dot, ends in .part and has something between; ".part" alone
    // and a hidden name without .part are not.
    EXPECT_TRUE(is_temporary_output_name(".game.iso.part"));
    EXPECT_FALSE(is_temporary_output_name("game.iso.part"));
    EXPECT_FALSE(is_temporary_output_name(".part"));
    EXPECT_FALSE(is_temporary_output_name(".hidden.iso"));
}

}  // namespace
}  // namespace redisc
