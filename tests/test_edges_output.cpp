// What the command line says and how it ends, through the real program: the
// answers of inputs run at once stay whole, an answer that cannot be written
// is a failure, flags take no value, names from a disc cannot forge lines or
// drive the terminal, messages name the file and the reason, options that do
// not apply are refused, and the machine-readable output leaves no gaps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/images.h"
#include "support/iso_tree.h"
#include "support/process.h"

namespace redisc {
namespace {

using test::Bytes;
using test::Stdout;
using test::TempDir;
using test::expand;
namespace fs = std::filesystem;

// Something a row's fixture keeps alive while the program runs (a lock).
using Held = std::shared_ptr<void>;

// One run of the program: its fixture, arguments, expected exit status and texts on each stream.
// The trailing members have defaults, so a row may stop after err_has.
struct Row {
    const char* item;  // the item and what the row shows
    // The returned Held lives until that run's checks end.
    std::function<Held(const fs::path&)> make;  // the fixture, in the run's folder
    std::vector<std::string> args;
    // In the table, flag and option errors give 2, failed inputs 1, and Ctrl-C 130 (128 plus
    // SIGINT's 2).
    int status;
    std::vector<std::string> out_has;  // "{dir}" stands for the run's folder
    std::vector<std::string> err_has;
    // Output is read back only when it goes to File.
    Stdout stdout_to = Stdout::File;
    // Extra checks on the folder and the two streams.
    std::function<void(const fs::path&, const std::string&, const std::string&)> check = {};
    // Relative to the run folder. When set, the test waits for the file to grow, then sends
    // SIGINT.
    std::string interrupt_when = {};  // Ctrl-C once this file (in the folder) has grown
    // Each run gets a fresh folder; the loop stops at the first run with a failure.
    int runs = 1;                     // runs whose outcome is left to timing
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n'; a last line without one still counts.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fixtures --------------------------------------------------------------------

void ps2_iso(const fs::path& path, std::uint32_t sectors = 40) { test::make_plain_iso(path, sectors, sectors); }

// `count` PS2 images of distinct sizes (so distinct content) in `folder`.
void many_isos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int k = 0; k < count; ++k) {
        char name[16];
        // %02d gives g00 to g31, which sort in order.
        std::snprintf(name, sizeof name, "g%02d.iso", k);
        // Sizes run from 20 to 51 sectors. Every image differs, so a size or CRC printed under the
        // wrong name shows as a mismatch.
        ps2_iso(folder / name, 20 + static_cast<std::uint32_t>(k));
    }
}

// Raw MODE2/2352 sectors whose user data is `fill`; `mode` in every header.
Bytes raw_sectors(std::size_t count, std::uint8_t mode, std::uint8_t fill) {
    // Every byte starts as fill; the header bytes are overwritten below.
    Bytes bin(count * kRawSectorSize, fill);
    for (std::size_t s = 0; s < count; ++s) {
        std::uint8_t* sector = bin.data() + s * kRawSectorSize;
        std::fill(sector, sector + 12, 0xFF);
        // The sync becomes 00, ten FF, 00.
        sector[0] = sector[11] = 0;
        // Only the mode byte of the header is set; the address bytes keep fill.
        sector[kRawModeOffset] = mode;
    }
    return bin;
}

// A PSP disc whose PARAM.SFO title holds `title`.
void psp_with_title(const fs::path& image, const std::string& title) {
    // The tree is built beside the image, inside the run folder.
    const fs::path tree = image.parent_path() / "tree";
    test::make_game_tree(tree);
    fs::create_directories(tree / "PSP_GAME");
    test::write_file(tree / "PSP_GAME" / "PARAM.SFO",
                     test::make_sfo({{"DISC_ID", "ULUS10041"}, {"TITLE", title}, {"CATEGORY", "UG"}}, 3));
    test::make_kind_iso(tree, image, test::DiscKind::Umd);
}

// A fixture that keeps nothing alive.
std::function<Held(const fs::path&)> just(std::function<void(const fs::path&)> make) {
    // Wraps a maker that holds nothing; nullptr keeps nothing alive.
    return [make](const fs::path& dir) -> Held {
        make(dir);
        return nullptr;
    };
}

// Locks the temporary file of `output` as another run writing it does.
Held lock_as_another_run(const fs::path& output) {
    // The same ".name.part" scheme as the program's temporary outputs.
    const fs::path part = output.parent_path() / ("." + output.filename().string() + ".part");
    // O_CLOEXEC keeps this descriptor out of the program started later.
    const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    // LOCK_NB makes the test fail at once rather than wait. The lock lasts while fd stays open.
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // A shared_ptr made from nullptr and a deleter still runs the deleter. fd is closed when the
    // last copy of Held goes, after the run.
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

// Checks ----------------------------------------------------------------------

std::uint32_t crc_of(const fs::path& path) {
    const Bytes bytes = test::read_file(path);
    // CRC32 from the initial value 0 over the whole file, held in memory.
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Every answer of a -j run is one file's, whole: it opens with its "file:"
// line, holds each field once, and its size (info) or CRC32 (verify) is that
// file's own; every input is answered once.
void answers_whole(const std::string& out, const std::vector<std::string>& fields, int count) {
    // Keyed by the value of each "file:" line, then by field name.
    std::map<std::string, std::map<std::string, std::string>> answers;
    std::string file;
    for (const std::string& line : lines_of(out)) {
        // Split at the first ": ", so values holding colons stay whole.
        const std::size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
        if (name == "file") {
            file = value;
            EXPECT_EQ(answers.count(file), 0u) << "answered twice: " << file;
            // Creates the entry, so an answer with no fields still counts toward the total.
            answers[file];
            continue;
        }
        // A field before any "file:" line means the output has no frame.
        ASSERT_FALSE(file.empty()) << "a line before any file: " << line;
        EXPECT_EQ(answers[file].count(name), 0u) << file << " has two " << name << " lines:\n" << out;
        answers[file][name] = value;
    }
    // One answer per input, no more and no fewer.
    EXPECT_EQ(static_cast<int>(answers.size()), count);
    for (const auto& [path, got] : answers) {
        for (const std::string& f : fields) EXPECT_EQ(got.count(f), 1u) << path << " lacks " << f;
        if (got.count("file_size") != 0) {
            EXPECT_EQ(got.at("file_size"), std::to_string(fs::file_size(path))) << path << " shows another file's size";
        }
        if (got.count("crc32") != 0) {
            char crc[9];
            // Eight zero-padded lowercase hex digits plus the terminator: 0x1a2b prints as
            // 00001a2b.
            std::snprintf(crc, sizeof crc, "%08x", crc_of(path));
            EXPECT_EQ(got.at("crc32"), crc) << path << " shows another file's hashes";
        }
    }
}

void forged_title_shown_escaped(const fs::path&, const std::string& out, const std::string&) {
    // One line per field: the title's line ends did not add "format:" or "sectors:" lines.
    int formats = 0, sectors = 0;
    for (const std::string& line : lines_of(out)) {
        // rfind with position 0 is a starts-with test.
        formats += line.rfind("format: ", 0) == 0;
        sectors += line.rfind("sectors: ", 0) == 0;
    }
    EXPECT_EQ(formats, 1) << out;
    EXPECT_EQ(sectors, 1) << out;
    // The image's own format line is still there, whole.
    EXPECT_NE(out.find("format: ISO\n"), std::string::npos) << out;
    // The title line must spell each control byte as a backslash escape, so the whole forged text
    // stays on that one line.
    EXPECT_NE(out.find("title: Game\\x1b]0;owned\\x07\\x1b[2J\\nformat: CSO\\nsectors: 1\\u009b\n"), std::string::npos)
        << out;
    // Nothing reaches the terminal as a command.
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos);
}

void last_progress_line_is_whole(const fs::path&, const std::string&, const std::string& err) {
    const std::vector<std::string> lines = lines_of(err);
    ASSERT_FALSE(lines.empty());
    // Throws if the last line is cut short; gtest reports an uncaught exception as a failure.
    const auto last = nlohmann::json::parse(lines.back());
    EXPECT_EQ(last["percent"], 100) << err;
    EXPECT_EQ(last["done_bytes"], last["total_bytes"]) << err;
}

// One JSON object on standard output naming the file and why it has no answer.
std::function<void(const fs::path&, const std::string&, const std::string&)> json_error_for(const std::string& file,
                                                                                            const std::string& why) {
    // Copies both strings; the check outlives this call.
    return [file, why](const fs::path& dir, const std::string& out, const std::string&) {
        const std::vector<std::string> lines = lines_of(out);
        ASSERT_EQ(lines.size(), 1u) << out;
        const auto object = nlohmann::json::parse(lines[0]);
        // The expected path is joined to the run folder, although the command line gave a bare
        // name.
        EXPECT_EQ(object["file"], (dir / file).string());
        EXPECT_NE(object["error"].get<std::string>().find(why), std::string::npos) << out;
    };
}

// The rows ------------------------------------------------------------------------

const std::vector<Row>& rows() {
    // Built once and shared by the instantiation and every test, which refer to rows by index.
    static const std::vector<Row> table = {
        // 2. Answers of inputs run at once are never mixed.
        {"2. info -j 8 over 32 images: each answer whole, under its own file",
         just([](const fs::path& d) { many_isos(d / "in", 32); }),
         {"info", "in", "-j", "8"},
         0,
         {},
         {"32 done, 0 failed"},
         Stdout::File,
         [](const fs::path&, const std::string& out, const std::string&) {
             // Run 10 times (the last member): whether answers mix under -j 8 depends on
             // scheduling.
             answers_whole(out, {"format", "disc", "file_size", "sectors", "postgap"}, 32);
         },
         {},
         10},
        {"2. verify -j 8 over 32 images: each file's hashes under its own name",
         just([](const fs::path& d) { many_isos(d / "in", 32); }),
         {"verify", "in", "-j", "8"},
         0,
         {},
         {"32 done, 0 failed"},
         Stdout::File,
         [](const fs::path&, const std::string& out, const std::string&) {
             // Same repeat count as the info row, with verify's fields.
             answers_whole(out, {"format", "size", "crc32", "md5", "sha1"}, 32);
         },
         {},
         10},

        // 3. An answer that cannot be written is a failure.
        {"3. info into a full disk",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"info", "game.iso"},
         1,
         {},
         {"No space left on device"},
         Stdout::Full},
        {"3. info with standard output closed",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"info", "game.iso"},
         1,
         {},
         {"standard output: Bad file descriptor"},
         Stdout::Closed},
        {"3. verify --json over a folder into a full disk",
         just([](const fs::path& d) { many_isos(d / "in", 2); }),
         {"verify", "--json", "in"},
         1,
         {},
         {"No space left on device", "0 done, 2 failed"},
         Stdout::Full},
        {"3. a conversion whose done text cannot be written",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"iso2bin", "game.iso"},
         1,
         {},
         {"redisc-cli: error writing standard output: No space left on device"},
         Stdout::Full},
        {"3. --help into a full disk",
         just([](const fs::path&) {}),
         {"--help"},
         1,
         {},
         {"No space left on device"},
         Stdout::Full},

        // 8. A flag is on by being named and takes no value.
        {"8. --force=no does not force",
         just([](const fs::path& d) {
             // An existing output with known text; a refused --force=no must leave it alone.
             ps2_iso(d / "game.iso");
             test::write_text(d / "game.bin", "keep me");
         }),
         {"iso2bin", "game.iso", "--force=no"},
         2,
         {},
         {"--force takes no value"},
         Stdout::File,
         [](const fs::path& d, const std::string&, const std::string&) {
             EXPECT_EQ(test::read_text(d / "game.bin"), "keep me");
         }},
        {"8. --quiet=no",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"iso2bin", "game.iso", "--quiet=no"},
         2,
         {},
         {"--quiet takes no value"}},
        {"8. --json=false",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"info", "game.iso", "--json=false"},
         2,
         {},
         {"--json takes no value"}},
        {"8. --recursive=no",
         just([](const fs::path& d) { many_isos(d / "in", 1); }),
         {"info", "in", "--recursive=no"},
         2,
         {},
         {"--recursive takes no value"}},

        // 10. Text from a disc is shown, never obeyed.
        {"10. a PARAM.SFO title with line ends and terminal escapes",
         just([](const fs::path& d) {
             // The TITLE field mixes a line end followed by field-like text with terminal control
             // sequences.
             psp_with_title(d / "psp.iso", "Game\x1b]0;owned\x07\x1b[2J\nformat: CSO\nsectors: 1\xC2\x9B");
         }),
         {"info", "psp.iso"},
         0,
         {"disc: PSP UMD\n", "game_id: ULUS10041\n"},
         {},
         Stdout::File,
         forged_title_shown_escaped},
        {"10. the same title in JSON is the title itself",
         just([](const fs::path& d) {
             psp_with_title(d / "psp.iso", "Game\x1b[2J\nformat: CSO");
         }),
         {"info", "--json", "psp.iso"},
         0,
         {},
         {},
         Stdout::File,
         [](const fs::path&, const std::string& out, const std::string&) {
             ASSERT_EQ(lines_of(out).size(), 1u) << out;
             // JSON escaping is enough; the parsed value is the original bytes.
             EXPECT_EQ(nlohmann::json::parse(out)["title"], "Game\x1b[2J\nformat: CSO");
         }},
        {"10. a file name with a line end",
         just([](const fs::path& d) { ps2_iso(d / "a\nformat: CSO.iso"); }),
         {"info", "a\nformat: CSO.iso"},
         0,
         {"file: {dir}/a\\nformat: CSO.iso\nformat: ISO\n"},
         {}},

        // 11. Messages say which file and why.
        {"11. done texts of a batch name their inputs",
         just([](const fs::path& d) { many_isos(d / "in", 2); }),
         {"iso2bin", "in"},
         0,
         {"{dir}/in/g00.iso: Conversion iso2bin Done !\n", "{dir}/in/g01.iso: Conversion iso2bin Done !\n"},
         {}},
        {"11. a BIN that is not MODE 2, in a batch",
         just([](const fs::path& d) {
             // bad.bin has mode 1 in every header and good.bin mode 2. The batch goes past the
             // failure and converts the good one.
             fs::create_directories(d / "in");
             test::write_file(d / "in" / "bad.bin", raw_sectors(20, 1, 7));
             test::write_file(d / "in" / "good.bin", raw_sectors(20, 2, 9));
         }),
         {"bin2iso", "in"},
         1,
         {"{dir}/in/good.bin: Conversion bin2iso Done !\n", "1 converted, 1 failed"},
         {"{dir}/in/bad.bin: Error bin image => MODE 2 only !\n"}},
        {"11. files that are not DAX, in a batch",
         just([](const fs::path& d) {
             // Text files under the .dax extension.
             fs::create_directories(d / "in");
             test::write_text(d / "in" / "a.dax", "not a DAX file");
             test::write_text(d / "in" / "b.dax", "nor this one");
         }),
         {"dax2iso", "in"},
         1,
         {},
         {"{dir}/in/a.dax: Input is not a valid DAX file.\n", "{dir}/in/b.dax: Input is not a valid DAX file.\n"}},
        {"11. an output another run is writing",
         [](const fs::path& d) {
             // The lock returned here stays held while iso2cso runs.
             test::make_psp_iso(d / "psp.iso", 600);
             return lock_as_another_run(d / "psp.cso");
         },
         {"iso2cso", "psp.iso", "-l", "1"},
         1,
         {},
         {"Code 10010g - Error create {dir}/psp.cso: another run is writing this output\n"}},
        {"11. an input that cannot be opened",
         just([](const fs::path& d) {
             // The link points into a "gone" folder that is never made, so opening fails with
             // ENOENT.
             fs::create_symlink(d / "gone" / "psp.iso", d / "psp.iso");
         }),
         {"iso2cso", "psp.iso"},
         1,
         {},
         {"Code 1001e - Error Opening {dir}/psp.iso: No such file or directory\n"}},
        {"11. --dat given a folder",
         just([](const fs::path& d) {
             ps2_iso(d / "game.iso");
             fs::create_directories(d / "dats");
         }),
         {"verify", "game.iso", "--dat", "dats"},
         1,
         {},
         {"Error reading {dir}/dats: it is a folder, not a DAT file\n"}},

        // 12. Options that do not apply are refused, naming the option and the command.
        {"12. --nc on cso2iso",
         just([](const fs::path&) {}),
         {"cso2iso", "x.cso", "--nc", "2"},
         2,
         {},
         {"--nc is an option of iso2dax and convert, not of cso2iso"}},
        {"12. -l on bin2iso",
         just([](const fs::path&) {}),
         {"bin2iso", "x.bin", "-l", "5"},
         2,
         {},
         {"--level is an option of iso2cso, iso2dax, iso2zso and convert, not of bin2iso"}},
        {"12. --engine on iso2zso, which deflates nothing",
         just([](const fs::path& d) { test::make_psp_iso(d / "psp.iso", 600); }),
         {"iso2zso", "psp.iso", "--engine", "libdeflate"},
         2,
         {},
         {"--engine is an option of iso2cso, iso2dax and convert, not of iso2zso"},
         Stdout::File,
         [](const fs::path& d, const std::string&, const std::string&) { EXPECT_FALSE(fs::exists(d / "psp.zso")); }},
        {"12. --engine on cso2iso",
         just([](const fs::path&) {}),
         {"cso2iso", "x.cso", "--engine", "libdeflate"},
         2,
         {},
         {"--engine is an option of iso2cso, iso2dax and convert, not of cso2iso"}},
        {"12. threads and an engine on iso2bin",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"iso2bin", "game.iso", "-t", "3", "--engine", "libdeflate"},
         2,
         {},
         {"--threads is an option of ", ", not of iso2bin"}},
        {"12. threads with iso2bin --verify, where they decode nothing",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"iso2bin", "game.iso", "-t", "3", "--verify"},
         0,
         {},
         {},
         Stdout::File,
         [](const fs::path&, const std::string& out, const std::string&) {
             // The done text claims no threads: an ISO and a BIN are compared as they lie.
             EXPECT_EQ(out, "Conversion iso2bin Done !\n");
         }},
        {"12. -o with a folder that stands for several files",
         just([](const fs::path& d) { many_isos(d / "in", 2); }),
         {"iso2bin", "in", "-o", "one.bin"},
         2,
         {},
         {"--output names one output, and in stands for 2 files"},
         Stdout::File,
         [](const fs::path& d, const std::string&, const std::string&) { EXPECT_FALSE(fs::exists(d / "one.bin")); }},
        {"12. -o on info, which writes no file",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"info", "game.iso", "-o", "x.txt"},
         2,
         {},
         {"--output is an option of ", ", not of info"}},
        {"12. --force on check-postgap",
         just([](const fs::path& d) { ps2_iso(d / "game.iso"); }),
         {"check-postgap", "game.iso", "--force"},
         2,
         {},
         {"--force is an option of ", ", not of check-postgap"}},

        // 13. Machine-readable output without gaps.
        {"13. the last --progress=json line is 100 %",
         just([](const fs::path& d) { test::make_sparse_cd_image(d / "game.iso", 96u << 20); }),
         {"iso2bin", "game.iso", "--progress=json"},
         0,
         {},
         {},
         Stdout::File,
         last_progress_line_is_whole,
         {},
         3},
        {"13. info --json of a missing file",
         just([](const fs::path&) {}),
         {"info", "--json", "none.iso"},
         1,
         {},
         {"none.iso: No such file or directory"},
         Stdout::File,
         json_error_for("none.iso", "No such file or directory")},
        {"13. verify --json of a damaged CSO",
         just([](const fs::path& d) {
             // 32 bytes: "CISO" and then zeros, so every field after the magic is zero.
             Bytes header(24 + 8, 0);
             std::copy_n("CISO", 4, header.begin());
             test::write_file(d / "broken.cso", header);
         }),
         {"verify", "--json", "broken.cso"},
         1,
         {},
         {},
         Stdout::File,
         json_error_for("broken.cso", "a header field is out of range")},
        {"13. Ctrl-C in a batch counts the inputs that never started",
         just([](const fs::path& d) {
             fs::create_directories(d / "in");
             ps2_iso(d / "in" / "a.iso");
             // 1536 MiB sparse, so b is still converting when the signal comes.
             test::make_sparse_cd_image(d / "in" / "b.iso", 1536u << 20);
             ps2_iso(d / "in" / "c.iso");
             ps2_iso(d / "in" / "d.iso");
         }),
         {"iso2bin", "in"},
         130,
         {"1 converted, 0 failed, 0 skipped (output exists), 1 cancelled, 2 not started\n"},
         {},
         Stdout::File,
         {},
         "in/.b.bin.part"},
    };
    // Rows are listed by topic, and each test picks its row by index.
    return table;
}

// The parameter is an index into rows(), so gtest never has to copy or print a Row.
class EdgesOutput : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EdgesOutput, ThroughTheRealProgram) {
    const Row& row = rows()[GetParam()];
    SCOPED_TRACE(row.item);
    for (int run = 0; run < row.runs; ++run) {
        // A fresh folder for each run, so repeated runs see no earlier outputs.
        TempDir dir;
        // Kept until the end of the iteration, so a lock outlives the program's run.
        const Held held = row.make(dir.path());
        std::vector<std::string> args;
        // "{dir}" in an argument becomes the run folder.
        for (const std::string& a : row.args) args.push_back(expand(a, dir.path()));
        test::Child child = test::start_cli(args, dir.path(), false, row.stdout_to);
        if (!row.interrupt_when.empty()) {
            // Waits until the file reaches 8 MiB (8388608 bytes). A timeout is recorded, and the
            // signal is still sent.
            EXPECT_TRUE(test::wait_for_file(dir / row.interrupt_when, 8u << 20));
            ::kill(child.pid, SIGINT);
        }
        const int status = test::wait_for(child);
        // With a Full or Closed standard output there is nothing to read back.
        const std::string out = row.stdout_to == Stdout::File ? test::read_text(child.out) : "";
        const std::string err = test::read_text(child.err);
        EXPECT_EQ(status, row.status) << "run " << run << "\nstdout:\n" << out << "\nstderr:\n" << err;
        for (const std::string& text : row.out_has)
            EXPECT_NE(out.find(expand(text, dir.path())), std::string::npos) << expand(text, dir.path()) << "\nin:\n" << out;
        for (const std::string& text : row.err_has)
            EXPECT_NE(err.find(expand(text, dir.path())), std::string::npos) << expand(text, dir.path()) << "\nin:\n" << err;
        if (row.check) row.check(dir.path(), out, err);
        // Stops repeating after the first failing run, so one outcome is not reported several
        // times.
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Items, EdgesOutput, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Every character that is not a letter or digit becomes '_'. Row 8,
                             // "8. --quiet=no", is named 8_8____quiet_no.
                             std::string name = rows()[info.param].item;
                             std::string id;
                             for (char c : name) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             // The index prefix keeps names unique even where truncation to 40
                             // characters would make two items alike.
                             return std::to_string(info.param) + "_" + id.substr(0, 40);
                         });

}  // namespace
}  // namespace redisc
