// CSO, ZSO and DAX files as other tools write them, built here from the
// formats' layouts with zlib and liblz4 directly: block sizes above 2048
// with a partial last block, header size 24, CSO version 2 mixing LZ4,
// deflate and stored blocks, ZSO, index shifts that pad LZ4 blocks, a DAX
// whose last frame was padded to 8192 bytes. Each converts to exactly the
// image, or is refused with its exact message and nothing created.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compress/compress.h"
#include "compress/image_reader.h"
#include "formats/formats.h"
#include "open/open_image.h"
#include "platform/output_file.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/foreign.h"

namespace redisc {
namespace {

using test::Bytes;
using test::CisoLayout;
using test::ciso_file;
using test::Enc;
using test::lz4_block;
using test::raw_deflate;
using test::TempDir;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Images and codecs

// `size` bytes of blocks that are zeros, text or noise in turn, so every
// file below holds compressed and stored blocks.
Bytes image_of(std::size_t size, std::uint32_t seed = 7) {
    // Blocks take turns by index modulo 4: block 0 is zeros, block 1 is text, blocks 2 and 3 keep
    // the noise from test::pattern. Then the cycle repeats, so any image of four blocks or more
    // holds all three kinds.
    Bytes out = test::pattern(size, seed);
    const std::string line = "PSP_GAME/USRDIR/DATA.BIN;1 sector table entry\r\n";
    for (std::size_t at = 0; at < size; at += 2048) {
        // The last block may be partial. For 37 * 4096 + 1000 bytes, the block at 75776 gets n =
        // 1000 rather than 2048.
        const std::size_t n = std::min<std::size_t>(2048, size - at);
        switch (at / 2048 % 4) {
            case 0: std::fill_n(out.begin() + static_cast<long>(at), n, 0); break;
            case 1:
                // The text is indexed by absolute offset, not by offset within the block, so each
                // text block continues the line where the image position puts it.
                for (std::size_t i = 0; i < n; ++i) out[at + i] = static_cast<std::uint8_t>(line[(at + i) % line.size()]);
                break;
            default: break;  // noise
        }
    }
    return out;
}

// Takes two hex digits per byte. An odd trailing digit is ignored, because the loop needs i + 1 to
// be in range.
Bytes from_hex(const std::string& hex) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// ---------------------------------------------------------------------------
// Files of other writers

// A DAX without NC areas whose last, partial frame was padded with `fill`
// to 8192 bytes before it was compressed.
Bytes dax_padded(const Bytes& image, std::uint8_t fill = 0) {
    // Only the padding and its fill differ from the default DaxLayout, so the frames are built
    // with no NC areas.
    test::DaxLayout layout;
    layout.pad_tail = true;
    layout.fill = fill;
    return test::dax_file(image, layout);
}

// ---------------------------------------------------------------------------
// The table

using Command = void (*)(ConversionContext&);

// One row of the parameterised test: which command reads which file, how large the image is, how
// the file is made from it, and what outcome is expected.
struct Case {
    const char* name;
    Command command;
    const char* file;  // its name; the output is new-<BaseName>.iso
    std::size_t image_size;
    // Receives the image and returns the whole file as the foreign writer would have laid it out.
    std::function<Bytes(const Bytes&)> make;
    std::string message;  // empty: converts to the image; {path}: the input's path
};

// Lets gtest show a failing parameter by its row name rather than dumping its fields.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Starts from a default CisoLayout and applies the row's lambda, so each row states only the
// fields it changes from the defaults.
CisoLayout layout_of(std::function<void(CisoLayout&)> change) {
    CisoLayout s;
    change(s);
    return s;
}

// Builds the refusal text for a header fault. The placeholder {path} is kept for the test to
// replace; ("ciso", "x") gives "Code 11011 - ciso file format error {path}: x".
std::string format_error(const char* word, const std::string& detail) {
    return std::string("Code 11011 - ") + word + " file format error {path}: " + detail;
}

// clang-format off
const Case kCases[] = {
    {"cso_v1_4096_blocks_short_last_block", cso2iso, "a.cso", 37 * 4096 + 1000,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 4096; })); }, ""},
    {"cso_v1_16384_blocks_padded_last_block", cso2iso, "a.cso", 9 * 16384 + 2048,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 16384; s.pad_tail = true; })); }, ""},
    {"cso_v0_header_size_0_alignment_2", cso2iso, "a.cso", 40 * 2048 + 100,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.version = 0; s.header_size = 0; s.align = 2; })); }, ""},
    {"cso_v1_1_mib_blocks", cso2iso, "a.cso", (1 << 20) + 5000,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 1 << 20; })); }, ""},
    {"cso_v2_lz4_deflate_and_stored", cso2iso, "a.cso", 30 * 2048 + 700,
     [](const Bytes& i) {
         // Block j is encoded by j % 4: blocks 0, 4, 8 are LZ4, blocks 1, 5, 9 are deflate, and
         // the other blocks are stored.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.version = 2;
             // Stored blocks here fall on both zero and noise blocks of image_of, because the two
             // cycles have the same length.
             s.method = [](std::size_t j) { return j % 4 == 0 ? Enc::Lz4 : j % 4 == 1 ? Enc::Deflate : Enc::Stored; };
         }));
     }, ""},
    {"cso_v2_16384_blocks_alignment_3", cso2iso, "a.cso", 6 * 16384 + 3000,
     [](const Bytes& i) {
         // Even blocks are LZ4 and odd blocks are deflate. The 16384-byte blocks leave a last
         // block of 3000 bytes.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.version = 2;
             s.block_size = 16384;
             s.align = 3;
             s.method = [](std::size_t j) { return j % 2 == 0 ? Enc::Lz4 : Enc::Deflate; };
         }));
     }, ""},
    {"zso", zso2iso, "a.zso", 50 * 2048 + 1234,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.magic = "ZISO"; })); }, ""},
    {"zso_alignment_4", zso2iso, "a.zso", 50 * 2048,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.magic = "ZISO"; s.align = 4; })); }, ""},
    {"zso_read_by_cso2iso", cso2iso, "a.zso", 20 * 2048 + 10,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.magic = "ZISO"; s.pad_tail = true; })); }, ""},
    {"dax_padded_last_frame", dax2iso, "a.dax", 5 * 8192 + 3000, [](const Bytes& i) { return dax_padded(i); }, ""},

    // Refused before anything is created.
    {"cso_version_3", cso2iso, "a.cso", 10 * 2048,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.version = 3; })); },
     format_error("ciso", "CSO version 3 is not supported (versions 0 to 2 are)")},
    {"zso_version_2", zso2iso, "a.zso", 10 * 2048,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.magic = "ZISO"; s.version = 2; })); },
     format_error("ziso", "ZSO version 2 is not supported (only version 1 is)")},
    {"block_size_not_a_power_of_two", cso2iso, "a.cso", 10 * 3000,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 3000; })); },
     format_error("ciso", "block size 3000, alignment 0 not supported")},
    {"block_size_1024", cso2iso, "a.cso", 10 * 1024,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 1024; })); },
     format_error("ciso", "block size 1024, alignment 0 not supported")},
    {"block_size_2_mib", cso2iso, "a.cso", 3 << 20,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 2 << 20; })); },
     format_error("ciso", "block size 2097152, alignment 0 not supported")},
    {"cso_v2_header_size_0", cso2iso, "a.cso", 10 * 2048,
     [](const Bytes& i) { return ciso_file(i, layout_of([](CisoLayout& s) { s.version = 2; s.header_size = 0; })); },
     format_error("ciso", "header size 0 in a version 2 file, which needs 24")},

    // Refused at the block that is wrong, the output removed.
    {"lz4_block_of_1024_bytes", zso2iso, "a.zso", 10 * 2048,
     [](const Bytes& i) {
         // Block 1 is swapped for a valid LZ4 block of only 1024 bytes. The reader must notice the
         // short length rather than a decoding error.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.magic = "ZISO";
             s.tamper = [](std::size_t j, Bytes& b) { if (j == 1) b = lz4_block(Bytes(1024, 0)); };
         }));
     }, "Code 1109-block 1 : block size error 1024 != 2048\nBlock 1 of {path}\n"},
    {"lz4_block_of_4096_bytes", zso2iso, "a.zso", 10 * 2048,
     [](const Bytes& i) {
         // A valid LZ4 block that decodes to 4096 bytes, twice the expected block size, is
         // expected to be refused as damaged LZ4 data, not as a size error.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.magic = "ZISO";
             s.tamper = [](std::size_t j, Bytes& b) { if (j == 1) b = lz4_block(Bytes(4096, 0)); };
         }));
     }, "Code 1108-lz4 : damaged LZ4 data\nBlock 1 of {path}\n"},
    {"lz4_block_cut_short", cso2iso, "a.cso", 10 * 2048,
     [](const Bytes& i) {
         // Every block is LZ4, and block 4 loses its last 3 bytes, so its stream ends early.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.version = 2;
             s.method = [](std::size_t) { return Enc::Lz4; };
             s.tamper = [](std::size_t j, Bytes& b) { if (j == 4) b.resize(b.size() - 3); };
         }));
     }, "Code 1108-lz4 : damaged LZ4 data\nBlock 4 of {path}\n"},
    {"deflate_block_of_1024_bytes_in_v2", cso2iso, "a.cso", 10 * 2048,
     [](const Bytes& i) {
         // Same as the LZ4 short-block row but for deflate in a version 2 file: block 0 inflates
         // to 1024 bytes.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.version = 2;
             s.method = [](std::size_t) { return Enc::Deflate; };
             s.tamper = [](std::size_t j, Bytes& b) { if (j == 0) b = raw_deflate(Bytes(1024, 0)); };
         }));
     }, "Code 1109-block 0 : block size error 1024 != 2048\nBlock 0 of {path}\n"},
    // A fixed-code block with an invalid length code: libdeflate decodes it
    // to 2048 zeros; it is damaged, and refused as zlib refuses it.
    {"deflate_block_with_an_invalid_code", cso2iso, "a.cso", 10 * 2048,
     [](const Bytes& i) {
         // Block 4 is replaced by the fixed bytes below, in the default version 1 layout.
         return ciso_file(i, layout_of([](CisoLayout& s) {
             s.tamper = [](std::size_t j, Bytes& b) {
                 if (j == 4) b = from_hex("63601805a321301e02a321301a02a321301a02232d0400");
             };
         }));
     }, "Code 1108-inflate : invalid literal/length code\nBlock 4 of {path}\n"},
    {"padded_last_block_not_zeros", cso2iso, "a.cso", 4 * 4096 + 1000,
     [](const Bytes& i) {
         // The last block holds 1000 image bytes padded with 0xAA to 4096. With a non-zero fill
         // the padding is not accepted, and the decoded length 4096 is reported against the 1000
         // expected.
         return ciso_file(i, layout_of([](CisoLayout& s) { s.block_size = 4096; s.pad_tail = true; s.fill = 0xAA; }));
     }, "Code 1109-block 4 : block size error 4096 != 1000\nBlock 4 of {path}\n"},
    {"dax_padded_last_frame_not_zeros", dax2iso, "a.dax", 5 * 8192 + 3000,
     [](const Bytes& i) { return dax_padded(i, 0x55); },
     "Error while decompressing (corrupt input?)\nFrame 5 of {path} decodes to 8192 bytes, not 3000.\n"},
};
// clang-format on

class ForeignImages : public ::testing::TestWithParam<Case> {};

// Every row is run the same way, then checked for its outcome, for leftover temporary files, and
// for an input left byte for byte as written.
TEST_P(ForeignImages, ConvertToTheImageOrAreRefusedClearly) {
    const Case& c = GetParam();
    TempDir dir;
    const Bytes image = image_of(c.image_size);
    const Bytes file = c.make(image);
    test::write_file(dir / c.file, file);
    // Every row's file is named a.*, so the output is always new-a.iso.
    const std::string output = "new-a.iso";

    test::CommandRun r = test::run_command(c.command, dir, c.file);
    if (c.message.empty()) {
        // The streamed message is only evaluated when the assertion fails, so at(0) is not reached
        // on a completed run.
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
        EXPECT_TRUE(test::read_file(dir / output) == image) << "the ISO differs from the image";
        // The Bytes pane must show the image length, not the file or padded length.
        EXPECT_EQ(r.view.panes[Pane::Bytes], std::to_string(image.size()) + " bytes");
    } else {
        std::string expected = c.message;
        // Replaces every {path}, since a message may name the input more than once. The
        // replacement is the folder joined with the file name as the command reports it.
        for (std::size_t at; (at = expected.find("{path}")) != std::string::npos;) expected.replace(at, 6, dir.folder() + c.file);
        EXPECT_EQ(r.outcome, Outcome::Failed);
        // Exactly one message is expected, equal to the row's text.
        EXPECT_EQ(r.view.messages, std::vector<std::string>{expected});
        EXPECT_TRUE(r.view.done_message.empty());
        EXPECT_FALSE(fs::exists(dir / output));
    }
    // Applies to both branches: neither a completed nor a refused run may leave a file whose name
    // is a temporary output name.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(is_temporary_output_name(entry.path().filename().string())) << entry.path();
    // The command must not modify its input.
    EXPECT_EQ(test::read_file(dir / c.file), file);
}

// Test names come from the row names, which use only letters, digits and underscores, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(OtherWriters, ForeignImages, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The reader factory, in memory

// A raw MODE2/2352 image of the given user data: sync, address, mode 2, the
// Form 1 subheader, the data, and filler where the EDC and ECC go.
Bytes raw_bin(const Bytes& data) {
    // Precondition: data is a whole number of 2048-byte sectors, because copy_n always reads 2048
    // bytes for each sector the loop starts.
    Bytes out;
    for (std::size_t s = 0; s * 2048 < data.size(); ++s) {
        // Bytes not set below keep 0x5A, which covers the address bytes 12 to 14 and the EDC/ECC
        // area after the data.
        Bytes sector(2352, 0x5A);
        sector[0] = 0;
        // Bytes 0 to 11 form the sync pattern: 00, ten FF, 00.
        std::fill_n(sector.begin() + 1, 10, 0xFF);
        sector[11] = 0;
        sector[15] = 2;
        // The eight subheader bytes 16 to 23 are zeros. The user data follows at 24.
        std::fill_n(sector.begin() + 16, 8, 0);
        std::copy_n(data.begin() + static_cast<long>(s * 2048), 2048, sector.begin() + 24);
        out.insert(out.end(), sector.begin(), sector.end());
    }
    return out;
}

// Each format is opened from memory through the same open_image entry point. Its units are read
// back in order and must give back the image.
TEST(ImageReaderFactory, ReadsEveryFormatByItsMagic) {
    const Bytes image = image_of(23 * 2048);
    struct Kind {
        const char* name;
        Bytes file;
        ImageFormat format;
    } kinds[] = {
        {"iso", image, ImageFormat::Iso},
        {"bin", raw_bin(image), ImageFormat::Bin},
        {"cso", ciso_file(image, {}), ImageFormat::Cso},
        {"zso", ciso_file(image, layout_of([](CisoLayout& s) { s.magic = "ZISO"; })), ImageFormat::Zso},
        {"dax", dax_padded(image), ImageFormat::Dax},
    };
    for (const Kind& k : kinds) {
        ReadError error;
        std::unique_ptr<ImageReader> reader =
            open_image(std::make_unique<MemorySource>(k.name, k.file.data(), k.file.size()), error);
        // On refusal, the error kind is printed as its integer value.
        ASSERT_TRUE(reader) << k.name << " refused: " << static_cast<int>(error.kind);
        EXPECT_EQ(reader->format(), k.format) << k.name;
        ASSERT_EQ(reader->size(), image.size()) << k.name;
        Decoders codecs;
        StoredUnit unit;
        Bytes back;
        // Sized to the reader's unit size, so one buffer fits any unit of this reader.
        std::vector<std::uint8_t> out(reader->unit_size());
        for (std::uint64_t j = 0; j < reader->unit_count(); ++j) {
            ASSERT_TRUE(reader->read_unit(j, unit, codecs, out.data())) << k.name << " unit " << j;
            // Only unit_length(j) bytes are appended, so a shorter or padded last unit adds no
            // extra bytes.
            back.insert(back.end(), out.begin(), out.begin() + reader->unit_length(j));
        }
        EXPECT_TRUE(back == image) << k.name;
    }
}

// Every row's probe knows a file of its own format, built from the format's
// layout (a CHD by chdman), and none of the others'; what no probe knows is
// the fallback's, a plain image.
TEST(FormatRows, EachProbeKnowsItsOwnFormatAndNoOther) {
    // The CHD is made by running chdman on the plain image, with hunk size 4096 and unit size
    // 2048. Its output is discarded, and only its exit status is checked.
    const TempDir work;
    const Bytes image = image_of(23 * 2048);
    test::write_file(work / "game.iso", image);
    const std::string make = "chdman createraw -i '" + (work / "game.iso").string() + "' -o '" +
                             (work / "game.chd").string() + "' -hs 4096 -us 2048 >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    struct Kind {
        const char* name;
        Bytes file;
        ImageFormat format;
    } kinds[] = {
        {"iso", image, ImageFormat::Iso},
        {"bin", raw_bin(image), ImageFormat::Bin},
        {"cso", ciso_file(image, {}), ImageFormat::Cso},
        {"cso v2", ciso_file(image, layout_of([](CisoLayout& s) { s.version = 2; })), ImageFormat::Cso},
        {"zso", ciso_file(image, layout_of([](CisoLayout& s) { s.magic = "ZISO"; })), ImageFormat::Zso},
        {"dax", dax_padded(image), ImageFormat::Dax},
        {"chd", test::read_file(work / "game.chd"), ImageFormat::Chd},
    };
    for (const Kind& k : kinds) {
        // Every probe and format_of_head see the same head: kRawModeOffset + 1 bytes, or the whole
        // file when it is shorter.
        const std::size_t got = std::min<std::size_t>(k.file.size(), kRawModeOffset + 1);
        // A row without a probe is the fallback and is skipped. Every other probe must accept
        // exactly when its row's format is this file's format.
        for (const FormatRow& row : format_rows())
            if (row.probe != nullptr)
                EXPECT_EQ(row.probe(k.file.data(), got), row.format == k.format) << row.name << " on " << k.name;
        // Detection by head alone must agree with the probes, and open_image must then agree with
        // both.
        EXPECT_EQ(format_of_head(k.file.data(), got).format, k.format) << k.name;
        ReadError error;
        std::unique_ptr<ImageReader> reader =
            open_image(std::make_unique<MemorySource>(k.name, k.file.data(), k.file.size()), error);
        ASSERT_TRUE(reader) << k.name << " refused: " << static_cast<int>(error.kind);
        EXPECT_EQ(reader->format(), k.format) << k.name;
        EXPECT_EQ(reader->size(), image.size()) << k.name;
    }
}

}  // namespace
}  // namespace redisc
