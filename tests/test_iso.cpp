#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>

#include "frame/conversion_context.h"
#include "frame/recording_view.h"
#include "iso/iso_walker.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/iso_tree.h"

namespace redisc {
namespace {

using test::Bytes;
using test::DiscKind;
using test::ListedFile;
using test::TempDir;
namespace fs = std::filesystem;

struct Walked {
    RecordingView view;
    IsoWalkResult result;
    Outcome outcome;
};

Walked walk(const TempDir& dir, const std::string& file) {
    Walked w{RecordingView(dir.folder(), file), {}, Outcome::Running};
    ConversionContext ctx(w.view);
    w.result = walk_iso(ctx);
    w.outcome = ctx.outcome();
    return w;
}

struct LbaLine {
    std::uint32_t lba, size, record_offset;
    std::string path;
};

std::vector<LbaLine> read_lba_list(const fs::path& path) {
    std::vector<LbaLine> out;
    const std::regex line_form(R"(^([0-9A-F]{8})\|([0-9A-F]{8})\|([0-9A-F]{8})\|(\\.*)$)");
    for (const std::string& line : test::text_lines(test::read_text(path))) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, line_form)) << line;
        if (m.empty()) continue;
        out.push_back({static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16)),
                       static_cast<std::uint32_t>(std::stoul(m[2].str(), nullptr, 16)),
                       static_cast<std::uint32_t>(std::stoul(m[3].str(), nullptr, 16)), m[4].str()});
    }
    return out;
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

    Walked w = walk(dir, "game.iso");
    ASSERT_FALSE(w.result.failed) << (w.view.messages.empty() ? "" : w.view.messages.front());

    const std::string list_text = test::read_text(dir / "game.iso-LBA.TXT");
    std::vector<LbaLine> lines = read_lba_list(dir / "game.iso-LBA.TXT");
    EXPECT_EQ(std::count(list_text.begin(), list_text.end(), '\n'), static_cast<long>(lines.size()));
    EXPECT_EQ(std::count(list_text.begin(), list_text.end(), '\r'), static_cast<long>(lines.size()));

    // The same files, extents and sizes as the independent reader.
    std::vector<ListedFile> ours, theirs = test::isoinfo_files(dir / "game.iso", dir.path());
    for (const LbaLine& l : lines) ours.push_back({l.path, l.lba, l.size});
    auto by_path = [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; };
    std::sort(ours.begin(), ours.end(), by_path);
    std::sort(theirs.begin(), theirs.end(), by_path);
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(lines.size(), 8u);

    std::map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        at[lines[i].path] = i;
        if (i > 0) EXPECT_LE(lines[i - 1].lba, lines[i].lba);
        // The record offset is where the record's little-endian extent and size lie.
        EXPECT_EQ(u32_at(image, lines[i].record_offset), lines[i].lba) << lines[i].path;
        EXPECT_EQ(u32_at(image, lines[i].record_offset + 8), lines[i].size) << lines[i].path;
    }
    EXPECT_TRUE(at.count("\\SYSTEM.CNF"));
    EXPECT_TRUE(at.count("\\DATA\\SUB\\X.TXT"));
    EXPECT_EQ(lines[at["\\EMPTY.DAT"]].size, 0u);
    EXPECT_EQ(lines[at["\\A2048.BIN"]].lba, lines[at["\\HARD.BIN"]].lba);
    EXPECT_LT(at["\\A2048.BIN"], at["\\HARD.BIN"]);  // in the order the walk met them

    // The index: system_sectors first, then the sectors of extents 1 onwards.
    const Bytes index = test::read_file(dir / "game.iso.qlt");
    ASSERT_EQ(index.size(), lines.size() * 12);
    EXPECT_EQ(w.result.entry_count, static_cast<int>(lines.size()));
    std::uint32_t first_file = lines.front().lba;
    EXPECT_EQ(u32_at(index, 0), first_file);  // genisoimage puts the files right after the folders
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(u32_at(index, i * 12), lines[i].lba);
    EXPECT_EQ(std::memcmp(&index[4], &index[8], 4), 0);

    EXPECT_FALSE(fs::exists(dir / "tmp.tmp"));
    EXPECT_FALSE(fs::exists(dir / "temp1.tmp"));
    EXPECT_EQ(test::read_file(dir / "game.iso"), image);
    // The walk shows nothing; it only locks the commands and keeps the window alive.
    for (const std::string& call : w.view.calls) {
        EXPECT_NE(call.rfind("pane", 0), 0u) << call;
        EXPECT_NE(call.rfind("progress", 0), 0u) << call;
    }
    EXPECT_FALSE(w.view.enabled_state(ControlId::Browse));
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
        ASSERT_FALSE(w.result.failed);
        EXPECT_EQ(w.result.dvd, c.dvd);
        EXPECT_EQ(w.result.app_id_char, c.app_id);
        EXPECT_EQ(w.result.xa_char, c.xa);
        EXPECT_EQ(w.result.volume_sectors, image.size() / kSectorSize);
        EXPECT_EQ(w.result.disc_name, "SLUS");
        EXPECT_EQ(w.result.producer, "ZIVU SOFT" + std::string(23, ' '));
        EXPECT_EQ(w.result.copyright, "(C)");
        // Every kind's system area reaches up to the first file; genisoimage
        // writes its UDF structures ahead of the ISO 9660 folders.
        std::vector<LbaLine> lines = read_lba_list(dir / "game.iso-LBA.TXT");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(u32_at(test::read_file(dir / "game.iso.qlt"), 0), lines.front().lba);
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
    ASSERT_FALSE(w.result.failed);
    EXPECT_EQ(u32_at(test::read_file(dir / "game.iso.qlt"), 0), root + 23);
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
    ASSERT_FALSE(w.result.failed);
    std::vector<std::string> paths;
    for (const LbaLine& l : read_lba_list(dir / "game.iso-LBA.TXT")) paths.push_back(l.path);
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
        EXPECT_TRUE(w.result.failed);
        EXPECT_EQ(w.outcome, Outcome::Failed);
        std::string expected = c.expected;
        expected.replace(expected.find('@'), 1, (dir / "game.iso").string());
        ASSERT_EQ(w.view.messages.size(), 1u);
        EXPECT_EQ(w.view.messages[0].rfind(expected, 0), 0u) << w.view.messages[0];
        EXPECT_TRUE(w.view.enabled_state(ControlId::Browse));
        if (present) EXPECT_EQ(test::read_file(dir / "game.iso"), before);
    }
}

TEST(WalkIso, FailedWalkLeavesTheFilesItCreated) {
    TempDir dir;
    test::make_game_tree(dir / "tree");
    test::make_kind_iso(dir / "tree", dir / "game.iso", DiscKind::Cd);
    fs::resize_file(dir / "game.iso", (u32_at(test::read_file(dir / "game.iso"), 0x809E) + 1) * kSectorSize);
    Walked w = walk(dir, "game.iso");
    ASSERT_TRUE(w.result.failed);
    for (const char* name : {"game.iso-LBA.TXT", "game.iso.qlt", "tmp.tmp", "temp1.tmp"})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
}

}  // namespace
}  // namespace redisc
