// Reading CHD version 5 with chdman as the other side: every file chdman
// 0.251 makes of a real ISO (raw and CD layouts, every hunk size and codec,
// uncompressed, a child of a parent) reads back as the ISO and verifies.
// What that chdman cannot make (zstd and cdzs hunks) is built here from the
// layout with libzstd directly, with stored and self hunks, the map's
// pseudo-types and repeats, and stripped CD frames; and every damaged field
// or entry gives its own error naming the file and the hunk.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cdrom/ecc.h"
#include "chd/format.h"
#include "chd/map.h"
#include "chd/reader.h"
#include "inspect/read_error_text.h"
#include "support/chd_images.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;
using Kind = ReadError::Kind;

Bytes sha1(const Bytes& data) {
    Bytes out(20);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha1(), nullptr);
    return out;
}

// "Name: value" of chdman info.
std::string info_field(const std::string& info, const std::string& name) {
    std::smatch m;
    if (std::regex_search(info, m, std::regex(name + ":\\s+(\\S+)"))) return m[1];
    return {};
}

// The hunk counts chdman info -v lists, by its names.
std::map<std::string, std::uint64_t> chdman_hunk_counts(const std::string& info) {
    std::map<std::string, std::uint64_t> counts;
    std::regex line("\\n\\s*([0-9,]+)\\s+[0-9.]+%\\s+([A-Za-z][A-Za-z ]*[A-Za-z])");
    for (auto it = std::sregex_iterator(info.begin(), info.end(), line); it != std::sregex_iterator(); ++it) {
        std::string n = (*it)[1];
        n.erase(std::remove(n.begin(), n.end(), ','), n.end());
        counts[(*it)[2]] = std::stoull(n);
    }
    return counts;
}

std::string chdman_name(std::uint32_t codec) {
    switch (codec) {
        case chd::kZlib: return "Deflate";
        case chd::kLzma: return "LZMA";
        case chd::kHuff: return "Huffman";
        case chd::kFlac: return "FLAC";
        case chd::kCdZlib: return "CD Deflate";
        case chd::kCdLzma: return "CD LZMA";
        case chd::kCdFlac: return "CD FLAC";
        default: return chd::codec_name(codec);
    }
}

// Our counts under chdman's names, the empty ones left out.
std::map<std::string, std::uint64_t> our_hunk_counts(const chd::Info& info) {
    std::map<std::string, std::uint64_t> counts;
    for (int i = 0; i < 4; ++i)
        if (info.codec_hunks[i] != 0) counts[chdman_name(info.codecs[i])] += info.codec_hunks[i];
    if (info.stored_hunks != 0) counts["Uncompressed"] = info.stored_hunks;
    if (info.self_hunks != 0) counts["Copy from self"] = info.self_hunks;
    if (info.parent_hunks != 0) counts["Copy from parent"] = info.parent_hunks;
    return counts;
}

// Reads a chdman file whole and verifies it, against the image it was made of.
void expect_reads_as(const fs::path& chd_path, const Bytes& image, const TempDir& dir, bool compressed = true) {
    SCOPED_TRACE(chd_path.filename().string());
    ReadError error;
    auto reader = test::open_chd(chd_path, error);
    ASSERT_TRUE(reader) << read_error_text(error, chd_path.string(), ImageFormat::Chd);
    const Bytes got = test::read_chd(*reader, error);
    ASSERT_TRUE(error.ok()) << read_error_text(error, chd_path.string(), ImageFormat::Chd);
    EXPECT_TRUE(got == image) << "the image read differs";

    const chd::Verdict verdict = chd::verify(*reader, 2);
    EXPECT_TRUE(verdict.ok()) << read_error_text(verdict.error, chd_path.string(), ImageFormat::Chd);
    int status = 0;
    const std::string info = test::run_output("chdman info -v -i '" + chd_path.string() + "'", dir, status);
    ASSERT_EQ(status, 0) << info;
    if (compressed) {
        EXPECT_EQ(chd::hex(verdict.raw_sha1), info_field(info, "Data SHA1"));
        EXPECT_EQ(chd::hex(verdict.sha1), info_field(info, "SHA1"));
        EXPECT_TRUE(verdict.sha1_kept);
        EXPECT_EQ(our_hunk_counts(reader->info()), chdman_hunk_counts(info)) << info;
    }
}

// ---------------------------------------------------------------------------
// chdman's files

TEST(ChdRead, EveryRawLayoutChdmanMakesReadsBackAsItsExtraction) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    const Bytes image = test::read_file(iso);
    const std::vector<std::string> rows = {
        "-hs 4096",  // the default codecs: LZMA, deflate, Huffman, FLAC
        "-hs 2048", "-hs 19584 -us 2448 -c lzma", "-hs 4096 -c none", "-hs 4096 -c zlib", "-hs 4096 -c lzma",
        "-hs 4096 -c huff", "-hs 4096 -c flac", "-hs 8192 -c flac,huff,zlib,lzma", "-hs 65536 -c lzma,zlib",
    };
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        const fs::path chd_path = dir / "raw.chd";
        const fs::path back = dir / "back.iso";
        fs::remove(chd_path);
        fs::remove(back);
        const std::string unit = row.find("-us") == std::string::npos ? " -us 2048" : "";
        test::run("chdman createraw -i '" + iso.string() + "' -o '" + chd_path.string() + "' " + row + unit +
                  " -np 2 >/dev/null 2>&1");
        // -us 2448 with a 2048-sector image: chdman pads the logical size to units.
        test::run("chdman extractraw -i '" + chd_path.string() + "' -o '" + back.string() + "' >/dev/null 2>&1");
        expect_reads_as(chd_path, test::read_file(back), dir, row.find("none") == std::string::npos);
        EXPECT_TRUE(test::read_file(back).size() < image.size() + 2448);
    }
}

TEST(ChdRead, ChdmanCdImagesGiveTheUserDataOfEveryFrame) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    const Bytes image = test::read_file(iso);
    for (const std::string row : {"", "-hs 39168", "-c cdzl", "-c cdfl", "-c cdlz", "-c none"}) {
        SCOPED_TRACE(row);
        const fs::path chd_path = dir / "cd.chd";
        fs::remove(chd_path);
        test::run("chdman createcd -i '" + iso.string() + "' -o '" + chd_path.string() + "' " + row +
                  " -np 2 >/dev/null 2>&1");
        ReadError error;
        auto reader = test::open_chd(chd_path, error);
        ASSERT_TRUE(reader) << read_error_text(error, chd_path.string(), ImageFormat::Chd);
        EXPECT_TRUE(reader->cd());
        ASSERT_EQ(reader->info().tracks.size(), 1u);
        EXPECT_EQ(reader->info().tracks[0].type, "MODE1");
        EXPECT_EQ(reader->unit_size(), reader->header().hunk_bytes / 2448 * 2048);
        expect_reads_as(chd_path, image, dir, std::string(row) != "-c none");
    }
}

// A MODE2/2352 image whose frames carry the ECC cd.cpp computes: chdman strips
// the sync and ECC only where it finds them intact, so its ECC bitmap says
// whether ours is right, and each hunk's CRC-16 (chdman's, of the original
// frames) whether the reader put them back byte for byte. One frame's ECC
// is spoiled: chdman keeps it as it is.
TEST(ChdRead, IntactEccThatChdmanStripsIsRebuiltExactly) {
    TempDir dir;
    const fs::path iso = test::make_chd_source_iso(dir);
    const Bytes image = test::read_file(iso);
    const std::size_t sectors = image.size() / 2048;
    Bytes bin(sectors * 2352);
    for (std::size_t s = 0; s < sectors; ++s) {
        std::uint8_t* f = bin.data() + s * 2352;
        std::memcpy(f, cdrom::kCdSync, 12);
        const std::size_t lba = s + 150;
        f[12] = static_cast<std::uint8_t>((lba / 4500 / 10) << 4 | lba / 4500 % 10);
        f[13] = static_cast<std::uint8_t>((lba / 75 % 60 / 10) << 4 | lba / 75 % 60 % 10);
        f[14] = static_cast<std::uint8_t>((lba % 75 / 10) << 4 | lba % 75 % 10);
        f[15] = 2;
        f[18] = f[22] = 8;  // Form 1 data
        std::memcpy(f + 24, image.data() + s * 2048, 2048);
        cdrom::cd_ecc_generate(f);
    }
    const std::size_t spoiled = 5;
    bin[spoiled * 2352 + 0x900] ^= 0x40;
    test::write_file(dir / "game.bin", bin);
    test::write_text(dir / "game.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const fs::path chd_path = dir / "game.chd";
    test::run("chdman createcd -i '" + (dir / "game.cue").string() + "' -o '" + chd_path.string() +
              "' -c cdlz,cdzl -np 2 >/dev/null 2>&1");

    // The first hunk's ECC bitmap (its first byte): every frame stripped but the spoiled one.
    const Bytes file = test::read_file(chd_path);
    const chd::Header h = chd::decode(file.data());
    std::vector<chd::MapEntry> map;
    chd::MapFault fault;
    const std::uint64_t stream = chd::get_be(file.data() + h.map_offset, 4);
    ASSERT_TRUE(chd::decode_map(file.data() + h.map_offset, file.data() + h.map_offset + 16, stream, h.hunk_count(),
                                h.hunk_bytes, h.unit_bytes, map, fault))
        << fault.text;
    ASSERT_LT(map[0].type(), 4) << "the first hunk was not compressed";
    EXPECT_EQ(file[map[0].offset()], 0xFF ^ (1u << spoiled));

    ReadError error;
    auto reader = test::open_chd(chd_path, error);
    ASSERT_TRUE(reader) << read_error_text(error, chd_path.string(), ImageFormat::Chd);
    EXPECT_EQ(reader->info().tracks.at(0).type, "MODE2_RAW");
    expect_reads_as(chd_path, image, dir);
}

TEST(ChdRead, AChildReadsThroughItsParentAndNamesItWhenItIsMissing) {
    TempDir dir;
    const fs::path parent_iso = test::make_chd_source_iso(dir, "parent.iso", 1);
    Bytes child_image = test::read_file(parent_iso);
    for (std::size_t at = 40000; at < child_image.size(); at += 150000) child_image[at] ^= 0x5A;
    test::write_file(dir / "child.iso", child_image);
    fs::create_directories(dir / "set");
    const fs::path parent = dir / "set" / "parent.chd";
    const fs::path child = dir / "set" / "child.chd";
    test::run("chdman createraw -i '" + parent_iso.string() + "' -o '" + parent.string() +
              "' -hs 4096 -us 2048 -np 2 >/dev/null 2>&1");
    test::run("chdman createraw -i '" + (dir / "child.iso").string() + "' -o '" + child.string() + "' -op '" +
              parent.string() + "' -hs 4096 -us 2048 -np 2 >/dev/null 2>&1");

    // Found beside it by its SHA-1.
    ReadError error;
    auto reader = test::open_chd(child, error);
    ASSERT_TRUE(reader) << read_error_text(error, child.string(), ImageFormat::Chd);
    EXPECT_GT(reader->info().parent_hunks, 0u);
    EXPECT_EQ(reader->info().parent_path, parent.string());
    EXPECT_TRUE(test::read_chd(*reader, error) == child_image);
    EXPECT_TRUE(chd::verify(*reader, 2).ok());
    reader.reset();

    // Alone: refused, naming the parent's SHA-1 as chdman shows it.
    int status = 0;
    const std::string parent_sha1 = info_field(test::run_output("chdman info -i '" + parent.string() + "'", dir, status), "SHA1");
    ASSERT_EQ(parent_sha1.size(), 40u);
    fs::create_directories(dir / "alone");
    fs::rename(parent, dir / "alone" / "elsewhere.chd");
    EXPECT_FALSE(test::open_chd(child, error));
    EXPECT_EQ(error.kind, Kind::NeedsParent);
    const std::string text = read_error_text(error, child.string(), ImageFormat::Chd);
    EXPECT_NE(text.find(child.string()), std::string::npos) << text;
    EXPECT_NE(text.find(parent_sha1), std::string::npos) << text;

    // Given by its path; a file that is not the parent is refused as such.
    reader = test::open_chd(child, error, (dir / "alone" / "elsewhere.chd").string());
    ASSERT_TRUE(reader) << read_error_text(error, child.string(), ImageFormat::Chd);
    EXPECT_TRUE(test::read_chd(*reader, error) == child_image);
    EXPECT_FALSE(test::open_chd(child, error, child.string()));
    EXPECT_EQ(error.kind, Kind::NeedsParent);
    EXPECT_NE(error.text.find("is not its parent"), std::string::npos) << error.text;
}

// ---------------------------------------------------------------------------
// A file built from the layout with libzstd directly

// Writes bits MSB first.
struct Bits {
    Bytes out;
    int used = 0;
    void put(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (used % 8 == 0) out.push_back(0);
            if ((v >> i) & 1) out.back() |= static_cast<std::uint8_t>(0x80 >> (used % 8));
            ++used;
        }
    }
};

std::uint16_t crc16_ccitt(const std::uint8_t* p, std::size_t n, std::uint16_t crc = 0xFFFF) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint16_t>(p[i] << 8);
        for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void put_be(Bytes& b, std::size_t at, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

enum class Twist {
    None, BadMagic, Version4, ShortFile, UnitNotDividing, UnknownCodec, TooManyHunks, LogicalPastMap, MetaPastEnd,
    MapCrc, LengthPastEnd, SelfToLater, EmptySlot, StoredBitFlip, WrongCrc, ZstdDamaged, RawSha1, OverallSha1,
};

constexpr std::uint32_t kHunk = 4096;
constexpr std::size_t kHunks = 10;
constexpr std::size_t kLogical = kHunks * kHunk - 1000;

// The image of the fixture: text, noise and repeats, whole hunks of it.
Bytes fixture_image() {
    Bytes image(kHunks * kHunk);
    auto text = [&](std::size_t h, int seed) {
        std::string s;
        while (s.size() < kHunk) s += "hunk " + std::to_string(h) + " line " + std::to_string(s.size() * seed % 331) + "\n";
        std::memcpy(image.data() + h * kHunk, s.data(), kHunk);
    };
    text(0, 3);
    text(1, 5);
    const Bytes noise = test::pattern(kHunk, 9);
    std::copy(noise.begin(), noise.end(), image.begin() + 2 * kHunk);
    std::copy_n(image.begin(), kHunk, image.begin() + 3 * kHunk);  // = hunk 0
    std::copy_n(image.begin(), kHunk, image.begin() + 4 * kHunk);  // = hunk 0
    std::copy_n(image.begin() + kHunk, kHunk, image.begin() + 5 * kHunk);  // = hunk 1
    for (std::size_t h = 6; h < kHunks; ++h) text(h, static_cast<int>(h) * 11);
    // Past the logical end the last hunk holds leftovers, as chdman's may.
    std::fill(image.begin() + kLogical, image.end(), 0xEE);
    return image;
}

// Hunks 0, 1 and 6-9 zstd; 2 stored; 3 a self reference to 0, 4 "the last
// self reference again", 5 "the last + 1"; 7-9 a repeat of 6's type.
Bytes build_fixture(Twist twist) {
    const Bytes image = fixture_image();
    Bytes file(chd::kHeaderSize, 0);
    // The "DVD " metadata entry.
    const Bytes meta = {'D', 'V', 'D', ' ', 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), meta.begin(), meta.end());
    struct Entry {
        std::uint8_t type;
        std::uint32_t length;
        std::uint64_t offset;
        std::uint16_t crc;
    };
    std::vector<Entry> records(kHunks);
    std::vector<std::uint8_t> types = {0, 0, 4, 5, 9, 10, 0, 0, 0, 0};
    if (twist == Twist::EmptySlot) types[6] = types[7] = types[8] = types[9] = 1;
    const std::uint64_t first = file.size();
    for (std::size_t h = 0; h < kHunks; ++h) {
        const std::uint8_t* hunk = image.data() + h * kHunk;
        Entry& e = records[h];
        e.type = types[h] >= 9 ? 5 : types[h];
        e.crc = types[h] <= 4 ? crc16_ccitt(hunk, kHunk) : 0;
        if (types[h] <= 1) {
            Bytes z(ZSTD_compressBound(kHunk));
            const std::size_t n = ZSTD_compress(z.data(), z.size(), hunk, kHunk, 19);
            EXPECT_FALSE(ZSTD_isError(n));
            z.resize(n);
            if (twist == Twist::ZstdDamaged && h == 0) z[0] ^= 0xFF;  // its magic
            e.offset = file.size();
            e.length = static_cast<std::uint32_t>(n);
            file.insert(file.end(), z.begin(), z.end());
        } else if (types[h] == 4) {
            e.offset = file.size();
            e.length = kHunk;
            file.insert(file.end(), hunk, hunk + kHunk);
            if (twist == Twist::StoredBitFlip) file[e.offset + 100] ^= 1;
        } else {
            e.length = 0;
            e.offset = types[h] == 10 ? 1 : 0;
            e.crc = 0;
        }
    }
    if (twist == Twist::SelfToLater) {
        // 4 and 5 follow 3 ("the last again", "the last + 1").
        records[3].offset = 8;
        records[4].offset = 8;
        records[5].offset = 9;
    }
    if (twist == Twist::WrongCrc) records[1].crc ^= 0x0101;
    if (twist == Twist::LengthPastEnd) records[9].length += 3000;  // the last: no offset after it moves

    // The map: a Huffman code of 16 lengths of 4 (symbol s is its own 4
    // bits), the types (hunks 7-9 as a repeat of 6's), then the fields.
    Bits bits;
    for (int s = 0; s < 16; ++s) bits.put(4, 4);
    for (std::size_t h = 0; h < 7; ++h) bits.put(types[h], 4);
    bits.put(7, 4);  // RLE_SMALL: this hunk and 2 + 0 more
    bits.put(0, 4);
    for (std::size_t h = 0; h < kHunks; ++h) {
        const Entry& e = records[h];
        if (types[h] <= 3) {
            bits.put(e.length, 20);
            bits.put(e.crc, 16);
        } else if (types[h] == 4) {
            bits.put(e.crc, 16);
        } else if (types[h] == 5) {
            bits.put(static_cast<std::uint32_t>(e.offset), 4);
        }
    }
    std::uint16_t crc = 0xFFFF;
    for (const Entry& e : records) {
        Bytes r(12);
        r[0] = e.type;
        put_be(r, 1, e.length, 3);
        put_be(r, 4, e.offset, 6);
        put_be(r, 10, e.crc, 2);
        crc = crc16_ccitt(r.data(), r.size(), crc);
    }
    if (twist == Twist::MapCrc) crc ^= 1;
    const std::uint64_t map_offset = file.size();
    Bytes head(16, 0);
    put_be(head, 0, bits.out.size(), 4);
    put_be(head, 4, first, 6);
    put_be(head, 10, crc, 2);
    head[12] = 20;
    head[13] = 4;
    head[14] = 0;
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), bits.out.begin(), bits.out.end());

    // The header.
    const Bytes raw = sha1(Bytes(image.begin(), image.begin() + kLogical));
    Bytes record = {'D', 'V', 'D', ' '};
    const Bytes nul_sha1 = sha1(Bytes{0});
    record.insert(record.end(), nul_sha1.begin(), nul_sha1.end());
    Bytes overall_in = raw;
    overall_in.insert(overall_in.end(), record.begin(), record.end());
    const Bytes overall = sha1(overall_in);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, twist == Twist::Version4 ? 4 : 5, 4);
    std::memcpy(file.data() + 16, twist == Twist::UnknownCodec ? "abcd" : "zstd", 4);
    std::uint64_t logical = kLogical;
    if (twist == Twist::TooManyHunks) logical = std::uint64_t{1} << 45;
    if (twist == Twist::LogicalPastMap) logical = 40 * kHunk;
    put_be(file, 32, logical, 8);
    put_be(file, 40, map_offset, 8);
    put_be(file, 48, twist == Twist::MetaPastEnd ? file.size() - 4 : chd::kHeaderSize, 8);
    put_be(file, 56, kHunk, 4);
    put_be(file, 60, twist == Twist::UnitNotDividing ? 3000 : 2048, 4);
    std::memcpy(file.data() + 64, raw.data(), 20);
    std::memcpy(file.data() + 84, overall.data(), 20);
    if (twist == Twist::RawSha1) file[64] ^= 1;
    if (twist == Twist::OverallSha1) file[84] ^= 1;
    if (twist == Twist::BadMagic) file[0] = 'X';
    if (twist == Twist::ShortFile) file.resize(60);
    return file;
}

TEST(ChdRead, ZstdHunksStoredHunksAndEveryReferenceFormOfAHandBuiltFileRead) {
    TempDir dir;
    const fs::path path = dir / "zstd.chd";
    test::write_file(path, build_fixture(Twist::None));
    ReadError error;
    auto reader = test::open_chd(path, error);
    ASSERT_TRUE(reader) << read_error_text(error, path.string(), ImageFormat::Chd);
    const Bytes image = fixture_image();
    EXPECT_TRUE(test::read_chd(*reader, error) == Bytes(image.begin(), image.begin() + kLogical))
        << read_error_text(error, path.string(), ImageFormat::Chd);
    const chd::Info& info = reader->info();
    EXPECT_EQ(info.codec_hunks[0], 6u);
    EXPECT_EQ(info.stored_hunks, 1u);
    EXPECT_EQ(info.self_hunks, 3u);
    const chd::Verdict verdict = chd::verify(*reader, 1);
    EXPECT_TRUE(verdict.ok()) << read_error_text(verdict.error, path.string(), ImageFormat::Chd);
}

// A CD-style file with one cdzs hunk of 8 MODE1/2352 frames, built from the
// layout with libzstd directly: the sync and ECC of each frame stripped (its
// bit set in the hunk's bitmap), sectors and subcode in zstd frames of their
// own. The reader puts sync and ECC back (the hunk's CRC-16 is of the
// original frames) and gives the 2048 bytes of user data at offset 16.
TEST(ChdRead, CdzsHunksWithStrippedFramesRead) {
    constexpr std::uint32_t kFrames = 8;
    const Bytes user = test::pattern(kFrames * 2048, 31);
    Bytes frames(kFrames * 2448, 0);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        std::uint8_t* frame = frames.data() + f * 2448;
        std::memcpy(frame, cdrom::kCdSync, 12);
        frame[14] = static_cast<std::uint8_t>(f);
        frame[15] = 1;
        std::memcpy(frame + 16, user.data() + f * 2048, 2048);
        cdrom::cd_ecc_generate(frame);
    }
    Bytes sectors, subcode;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        Bytes sector(frames.begin() + f * 2448, frames.begin() + f * 2448 + 2352);
        std::fill_n(sector.begin(), 12, 0);
        std::fill(sector.begin() + 0x81C, sector.end(), 0);
        sectors.insert(sectors.end(), sector.begin(), sector.end());
        subcode.insert(subcode.end(), frames.begin() + f * 2448 + 2352, frames.begin() + f * 2448 + 2448);
    }
    auto zstd = [](const Bytes& in) {
        Bytes z(ZSTD_compressBound(in.size()));
        z.resize(ZSTD_compress(z.data(), z.size(), in.data(), in.size(), 19));
        return z;
    };
    const Bytes base = zstd(sectors);
    Bytes hunk = {0xFF, static_cast<std::uint8_t>(base.size() >> 8), static_cast<std::uint8_t>(base.size())};
    hunk.insert(hunk.end(), base.begin(), base.end());
    const Bytes sub = zstd(subcode);
    hunk.insert(hunk.end(), sub.begin(), sub.end());

    const std::string track = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:8 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    Bytes file(chd::kHeaderSize, 0);
    Bytes meta(16, 0);
    std::memcpy(meta.data(), "CHT2", 4);
    meta[4] = 1;
    put_be(meta, 5, track.size() + 1, 3);
    meta.insert(meta.end(), track.begin(), track.end());
    meta.push_back(0);
    file.insert(file.end(), meta.begin(), meta.end());
    const std::uint64_t hunk_at = file.size();
    file.insert(file.end(), hunk.begin(), hunk.end());
    const std::uint16_t crc = crc16_ccitt(frames.data(), frames.size());
    Bits bits;
    for (int sym = 0; sym < 16; ++sym) bits.put(4, 4);
    bits.put(0, 4);
    bits.put(static_cast<std::uint32_t>(hunk.size()), 20);
    bits.put(crc, 16);
    Bytes record(12, 0);
    put_be(record, 1, hunk.size(), 3);
    put_be(record, 4, hunk_at, 6);
    put_be(record, 10, crc, 2);
    Bytes head(16, 0);
    put_be(head, 0, bits.out.size(), 4);
    put_be(head, 4, hunk_at, 6);
    put_be(head, 10, crc16_ccitt(record.data(), record.size()), 2);
    head[12] = 20;
    const std::uint64_t map_at = file.size();
    file.insert(file.end(), head.begin(), head.end());
    file.insert(file.end(), bits.out.begin(), bits.out.end());
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    std::memcpy(file.data() + 16, "cdzs", 4);
    put_be(file, 32, frames.size(), 8);
    put_be(file, 40, map_at, 8);
    put_be(file, 48, chd::kHeaderSize, 8);
    put_be(file, 56, kFrames * 2448, 4);
    put_be(file, 60, 2448, 4);

    TempDir dir;
    const fs::path path = dir / "cdzs.chd";
    test::write_file(path, file);
    ReadError error;
    auto reader = test::open_chd(path, error);
    ASSERT_TRUE(reader) << read_error_text(error, path.string(), ImageFormat::Chd);
    EXPECT_TRUE(reader->cd());
    EXPECT_EQ(reader->size(), user.size());
    EXPECT_TRUE(test::read_chd(*reader, error) == user) << read_error_text(error, path.string(), ImageFormat::Chd);
    const chd::Verdict verdict = chd::verify(*reader, 1);
    EXPECT_TRUE(verdict.ok()) << read_error_text(verdict.error, path.string(), ImageFormat::Chd);
    EXPECT_FALSE(verdict.sha1_kept);
    EXPECT_TRUE(Bytes(verdict.raw_sha1.begin(), verdict.raw_sha1.end()) == sha1(frames));
}

// Each fault is found before anything is used, at open or at the hunk
// (and by verify), with its own words, the file and the hunk named.
TEST(ChdRead, EveryDamagedFieldOrEntryGivesItsOwnError) {
    struct Row {
        Twist twist;
        bool at_open;
        Kind kind;
        std::string words;  // in the message
    };
    const std::vector<Row> rows = {
        {Twist::BadMagic, true, Kind::BadMagic, "not a CHD file"},
        {Twist::Version4, true, Kind::UnknownVersion, "CHD version 4 is not supported (only version 5 is; `chdman copy`"},
        {Twist::ShortFile, true, Kind::ShortHeader, "shorter than its CHD header"},
        {Twist::UnitNotDividing, true, Kind::BadField, "hunk size 4096 is not a multiple of the unit size 3000"},
        {Twist::UnknownCodec, true, Kind::BadField, "codec slot 0 holds \"abcd\""},
        {Twist::TooManyHunks, true, Kind::BadField, "needs more hunks than a map holds"},
        {Twist::LogicalPastMap, true, Kind::BadMap, "the map's type of hunk 14 is not a valid code"},
        {Twist::MetaPastEnd, true, Kind::BadField, "metadata entry"},
        {Twist::MapCrc, true, Kind::BadMap, "the map's CRC-16 does not match"},
        {Twist::LengthPastEnd, true, Kind::PastEnd, "hunk 9: its stored data reach past the end of the file"},
        {Twist::SelfToLater, true, Kind::BadMap, "hunk 3 refers to hunk 8, which is not before it"},
        {Twist::EmptySlot, true, Kind::BadMap, "hunk 6 is compressed by codec slot 1, which the header leaves empty"},
        {Twist::StoredBitFlip, false, Kind::Damaged, "hunk 2 (stored): its CRC-16 is"},
        {Twist::WrongCrc, false, Kind::Damaged, "hunk 1 (zstd): its CRC-16 is"},
        {Twist::ZstdDamaged, false, Kind::Damaged, "hunk 0 (zstd): zstd:"},
        {Twist::RawSha1, false, Kind::Checksum, "the raw SHA-1 of its data is"},
        {Twist::OverallSha1, false, Kind::Checksum, "its overall SHA-1 (data and metadata) is"},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words);
        const fs::path path = dir / "damaged.chd";
        test::write_file(path, build_fixture(row.twist));
        ReadError error;
        auto reader = test::open_chd(path, error);
        if (row.at_open) {
            ASSERT_FALSE(reader);
        } else {
            ASSERT_TRUE(reader) << read_error_text(error, path.string(), ImageFormat::Chd);
            // Reading fails at the hunk (the checksums are verify's alone);
            // verify fails with the same words.
            const Bytes content = test::read_chd(*reader, error);
            const chd::Verdict verdict = chd::verify(*reader, 2);
            if (row.kind == Kind::Checksum) {
                EXPECT_TRUE(error.ok());
                // After a full read (verify's hashes), the SHA-1 of what it
                // read stands for a second decoding, with the same verdict.
                chd::Sha1 read_sha1{};
                const Bytes digest = sha1(content);
                std::copy(digest.begin(), digest.end(), read_sha1.begin());
                std::string checked;
                const ReadError reused = reader->check_integrity(2, checked, chd::hex(read_sha1));
                EXPECT_EQ(reused.kind, verdict.error.kind);
                EXPECT_EQ(reused.text, verdict.error.text);
            }
            if (row.kind != Kind::Checksum) {
                EXPECT_EQ(error.kind, verdict.error.kind);
                EXPECT_EQ(error.text, verdict.error.text);
            }
            error = verdict.error;
        }
        EXPECT_EQ(error.kind, row.kind);
        const std::string text = read_error_text(error, path.string(), ImageFormat::Chd);
        EXPECT_EQ(text.rfind(path.string() + ": ", 0), 0u) << text;
        EXPECT_NE(text.find(row.words), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace redisc
