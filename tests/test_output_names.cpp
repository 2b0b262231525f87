// Where every creating command puts its outputs, through the real redisc-cli:
// beside the input by default, at the file -o names, or in the --output-dir
// folder; named from the input's file title, and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/iso_tree.h"
#include "support/process.h"

namespace redisc {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Every file below `root`, as paths relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.insert(e.path().lexically_relative(root).string());
    return files;
}

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun cli_in(const fs::path& cwd, const std::vector<std::string>& args) {
    test::Child child = test::start_cli(args, cwd);
    const int status = test::wait_for(child);
    CliRun r{status, test::read_text(child.out), test::read_text(child.err)};
    fs::remove(child.out);
    fs::remove(child.err);
    return r;
}

// Titles with dots and more than 30 characters: the file title keeps them whole.
const std::string kUmd = "Game (USA) (v1.02) Disc.Two of a Long Title";
const std::string kCd = "Disc (v1.1)";

class OutputNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = new TempDir;
        const fs::path src = source_->path();
        // The extracted files sit beside the IML, where a relative rebuild finds them.
        test::make_game_tree(src);
        const fs::path images = src.parent_path() / (src.filename().string() + "-images");
        fs::create_directory(images);
        test::make_kind_iso(src, images / (kUmd + ".iso"), test::DiscKind::Umd);
        test::make_kind_iso(src, images / (kCd + ".iso"), test::DiscKind::Cd);
        for (const fs::directory_entry& e : fs::directory_iterator(images)) fs::rename(e.path(), src / e.path().filename());
        fs::remove(images);
        // The other formats, made by the commands themselves: only where they land is tested here.
        for (const char* command : {"iso2cso", "iso2dax", "iso2zso", "iso2iml"})
            ASSERT_EQ(cli_in(src, {command, kUmd + ".iso"}).status, 0) << command;
        ASSERT_EQ(cli_in(src, {"iso2bin", kCd + ".iso"}).status, 0);
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
    }
    static TempDir* source_;
};
TempDir* OutputNames::source_ = nullptr;

TEST_F(OutputNames, EveryCreatingCommandWritesWhereItIsAskedAndNowhereElse) {
    struct Case {
        const char* command;
        std::string input;
        std::vector<std::string> outputs;  // by default, beside the input
        std::vector<std::string> named;    // with -o out/named.EXT (the first is the one named)
    } cases[] = {
        {"iso2bin", kCd + ".iso", {kCd + ".bin", kCd + ".cue"}, {"named.bin", "named.cue"}},
        {"bin2iso", kCd + ".bin", {"new-" + kCd + ".iso"}, {"named.iso"}},
        {"iso2cso", kUmd + ".iso", {kUmd + ".cso"}, {"named.cso"}},
        {"cso2iso", kUmd + ".cso", {"new-" + kUmd + ".iso"}, {"named.iso"}},
        {"iso2dax", kUmd + ".iso", {kUmd + ".dax"}, {"named.dax"}},
        {"dax2iso", kUmd + ".dax", {"new-" + kUmd + ".iso"}, {"named.iso"}},
        {"iso2zso", kUmd + ".iso", {kUmd + ".zso"}, {"named.zso"}},
        {"zso2iso", kUmd + ".zso", {"new-" + kUmd + ".iso"}, {"named.iso"}},
        {"iso2iml", kUmd + ".iso", {kUmd + ".iml", kUmd + ".ims"}, {"named.iml", "named.ims"}},
        {"redisc", kUmd + ".iml", {kUmd + ".iso"}, {"named.iso"}},
    };
    for (const Case& c : cases) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(std::string(c.command) + (mode == 0 ? " (default)" : mode == 1 ? " -o" : " --output-dir"));
            TempDir work;
            const fs::path src = work / "src";
            fs::copy(source_->path(), src, fs::copy_options::recursive);
            const std::set<std::string> before = files_below(work.path());
            std::vector<std::string> args = {c.command, "src/" + c.input, "--force"};
            std::vector<std::string> expected;
            if (mode == 0) {
                for (const std::string& o : c.outputs) expected.push_back("src/" + o);
            } else if (mode == 1) {
                // A folder that does not exist yet is made.
                args.insert(args.end(), {"-o", "out/" + c.named.front()});
                for (const std::string& o : c.named) expected.push_back("out/" + o);
            } else {
                args.insert(args.end(), {"--output-dir", "dir"});
                for (const std::string& o : c.outputs) expected.push_back("dir/" + o);
            }
            // Where an output replaces a file made beforehand, the file itself must be new.
            std::vector<fs::file_time_type> old_times;
            for (const std::string& e : expected)
                old_times.push_back(fs::exists(work / e) ? fs::last_write_time(work / e) : fs::file_time_type::min());
            const CliRun r = cli_in(work.path(), args);
            ASSERT_EQ(r.status, 0) << r.err;
            std::set<std::string> made;
            for (const std::string& f : files_below(work.path()))
                if (!before.count(f)) made.insert(f);
            std::set<std::string> expected_new;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                ASSERT_TRUE(fs::exists(work / expected[k])) << expected[k];
                EXPECT_GT(fs::file_size(work / expected[k]), 0u) << expected[k];
                if (old_times[k] == fs::file_time_type::min())
                    expected_new.insert(expected[k]);
                else
                    EXPECT_NE(fs::last_write_time(work / expected[k]), old_times[k]) << expected[k] << " not rewritten";
            }
            EXPECT_EQ(made, expected_new);
        }
    }
}

TEST_F(OutputNames, AFolderNamedByOutputTakesTheOutputUnderItsOwnName) {
    TempDir work;
    fs::copy(source_->path(), work / "src", fs::copy_options::recursive);
    fs::create_directory(work / "out");
    const CliRun r = cli_in(work.path(), {"iso2cso", "src/" + kUmd + ".iso", "-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(work / "out" / (kUmd + ".cso")));
    // A name ending in a separator is a folder, made when missing.
    const CliRun made = cli_in(work.path(), {"iso2zso", "src/" + kUmd + ".iso", "-o", "new/sub/"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::exists(work / "new" / "sub" / (kUmd + ".zso")));
}

// Two inputs of one run whose outputs would share a name: the second is
// refused, naming the first, and the output holds the first's content whole.
TEST_F(OutputNames, TwoInputsOfOneRunNeverShareAnOutput) {
    TempDir work;
    fs::create_directories(work / "a");
    fs::create_directories(work / "b");
    fs::copy_file(source_->path() / (kUmd + ".iso"), work / "a" / "game.iso");
    fs::copy_file(source_->path() / (kCd + ".iso"), work / "b" / "game.iso");
    const CliRun r = cli_in(work.path(), {"iso2zso", "a/game.iso", "b/game.iso", "--output-dir", "out", "-j", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("1 converted, 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("game.zso is the output of "), std::string::npos) << r.err;
    EXPECT_EQ(files_below(work / "out"), std::set<std::string>{"game.zso"});
    // Whichever claimed it first wrote it whole: it decodes to that image.
    ASSERT_EQ(cli_in(work.path(), {"zso2iso", "out/game.zso"}).status, 0);
    const test::Bytes back = test::read_file(work / "out" / "new-game.iso");
    EXPECT_TRUE(back == test::read_file(work / "a" / "game.iso") || back == test::read_file(work / "b" / "game.iso"));
}

}  // namespace
}  // namespace redisc
