// The compressed-image commands against the faults of their foundation:
// an output created (and an earlier file of its name emptied) before the
// input or an option was validated; zlib set up with a version text of its
// own instead of the header's, which hides a header/library mismatch; a quit
// during the command that does not stop it; and an output that is not whole
// or absent, or replaces a file unasked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "formats/compress_commands.h"
#include "frame/conversion_context.h"
#include "platform/output_file.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/recording_view.h"

// Every zlib set-up call of the process passes through here, so the tests
// see the version text each caller hands zlib.
namespace {
std::mutex g_versions_lock;
std::set<std::string> g_versions;

void record_version(const char* version) {
    std::lock_guard<std::mutex> lock(g_versions_lock);
    g_versions.insert(version != nullptr ? version : "(null)");
}

template <class Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
int deflateInit2_(z_streamp strm, int level, int method, int window_bits, int mem_level, int strategy,
                  const char* version, int stream_size) {
    record_version(version);
    using Fn = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    static const Fn next = real<Fn>("deflateInit2_");
    return next(strm, level, method, window_bits, mem_level, strategy, version, stream_size);
}

int inflateInit2_(z_streamp strm, int window_bits, const char* version, int stream_size) {
    record_version(version);
    using Fn = int (*)(z_streamp, int, const char*, int);
    static const Fn next = real<Fn>("inflateInit2_");
    return next(strm, window_bits, version, stream_size);
}
}

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
using test::expand;
namespace fs = std::filesystem;

using Command = void (*)(ConversionContext&);

// A PSP image of `sectors` sectors of mixed content.
Bytes psp_image(std::size_t sectors) {
    Bytes image = test::pattern(sectors * kSectorSize, 11);
    for (std::size_t s = 0; s < sectors; s += 3) std::fill_n(image.begin() + static_cast<long>(s * kSectorSize), kSectorSize, 0);
    std::copy_n("PSP GAME", 8, image.begin() + kApplicationIdOffset);
    return image;
}

constexpr std::size_t kSectors = 600;

// The input of each command in `dir`: an image, or a file our own writer
// made of it (these rows are about the commands, not the formats).
void make_input(const TempDir& dir, Command command, const std::string& file) {
    const Bytes image = psp_image(kSectors);
    if (command == iso2cso || command == iso2dax || command == iso2zso) {
        test::write_file(dir / file, image);
        return;
    }
    TempDir scratch;
    test::write_file(scratch / "game.iso", image);
    RecordingView view(scratch.folder(), "game.iso");
    ConversionContext ctx(view);
    const Command writer = command == cso2iso ? iso2cso : command == zso2iso ? iso2zso : iso2dax;
    writer(ctx);
    ASSERT_EQ(ctx.outcome(), Outcome::Completed);
    const char* made = command == cso2iso ? "game.cso" : command == zso2iso ? "game.zso" : "game.dax";
    fs::copy_file(scratch / made, dir / file);
}

bool temporary_left(const TempDir& dir) {
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (is_temporary_output_name(entry.path().filename().string())) return true;
    return false;
}

struct Row {
    const char* name;
    Command command;
    const char* input;   // the file chosen
    const char* output;  // the command's output name
    // Changes the input or the view; the output name already holds a file
    // of other bytes when the row runs.
    std::function<void(const TempDir&, RecordingView&)> setup;
    Outcome outcome;
    std::string message;  // the one message expected ("" none); {dir} is the folder
    bool new_output = false;  // the output holds the new bytes (else the earlier file is untouched)
    bool zlib_set_up = false;  // the run sets up a zlib stream (so its version text is seen)
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void random_bytes(const TempDir& dir, const std::string& name) { test::write_file(dir / name, test::pattern(5000, 3)); }

class CompressFaults : public ::testing::TestWithParam<Row> {};

TEST_P(CompressFaults, OutputIsWholeOrAbsentAndTheCommandStopsWhereItShould) {
    const Row& row = GetParam();
    TempDir dir;
    make_input(dir, row.command, row.input);
    if (::testing::Test::HasFatalFailure()) return;
    const Bytes earlier = test::pattern(3000, 99);
    test::write_file(dir / row.output, earlier);

    RecordingView view(dir.folder(), row.input);
    if (row.setup) row.setup(dir, view);
    {
        std::lock_guard<std::mutex> lock(g_versions_lock);
        g_versions.clear();
    }
    Outcome outcome;
    {
        ConversionContext ctx(view);
        row.command(ctx);
        outcome = ctx.outcome();
    }

    EXPECT_EQ(outcome, row.outcome);
    if (row.outcome == Outcome::Completed) {
        // Only the completion's box.
        EXPECT_FALSE(view.done_message.empty());
        EXPECT_EQ(view.messages, std::vector<std::string>{view.done_message});
    } else if (row.message.empty()) {
        EXPECT_EQ(view.messages, std::vector<std::string>{});
    } else {
        EXPECT_EQ(view.messages, std::vector<std::string>{expand(row.message, dir.folder())});
    }
    if (row.new_output) {
        EXPECT_NE(test::read_file(dir / row.output), earlier);
    } else {
        EXPECT_EQ(test::read_file(dir / row.output), earlier) << "the earlier " << row.output << " changed";
        EXPECT_TRUE(view.done_message.empty());
    }
    EXPECT_FALSE(temporary_left(dir));
    // A quit stops the command at the pump that reported it.
    if (view.quit_after_pumps && row.outcome == Outcome::Cancelled) {
        EXPECT_EQ(view.pumps, *view.quit_after_pumps);
    }
    // zlib is handed the version of the header the program was built with.
    std::lock_guard<std::mutex> lock(g_versions_lock);
    for (const std::string& version : g_versions) EXPECT_EQ(version, ZLIB_VERSION);
    if (row.zlib_set_up) {
        EXPECT_FALSE(g_versions.empty());
    }

    EXPECT_TRUE(view.enabled_state(Control::Browse));
    EXPECT_FALSE(view.bar_shown);
    EXPECT_FALSE(view.busy);
}

auto quit_at(int pump) {
    return [pump](const TempDir&, RecordingView& v) { v.quit_after_pumps = pump; };
}
auto answer(ReplaceAnswer a) {
    return [a](const TempDir&, RecordingView& v) { v.replace_answer = a; };
}
// A write failure midway: the file-size limit is set by the row's command run.
auto level(int l) {
    return [l](const TempDir&, RecordingView& v) { v.level = l; };
}

// clang-format off
const Row kRows[] = {
    // Fault 3: nothing is created before the input and the options are checked.
    {"cso2iso_random_bytes", cso2iso, "bad.cso", "new-bad.iso",
     [](const TempDir& d, RecordingView&) { random_bytes(d, "bad.cso"); },
     Outcome::Failed, "Code 11011 - ciso file format error {dir}bad.cso"},
    {"cso2iso_index_past_the_end", cso2iso, "bad.cso", "new-bad.iso",
     [](const TempDir& d, RecordingView&) { fs::resize_file(d / "bad.cso", 100); },
     Outcome::Failed, "Code 1105-file read error {dir}bad.cso\n"},
    {"dax2iso_random_bytes", dax2iso, "bad.dax", "new-bad.iso",
     [](const TempDir& d, RecordingView&) { random_bytes(d, "bad.dax"); },
     Outcome::Failed, "Input is not a valid DAX file.\n"},
    {"zso2iso_random_bytes", zso2iso, "bad.zso", "new-bad.iso",
     [](const TempDir& d, RecordingView&) { random_bytes(d, "bad.zso"); },
     Outcome::Failed, "Code 11011 - ziso file format error {dir}bad.zso"},
    {"dax2iso_tables_past_the_end", dax2iso, "bad.dax", "new-bad.iso",
     [](const TempDir& d, RecordingView&) { fs::resize_file(d / "bad.dax", 100); },
     Outcome::Failed, "Corrupted input file.\n"},
    {"iso2dax_no_nc_option", iso2dax, "game.iso", "game.dax",
     [](const TempDir&, RecordingView& v) { v.nc.reset(); }, Outcome::Cancelled, ""},
    // Fault 6 is checked in every row; zlib is set up in these (libdeflate
    // reads, and zlib gives the verdict on a block it refuses).
    {"iso2cso_completes", iso2cso, "game.iso", "game.cso", level(1), Outcome::Completed, "", true, true},
    {"cso2iso_completes", cso2iso, "game.cso", "new-game.iso", {}, Outcome::Completed, "", true},
    {"cso2iso_damaged_block", cso2iso, "game.cso", "new-game.iso",
     [](const TempDir& d, RecordingView&) {
         const Bytes cso = test::read_file(d / "game.cso");
         test::patch(d / "game.cso", get_u32_le(cso.data() + 24), Bytes(4, 0xFF));
     },
     Outcome::Failed, "Code 1108-inflate : invalid block type\nBlock 0 of {dir}game.cso\n", false, true},
    {"iso2dax_completes", iso2dax, "game.iso", "game.dax",
     [](const TempDir&, RecordingView& v) { v.nc = 1; }, Outcome::Completed, "", true, true},
    {"dax2iso_completes", dax2iso, "game.dax", "new-game.iso", {}, Outcome::Completed, "", true},
    // A quit during the loop ends the command there.
    {"iso2cso_quit", iso2cso, "game.iso", "game.cso", quit_at(200), Outcome::Cancelled, ""},
    {"cso2iso_quit", cso2iso, "game.cso", "new-game.iso", quit_at(200), Outcome::Cancelled, ""},
    {"iso2dax_quit", iso2dax, "game.iso", "game.dax", quit_at(40), Outcome::Cancelled, ""},
    {"iso2dax_quit_in_the_analysis", iso2dax, "game.iso", "game.dax",
     [](const TempDir&, RecordingView& v) { v.nc = 1; v.quit_after_pumps = 30; }, Outcome::Cancelled, ""},
    {"dax2iso_quit", dax2iso, "game.dax", "new-game.iso", quit_at(40), Outcome::Cancelled, ""},
    {"iso2zso_quit", iso2zso, "game.iso", "game.zso", quit_at(200), Outcome::Cancelled, ""},
    {"zso2iso_quit", zso2iso, "game.zso", "new-game.iso", quit_at(200), Outcome::Cancelled, ""},
    // An existing output: replaced only when the user agrees.
    {"iso2cso_keep", iso2cso, "game.iso", "game.cso", answer(ReplaceAnswer::Keep), Outcome::Cancelled, ""},
    {"cso2iso_refuse", cso2iso, "game.cso", "new-game.iso", answer(ReplaceAnswer::Refuse), Outcome::Failed,
     "{dir}new-game.iso exists; nothing was written (use --force to replace it)"},
    {"iso2dax_refuse", iso2dax, "game.iso", "game.dax", answer(ReplaceAnswer::Refuse), Outcome::Failed,
     "{dir}game.dax exists; nothing was written (use --force to replace it)"},
    {"dax2iso_keep", dax2iso, "game.dax", "new-game.iso", answer(ReplaceAnswer::Keep), Outcome::Cancelled, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Compress, CompressFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A write that fails midway leaves the earlier file of the output's name as
// it was, and no temporary file.
TEST(CompressOutputs, AWriteFailureMidwayLeavesTheEarlierOutputAlone) {
    struct Case {
        Command command;
        const char* input;
        const char* output;
    } cases[] = {{iso2cso, "game.iso", "game.cso"},
                 {cso2iso, "game.cso", "new-game.iso"},
                 {iso2dax, "game.iso", "game.dax"},
                 {dax2iso, "game.dax", "new-game.iso"},
                 {iso2zso, "game.iso", "game.zso"},
                 {zso2iso, "game.zso", "new-game.iso"}};
    for (const Case& c : cases) {
        TempDir dir;
        make_input(dir, c.command, c.input);
        const Bytes earlier = test::pattern(3000, 98);
        test::write_file(dir / c.output, earlier);
        RecordingView view(dir.folder(), c.input);
        Outcome outcome;
        {
            test::FileSizeLimit limit(200 * 1024);
            ConversionContext ctx(view);
            c.command(ctx);
            outcome = ctx.outcome();
        }
        EXPECT_EQ(outcome, Outcome::Failed) << c.output;
        EXPECT_EQ(view.messages, std::vector<std::string>{"Error writing " + dir.folder() + c.output + ": File too large"});
        EXPECT_EQ(test::read_file(dir / c.output), earlier) << c.output;
        EXPECT_FALSE(temporary_left(dir)) << c.output;
    }
}

}  // namespace
}  // namespace redisc
