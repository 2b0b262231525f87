#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "formats/compress_commands.h"
#include "compress/nc_areas.h"
#include "frame/conversion_context.h"
#include "iso/iso9660.h"
#include "iso/iso_walker.h"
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

struct Walked {
    RecordingView view;
    IsoWalkResult result;
    bool failed;
    Outcome outcome;
};

Walked walk(const TempDir& dir, const std::string& file) {
    Walked w{RecordingView(dir.folder(), file), {}, false, Outcome::Running};
    ConversionContext ctx(w.view);
    ctx.read_source();
    ctx.report(Phase::Started);
    Status status = walk_iso(ctx.input_path(), ctx, w.result);
    w.failed = !status.ok();
    ctx.conclude(status);
    w.outcome = ctx.outcome();
    return w;
}

std::uint32_t u32_at(const Bytes& bytes, std::uint64_t offset) { return get_u32_le(bytes.data() + offset); }

// Image offset of the directory record named `id` in the root directory.
std::uint64_t root_record(const Bytes& image, const std::string& id) {
    const std::uint64_t root = std::uint64_t{u32_at(image, 0x809E)} * kSectorSize;
    for (std::uint64_t p = root; p < root + kSectorSize && image[p] != 0; p += image[p]) {
        if (std::string(reinterpret_cast<const char*>(&image[p + 33]), image[p + 32]) == id) return p;
    }
    ADD_FAILURE() << "no record " << id;
    return 0;
}

// Replaces the image's path table with `records` (8-byte heads and
// identifiers, as a path table holds them), placed in sectors added at its end.
void replace_path_table(const fs::path& image, const Bytes& records) {
    Bytes bytes = test::read_file(image);
    const std::uint32_t at = static_cast<std::uint32_t>(bytes.size() / kSectorSize);
    bytes.resize(bytes.size() + (records.size() + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
    std::copy(records.begin(), records.end(), bytes.begin() + static_cast<long>(std::uint64_t{at} * kSectorSize));
    put_u32_le(&bytes[0x8084], static_cast<std::uint32_t>(records.size()));
    put_u32_le(&bytes[0x808C], at);
    put_u32_le(&bytes[0x8090], 0);
    test::write_file(image, bytes);
}

Bytes path_record(std::uint32_t extent, std::uint16_t parent, const std::string& id) {
    Bytes r(8 + id.size() + (id.size() & 1), 0);
    r[0] = static_cast<std::uint8_t>(id.size());
    put_u32_le(&r[2], extent);
    put_u16_le(&r[6], parent);
    std::copy(id.begin(), id.end(), r.begin() + 8);
    return r;
}

TEST(WalkIso, ListsEveryFileExtentInSectorOrderAsIsoinfoSeesThem) {
    TempDir dir;
    test::make_game_tree(dir / "tree");
    fs::create_hard_link(dir / "tree" / "A2048.BIN", dir / "tree" / "HARD.BIN");  // shares its extent
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
    const Bytes image = test::read_file(dir / "game.iso");

    std::vector<ListedFile> ours, theirs = test::isoinfo_files(dir / "game.iso", dir.path());
    const std::set<std::string> before = names_in(dir.path());

    Walked w = walk(dir, "game.iso");
    ASSERT_FALSE(w.failed) << (w.view.messages.empty() ? "" : w.view.messages.front());
    const std::vector<IsoFileExtent>& lines = w.result.files;

    // The same files, extents and sizes as the independent reader.
    for (const IsoFileExtent& l : lines) ours.push_back({l.path, l.lba, l.size});
    auto by_path = [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; };
    std::sort(ours.begin(), ours.end(), by_path);
    std::sort(theirs.begin(), theirs.end(), by_path);
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(lines.size(), 8u);

    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        at[lines[i].path] = i;
        if (i > 0) { EXPECT_LE(lines[i - 1].lba, lines[i].lba); }
        // The record offset is where the record's little-endian extent and size lie.
        EXPECT_EQ(u32_at(image, lines[i].record_offset), lines[i].lba) << lines[i].path;
        EXPECT_EQ(u32_at(image, lines[i].record_offset + 8), lines[i].size) << lines[i].path;
    }
    EXPECT_TRUE(at.count("\\SYSTEM.CNF"));
    EXPECT_TRUE(at.count("\\DATA\\SUB\\X.TXT"));
    EXPECT_EQ(lines[at["\\EMPTY.DAT"]].size, 0u);
    EXPECT_EQ(lines[at["\\A2048.BIN"]].lba, lines[at["\\HARD.BIN"]].lba);
    EXPECT_LT(at["\\A2048.BIN"], at["\\HARD.BIN"]);  // in the order the walk met them

    // genisoimage puts the files right after the folders.
    EXPECT_EQ(w.result.system_sectors, lines.front().lba);
    EXPECT_EQ(w.result.directory_area_end, lines.front().lba);

    // The walk writes nothing, and only reads the image.
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(test::read_file(dir / "game.iso"), image);
    // The walk shows nothing; it only locks the commands and keeps the window alive.
    for (const std::string& call : w.view.calls) {
        EXPECT_NE(call.rfind("pane", 0), 0u) << call;
        EXPECT_NE(call.rfind("progress", 0), 0u) << call;
    }
    EXPECT_FALSE(w.view.enabled_state(Control::Browse));
    EXPECT_GT(w.view.pumps, 0);
}

TEST(WalkIso, ReadsKindAndLabelsOfEachDiscKind) {
    struct Case {
        DiscKind kind;
        bool dvd;
        char app_id, xa;
    } cases[] = {{DiscKind::Cd, false, 'L', 'C'}, {DiscKind::Umd, false, 'S', 'C'}, {DiscKind::Dvd, true, 'L', 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(test::kind_name(c.kind));
        TempDir dir;
        test::make_game_tree(dir / "tree");
        test::make_kind_iso(dir / "tree", dir / "game.iso", c.kind);
        test::patch(dir / "game.iso", 0x7000, Bytes{'S', 'L', 'U', 'S', 0});
        test::patch(dir / "game.iso", 0x7020, std::string("ZIVU SOFT") + std::string(23, ' '));  // no zero
        test::patch(dir / "game.iso", 0x7040, Bytes{'(', 'C', ')', 0, 'X'});
        const Bytes image = test::read_file(dir / "game.iso");

        Walked w = walk(dir, "game.iso");
        ASSERT_FALSE(w.failed);
        EXPECT_EQ(w.result.dvd, c.dvd);
        EXPECT_EQ(w.result.app_id_char, c.app_id);
        EXPECT_EQ(w.result.xa_char, c.xa);
        EXPECT_EQ(w.result.volume_sectors, image.size() / kSectorSize);
        EXPECT_EQ(w.result.disc_name, "SLUS");
        EXPECT_EQ(w.result.producer, "ZIVU SOFT" + std::string(23, ' '));
        EXPECT_EQ(w.result.copyright, "(C)");
        // Every kind's system area reaches up to the first file; genisoimage
        // writes its UDF structures ahead of the ISO 9660 folders.
        ASSERT_FALSE(w.result.files.empty());
        EXPECT_EQ(w.result.system_sectors, w.result.files.front().lba);
    }
}

TEST(WalkIso, DvdSystemAreaEndsAfterTheFileEntryRunPastTheRootFolder) {
    TempDir dir;
    test::make_game_tree(dir / "tree");
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Dvd);
    const std::uint32_t root = u32_at(test::read_file(dir / "game.iso"), 0x809E);
    // A run of three File Entry tags a few sectors past root + 16, as mastering
    // tools for the console lay them out after the folders.
    for (std::uint32_t s = root + 20; s < root + 23; ++s)
        test::patch(dir / "game.iso", std::uint64_t{s} * kSectorSize, Bytes{0x05, 0x01, 0x02, 0x00});

    Walked w = walk(dir, "game.iso");
    ASSERT_FALSE(w.failed);
    EXPECT_EQ(w.result.system_sectors, root + 23);
}

TEST(WalkIso, MultiExtentFilesAreNumberedAndOnlyFileFlagsListed) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    for (const char* name : {"A.PSS", "B.PSS", "C.PSS", "D.DAT", "E.DAT", "F.DAT", "G.DAT"})
        test::write_file(dir / "tree" / name, test::pattern(2048, name[0]));
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
    Bytes image = test::read_file(dir / "game.iso");
    // One file in three extents (A, then B and C renamed to A), a hidden file,
    // and flag values that are not plain files.
    const std::pair<const char*, std::uint8_t> flags[] = {{"A.PSS;1", 0x80}, {"B.PSS;1", 0x80}, {"C.PSS;1", 0},
                                                          {"D.DAT;1", 0x01}, {"E.DAT;1", 0x81}, {"F.DAT;1", 0x04},
                                                          {"G.DAT;1", 0x02}};
    for (const auto& [id, flag] : flags) {
        std::uint64_t p = root_record(image, id);
        image[p + 25] = flag;
        if (id[0] == 'B' || id[0] == 'C') image[p + 33] = 'A';
    }
    test::write_file(dir / "game.iso", image);

    Walked w = walk(dir, "game.iso");
    ASSERT_FALSE(w.failed);
    std::vector<std::string> paths;
    for (const IsoFileExtent& l : w.result.files) paths.push_back(l.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"\\A0.PSS", "\\A1.PSS", "\\A2.PSS", "\\D.DAT"}));
}

TEST(WalkIso, DamagedOrForeignImagesFailWithAClearMessage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& image)> damage;
        std::string expected;  // start of the message; "@" stands for the image path
    } cases[] = {
        {"missing", [](const fs::path& p) { fs::remove(p); }, "Code 101e - Error Opening @"},
        {"no kind mark", [](const fs::path& p) { test::patch(p, kCdXaMarkOffset, "XX-"); },
         "Code 9999 - invalid file header @"},
        {"path table past the end", [](const fs::path& p) { test::patch(p, 0x808C, Bytes{0, 0, 0xFF, 0}); },
         "Error!!! Damaged ISO image @: its path table lies outside the image"},
        {"folder is its own parent",
         [](const fs::path& p) {
             const std::uint64_t table = std::uint64_t{u32_at(test::read_file(p), 0x808C)} * kSectorSize;
             test::patch(p, table + 10 + 6, Bytes{2, 0});  // second record (DATA) names itself
         },
         "Error!!! Damaged ISO image @: a path table record names a parent folder"},
        {"folder past the end",
         [](const fs::path& p) {
             const std::uint64_t table = std::uint64_t{u32_at(test::read_file(p), 0x808C)} * kSectorSize;
             test::patch(p, table + 10 + 2, Bytes{0, 0, 0xFF, 0});
         },
         "Error!!! Damaged ISO image @: it ends inside its directory tree"},
        {"truncated inside the tree",
         [](const fs::path& p) {
             fs::resize_file(p, (std::uint64_t{u32_at(test::read_file(p), 0x809E)} + 1) * kSectorSize);
         },
         "Error!!! Damaged ISO image @: it ends inside its directory tree"},
        // Found with the walker's fuzz target: folders chained deeper than any
        // path can be made the folder paths grow with the square of the table
        // until memory ran out.
        {"folder path too long",
         [](const fs::path& p) {
             Bytes table = path_record(u32_at(test::read_file(p), 0x809E), 1, std::string(1, '\0'));
             for (std::uint16_t level = 1; level <= 16; ++level) {
                 Bytes r = path_record(level, level, std::string(255, 'A'));
                 table.insert(table.end(), r.begin(), r.end());
             }
             replace_path_table(p, table);
         },
         "Error!!! Damaged ISO image @: a folder's path is longer than 4095 characters"},
        // Path table records naming one folder's sectors, or folders that
        // overlap, would list the same records once per folder.
        {"folders share their sectors",
         [](const fs::path& p) {
             const Bytes image = test::read_file(p);
             const std::uint64_t table = std::uint64_t{u32_at(image, 0x808C)} * kSectorSize;
             test::patch(p, table + 10 + 2, Bytes(image.begin() + 0x809E, image.begin() + 0x80A2));
         },
         "Error!!! Damaged ISO image @: two folders share the sector "},
        {"folders overlap",
         [](const fs::path& p) {
             const Bytes image = test::read_file(p);
             const std::uint32_t root = u32_at(image, 0x809E);
             const std::uint32_t data = u32_at(image, std::uint64_t{u32_at(image, 0x808C)} * kSectorSize + 10 + 2);
             ASSERT_GT(data, root);
             Bytes length(4);
             put_u32_le(length.data(), (data - root + 1) * kSectorSize);
             test::patch(p, std::uint64_t{root} * kSectorSize + 10, length);
         },
         "Error!!! Damaged ISO image @: the folder \\DATA\\ overlaps the sectors of another folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::make_game_tree(dir / "tree");
        test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
        c.damage(dir / "game.iso");
        const bool present = fs::exists(dir / "game.iso");
        const Bytes before = present ? test::read_file(dir / "game.iso") : Bytes{};

        Walked w = walk(dir, "game.iso");
        EXPECT_TRUE(w.failed);
        EXPECT_EQ(w.outcome, Outcome::Failed);
        std::string expected = c.expected;
        expected.replace(expected.find('@'), 1, (dir / "game.iso").string());
        ASSERT_EQ(w.view.messages.size(), 1u);
        EXPECT_EQ(w.view.messages[0].rfind(expected, 0), 0u) << w.view.messages[0];
        EXPECT_TRUE(w.view.enabled_state(Control::Browse));
        if (present) { EXPECT_EQ(test::read_file(dir / "game.iso"), before); }
    }
}

// The walk once wrote its path table and head copies as tmp.tmp and
// temp1.tmp beside the image, emptying a user's files of those names, and
// left its lists there when it failed.
TEST(WalkIso, WritesNoFileBesideTheImageAndLeavesTheUsersFilesAlone) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "failed walk" : "walk");
        TempDir dir;
        test::make_game_tree(dir / "tree");
        test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
        if (damaged)
            fs::resize_file(dir / "game.iso", (u32_at(test::read_file(dir / "game.iso"), 0x809E) + 1) * kSectorSize);
        for (const char* name : {"tmp.tmp", "temp1.tmp", "game.iso-LBA.TXT", "game.iso.qlt"})
            test::write_text(dir / name, std::string("the user's own ") + name);
        const std::set<std::string> before = names_in(dir.path());

        Walked w = walk(dir, "game.iso");
        EXPECT_EQ(w.failed, damaged);
        EXPECT_EQ(names_in(dir.path()), before);
        for (const char* name : {"tmp.tmp", "temp1.tmp", "game.iso-LBA.TXT", "game.iso.qlt"})
            EXPECT_EQ(test::read_text(dir / name), std::string("the user's own ") + name);
    }
}

// ---------------------------------------------------------------- ISO 9660 module

// An image held in memory, as a decoding reader would hand its sectors over;
// it counts the sectors read.
class MemorySource : public iso::SectorSource {
public:
    explicit MemorySource(Bytes bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t sector_count() override { return bytes_.size() / kSectorSize; }
    Status read(std::uint64_t first, std::size_t count, std::uint8_t* out) override {
        sectors_read += count;
        std::memcpy(out, bytes_.data() + first * kSectorSize, count * kSectorSize);
        return Status::done();
    }
    std::uint64_t sectors_read = 0;

private:
    Bytes bytes_;
};

TEST(Iso9660, FindsAndReadsFilesByPathOverAnySectorSource) {
    TempDir dir;
    fs::create_directories(dir / "tree" / "PSP_GAME" / "SYSDIR");
    const Bytes sfo = test::pattern(5000, 8);
    test::write_file(dir / "tree" / "PSP_GAME" / "PARAM.SFO", sfo);
    test::write_text(dir / "tree" / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\n");
    test::make_iso(dir / "tree", dir / "game.iso", false);
    MemorySource source(test::read_file(dir / "game.iso"));
    iso::Volume volume(source);
    iso::PrimaryDescriptor pvd;
    ASSERT_TRUE(volume.read_primary(pvd));

    iso::DirectoryRecord found;
    std::vector<std::uint8_t> data;
    for (const char* path : {"PSP_GAME/PARAM.SFO", "\\psp_game\\param.sfo"}) {
        ASSERT_TRUE(volume.find(pvd, path, found)) << path;
        EXPECT_EQ(found.identifier, "PARAM.SFO;1");
        ASSERT_TRUE(volume.read_file(found, 1 << 20, data));
        EXPECT_EQ(Bytes(data.begin(), data.end()), sfo);
    }
    ASSERT_TRUE(volume.find(pvd, "system.cnf", found));
    ASSERT_TRUE(volume.read_file(found, 5, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "BOOT2");
    ASSERT_TRUE(volume.find(pvd, "PSP_GAME/SYSDIR", found));
    EXPECT_TRUE(found.is_directory());
    for (const char* missing : {"PARAM.SFO", "PSP_GAME/NONE", "SYSTEM.CNF/X", ""})
        EXPECT_FALSE(volume.find(pvd, missing, found)) << missing;
    EXPECT_EQ(volume.fault().damage, iso::Damage::None);
    EXPECT_TRUE(volume.fault().io.ok());
}

// Thirty folders, each listing the next one twice, and a file at the bottom
// whose data begin with `magic`: a walk that follows every listing reads the
// deepest folder 2^30 times.
void make_doubly_listed_tree(const TempDir& dir, const fs::path& image, const char* magic = "PSMF") {
    fs::path deepest = dir / "tree";
    for (int level = 0; level < 30; ++level) deepest /= "D";
    fs::create_directories(deepest);
    Bytes movie = test::pattern(4000, 3);
    std::memcpy(movie.data(), magic, 4);
    test::write_file(deepest / "OPEN.PMF", movie);
    test::run("genisoimage -quiet -D -no-pad -o '" + image.string() + "' '" + (dir / "tree").string() + "'");
    Bytes iso = test::read_file(image);
    std::uint32_t folder = u32_at(iso, 0x809E);
    for (int level = 0; level < 30; ++level) {
        const std::uint64_t sector = std::uint64_t{folder} * kSectorSize;
        std::uint64_t p = sector, d = 0;
        for (; p < sector + kSectorSize && iso[p] != 0; p += iso[p])
            if (iso[p + 32] == 1 && iso[p + 33] == 'D') d = p;
        ASSERT_NE(d, 0u) << "level " << level;
        ASSERT_LE(p + iso[d], sector + kSectorSize);
        std::copy(iso.begin() + static_cast<long>(d), iso.begin() + static_cast<long>(d + iso[d]),
                  iso.begin() + static_cast<long>(p));
        folder = u32_at(iso, d + 2);
    }
    test::write_file(image, iso);
    test::patch(image, kApplicationIdOffset, "PSP GAME");
}

// iso2dax --nc 2 on such an image found the video at the bottom 192 times,
// or, with no video there, never ended.
TEST(Iso9660, AFolderListedTwiceIsWalkedOnce) {
    for (const char* magic : {"PSMF", "DATA"}) {
        SCOPED_TRACE(magic);
        const std::uint32_t videos = std::string(magic) == "PSMF" ? 1 : 0;
        TempDir dir;
        make_doubly_listed_tree(dir, dir / "game.iso", magic);
        if (HasFatalFailure()) return;
        EXPECT_LE(fs::file_size(dir / "game.iso"), 128u << 10);

        MemorySource source(test::read_file(dir / "game.iso"));
        std::vector<MediaFile> found;
        NcResult r = search_from_root(source, "game.iso", found, dax::kNcEntries, "PSMF");
        EXPECT_EQ(r.error, "");
        ASSERT_EQ(r.count, videos);
        ASSERT_EQ(found.size(), videos);
        if (videos) { EXPECT_EQ(found[0].identifier, "OPEN.PMF;1"); }
        // The descriptor, each of the 31 folders once and the head of the file.
        EXPECT_LE(source.sectors_read, 40u);

        // The whole command, in a child that an alarm ends should the walk
        // follow every listing again.
        EXPECT_EXIT(
            {
                ::alarm(20);
                RecordingView view(dir.folder(), "game.iso");
                view.nc = 2;
                ConversionContext ctx(view);
                iso2dax(ctx);
                const auto lines = std::count_if(view.log.begin(), view.log.end(), [](const std::string& line) {
                    return line.rfind("Media file found: ", 0) == 0;
                });
                std::_Exit(ctx.outcome() == Outcome::Completed && lines == videos ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(Iso9660, FolderThatContainsItselfIsALoopNotAWalkForEver) {
    TempDir dir;
    make_doubly_listed_tree(dir, dir / "game.iso");
    if (HasFatalFailure()) return;
    Bytes iso = test::read_file(dir / "game.iso");
    const std::uint32_t root = u32_at(iso, 0x809E);
    // The first folder's second listing of the next one points at the root.
    const std::uint32_t first = u32_at(iso, std::uint64_t{root} * kSectorSize + 34 + 34 + 2);
    std::uint64_t p = std::uint64_t{first} * kSectorSize;
    p += iso[p];
    p += iso[p];
    p += iso[p];  // ".", "..", the first listing of D
    put_u32_le(&iso[p + 2], root);
    MemorySource source(iso);
    iso::Volume volume(source);
    iso::PrimaryDescriptor pvd;
    ASSERT_TRUE(volume.read_primary(pvd));
    int visits = 0;
    EXPECT_FALSE(volume.walk_tree(pvd, [&](const iso::DirectoryRecord&, const std::string&) { return ++visits < 1000; }));
    EXPECT_EQ(volume.fault().damage, iso::Damage::Loop);
    EXPECT_EQ(volume.fault().sector, root);
    EXPECT_LT(visits, 1000);
}

}  // namespace
}  // namespace redisc
