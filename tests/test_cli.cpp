#include <gtest/gtest.h>
#include <pty.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>

#include "cli/cli.h"
#include "cli/console_view.h"
#include "commands/command_table.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/process.h"

#include <csignal>
#include <sys/types.h>

namespace redisc {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

CliResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), "redisc-cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err, in);
    std::fclose(in);
    return {status, slurp(out), slurp(err)};
}

TEST(Cli, HelpVersionAndUsageErrors) {
    CliResult help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_NE(help.out.find(std::string(table[i].name)), std::string::npos);
    EXPECT_NE(cli({"--version"}).out.find("5.3.0"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate", "x.iso"}, "unknown command 'frobnicate'"},
        {{"iso2bin"}, "needs at least one input file"},
        {{"iso2bin", "x.iso", "--level", "0"}, "--level takes a whole number from 1 to 9"},
        {{"iso2bin", "x.iso", "-l"}, "--level takes a whole number from 1 to 9"},
        {{"iso2bin", "x.iso", "--nc=5"}, "--nc takes a whole number from 0 to 4"},
        {{"iso2bin", "x.iso", "--bogus"}, "unknown option '--bogus'"},
        {{"iso2bin", "a.iso", "b.iso", "-o", "x.iml"}, "takes one input"},
    };
    for (const Case& c : cases) {
        CliResult r = cli(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(Cli, RunsEveryInputAndReportsAnyFailure) {
    TempDir dir;
    test::make_plain_iso(dir / "one.iso", 20, 20);
    test::make_plain_iso(dir / "Two.ISO", 20, 20);
    // A name that differs in case alone stands for the file when no file has the exact name.
    CliResult ok = cli({"iso2bin", (dir / "one.iso").string(), (dir / "two.iso").string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Conversion iso2bin Done !\nConversion iso2bin Done !\n");
    EXPECT_EQ(ok.err, "");  // not a terminal: no progress line
    EXPECT_EQ(fs::file_size(dir / "one.bin"), 20u * kRawSectorSize);
    // Outputs keep the case of the file's own name.
    EXPECT_EQ(fs::file_size(dir / "Two.bin"), 20u * kRawSectorSize);
    EXPECT_TRUE(fs::exists(dir / "Two.cue"));

    CliResult mixed = cli({"bin2iso", (dir / "missing.bin").string(), (dir / "one.bin").string(), "-q"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err, "Code 2011 - Error Opening " + dir.folder() + "missing.bin\n");
    EXPECT_EQ(mixed.out, "Conversion bin2iso Done !\n");
    EXPECT_EQ(test::read_file(dir / "new-one.iso"), test::read_file(dir / "one.iso"));
}

TEST(ConsoleView, DrawsOneProgressLineOnATerminalOnly) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* tty = ::fdopen(slave, "w");
    for (bool quiet : {false, true}) {
        ConsoleOptions options;
        options.quiet = quiet;
        {
            ConsoleView view("/x/", "a.iso", options, "iso2bin a.iso", stdout, tty, stdin);
            view.set_pane(Pane::Status, "Converting ISO2BIN, please Wait");
            view.set_pane(Pane::Percent, "42%");
            view.set_pane(Pane::Bytes, "2048 bytes");
            view.pump_messages();
            view.pump_messages();  // within the redraw interval: drawn once
        }
        std::fflush(tty);
        char buf[512] = {};
        if (quiet) {
            ::fcntl(master, F_SETFL, O_NONBLOCK);
            EXPECT_EQ(::read(master, buf, sizeof buf), -1);  // nothing was drawn
            EXPECT_EQ(errno, EAGAIN);
            continue;
        }
        ssize_t n = ::read(master, buf, sizeof buf - 1);
        std::string shown(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_NE(shown.find("iso2bin a.iso   42%  2048 bytes  Converting ISO2BIN, please Wait"), std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("42%", shown.find("42%") + 1), std::string::npos);  // one draw only
    }
    std::fclose(tty);
    ::close(master);
}

}  // namespace
}  // namespace redisc

namespace redisc {
namespace {

using test::Child;
using test::TempDir;
namespace fs = std::filesystem;

std::string text_of(const fs::path& path) { return test::read_text(path); }

// Ctrl-C and SIGTERM stop the command: the unfinished output is removed, an
// earlier file of the final name is left as it was, and the status says why.
// SIGKILL cannot be answered: it leaves at most the temporary file.
TEST(CliStop, SignalsLeaveTheFinalNamesUntouched) {
    struct Case {
        int signal;
        int status;
        bool temporary_left;
    } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, false}, {SIGKILL, 128 + SIGKILL, true}};
    for (const Case& c : cases) {
        TempDir dir;
        test::make_sparse_cd_image(dir / "game.iso", 1536u << 20);
        test::write_text(dir / "game.bin", "the user's earlier BIN");
        Child child = test::start_cli({"iso2bin", "game.iso", "--force"}, dir.path());
        // Stopped midway: once the BIN has grown past its first megabytes.
        ASSERT_TRUE(test::wait_for_file(dir / ".game.bin.part", 8u << 20)) << "signal " << c.signal;
        ::kill(child.pid, c.signal);
        EXPECT_EQ(test::wait_for(child), c.status) << "signal " << c.signal;
        EXPECT_EQ(text_of(dir / "game.bin"), "the user's earlier BIN");
        EXPECT_FALSE(fs::exists(dir / "game.cue"));
        EXPECT_EQ(fs::exists(dir / ".game.bin.part"), c.temporary_left) << "signal " << c.signal;
        if (c.signal != SIGKILL) {
            EXPECT_FALSE(fs::exists(dir / ".game.cue.part"));
            EXPECT_NE(text_of(child.err).find("iso2bin game.iso: cancelled"), std::string::npos) << text_of(child.err);
        }
    }
}

TEST(CliStop, ATemporaryFileLeftByAKilledRunIsTakenOverByTheNextRun) {
    TempDir dir;
    test::make_plain_iso(dir / "game.iso", 40, 40);
    test::write_text(dir / ".game.bin.part", "left by a killed run");
    Child child = test::start_cli({"iso2bin", "game.iso"}, dir.path());
    EXPECT_EQ(test::wait_for(child), 0) << text_of(child.err);
    EXPECT_EQ(fs::file_size(dir / "game.bin"), 40u * kRawSectorSize);
    EXPECT_FALSE(fs::exists(dir / ".game.bin.part"));
}

TEST(CliInput, TheNameGivenIsTheFile) {
    struct Case {
        std::vector<std::string> files;  // made in the folder, each a distinct image
        std::string given;
        int status;
        std::string converted;  // whose bytes the output holds; empty when refused
        std::string output;     // the BIN's name
    } cases[] = {
        {{"Game.iso", "game.iso"}, "Game.iso", 0, "Game.iso", "Game.bin"},
        {{"Game.iso", "game.iso"}, "game.iso", 0, "game.iso", "game.bin"},
        {{"GAME.ISO"}, "game.iso", 0, "GAME.ISO", "GAME.bin"},
        {{"Game.iso", "GAME.iso"}, "game.iso", 1, "", ""},
        {{"Some Game (USA) v1.02.iso"}, "Some Game (USA) v1.02.iso", 0, "Some Game (USA) v1.02.iso",
         "Some Game (USA) v1.02.bin"},
        {{"Jeu \xC3\xA9t\xC3\xA9 (Fran\xC3\xA7" "e).iso"}, "Jeu \xC3\xA9t\xC3\xA9 (Fran\xC3\xA7" "e).iso", 0,
         "Jeu \xC3\xA9t\xC3\xA9 (Fran\xC3\xA7" "e).iso", "Jeu \xC3\xA9t\xC3\xA9 (Fran\xC3\xA7" "e).bin"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::uint32_t sectors = 20;
        for (const std::string& f : c.files) test::make_plain_iso(dir / f, sectors, sectors), ++sectors;
        CliResult r = cli({"iso2bin", (dir / c.given).string()});
        EXPECT_EQ(r.status, c.status) << c.given << ": " << r.err;
        if (c.converted.empty()) {
            EXPECT_EQ(r.err, "redisc-cli: " + (dir / c.given).string() +
                                 " does not exist, and several files differ from it in case alone: \"GAME.iso\" "
                                 "\"Game.iso\"; name one of them\n");
            continue;
        }
        const std::uintmax_t expected_sectors = fs::file_size(dir / c.converted) / kSectorSize;
        EXPECT_EQ(fs::file_size(dir / c.output), expected_sectors * kRawSectorSize)
            << c.given;
    }
}

TEST(CliOutput, AnExistingOutputIsReplacedOnlyWithForce) {
    TempDir dir;
    test::make_plain_iso(dir / "game.iso", 20, 20);
    test::write_text(dir / "game.bin", "keep me");
    CliResult refused = cli({"iso2bin", (dir / "game.iso").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, (dir / "game.bin").string() + " exists; nothing was written (use --force to replace it)\n");
    EXPECT_EQ(test::read_text(dir / "game.bin"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "game.cue"));

    CliResult forced = cli({"iso2bin", (dir / "game.iso").string(), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(fs::file_size(dir / "game.bin"), 20u * kRawSectorSize);

    // -o names the output of a single input; the CUE follows the BIN.
    fs::create_directory(dir / "out");
    CliResult named = cli({"iso2bin", (dir / "game.iso").string(), "-o", (dir / "out" / "Disc 1.bin").string()});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(fs::file_size(dir / "out" / "Disc 1.bin"), 20u * kRawSectorSize);
    EXPECT_NE(test::read_text(dir / "out" / "Disc 1.cue").find("FILE \"Disc 1.bin\" BINARY"), std::string::npos);
    EXPECT_EQ(cli({"bin2iso", "a.bin", "b.bin", "-o", "x.iso"}).status, 2);
}

TEST(CliInput, EmptyNamesAndAVanishedFolderAreReportedNotAborted) {
    CliResult empty = cli({"bin2iso", ""});
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("an input file name is empty"), std::string::npos);

    // Started in a folder that no longer exists.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"hdd-space"},
                                                 std::vector<std::string>{"bin2iso", "game.bin"}}) {
        TempDir dir;
        fs::create_directory(dir / "gone");
        Child child = test::start_cli(args, dir / "gone", true);
        EXPECT_EQ(test::wait_for(child), 1) << args[0];
        EXPECT_NE(text_of(child.err).find("redisc-cli: "), std::string::npos) << text_of(child.err);
    }
}

}  // namespace
}  // namespace redisc
