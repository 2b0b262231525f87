#include <gtest/gtest.h>
#include <pty.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <thread>

#include "cli/cli.h"
#include "cli/console_view.h"
#include "cli/progress.h"
#include "commands/command_table.h"
#include "platform/path.h"
#include "platform/sector.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/images.h"
#include "support/process.h"

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <algorithm>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

namespace redisc {
namespace {

using test::Bytes;
using test::Child;
using test::TempDir;
namespace fs = std::filesystem;

using test::cli;
using test::CliResult;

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
        {{"iso2bin", "x.iso", "--level", "0"}, "--level 0 (LZ4's fast compressor) is for ZSO only"},
        {{"iso2zso", "x.iso", "--level", "13"}, "--level takes a whole number from 1 to 9"},
        {{"iso2bin", "x.iso", "-l"}, "--level takes a whole number from 1 to 9"},
        {{"iso2bin", "x.iso", "--nc=5"}, "--nc takes a whole number from 0 to 4"},
        {{"iso2bin", "x.iso", "--bogus"}, "unknown option '--bogus'"},
        // Every flag refuses a value, so none is taken as set when the user meant off.
        {{"convert", "x.iso", "--best=no"}, "--best takes no value (given '--best=no')"},
        {{"chd2bin", "x.chd", "--split=0"}, "--split takes no value (given '--split=0')"},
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
    // Several inputs: each done text names its input.
    EXPECT_EQ(ok.out, dir.folder() + "one.iso: Conversion iso2bin Done !\n" + dir.folder() +
                          "Two.ISO: Conversion iso2bin Done !\n2 converted, 0 failed, 0 skipped (output exists)\n");
    EXPECT_EQ(ok.err, "");  // not a terminal: no progress line
    EXPECT_EQ(fs::file_size(dir / "one.bin"), 20u * kRawSectorSize);
    // Outputs keep the case of the file's own name.
    EXPECT_EQ(fs::file_size(dir / "Two.bin"), 20u * kRawSectorSize);
    EXPECT_TRUE(fs::exists(dir / "Two.cue"));

    CliResult mixed = cli({"bin2iso", (dir / "missing.bin").string(), (dir / "one.bin").string(), "-q"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.err, "Code 2011 - Error Opening " + dir.folder() + "missing.bin: No such file or directory\n");
    EXPECT_EQ(mixed.out,
              dir.folder() + "one.bin: Conversion bin2iso Done !\n1 converted, 1 failed, 0 skipped (output exists)\n");
    EXPECT_EQ(test::read_file(dir / "new-one.iso"), test::read_file(dir / "one.iso"));
}

TEST(Progress, TheLineSaysWhereTheFileStandsAndWhatIsLeft) {
    using namespace std::chrono;
    const auto start = steady_clock::now();
    struct Case {
        JobProgress job;
        double elapsed;
        std::string line;
    } cases[] = {
        {{"iso2cso [3/15] game.iso", "game.iso", 3, 15, 0.40, 3221225472u, start}, 10.0,
         "iso2cso [3/15] game.iso   40%  1.20 GiB / 3.00 GiB  128.8 MB/s  0:15 left"},
        {{"bin2iso game.bin", "game.bin", 0, 0, 0.5, 734003200u, start}, 2.0,
         "bin2iso game.bin   50%  350.0 MiB / 700.0 MiB  183.5 MB/s  0:02 left"},
        // An IML says nothing of the bytes of the work; the time left still shows.
        {{"redisc game.iml", "game.iml", 0, 0, 0.25, 0, start}, 4000.0, "redisc game.iml   25%  3:20:00 left"},
        // Too early for a pace.
        {{"iso2bin a.iso", "a.iso", 0, 0, 0.0, 1048576u, start}, 0.1, "iso2bin a.iso    0%  0.0 MiB / 1.0 MiB  --:-- left"},
    };
    for (const Case& c : cases) {
        const auto now = start + duration_cast<steady_clock::duration>(duration<double>(c.elapsed));
        EXPECT_EQ(progress_line(c.job, now), c.line);
    }
    const auto json = nlohmann::json::parse(
        progress_json(cases[0].job, start + duration_cast<steady_clock::duration>(duration<double>(10.0))));
    EXPECT_EQ(json["file"], "game.iso");
    EXPECT_EQ(json["index"], 3);
    EXPECT_EQ(json["count"], 15);
    EXPECT_EQ(json["percent"], 40);
    EXPECT_EQ(json["total_bytes"], 3221225472u);
    EXPECT_EQ(json["seconds_left"], 15);
}

// The real program on a pseudo-terminal: one line redrawn in place, cleared
// before the done text, never more than about ten draws a second.
TEST(Progress, OnATerminalTheLineIsDrawnAndClearedBeforeTheDoneText) {
    TempDir dir;
    test::make_sparse_cd_image(dir / "game.iso", 512u << 20);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(120);
        ::execl(test::cli_path().c_str(), "redisc-cli", "iso2bin", "game.iso", static_cast<char*>(nullptr));
        ::_exit(122);
    }
    std::string shown;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<std::size_t>(n));
    ::close(master);
    EXPECT_EQ(test::wait_for(Child{pid, {}, {}}), 0) << shown;
    const std::size_t done = shown.find("Conversion iso2bin Done !");
    ASSERT_NE(done, std::string::npos) << shown;
    EXPECT_NE(shown.find("iso2bin game.iso "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" / 512.0 MiB"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
    // The line was cleared just before the done text.
    EXPECT_EQ(shown.rfind("\r\x1b[K", done), done - 4) << shown;
}

TEST(Progress, JsonLinesForFrontEndsAndNothingWhenQuietOrPiped) {
    TempDir dir;
    test::make_sparse_cd_image(dir / "game.iso", 256u << 20);
    Child json = test::start_cli({"iso2bin", "game.iso", "--progress=json"}, dir.path());
    ASSERT_EQ(test::wait_for(json), 0);
    std::istringstream lines(test::read_text(json.err));
    int parsed = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto object = nlohmann::json::parse(line);
        EXPECT_EQ(object["file"], "game.iso");
        EXPECT_EQ(object["total_bytes"], 256u << 20);
        ++parsed;
    }
    EXPECT_GE(parsed, 1);

    fs::remove(dir / "game.bin");
    fs::remove(dir / "game.cue");
    Child piped = test::start_cli({"iso2bin", "game.iso"}, dir.path());
    ASSERT_EQ(test::wait_for(piped), 0);
    EXPECT_EQ(test::read_text(piped.err), "");
    EXPECT_EQ(test::read_text(piped.out), "Conversion iso2bin Done !\n");
}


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

// However many stop signals come and however close together (a second
// Ctrl-C, or timeout, which signals the child and then its process group),
// the run ends with its unfinished output removed and the status of a stop:
// it exits, it is not killed.
TEST(CliStop, EveryStopSignalRemovesTheUnfinishedOutput) {
    TempDir dir;
    // Incompressible data: every codec of --best works at each hunk, long enough to be stopped midway.
    fs::create_directories(dir / "tree" / "PSP_GAME");
    test::write_file(dir / "tree" / "PSP_GAME" / "EBOOT.BIN", test::pattern(64u << 20, 11));
    test::make_iso(dir / "tree", dir / "game.iso", false);
    fs::remove_all(dir / "tree");
    const std::vector<std::string> args = {"convert", "game.iso", "--to", "chd", "--best", "-q"};
    auto ended = [](const Child& child, int& status) {
        int raw = 0;
        while (::waitpid(child.pid, &raw, 0) < 0) {
        }
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    };
    auto nothing_left = [&] {
        std::vector<std::string> left;
        for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        return left == std::vector<std::string>{"cli.err", "cli.out", "game.iso"};
    };
    // The status is that of the first signal the process takes; signals the
    // system holds pending together (a busy machine) come lowest number first,
    // so where both kinds are sent either status is a stop's.
    struct Case {
        std::vector<int> signals;  // a few milliseconds apart
        std::vector<int> status;
    } cases[] = {{{SIGINT, SIGINT}, {130}}, {{SIGTERM, SIGTERM}, {143}}, {{SIGINT, SIGTERM}, {130, 143}},
                 {{SIGTERM, SIGINT, SIGTERM, SIGINT}, {143, 130}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("first signal " + std::to_string(c.signals.front()) + ", " + std::to_string(c.signals.size()) + " in all");
        Child child = test::start_cli(args, dir.path());
        ASSERT_TRUE(test::wait_for_file(dir / ".game.chd.part", 256u << 10));
        for (int signal : c.signals) {
            ::kill(child.pid, signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        int status = 0;
        ended(child, status);
        EXPECT_NE(std::find(c.status.begin(), c.status.end(), status), c.status.end())
            << status << "\n" << test::read_text(child.err);
        EXPECT_TRUE(nothing_left());
    }
    // timeout sends its SIGTERM to the child and then to the group the child is in.
    Child timed = test::start_cli(args, dir.path(), false, test::Stdout::File, {"/usr/bin/timeout", "--preserve-status", "1"});
    int status = 0;
    ended(timed, status);
    EXPECT_EQ(status, 143) << test::read_text(timed.err);
    EXPECT_TRUE(nothing_left());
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

// A folder stands for its files that fit the command; the run goes on past a
// failure and ends with one summary line.
TEST(CliFolders, WhatIsConvertedWhereOutputsLandAndTheSummary) {
    struct Case {
        const char* name;
        std::vector<std::string> args;             // after the command, "in" is the folder
        std::vector<std::string> made;             // outputs that must exist afterwards
        std::vector<std::string> absent;           // and must not
        std::string summary;
        int status;
    } cases[] = {
        {"flat, extension in any case, hidden and unfinished files left out",
         {"in"},
         {"in/a.bin", "in/B.bin"},
         {"in/.hidden.bin", "in/.x.iso.bin", "in/sub/d.bin", "in/c.bin"},
         "2 converted, 0 failed, 0 skipped (output exists)",
         0},
        {"nested with -r into a mirrored output folder, two at once",
         {"in", "-r", "--output-dir", "out", "--jobs", "2"},
         {"out/a.bin", "out/B.bin", "out/sub/d.bin"},
         {"in/a.bin", "out/.hidden.bin", "out/c.bin"},
         "3 converted, 0 failed, 0 skipped (output exists)",
         0},
        {"an output that exists is skipped, not replaced",
         {"in", "-q"},
         {"in/B.bin"},
         {},
         "1 converted, 0 failed, 1 skipped (output exists)",
         0},
        {"a file that fails fails alone",
         {"in", "-r"},
         {"in/a.bin", "in/B.bin", "in/sub/d.bin"},
         {"in/sub/bad.bin"},
         "3 converted, 1 failed, 0 skipped (output exists)",
         1},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        TempDir dir;
        fs::create_directories(dir / "in" / "sub");
        test::make_plain_iso(dir / "in" / "a.iso", 20, 20);
        test::make_plain_iso(dir / "in" / "B.ISO", 21, 21);
        test::make_plain_iso(dir / "in" / "sub" / "d.iso", 22, 22);
        test::make_plain_iso(dir / "in" / ".hidden.iso", 20, 20);
        test::make_plain_iso(dir / "in" / ".x.iso.part", 20, 20);
        test::write_text(dir / "in" / "c.cso", "not for iso2bin");
        if (k == 2) test::write_text(dir / "in" / "a.bin", "kept");
        if (k == 3) test::write_text(dir / "in" / "sub" / "bad.iso", "no image");
        std::vector<std::string> args = {"iso2bin"};
        for (const std::string& a : c.args)
            args.push_back(a == "in" || a == "out" ? (dir / a).string() : a);
        CliResult r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find(c.summary + "\n"), std::string::npos) << c.name << "\n" << r.out;
        for (const std::string& f : c.made) EXPECT_TRUE(fs::exists(dir / f)) << c.name << ": " << f;
        for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(dir / f)) << c.name << ": " << f;
        if (k == 2) {
            EXPECT_EQ(test::read_text(dir / "in" / "a.bin"), "kept");
            EXPECT_NE(r.err.find("a.bin exists; nothing was written (use --force to replace it)"), std::string::npos);
        }
    }
}

TEST(CliFolders, AFolderWithNothingThatFitsSaysSo) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    test::write_text(dir / "empty" / "notes.txt", "x");
    CliResult r = cli({"cso2iso", (dir / "empty").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "redisc-cli: " + (dir / "empty").string() + ": no file here fits the command\n");
}

// What a command prints on its standard output; the test fails on a
// non-zero status.
std::string output_of(const std::string& command) {
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) return text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) text.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return text;
}

// The completion as bash runs it, through the bash-completion library: each
// command is offered the files it takes (folders always, archives where it
// reads the images inside them) and the options it takes, and an option's
// value its own choices.
TEST(CliDocs, CompletionOffersEachCommandItsFilesOptionsAndValues) {
    const fs::path library = "/usr/share/bash-completion/bash_completion";
    ASSERT_TRUE(fs::exists(library)) << "bash-completion is missing: scripts/deps.sh installs it";
    TempDir dir;
    for (const char* name : {"a.iso", "b.CSO", "c.zso", "d.bin", "d.cue", "e.chd", "f.iml", "g.dat", "h.7z",
                             "i.tar.gz", "j.txt"})
        test::write_text(dir / name, "");
    fs::create_directory(dir / "sub");
    struct Case {
        std::vector<std::string> words;  // after redisc-cli, the last one being completed
        std::string offered;             // sorted
    } cases[] = {
        {{"iso2c"}, "iso2chd iso2cso"},
        {{"iso2cso", ""}, "a.iso h.7z i.tar.gz sub"},
        {{"iso2iml", ""}, "a.iso sub"},  // the image on disk
        {{"cso2iso", ""}, "b.CSO c.zso h.7z i.tar.gz sub"},
        {{"bin2iso", ""}, "d.bin d.cue h.7z i.tar.gz sub"},
        {{"redisc", ""}, "f.iml sub"},
        {{"hdd-space", ""}, ""},
        {{"info", ""}, "a.iso b.CSO c.zso d.bin d.cue e.chd f.iml h.7z i.tar.gz sub"},
        {{"iso2cso", "a.iso", "--l"}, "--level"},
        {{"cso2iso", "b.CSO", "--l"}, ""},
        {{"bin2iso", "d.bin", "--de"}, ""},          // bin2iso keeps its input
        {{"iso2bin", "a.iso", "--th"}, "--threads"},  // for --verify
        {{"iso2bin", "a.iso", "-o", ""}, "a.iso b.CSO c.zso d.bin d.cue e.chd f.iml g.dat h.7z i.tar.gz j.txt sub"},
        {{"convert", "a.iso", "--to", ""}, "chd cso dax iso zso"},
        {{"check", "a.iso", "--for", "p"}, "pcsx2 ppsspp psp-cfw"},
        {{"verify", "a.iso", "--dat", ""}, "g.dat sub"},
        {{"convert", "a.iso", "--output-dir", ""}, "sub"},
        {{"convert", "a.iso", "--pro"}, "--progress=json"},
    };
    auto quoted = [](const std::string& word) { return "'" + word + "'"; };
    std::string script = "source " + quoted(library.string()) + " && source " +
                         quoted((fs::path(REDISC_CLI_DOCS_DIR) / "redisc-cli.bash-completion").string()) +
                         " && cd " + quoted(dir.path().string()) + " || exit 1\n";
    for (const Case& c : cases) {
        script += "COMP_WORDS=(redisc-cli";
        for (const std::string& word : c.words) script += " " + quoted(word);
        script += "); COMP_CWORD=" + std::to_string(c.words.size()) +
                  "; COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); _redisc_cli\n"
                  "echo \"${COMPREPLY[*]}\"\n";
    }
    TempDir scripts;  // outside the folder whose files are offered
    test::write_text(scripts / "complete.sh", script);
    std::istringstream lines(output_of("bash " + quoted((scripts / "complete.sh").string())));
    for (const Case& c : cases) {
        std::string line;
        std::getline(lines, line);
        std::istringstream words(line);
        std::vector<std::string> offered;
        for (std::string word; words >> word;) offered.push_back(word);
        std::sort(offered.begin(), offered.end());
        std::string sorted;
        for (const std::string& word : offered) sorted += (sorted.empty() ? "" : " ") + word;
        EXPECT_EQ(sorted, c.offered) << c.words.front() << " ... '" << c.words.back() << "'";
    }
}

// An output never replaces a file that another input of the run reads,
// whether its turn came already or is still to come, --force or not.
TEST(CliOutputs, NoOutputReplacesAnInputOfTheSameRun) {
    TempDir dir;
    test::make_psp_iso(dir / "a.iso", 300, {.seed = 1, .from = 40, .count = 150});
    ASSERT_EQ(cli({"iso2cso", (dir / "a.iso").string(), "-q"}).status, 0);
    fs::remove(dir / "a.iso");
    fs::create_directories(dir / "sub");
    test::make_psp_iso(dir / "sub" / "a.iso", 310, {.seed = 2, .from = 40, .count = 155});  // another game of the same name
    const test::Bytes game_b = test::read_file(dir / "sub" / "a.iso");
    const CliResult r = cli({"convert", dir.path().string(), "-r", "--to", "iso", "--output-dir",
                             (dir / "sub").string(), "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((dir / "sub" / "a.iso").string() + " is an input of this run ("), std::string::npos) << r.err;
    EXPECT_TRUE(test::read_file(dir / "sub" / "a.iso") == game_b);
}

// Small ways a run could mislead: a folder -o made for an output that never
// came, an output named for one format and written in another, a value
// refused without being named, a name that could forge a line.
TEST(CliOutputs, RunsSayWhatTheyDidAndLeaveNothingBehind) {
    TempDir dir;
    test::make_psp_iso(dir / "g.iso", 300, {.seed = 3, .from = 40, .count = 150});
    test::write_file(dir / "junk.iso", test::pattern(100000, 4));

    CliResult r = cli({"iso2cso", (dir / "junk.iso").string(), "-o", (dir / "new1" / "new2").string() + "/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new1"));
    r = cli({"iso2cso", (dir / "junk.iso").string(), "-o", (dir / "new3" / "x.cso").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "new3"));

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"--to", "cso", "-o", (dir / "x.iso").string()}, 1,
         (dir / "x.iso").string() + " is named as an ISO image, and convert would write a CSO one to it (--to cso)"},
        {{"--for", "ppsspp", "-o", (dir / "y.iso").string()}, 1,
         "would write a CHD one to it (the preset of --for ppsspp); name it .chd"},
        {{"--to", "xyz"}, 2, "--to takes a format convert writes: ISO, DAX, CSO, ZSO and CHD (given 'xyz')"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"convert", (dir / "g.iso").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.iso"));
    EXPECT_FALSE(fs::exists(dir / "y.iso"));

    // Every line of a batch is one line, whatever the names hold.
    fs::copy_file(dir / "g.iso", dir / "a\nb.iso");
    fs::copy_file(dir / "g.iso", dir / "c\td.iso");
    r = cli({"iso2cso", (dir / "a\nb.iso").string(), (dir / "c\td.iso").string(), "-l", "1", "--delete-input"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string all = r.out + r.err;
    std::istringstream lines(all);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_TRUE(line.find("Verified") == 0 || line.find("Removed") == 0 || line.find(dir.path().string()) == 0 ||
                    line.find("2 converted") == 0)
            << "a forged line: " << line;
    EXPECT_EQ(count, 7) << all;
    EXPECT_NE(r.out.find("a\\nb.iso: Compression iso2cso Done !"), std::string::npos) << r.out;
}

// The manual page as man shows it: groff warns of nothing (a stray control
// character, an unknown escape), and no two words of a sentence run together
// (unquoted words of a font macro are joined without spaces).
TEST(CliDocs, ManualPageRendersCleanly) {
    const std::string page = (fs::path(REDISC_CLI_DOCS_DIR) / "redisc-cli.1").string();
    EXPECT_EQ(output_of("groff -ww -z -man '" + page + "' 2>&1"), "");
    const std::string shown = output_of("groff -man -Tutf8 -P-cbou '" + page + "' 2>/dev/null");
    ASSERT_GT(shown.size(), 10000u);
    EXPECT_EQ(shown.find('\f'), std::string::npos);
    // "problems).An": a sentence's end glued to the next one.
    std::smatch glued;
    const std::regex sentence_end("[a-z)][.][A-Z][a-z]");
    EXPECT_FALSE(std::regex_search(shown, glued, sentence_end)) << glued.str();
    // "Aninputthatcannotbe": words without their spaces.
    const std::regex long_word("[a-z]{28,}");
    EXPECT_FALSE(std::regex_search(shown, glued, long_word)) << glued.str();
}

// Two BINs whose names agree in their first 30 characters (two discs of one
// game) get an output each, named by their whole titles, each whole from its
// own input, while both run at once.
TEST(CliFolders, NamesThatAgreeInTheirFirst30CharactersKeepTheirOwnOutputs) {
    TempDir dir;
    fs::create_directory(dir / "in");
    const std::string a = "A Rather Long Game Title Again (Disc 1).bin";
    const std::string b = "A Rather Long Game Title Again (Disc 2).bin";
    for (int k = 0; k < 2; ++k) {
        // 4000 raw MODE2 sectors, each with the sync pattern and its own data.
        Bytes bin(4000 * kRawSectorSize, static_cast<std::uint8_t>(k + 1));
        for (std::size_t s = 0; s < 4000; ++s) {
            std::uint8_t* sector = bin.data() + s * kRawSectorSize;
            std::fill(sector, sector + 12, 0xFF);
            sector[0] = sector[11] = 0;
            sector[kRawModeOffset] = 2;
        }
        test::write_file(dir / "in" / (k == 0 ? a : b), bin);
    }
    CliResult r = cli({"bin2iso", (dir / "in").string(), "--jobs", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 converted, 0 failed, 0 skipped"), std::string::npos) << r.out << r.err;
    for (int k = 0; k < 2; ++k) {
        const fs::path output = dir / "in" / ("new-" + file_title(k == 0 ? a : b) + ".iso");
        const Bytes written = test::read_file(output);
        ASSERT_EQ(written.size(), 4000u * kSectorSize) << output;
        EXPECT_EQ(std::count(written.begin(), written.end(), static_cast<std::uint8_t>(k + 1)),
                  static_cast<std::ptrdiff_t>(written.size()));
    }
}

TEST(CliStop, CtrlCInABatchStopsAndPrintsTheSummarySoFar) {
    TempDir dir;
    fs::create_directory(dir / "in");
    test::make_plain_iso(dir / "in" / "a.iso", 20, 20);
    test::make_sparse_cd_image(dir / "in" / "b.iso", 1536u << 20);
    test::make_plain_iso(dir / "in" / "c.iso", 20, 20);
    Child child = test::start_cli({"iso2bin", "in"}, dir.path());
    ASSERT_TRUE(test::wait_for_file(dir / "in" / ".b.bin.part", 8u << 20));
    ::kill(child.pid, SIGINT);
    EXPECT_EQ(test::wait_for(child), 130);
    EXPECT_TRUE(fs::exists(dir / "in" / "a.bin"));
    EXPECT_FALSE(fs::exists(dir / "in" / "b.bin"));
    EXPECT_FALSE(fs::exists(dir / "in" / ".b.bin.part"));
    EXPECT_FALSE(fs::exists(dir / "in" / "c.bin"));  // not started
    EXPECT_NE(test::read_text(child.out).find("1 converted, 0 failed, 0 skipped (output exists), 1 cancelled"),
              std::string::npos)
        << test::read_text(child.out);
}

// Threads change nothing in the zlib engine's bytes; libdeflate's files read
// back like any other; the done text names what differs from the defaults.
TEST(CliEngine, ThreadsAndEngineOptions) {
    TempDir dir;
    test::make_psp_iso(dir / "psp.iso", 3000);
    CliResult one = cli({"iso2cso", (dir / "psp.iso").string(), "-l", "6", "--threads", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "Compression iso2cso Done ! (1 thread)\n");
    const Bytes single = test::read_file(dir / "psp.cso");
    CliResult two = cli({"iso2cso", (dir / "psp.iso").string(), "-l", "6", "-t", "2", "--force"});
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(test::read_file(dir / "psp.cso"), single);
    CliResult fast = cli({"iso2cso", (dir / "psp.iso").string(), "-l", "12", "--engine", "libdeflate", "-t", "2",
                          "--force"});
    ASSERT_EQ(fast.status, 0) << fast.err;
    // Two threads are the default on a machine of two cores.
    const std::string two_threads = std::thread::hardware_concurrency() == 2 ? "" : "2 threads, ";
    EXPECT_EQ(fast.out, "Compression iso2cso Done ! (" + two_threads + "libdeflate)\n");
    CliResult back = cli({"cso2iso", (dir / "psp.cso").string()});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "ciso decompress cso2iso Done !\n");  // defaults: nothing added
    EXPECT_EQ(test::read_file(dir / "new-psp.iso"), test::read_file(dir / "psp.iso"));

    EXPECT_EQ(cli({"iso2cso", "x.iso", "-l", "12"}).status, 2);  // above 9 only with libdeflate
    EXPECT_EQ(cli({"iso2cso", "x.iso", "--engine", "zstd"}).status, 2);
    EXPECT_EQ(cli({"iso2cso", "x.iso", "--threads", "0"}).status, 2);
}

// Every converting command through the real program: an existing output is
// refused without --force and kept; a run killed with SIGKILL midway leaves
// the final names as they were (at most its temporary file), and the next
// run takes that file over and completes.
TEST(CliOutput, KilledRunsAndExistingOutputsOfEveryConvertingCommand) {
    struct Row {
        const char* command;
        const char* input;
        std::vector<std::string> outputs;
    } rows[] = {
        {"iso2bin", "game.iso", {"game.bin", "game.cue"}}, {"bin2iso", "game.bin", {"new-game.iso"}},
        {"iso2cso", "psp.iso", {"psp.cso"}},               {"cso2iso", "psp.cso", {"new-psp.iso"}},
        {"iso2dax", "psp.iso", {"psp.dax"}},               {"dax2iso", "psp.dax", {"new-psp.iso"}},
        {"iso2zso", "psp.iso", {"psp.zso"}},               {"zso2iso", "psp.zso", {"new-psp.iso"}},
    };
    TempDir inputs;
    test::make_sparse_cd_image(inputs / "game.iso", 8u << 20);
    test::make_sparse_psp_iso(inputs / "psp.iso", 8u << 20);
    // The fastest level where the command has levels.
    auto args = [](const std::string& command, const std::string& input, std::vector<std::string> more) {
        std::vector<std::string> all = {command, input};
        if (takes_option(*find_command(command), CommandOption::Level)) all.insert(all.end(), {"-l", "1"});
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    for (const char* made : {"iso2bin game.iso", "iso2cso psp.iso", "iso2dax psp.iso", "iso2zso psp.iso"}) {
        std::istringstream words(made);
        std::string command, input;
        words >> command >> input;
        ASSERT_EQ(test::wait_for(test::start_cli(args(command, input, {}), inputs.path())), 0) << made;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        TempDir dir;
        fs::create_hard_link(inputs / row.input, dir / row.input);  // only read
        for (const std::string& out : row.outputs) test::write_text(dir / out, "earlier " + out);

        Child refused = test::start_cli(args(row.command, row.input, {}), dir.path());
        EXPECT_EQ(test::wait_for(refused), 1);
        EXPECT_NE(test::read_text(refused.err).find(" exists; nothing was written (use --force to replace it)\n"),
                  std::string::npos)
            << test::read_text(refused.err);

        // The run stops itself once its first unit is done and is killed there.
        ::setenv("REDISC_TEST_STOP_AT_FIRST_UNIT", "1", 1);
        Child killed = test::start_cli(args(row.command, row.input, {"--force"}), dir.path());
        ::unsetenv("REDISC_TEST_STOP_AT_FIRST_UNIT");
        int state = 0;
        ASSERT_EQ(::waitpid(killed.pid, &state, WUNTRACED), killed.pid);
        ASSERT_TRUE(WIFSTOPPED(state)) << "the run ended before it could be killed";
        for (const std::string& out : row.outputs) EXPECT_TRUE(fs::exists(dir / ("." + out + ".part"))) << out;
        ::kill(killed.pid, SIGKILL);
        EXPECT_EQ(test::wait_for(killed), 128 + SIGKILL);
        for (const std::string& out : row.outputs) EXPECT_EQ(test::read_text(dir / out), "earlier " + out);

        Child again = test::start_cli(args(row.command, row.input, {"--force"}), dir.path());
        EXPECT_EQ(test::wait_for(again), 0) << test::read_text(again.err);
        for (const std::string& out : row.outputs) {
            EXPECT_NE(test::read_text(dir / out), "earlier " + out);
            EXPECT_FALSE(fs::exists(dir / ("." + out + ".part")));
        }
    }
}

}  // namespace
}  // namespace redisc
