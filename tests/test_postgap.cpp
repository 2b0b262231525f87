/*
 * Runs check_postgap and add_postgap through run_command against a RecordingView that logs each
 * view call as a string, and checks both the image bytes and the order of those calls. Images come
 * from genisoimage, a real CD tree or a UDF bridge DVD, or from make_plain_iso with a chosen
 * sector count and recorded volume size, plus patched kind bytes. The expected append is 150
 * sectors opening with "postgap" and otherwise zero, plus one UDF anchor sector for DVD kinds,
 * with the volume size, held in both byte orders, written last. check_postgap leaves an image
 * whose volume size matches its sector count alone; add_postgap appends regardless; PSP images
 * stay untouched.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "frame/conversion_context.h"
#include "platform/sector.h"
#include "postgap/postgap.h"
#include "support/fixtures.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::CommandRun;
using test::run_command;
using test::TempDir;
namespace fs = std::filesystem;

// 150 sectors of 2048 bytes: 307200 bytes, the growth of a CD-kind image per append.
constexpr std::uint64_t kPostgapBytes = 150 * 2048;

// Reads up to n bytes at offset; the result is cut to what was read, so a read past the end gives
// fewer bytes or none, and callers check the size.
Bytes read_at(const fs::path& path, std::uint64_t offset, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes out(n);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

// The volume size in both byte orders; the test fails when they disagree.
std::uint32_t volume_size(const fs::path& image) {
    // Eight bytes: the little-endian copy, then the big-endian one. A short read fails the test
    // and returns 0.
    Bytes field = read_at(image, kVolumeSizeOffset, 8);
    EXPECT_EQ(field.size(), 8u);
    if (field.size() != 8) return 0;
    const std::uint32_t le = get_u32_le(field.data());
    EXPECT_EQ(get_u32_be(field.data() + 4), le) << "big-endian copy of the volume size";
    return le;
}

// A real PS2 CD image from genisoimage, which pads it with 150 sectors and
// records them in the volume size, so its postgap is already there.
void make_complete_cd(const TempDir& dir, const std::string& name) {
    fs::create_directories(dir / "tree/DATA");
    test::write_file(dir / "tree/SYSTEM.CNF", test::pattern(300, 3));
    test::write_file(dir / "tree/DATA/BIG.BIN", test::pattern(70000, 4));
    test::make_iso(dir / "tree", dir / name);
}

// A PS2 CD image of `sectors` sectors with the given volume size.
void make_cd(const fs::path& image, std::uint32_t sectors, std::uint32_t volume) {
    // The recorded volume size is `volume` while the file has `sectors` sectors; with the
    // system-identifier character set to 'L' the tests expect a CD kind.
    test::make_plain_iso(image, sectors, volume);
    test::patch(image, kSystemIdCharOffset, "L");
}

// A real UDF bridge image of a PS2 DVD: system identifier "PLAYSTATION", no
// CD-XA mark, so 0x00 at 33792.
void make_dvd(const TempDir& dir, const std::string& name) {
    fs::create_directories(dir / "dvdtree");
    test::write_file(dir / "dvdtree/SLUS_000.00", test::pattern(50000, 5));
    // The paths are single-quoted for the shell; the image gets the name the test asks for.
    test::run("genisoimage -quiet -udf -sysid PLAYSTATION -o '" + (dir / name).string() + "' '" +
              (dir / "dvdtree").string() + "'");
}

// CRC of ECMA-167 descriptors (x^16 + x^12 + x^5 + 1, initial value 0).
std::uint16_t udf_crc(const std::uint8_t* p, std::size_t n) {
    // Bitwise and most significant bit first: each byte is XORed into the high half, then eight
    // shifts, XORing 0x1021 in whenever bit 15 was set before the shift.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

std::vector<std::string> percent_panes(const RecordingView& view) {
    std::vector<std::string> out;
    for (const std::string& call : view.calls)
        if (call.rfind("pane PERCENT ", 0) == 0) out.push_back(call.substr(13));
    return out;
}

// The calls after `from` (exclusive).
std::vector<std::string> calls_after(const RecordingView& view, const std::string& from) {
    // index_of gives -1 when the call is absent; the test then fails and an empty list comes back.
    int at = view.index_of(from);
    EXPECT_GE(at, 0) << from;
    if (at < 0) return {};
    return std::vector<std::string>(view.calls.begin() + at + 1, view.calls.end());
}

// Makes a file immutable for the life of the object, so even root cannot
// open it for writing; ok() is false where the file system refuses.
class Immutable {
public:
    explicit Immutable(fs::path path) : path_(std::move(path)) {
        // chattr's error output is silenced and ok_ is set only on a zero exit, so a file system
        // or user that refuses leaves the file as it was.
        ok_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        // Cleared only when set, so the TempDir can delete the file again.
        if (ok_) std::system(("chattr -i '" + path_.string() + "'").c_str());
    }
    bool ok() const { return ok_; }

private:
    fs::path path_;
    bool ok_ = false;
};

TEST(PostgapKind, DecidedByTheSystemCharacterAndTheXaMark) {
    struct Case {
        std::uint8_t system_char, xa_mark;
        ImageKind kind;
    } cases[] = {
        {0x53, 0x43, ImageKind::PspUmd}, {0x4C, 0x43, ImageKind::Ps2Cd},  {0x4C, 0x00, ImageKind::Ps2Dvd},
        {0x4C, 0x20, ImageKind::Ps2Dvd}, {0x53, 0x00, ImageKind::Ps2Dvd}, {0x49, 0x43, ImageKind::Ps2Dvd},
    };
    // Of the pairs shown, 'S' (0x53) with mark 0x43 is a PSP UMD and 'L' (0x4C) with 0x43 a PS2
    // CD; every other pair, 'S' without the mark included, is taken for a PS2 DVD.
    for (const Case& c : cases)
        EXPECT_EQ(image_kind(c.system_char, c.xa_mark), c.kind) << int(c.system_char) << " " << int(c.xa_mark);
}

TEST(PostgapAnchor, IsAUdfAnchorPointerWithAMatchingCrc) {
    // 0x01020304 has four different bytes, so the order they land in at byte 12 shows; the DVD
    // test reads that field back as little-endian.
    const auto sector = dvd_anchor_sector(0x01020304);
    const std::uint8_t head[] = {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0xB5, 0xF0, 0x07,
                                 0x04, 0x03, 0x02, 0x01, 0x00, 0x80, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
                                 0x00, 0x80, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(sector.data(), head, sizeof head), 0);
    // The CRC is taken over bytes 16 to 2047, 2032 of them, and must give 0xB51E.
    EXPECT_EQ(udf_crc(sector.data() + 16, 2032), 0xB51E);
    EXPECT_TRUE(std::all_of(sector.begin() + 32, sector.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(CheckPostgap, CompleteImageGetsTheVerdictAndOffersTheForcedAppend) {
    TempDir dir;
    make_complete_cd(dir, "game.iso");
    const Bytes before = test::read_file(dir / "game.iso");
    // Precondition: genisoimage's volume size already equals the file's sector count, so
    // check_postgap must find nothing to add.
    ASSERT_EQ(volume_size(dir / "game.iso"), before.size() / 2048);

    CommandRun r = run_command(check_postgap, dir, "game.iso");
    EXPECT_EQ(r.outcome, Outcome::Completed);
    // The verdict leaves the image byte for byte as it was.
    EXPECT_EQ(test::read_file(dir / "game.iso"), before);
    const std::string verdict = "This is PS2 CD/DVDRIP iso image file ,already Write a postgap " + dir.folder() + "game.iso";
    // The verdict is the only message, and it names the full path.
    ASSERT_EQ(r.view.messages, std::vector<std::string>{verdict});
    EXPECT_TRUE(r.view.done_message.empty());  // a plain message: no sound, no done text

    const std::vector<std::string> tail{"end_busy", "accept_drops", "phase Present", "progress_end"};
    // After the verdict: busy ends, drops are accepted again, the phase becomes Present and the
    // bar is ended, in that order.
    EXPECT_EQ(calls_after(r.view, "message " + verdict), tail);
    // The 150-step green bar is set up before the view goes busy.
    EXPECT_LT(r.view.index_of("progress_begin 150 green"), r.view.index_of("begin_busy"));
    EXPECT_EQ(r.view.calls.at(2), "pane STATUS checking ISO postgap, please Wait");
    EXPECT_EQ(r.view.steps, 0);
    // After a "present" verdict the forced append is offered and the check itself is disabled.
    EXPECT_TRUE(r.view.enabled_state(Control::AddPostgap));
    EXPECT_FALSE(r.view.enabled_state(Control::CheckPostgap));
    EXPECT_FALSE(r.view.busy);
    EXPECT_FALSE(r.view.bar_shown);
}

TEST(CheckPostgap, ShortCdImageGetsItsPostgapAndThenTheVerdict) {
    TempDir dir;
    const std::uint32_t n = 300;
    // 300 sectors recording 150: check_postgap appends 150 sectors, giving 450 sectors and a
    // volume size of 450.
    make_cd(dir / "short.iso", n, n - 150);
    const Bytes before = test::read_file(dir / "short.iso");

    CommandRun r = run_command(check_postgap, dir, "short.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
    const Bytes after = test::read_file(dir / "short.iso");
    // 300 × 2048 + 307200 = 921600 bytes.
    ASSERT_EQ(after.size(), before.size() + kPostgapBytes);
    EXPECT_EQ(std::string(after.begin() + before.size(), after.begin() + before.size() + 7), "postgap");
    EXPECT_TRUE(std::all_of(after.begin() + before.size() + 7, after.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(volume_size(dir / "short.iso"), n + 150);
    // Nothing else of the image changed.
    Bytes head(after.begin(), after.begin() + before.size());
    // The original volume size is copied back into the head, so the comparison covers every byte
    // but the one field meant to change.
    std::memcpy(head.data() + kVolumeSizeOffset, before.data() + kVolumeSizeOffset, 8);
    EXPECT_EQ(head, before);

    const std::string path = dir.folder() + "short.iso";
    EXPECT_EQ(r.view.done_message, "checking [cd] ISO done added postgap!");
    EXPECT_EQ(r.view.panes[Pane::Status], "checking [cd] ISO done added postgap!");
    EXPECT_EQ(r.view.panes[Pane::File], path);
    // One bar step per appended sector.
    EXPECT_EQ(r.view.steps, 150);
    EXPECT_FALSE(r.view.enabled_state(Control::AddPostgap));
    EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    EXPECT_FALSE(r.view.bar_shown);
    EXPECT_FALSE(r.view.busy);
    const std::vector<std::string> tail{"pane PERCENT 0%", "end_busy", "accept_drops", "phase Completed", "progress_end"};
    EXPECT_EQ(calls_after(r.view, "end_busy"), tail);  // finish's end_busy, then the end steps
    // The file pane is set before the completion is shown.
    EXPECT_LT(r.view.index_of("pane FILE " + path), r.view.index_of("complete checking [cd] ISO done added postgap!"));

    // Each appended sector: its percent, one bar step, one pump.
    const int first = r.view.index_of("pane PERCENT 0%");
    ASSERT_GE(first, 0);
    // From the first "0%", calls come in triples per sector, the percent being k × 100 / 150
    // rounded down: k = 1 gives 0%, so that first "0%" is the first sector's; k = 2 gives 1%, k =
    // 150 gives 100%.
    for (int k = 1; k <= 150; ++k) {
        const std::size_t at = static_cast<std::size_t>(first + 3 * (k - 1));
        ASSERT_EQ(r.view.calls.at(at), "pane PERCENT " + std::to_string(k * 100 / 150) + "%") << k;
        ASSERT_EQ(r.view.calls.at(at + 1), "step") << k;
        ASSERT_EQ(r.view.calls.at(at + 2), "pump") << k;
    }
    const std::vector<std::string> percents = percent_panes(r.view);
    // 150 sector percents plus the final reset to 0%.
    ASSERT_EQ(percents.size(), 151u);
    EXPECT_EQ(percents[149], "100%");
    EXPECT_EQ(percents[150], "0%");

    // The volume size now matches, so a second check gives the verdict and leaves the file as the
    // first run left it.
    CommandRun again = run_command(check_postgap, dir, "short.iso");
    EXPECT_EQ(again.view.messages,
              std::vector<std::string>{"This is PS2 CD/DVDRIP iso image file ,already Write a postgap " + path});
    EXPECT_EQ(test::read_file(dir / "short.iso"), after);
    EXPECT_TRUE(again.view.enabled_state(Control::AddPostgap));
}

TEST(CheckPostgap, DvdAndUnknownKindsGetThePostgapAndTheAnchor) {
    struct Case {
        const char* name;
        std::uint64_t offset;  // a byte patched into the real DVD image
        std::uint8_t value;
    } cases[] = {
        {"dvd.iso", kCdXaMarkOffset, 0x00},       // as genisoimage leaves it
        {"odd-xa.iso", kCdXaMarkOffset, 0x20},    // neither CD nor DVD mark
        {"odd-sys.iso", kSystemIdCharOffset, 'X'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_dvd(dir, c.name);
        test::patch(dir / c.name, c.offset, Bytes{c.value});
        // n is taken before the volume size is zeroed; with a volume size that does not match,
        // check_postgap appends.
        const std::uint64_t n = fs::file_size(dir / c.name) / 2048;
        test::patch(dir / c.name, kVolumeSizeOffset, Bytes(8, 0));  // a volume size that differs
        const Bytes before = test::read_file(dir / c.name);

        CommandRun r = run_command(check_postgap, dir, c.name);
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
        EXPECT_EQ(r.view.done_message, "checking [dvd] ISO done added postgap!");
        const Bytes after = test::read_file(dir / c.name);
        // 150 postgap sectors and one anchor: n + 151 sectors.
        ASSERT_EQ(after.size(), (n + 151) * 2048);
        EXPECT_EQ(std::string(after.begin() + n * 2048, after.begin() + n * 2048 + 7), "postgap");
        EXPECT_TRUE(std::all_of(after.begin() + n * 2048 + 7, after.begin() + (n + 150) * 2048,
                                [](std::uint8_t b) { return b == 0; }));
        // The anchor fills sector n + 150 and records its own sector number at byte 12.
        const auto anchor = dvd_anchor_sector(static_cast<std::uint32_t>(n + 150));
        EXPECT_TRUE(std::equal(anchor.begin(), anchor.end(), after.begin() + (n + 150) * 2048));
        EXPECT_EQ(get_u32_le(after.data() + (n + 150) * 2048 + 12), n + 150);
        // The volume size counts the anchor too: n + 151.
        EXPECT_EQ(volume_size(dir / c.name), n + 151);
        // From byte 32856 = 16 × 2048 + 88 on, the original bytes are still there.
        EXPECT_TRUE(std::equal(before.begin() + 32856, before.end(), after.begin() + 32856));

        CommandRun again = run_command(check_postgap, dir, c.name);
        EXPECT_EQ(again.view.messages, std::vector<std::string>{"This is PS2 DVD iso  image file ,already Write a postgap " +
                                                                 dir.folder() + c.name});
        EXPECT_EQ(fs::file_size(dir / c.name), after.size());
        // As after a CD verdict, the forced append is offered again.
        EXPECT_TRUE(again.view.enabled_state(Control::AddPostgap));
    }
}

TEST(Postgap, PspImageIsNeverTouched) {
    for (auto command : {check_postgap, add_postgap}) {
        TempDir dir;
        make_complete_cd(dir, "psp.iso");
        // The 'S' character makes this image a PSP kind; the zeroed volume size means any other
        // kind would be appended to.
        test::patch(dir / "psp.iso", kSystemIdCharOffset, "S");
        test::patch(dir / "psp.iso", kVolumeSizeOffset, Bytes(8, 0));  // would be appended to otherwise
        const Bytes before = test::read_file(dir / "psp.iso");
        CommandRun r = run_command(command, dir, "psp.iso");
        // Both commands end with the PSP message, not an error and not a done text.
        EXPECT_EQ(r.outcome, Outcome::Completed);
        EXPECT_EQ(r.view.messages, std::vector<std::string>{
                                       "This is PSP UMD iso image file ,doesn't needed to Write a postgap " +
                                       dir.folder() + "psp.iso"});
        EXPECT_TRUE(r.view.done_message.empty());
        EXPECT_EQ(test::read_file(dir / "psp.iso"), before);
        EXPECT_FALSE(r.view.enabled_state(Control::AddPostgap));
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
        EXPECT_FALSE(r.view.bar_shown);
        // No busy state is entered at all, unlike the verdict on a complete CD.
        EXPECT_EQ(r.view.index_of("begin_busy"), -1);
    }
}

TEST(AddPostgap, AppendsEvenWhenPresentAndTwiceOnTwoRuns) {
    TempDir dir;
    make_complete_cd(dir, "game.iso");
    const std::uint64_t a0 = fs::file_size(dir / "game.iso") / 2048;

    // add_postgap on an image whose postgap is already there appends anyway.
    CommandRun first = run_command(add_postgap, dir, "game.iso", [](RecordingView& v) {
        v.enabled[Control::AddPostgap] = true;  // as the verdict left it
    });
    ASSERT_EQ(first.outcome, Outcome::Completed) << first.view.messages.at(0);
    EXPECT_EQ(first.view.calls.at(2), "pane STATUS adding ISO postgap, please Wait");
    EXPECT_EQ(first.view.done_message, "[cd] ISO done added postgap!");
    EXPECT_EQ(first.view.panes[Pane::Status], "[cd] ISO done added postgap!");
    EXPECT_EQ(first.view.panes[Pane::Percent], "0%");
    EXPECT_FALSE(first.view.enabled_state(Control::AddPostgap));
    // Forced or not, 150 sectors mean 150 steps.
    EXPECT_EQ(first.view.steps, 150);
    EXPECT_EQ(percent_panes(first.view).at(149), "100%");
    // add_postgap's end steps differ from check_postgap's: the phase comes before drops are
    // accepted.
    const std::vector<std::string> tail{"pane PERCENT 0%", "end_busy", "phase Completed", "accept_drops", "progress_end"};
    EXPECT_EQ(calls_after(first.view, "end_busy"), tail);
    EXPECT_EQ(volume_size(dir / "game.iso"), a0 + 150);

    CommandRun second = run_command(add_postgap, dir, "game.iso");
    ASSERT_EQ(second.outcome, Outcome::Completed);
    const Bytes after = test::read_file(dir / "game.iso");
    // Two runs, two postgaps: a0 + 300 sectors, each block opening with its own marker.
    ASSERT_EQ(after.size(), (a0 + 300) * 2048);
    for (std::uint64_t start : {a0, a0 + 150})
        EXPECT_EQ(std::string(after.begin() + start * 2048, after.begin() + start * 2048 + 7), "postgap") << start;
    EXPECT_EQ(volume_size(dir / "game.iso"), a0 + 300);
}

TEST(AddPostgap, DvdGrowsBy151SectorsEachRun) {
    TempDir dir;
    make_dvd(dir, "dvd.iso");
    const std::uint64_t a0 = fs::file_size(dir / "dvd.iso") / 2048;
    for (std::uint64_t run = 1; run <= 2; ++run) {
        CommandRun r = run_command(add_postgap, dir, "dvd.iso");
        ASSERT_EQ(r.outcome, Outcome::Completed);
        EXPECT_EQ(r.view.done_message, "[dvd] ISO done added postgap!");
        // Each run adds 150 postgap sectors and one anchor: a0 + 151, then a0 + 302.
        const std::uint64_t a = a0 + 151 * run;
        ASSERT_EQ(fs::file_size(dir / "dvd.iso"), a * 2048);
        EXPECT_EQ(volume_size(dir / "dvd.iso"), a);
        // The last sector is the new anchor, recording a − 1, its own sector number.
        EXPECT_EQ(get_u32_le(read_at(dir / "dvd.iso", (a - 1) * 2048 + 12, 4).data()), a - 1);
    }
}

TEST(Postgap, OpenFailuresLeaveTheImageAlone) {
    struct Case {
        void (*command)(ConversionContext&);
    } cases[] = {{check_postgap}, {add_postgap}};
    // Each command on a missing file and on a file too short to be an image.
    for (const Case& c : cases) {
        TempDir dir;
        CommandRun missing = run_command(c.command, dir, "none.iso");
        EXPECT_EQ(missing.outcome, Outcome::Failed);
        EXPECT_EQ(missing.view.messages, std::vector<std::string>{"Code 401 - Error Opening " + dir.folder() + "none.iso: No such file or directory"});
        EXPECT_TRUE(missing.view.enabled_state(Control::Browse));
        EXPECT_FALSE(missing.view.enabled_state(Control::AddPostgap));
        // Opening does not create the missing file.
        EXPECT_FALSE(fs::exists(dir / "none.iso"));

        // Too short to hold a volume descriptor: no kind is guessed, nothing appended.
        test::write_file(dir / "tiny.iso", test::pattern(20000));
        // 20000 bytes end before sector 16, which starts at byte 16 × 2048 = 32768.
        CommandRun tiny = run_command(c.command, dir, "tiny.iso");
        EXPECT_EQ(tiny.outcome, Outcome::Failed);
        EXPECT_EQ(tiny.view.messages.at(0),
                  "Error: " + dir.folder() +
                      "tiny.iso is not an ISO image: no ISO 9660 primary volume descriptor at sector 16 (the file has "
                      "20000 bytes); the postgap commands change ISO images only, and the file was left as it was");
        EXPECT_EQ(fs::file_size(dir / "tiny.iso"), 20000u);
    }
}

TEST(Postgap, ReadOnlyImageIsRefusedAndUntouched) {
    TempDir dir;
    make_cd(dir / "locked.iso", 100, 10);
    const Bytes before = test::read_file(dir / "locked.iso");
    Immutable lock(dir / "locked.iso");
    // Without permission for chattr the file cannot be made read-only, so the test is skipped.
    if (!lock.ok()) GTEST_SKIP() << "chattr +i refused here";
    for (auto command : {check_postgap, add_postgap}) {
        CommandRun r = run_command(command, dir, "locked.iso");
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.view.messages, std::vector<std::string>{"Code 401 - Error Opening " + dir.folder() +
                                                                   "locked.iso: Operation not permitted"});
        // The refusal comes at open, before the bar is set up.
        EXPECT_EQ(r.view.index_of("progress_begin 150 green"), -1);
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    }
    EXPECT_EQ(test::read_file(dir / "locked.iso"), before);
}

TEST(Postgap, AFullDiskIsReportedWithTheFileAndNeverAsDone) {
    for (auto command : {check_postgap, add_postgap}) {
        TempDir dir;
        make_cd(dir / "game.iso", 200, 50);
        const std::uint64_t length = 200 * 2048;
        CommandRun r = [&] {
            // The limit allows 100 sectors past the 200 already there: 100 steps succeed and the
            // 101st write fails. The lambda ends the limit before the checks read the file.
            test::FileSizeLimit limit(length + 100 * 2048);
            return run_command(command, dir, "game.iso");
        }();
        EXPECT_EQ(r.outcome, Outcome::Failed);
        // The system's reason is shown with the path, and the outcome is a failure rather than
        // done.
        EXPECT_EQ(r.view.messages, std::vector<std::string>{"Error writing " + dir.folder() + "game.iso: File too large"});
        EXPECT_TRUE(r.view.done_message.empty());
        EXPECT_EQ(r.view.steps, 100);
        EXPECT_EQ(volume_size(dir / "game.iso"), 50u);  // the descriptor is written last
        EXPECT_FALSE(r.view.bar_shown);
        EXPECT_FALSE(r.view.busy);
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
        EXPECT_FALSE(r.view.enabled_state(Control::AddPostgap));
    }
}

// Sparse images: positions past 4 GiB, and sector counts past 32 bits.
TEST(CheckPostgap, ImagesBeyond4GiBUse64BitPositions) {
    TempDir dir;
    make_cd(dir / "big.iso", 40, 40);
    // 5 × 2^30 + 2048 bytes = 2621441 sectors, while the volume size still says 40, so a postgap
    // is appended.
    const std::uint64_t length = (5ull << 30) + 2048;
    std::error_code ec;
    fs::resize_file(dir / "big.iso", length, ec);
    if (ec) GTEST_SKIP() << "no sparse 5 GiB file here: " << ec.message();

    CommandRun r = run_command(check_postgap, dir, "big.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
    EXPECT_EQ(fs::file_size(dir / "big.iso"), length + kPostgapBytes);
    const Bytes marker = read_at(dir / "big.iso", length, 8);
    // Eight bytes: the marker and the first zero after it.
    EXPECT_EQ(std::string(marker.begin(), marker.end()), std::string("postgap\0", 8));
    // 2621441 + 150 = 2621591.
    EXPECT_EQ(volume_size(dir / "big.iso"), length / 2048 + 150);
}

TEST(CheckPostgap, SectorCountBeyond32BitsIsRefusedNotTruncated) {
    TempDir dir;
    make_cd(dir / "huge.iso", 40, 40);
    // 2^32 + 40 sectors: cut to 32 bits the count would equal the volume size.
    const std::uint64_t length = ((1ull << 32) + 40) * 2048;
    std::error_code ec;
    fs::resize_file(dir / "huge.iso", length, ec);
    if (ec) GTEST_SKIP() << "no sparse 8 TiB file here: " << ec.message();

    CommandRun r = run_command(check_postgap, dir, "huge.iso");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    ASSERT_EQ(r.view.messages.size(), 1u);
    EXPECT_EQ(r.view.messages[0], "Error: " + dir.folder() + "huge.iso" +
                                      " has too many sectors for a postgap; its volume size would not fit in 32 bits");
    // Refused before anything is written: the size and the recorded volume size of 40 stay as they
    // were.
    EXPECT_EQ(fs::file_size(dir / "huge.iso"), length);
    EXPECT_EQ(volume_size(dir / "huge.iso"), 40u);
}

}  // namespace
}  // namespace redisc
