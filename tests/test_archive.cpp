// Games inside .zip, .7z and tar archives: read in place (never extracted
// to disk) through the same readers as a file, each image an input of its
// own, its output beside the archive; damaged or encrypted archives refused
// with nothing left behind. The archives are written here with libarchive's
// writer, the images are real ISO 9660 trees made by genisoimage.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "compress/archive_source.h"
#include "platform/output_file.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/iso_tree.h"

namespace redisc {
namespace {

using test::Bytes;
using test::cli;
using test::CliResult;
using test::TempDir;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::json_lines;

enum class Kind { Zip, SevenZip, Tar, TarGz, TarXz, TarBz2, TarZst };

const char* extension(Kind kind) {
    switch (kind) {
        case Kind::Zip: return ".zip";
        case Kind::SevenZip: return ".7z";
        case Kind::Tar: return ".tar";
        case Kind::TarGz: return ".tar.gz";
        case Kind::TarXz: return ".tar.xz";
        case Kind::TarBz2: return ".tar.bz2";
        case Kind::TarZst: return ".tar.zst";
    }
    return "";
}

struct Entry {
    std::string name;
    Bytes data;
};

// An archive of `entries` as libarchive writes it; `options` as
// archive_write_set_options takes them ("zip:compression=store").
void write_archive(const fs::path& path, Kind kind, const std::vector<Entry>& entries, const std::string& options = "",
                   const char* passphrase = nullptr) {
    archive* a = archive_write_new();
    switch (kind) {
        case Kind::Zip: archive_write_set_format_zip(a); break;
        case Kind::SevenZip: archive_write_set_format_7zip(a); break;
        default: archive_write_set_format_pax_restricted(a); break;
    }
    if (kind == Kind::TarGz) archive_write_add_filter_gzip(a);
    if (kind == Kind::TarXz) archive_write_add_filter_xz(a);
    if (kind == Kind::TarBz2) archive_write_add_filter_bzip2(a);
    if (kind == Kind::TarZst) archive_write_add_filter_zstd(a);
    if (!options.empty()) {
        ASSERT_EQ(archive_write_set_options(a, options.c_str()), ARCHIVE_OK) << archive_error_string(a);
    }
    if (passphrase) {
        ASSERT_EQ(archive_write_set_passphrase(a, passphrase), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK) << archive_error_string(a);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        ASSERT_EQ(archive_write_data(a, e.data.data(), e.data.size()), static_cast<la_ssize_t>(e.data.size()));
        archive_entry_free(entry);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    archive_write_free(a);
}

void flip_byte(const fs::path& path, std::uint64_t offset) {
    Bytes bytes = test::read_file(path);
    bytes.at(offset) ^= 0x40;
    test::write_file(path, bytes);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Archives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const TempDir& d = *dir_;
        test::make_game_tree(d / "tree");
        // Incompressible bytes: deflate stores them, so only a checksum
        // can tell a damaged byte there.
        Bytes noise(300 * 1024);
        std::mt19937 random(25);
        for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
        test::write_file(d / "tree" / "DATA" / "NOISE.BIN", noise);
        test::make_kind_iso(d / "tree", d / "psp.iso", test::DiscKind::Umd);
        test::make_kind_iso(d / "tree", d / "ps2.iso", test::DiscKind::Cd);
        psp_ = new Bytes(test::read_file(d / "psp.iso"));
        ps2_ = new Bytes(test::read_file(d / "ps2.iso"));
    }
    static void TearDownTestSuite() {
        delete psp_;
        delete ps2_;
        delete dir_;
    }
    static const TempDir& d() { return *dir_; }
    static TempDir* dir_;
    static Bytes* psp_;
    static Bytes* ps2_;
};
TempDir* Archives::dir_ = nullptr;
Bytes* Archives::psp_ = nullptr;
Bytes* Archives::ps2_ = nullptr;

TEST_F(Archives, ConvertingAnImageInsideGivesTheBytesOfTheExtractedFile) {
    struct Case {
        Kind kind;
        std::vector<std::string> command;  // the archive's path follows
        std::string output;                // beside the archive
        bool ps2 = false;                  // a PS2 CD image (iso2bin's), else a PSP one
    } cases[] = {
        {Kind::Zip, {"convert", "--to", "cso"}, "Game (USA).cso"},
        {Kind::SevenZip, {"convert", "--to", "cso"}, "Game (USA).cso"},
        {Kind::Tar, {"convert", "--to", "zso"}, "Game (USA).zso"},
        {Kind::TarGz, {"convert", "--to", "cso"}, "Game (USA).cso"},
        {Kind::TarXz, {"convert", "--to", "dax"}, "Game (USA).dax"},
        {Kind::TarBz2, {"convert", "--to", "chd"}, "Game (USA).chd"},
        {Kind::TarZst, {"convert", "--to", "cso"}, "Game (USA).cso"},
        {Kind::Zip, {"iso2cso"}, "Game (USA).cso"},
        {Kind::SevenZip, {"iso2zso"}, "Game (USA).zso"},
        {Kind::TarGz, {"iso2dax"}, "Game (USA).dax"},
        {Kind::SevenZip, {"iso2bin"}, "Game (USA).bin", true},
        {Kind::Zip, {"iso2chd"}, "Game (USA).chd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(extension(c.kind)) + " " + c.command[0] + " " + c.output);
        TempDir work;
        const Bytes& image = c.ps2 ? *ps2_ : *psp_;
        // A folder inside the archive, as collections pack their games.
        const fs::path archive = work / (std::string("Game (USA)") + extension(c.kind));
        write_archive(archive, c.kind, {{"Game (USA)/Game (USA).iso", image}});
        std::vector<std::string> args = c.command;
        args.insert(args.begin() + 1, archive.string());
        args.push_back("-q");
        const CliResult r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;

        fs::create_directories(work / "extracted");
        test::write_file(work / "extracted" / "Game (USA).iso", image);
        std::vector<std::string> again = c.command;
        again.insert(again.begin() + 1, (work / "extracted" / "Game (USA).iso").string());
        again.push_back("-q");
        ASSERT_EQ(cli(again).status, 0);
        EXPECT_TRUE(test::read_file(work / c.output) == test::read_file(work / "extracted" / c.output));
        if (c.output.ends_with(".bin")) {
            EXPECT_EQ(test::read_text(work / "Game (USA).cue"), test::read_text(work / "extracted" / "Game (USA).cue"));
        }
    }
}

TEST_F(Archives, EachImageIsAnInputAndAnEntryCanBeNamed) {
    TempDir work;
    write_archive(work / "two.7z", Kind::SevenZip, {{"b/PS2 Game.iso", *ps2_}, {"a/PSP Game.iso", *psp_}, {"readme.txt", {'h', 'i'}}});
    const CliResult both = cli({"convert", (work / "two.7z").string(), "--to", "zso", "--output-dir", (work / "out").string()});
    ASSERT_EQ(both.status, 0) << both.err;
    // In name order, each named ARCHIVE/ENTRY.
    const std::string a = (work / "two.7z").string() + "/a/PSP Game.iso: Conversion to ZSO Done !";
    const std::string b = (work / "two.7z").string() + "/b/PS2 Game.iso: Conversion to ZSO Done !";
    EXPECT_LT(both.out.find(a), both.out.find(b)) << both.out;
    EXPECT_NE(both.out.find(b), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("2 converted, 0 failed, 0 skipped (output exists)"), std::string::npos) << both.out;
    EXPECT_EQ(names_in(work / "out"), (std::vector<std::string>{"PS2 Game.zso", "PSP Game.zso"}));

    // A name that differs in case alone stands for the archive, as it does for a file.
    const CliResult upper = cli({"verify", (work / "TWO.7Z").string(), "--json"});
    EXPECT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(json_lines(upper.out).size(), 2u) << upper.out;

    // One entry, named on the line; a folder walk takes the archive's images beside its files.
    const CliResult named = cli({"iso2zso", (work / "two.7z" / "b" / "PS2 Game.iso").string(), "-o", (work / "one.zso").string()});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(test::read_file(work / "one.zso") == test::read_file(work / "out" / "PS2 Game.zso"));
    fs::create_directories(work / "walk");
    fs::copy_file(work / "two.7z", work / "walk" / "two.7z");
    write_archive(work / "walk" / "saves.zip", Kind::Zip, {{"memcard.ps2", {1, 2, 3}}});
    test::write_file(work / "walk" / "loose.iso", *ps2_);
    const CliResult walk = cli({"verify", (work / "walk").string(), "--json"});
    ASSERT_EQ(walk.status, 0) << walk.err;
    std::vector<std::string> files;
    for (const Json& o : json_lines(walk.out)) files.push_back(o.at("file"));
    const std::string w = (work / "walk").string() + "/";
    EXPECT_EQ(files, (std::vector<std::string>{w + "loose.iso", w + "two.7z/a/PSP Game.iso", w + "two.7z/b/PS2 Game.iso"}));
}

TEST_F(Archives, RefusalsNameTheArchiveAndLeaveNothing) {
    TempDir work;
    const Entry game{"Game.iso", *psp_};
    write_archive(work / "none.zip", Kind::Zip, {{"notes.txt", {'x'}}});
    write_archive(work / "stored.zip", Kind::Zip, {game}, "zip:compression=store");
    flip_byte(work / "stored.zip", psp_->size() / 2);
    write_archive(work / "stored.7z", Kind::SevenZip, {game}, "7zip:compression=store");
    flip_byte(work / "stored.7z", psp_->size() / 2);
    write_archive(work / "lzma.7z", Kind::SevenZip, {game});
    flip_byte(work / "lzma.7z", 300);
    // Noise is deflated into stored blocks, which only the gzip CRC covers.
    Bytes noise(200 * 1024);
    std::mt19937 random(9);
    for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
    write_archive(work / "noise.tar.gz", Kind::TarGz, {{"Noise.iso", noise}});
    flip_byte(work / "noise.tar.gz", fs::file_size(work / "noise.tar.gz") / 2);
    write_archive(work / "good.zip", Kind::Zip, {game});
    write_archive(work / "game.tar.xz", Kind::TarXz, {game});
    Bytes cut = test::read_file(work / "game.tar.xz");
    cut.resize(cut.size() - 40);
    test::write_file(work / "cut.tar.xz", cut);
    fs::remove(work / "game.tar.xz");
    write_archive(work / "locked.zip", Kind::Zip, {game}, "zip:encryption=zipcrypt", "secret");
    const std::string w = work.path().string() + "/";
    const std::vector<std::string> archives = names_in(work.path());

    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"convert", "none.zip", "--to", "cso"}, "redisc-cli: " + w + "none.zip holds no image convert reads"},
        {{"convert", "stored.zip", "--to", "cso"}, "Error reading " + w + "stored.zip/Game.iso: ZIP bad CRC"},
        {{"iso2cso", "stored.7z"}, "Error reading " + w + "stored.7z/Game.iso: 7-Zip bad CRC"},
        {{"convert", "lzma.7z", "--to", "zso"}, "Error reading " + w + "lzma.7z/Game.iso: "},
        {{"convert", "noise.tar.gz", "--to", "cso"}, "Error reading " + w + "noise.tar.gz: damaged gzip data"},
        {{"convert", "cut.tar.xz", "--to", "cso"}, "Error reading " + w + "cut.tar.xz: "},
        {{"iso2cso", "locked.zip", "--verify"}, w + "locked.zip/Game.iso: the entry is encrypted"},
        {{"verify", "stored.zip"}, "Error reading " + w + "stored.zip/Game.iso: ZIP bad CRC"},
        // What walks the ISO's files or changes it in place needs it on disk.
        {{"iso2iml", "stored.zip"}, "iso2iml does not read images inside archives: extract " + w + "stored.zip first"},
        {{"add-postgap", "stored.zip/Game.iso"}, "add-postgap does not read images inside archives"},
        {{"convert", "good.zip/Game.iso", "--to", "dax", "--nc", "1"}, "is inside an archive; the NC areas"},
        {{"verify", "good.zip", "--against", w + "good.zip"}, w + "good.zip is an archive; name the image inside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.args;
        args[1] = w + args[1];
        const CliResult r = cli(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(names_in(work.path()), archives);
    }
}

TEST_F(Archives, InfoAndVerifyOfAnEntryAreThoseOfTheExtractedFile) {
    TempDir work;
    test::write_file(work / "Game.iso", *ps2_);
    ASSERT_EQ(cli({"iso2zso", (work / "Game.iso").string(), "-q"}).status, 0);
    write_archive(work / "both.zip", Kind::Zip, {{"Game.iso", *ps2_}, {"Game.zso", test::read_file(work / "Game.zso")}});
    for (const std::string name : {"Game.iso", "Game.zso"}) {
        for (const char* command : {"info", "verify"}) {
            SCOPED_TRACE(name + " " + command);
            const CliResult inside = cli({command, "--json", (work / "both.zip" / name).string()});
            const CliResult outside = cli({command, "--json", (work / name).string()});
            ASSERT_EQ(inside.status, 0) << inside.err;
            ASSERT_EQ(outside.status, 0) << outside.err;
            Json a = json_lines(inside.out).at(0);
            Json b = json_lines(outside.out).at(0);
            EXPECT_EQ(a.at("file"), (work / "both.zip" / name).string());
            a.erase("file");
            b.erase("file");
            EXPECT_EQ(a, b);
        }
    }
    const CliResult against = cli({"verify", (work / "both.zip" / "Game.zso").string(), "--against",
                                   (work / "both.zip" / "Game.iso").string()});
    EXPECT_EQ(against.status, 0) << against.err;
    EXPECT_NE(against.out.find("same content as"), std::string::npos) << against.out;
}

// A CHD keeps its map at the end of the file: read from an archive's
// stream, the map costs a pass to the end and the hunks a second from the
// start, never the whole entry in memory.
TEST_F(Archives, ACHDInsideReadsItsMapAtTheEndThenItsHunks) {
    TempDir work;
    test::write_file(work / "game.iso", *psp_);
    ASSERT_EQ(cli({"iso2chd", (work / "game.iso").string(), "-q"}).status, 0);
    write_archive(work / "game.7z", Kind::SevenZip, {{"game.chd", test::read_file(work / "game.chd")}});
    fs::remove(work / "game.chd");
    const CliResult back = cli({"chd2iso", (work / "game.7z").string(), "-q"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(test::read_file(work / "new-game.iso") == *psp_);
    const CliResult checked = cli({"verify", "--json", (work / "game.7z").string()});
    ASSERT_EQ(checked.status, 0) << checked.err;
    const Json v = json_lines(checked.out).at(0);
    EXPECT_EQ(v.at("integrity"), "ok: every hunk's CRC-16, the map's CRC, the raw and overall SHA-1");
    EXPECT_EQ(v.at("size"), psp_->size());
}

// The source over an entry against the entry's bytes, read in a mixed order:
// forward reads are served by one pass, and so are reads out of order.
TEST_F(Archives, AnEntryReadsAtAnyPositionInOnePass) {
    TempDir work;
    Bytes big(11u << 20);  // more than the source's window
    std::mt19937 random(3);
    for (std::size_t i = 0; i < big.size(); i += 4096) std::fill_n(big.begin() + i, 4096, static_cast<std::uint8_t>(random()));
    write_archive(work / "big.tar.xz", Kind::TarXz, {{"x/big.iso", big}});
    std::string reason;
    auto open = [&] {
        std::unique_ptr<ByteSource> s = open_source((work / "big.tar.xz" / "x" / "big.iso").string(), reason);
        EXPECT_TRUE(s) << reason;
        return std::unique_ptr<ArchiveSource>(static_cast<ArchiveSource*>(s.release()));
    };
    auto expect_bytes = [&](ByteSource& s, std::uint64_t at, std::size_t n) {
        std::size_t got = 0;
        const std::uint8_t* p = s.fetch(at, n, got);
        ASSERT_NE(p, nullptr) << s.error_text();
        ASSERT_EQ(got, at >= big.size() ? 0 : std::min<std::uint64_t>(n, big.size() - at)) << "at " << at;
        EXPECT_TRUE(std::equal(p, p + got, big.begin() + static_cast<long>(at))) << "at " << at;
    };
    std::unique_ptr<ArchiveSource> forward = open();
    ASSERT_EQ(forward->size(), big.size());
    // Forward, with small looks back within the last few hundred KiB and reads
    // straddling the window's end, past the end and larger than the window.
    for (std::uint64_t at = 0; at < big.size(); at += 700 * 1024) {
        expect_bytes(*forward, at, 2048);
        expect_bytes(*forward, at > 100000 ? at - 100000 : 0, 70000);
        expect_bytes(*forward, at + 300000, 5u << 20);
    }
    expect_bytes(*forward, big.size() - 10, 100);
    EXPECT_EQ(forward->passes(), 1u);
    EXPECT_EQ(forward->spill_path(), "") << "a forward reader streams, never touching the disk";

    // Out of order (the end first, as a CHD's map, then the start, and a
    // read far behind): the entry is written once to a hidden temporary
    // file beside the archive and read there, no pass more.
    std::unique_ptr<ArchiveSource> back = open();
    expect_bytes(*back, big.size() - 4096, 4096);
    const fs::path spilled = back->spill_path();
    EXPECT_EQ(spilled.parent_path(), work.path());
    EXPECT_TRUE(is_temporary_output_name(spilled.filename().string())) << spilled;
    EXPECT_EQ(fs::file_size(spilled), big.size());
    expect_bytes(*back, 16 * 2048, 2048);
    std::uint8_t apart[3000];
    ASSERT_TRUE(back->read_apart(5u << 20, sizeof apart, apart));
    EXPECT_TRUE(std::equal(apart, apart + sizeof apart, big.begin() + (5 << 20)));
    expect_bytes(*back, 16 * 2048 + 2048, 2048);
    for (std::uint64_t at = big.size(); at > 700 * 1024; at -= 700 * 1024) expect_bytes(*back, at - 700 * 1024, 9000);
    EXPECT_EQ(back->passes(), 1u);
    back.reset();
    EXPECT_FALSE(fs::exists(spilled));
    EXPECT_EQ(names_in(work.path()), std::vector<std::string>{"big.tar.xz"});
}

// A solid 7z holds its entries in one compressed stream: a CHD stored after
// another file is reached by decompressing that file, and read out of order
// (its map at its end, then its hunks) from one pass. A child CHD finds its
// parent beside it in the archive.
TEST_F(Archives, ACHDAfterAnotherFileInASolid7zIsReadWhole) {
    TempDir work;
    test::write_file(work / "game.iso", *psp_);
    ASSERT_EQ(cli({"iso2chd", (work / "game.iso").string(), "--hunk", "2048", "-q"}).status, 0);
    Bytes filler(3u << 20);
    std::mt19937 random(11);
    for (std::uint8_t& b : filler) b = static_cast<std::uint8_t>(random());
    write_archive(work / "solid.7z", Kind::SevenZip, {{"filler.bin", filler}, {"game.chd", test::read_file(work / "game.chd")}});
    fs::remove(work / "game.chd");
    const CliResult back = cli({"chd2iso", (work / "solid.7z").string(), "-q"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(test::read_file(work / "new-game.iso") == *psp_);
    EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{"game.iso", "new-game.iso", "solid.7z"}));

    // A child made by chdman over the same image with bytes changed, its parent beside it in the archive.
    Bytes changed = *psp_;
    for (std::size_t at = 40000; at < changed.size(); at += 150000) changed[at] ^= 0x5A;
    test::write_file(work / "child.iso", changed);
    const std::string make = "cd '" + work.path().string() + "' && chdman createraw -i game.iso -o parent.chd -hs 4096 -us 2048 -np 2 && "
                             "chdman createraw -i child.iso -o child.chd -op parent.chd -hs 4096 -us 2048 -np 2";
    ASSERT_EQ(std::system((make + " >/dev/null 2>&1").c_str()), 0) << make;
    write_archive(work / "set.7z", Kind::SevenZip, {{"set/child.chd", test::read_file(work / "child.chd")},
                                                    {"set/parent.chd", test::read_file(work / "parent.chd")}});
    const CliResult child = cli({"chd2iso", (work / "set.7z" / "set" / "child.chd").string(), "-o", (work / "back.iso").string(), "-q"});
    ASSERT_EQ(child.status, 0) << child.err;
    EXPECT_TRUE(test::read_file(work / "back.iso") == changed);
}

// Names outside ASCII as each kind of archive stores them: a 7z's UTF-16,
// a zip's flagged UTF-8, and a zip's unflagged names in its code page (CP437,
// as DOS and Windows tools write them). Each is read as written whatever
// the program's locale; none is passed over.
TEST_F(Archives, NamesAreReadAsTheArchiveStoresThem) {
    TempDir work;
    test::write_file(work / "a.iso", *psp_);
    const std::string py = "python3 -c \"import zipfile\n"
                           "class Cp437(zipfile.ZipInfo):\n"
                           "    def _encodeFilenameFlags(self): return self.filename.encode('cp437'), self.flag_bits\n"
                           "z = zipfile.ZipFile('cp437.zip', 'w'); z.writestr(Cp437('Astérix Ç.iso'), open('a.iso', 'rb').read())\n"
                           "z = zipfile.ZipFile('utf8.zip', 'w'); z.write('a.iso', 'Astérix Ç.iso'); z.write('a.iso', 'ゲーム.iso')\"";
    const std::string line = "cd '" + work.path().string() + "' && export LC_ALL=C.UTF-8 && cp a.iso 'Astérix Ç.iso' && "
                             "cp a.iso Disc1.iso && bsdtar --format 7zip -cf x.7z 'Astérix Ç.iso' Disc1.iso && " + py;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
    const struct {
        const char* archive;
        std::vector<std::string> names;
    } cases[] = {
        {"x.7z", {"Astérix Ç.iso", "Disc1.iso"}},
        {"utf8.zip", {"Astérix Ç.iso", "ゲーム.iso"}},
        {"cp437.zip", {"Astérix Ç.iso"}},
    };
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.archive);
            const CliResult r = cli({"verify", "--json", (work / c.archive).string()});
            EXPECT_EQ(r.status, 0) << r.err;
            std::vector<std::string> files;
            for (const Json& o : json_lines(r.out)) files.push_back(o.at("file"));
            std::vector<std::string> expected;
            for (const std::string& name : c.names) expected.push_back((work / c.archive).string() + "/" + name);
            EXPECT_EQ(files, expected);
        }
    }
    std::setlocale(LC_ALL, "C");
}

// Redump's CD games: one zip with the cue sheet and a BIN per track. The
// sheet is the image; its BINs are its tracks, no inputs of their own.
TEST_F(Archives, ACueSheetWithItsBinsInOneZipIsOneDisc) {
    TempDir work;
    test::write_file(work / "disc.iso", *ps2_);
    ASSERT_EQ(cli({"iso2bin", (work / "disc.iso").string(), "-q"}).status, 0);
    fs::create_directories(work / "cd");
    fs::rename(work / "disc.bin", work / "cd" / "Game (Track 1).bin");
    test::write_file(work / "cd" / "Game (Track 2).bin", test::pattern(2352 * 30, 8));
    test::write_text(work / "cd" / "Game.cue",
                     "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
                     "FILE \"Game (Track 2).bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n"
                     "    INDEX 01 00:00:10\r\n");
    std::vector<Entry> entries;
    for (const char* name : {"Game (Track 1).bin", "Game (Track 2).bin", "Game.cue"})
        entries.push_back({name, test::read_file(work / "cd" / name)});
    write_archive(work / "Game.zip", Kind::Zip, entries);

    const CliResult iso = cli({"convert", (work / "Game.zip").string(), "--to", "iso"});
    ASSERT_EQ(iso.status, 0) << iso.err;
    EXPECT_EQ(iso.out, "Conversion to ISO Done !\n");  // one input, not three
    ASSERT_EQ(cli({"bin2iso", (work / "cd" / "Game.cue").string(), "-q"}).status, 0);
    EXPECT_TRUE(test::read_file(work / "Game.iso") == test::read_file(work / "cd" / "new-Game.iso"));
    const CliResult chd = cli({"bin2chd", (work / "Game.zip").string(), "-q"});
    ASSERT_EQ(chd.status, 0) << chd.err;
    ASSERT_EQ(cli({"bin2chd", (work / "cd" / "Game.cue").string(), "-q"}).status, 0);
    EXPECT_TRUE(test::read_file(work / "Game.chd") == test::read_file(work / "cd" / "Game.chd"));

    const Json inside = json_lines(cli({"verify", "--json", (work / "Game.zip").string()}).out).at(0);
    const Json outside = json_lines(cli({"verify", "--json", (work / "cd" / "Game.cue").string()}).out).at(0);
    ASSERT_EQ(inside.at("tracks").size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(inside["tracks"][k].at("sha1"), outside["tracks"][k].at("sha1"));
        EXPECT_EQ(inside["tracks"][k].at("file"), (work / "Game.zip").string() + "/Game (Track " + std::to_string(k + 1) + ").bin");
    }
    EXPECT_EQ(inside.at("cue"), outside.at("cue"));
}

}  // namespace
}  // namespace redisc
