/*
 * Tests the iso2bin and bin2iso commands against real files in a temporary directory. iso2bin
 * turns 2048-byte ISO sectors into 2352-byte raw frames with a CUE sheet, and bin2iso extracts the
 * user data back out. Each test runs a command through run_command, then checks the files it left
 * behind together with the calls the recording view captured: messages, panes, progress steps and
 * control states. The helpers at the top slice both image kinds into sectors and check the fixed
 * bytes of each raw frame. make_bin builds raw input in the same layout iso2bin writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "formats/convert.h"
#include "frame/conversion_context.h"
#include "platform/sector.h"
#include "raw/raw.h"
#include "support/fixtures.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;

using test::CommandRun;
using test::run_command;

// Pointer to raw frame n, found as n times 2352 bytes into the image; nothing checks that the
// frame lies inside bin.
const std::uint8_t* raw_sector(const Bytes& bin, std::uint64_t n) { return bin.data() + n * kRawSectorSize; }

// Copies the 2048 user-data bytes of frame n, which start kRawUserDataOffset bytes into the frame
// (24 here, as the Bin2Iso comparison relies on).
Bytes user_data(const Bytes& bin, std::uint64_t n) {
    const std::uint8_t* s = raw_sector(bin, n) + kRawUserDataOffset;
    return Bytes(s, s + kSectorSize);
}

// Slices ISO sector n out as its own Bytes; the casts to long give signed iterator offsets.
Bytes iso_sector(const Bytes& iso, std::uint64_t n) {
    return Bytes(iso.begin() + static_cast<long>(n * kSectorSize), iso.begin() + static_cast<long>((n + 1) * kSectorSize));
}

// Checks the fixed header and trailer of frame n: sync, address at bytes 12 to 14, mode 2 at byte
// 15 and the eight subheader bytes. It then checks the constant fill after the user data, 4 bytes
// of 0x01 and 276 bytes of 0x02, which ends exactly at 2352.
void expect_raw_frame(const Bytes& bin, std::uint64_t n) {
    const std::uint8_t* s = raw_sector(bin, n);
    EXPECT_TRUE(has_raw_sync(s)) << n;
    Msf a = raw_address(n);
    EXPECT_EQ(s[12], a.minute) << n;
    EXPECT_EQ(s[13], a.second) << n;
    EXPECT_EQ(s[14], a.frame) << n;
    const std::uint8_t rest[] = {0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
    EXPECT_EQ(std::memcmp(s + 15, rest, sizeof rest), 0) << n;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(s[2072 + i], 0x01) << n;
    for (int i = 0; i < 276; ++i) ASSERT_EQ(s[2076 + i], 0x02) << n;
}

TEST(Iso2Bin, WholeImageWithItsPostgapGivesAPlainCopy) {
    TempDir dir;
    test::make_plain_iso(dir / "game.eu.iso", 40, 40);
    Bytes iso = test::read_file(dir / "game.eu.iso");
    CommandRun r = run_command(iso2bin, dir, "game.eu.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.front();

    Bytes bin = test::read_file(dir / "game.eu.bin");
    ASSERT_EQ(bin.size(), 40u * kRawSectorSize);
    for (std::uint64_t n = 0; n < 40; ++n) {
        expect_raw_frame(bin, n);
        ASSERT_EQ(user_data(bin, n), iso_sector(iso, n)) << n;
    }
    // Frame 0 begins with its sync, then the address 00:02:00, so sector 0 is addressed two
    // seconds (150 frames) in.
    const std::uint8_t first[24] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                    0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
    EXPECT_EQ(std::memcmp(bin.data(), first, 24), 0);
    EXPECT_EQ(test::read_text(dir / "game.eu.cue"),
              "FILE \"game.eu.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n");
    EXPECT_EQ(test::read_file(dir / "game.eu.iso"), iso);  // input untouched

    EXPECT_EQ(r.view.done_message, "Conversion iso2bin Done !");
    EXPECT_EQ(r.view.panes[Pane::File], "game.eu.bin");
    // Bytes pane counts raw output bytes: 40 frames of 2352 gives 94080.
    EXPECT_EQ(r.view.panes[Pane::Bytes], std::to_string(40 * 2352) + " bytes");
    EXPECT_EQ(r.view.panes[Pane::Percent], "0%");
    EXPECT_EQ(r.view.panes[Pane::Status], "Conversion iso2bin Done !");
    EXPECT_EQ(r.view.steps, 40);
    EXPECT_TRUE(r.view.enabled_state(Control::Exit));
    EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    EXPECT_FALSE(r.view.bar_shown);
    EXPECT_FALSE(r.view.busy);
}

TEST(Iso2Bin, MissingPostgapIsAppendedWithContinuingAddresses) {
    TempDir dir;
    const std::uint32_t n = 4400;  // reaches minute 1 (sector 4350)
    // The descriptor records a volume size of 123 while the file holds 4400 sectors, so 150 zero
    // sectors are added after them.
    test::make_plain_iso(dir / "game.iso", n, 123);
    Bytes iso = test::read_file(dir / "game.iso");
    CommandRun r = run_command(iso2bin, dir, "game.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed);

    Bytes bin = test::read_file(dir / "game.bin");
    ASSERT_EQ(bin.size(), (n + 150ull) * kRawSectorSize);
    for (std::uint64_t s = 0; s < n + 150; ++s) expect_raw_frame(bin, s);
    // Addresses are in BCD with the 150-frame lead. Sector 74 is frame 224, which is 2 s 74 f, so
    // byte 14 is 0x74. Sector 75 is frame 225, or 3 s 0 f. Sector 4350 is frame 4500, or 60 s,
    // which reaches minute 1.
    EXPECT_EQ(raw_sector(bin, 74)[14], 0x74);
    EXPECT_EQ(raw_sector(bin, 75)[13], 0x03);
    EXPECT_EQ(raw_sector(bin, 4350)[12], 0x01);
    for (std::uint64_t s = n; s < n + 150; ++s) EXPECT_EQ(user_data(bin, s), Bytes(kSectorSize, 0)) << s;
    EXPECT_EQ(user_data(bin, 100), iso_sector(iso, 100));

    std::uint8_t expected[8];
    put_u32_both(expected, n + 150);
    // 37736 is 16 × 2352 + 24 + 80: the 8-byte volume size field, at user-data offset 80 of sector
    // 16. It must now hold n + 150.
    EXPECT_EQ(std::memcmp(bin.data() + 37736, expected, 8), 0);
    // Only the volume size differs from the source descriptor.
    Bytes pvd = user_data(bin, 16);
    Bytes src = iso_sector(iso, 16);
    std::memcpy(src.data() + 80, expected, 8);
    EXPECT_EQ(pvd, src);

    EXPECT_EQ(r.view.steps, static_cast<int>(n + 150));
    EXPECT_EQ(r.view.panes[Pane::Bytes], std::to_string((n + 150ull) * 2352) + " bytes");
    // Only PERCENT pane calls are scanned; 13 is the length of "pane PERCENT ", and every value
    // shown must stay within 0 to 100.
    for (const std::string& call : r.view.calls) {
        if (call.rfind("pane PERCENT ", 0) != 0) continue;
        int p = std::stoi(call.substr(13));
        ASSERT_GE(p, 0);
        ASSERT_LE(p, 100);
    }
}

TEST(Iso2Bin, PartialTrailingSectorIsPaddedWithZerosAndLogged) {
    TempDir dir;
    test::make_plain_iso(dir / "odd.iso", 20, 20);
    Bytes iso = test::read_file(dir / "odd.iso");
    // Appending 1000 bytes leaves a 21st sector that is incomplete: 2048 − 1000 = 1048 zero bytes
    // are needed to finish it, the figure the log line reports.
    iso.resize(iso.size() + 1000, 0xEE);
    test::write_file(dir / "odd.iso", iso);
    CommandRun r = run_command(iso2bin, dir, "odd.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    // 21 sectors against a volume size of 20: the postgap follows them.
    const Bytes bin = test::read_file(dir / "odd.bin");
    ASSERT_EQ(bin.size(), (21u + 150u) * kRawSectorSize);
    // User data of frame 20: the first 1000 bytes keep the 0xEE fill and the rest are the added
    // zeros.
    const std::uint8_t* last = bin.data() + 20 * kRawSectorSize + kRawUserDataOffset;
    EXPECT_TRUE(std::all_of(last, last + 1000, [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(std::all_of(last + 1000, last + kSectorSize, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(r.view.log, std::vector<std::string>{dir.folder() + "odd.iso ends 1000 bytes into sector 20; 1048 zero "
                                                                   "bytes were added to complete it"});
}

TEST(Iso2Bin, RefusesImagesWithoutThePs2CdMarksBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::uint64_t offset;
        const char* bytes;
    } cases[] = {{"dvd.iso", kCdXaMarkOffset, "\0\0\0"}, {"psp.iso", kApplicationIdOffset, "PSP"}};
    for (const Case& c : cases) {
        TempDir dir;
        test::make_plain_iso(dir / c.name, 40, 40);
        test::patch(dir / c.name, c.offset, Bytes(c.bytes, c.bytes + 3));
        CommandRun r = run_command(iso2bin, dir, c.name);
        EXPECT_EQ(r.outcome, Outcome::Failed);
        ASSERT_EQ(r.view.messages.size(), 1u);
        EXPECT_EQ(r.view.messages[0], "Code 76 PS2 - invalid PS2 CD iso  file header  " + dir.folder() + c.name);
        // The directory still holds only the input, so the check runs before any output file is
        // created.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    }
    TempDir dir;
    // A five-byte file is too short to hold the marks and gets the same header message.
    test::write_text(dir / "tiny.iso", "short");
    CommandRun r = run_command(iso2bin, dir, "tiny.iso");
    EXPECT_EQ(r.view.messages.at(0), "Code 76 PS2 - invalid PS2 CD iso  file header  " + dir.folder() + "tiny.iso");
}

TEST(Iso2Bin, OpenFailuresNameTheFile) {
    TempDir dir;
    CommandRun missing = run_command(iso2bin, dir, "none.iso");
    // Each open failure carries its own code: 103 for the input, 102 for the CUE and 103a for the
    // BIN, followed by the path and the system error text.
    EXPECT_EQ(missing.view.messages.at(0), "Code 103- Error Opening " + dir.folder() + "none.iso: No such file or directory");

    test::make_plain_iso(dir / "game.iso", 20, 20);
    // A directory in the output's place makes the open fail with "Is a directory" without needing
    // permission tricks.
    fs::create_directory(dir / "game.cue");  // cannot be created as a file
    CommandRun cue = run_command(iso2bin, dir, "game.iso");
    EXPECT_EQ(cue.view.messages.at(0), "Code 102- Error Opening " + dir.folder() + "game.cue: Is a directory");
    EXPECT_TRUE(cue.view.enabled_state(Control::Exit));
    fs::remove(dir / "game.cue");

    fs::create_directory(dir / "game.bin");
    CommandRun bin = run_command(iso2bin, dir, "game.iso");
    EXPECT_EQ(bin.view.messages.at(0), "Code 103a- Error Opening " + dir.folder() + "game.bin: Is a directory");
    // The CUE goes with its BIN: neither is left when the BIN cannot be written.
    EXPECT_FALSE(fs::exists(dir / "game.cue"));
    // Neither the CUE nor its ".part" staging name survives the failed run.
    EXPECT_FALSE(fs::exists(dir / ".game.cue.part"));
    EXPECT_TRUE(bin.view.enabled_state(Control::Exit));
    EXPECT_FALSE(bin.view.bar_shown);
}

TEST(Iso2Bin, AFullDiskIsReportedWithTheFileAndNeverAsDone) {
    TempDir dir;
    test::make_plain_iso(dir / "game.iso", 400, 400);
    Bytes iso = test::read_file(dir / "game.iso");
    // The size limit lives only inside the lambda, so it is lifted before the test reads files
    // back. 400 frames need 940800 bytes, far over the 300 KiB cap, while the input was written
    // before the cap.
    CommandRun r = [&] {
        test::FileSizeLimit limit(300 * 1024);
        return run_command(iso2bin, dir, "game.iso");
    }();
    EXPECT_EQ(r.outcome, Outcome::Failed);
    ASSERT_EQ(r.view.messages.size(), 1u);
    EXPECT_EQ(r.view.messages[0], "Error writing " + dir.folder() + "game.bin: File too large");
    EXPECT_TRUE(r.view.done_message.empty());
    EXPECT_TRUE(r.view.enabled_state(Control::Exit));
    EXPECT_EQ(test::read_file(dir / "game.iso"), iso);
}

TEST(Iso2Bin, RefusesToOverwriteItsInput) {
    TempDir dir;
    // The derived output name equals the input name, so writing would destroy the source; the
    // bytes must be unchanged.
    test::make_plain_iso(dir / "game.bin", 40, 40);  // an ISO misnamed .bin
    Bytes before = test::read_file(dir / "game.bin");
    CommandRun r = run_command(iso2bin, dir, "game.bin");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(test::read_file(dir / "game.bin"), before);
    EXPECT_NE(r.view.messages.at(0).find("is the input file itself"), std::string::npos);
}

// A raw image as iso2bin lays it out, for the bin2iso tests.
Bytes make_bin(std::uint32_t sectors, std::uint8_t mode = 2) {
    // Every frame gets the template, its own address and the given mode byte. User data comes from
    // a seeded pattern, so output can be compared byte for byte; mode 1 is used to build rejected
    // input.
    Bytes bin(static_cast<std::size_t>(sectors) * kRawSectorSize);
    Bytes data = test::pattern(static_cast<std::size_t>(sectors) * kSectorSize, 7);
    for (std::uint32_t n = 0; n < sectors; ++n) {
        std::uint8_t* s = bin.data() + static_cast<std::size_t>(n) * kRawSectorSize;
        init_raw_template(s);
        set_raw_address(s, raw_address(n));
        s[kRawModeOffset] = mode;
        std::memcpy(s + kRawUserDataOffset, data.data() + static_cast<std::size_t>(n) * kSectorSize, kSectorSize);
    }
    return bin;
}

TEST(Bin2Iso, FollowsTheReferenceOrderAndEndsAtRest) {
    TempDir dir;
    test::write_file(dir / "game.bin", make_bin(3));
    CommandRun r = run_command(bin2iso, dir, "game.bin");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    const std::string in = dir.folder() + "game.bin", out = dir.folder() + "new-game.iso";

    // The exact sequence of view calls, from reading the folder through the closing progress_end.
    std::vector<std::string> expected = {"read folder", "read file", "phase Started", "begin_busy", "pane FILE " + in,
                                         "pump", "phase Started"};
    expected.push_back("pane STATUS Converting bin2iso, please Wait");
    expected.push_back("progress_begin 3 pink");
    for (int j = 1; j <= 3; ++j) {
        // Percent is set before each step: with 3 sectors, j*100/3 gives 33, 66 and 100, and bytes
        // grow by 2048 per sector.
        expected.push_back("pane PERCENT " + std::to_string(j * 100 / 3) + "%");
        expected.push_back("step");
        expected.push_back("pane BYTES " + std::to_string(j * 2048) + " bytes");
        expected.push_back("pump");
    }
    expected.push_back("pane FILE " + out);
    expected.push_back("pane STATUS Converted bin2iso done !");
    expected.push_back("complete Conversion bin2iso Done !");
    // end_busy is expected twice, and percent is reset to 0% before the Completed phase.
    expected.push_back("end_busy");
    expected.push_back("accept_drops");
    expected.push_back("end_busy");
    expected.push_back("pane PERCENT 0%");
    expected.push_back("phase Completed");
    expected.push_back("progress_end");
    EXPECT_EQ(r.view.calls, expected);
    EXPECT_EQ(r.view.panes[Pane::Percent], "0%");
    EXPECT_EQ(r.view.panes[Pane::Status], "Converted bin2iso done !");
    EXPECT_EQ(r.view.panes[Pane::Bytes], "6144 bytes");
}

TEST(Bin2Iso, CopiesTheUserDataOfWholeSectors) {
    struct Case {
        std::size_t length;  // bytes of a 4-sector image kept
        std::size_t sectors_out;
    } cases[] = {{4 * 2352, 4}, {2352, 1}, {4 * 2352 - 1, 3}, {16, 0}, {2351, 0}};
    const Bytes full = make_bin(4);
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "disc.image.bin", Bytes(full.begin(), full.begin() + static_cast<long>(c.length)));
        CommandRun r = run_command(bin2iso, dir, "disc.image.bin");
        ASSERT_EQ(r.outcome, Outcome::Completed) << c.length;
        // Only the last extension is removed from "disc.image.bin", so the output is
        // "new-disc.image.iso".
        Bytes iso = test::read_file(dir / "new-disc.image.iso");  // named by the file title
        ASSERT_EQ(iso.size(), c.sectors_out * kSectorSize) << c.length;
        for (std::size_t n = 0; n < c.sectors_out; ++n)
            EXPECT_EQ(std::memcmp(iso.data() + n * kSectorSize, full.data() + n * kRawSectorSize + 24, kSectorSize), 0);
        EXPECT_EQ(r.view.done_message, "Conversion bin2iso Done !");
        EXPECT_EQ(r.view.steps, static_cast<int>(c.sectors_out));
    }
}

TEST(Bin2Iso, RefusesAnythingButMode2AndCreatesNoOutput) {
    Bytes mode1 = make_bin(2, 1);
    Bytes no_sync = make_bin(2);
    // Byte 5 lies inside the 12-byte sync, so zeroing it breaks the sync pattern.
    no_sync[5] = 0;
    // Ten bytes cannot reach the mode byte at offset 15, so the input is refused like mode 1.
    Bytes tiny(10, 0xFF);
    for (const Bytes& input : {mode1, no_sync, tiny}) {
        TempDir dir;
        test::write_file(dir / "game.bin", input);
        CommandRun r = run_command(bin2iso, dir, "game.bin");
        EXPECT_EQ(r.outcome, Outcome::Failed);
        ASSERT_EQ(r.view.messages.size(), 1u);
        EXPECT_EQ(r.view.messages[0], "Error bin image => MODE 2 only !");
        EXPECT_FALSE(fs::exists(dir / "new-game.iso"));
        // Neither the final ISO nor its ".part" staging name may exist after a refusal.
        EXPECT_FALSE(fs::exists(dir / ".new-game.iso.part"));
        EXPECT_EQ(test::read_file(dir / "game.bin"), input);
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
        EXPECT_FALSE(r.view.busy);
    }
}

TEST(Bin2Iso, OpenFailuresNameTheFile) {
    TempDir dir;
    CommandRun missing = run_command(bin2iso, dir, "none.bin");
    // bin2iso uses its own codes: 2011 for the input and 2021 for the output.
    EXPECT_EQ(missing.view.messages.at(0), "Code 2011 - Error Opening " + dir.folder() + "none.bin: No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "new-none.iso"));

    test::write_file(dir / "game.bin", make_bin(2));
    fs::create_directory(dir / "new-game.iso");
    CommandRun out = run_command(bin2iso, dir, "game.bin");
    EXPECT_EQ(out.view.messages.at(0), "Code 2021 - Error Opening " + dir.folder() + "new-game.iso: Is a directory");
    EXPECT_TRUE(out.view.enabled_state(Control::Browse));
}

TEST(Bin2Iso, AFullDiskIsReportedWithTheFile) {
    TempDir dir;
    test::write_file(dir / "game.bin", make_bin(300));
    CommandRun r = [&] {
        // 300 frames give 614400 bytes of ISO data, over the 200 KiB cap, so the write fails part
        // way.
        test::FileSizeLimit limit(200 * 1024);
        return run_command(bin2iso, dir, "game.bin");
    }();
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.view.messages.at(0), "Error writing " + dir.folder() + "new-game.iso: File too large");
    EXPECT_TRUE(r.view.done_message.empty());
}

TEST(Bin2Iso, EmptyBaseNameWritesNewDotIso) {
    TempDir dir;
    // The title of ".bin" is empty, so the output is "new-.iso", holding one 2048-byte sector.
    test::write_file(dir / ".bin", make_bin(1));
    CommandRun r = run_command(bin2iso, dir, ".bin");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    EXPECT_EQ(fs::file_size(dir / "new-.iso"), kSectorSize);
}

// A real image from genisoimage, through iso2bin, read back by bchunk and by
// bin2iso: both give the source bytes.
TEST(RawRoundTrip, GenisoimageImageThroughBchunkAndBin2Iso) {
    TempDir dir;
    fs::create_directories(dir / "tree/DATA/MOVIE");
    test::write_text(dir / "tree/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    test::write_file(dir / "tree/DATA/BIG.BIN", test::pattern(300000, 3));
    test::write_file(dir / "tree/DATA/MOVIE/M.PSS", test::pattern(2049, 4));
    // BIG.BIN (300000 bytes) and M.PSS (2049 bytes) are not multiples of 2048, so their last
    // sectors are only partly filled.
    test::make_iso(dir / "tree", dir / "game.iso");
    Bytes iso = test::read_file(dir / "game.iso");
    // genisoimage records the file's own length as the volume size.
    ASSERT_EQ(get_u32_le(iso.data() + kVolumeSizeOffset), iso.size() / kSectorSize);

    CommandRun r = run_command(iso2bin, dir, "game.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    // The volume size matches the file, so no postgap is added, and bchunk's first track,
    // back01.iso, must equal the source ISO. This needs bchunk on the PATH.
    test::run("cd '" + dir.path().string() + "' && bchunk game.bin game.cue back >/dev/null");
    EXPECT_EQ(test::read_file(dir / "back01.iso"), iso);

    // bin2iso reads the same BIN and must give the same bytes as bchunk.
    CommandRun b = run_command(bin2iso, dir, "game.bin");
    ASSERT_EQ(b.outcome, Outcome::Completed);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);
}

}  // namespace
}  // namespace redisc
