// Nothing lost: whatever a run with --delete-input does (archives of mixed
// content, names in other scripts or stored twice, cue sets, outputs that
// meet inputs, a CD image converted to another layout, a signal at a chosen
// moment), every input that is gone afterwards comes back byte for byte from
// the files the run left. An archive comes back as its entries, every one of
// them, duplicates included; a compressed image as what it decodes to; a cue
// sheet as the BINs it names (its text is written anew from the CHD's track
// list).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/sector.h"
#include "support/cli_run.h"
#include "support/digests.h"
#include "support/fixtures.h"
#include "support/images.h"
#include "support/process.h"

namespace redisc {
namespace {

using test::Bytes;
using test::cli;
using test::make_psp_iso;
using test::snapshot;
using test::TempDir;
namespace fs = std::filesystem;

std::string digest(const Bytes& bytes) { return test::hex_digest(bytes, EVP_sha1()); }

std::string extension(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

bool is_archive(const fs::path& p) {
    const std::string name = p.filename().string();
    for (const char* end : {".zip", ".7z", ".tar", ".tar.gz", ".tar.xz"})
        if (name.size() > std::string(end).size() && name.substr(name.size() - std::string(end).size()) == end)
            return true;
    return false;
}

// Every entry of an archive, each copy of a name stored twice included:
// zips and tars through Python's readers, which list every member; a 7z
// through bsdtar.
std::vector<Bytes> archive_entries(const fs::path& archive, const fs::path& scratch) {
    const fs::path out = scratch / ("entries-" + archive.filename().string());
    fs::create_directories(out);
    std::string line;
    if (extension(archive) == ".7z") {
        line = "bsdtar -xf '" + archive.string() + "' -C '" + out.string() + "'";
    } else {
        line = "python3 -c \"import sys, tarfile, zipfile, os\n"
               "a, o = sys.argv[1], sys.argv[2]\n"
               "if zipfile.is_zipfile(a):\n"
               "    z = zipfile.ZipFile(a); items = [(i, z.read(i)) for i in z.infolist() if not i.is_dir()]\n"
               "else:\n"
               "    t = tarfile.open(a); items = [(m, t.extractfile(m).read()) for m in t.getmembers() if m.isfile()]\n"
               "for n, (m, data) in enumerate(items): open(os.path.join(o, str(n)), 'wb').write(data)\n"
               "\" '" + archive.string() + "' '" + out.string() + "'";
    }
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    std::vector<Bytes> entries;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file()) entries.push_back(test::read_file(entry.path()));
    return entries;
}

// What decoding a file gives: an image its ISO, a BIN the ISO of its
// sectors, a CD CHD a BIN per track; nothing for any other file.
std::vector<Bytes> decoded(const fs::path& file, const fs::path& scratch) {
    static int n = 0;
    const std::string ext = extension(file);
    const fs::path out = scratch / ("decoded-" + std::to_string(n++));
    fs::create_directories(out);
    if (ext == ".cso" || ext == ".zso" || ext == ".dax") {
        cli({"convert", file.string(), "--to", "iso", "-o", (out / "x.iso").string(), "-q"});
    } else if (ext == ".bin") {
        cli({"bin2iso", file.string(), "-o", (out / "x.iso").string(), "-q"});
    } else if (ext == ".chd") {
        if (cli({"chd2bin", file.string(), "--split", "-o", (out / "x.cue").string(), "-q"}).status != 0)
            cli({"chd2iso", file.string(), "-o", (out / "x.iso").string(), "-q"});
    }
    std::vector<Bytes> made;
    for (const auto& [name, bytes] : snapshot(out))
        if (extension(name) != ".cue") made.push_back(bytes);
    return made;
}

// The digests of every content the files under `folder` give back: each
// file as it is, and what decoding it gives.
std::set<std::string> contents_given_back(const fs::path& folder, const fs::path& scratch) {
    std::set<std::string> found;
    for (const auto& [name, bytes] : snapshot(folder)) {
        found.insert(digest(bytes));
        for (const Bytes& made : decoded(folder / name, scratch)) found.insert(digest(made));
    }
    return found;
}

// A compressed image comes back as its content, whatever its new container.
bool is_compressed_image(const fs::path& p) {
    const std::string ext = extension(p);
    return ext == ".cso" || ext == ".zso" || ext == ".dax" || ext == ".chd";
}

// A disc of a data BIN, two audio BINs and the cue sheet that lays them out.
void make_cd_set(const fs::path& folder, const std::string& title) {
    test::make_bin_and_cue(folder / (title + " (Track 1).bin"));
    fs::remove(folder / (title + " (Track 1).cue"));
    test::write_file(folder / (title + " (Track 2).bin"), test::pattern(200 * 2352, 7));
    test::write_file(folder / (title + " (Track 3).bin"), test::pattern(180 * 2352, 8));
    test::write_text(folder / (title + ".cue"),
                     "FILE \"" + title + " (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                     "FILE \"" + title + " (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                     "    INDEX 01 00:02:00\r\n"
                     "FILE \"" + title + " (Track 3).bin\" BINARY\r\n  TRACK 03 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                     "    INDEX 01 00:02:00\r\n");
}

void shell(const std::string& line) { ASSERT_EQ(std::system(line.c_str()), 0) << line; }
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// How a run is stopped, if it is.
enum class Stop { None, TermAtFirstUnit, TwoTermsAtFirstUnit, KillAtFirstUnit };

struct LossRun {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> args;  // "@" stands for the folder's path
    Stop stop = Stop::None;
};

TEST(NothingLost, EveryRemovedInputComesBackFromTheOutputs) {
    const LossRun runs[] = {
        {"a 7z of an accented name and a plain one",
         [](const fs::path& d) {
             make_psp_iso(d / "Astérix (Europe).iso", 300, {.seed = 1});
             make_psp_iso(d / "Disc1.iso", 300, {.seed = 2});
             shell("cd " + quoted(d) + " && bsdtar --format 7zip -cf x.7z 'Astérix (Europe).iso' Disc1.iso && rm *.iso");
         },
         {"convert", "@/x.7z", "--to", "cso"}},
        {"a zip whose names carry the UTF-8 flag, all accented",
         [](const fs::path& d) {
             make_psp_iso(d / "Pokémon.iso", 300, {.seed = 3});
             shell("cd " + quoted(d) + " && python3 -c \"import zipfile; zipfile.ZipFile('u.zip', 'w')"
                   ".write('Pokémon.iso')\" && rm *.iso");
         },
         {"convert", "@/u.zip", "--to", "zso"}},
        {"a zip of an image, a second disc of another format and an .nfo",
         [](const fs::path& d) {
             make_psp_iso(d / "Game (USA).iso", 300, {.seed = 4});
             test::write_file(d / "Game (USA) (Disc 2).mdf", test::pattern(100 * 2352, 5));
             test::write_text(d / "Game (USA) (Disc 2).mds", "MEDIA DESCRIPTOR");
             test::write_text(d / "Game (USA).nfo", "dumped with care");
             shell("cd " + quoted(d) + " && bsdtar --format zip -cf g.zip 'Game (USA).iso' 'Game (USA) (Disc 2).mdf' "
                   "'Game (USA) (Disc 2).mds' 'Game (USA).nfo' && rm 'Game (USA)'*");
         },
         {"convert", "@/g.zip", "--to", "cso"}},
        {"a tar updated with tar rf: one name, two games",
         [](const fs::path& d) {
             make_psp_iso(d / "g.iso", 300, {.seed = 6});
             shell("cd " + quoted(d) + " && tar cf t.tar g.iso");
             make_psp_iso(d / "g.iso", 320, {.seed = 7});
             shell("cd " + quoted(d) + " && tar rf t.tar g.iso && rm g.iso");
         },
         {"convert", "@/t.tar", "--to", "cso"}},
        {"a zip holding one name twice",
         [](const fs::path& d) {
             make_psp_iso(d / "a.iso", 300, {.seed = 8});
             make_psp_iso(d / "b.iso", 310, {.seed = 9});
             shell("cd " + quoted(d) + " && python3 -W ignore -c \"import zipfile; z = zipfile.ZipFile('twice.zip', 'w'); "
                   "z.write('a.iso', 'g.iso'); z.write('b.iso', 'g.iso')\" && rm a.iso b.iso");
         },
         {"convert", "@/twice.zip", "--to", "cso"}},
        {"one archive named twice",
         [](const fs::path& d) {
             make_psp_iso(d / "g.iso", 300, {.seed = 10});
             shell("cd " + quoted(d) + " && bsdtar --format zip -cf g.zip g.iso && rm g.iso");
         },
         {"convert", "@/g.zip", "@/./g.zip", "--to", "cso"}},
        {"a cue set inside a zip",
         [](const fs::path& d) {
             make_cd_set(d, "multi");
             shell("cd " + quoted(d) + " && bsdtar --format zip -cf cd.zip multi* && rm multi*");
         },
         {"convert", "@/cd.zip", "--to", "chd"}},
        {"an output that meets an input of the same run",
         [](const fs::path& d) {
             make_psp_iso(d / "a.iso", 300, {.seed = 11});
             ASSERT_EQ(cli({"iso2cso", (d / "a.iso").string(), "-q"}).status, 0);
             fs::create_directories(d / "sub");
             make_psp_iso(d / "sub" / "a.iso", 310, {.seed = 12});
             fs::remove(d / "a.iso");
         },
         {"convert", "@", "-r", "--to", "iso", "--output-dir", "@/sub", "--force"}},
        {"iso2bin of an ISO whose volume size it would rewrite",
         [](const fs::path& d) { test::make_plain_iso(d / "game.iso", 300, 307); }, {"iso2bin", "@/game.iso"}},
        {"a folder of a cue set",
         [](const fs::path& d) {
             fs::create_directories(d / "cd");
             make_cd_set(d / "cd", "multi");
         },
         {"convert", "@/cd", "--to", "chd"}},
        {"a CD CHD made for a player that reads CHDs",
         [](const fs::path& d) {
             make_cd_set(d, "multi");
             shell("chdman createcd -i " + quoted(d / "multi.cue") + " -o " + quoted(d / "cd.chd") + " >/dev/null 2>&1");
             shell("cd " + quoted(d) + " && rm multi*");
         },
         {"convert", "@/cd.chd", "--for", "nethersx2", "--output-dir", "@/o"}},
        {"a CD CHD to the ISO of its data track",
         [](const fs::path& d) {
             make_cd_set(d, "multi");
             shell("chdman createcd -i " + quoted(d / "multi.cue") + " -o " + quoted(d / "cd.chd") + " >/dev/null 2>&1");
             shell("cd " + quoted(d) + " && rm multi*");
         },
         {"convert", "@/cd.chd", "--for", "opl"}},
        {"SIGTERM once the first unit is written",
         [](const fs::path& d) { make_psp_iso(d / "g.iso", 2000, {.seed = 13}); }, {"convert", "@/g.iso", "--to", "cso"},
         Stop::TermAtFirstUnit},
        {"two SIGTERMs at once, inside an archive",
         [](const fs::path& d) {
             make_psp_iso(d / "g.iso", 2000, {.seed = 14});
             shell("cd " + quoted(d) + " && bsdtar --format zip -cf g.zip g.iso && rm g.iso");
         },
         {"convert", "@/g.zip", "--to", "chd"}, Stop::TwoTermsAtFirstUnit},
        {"SIGKILL once the first unit is written",
         [](const fs::path& d) { make_psp_iso(d / "g.iso", 2000, {.seed = 15}); }, {"iso2cso", "@/g.iso"}, Stop::KillAtFirstUnit},
    };
    for (const LossRun& run : runs) {
        SCOPED_TRACE(run.name);
        TempDir dir, scratch;
        run.make(dir.path());
        if (::testing::Test::HasFatalFailure()) return;
        const std::map<std::string, Bytes> before = snapshot(dir.path());
        // What each archive and compressed image holds, as the run found it.
        std::map<std::string, std::vector<Bytes>> entries;
        for (const auto& [name, bytes] : before) {
            if (is_archive(name)) entries[name] = archive_entries(dir / name, scratch.path());
            if (is_compressed_image(name)) entries[name] = decoded(dir / name, scratch.path());
        }

        std::vector<std::string> args;
        for (const std::string& a : run.args)
            args.push_back(a.rfind("@", 0) == 0 ? dir.path().string() + a.substr(1) : a);
        args.push_back("--delete-input");
        if (run.stop == Stop::None) {
            cli(args);
        } else {
            // The run stops itself once its first unit is written and is signalled there.
            ::setenv("REDISC_TEST_STOP_AT_FIRST_UNIT", "1", 1);
            test::Child child = test::start_cli(args, dir.path());
            ::unsetenv("REDISC_TEST_STOP_AT_FIRST_UNIT");
            int state = 0;
            ASSERT_EQ(::waitpid(child.pid, &state, WUNTRACED), child.pid);
            ASSERT_TRUE(WIFSTOPPED(state)) << "the run ended before it could be stopped";
            const int signal = run.stop == Stop::KillAtFirstUnit ? SIGKILL : SIGTERM;
            ::kill(child.pid, signal);
            if (run.stop == Stop::TwoTermsAtFirstUnit) ::kill(child.pid, SIGTERM);
            ::kill(child.pid, SIGCONT);
            test::wait_for(child);
        }

        const std::set<std::string> back = contents_given_back(dir.path(), scratch.path());
        for (const auto& [name, bytes] : before) {
            if (fs::exists(dir / name)) {
                // What stays is as it was.
                EXPECT_TRUE(test::read_file(dir / name) == bytes) << name << " was changed";
                continue;
            }
            if (extension(name) == ".cue") continue;  // its BINs are checked on their own
            if (is_archive(name) || is_compressed_image(name)) {
                ASSERT_FALSE(entries[name].empty()) << name;
                for (const Bytes& entry : entries[name])
                    EXPECT_TRUE(back.count(digest(entry))) << "what " << name << " held is lost";
                continue;
            }
            EXPECT_TRUE(back.count(digest(bytes))) << name << " is lost";
        }
    }
}

}  // namespace
}  // namespace redisc
