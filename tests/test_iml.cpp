/*
 * Tests the iso2iml and redisc commands from end to end. Game builds a disc image of one kind from
 * a fixture tree, runs iso2iml into out/, lists the image's files with isoinfo and extracts them
 * with bsdtar. The redisc tests then rebuild from those files and compare the result, sector by
 * sector, with the source image. expected_iml writes out the IML text on its own, and
 * expected_prefix gives the bytes a rebuild must reproduce. The RoundTrip suite repeats the whole
 * trip on images mastered by genisoimage and xorriso with several options. Commands run through
 * run_command against a RecordingView whose scripted answers supply the save path, IML path,
 * replace answers and quit timing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>

#include "frame/conversion_context.h"
#include "iml/iml.h"
#include "platform/path.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/folders.h"
#include "support/iso_tree.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::DiscKind;
using test::ListedFile;
using test::TempDir;
using test::names_in;
namespace fs = std::filesystem;

// Every command button. After a command finishes, none of them should be on.
constexpr Control kCommands[] = {Control::Iso2Iml, Control::Redisc,  Control::Iso2Bin, Control::Bin2Iso,
                                   Control::CheckPostgap, Control::Iso2Dax, Control::Dax2Iso,
                                   Control::Iso2Cso, Control::Cso2Iso, Control::AddPostgap};

using CommandResult = test::CommandRun;

// The view joins folder and file as given, so a separator is appended to the folder.
CommandResult run_in(void (*command)(ConversionContext&), const fs::path& folder, const std::string& file,
                     const std::function<void(RecordingView&)>& setup = {}) {
    return test::run_command(command, folder.string() + "/", file, setup);
}

// Empty when no message was shown, so it can be streamed into any failing assertion.
std::string first_message(const CommandResult& r) { return r.view.messages.empty() ? "" : r.view.messages.front(); }

// Rounds up to whole sectors: 2049 bytes give 2, and 0 gives 0.
std::uint64_t sectors_of(std::uint64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

// A game image of one kind, its IML and system area file in out/, and its
// files extracted with bsdtar into files/.
struct Game {
    TempDir dir;
    DiscKind kind;
    fs::path image = dir / "game.iso";
    fs::path out = dir / "out";
    fs::path files = dir / "files";
    std::string iml_name;
    std::vector<ListedFile> listing;  // by ascending sector, as isoinfo reads them
    // The iso2iml run that produced the IML.
    CommandResult made;

    // Builds the tree and the image, then runs iso2iml with the save path inside out/ and the
    // given IML path text. It then lists the image's files and extracts them. made starts as an
    // empty Running run and is replaced by the iso2iml result.
    explicit Game(DiscKind k, std::string name = "game.iml", std::string path_text = "")
        : kind(k), iml_name(std::move(name)), made{RecordingView("", ""), Outcome::Running} {
        test::make_game_tree(dir / "tree");
        test::make_kind_iso(dir / "tree", image, kind);
        fs::create_directories(out);
        fs::create_directories(files);
        made = run_in(iso2iml, dir.path(), "game.iso", [&](RecordingView& v) {
            v.save_path = (out / iml_name).string();
            v.iml_path = path_text;
        });
        listing = test::isoinfo_files(image, dir.path());
        // Sorted by sector. The sort is stable, so files that share a sector keep isoinfo's order.
        std::stable_sort(listing.begin(), listing.end(),
                         [](const ListedFile& a, const ListedFile& b) { return a.lba < b.lba; });
        // The extracted files are what the redisc tests rebuild from.
        test::run("bsdtar -xf '" + image.string() + "' -C '" + files.string() + "'");
    }
    fs::path iml() const { return out / iml_name; }
    // The system area file takes the IML's whole stem: "game.final.iml" gives "game.final.ims".
    fs::path ims() const { return out / (fs::path(iml_name).stem().string() + ".ims"); }
    // The lowest sector after the sort; the listing must not be empty.
    std::uint32_t first_file() const { return listing.front().lba; }
    // The sector after the last file's data.
    std::uint64_t files_end() const {
        std::uint64_t end = 0;
        // A 3000-byte file at sector 40 ends at 42, the first sector past its two.
        for (const ListedFile& f : listing) end = std::max<std::uint64_t>(end, f.lba + sectors_of(f.size));
        return end;
    }
    const ListedFile& file(const std::string& path) const {
        for (const ListedFile& f : listing)
            if (f.path == path) return f;
        // A wrong path throws, so a mistyped name ends the test rather than yielding some other
        // file.
        throw std::runtime_error("no file " + path);
    }
    CommandResult redisc(const std::string& path_text, const std::function<void(RecordingView&)>& setup = {}) const {
        // Runs redisc in out/ on the IML. setup is applied after the path text, so it can override
        // it.
        return run_in(redisc::redisc, out, iml_name, [&](RecordingView& v) {
            v.iml_path = path_text;
            if (setup) setup(v);
        });
    }
};

// ---------------------------------------------------------------- iso2iml

// A CD image whose system area is larger than a small write limit.
void make_big_image(const TempDir& dir) {
    test::make_game_tree(dir / "tree");
    test::write_file(dir / "tree" / "BIG.BIN", test::pattern(300 * 1024, 9));
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
}

// Builds the whole IML that iso2iml should write, with both date values replaced by "@" so the
// text is fixed. Lines end in CRLF. CD and UMD get a track table and Mode 2.1. DVD gets no track
// table, Mode 0.0, and two entries for the system area file: one at the start and one after the
// files.
std::string expected_iml(const Game& g) {
    const bool dvd = g.kind == DiscKind::Dvd;
    const Bytes image = test::read_file(g.image);
    // The volume's sector count, read little-endian at kVolumeSizeOffset.
    const std::uint32_t volume = get_u32_le(&image[kVolumeSizeOffset]);
    const int entries = static_cast<int>(g.listing.size());
    std::string t = "[SYS]\r\nVERSION=1.00\r\n";
    t += g.kind == DiscKind::Cd ? "MEDIA=CD\r\nTARGET=PS2\r\n"
         : dvd                  ? "MEDIA=DVD\r\nTARGET=PS2\r\n"
                                : "MEDIA=UMD\r\nTARGET=PSP\r\n";
    t += "DISCVERSION=1.00\r\nDATE=@\r\n[/SYS]\r\n\r\n[CUE]\r\nDISCNAME=\"\"\r\nPRODUCER=\"\"\r\nCOPYRIGHT=\"\"\r\n"
         "CREATIONDATE=@\r\n";
    char line[1024];
    // DVD: the entry count is files plus two, and the first row covers sectors 0 up to the one
    // before the first file.
    if (dvd) {
        std::snprintf(line, sizeof line,
                      "PSTYPE=2\r\nDISCCODE=01\r\n[/CUE]\r\n\r\n[LOC]\r\n# the number of entries: %d\r\n"
                      "#Start   End      Mode Fno Source\r\n0        %-8u 0.0  0   \"game.ims\"\r\n",
                      entries + 2, g.first_file() - 1);
    } else {
        // CD and UMD: the AA row's LBN is the volume size for CD and 0 for UMD, and the count is
        // files plus one.
        std::snprintf(line, sizeof line,
                      "%s#Track   Index   Time        Form        Control        LBN\r\n"
                      " 00      00      00:00:00    CDROM2_0    DATA\r\n"
                      " 01      00      00:00:00    CDROM2_0    DATA\r\n"
                      " 01      00      00:00:00    CDROM2_0    DATA           0\r\n"
                      " AA      01      00:00:00    CDROM2_0    DATA           %u\r\n"
                      "[/CUE]\r\n\r\n[LOC]\r\n# the number of entries: %d\r\n"
                      "#Start   End      Mode Fno Path\r\n0        %-8u 2.1  0   \"game.ims\"\r\n",
                      g.kind == DiscKind::Cd ? "PSTYPE=2\r\nDISCCODE=01\r\n" : "PSTYPE=PSP\r\nDISCCODE=00\r\n",
                      g.kind == DiscKind::Cd ? volume : 0, entries + 1, g.first_file() - 1);
    }
    t += line;
    for (const ListedFile& f : g.listing) {
        // End is inclusive: a 3000-byte file at sector 40 ends at 41, and an empty file starts and
        // ends at its own sector.
        const std::uint64_t end = f.size == 0 ? f.lba : f.lba + sectors_of(f.size) - 1;
        // %-8u left-aligns each sector number in an eight-wide column; the leading backslash of
        // the listed path is dropped.
        std::snprintf(line, sizeof line, "%-8u %-8llu %s  0   \"%s\"\r\n", f.lba,
                      static_cast<unsigned long long>(end), dvd ? "0.0" : "2.1", f.path.substr(1).c_str());
        t += line;
    }
    if (dvd) {
        // The DVD closing row puts Start and End on the same sector, taken from the volume size,
        // and appends the first file's byte offset, first_file × 2048.
        std::snprintf(line, sizeof line, "%-8u %-8u 0.0  0   \"game.ims\" %u\r\n", volume + 148, volume + 148,
                      g.first_file() * kSectorSize);
        t += line;
    }
    return t + "[/LOC]\r\n\r\n";
}

TEST(Iso2Iml, WritesTheListAndTheSystemAreaOfEachKind) {
    for (DiscKind kind : {DiscKind::Cd, DiscKind::Umd, DiscKind::Dvd}) {
        SCOPED_TRACE(test::kind_name(kind));
        Game g(kind);
        ASSERT_EQ(g.made.outcome, Outcome::Completed) << first_message(g.made);
        EXPECT_EQ(g.made.view.done_message, "Export iml done!");
        // The save dialog offers "game.iml", taken from the image name.
        EXPECT_GE(g.made.view.index_of("save_dialog game.iml"), 0);

        // The date lines, then everything else byte for byte.
        std::string text = test::read_text(g.iml());
        std::smatch m;
        // DATE must read YYYY/MM/DD-HH:MM:SS with an hour from 01 to 12, and CREATIONDATE must
        // give the same day as eight digits.
        const std::regex dates(R"(DATE=((\d{4})/(\d{2})/(\d{2}))-(0[1-9]|1[0-2]):[0-5]\d:[0-5]\d\r\n)"
                               R"([\s\S]*CREATIONDATE=(\d{8})\r\n)");
        ASSERT_TRUE(std::regex_search(text, m, dates));
        // Groups 2 to 4 are year, month and day; group 6 is the CREATIONDATE digits.
        EXPECT_EQ(m[6].str(), m[2].str() + m[3].str() + m[4].str());
        // CREATIONDATE's 8 digits, then DATE's 19 characters, become "@". The first "DATE=" in the
        // text is the [SYS] line, which comes before CREATIONDATE.
        text.replace(text.find("CREATIONDATE=") + 13, 8, "@");
        text.replace(text.find("DATE=") + 5, 19, "@");
        EXPECT_EQ(text, expected_iml(g));

        // The system area file: the sectors in front of the first file, and for
        // DVD a sector naming the source volume's last sector.
        const Bytes image = test::read_file(g.image);
        const Bytes ims = test::read_file(g.ims());
        // Everything before the first file: a first file at sector 23 gives 47104 bytes.
        const std::size_t system = std::size_t{g.first_file()} * kSectorSize;
        ASSERT_EQ(ims.size(), system + (kind == DiscKind::Dvd ? kSectorSize : 0));
        EXPECT_TRUE(std::equal(ims.begin(), ims.begin() + static_cast<long>(system), image.begin()));
        if (kind == DiscKind::Dvd) {
            Bytes extra(kSectorSize, 0);
            // The last sector's index: an image of 1000 sectors stores 999 at byte 12.
            put_u32_le(&extra[12], static_cast<std::uint32_t>(image.size() / kSectorSize - 1));
            EXPECT_TRUE(std::equal(extra.begin(), extra.end(), ims.begin() + static_cast<long>(system)));
        }

        // No side files are left beside the image.
        EXPECT_FALSE(fs::exists(g.dir / "game.iso-LBA.TXT"));
        EXPECT_FALSE(fs::exists(g.dir / "game.iso.qlt"));
        const RecordingView& v = g.made.view;
        // genisoimage pads a UDF image with copies of its anchor, which no
        // file line covers; the other kinds leave nothing out.
        if (kind != DiscKind::Dvd) { EXPECT_EQ(v.log, std::vector<std::string>{}); }
        // One progress step per listed file, shown in violet.
        EXPECT_GE(v.index_of("progress_begin " + std::to_string(g.listing.size()) + " violet"), 0);
        EXPECT_EQ(v.steps, static_cast<int>(g.listing.size()));
        // Of the window's controls, only Browse and the two path choices are left on.
        EXPECT_TRUE(v.enabled_state(Control::Browse));
        EXPECT_TRUE(v.enabled_state(Control::FullPath));
        EXPECT_TRUE(v.enabled_state(Control::RelativePath));
        for (Control id : kCommands) EXPECT_FALSE(v.enabled_state(id));
        EXPECT_FALSE(v.busy);
        EXPECT_FALSE(v.bar_shown);
    }
}

// The path text maps to Sources as follows. Empty keeps them relative, and a drive letter is
// dropped. Text after the last separator is dropped, so without a trailing separator Game_Folder
// is lost. Forward slashes become backslashes.
TEST(Iso2Iml, SourcesFollowTheImlPathText) {
    struct Case {
        std::string path_text;
        std::string system_cnf, movie;
    } cases[] = {
        {"", "SYSTEM.CNF", "DATA\\MOVIE.PSS"},
        {"D:\\Games\\Game_Folder\\", "\\Games\\Game_Folder\\SYSTEM.CNF", "\\Games\\Game_Folder\\DATA\\MOVIE.PSS"},
        {"D:\\Games\\Game_Folder", "\\Games\\SYSTEM.CNF", "\\Games\\DATA\\MOVIE.PSS"},
        {"/srv/games/x/", "\\srv\\games\\x\\SYSTEM.CNF", "\\srv\\games\\x\\DATA\\MOVIE.PSS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path_text);
        // A name with two dots checks that the system area file is named from the whole stem.
        Game g(DiscKind::Cd, "game.final.iml", c.path_text);
        ASSERT_EQ(g.made.outcome, Outcome::Completed) << first_message(g.made);
        ASSERT_TRUE(fs::exists(g.out / "game.final.ims"));
        const std::string text = test::read_text(g.out / "game.final.iml");
        EXPECT_NE(text.find("2.1  0   \"game.final.ims\"\r\n"), std::string::npos);
        EXPECT_NE(text.find("2.1  0   \"" + c.system_cnf + "\"\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("2.1  0   \"" + c.movie + "\"\r\n"), std::string::npos) << text;
    }
}

// A hard link gives two entries for one 3000-byte extent of two sectors. The first entry claims
// lba to lba+1, and the second only lba+1.
TEST(Iso2Iml, ExtentRepeatingTheOneBeforeClaimsOnlyItsLastSector) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    test::write_file(dir / "tree" / "B3000.BIN", test::pattern(3000, 7));
    fs::create_hard_link(dir / "tree" / "B3000.BIN", dir / "tree" / "C3000.BIN");
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
    // Both entries share this sector.
    const std::uint32_t lba = test::isoinfo_files(dir / "game.iso", dir.path()).front().lba;
    CommandResult r = run_in(iso2iml, dir.path(), "game.iso", [&](RecordingView& v) { v.save_path = (dir / "g.iml").string(); });
    ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
    const std::string text = test::read_text(dir / "g.iml");
    char expected[128];
    std::snprintf(expected, sizeof expected, "%-8u %-8u 2.1  0   \"B3000.BIN\"\r\n%-8u %-8u 2.1  0   \"C3000.BIN\"\r\n",
                  lba, lba + 1, lba + 1, lba + 1);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(Iso2Iml, CancelledSaveDialogWritesNothing) {
    TempDir dir;
    test::make_game_tree(dir / "tree");
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
    const std::set<std::string> before = names_in(dir.path());
    CommandResult r = run_in(iso2iml, dir.path(), "game.iso");  // no save path: cancelled
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    // Exactly one message.
    EXPECT_EQ(r.view.messages, std::vector<std::string>{"You cancelled."});
    // The walk keeps its lists in memory: nothing is left beside the image.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    EXPECT_FALSE(r.view.busy);
}

// Once patched, the image matches no known kind. iso2iml fails before the save dialog, writes no
// IML and leaves FullPath off.
TEST(Iso2Iml, ImageOfNoKnownKindIsRefusedBeforeTheDialog) {
    TempDir dir;
    test::make_game_tree(dir / "tree");
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
    test::patch(dir / "game.iso", 0x823F, "X");
    CommandResult r = run_in(iso2iml, dir.path(), "game.iso", [&](RecordingView& v) { v.save_path = (dir / "g.iml").string(); });
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(first_message(r), "Error!!! " + (dir / "game.iso").string() +
                                    " is neither a PS2 CD, a PS2 DVD nor a PSP UMD image");
    EXPECT_LT(r.view.index_of("save_dialog game.iml"), 0);
    EXPECT_FALSE(fs::exists(dir / "g.iml"));
    EXPECT_FALSE(r.view.enabled_state(Control::FullPath));
}

// The IML and its system area file are committed together: a run that ends
// early leaves both earlier files as they were and no new one. The system
// area file is not replaced unasked; the IML's own name was asked about by
// the save dialog. Files of the user beside the image are never touched.
TEST(Iso2Iml, OutputsAreWholeOrAbsentAndTheUsersFilesStay) {
    TempDir dir;
    make_big_image(dir);
    // Files with these names beside the image must come through every case untouched.
    const std::vector<std::string> users = {"tmp.tmp", "temp1.tmp", "game.iso-LBA.TXT", "game.iso.qlt"};
    for (const std::string& name : users) test::write_text(dir / name, "the user's own " + name);
    fs::create_directories(dir / "out");
    const fs::path iml = dir / "out" / "game.iml", ims = dir / "out" / "game.ims";
    // The 30 KiB write limit makes the system area file's write fail with the system's reason. A
    // quit after 3 pumps comes during the walk, before the dialog, and a quit after 40 pumps comes
    // while writing.
    struct Case {
        const char* name;
        std::function<void(RecordingView&)> setup;
        std::uint64_t size_limit;  // 0: none
        Outcome outcome;
        std::string message;
        bool dialog = true;  // the walk was done and the save dialog shown
    } cases[] = {
        {"window user keeps the system area file", [](RecordingView& v) { v.replace_answer = ReplaceAnswer::Keep; },
         0, Outcome::Cancelled, ""},
        {"command line without --force", [](RecordingView& v) { v.replace_answer = ReplaceAnswer::Refuse; }, 0,
         Outcome::Failed, refused_replace_text(ims.string())},
        {"disk full midway", {}, 30 << 10, Outcome::Failed, "Error writing " + ims.string() + ": File too large"},
        {"quit during the walk", [](RecordingView& v) { v.quit_after_pumps = 3; }, 0, Outcome::Cancelled, "", false},
        {"quit while writing", [](RecordingView& v) { v.quit_after_pumps = 40; }, 0, Outcome::Cancelled, ""},
        {"replaced", {}, 0, Outcome::Completed, "Export iml done!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same earlier IML and system area file.
        test::write_text(iml, "an earlier IML");
        test::write_text(ims, "an earlier system area");
        // Listings taken before the run, to show that nothing is added or left behind.
        const std::set<std::string> beside_image = names_in(dir.path());
        const std::set<std::string> beside_iml = names_in(dir / "out");
        std::optional<CommandResult> r;
        {
            // The limit lives in this inner block, so it is lifted before the checks read files
            // back.
            std::optional<test::FileSizeLimit> limit;
            if (c.size_limit) limit.emplace(c.size_limit);
            r.emplace(run_in(iso2iml, dir.path(), "game.iso", [&](RecordingView& v) {
                v.save_path = iml.string();
                if (c.setup) c.setup(v);
            }));
        }
        EXPECT_EQ(r->outcome, c.outcome);
        // At most one message: the expected one, or none.
        EXPECT_EQ(r->view.messages, c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
        EXPECT_EQ(names_in(dir.path()), beside_image);
        EXPECT_EQ(names_in(dir / "out"), beside_iml);
        for (const std::string& name : users) EXPECT_EQ(test::read_text(dir / name), "the user's own " + name);
        // Only the system area file is asked about, and only once the walk is done.
        const int asked = r->view.index_of("replace? " + ims.string());
        EXPECT_LT(r->view.index_of("replace? " + iml.string()), 0);
        EXPECT_EQ(r->view.index_of("save_dialog game.iml") >= 0, c.dialog);
        if (c.outcome == Outcome::Completed) {
            // The system area file is asked about only after the dialog.
            EXPECT_GT(asked, r->view.index_of("save_dialog game.iml"));
            // A completed system area file holds whole sectors.
            EXPECT_EQ(test::read_file(ims).size() % kSectorSize, 0u);
            EXPECT_EQ(test::read_text(iml).rfind("[SYS]\r\n", 0), 0u);
        } else {
            EXPECT_EQ(test::read_text(iml), "an earlier IML");
            EXPECT_EQ(test::read_text(ims), "an earlier system area");
        }
        EXPECT_TRUE(r->view.enabled_state(Control::Browse));
        EXPECT_FALSE(r->view.busy);
        EXPECT_FALSE(r->view.bar_shown);
    }
}

// Exactly eight hex digits, in either case, with anything after them ignored. "0000001A|rest" is
// 26, while a non-hex digit or only seven digits give nullopt.
TEST(Iso2Iml, ParseHex8ReadsExactlyEightDigits) {
    EXPECT_EQ(parse_hex8("0000001A|rest"), 26u);
    EXPECT_EQ(parse_hex8("ffffFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(parse_hex8("0000001g"), std::nullopt);
    EXPECT_EQ(parse_hex8("1234567"), std::nullopt);
}

// ---------------------------------------------------------------- redisc

// The source image as the rebuild must reproduce it up to the end of the last
// file: the padding after each file begins with the signature and the volume
// size names the rebuilt image's sectors.
Bytes expected_prefix(const Game& g, std::uint64_t rebuilt_sectors) {
    const Bytes image = test::read_file(g.image);
    Bytes expected(image.begin(), image.begin() + static_cast<long>(g.files_end() * kSectorSize));
    put_u32_both(&expected[kVolumeSizeOffset], static_cast<std::uint32_t>(rebuilt_sectors));
    for (const ListedFile& f : g.listing) {
        const std::uint64_t rest = f.size % kSectorSize;
        if (f.size == 0 || rest == 0) continue;
        std::memcpy(&expected[f.lba * std::uint64_t{kSectorSize} + f.size], kRebuildSignature,
                    std::min<std::uint64_t>(kSectorSize - rest, sizeof kRebuildSignature));
    }
    return expected;
}

TEST(Redisc, RoundTripOfExtractedFilesGivesTheSourceImage) {
    // One case per kind, each with its own path-text style: empty, ending in a separator, or
    // ending in the folder name.
    struct Case {
        DiscKind kind;
        std::string iml_name;
        bool relative;    // files extracted beside the IML, empty IML path text
        bool trailing;    // IML path text ends with a separator
    } cases[] = {{DiscKind::Cd, "game.final.iml", true, false},
                 {DiscKind::Umd, "game.iml", false, true},
                 {DiscKind::Dvd, "game.iml", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(test::kind_name(c.kind));
        Game g(c.kind, c.iml_name);
        ASSERT_EQ(g.made.outcome, Outcome::Completed) << first_message(g.made);
        // In the empty-path case, the files are extracted into out/ beside the IML.
        if (c.relative) test::run("bsdtar -xf '" + g.image.string() + "' -C '" + g.out.string() + "'");
        const std::string path_text = c.relative ? "" : g.files.string() + (c.trailing ? "/" : "");
        const Bytes ims_before = test::read_file(g.ims());

        CommandResult r = g.redisc(path_text);
        ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
        // Named by the IML's file title.
        const Bytes rebuilt = test::read_file(g.out / (file_title(c.iml_name) + ".iso"));
        const std::uint64_t end = g.files_end();
        // After the files, CD gets 150 sectors beginning with "postgap" and UMD gets none. DVD
        // gets 151, with end + 150 at byte 12 of the last one. Files ending at sector 40 on CD
        // give a 190-sector image.
        const std::uint64_t tail = c.kind == DiscKind::Cd ? 150 : c.kind == DiscKind::Dvd ? 151 : 0;
        ASSERT_EQ(rebuilt.size(), (end + tail) * kSectorSize);
        const Bytes expected = expected_prefix(g, end + tail);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rebuilt.begin()));

        Bytes tail_expected(tail * kSectorSize, 0);
        if (c.kind == DiscKind::Cd) std::memcpy(tail_expected.data(), "postgap", 7);
        if (c.kind == DiscKind::Dvd) put_u32_le(&tail_expected[150 * kSectorSize + 12], static_cast<std::uint32_t>(end + 150));
        EXPECT_TRUE(std::equal(tail_expected.begin(), tail_expected.end(), rebuilt.begin() + static_cast<long>(end * kSectorSize)));

        const RecordingView& v = r.view;
        const bool dvd = c.kind == DiscKind::Dvd;
        // The bar's total is the file end plus the listed files minus two for DVD, and the file
        // end plus 150 otherwise.
        const std::uint64_t total = dvd ? end + g.listing.size() - 2 : end + 150;
        EXPECT_GE(v.index_of("progress_begin " + std::to_string(total) + (dvd ? " pink" : " green")), 0);
        EXPECT_EQ(v.done_message, dvd ? "Rebuilding [dvd] ISO done!" : "Rebuilding [cd] ISO done added postgap!");
        // The FILE pane ends on the rebuilt image's path and PERCENT on "0%".
        EXPECT_EQ(v.panes.at(Pane::File), (g.out / (file_title(c.iml_name) + ".iso")).string());
        EXPECT_EQ(v.panes.at(Pane::Percent), "0%");
        // The done message is the only message.
        EXPECT_EQ(v.messages, std::vector<std::string>{v.done_message});
        EXPECT_FALSE(fs::exists(g.out / "game.txt"));
        EXPECT_FALSE(fs::exists(g.out / "game.qlt"));
        EXPECT_TRUE(v.enabled_state(Control::Browse));
        EXPECT_TRUE(v.enabled_state(Control::FullPath));
        for (Control id : kCommands) EXPECT_FALSE(v.enabled_state(id));
        if (c.kind == DiscKind::Umd) {
            // The percentage stays below 100 until the closing "100%".
            for (std::size_t i = 0; i + 1 < v.calls.size() && v.calls[i] != "pane PERCENT 100%"; ++i)
                if (v.calls[i].rfind("pane PERCENT ", 0) == 0) { EXPECT_LT(std::stoi(v.calls[i].substr(13)), 100); }
        }
        const Bytes ims_after = test::read_file(g.ims());
        // DVD writes its trailing sector number into the system area file; CD and UMD leave that
        // file as it was.
        if (dvd) {
            // The trailing sector's number is kept in the system area file; a
            // second run gives the same image.
            EXPECT_EQ(get_u32_le(&ims_after[ims_after.size() - kSectorSize + 12]), end + 150);
            CommandResult again = g.redisc(path_text);
            ASSERT_EQ(again.outcome, Outcome::Completed) << first_message(again);
            EXPECT_EQ(test::read_file(g.out / "game.iso"), rebuilt);
        } else {
            EXPECT_EQ(ims_after, ims_before);
        }
    }
}

// Returns the milestones from the first one that starts with `first`, or an empty list if none
// does.
std::vector<std::string> milestones_from(const RecordingView& v, const std::string& first) {
    std::vector<std::string> all = v.milestones();
    auto it = std::find_if(all.begin(), all.end(), [&](const std::string& s) { return s.rfind(first, 0) == 0; });
    return std::vector<std::string>(it, all.end());
}

// Both commands' milestone lists are compared whole, so any change of order fails.
TEST(Redisc, BothCommandsReportInTheWindowsOrder) {
    Game g(DiscKind::Cd);
    ASSERT_EQ(g.made.outcome, Outcome::Completed) << first_message(g.made);
    EXPECT_EQ(milestones_from(g.made.view, "save_dialog"),
              (std::vector<std::string>{
                  "save_dialog game.iml", "read folder", "read file", "read iml path", "phase Writing", "begin_busy",
                  "progress_begin 7 violet", "complete Export iml done!", "end_busy", "accept_drops", "end_busy",
                  "progress_end", "phase Completed"}));
    EXPECT_TRUE(g.made.view.enabled_state(Control::FullPath));
    EXPECT_TRUE(g.made.view.enabled_state(Control::Browse));

    CommandResult r = g.redisc(g.files.string());
    ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
    const std::string image = (g.out / "game.iso").string();
    std::vector<std::string> expected = {"begin_busy", "read iml path", "read folder", "read file",
                                         "pane STATUS Rebuilding ISO, please Wait", "phase Writing"};
    // The bar's total for CD is the file end plus 150, shown in green.
    expected.push_back("progress_begin " + std::to_string(g.files_end() + 150) + " green");
    // The FILE pane shows each source in exactly this form, in listing order.
    for (const char* shown : {"\\..\\A2048.BIN", "\\..\\B2049.BIN", "\\..\\EMPTY.DAT", "\\..\\F4096.BIN",
                              "\\..\\SYSTEM.CNF", "DATA\\\\..\\MOVIE.PSS", "DATA\\SUB\\\\..\\X.TXT"})
        expected.push_back(std::string("pane FILE ") + shown);
    for (const std::string& s :
         {std::string("pane STATUS Rebuilding [cd] ISO done added postgap!"), "pane FILE " + image,
          std::string("complete Rebuilding [cd] ISO done added postgap!"), std::string("end_busy"),
          std::string("accept_drops"), std::string("end_busy"), std::string("phase Completed"),
          std::string("progress_end")})
        expected.push_back(s);
    EXPECT_EQ(milestones_from(r.view, "begin_busy"), expected);
    EXPECT_TRUE(r.view.enabled_state(Control::FullPath));
    EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    EXPECT_FALSE(r.view.enabled_state(Control::Redisc));
}

// Empty path text makes redisc look beside the IML, where nothing was extracted, so the first open
// fails with prompt 3041a. The scripted OK and the chosen folder make it retry there, and the run
// completes.
TEST(Redisc, MissingFilePromptRetriesInTheChosenFolder) {
    Game g(DiscKind::Cd);
    CommandResult r = g.redisc("", [&](RecordingView& v) {
        v.ok_cancel_answers = {true};
        v.full_path_answers = {g.files.string()};
    });
    ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
    // The first listed file's path, without its leading backslash.
    const std::string first = g.listing.front().path.substr(1);
    EXPECT_EQ(r.view.messages.front(), "Code 3041a - Error!!! Opening [" + g.out.string() + "/" + first +
                                           "],\n browse to your game root directory and select the path");
    EXPECT_EQ(r.view.messages.size(), 2u);  // the prompt, then the done message
    const Bytes rebuilt = test::read_file(g.out / "game.iso");
    const Bytes expected = expected_prefix(g, g.files_end() + 150);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rebuilt.begin()));
}

// redisc writes BaseName.iso beside the IML, where the source image often
// sits: whatever ends a rebuild early leaves an earlier file of that name as
// it was, and no work file or partial image behind.
TEST(Redisc, FailedOrCancelledRebuildLeavesAnEarlierImageAsItWas) {
    Game g(DiscKind::Cd);
    ASSERT_EQ(g.made.outcome, Outcome::Completed) << first_message(g.made);
    const fs::path image = g.out / "game.iso";
    const std::string files = g.files.string() + "/";
    // A copy of the files in which SYSTEM.CNF grows to 3000 bytes, two sectors, while its IML
    // range is one.
    const std::string big = (g.dir / "big").string() + "/";
    struct Case {
        const char* name;
        std::string path_text;
        std::function<void(RecordingView&)> setup;
        Outcome outcome;
        std::string message;  // the one message, or empty for none
        bool prompt = false;  // the missing-file prompt is shown instead
    } cases[] = {
        {"missing file, prompt cancelled", "", {}, Outcome::Cancelled, "", true},
        {"window user keeps the image", files, [](RecordingView& v) { v.replace_answer = ReplaceAnswer::Keep; },
         Outcome::Cancelled, ""},
        {"command line without --force", files, [](RecordingView& v) { v.replace_answer = ReplaceAnswer::Refuse; },
         Outcome::Failed, refused_replace_text(image.string())},
        {"quit midway", files, [](RecordingView& v) { v.quit_after_pumps = 30; }, Outcome::Cancelled, ""},
        {"source larger than its range", big, {}, Outcome::Failed,
         "Code 3041c - Error!!! Wrong filesize 1 block(s) \n[" + big + "SYSTEM.CNF - 2 block(s)]"},
    };
    fs::copy(g.files, g.dir / "big", fs::copy_options::recursive);
    test::write_file(g.dir / "big" / "SYSTEM.CNF", test::pattern(3000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before each case, the output path holds the user's own image.
        test::write_text(image, "the user's own image");
        const std::set<std::string> before = names_in(g.out);
        CommandResult r = g.redisc(c.path_text, c.setup);
        EXPECT_EQ(r.outcome, c.outcome);
        // The prompt's text names a path, so only its start is compared.
        if (c.prompt) {
            ASSERT_EQ(r.view.messages.size(), 1u);
            EXPECT_EQ(r.view.messages[0].rfind("Code 3041a - Error!!! Opening [", 0), 0u);
        } else {
            EXPECT_EQ(r.view.messages, c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
        }
        EXPECT_EQ(test::read_text(image), "the user's own image");
        // No work file or partial image is left in out/.
        EXPECT_EQ(names_in(g.out), before);
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
        EXPECT_FALSE(r.view.busy);
        EXPECT_FALSE(r.view.bar_shown);
    }

    // Asked and agreed: replaced by the whole new image, never asked twice.
    CommandResult r = g.redisc(files);
    ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
    EXPECT_EQ(std::count(r.view.calls.begin(), r.view.calls.end(), "replace? " + image.string()), 1);
    const Bytes expected = expected_prefix(g, g.files_end() + 150);
    const Bytes rebuilt = test::read_file(image);
    ASSERT_EQ(rebuilt.size(), (g.files_end() + 150) * kSectorSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rebuilt.begin()));
}

// The code is 3041b for DVD and 3041c for CD; a 3000-byte SYSTEM.CNF needs 2 blocks where its
// range has 1.
TEST(Redisc, SourceLargerThanItsRangeIsRefused) {
    for (DiscKind kind : {DiscKind::Cd, DiscKind::Dvd}) {
        SCOPED_TRACE(test::kind_name(kind));
        Game g(kind);
        test::write_file(g.files / "SYSTEM.CNF", test::pattern(3000));
        CommandResult r = g.redisc(g.files.string() + "/");
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(first_message(r), std::string("Code ") + (kind == DiscKind::Dvd ? "3041b" : "3041c") +
                                        " - Error!!! Wrong filesize 1 block(s) \n[" + g.files.string() +
                                        "/SYSTEM.CNF - 2 block(s)]");
    }
}

// B2049.BIN shrunk to 10 bytes keeps its two-sector range: its content, then the signature, then
// zeros. Later files stay at their listed sectors.
TEST(Redisc, SourceSmallerThanItsRangeKeepsTheFollowingFilesInPlace) {
    for (DiscKind kind : {DiscKind::Cd, DiscKind::Dvd}) {
        SCOPED_TRACE(test::kind_name(kind));
        Game g(kind);
        test::write_file(g.files / "B2049.BIN", test::pattern(10, 9));
        CommandResult r = g.redisc(g.files.string() + "/");
        ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
        EXPECT_EQ(r.view.messages.size(), 1u);
        const Bytes rebuilt = test::read_file(g.out / "game.iso");
        const Bytes image = test::read_file(g.image);
        const std::uint64_t b = std::uint64_t{g.file("\\B2049.BIN").lba} * kSectorSize;
        Bytes sector(kSectorSize * 2, 0);
        const Bytes content = test::pattern(10, 9);
        std::copy(content.begin(), content.end(), sector.begin());
        std::memcpy(&sector[10], kRebuildSignature, sizeof kRebuildSignature);
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), rebuilt.begin() + static_cast<long>(b)));
        // Every later file at its listed sector.
        for (const char* path : {"\\F4096.BIN", "\\DATA\\MOVIE.PSS", "\\DATA\\SUB\\X.TXT"}) {
            const ListedFile& f = g.file(path);
            const long at = static_cast<long>(f.lba * std::uint64_t{kSectorSize});
            EXPECT_TRUE(std::equal(image.begin() + at, image.begin() + at + f.size, rebuilt.begin() + at)) << path;
        }
    }
}

// On DVD a source that cannot be opened fails with 3041 and shows no prompt.
TEST(Redisc, DvdSourceThatCannotBeOpenedEndsTheCommand) {
    Game g(DiscKind::Dvd);
    fs::remove(g.files / "SYSTEM.CNF");
    CommandResult r = g.redisc(g.files.string() + "/");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.view.messages, std::vector<std::string>{"Code 3041 - Error!!! Opening [" + g.files.string() +
                                                        "/SYSTEM.CNF]"});
    EXPECT_FALSE(fs::exists(g.out / "game.iso"));  // no partial image under the final name
}

// Each case damages the IML or the system area file and expects one exact message, a Failed
// outcome and both files unchanged.
TEST(Redisc, BadImlOrSystemAreaFileFailsWithAClearMessageAndChangesNothing) {
    Game g(DiscKind::Cd);
    const Bytes iml = test::read_file(g.iml());
    const Bytes ims = test::read_file(g.ims());
    const std::string text(iml.begin(), iml.end());
    // The first file's sector, left-aligned in eight columns as in a file line's Start column: 23
    // becomes "23" and six blanks.
    const std::string first_line = std::to_string(g.first_file()) + std::string(8 - std::to_string(g.first_file()).size(), ' ');
    // Replaces the first occurrence in the undamaged text.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const std::string out = g.out.string() + "/";
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string expected;
    } cases[] = {
        {"no entry count", [&] { test::write_text(g.iml(), edited("# the number of entries", "# entries")); },
         "Error!!! Damaged IML " + out + "game.iml: it has no \"# the number of entries\" line"},
        {"non-numeric Start", [&] { test::write_text(g.iml(), edited("\r\n" + first_line, "\r\nabc     ")); },
         "Error!!! Damaged IML " + out + "game.iml: file line 1 has no Start and End sector"},
        // Found by fuzzing: the Source went into the work list cut at the NUL,
        // and the rebuild stopped at the empty path yet reported done.
        {"NUL starts a Source",
         [&] {
             std::string t = text;
             // Index 28 of a file line is the first character inside the Source quotes: 8 + 1 + 8
             // + 1 + 3 + 6 + 1, from the row format in expected_iml.
             t[t.find("\r\n" + first_line) + 2 + 28] = '\0';
             test::write_text(g.iml(), t);
         },
         "Error!!! Damaged IML " + out + "game.iml: file line 1 has no valid Source"},
        {"Source is only a drive",
         [&] {
             std::string t = text;
             const std::size_t at = t.find("\r\n" + first_line) + 2 + 28;
             // The Source becomes "C:", a drive with no path.
             t.replace(at, t.find('"', at) - at, "C:");
             test::write_text(g.iml(), t);
         },
         "Error!!! Damaged IML " + out + "game.iml: file line 1 has no valid Source"},
        {"no kind", [&] { test::write_text(g.iml(), "[SYS]\r\nVERSION=1.00\r\nDISCVERSION=1.00\r\n"); },
         "Error!!!!!!!! This is not UMD or CD or DVD verson of iml file"},
        {"no IML", [&] { fs::remove(g.iml()); }, "Code 2011 - Error Opening " + out + "game.iml: No such file or directory"},
        {"no system area file", [&] { fs::remove(g.ims()); }, "Code 204!!! file not found==> " + out + "game.ims"},
        {"truncated system area file", [&] { fs::resize_file(g.ims(), 4 * kSectorSize); },
         "Error!!! The system area file " + out + "game.ims is truncated: 8192 bytes of " +
             std::to_string(ims.size())},
    };
    // Both files are restored before each case's damage.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(g.iml(), iml);
        test::write_file(g.ims(), ims);
        c.damage();
        // Existence is recorded so the unchanged check runs only for files that are there.
        const bool has_iml = fs::exists(g.iml()), has_ims = fs::exists(g.ims());
        const Bytes iml_before = has_iml ? test::read_file(g.iml()) : Bytes{};
        const Bytes ims_before = has_ims ? test::read_file(g.ims()) : Bytes{};
        CommandResult r = g.redisc(g.files.string());
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.view.messages, std::vector<std::string>{c.expected});
        EXPECT_TRUE(r.view.enabled_state(Control::Browse));
        EXPECT_FALSE(r.view.busy);
        if (has_iml) { EXPECT_EQ(test::read_file(g.iml()), iml_before); }
        if (has_ims) { EXPECT_EQ(test::read_file(g.ims()), ims_before); }
    }
}

// A Start of 4294967295 once had redisc write zeros for minutes, until the
// disk was full. The image an IML describes is worked out first and refused,
// with both figures, when no disc of its MEDIA is that large; the
// free-space refusal is in the fault campaign (a full disk).
TEST(Redisc, ImlDescribingAnImageLargerThanItsDiscIsRefusedBeforeAnythingIsWritten) {
    // The replaced line's End plus one, plus the kind's tail, gives the sector count: 4294967295 +
    // 1 + 150 for CD, 943718 + 1 for UMD, 5000000 + 1 + 151 for DVD.
    struct Case {
        DiscKind kind;
        std::string line;  // replaces the last file line
        std::uint64_t sectors;
        std::string disc;
    } cases[] = {
        {DiscKind::Cd, "36       4294967295 2.1  0   \"X.TXT\"", 4294967296ull + 150, "445500 sectors of a 99-minute CD"},
        {DiscKind::Umd, "36       943718   2.1  0   \"X.TXT\"", 943719, "943718 sectors of a dual-layer UMD"},
        {DiscKind::Dvd, "5000000  5000000  0.0  0   \"X.TXT\"", 5000001 + 151, "4173824 sectors of a dual-layer DVD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::kind_name(c.kind));
        Game g(c.kind);
        ASSERT_EQ(g.made.outcome, Outcome::Completed) << first_message(g.made);
        std::string text = test::read_text(g.iml());
        const std::size_t at = text.find("\"DATA\\SUB\\X.TXT\"");
        ASSERT_NE(at, std::string::npos);
        // The start of the line holding the last file's Source.
        const std::size_t line = text.rfind("\r\n", at) + 2;
        text.replace(line, text.find("\r\n", at) - line, c.line);
        test::write_text(g.iml(), text);
        const Bytes ims = test::read_file(g.ims());
        const std::set<std::string> before = names_in(g.out);

        CommandResult r = g.redisc(g.files.string());
        EXPECT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.view.messages, std::vector<std::string>{"Error!!! " + g.iml().string() + " describes an image of " +
                                                            std::to_string(c.sectors) + " sectors, more than the " +
                                                            c.disc + "; nothing was written"});
        EXPECT_EQ(names_in(g.out), before);
        EXPECT_EQ(test::read_file(g.ims()), ims);
        // No FILE pane for the first file, so the refusal came before any file was read.
        EXPECT_LT(r.view.index_of("pane FILE \\..\\A2048.BIN"), 0);
    }
}

// Only game.ims exists. redisc falls back to the base name, cut at the first dot, yet still names
// the output after the IML's title.
TEST(Redisc, SystemAreaFileFallsBackToTheBaseName) {
    Game g(DiscKind::Cd, "game.final.iml");
    fs::rename(g.out / "game.final.ims", g.out / "game.ims");
    CommandResult r = g.redisc(g.files.string());
    ASSERT_EQ(r.outcome, Outcome::Completed) << first_message(r);
    const Bytes rebuilt = test::read_file(g.out / "game.final.iso");
    const Bytes expected = expected_prefix(g, g.files_end() + 150);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rebuilt.begin()));
}

TEST(Redisc, FullDiskIsReportedWithTheSystemsReason) {
    Game g(DiscKind::Cd);
    std::optional<CommandResult> r;
    {
        // The limit allows the system area file's size plus three sectors, so the image write
        // passes it partway through.
        test::FileSizeLimit limit(fs::file_size(g.ims()) + 3 * kSectorSize);
        r.emplace(g.redisc(g.files.string()));
    }
    EXPECT_EQ(r->outcome, Outcome::Failed);
    EXPECT_EQ(first_message(*r), "Error writing " + (g.out / "game.iso").string() + ": File too large");
}

// ---------------------------------------------------------------- images of other mastering tools

// The identification bytes of a PS2 CD, a PS2 DVD or a PSP disc.
void mark_kind(const fs::path& image, DiscKind kind) {
    // UMD is marked "PSP GAME" and the others "PLAYSTATION". The same text goes at
    // kApplicationIdOffset and from one byte before kSystemIdCharOffset.
    const char* id = kind == DiscKind::Umd ? "PSP GAME" : "PLAYSTATION";
    test::patch(image, kApplicationIdOffset, id);
    test::patch(image, kSystemIdCharOffset - 1, id);
    // DVD gets the "DVD" mark and a single zero byte at kCdXaMarkOffset; the others get "CD-XA001"
    // there.
    if (kind == DiscKind::Dvd) {
        test::patch(image, kDvdMarkOffset, "DVD");
        test::patch(image, kCdXaMarkOffset, Bytes{0});
    } else {
        test::patch(image, kCdXaMarkOffset, "CD-XA001");
    }
}

// Folders, an empty file in the root and one in a folder of its own (most
// tools give it the sector of a neighbour), partial last sectors.
void make_shared_sector_tree(const fs::path& tree) {
    // EMPTY.DAT sits in the root and LAST.DAT in a folder of its own.
    fs::create_directories(tree / "DATA" / "SUB");
    fs::create_directories(tree / "ZZZ");
    test::write_text(tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    test::write_file(tree / "A2048.BIN", test::pattern(2048, 2));
    test::write_file(tree / "B2049.BIN", test::pattern(2049, 3));
    test::write_file(tree / "EMPTY.DAT", {});
    test::write_file(tree / "DATA" / "MOVIE.PSS", test::pattern(5000, 5));
    test::write_file(tree / "DATA" / "SUB" / "B.BIN", test::pattern(3000, 6));
    test::write_file(tree / "ZZZ" / "LAST.DAT", {});
}

std::vector<std::string> isoinfo_paths(const fs::path& image, const std::string& options, const fs::path& scratch) {
    const fs::path out = scratch / "paths.txt";
    // -f lists every path, and options may add -J to read the Joliet tree. The output goes through
    // a file in scratch.
    test::run("isoinfo " + options + " -f -i '" + image.string() + "' > '" + out.string() + "'");
    return test::text_lines(test::read_text(out));
}

std::string warning_text(const std::string& ranges) {
    return "Sectors " + ranges + " hold data that no file line covers; a rebuild leaves them zero.";
}

// One mastering configuration: a tool command, the kind marked on its image, and what the iso2iml
// report should name.
struct Mastering {
    const char* name;
    std::string command;  // {image} and {tree} stand for the paths
    DiscKind kind;
    bool joliet;
    // Sectors after the files hold data of the tool's own (genisoimage pads a
    // UDF image with copies of its anchor): the report names them.
    bool tail_holds_data = false;
    // Sector offsets after the files where the test plants data.
    std::vector<std::uint64_t> planted = {};
};

// Lets gtest print a parameter by its name.
void PrintTo(const Mastering& m, std::ostream* os) { *os << m.name; }

class RoundTrip : public ::testing::TestWithParam<Mastering> {};

// iso2iml, extraction with bsdtar and redisc give the source image back,
// sector by sector, but for what the IML format documents: the padding after
// each file's data, the volume size and the image's tail (the postgap).
TEST_P(RoundTrip, RebuildKeepsEverySectorOfTheDiscsStructures) {
    const Mastering& m = GetParam();
    TempDir dir;
    make_shared_sector_tree(dir / "tree");
    const fs::path image = dir / "game.iso";
    std::string command = m.command;
    // "{image}" is 7 characters and "{tree}" is 6; each is replaced by a single-quoted path.
    command.replace(command.find("{image}"), 7, "'" + image.string() + "'");
    command.replace(command.find("{tree}"), 6, "'" + (dir / "tree").string() + "'");
    test::run(command + " >/dev/null 2>&1");
    // The kind marks are patched in after mastering.
    mark_kind(image, m.kind);
    const std::vector<ListedFile> listing = test::isoinfo_files(image, dir.path());
    std::uint64_t files_end = 0;
    for (const ListedFile& f : listing) files_end = std::max<std::uint64_t>(files_end, f.lba + sectors_of(f.size));
    // Planted at byte 100 of sector files_end + offset.
    for (std::uint64_t at : m.planted)
        test::patch(image, (files_end + at) * kSectorSize + 100, "data no file line covers");
    const Bytes source = test::read_file(image);
    const std::uint64_t volume = get_u32_le(&source[kVolumeSizeOffset]);

    fs::create_directories(dir / "out");
    fs::create_directories(dir / "files");
    CommandResult made = run_in(iso2iml, dir.path(), "game.iso", [&](RecordingView& v) {
        v.save_path = (dir / "out" / "game.iml").string();
    });
    ASSERT_EQ(made.outcome, Outcome::Completed) << first_message(made);
    std::vector<std::string> warnings;
    // The UDF tail range runs from the first sector after the files to the volume's last sector.
    if (m.tail_holds_data) warnings.push_back(warning_text(std::to_string(files_end) + "-" + std::to_string(volume - 1)));
    if (!m.planted.empty()) {
        std::string ranges;
        // Runs of consecutive offsets merge into one range: with the files ending at E, {3,4,5,9}
        // gives "E+3-E+5, E+9".
        for (std::size_t i = 0; i < m.planted.size();) {
            std::size_t j = i;
            while (j + 1 < m.planted.size() && m.planted[j + 1] == m.planted[j] + 1) ++j;
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(files_end + m.planted[i]);
            if (j > i) ranges += "-" + std::to_string(files_end + m.planted[j]);
            i = j + 1;
        }
        warnings.push_back(warning_text(ranges));
    }
    EXPECT_EQ(made.view.log, warnings);
    // The warning is logged after the completion message.
    if (!warnings.empty()) { EXPECT_GT(made.view.index_of("log " + warnings[0]), made.view.index_of("complete Export iml done!")); }

    test::run("bsdtar -xf '" + image.string() + "' -C '" + (dir / "files").string() + "'");
    CommandResult rebuilt_run = run_in(redisc::redisc, dir / "out", "game.iml", [&](RecordingView& v) {
        v.iml_path = (dir / "files").string() + "/";
    });
    ASSERT_EQ(rebuilt_run.outcome, Outcome::Completed) << first_message(rebuilt_run);
    const Bytes rebuilt = test::read_file(dir / "out" / "game.iso");

    // The tail each kind gets after the files.
    const std::uint64_t tail = m.kind == DiscKind::Cd ? 150 : m.kind == DiscKind::Dvd ? 151 : 0;
    ASSERT_EQ(rebuilt.size(), (files_end + tail) * kSectorSize);
    Bytes expected(source.begin(), source.begin() + static_cast<long>(files_end * kSectorSize));
    put_u32_both(&expected[kVolumeSizeOffset], static_cast<std::uint32_t>(files_end + tail));
    for (const ListedFile& f : listing) {
        const std::uint64_t rest = f.size % kSectorSize;
        if (f.size == 0 || rest == 0) continue;
        std::memcpy(&expected[f.lba * std::uint64_t{kSectorSize} + f.size], kRebuildSignature,
                    std::min<std::uint64_t>(kSectorSize - rest, sizeof kRebuildSignature));
    }
    // Sectors past the files, planted ones included, are expected to be zero in the rebuild, as
    // the warning says.
    expected.resize(rebuilt.size(), 0);
    if (m.kind == DiscKind::Cd) std::memcpy(&expected[files_end * kSectorSize], "postgap", 7);
    if (m.kind == DiscKind::Dvd)
        put_u32_le(&expected[(files_end + 150) * kSectorSize + 12], static_cast<std::uint32_t>(files_end + 150));
    // Compares sector by sector and stops at the first difference, so a single line names it.
    for (std::uint64_t s = 0; s < files_end + tail; ++s) {
        const long at = static_cast<long>(s * kSectorSize);
        if (!std::equal(expected.begin() + at, expected.begin() + at + kSectorSize, rebuilt.begin() + at)) {
            ADD_FAILURE() << "sector " << s << " differs from the source";
            break;
        }
    }

    // Readers by either tree see the same files.
    const std::vector<std::string> files = isoinfo_paths(image, "", dir.path());
    EXPECT_GE(files.size(), 10u);
    EXPECT_EQ(isoinfo_paths(dir / "out" / "game.iso", "", dir.path()), files);
    // Where Joliet was written, its tree must match as well.
    if (m.joliet) {
        const std::vector<std::string> joliet = isoinfo_paths(image, "-J", dir.path());
        EXPECT_GE(joliet.size(), 10u);
        EXPECT_EQ(isoinfo_paths(dir / "out" / "game.iso", "-J", dir.path()), joliet);
    }
}

// Seven configurations spread over the three kinds. The last plants data after the files, and each
// test is named after its parameter's name.
INSTANTIATE_TEST_SUITE_P(
    Tools, RoundTrip,
    ::testing::Values(Mastering{"genisoimage", "genisoimage -quiet -o {image} {tree}", DiscKind::Cd, false},
                      Mastering{"genisoimage_J_R", "genisoimage -quiet -J -R -o {image} {tree}", DiscKind::Umd, true},
                      Mastering{"genisoimage_udf", "genisoimage -quiet -udf -o {image} {tree}", DiscKind::Dvd, false,
                                true},
                      Mastering{"xorriso_as_mkisofs", "xorriso -as mkisofs -quiet -o {image} {tree}", DiscKind::Dvd,
                                false},
                      Mastering{"xorriso_as_mkisofs_J_R", "xorriso -as mkisofs -quiet -J -R -o {image} {tree}",
                                DiscKind::Cd, true},
                      Mastering{"xorriso_native", "xorriso -outdev {image} -map {tree} / -commit", DiscKind::Umd,
                                false},
                      Mastering{"planted_after_the_files", "genisoimage -quiet -o {image} {tree}", DiscKind::Cd, false,
                                false, {3, 4, 5, 9}}),
    [](const ::testing::TestParamInfo<Mastering>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace redisc
