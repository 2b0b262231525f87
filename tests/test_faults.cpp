// Fault campaign: every command that writes meets a full disk (a file-size
// limit and a really full tmpfs), an input it cannot open, a read that fails
// midway, a read-only output folder and an input that shrinks while it is
// read; info and verify, which only read, meet the faults of reading. Each
// must end through its failure path with a message naming the file, never
// with its done message, leave the window at rest, and leave the inputs it
// only reads as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "frame/conversion_context.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/images.h"
#include "support/iso_tree.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
using test::expand;
namespace fs = std::filesystem;

// A RecordingView that runs `action` once, on the `after`-th pump counted
// from the moment the FILE pane shows `when_file_shows` (from the start when
// empty): the point where the command is in the middle of its reading.
class FaultView : public RecordingView {
public:
    using RecordingView::RecordingView;

    bool pump_messages() override {
        bool result = RecordingView::pump_messages();
        if (!fired && action && (when_file_shows.empty() || panes[Pane::File].find(when_file_shows) != std::string::npos) &&
            ++counted >= after) {
            fired = true;
            action();
        }
        return result;
    }

    std::function<void()> action;
    std::string when_file_shows;
    int after = 3;
    int counted = 0;
    bool fired = false;
};

// What a command needs in its folder, and what it must leave alone.
struct Inputs {
    std::string file;                    // the name in the window's file field
    std::vector<std::string> read_only;  // files the command only reads
    std::string streamed;                // the file it reads while writing
    std::uint64_t shrink_to = 0;         // the length it is cut to midway
    std::string when_file_shows;         // see FaultView
    std::function<void(RecordingView&)> setup;
    int after = 3;                       // see FaultView
};

void run_in(const char* name, const fs::path& folder, const std::function<void(RecordingView&)>& setup = {}) {
    RecordingView view(folder.string() + "/", "game.iso");
    if (setup) setup(view);
    ConversionContext ctx(view);
    find_command(name)->run(ctx);
    ASSERT_EQ(ctx.outcome(), Outcome::Completed) << name << ": " << (view.messages.empty() ? "" : view.messages[0]);
}

constexpr std::uint32_t kSectors = 1200;  // more than one read chunk of every command

Inputs ps2_cd_image(const fs::path& folder, const fs::path&) {
    test::make_plain_iso(folder / "game.iso", kSectors, kSectors);
    return {"game.iso", {"game.iso"}, "game.iso", 600 * kSectorSize, "", {}};
}

Inputs psp_image(const fs::path& folder, const fs::path&) {
    test::make_psp_iso(folder / "game.iso", kSectors);
    return {"game.iso", {"game.iso"}, "game.iso", 600 * kSectorSize, "", [](RecordingView& v) { v.level = 1; }};
}

// An input made by another command in the scratch folder and copied in.
Inputs made_by(const char* command, bool psp, const std::string& name, std::uint64_t shrink_to, const fs::path& folder,
               const fs::path& scratch) {
    if (psp)
        test::make_psp_iso(scratch / "game.iso", kSectors);
    else
        test::make_plain_iso(scratch / "game.iso", kSectors, kSectors);
    run_in(command, scratch, [](RecordingView& v) { v.level = 1; });
    fs::copy_file(scratch / name, folder / name);
    return {name, {name}, name, shrink_to, "", {}};
}

// A DAX large enough that verify's decoding ahead cannot hold it all: the
// faults meet it a quarter through its pass.
Inputs large_dax(const fs::path& folder, const fs::path& scratch) {
    constexpr std::uint32_t kLargeSectors = 8400;
    test::make_psp_iso(scratch / "game.iso", kLargeSectors);
    run_in("iso2dax", scratch, [](RecordingView& v) { v.level = 1; });
    fs::copy_file(scratch / "game.dax", folder / "game.dax");
    return {"game.dax", {"game.dax"}, "game.dax", fs::file_size(folder / "game.dax") / 4, "", {}};
}

Inputs raw_image(const fs::path& f, const fs::path& s) { return made_by("iso2bin", false, "game.bin", 600 * 2352, f, s); }
Inputs cso_file(const fs::path& f, const fs::path& s) { return made_by("iso2cso", true, "game.cso", 1200 * 1024, f, s); }
Inputs dax_file(const fs::path& f, const fs::path& s) { return made_by("iso2dax", true, "game.dax", 1200 * 1024, f, s); }
Inputs zso_file(const fs::path& f, const fs::path& s) { return made_by("iso2zso", true, "game.zso", 1200 * 1024, f, s); }

// A game tree with one file larger than a copy chunk.
void make_big_game(const fs::path& tree, const fs::path& image, test::DiscKind kind) {
    test::make_game_tree(tree);
    test::write_file(tree / "BIG.BIN", test::pattern(1500 * 1024, 9));
    test::make_kind_iso(tree, image, kind);
}

Inputs game_image(const fs::path& folder, const fs::path& scratch) {
    make_big_game(scratch / "tree", folder / "game.iso", test::DiscKind::Cd);
    const std::string iml = (folder / "game.iml").string();
    return {"game.iso", {"game.iso"}, "game.iso", 8 * kSectorSize, "",
            [iml](RecordingView& v) { v.save_path = iml; }};
}

// info's faults meet it once the image is open, before it reads the disc's
// SYSTEM.CNF, which lies past the large file and the first read's window.
Inputs info_game_image(const fs::path& folder, const fs::path& scratch) {
    make_big_game(scratch / "tree", folder / "game.iso", test::DiscKind::Cd);
    return {"game.iso", {"game.iso"}, "game.iso", 64 << 10, "", {}, 1};
}

// An IML with its system area file and the extracted files, all in one folder.
Inputs iml_of(test::DiscKind kind, const fs::path& folder, const fs::path& scratch) {
    make_big_game(scratch / "tree", scratch / "game.iso", kind);
    run_in("iso2iml", scratch, [&](RecordingView& v) { v.save_path = (scratch / "game.iml").string(); });
    fs::copy_file(scratch / "game.iml", folder / "game.iml");
    fs::copy_file(scratch / "game.ims", folder / "game.ims");
    test::run("bsdtar -xf '" + (scratch / "game.iso").string() + "' -C '" + folder.string() + "'");
    std::vector<std::string> read_only = {"game.iml", "BIG.BIN", "DATA/MOVIE.PSS"};
    // A DVD rebuild records the image's last sector in its system area file.
    if (kind == test::DiscKind::Cd) read_only.push_back("game.ims");
    return {"game.iml", read_only, "BIG.BIN", 700 * 1024, "BIG", {}};
}

Inputs cd_iml(const fs::path& f, const fs::path& s) { return iml_of(test::DiscKind::Cd, f, s); }
Inputs dvd_iml(const fs::path& f, const fs::path& s) { return iml_of(test::DiscKind::Dvd, f, s); }

// An image without its postgap; the postgap commands write into it, so a
// failed append must leave it as it was.
Inputs postgap_image(const fs::path& folder, const fs::path&) {
    test::make_plain_iso(folder / "game.iso", 200, 150);
    return {"game.iso", {"game.iso"}, "", 0, "", {}};
}

struct Command {
    const char* name;
    Inputs (*prepare)(const fs::path& folder, const fs::path& scratch);
    std::uint64_t size_limit;  // lets the command start and stops it midway
    std::uint64_t headroom;    // free bytes left on the full disk
};

const std::map<std::string, Command>& commands() {
    static const std::map<std::string, Command> table = {
        {"iso2bin", {"iso2bin", ps2_cd_image, 1536 << 10, 1536 << 10}},
        {"bin2iso", {"bin2iso", raw_image, 1536 << 10, 1536 << 10}},
        {"iso2cso", {"iso2cso", psp_image, 1536 << 10, 1536 << 10}},
        {"cso2iso", {"cso2iso", cso_file, 1536 << 10, 1536 << 10}},
        {"iso2dax", {"iso2dax", psp_image, 1536 << 10, 1536 << 10}},
        {"dax2iso", {"dax2iso", dax_file, 1536 << 10, 1536 << 10}},
        {"iso2zso", {"iso2zso", psp_image, 1536 << 10, 1536 << 10}},
        {"zso2iso", {"zso2iso", zso_file, 1536 << 10, 1536 << 10}},
        {"iso2iml", {"iso2iml", game_image, 30 << 10, 16 << 10}},
        {"redisc_cd", {"redisc", cd_iml, 1536 << 10, 1536 << 10}},
        {"redisc_dvd", {"redisc", dvd_iml, 1536 << 10, 1536 << 10}},
        {"check_postgap", {"check-postgap", postgap_image, (200 + 100) * kSectorSize, 100 * kSectorSize}},
        {"add_postgap", {"add-postgap", postgap_image, (200 + 100) * kSectorSize, 100 * kSectorSize}},
        {"info", {"info", info_game_image, 0, 0}},
        {"verify", {"verify", large_dax, 0, 0}},
    };
    return table;
}

enum class Fault {
    FileTooLarge,     // RLIMIT_FSIZE reached midway
    DiskFull,         // a small tmpfs filled up
    InputUnopenable,  // the input name is a dangling link
    ReadFails,        // reads of the input fail midway with EIO
    FolderReadOnly,   // the folder is a read-only bind mount of itself
    InputShrinks,     // the input is cut short midway
};

const char* fault_name(Fault f) {
    switch (f) {
        case Fault::FileTooLarge: return "FileTooLarge";
        case Fault::DiskFull: return "DiskFull";
        case Fault::InputUnopenable: return "InputUnopenable";
        case Fault::ReadFails: return "ReadFails";
        case Fault::FolderReadOnly: return "FolderReadOnly";
        case Fault::InputShrinks: return "InputShrinks";
    }
    return "?";
}

struct Row {
    const char* command;  // key of commands()
    Fault fault;
    const char* message;  // the one message expected; {dir} is the folder with its separator
    bool buttons_kept = false;  // failed before it locked anything: buttons as they were
    bool refused_up_front = false;  // refused before writing anything: the output would not fit
};

// Names a row in test listings instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.command << " " << fault_name(row.fault); }

// Fills the file system of `folder` until `headroom` bytes are left free.
void fill_disk(const fs::path& folder, std::uint64_t headroom) {
    struct statvfs st;
    ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    ASSERT_GT(free_bytes, headroom);
    int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free_bytes - headroom)), 0);
    ::close(fd);
}

// Points every descriptor this process holds on `path` at /proc/self/mem,
// where the command's small offsets are unmapped addresses: its next read
// fails with EIO as a failing disk's would.
void make_reads_fail(const fs::path& path) {
    const fs::path target = fs::canonical(path);
    int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(mem, 0);
    int swapped = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path link = fs::read_symlink(entry.path(), ec);
        if (ec || link != target) continue;
        int fd = std::stoi(entry.path().filename().string());
        ASSERT_GE(::dup3(mem, fd, O_CLOEXEC), 0);
        ++swapped;
    }
    ::close(mem);
    ASSERT_GT(swapped, 0) << "no descriptor open on " << path;
}

class FaultCampaign : public ::testing::TestWithParam<Row> {};

TEST_P(FaultCampaign, EndsWithAMessageNamingTheFileAndLeavesItsInputs) {
    const Row& row = GetParam();
    const Command& command = commands().at(row.command);
    const CommandEntry* entry = find_command(command.name);
    ASSERT_TRUE(entry && entry->run) << command.name << " is not in this build";
    TempDir dir;
    const fs::path folder = dir / "disc";
    const fs::path scratch = dir / "scratch";
    fs::create_directories(folder);
    fs::create_directories(scratch);

    test::Mount mount;
    if (row.fault == Fault::DiskFull && !mount.tmpfs(folder, 16 << 20))
        GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.why();
    Inputs in = command.prepare(folder, scratch);
    if (::testing::Test::HasFatalFailure()) return;
    std::map<std::string, Bytes> before;
    for (const std::string& name : in.read_only) before[name] = test::read_file(folder / name);

    FaultView view(folder.string() + "/", in.file);
    if (in.setup) in.setup(view);
    // The window as a command finds it: browse, Exit and every command button enabled.
    view.enabled[Control::Browse] = true;
    view.enabled[Control::Exit] = true;
    for (Control id : kCommandButtons) view.enabled[id] = true;

    switch (row.fault) {
        case Fault::FileTooLarge: break;
        case Fault::DiskFull: fill_disk(folder, command.headroom); break;
        case Fault::InputUnopenable:
            fs::rename(folder / in.file, scratch / "moved");
            fs::create_symlink(scratch / "gone" / in.file, folder / in.file);
            before.erase(in.file);
            break;
        case Fault::ReadFails:
            view.action = [&] { make_reads_fail(folder / in.streamed); };
            break;
        case Fault::FolderReadOnly:
            if (!mount.read_only_bind(folder)) GTEST_SKIP() << "cannot bind-mount read-only here: " << mount.why();
            break;
        case Fault::InputShrinks:
            view.action = [&] { fs::resize_file(folder / in.streamed, in.shrink_to); };
            before.erase(in.streamed);
            break;
    }
    view.when_file_shows = in.when_file_shows;
    view.after = in.after;
    if (::testing::Test::HasFatalFailure()) return;

    Outcome outcome;
    {
        std::optional<test::FileSizeLimit> limit;
        if (row.fault == Fault::FileTooLarge) limit.emplace(command.size_limit);
        ConversionContext ctx(view);
        entry->run(ctx);
        outcome = ctx.outcome();
    }

    const std::string expected = expand(row.message, folder.string() + "/");
    EXPECT_EQ(outcome, Outcome::Failed);
    EXPECT_EQ(view.messages, std::vector<std::string>{expected});
    EXPECT_TRUE(view.done_message.empty()) << view.done_message;
    // The disk filled up in the middle of the work, after progress was shown.
    if ((row.fault == Fault::FileTooLarge || row.fault == Fault::DiskFull) && !row.refused_up_front) {
        EXPECT_GT(view.pumps, 0);
    }
    if (view.action) {
        EXPECT_TRUE(view.fired) << "the fault was never injected";
    }

    // At rest: browse and Exit usable, the commands waiting for a new input.
    EXPECT_TRUE(view.enabled_state(Control::Browse));
    EXPECT_TRUE(view.enabled_state(Control::Exit));
    for (Control id : kCommandButtons)
        EXPECT_EQ(view.enabled_state(id), row.buttons_kept) << "button " << control_name(id);
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(view.bar_shown);

    for (const auto& [name, bytes] : before) EXPECT_TRUE(test::read_file(folder / name) == bytes) << name << " changed";
}

// clang-format off
const Row kRows[] = {
    {"iso2bin", Fault::FileTooLarge, "Error writing {dir}game.bin: File too large"},
    {"iso2bin", Fault::DiskFull, "Error writing {dir}game.bin: No space left on device"},
    {"iso2bin", Fault::InputUnopenable, "Code 103- Error Opening {dir}game.iso: No such file or directory"},
    {"iso2bin", Fault::ReadFails, "Error reading {dir}game.iso: Input/output error"},
    {"iso2bin", Fault::FolderReadOnly, "Code 102- Error Opening {dir}game.cue: Read-only file system"},
    {"iso2bin", Fault::InputShrinks, "Error reading {dir}game.iso: unexpected end of file"},
    {"bin2iso", Fault::FileTooLarge, "Error writing {dir}new-game.iso: File too large"},
    {"bin2iso", Fault::DiskFull, "Error writing {dir}new-game.iso: No space left on device"},
    {"bin2iso", Fault::InputUnopenable, "Code 2011 - Error Opening {dir}game.bin: No such file or directory"},
    {"bin2iso", Fault::ReadFails, "Error reading {dir}game.bin: Input/output error"},
    {"bin2iso", Fault::FolderReadOnly, "Code 2021 - Error Opening {dir}new-game.iso: Read-only file system"},
    {"bin2iso", Fault::InputShrinks, "Error reading {dir}game.bin: unexpected end of file"},
    {"iso2cso", Fault::FileTooLarge, "Error writing {dir}game.cso: File too large"},
    {"iso2cso", Fault::DiskFull, "Error writing {dir}game.cso: No space left on device"},
    {"iso2cso", Fault::InputUnopenable, "Code 1001e - Error Opening {dir}game.iso: No such file or directory"},
    {"iso2cso", Fault::ReadFails, "Error reading {dir}game.iso: Input/output error"},
    {"iso2cso", Fault::FolderReadOnly, "Code 10010g - Error create {dir}game.cso: Read-only file system"},
    {"iso2cso", Fault::InputShrinks, "Error reading {dir}game.iso: unexpected end of file"},
    {"cso2iso", Fault::FileTooLarge, "Error writing {dir}new-game.iso: File too large"},
    {"cso2iso", Fault::DiskFull, "Error writing {dir}new-game.iso: No space left on device"},
    {"cso2iso", Fault::InputUnopenable, "Code 11010e - Error Opening {dir}game.cso: No such file or directory"},
    {"cso2iso", Fault::ReadFails, "Error reading {dir}game.cso: Input/output error"},
    {"cso2iso", Fault::FolderReadOnly, "Code 11010g - Error create {dir}new-game.iso: Read-only file system"},
    {"cso2iso", Fault::InputShrinks, "Error reading {dir}game.cso: unexpected end of file"},
    {"iso2dax", Fault::FileTooLarge, "Error writing {dir}game.dax: File too large"},
    {"iso2dax", Fault::DiskFull, "Error writing {dir}game.dax: No space left on device"},
    {"iso2dax", Fault::InputUnopenable, "Code 9101e - Error Opening {dir}game.iso: No such file or directory"},
    {"iso2dax", Fault::ReadFails, "Error reading {dir}game.iso: Input/output error"},
    {"iso2dax", Fault::FolderReadOnly, "Code 903o-Cannot create output file {dir}game.dax: Read-only file system\n"},
    {"iso2dax", Fault::InputShrinks, "Error reading {dir}game.iso: unexpected end of file"},
    {"dax2iso", Fault::FileTooLarge, "Error writing {dir}new-game.iso: File too large"},
    {"dax2iso", Fault::DiskFull, "Error writing {dir}new-game.iso: No space left on device"},
    {"dax2iso", Fault::InputUnopenable, "Code 1003- Cannot open input file {dir}game.dax: No such file or directory\n"},
    {"dax2iso", Fault::ReadFails, "Error reading {dir}game.dax: Input/output error"},
    {"dax2iso", Fault::FolderReadOnly,
     "Code 1003o-Cannot create output file {dir}new-game.iso: Read-only file system\n", true},
    {"dax2iso", Fault::InputShrinks, "Error reading {dir}game.dax: unexpected end of file"},
    {"iso2zso", Fault::FileTooLarge, "Error writing {dir}game.zso: File too large"},
    {"iso2zso", Fault::DiskFull, "Error writing {dir}game.zso: No space left on device"},
    {"iso2zso", Fault::InputUnopenable, "Code 1001e - Error Opening {dir}game.iso: No such file or directory"},
    {"iso2zso", Fault::ReadFails, "Error reading {dir}game.iso: Input/output error"},
    {"iso2zso", Fault::FolderReadOnly, "Code 10010g - Error create {dir}game.zso: Read-only file system"},
    {"iso2zso", Fault::InputShrinks, "Error reading {dir}game.iso: unexpected end of file"},
    {"zso2iso", Fault::FileTooLarge, "Error writing {dir}new-game.iso: File too large"},
    {"zso2iso", Fault::DiskFull, "Error writing {dir}new-game.iso: No space left on device"},
    {"zso2iso", Fault::InputUnopenable, "Code 11010e - Error Opening {dir}game.zso: No such file or directory"},
    {"zso2iso", Fault::ReadFails, "Error reading {dir}game.zso: Input/output error"},
    {"zso2iso", Fault::FolderReadOnly, "Code 11010g - Error create {dir}new-game.iso: Read-only file system"},
    {"zso2iso", Fault::InputShrinks, "Error reading {dir}game.zso: unexpected end of file"},
    {"iso2iml", Fault::FileTooLarge, "Error writing {dir}game.ims: File too large"},
    {"iso2iml", Fault::DiskFull, "Error writing {dir}game.ims: No space left on device"},
    {"iso2iml", Fault::InputUnopenable, "Code 101e - Error Opening {dir}game.iso: No such file or directory"},
    {"iso2iml", Fault::ReadFails, "Error reading {dir}game.iso: Input/output error"},
    {"iso2iml", Fault::FolderReadOnly, "Code 4101 - Error Opening {dir}game.ims: Read-only file system"},
    {"iso2iml", Fault::InputShrinks, "Error reading {dir}game.iso: unexpected end of file"},
    {"redisc_cd", Fault::FileTooLarge, "Error writing {dir}game.iso: File too large"},
    {"redisc_cd", Fault::DiskFull, "Error!!! {dir}game.iml describes an image of 936 sectors (1916928 bytes), more "
                                   "than the 1572864 bytes free on the volume of {dir}game.iso; nothing was written",
     false, true},
    {"redisc_cd", Fault::InputUnopenable, "Code 2011 - Error Opening {dir}game.iml: No such file or directory"},
    {"redisc_cd", Fault::ReadFails, "Error reading {dir}BIG.BIN: Input/output error"},
    {"redisc_cd", Fault::FolderReadOnly, "Code 203!!! file not found ==> {dir}game.iso: Read-only file system"},
    {"redisc_cd", Fault::InputShrinks, "Error reading {dir}BIG.BIN: unexpected end of file"},
    {"redisc_dvd", Fault::FileTooLarge, "Error writing {dir}game.iso: File too large"},
    {"redisc_dvd", Fault::DiskFull, "Error!!! {dir}game.iml describes an image of 1191 sectors (2439168 bytes), more "
                                    "than the 1572864 bytes free on the volume of {dir}game.iso; nothing was written",
     false, true},
    {"redisc_dvd", Fault::InputUnopenable, "Code 2011 - Error Opening {dir}game.iml: No such file or directory"},
    {"redisc_dvd", Fault::ReadFails, "Error reading {dir}BIG.BIN: Input/output error"},
    {"redisc_dvd", Fault::FolderReadOnly, "Code 203!!! file not found ==> {dir}game.iso: Read-only file system"},
    {"redisc_dvd", Fault::InputShrinks, "Error reading {dir}BIG.BIN: unexpected end of file"},
    {"check_postgap", Fault::FileTooLarge, "Error writing {dir}game.iso: File too large"},
    {"check_postgap", Fault::DiskFull, "Error writing {dir}game.iso: No space left on device"},
    {"check_postgap", Fault::InputUnopenable, "Code 401 - Error Opening {dir}game.iso: No such file or directory"},
    {"check_postgap", Fault::FolderReadOnly, "Code 401 - Error Opening {dir}game.iso: Read-only file system"},
    {"add_postgap", Fault::FileTooLarge, "Error writing {dir}game.iso: File too large"},
    {"add_postgap", Fault::DiskFull, "Error writing {dir}game.iso: No space left on device"},
    {"add_postgap", Fault::InputUnopenable, "Code 401 - Error Opening {dir}game.iso: No such file or directory"},
    {"add_postgap", Fault::FolderReadOnly, "Code 401 - Error Opening {dir}game.iso: Read-only file system"},
    // info and verify write nothing: they end with the file's name and leave it whole.
    {"info", Fault::InputUnopenable, "Error opening {dir}game.iso: No such file or directory"},
    {"info", Fault::ReadFails, "Error reading {dir}game.iso: Input/output error"},
    {"info", Fault::InputShrinks, "Error reading {dir}game.iso: unexpected end of file"},
    {"verify", Fault::InputUnopenable, "Error opening {dir}game.dax: No such file or directory"},
    {"verify", Fault::ReadFails, "Error reading {dir}game.dax: Input/output error"},
    {"verify", Fault::InputShrinks, "Error reading {dir}game.dax: unexpected end of file"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(EveryWritingCommand, FaultCampaign, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.command) + "_" + fault_name(info.param.fault);
                         });

// Outputs are whole or absent: every command that creates files, run to its
// end, into a full file midway, cancelled midway by the user quitting, and
// told No to replacing, over outputs an earlier run left. A final name holds
// either the new bytes or the earlier ones, never a part, and no temporary
// file is left behind.
struct OutputCase {
    const char* command;                // key of commands()
    std::vector<std::string> outputs;   // what it creates, beside its input
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.command; }

enum class Ending { Completes, FileTooLarge, Quits, KeepsEarlier };

class WholeOrAbsent : public ::testing::TestWithParam<OutputCase> {};

TEST_P(WholeOrAbsent, FinalNamesHoldTheNewBytesOrTheEarlierOnes) {
    const OutputCase& c = GetParam();
    const Command& command = commands().at(c.command);
    for (Ending ending : {Ending::Completes, Ending::FileTooLarge, Ending::Quits, Ending::KeepsEarlier}) {
        SCOPED_TRACE(static_cast<int>(ending));
        TempDir dir;
        const fs::path folder = dir / "disc";
        const fs::path scratch = dir / "scratch";
        fs::create_directories(folder);
        fs::create_directories(scratch);
        Inputs in = command.prepare(folder, scratch);
        if (::testing::Test::HasFatalFailure()) return;
        // An earlier run's outputs, for every ending but the plain completion.
        const bool earlier = ending != Ending::Completes;
        if (earlier)
            for (const std::string& name : c.outputs) test::write_text(folder / name, "earlier " + name);

        FaultView view(folder.string() + "/", in.file);
        if (in.setup) in.setup(view);
        view.when_file_shows = in.when_file_shows;
        if (ending == Ending::Quits) view.action = [&view] { view.quit_after_pumps = view.pumps; };
        if (ending == Ending::KeepsEarlier) view.replace_answer = ReplaceAnswer::Keep;
        Outcome outcome;
        {
            std::optional<test::FileSizeLimit> limit;
            if (ending == Ending::FileTooLarge) limit.emplace(command.size_limit);
            ConversionContext ctx(view);
            find_command(command.name)->run(ctx);
            outcome = ctx.outcome();
        }
        switch (ending) {
            case Ending::Completes: EXPECT_EQ(outcome, Outcome::Completed) << view.messages.size(); break;
            case Ending::FileTooLarge: EXPECT_EQ(outcome, Outcome::Failed); break;
            case Ending::Quits: EXPECT_EQ(outcome, Outcome::Cancelled); break;
            case Ending::KeepsEarlier:
                // iso2iml's IML is chosen in its save dialog, which asks on its own; the
                // system area file is what the replace question guards.
                EXPECT_EQ(outcome, Outcome::Cancelled);
                EXPECT_NE(view.index_of("replace? " + (folder / c.outputs.back()).string()), -1);
                break;
        }
        EXPECT_TRUE(view.done_message.empty() || ending == Ending::Completes) << view.done_message;
        for (const std::string& name : c.outputs) {
            if (ending == Ending::Completes) {
                EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
            } else {
                EXPECT_EQ(test::read_text(folder / name), "earlier " + name) << name;
            }
        }
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".part") << "left behind: " << entry.path().filename();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCreatingCommand, WholeOrAbsent,
                         ::testing::Values(OutputCase{"iso2bin", {"game.bin", "game.cue"}},
                                           OutputCase{"bin2iso", {"new-game.iso"}},
                                           OutputCase{"iso2cso", {"game.cso"}},
                                           OutputCase{"cso2iso", {"new-game.iso"}},
                                           OutputCase{"iso2dax", {"game.dax"}},
                                           OutputCase{"dax2iso", {"new-game.iso"}},
                                           OutputCase{"iso2zso", {"game.zso"}},
                                           OutputCase{"zso2iso", {"new-game.iso"}},
                                           OutputCase{"iso2iml", {"game.iml", "game.ims"}},
                                           OutputCase{"redisc_cd", {"game.iso"}},
                                           OutputCase{"redisc_dvd", {"game.iso"}}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.command); });

}  // namespace
}  // namespace redisc
