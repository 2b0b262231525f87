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

TEST(Cli, CommandsNotInThisBuildSaySoAndExitTwo) {
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (table[i].run) continue;
        CliResult r = cli({std::string(table[i].name), "x.iso"});
        EXPECT_EQ(r.status, 2) << table[i].name;
        EXPECT_NE(r.err.find("is not available in this build yet"), std::string::npos);
    }
}

TEST(Cli, RunsEveryInputAndReportsAnyFailure) {
    TempDir dir;
    test::make_plain_iso(dir / "one.iso", 20, 20);
    test::make_plain_iso(dir / "Two.ISO", 20, 20);  // found although the name arrives lower-cased
    CliResult ok = cli({"iso2bin", (dir / "one.iso").string(), (dir / "Two.ISO").string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "Conversion iso2bin Done !\nConversion iso2bin Done !\n");
    EXPECT_EQ(ok.err, "");  // not a terminal: no progress line
    EXPECT_EQ(fs::file_size(dir / "one.bin"), 20u * kRawSectorSize);
    EXPECT_EQ(fs::file_size(dir / "two.bin"), 20u * kRawSectorSize);
    EXPECT_TRUE(fs::exists(dir / "two.cue"));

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
