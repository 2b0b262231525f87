/*
 * Tests the free-space report: the wording of its two lines, how the mount table is searched for
 * the volume holding a path, which byte count counts as available, and check_hdd_space run from
 * end to end. The report works on the current folder, so the end-to-end tests change the process's
 * current directory and set it back afterwards. They check the report's lines against findmnt's
 * answer for the same folder. Each ConversionContext writes to a RecordingView, whose `log`
 * collects the lines.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "frame/conversion_context.h"
#include "frame/hdd_space.h"
#include "platform/disk_space.h"
#include "support/fixtures.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs the report with `folder` as the current directory, then goes back.
RecordingView report_in(const fs::path& folder, int runs, Outcome* outcome = nullptr) {
    // The current directory is process-wide, so it is saved here and set back before returning;
    // otherwise later tests would run inside the temporary folder.
    const fs::path back = fs::current_path();
    RecordingView view("", "");
    // A line already in the log shows that the report appends rather than clears.
    view.log_line("earlier line");
    fs::current_path(folder);
    for (int i = 0; i < runs; ++i) {
        // A new context per run on one shared view, so the runs' lines pile up and `outcome` ends
        // as the last run's.
        ConversionContext ctx(view);
        check_hdd_space(ctx);
        if (outcome) *outcome = ctx.outcome();
    }
    fs::current_path(back);
    return view;
}

// What findmnt, an independent reader of the mount table, says of a folder.
std::pair<std::string, std::string> findmnt(const fs::path& folder) {
    // -n drops the header and -T finds the mount holding the folder. The folder is wrapped in
    // single quotes for the shell.
    std::FILE* p = ::popen(("findmnt -n -o TARGET,FSTYPE -T '" + folder.string() + "'").c_str(), "r");
    // Returns an empty pair when findmnt cannot run or prints nothing; the caller skips on an
    // empty target.
    if (!p) return {};
    char line[4096] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    if (!got) return {};
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // The type is the last word, and the target may hold blanks and column padding. So the text is
    // split at its last blank and the target is trimmed: "/tmp   tmpfs" gives "/tmp" and "tmpfs".
    const std::size_t blank = text.find_last_of(' ');
    std::string target = text.substr(0, blank);
    while (!target.empty() && target.back() == ' ') target.pop_back();
    return {target, text.substr(blank + 1)};
}

// Free bytes are rounded down to whole KiB, and the blank after "(" is kept. So 123456789 becomes
// 120563 × 1024 = 123456512, and 1023 becomes 0.
TEST(HddSpace, LinesKeepTheirBlanksAndRoundDownToWholeKiB) {
    struct Case {
        const char* drive;
        std::uint64_t free;
        const char* line;
    } cases[] = {
        {"C:", 1073741824, "Free Space: [ Local Disk ( C:) = 1073741824 bytes ]"},
        {"/", 123456789, "Free Space: [ Local Disk ( /) = 123456512 bytes ]"},
        {"/mnt/data", 1023, "Free Space: [ Local Disk ( /mnt/data) = 0 bytes ]"},
        // 5 TiB and a bit: more KiB than 32 bits hold.
        {"/srv", (5ull << 40) + 1500, "Free Space: [ Local Disk ( /srv) = 5497558139904 bytes ]"},
    };
    for (const Case& c : cases) EXPECT_EQ(free_space_line(c.drive, c.free), c.line);
    EXPECT_EQ(file_system_line(std::string("ext4")), "File system: [ ext4 ]");
    // With no file-system type, the line becomes the failure text.
    EXPECT_EQ(file_system_line(std::nullopt), "Failed to retrieve drive information");
}

TEST(HddSpace, MountTableLookupTakesTheInnermostTopMount) {
    // The table uses the mountinfo layout. The mount point is the fifth field, the file-system
    // type follows the "-" separator after any optional fields, and a blank inside a path is
    // written as \040.
    const std::string table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 253:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "40 27 8:17 / /mnt/data rw,relatime - xfs /dev/sdb1 rw\n"
        "41 27 8:18 / /mnt/data2 rw - vfat /dev/sdb2 rw,fmask=0022\n"
        "42 40 0:30 / /mnt/data/my\\040disk rw shared:5 master:2 - tmpfs tmpfs rw\n"
        "43 40 0:31 / /mnt/data rw - btrfs /dev/sdc rw\n";
    // The innermost mount is the longest mount point that is a prefix of the path at a component
    // boundary. So "/mnt/data2/x" does not match "/mnt/data", and "my diskette" does not match "my
    // disk". Of two lines with the same mount point, the later one wins.
    struct Case {
        const char* path;
        const char* mount_point;
        const char* type;
    } cases[] = {
        {"/home/user", "/", "ext4"},
        {"/", "/", "ext4"},
        {"/mnt/data2/x", "/mnt/data2", "vfat"},
        {"/mnt/data/x", "/mnt/data", "btrfs"},  // mounted over the xfs one
        {"/mnt/data/my disk/games", "/mnt/data/my disk", "tmpfs"},
        {"/mnt/data/my diskette", "/mnt/data", "btrfs"},
    };
    for (const Case& c : cases) {
        std::optional<VolumeInfo> v = find_mount(table, c.path);
        ASSERT_TRUE(v) << c.path;
        EXPECT_EQ(v->mount_point, c.mount_point) << c.path;
        EXPECT_EQ(v->type, c.type) << c.path;
    }
    // An empty table, or one with no readable line, yields no volume.
    EXPECT_FALSE(find_mount("", "/home"));
    EXPECT_FALSE(find_mount("garbage line\n", "/home"));
}

// f_bfree also counts the blocks kept for root, while f_bavail counts only what an ordinary user
// may write; available_bytes must follow f_bavail.
TEST(HddSpace, AvailableBytesAreWhatTheUserCanWriteNotTheBlocksKeptForRoot) {
    TempDir dir;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
    const std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    std::optional<std::uint64_t> got = available_bytes(dir.path().string());
    ASSERT_TRUE(got);
    // Other writers move the figure a little; the reserved blocks are far more.
    const std::uint64_t slack = 64ull << 20;
    EXPECT_LE(*got, available + slack);
    EXPECT_GE(*got + slack, available);
    // Only when the reserve is well above that room can the two figures be told apart.
    if (free - available > 2 * slack) {
        EXPECT_LT(*got + slack, free);
    }
    // A path that does not exist gives no figure.
    EXPECT_FALSE(available_bytes((dir / "missing").string()));
}

// Each run appends a Free Space line and a File system line, so with the earlier line there are
// five.
TEST(HddSpace, TwoRunsAppendFourLinesForTheCurrentVolume) {
    TempDir dir;
    const auto [target, type] = findmnt(dir.path());
    // Without findmnt's answer there is nothing to compare against.
    if (target.empty()) GTEST_SKIP() << "findmnt gave nothing";
    Outcome outcome = Outcome::Running;
    RecordingView view = report_in(dir.path(), 2, &outcome);
    EXPECT_EQ(outcome, Outcome::Completed);
    ASSERT_EQ(view.log.size(), 5u);
    EXPECT_EQ(view.log[0], "earlier line");
    // Entries 1 and 3 are the two free-space lines, each followed by its file-system line.
    for (std::size_t i : {1u, 3u}) {
        const std::string head = "Free Space: [ Local Disk ( " + target + ") = ";
        ASSERT_EQ(view.log[i].rfind(head, 0), 0u) << view.log[i];
        const std::string tail = " bytes ]";
        ASSERT_GT(view.log[i].size(), head.size() + tail.size());
        ASSERT_EQ(view.log[i].substr(view.log[i].size() - tail.size()), tail);
        // The digits after the fixed head are parsed; stoull stops at the blank before "bytes".
        const std::uint64_t bytes = std::stoull(view.log[i].substr(head.size()));
        EXPECT_EQ(bytes % 1024, 0u);
        EXPECT_EQ(view.log[i + 1], "File system: [ " + type + " ]");
    }
    // Nothing but the log: no message, pane or button.
    for (const std::string& call : view.calls) EXPECT_EQ(call.rfind("log ", 0), 0u) << call;
}

// The process stands in a folder that is then removed, so neither free space nor drive information
// can be read. The report logs both failure lines and ends Failed.
TEST(HddSpace, AVanishedCurrentFolderGivesTheFailureLines) {
    TempDir dir;
    fs::create_directory(dir / "gone");
    const fs::path back = fs::current_path();
    fs::current_path(dir / "gone");
    fs::remove(dir / "gone");
    RecordingView view("", "");
    ConversionContext ctx(view);
    check_hdd_space(ctx);
    // The directory is set back before the checks run.
    fs::current_path(back);
    EXPECT_EQ(view.log, (std::vector<std::string>{"Failed to retrieve free space", "Failed to retrieve drive information"}));
    EXPECT_EQ(ctx.outcome(), Outcome::Failed);
}

}  // namespace
}  // namespace redisc
