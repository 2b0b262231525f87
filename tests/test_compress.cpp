/*
 * Runs the CSO, ZSO and DAX commands end to end and checks their files, messages and window state.
 * Most tests build an input image with the local helpers, run a command through run_command
 * against a RecordingView, and compare the written file byte for byte with a reference made by
 * separate zlib or LZ4 calls. They then decompress the file and check that the image comes back
 * unchanged. Damage tests change a header, an index or a stream and check the exact message, that
 * the input file is unchanged, and that the view ends at rest. A few tests call cso::Writer,
 * record_run and run_cli directly.
 */
#include <gtest/gtest.h>
#include <lz4hc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "cli/cli.h"
#include "formats/compress_commands.h"
#include "compress/cso.h"
#include "compress/dax.h"
#include "compress/nc_areas.h"
#include "platform/sector.h"
#include "support/fixtures.h"
#include "support/foreign.h"

namespace redisc {
namespace {

using test::Bytes;
using test::CommandRun;
using test::lz4_block;
using test::raw_deflate;
using test::run_command;
using test::TempDir;
using test::zlib_stream;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Fixtures: PSP images and reference files made here with plain zlib calls,
// one fresh stream per block, independent of the code under test.

void mark_psp(const fs::path& image) { test::patch(image, kApplicationIdOffset, "PSP GAME"); }

// A real ISO 9660 image of `tree`, marked as a PSP disc.
void make_psp_iso(const fs::path& tree, const fs::path& image) {
    test::make_iso(tree, image, false);
    // The application identifier is patched in after the image is built, so the commands' PSP
    // check accepts the file tree as a PSP disc.
    mark_psp(image);
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Repeats one text line cyclically and cuts it off at n bytes, so the result compresses well under
// deflate and LZ4 whatever n is.
Bytes text_bytes(std::size_t n) {
    const std::string line = "PSP_GAME/USRDIR/DATA.BIN;1 sector table entry\r\n";
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(line[i % line.size()]);
    return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// An image that is not a file tree: a PVD sector marked PSP among `sectors`
// sectors of mixed content (zeros, text, random).
Bytes psp_blob(std::size_t size, std::uint32_t seed) {
    Bytes out = test::pattern(size, seed);
    // Sectors cycle by index: s % 3 == 0 is zeroed, 1 gets text and 2 keeps the pattern bytes.
    // With size 5000, sector 0 covers 0..2047 (zeros), sector 1 covers 2048..4095 (text) and
    // sector 2 is the 904-byte tail, left as pattern, because n = min(2048, size - at).
    for (std::size_t s = 0; s * 2048 < size; ++s) {
        std::size_t at = s * 2048, n = std::min<std::size_t>(2048, size - at);
        if (s % 3 == 0) std::fill_n(out.begin() + static_cast<long>(at), n, 0);
        if (s % 3 == 1) {
            Bytes t = text_bytes(n);
            std::copy(t.begin(), t.end(), out.begin() + static_cast<long>(at));
        }
    }
    // The identifier is written after the sector fill so that a zeroed or text sector cannot erase
    // it.
    if (size > kApplicationIdOffset + 3) std::memcpy(out.data() + kApplicationIdOffset, "PSP GAME", 8);
    return out;
}

// Parameters handed to test::ciso_file for a reference CSO. The defaults match what iso2cso is
// expected to write.
struct CsoLayout {
    std::uint32_t block_size = 2048;
    // Shift applied to index positions: an entry holds position >> align. The 4 GiB test writes
    // shift 2 into byte 21 of the header.
    std::uint8_t align = 0;
    // Value stored in the header's size field at offset 4. iso2cso writes 0 there, and other
    // writers use 24.
    std::uint32_t header_size_field = 0;
    // Deflate level of the reference. It must equal the level the command was given, or the byte
    // comparison fails.
    int level = 9;
};

// A CSO file as iso2cso writes it: blocks that do not shrink below the
// block size are stored raw; every block starts at an aligned position; the
// image's tail is a last block padded with zeros.
Bytes build_cso(const Bytes& image, const CsoLayout& l) {
    test::CisoLayout layout;
    layout.header_size = l.header_size_field;
    layout.block_size = l.block_size;
    layout.align = l.align;
    layout.level = l.level;
    layout.pad_tail = true;
    return test::ciso_file(image, layout);
}

// A DAX file as the format defines it, with the given NC areas and version.
Bytes build_dax(const Bytes& image, const std::vector<dax::NcArea>& areas, int level, std::uint32_t version) {
    test::DaxLayout layout;
    // NcArea is converted to the (start, count) pairs the DaxLayout holds, both counted in
    // 8192-byte frames.
    for (const dax::NcArea& a : areas) layout.areas.emplace_back(a.start, a.count);
    layout.version = version;
    layout.level = level;
    return test::dax_file(image, layout);
}

// Little-endian readers at a byte offset into a whole file image, used to read header fields and
// index entries.
std::uint32_t u32(const Bytes& b, std::size_t at) { return get_u32_le(b.data() + at); }
std::uint16_t u16(const Bytes& b, std::size_t at) { return get_u16_le(b.data() + at); }

// Copies the first n bytes, such as header, index and leading blocks, when a test rebuilds a file
// around a replaced block. n must not exceed b.size().
Bytes head_of(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// Idle state after every command, whether it succeeded or failed: only Browse is enabled, the
// progress bar is hidden and the view is not busy. CompressionLevel and NcOption differ by
// outcome, so tests check them separately.
void expect_at_rest(const RecordingView& v) {
    EXPECT_TRUE(v.enabled_state(Control::Browse));
    for (Control id : kCommandButtons) EXPECT_FALSE(v.enabled_state(id)) << control_name(id);
    EXPECT_FALSE(v.bar_shown);
    EXPECT_FALSE(v.busy);
}

// A small file tree with compressible and incompressible files.
void make_game_tree(const fs::path& tree) {
    // DATA.BIN holds 70000 pattern bytes, which is about 34 blocks that do not shrink. That is
    // where the test's lower bound of 30 raw blocks comes from. EMPTY.BIN and the text files
    // compress.
    fs::create_directories(tree / "PSP_GAME" / "USRDIR");
    test::write_file(tree / "PSP_GAME" / "PARAM.SFO", text_bytes(3000));
    test::write_file(tree / "PSP_GAME" / "USRDIR" / "DATA.BIN", test::pattern(70000, 5));
    test::write_file(tree / "PSP_GAME" / "USRDIR" / "EMPTY.BIN", zeros(50000));
    test::write_file(tree / "README.TXT", text_bytes(9000));
}

// ---------------------------------------------------------------------------
// CSO

TEST(Iso2Cso, WritesTheSameFileAsAFreshStreamPerBlockAndReadsBack) {
    // The same image is compressed at two levels. Because the output must equal a reference built
    // at that level, the test shows that the level option reaches the deflate call.
    for (int level : {1, 9}) {
        TempDir dir;
        make_game_tree(dir / "tree");
        make_psp_iso(dir / "tree", dir / "game.iso");
        Bytes iso = test::read_file(dir / "game.iso");
        append(iso, test::pattern(100, 3));  // a partial block, stored padded with zeros
        test::write_file(dir / "game.iso", iso);
        // Rounded up: an image of k × 2048 + 100 bytes has k + 1 blocks, the last one padded to
        // 2048.
        const std::size_t blocks = (iso.size() + 2047) / 2048;

        // The lambda runs before the command and sets the level the view reports, as a user choice
        // in the window would.
        CommandRun r = run_command(iso2cso, dir, "game.iso", [&](RecordingView& v) { v.level = level; });
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
        Bytes cso = test::read_file(dir / "game.cso");
        CsoLayout layout;
        layout.level = level;
        ASSERT_EQ(cso, build_cso(iso, layout)) << "level " << level;

        EXPECT_EQ(u32(cso, 4), 0u);  // header size written as zero
        EXPECT_EQ(get_u64_le(cso.data() + 8), iso.size());
        // The index has blocks + 1 entries. The last one marks the end of the data, and with
        // alignment 0 it equals the file size.
        EXPECT_EQ(u32(cso, 24 + 4 * blocks), cso.size());
        std::size_t raw = 0;
        // Bit 31 of an index entry flags a block stored raw. Shifting by 31 gives 0 or 1, which is
        // counted here.
        for (std::size_t j = 0; j < blocks; ++j) raw += (u32(cso, 24 + 4 * j) >> 31);
        EXPECT_GT(raw, 30u);  // DATA.BIN's random blocks
        // Zero and text sectors compress, so fewer than half of the blocks should be stored raw.
        EXPECT_LT(raw, blocks / 2);

        EXPECT_EQ(r.view.done_message, "Compression iso2cso Done !");
        EXPECT_EQ(r.view.panes[Pane::File], "game.cso");
        EXPECT_EQ(r.view.panes[Pane::Bytes], std::to_string(cso.size()) + " bytes");
        // After completion the percent pane is set back to 0%. The order test shows 100% first,
        // then 0% after the done message.
        EXPECT_EQ(r.view.panes[Pane::Percent], "0%");
        EXPECT_EQ(r.view.panes[Pane::Status], "Compression iso2cso Done !");
        // The progress bar gets one step per block, the partial last block included.
        EXPECT_EQ(r.view.steps, static_cast<int>(blocks));
        EXPECT_EQ(r.view.bar_total, static_cast<std::int64_t>(blocks));
        EXPECT_TRUE(r.view.enabled_state(Control::CompressionLevel));
        expect_at_rest(r.view);
        // index_of gives -1 when no matching call was recorded, so >= 0 means the Bytes pane once
        // showed the block count with that suffix.
        EXPECT_GE(r.view.index_of("pane BYTES " + std::to_string(blocks) + " Frames"), 0);
        EXPECT_GE(r.view.index_of("pane BYTES " + std::to_string(blocks) + " block"), 0);

        // cso2iso names its output "new-" followed by the input's title and ".iso", in the same
        // folder.
        CommandRun back = run_command(cso2iso, dir, "game.cso");
        ASSERT_EQ(back.outcome, Outcome::Completed) << back.view.messages.at(0);
        EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);
        EXPECT_EQ(back.view.done_message, "ciso decompress cso2iso Done !");
        EXPECT_EQ(back.view.panes[Pane::File], "new-game.iso");
        EXPECT_EQ(back.view.panes[Pane::Bytes], std::to_string(iso.size()) + " bytes");
        EXPECT_GE(back.view.index_of("pane BYTES " + std::to_string(blocks) + " Blocks"), 0);
        EXPECT_TRUE(back.view.enabled_state(Control::CompressionLevel));
        expect_at_rest(back.view);
    }
}

TEST(Iso2Cso, PercentStaysWithinRangeForSmallAndOddBlockCounts) {
    // One count below the 100-block line, where every block updates the percent, and one above it,
    // where updates come per interval.
    for (std::size_t blocks : {20u, 250u}) {
        TempDir dir;
        test::write_file(dir / "g.iso", psp_blob(blocks * 2048, 4));
        for (auto command : {iso2cso, cso2iso}) {
            CommandRun r = run_command(command, dir, command == iso2cso ? "g.iso" : "g.cso");
            ASSERT_EQ(r.outcome, Outcome::Completed);
            int updates = 0;
            for (const std::string& call : r.view.calls) {
                // rfind with position 0 tests for a prefix. 13 is the length of "pane PERCENT ",
                // so substr gives just the number.
                if (call.rfind("pane PERCENT ", 0) != 0) continue;
                ++updates;
                int p = std::stoi(call.substr(13));
                ASSERT_GE(p, 0);
                ASSERT_LE(p, 100) << blocks;
            }
            // Every block below 100 blocks, once per interval above.
            EXPECT_GE(updates, blocks < 100 ? static_cast<int>(blocks) : 100);
            // Slack above the expected counts: up to 3 extra updates below 100 blocks and up to
            // 130 in all above it.
            EXPECT_LE(updates, blocks < 100 ? static_cast<int>(blocks) + 3 : 130);
        }
        // Both commands ran in the same folder, so this compares the round trip cso2iso made from
        // iso2cso's output.
        EXPECT_EQ(test::read_file(dir / "new-g.iso"), test::read_file(dir / "g.iso"));
    }
}

TEST(Iso2Cso, ReadsTheChosenFileAndRefusesNonPspImagesBeforeWriting) {
    TempDir dir;
    test::write_file(dir / "game.en.iso", psp_blob(40 * 2048, 9));
    // The name has two dots, and the output keeps "game.en", as the .cso and new-game.en.iso names
    // show.
    CommandRun r = run_command(iso2cso, dir, "game.en.iso");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    ASSERT_TRUE(fs::exists(dir / "game.en.cso"));  // named by the file title
    CommandRun back = run_command(cso2iso, dir, "game.en.cso");
    EXPECT_EQ(test::read_file(dir / "new-game.en.iso"), test::read_file(dir / "game.en.iso"));

    TempDir ps2;
    test::make_plain_iso(ps2 / "ps2.iso", 40, 40);
    // This image lacks the PSP identifier, so it is refused. The second message line appears
    // because the image is recognised as a PS2 disc.
    CommandRun refused = run_command(iso2cso, ps2, "ps2.iso");
    EXPECT_EQ(refused.outcome, Outcome::Failed);
    EXPECT_EQ(refused.view.messages,
              std::vector<std::string>{"Code 50 PSP - invalid PSP iso  file header  ps2.iso\n"
                                       "PS2 images are compressed as ZSO (iso2zso) or CHD (iso2chd)"});
    EXPECT_FALSE(fs::exists(ps2 / "ps2.cso"));
    expect_at_rest(refused.view);
    // The hint is for PS2 games' images alone.
    test::write_file(ps2 / "pc.iso", test::pattern(40 * 2048, 4));
    CommandRun other = run_command(iso2cso, ps2, "pc.iso");
    EXPECT_EQ(other.view.messages, std::vector<std::string>{"Code 50 PSP - invalid PSP iso  file header  pc.iso"});

    CommandRun missing = run_command(iso2cso, ps2, "none.iso");
    // folder() ends with a separator, since it is joined straight to the file name. The message
    // carries the system's error text.
    EXPECT_EQ(missing.view.messages.at(0), "Code 1001e - Error Opening " + ps2.folder() + "none.iso: No such file or directory");
}

TEST(Iso2Cso, OutputFailuresNameTheFileAndAreNeverReportedAsDone) {
    TempDir dir;
    test::write_file(dir / "game.iso", psp_blob(600 * 2048, 2));
    const Bytes before = test::read_file(dir / "game.iso");
    // A directory in place of the output file makes creating it fail before anything is written.
    fs::create_directory(dir / "game.cso");
    CommandRun blocked = run_command(iso2cso, dir, "game.iso");
    EXPECT_EQ(blocked.view.messages.at(0), "Code 10010g - Error create " + dir.folder() + "game.cso: Is a directory");
    fs::remove(dir / "game.cso");

    // FileSizeLimit lives only inside the lambda, so the limit ends before the checks below. 200
    // KiB is far below what 600 sectors of mixed data compress to, so a write fails midway.
    CommandRun full = [&] {
        test::FileSizeLimit limit(200 * 1024);
        return run_command(iso2cso, dir, "game.iso");
    }();
    EXPECT_EQ(full.outcome, Outcome::Failed);
    EXPECT_EQ(full.view.messages, std::vector<std::string>{"Error writing " + dir.folder() + "game.cso: File too large"});
    EXPECT_TRUE(full.view.done_message.empty());
    EXPECT_FALSE(full.view.enabled_state(Control::CompressionLevel));  // stays locked after a failure
    expect_at_rest(full.view);
    // A failed compression must not touch its input.
    EXPECT_EQ(test::read_file(dir / "game.iso"), before);
}

TEST(Cso2Iso, ReadsHeaderSizesAlignmentsAndBlockSizesOfOtherWriters) {
    const Bytes image = psp_blob(37 * 4096 + 1000, 6);
    // Each row gives block size, alignment shift, header-size field and level. The image is 37 ×
    // 4096 + 1000 bytes, so every block size here ends on a partial block.
    const CsoLayout layouts[] = {
        {2048, 0, 24, 6},
        {4096, 2, 0, 1},
        {2048, 4, 24, 9},
        {8192, 11, 24, 5},
    };
    for (const CsoLayout& l : layouts) {
        TempDir dir;
        test::write_file(dir / "other.cso", build_cso(image, l));
        CommandRun r = run_command(cso2iso, dir, "other.cso");
        // The message is printed only if the run failed, where messages holds the reason.
        ASSERT_EQ(r.outcome, Outcome::Completed) << l.block_size << " " << int(l.align) << r.view.messages.at(0);
        EXPECT_EQ(test::read_file(dir / "new-other.iso"), image) << l.block_size << " " << int(l.align);
    }
}

// A CSO file larger than 2 GiB (sparse), whose blocks lie beyond the reach
// of 32-bit positions once the alignment shift is applied.
TEST(Cso2Iso, ReadsBlocksBeyondFourGibibytes) {
    TempDir dir;
    const Bytes image = psp_blob(3 * 2048, 8);
    const std::uint64_t base = 5ull << 30;  // 5 GiB, 4-byte aligned
    // 24 header bytes plus four index entries: three blocks and the end marker.
    Bytes head(24 + 16, 0);
    std::memcpy(head.data(), "CISO", 4);
    put_u64_le(head.data() + 8, image.size());
    put_u32_le(head.data() + 16, 2048);
    // Byte 21 holds the alignment shift. With 2, entries store position >> 2, so 5 GiB becomes
    // 0x50000000, which still fits in 31 bits next to the raw flag.
    head[21] = 2;
    std::uint64_t pos = base;
    Bytes body;
    for (int j = 0; j < 3; ++j) {
        // Block 1 is stored raw and flagged in bit 31. Blocks 0 and 2 are raw deflate streams at
        // level 9.
        put_u32_le(head.data() + 24 + 4 * j, static_cast<std::uint32_t>(pos >> 2) | (j == 1 ? 0x80000000u : 0));
        Bytes stored = j == 1 ? Bytes(image.begin() + 2048, image.begin() + 4096) : raw_deflate(image.data() + 2048 * j, 2048, 9);
        // Every stored block is padded to a multiple of 4 so that the next position stays exact
        // after the shift by 2.
        stored.resize((stored.size() + 3) / 4 * 4, 0);
        append(body, stored);
        pos += stored.size();
    }
    // The end marker: the position right after the last padded block, shifted like the others.
    put_u32_le(head.data() + 24 + 12, static_cast<std::uint32_t>(pos >> 2));
    {
        std::ofstream f(dir / "big.cso", std::ios::binary);
        f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // Seeking past the header leaves a sparse gap up to 5 GiB, so the file is large on disk in
        // name only.
        f.seekp(static_cast<std::streamoff>(base));
        f.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    }
    CommandRun r = run_command(cso2iso, dir, "big.cso");
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
    EXPECT_EQ(test::read_file(dir / "new-big.iso"), image);
}

TEST(Cso2Iso, CorruptInputsEndWithAClearMessageAndLeaveTheInputAlone) {
    const Bytes image = psp_blob(8 * 2048, 12);
    // The default layout: 2048-byte blocks, alignment 0, header field 0, level 9, as iso2cso
    // writes it.
    const Bytes good = build_cso(image, {});
    ASSERT_EQ(u32(good, 24) >> 31, 0u);  // block 0 (zeros) is compressed
    ASSERT_EQ(u32(good, 24 + 8) >> 31, 1u);  // block 2 (random) is raw
    // Each case damages a copy of the good file. "%s" in the message is replaced by the folder and
    // file name before comparison.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string message;  // after the folder and file name where "%s" stands
    } cases[] = {
        {"truncated header", [](Bytes& b) { b.resize(10); }, "Code 11010e - Error Opening %s"},
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; }, "Code 11011 - ciso file format error %s"},
        {"block size 0", [](Bytes& b) { put_u32_le(b.data() + 16, 0); }, "Code 11011 - ciso file format error %s"},
        {"total bytes 0", [](Bytes& b) { put_u64_le(b.data() + 8, 0); }, "Code 11011 - ciso file format error %s"},
        {"huge block size", [](Bytes& b) { put_u32_le(b.data() + 16, 0x80000000u); },
         "Code 11011 - ciso file format error %s: block size 2147483648, alignment 0 not supported"},
        {"truncated index", [](Bytes& b) { b.resize(24 + 20); }, "Code 1105-file read error %s\n"},
        {"index beyond the file", [](Bytes& b) { put_u64_le(b.data() + 8, 1ull << 40); },
         "Code 1105-file read error %s\n"},
        {"index going backwards", [](Bytes& b) { put_u32_le(b.data() + 24 + 4, u32(b, 24) - 1); },
         "Code 1107-block 0 : corrupt index, stored length -1 out of range\nBlock 0 of %s\n"},
        {"stored length above two blocks", [](Bytes& b) { put_u32_le(b.data() + 28, u32(b, 24) + 5000); },
         "Code 1107-block 0 : corrupt index, stored length 5000 out of range\nBlock 0 of %s\n"},
        {"damaged deflate data", [](Bytes& b) { std::fill_n(b.begin() + u32(b, 24), 4, 0xFF); },
         "Code 1108-inflate : invalid block type\nBlock 0 of %s\n"},
        {"raw block cut short", [](Bytes& b) { b.resize((u32(b, 24 + 8) & 0x7FFFFFFFu) + 100); },
         "Code 1107-block 2 : read error\nBlock 2 of %s\n"},
        {"last block cut short", [](Bytes& b) { b.resize(b.size() - 1); },
         "Code 1107-block 7 : read error\nBlock 7 of %s\n"},
    };
    // Each case gets its own folder, so no output from an earlier case can get in the way.
    for (const Case& c : cases) {
        TempDir dir;
        Bytes cso = good;
        c.damage(cso);
        test::write_file(dir / "bad.cso", cso);
        CommandRun r = run_command(cso2iso, dir, "bad.cso");
        std::string expected = c.message;
        // Replaces every "%s", though each message here holds only one.
        for (std::size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, dir.folder() + "bad.cso");
        EXPECT_EQ(r.outcome, Outcome::Failed) << c.name;
        EXPECT_EQ(r.view.messages, std::vector<std::string>{expected}) << c.name;
        // The damaged input must still be on disk exactly as written: decompression never rewrites
        // it.
        EXPECT_EQ(test::read_file(dir / "bad.cso"), cso) << c.name;
        expect_at_rest(r.view);
    }
}

TEST(Cso2Iso, BlocksThatInflateToTheWrongSizeAreRefused) {
    const Bytes image = psp_blob(4 * 2048, 13);
    // inflated is the size the new block 1 stream decodes to: 1024 is too short, and 4096 runs
    // past the 2048-byte block.
    struct Case {
        std::size_t inflated;
        std::string message;
    } cases[] = {{1024, "Code 1109-block 1 : block size error 1024 != 2048\nBlock 1 of "},
                 {4096, "Code 1108-inflate : block 1 does not end within the block size\nBlock 1 of "}};
    for (const Case& c : cases) {
        // Block 1 is replaced by a stream of c.inflated zero bytes.
        Bytes cso = build_cso(image, {});
        Bytes stream = raw_deflate(zeros(c.inflated).data(), c.inflated, 9);
        // Keeps the header, the index and block 0: entry 1 is block 1's position, because
        // alignment 0 leaves positions unshifted.
        Bytes rebuilt = head_of(cso, u32(cso, 28));
        append(rebuilt, stream);
        // next is block 2's position. shift is how far later blocks move once the new stream
        // replaces block 1. When the stream is shorter, the unsigned difference wraps, and adding
        // it still gives the right position modulo 2^32.
        const std::uint32_t next = u32(cso, 32) & 0x7FFFFFFFu;
        const std::uint32_t shift = static_cast<std::uint32_t>(rebuilt.size()) - next;
        rebuilt.insert(rebuilt.end(), cso.begin() + next, cso.end());
        // Entries 2 and 3 and the end marker at entry 4 are moved by shift. The raw flag is kept
        // as it was.
        for (int j = 2; j <= 4; ++j) {
            std::uint32_t e = u32(cso, 24 + 4 * j);
            put_u32_le(rebuilt.data() + 24 + 4 * j, ((e & 0x7FFFFFFFu) + shift) | (e & 0x80000000u));
        }
        TempDir dir;
        test::write_file(dir / "bad.cso", rebuilt);
        CommandRun r = run_command(cso2iso, dir, "bad.cso");
        EXPECT_EQ(r.view.messages, std::vector<std::string>{c.message + dir.folder() + "bad.cso\n"});
    }
    // The stored-raw flag on the terminator does not change the last block's length.
    Bytes cso = build_cso(image, {});
    // Entry 4 is the end marker for this four-block image. Setting its bit 31 must not change
    // where block 3 ends.
    put_u32_le(cso.data() + 24 + 16, u32(cso, 24 + 16) | 0x80000000u);
    TempDir dir;
    test::write_file(dir / "flag.cso", cso);
    CommandRun r = run_command(cso2iso, dir, "flag.cso");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    EXPECT_EQ(test::read_file(dir / "new-flag.iso"), image);
}

TEST(CsoFormat, AlignmentGrowsOnlyWhenPositionsWouldPassThirtyOneBits) {
    // The cases sit on either side of where all-raw 2048-byte blocks plus 4-byte index entries
    // pass 2^31 bytes. 1'040'000 × 2052 ≈ 2.134e9 and 1'048'000 × 2052 ≈ 2.150e9, with 2^31 ≈
    // 2.147e9. 4'000'000 blocks (≈ 8.2e9) need shift 2, since shift 1 reaches only 2^32.
    const struct {
        std::uint64_t blocks;
        unsigned align;
    } cases[] = {{0, 0}, {900000, 0}, {1'040'000, 0}, {1'048'000, 1}, {2'000'000, 1}, {4'000'000, 2}};
    for (const auto& c : cases) EXPECT_EQ(cso::alignment_for(c.blocks), c.align) << c.blocks;
}

// An image past 2 GiB is written with an index shift: every entry, shifted
// back, is where zlib or liblz4 alone finds its block, the raw blocks sit at
// aligned positions, and the last entry ends the file.
TEST(CsoFormat, ImagesPastTwoGibibytesAreWrittenWithTheIndexShiftOtherReadersTake) {
    // 3 GiB is 1'572'864 blocks. The extra 1000 bytes make 1'572'865 blocks, and the last one is
    // partial.
    const std::uint64_t total = (3ull << 30) + 1000;  // a partial last block
    const std::uint64_t blocks = (total + 2047) / 2048;
    const Bytes zeros(2048, 0);
    const Bytes raw = test::pattern(2048, 77);
    // Blocks stored as they are, at either side of 2 GiB and at the end.
    const std::uint64_t raw_blocks[] = {0, (2ull << 30) / 2048 - 1, (2ull << 30) / 2048 + 5, blocks - 1};
    // raw_blocks holds block 0, the blocks just before and just after 2 GiB of image, and the last
    // block.
    auto is_raw = [&](std::uint64_t j) { return std::find(std::begin(raw_blocks), std::end(raw_blocks), j) != std::end(raw_blocks); };
    for (cso::Kind kind : {cso::Kind::Cso, cso::Kind::Zso}) {
        SCOPED_TRACE(kind == cso::Kind::Cso ? "CSO" : "ZSO");
        // One packed block of zeros is handed to the writer for every compressed block. add takes
        // data that is already compressed, with a flag for raw storage.
        const Bytes packed = kind == cso::Kind::Cso ? raw_deflate(zeros) : lz4_block(zeros);
        TempDir dir;
        File out = File::open((dir / "big").string(), File::Mode::Write);
        ASSERT_TRUE(out.is_open());
        // The writer is built from the total image size. The block count puts it in the shift-1
        // range tested above, so fits() holds and align() is 1.
        cso::Writer writer(kind, total);
        ASSERT_TRUE(writer.fits());
        ASSERT_EQ(writer.align(), 1u);
        bool oom = false;
        // begin takes the open file and an out-of-memory flag it may set.
        ASSERT_TRUE(writer.begin(out, oom));
        for (std::uint64_t j = 0; j < blocks; ++j) {
            const bool stored = is_raw(j);
            ASSERT_TRUE(stored ? writer.add(raw.data(), 2048, true)
                               : writer.add(packed.data(), packed.size(), false));
        }
        ASSERT_TRUE(writer.finish());
        ASSERT_TRUE(out.close());

        const Bytes file = test::read_file(dir / "big");
        EXPECT_EQ(std::memcmp(file.data(), kind == cso::Kind::Cso ? "CISO" : "ZISO", 4), 0);
        EXPECT_EQ(get_u32_le(file.data() + 16), 2048u);
        EXPECT_EQ(file[21], 1);  // the shift
        std::uint64_t size = 0;
        // The 64-bit size is assembled here byte by byte from the little-endian field, apart from
        // the get_u64_le helper the code under test uses.
        for (int i = 7; i >= 0; --i) size = size << 8 | file[8 + i];
        EXPECT_EQ(size, total);
        auto entry = [&](std::uint64_t j) { return get_u32_le(file.data() + 24 + 4 * j); };
        // With shift 1, a position is the entry's low 31 bits doubled. Bit 31 is the raw flag and
        // is masked off first.
        auto position = [&](std::uint64_t j) { return std::uint64_t{entry(j) & 0x7FFFFFFFu} << 1; };
        // The entry after the last block marks the end of the data and must equal the file size.
        EXPECT_EQ(position(blocks), file.size());
        std::vector<std::uint64_t> sample;
        // The check does not read all 1.5 million blocks. It samples every 9973rd block, plus each
        // raw block and its neighbours, where an off-by-one in the flag or the position would
        // show.
        for (std::uint64_t j = 0; j < blocks; j += 9973) sample.push_back(j);
        for (std::uint64_t j : raw_blocks)
            for (std::uint64_t k = j == 0 ? 0 : j - 1; k <= j + 1 && k < blocks; ++k) sample.push_back(k);
        for (std::uint64_t j : sample) {
            const bool flagged = (entry(j) >> 31) != 0;
            ASSERT_EQ(flagged, is_raw(j)) << j;
            const std::uint64_t at = position(j);
            const std::uint64_t next = position(j + 1);
            ASSERT_LE(next, file.size()) << j;
            Bytes block(2048, 0xEE);
            if (flagged) {
                // A raw block spans exactly 2048 bytes. Since 2048 is a multiple of 2, no padding
                // comes between it and the next block.
                ASSERT_EQ(next - at, 2048u) << j;
                std::memcpy(block.data(), file.data() + at, 2048);
                EXPECT_TRUE(block == raw) << j;
            } else if (kind == cso::Kind::Cso) {
                z_stream z{};
                // A window of -15 tells zlib to read raw deflate with no zlib header, as CSO
                // blocks hold. Z_STREAM_END within 2048 bytes of output shows the stream is whole.
                ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
                z.next_in = const_cast<Bytef*>(file.data() + at);
                z.avail_in = static_cast<uInt>(next - at);
                z.next_out = block.data();
                z.avail_out = 2048;
                EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << j;
                inflateEnd(&z);
                EXPECT_TRUE(block == zeros) << j;
            } else {
                // The LZ4 block and the padding to the alignment.
                const int got = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(file.data() + at),
                                                            reinterpret_cast<char*>(block.data()), static_cast<int>(packed.size()), 2048, 2048);
                EXPECT_EQ(got, 2048) << j;
                EXPECT_TRUE(block == zeros) << j;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// DAX

TEST(Iso2Dax, AllCompressedWritesTheFormatAndRoundTrips) {
    TempDir dir;
    // Five full 8192-byte frames and one 2048-byte tail, which makes six frames and a 43008-byte
    // (42 KB) image.
    Bytes iso = psp_blob(5 * 8192 + 2048, 21);
    std::fill_n(iso.begin() + 8192, 8192, 0);  // frame 1 compresses well
    Bytes noise = test::pattern(8192, 77);
    std::copy(noise.begin(), noise.end(), iso.begin() + 3 * 8192);  // frame 3 does not
    test::write_file(dir / "game.iso", iso);
    CommandRun r = run_command(iso2dax, dir, "game.iso", [](RecordingView& v) { v.level = 6; });
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
    Bytes daxf = test::read_file(dir / "game.dax");
    // Version 0 with no NC areas: the command compresses every frame when no NC option is set.
    ASSERT_EQ(daxf, build_dax(iso, {}, 6, 0));
    // Offset 8 holds the version and offset 12 the NC area count. Both are 0 here.
    EXPECT_EQ(u32(daxf, 8), 0u);
    EXPECT_EQ(u32(daxf, 12), 0u);
    EXPECT_EQ(u32(daxf, 32), 68u);  // first frame right after 32 + 6 x 6
    // The length table starts after the header (32) and the six 4-byte offsets (24). Frame 3's
    // entry is above 8192, so random frames are kept compressed even when they grow.
    EXPECT_GT(u16(daxf, 32 + 24 + 2 * 3), 8192u);  // frame 3 is random and grows
    // "Table size: 24+12=36" is six 4-byte offsets plus six 2-byte lengths. The report's
    // percentage is output KB × 100 / 42, in integer division.
    const std::vector<std::string> log = {"Compression ISO2DAX, please Wait",
                                          "N of frames: 6",
                                          "Compressing...  ",
                                          "Total frames written: 6",
                                          "Writing tables...",
                                          "Table size: 24+12=36",
                                          "Finished.",
                                          "Report: 42 KB -> " + std::to_string(daxf.size() / 1024) + " KB (" +
                                              std::to_string(daxf.size() / 1024 * 100 / 42) + "%)"};
    EXPECT_EQ(r.view.log, log);
    EXPECT_EQ(r.view.done_message, "Compression iso2dax Done !");
    EXPECT_EQ(r.view.panes[Pane::File], dir.folder() + "game.dax");
    EXPECT_EQ(r.view.panes[Pane::Bytes], std::to_string(daxf.size()) + " bytes");
    EXPECT_EQ(r.view.bar_total, 5);
    EXPECT_EQ(r.view.steps, 6);
    EXPECT_TRUE(r.view.enabled_state(Control::CompressionLevel));
    EXPECT_TRUE(r.view.enabled_state(Control::NcOption));
    expect_at_rest(r.view);

    CommandRun back = run_command(dax2iso, dir, "game.dax");
    ASSERT_EQ(back.outcome, Outcome::Completed) << back.view.messages.at(0);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);
    EXPECT_EQ(back.view.log, (std::vector<std::string>{"Decompressing DAX2ISO, please Wait", "N of frames: 6",
                                                       "Decompressing...", "Finished.",
                                                       "Report: " + std::to_string(iso.size()) + " bytes"}));
    EXPECT_EQ(back.view.panes[Pane::File], dir.folder() + "new-game.iso");
    EXPECT_EQ(back.view.steps, 6);
    EXPECT_TRUE(back.view.enabled_state(Control::NcOption));
    expect_at_rest(back.view);
}

// Frames 10 to 12 and 20 to 21 do not compress; so do 30 and 31, at the end.
Bytes analysis_image() {
    // Frames 0 to 4 keep psp_blob's mix, including the PSP identifier. Frames 5 to 31 become text
    // or random. The 32 frames make 262144 bytes, which is the 128 CSO blocks the order test
    // expects.
    Bytes iso = psp_blob(32 * 8192, 31);
    for (std::size_t f = 5; f < 32; ++f) {
        const bool random = (f >= 10 && f <= 12) || f == 20 || f == 21 || f >= 30;
        Bytes content = random ? test::pattern(8192, static_cast<std::uint32_t>(f)) : text_bytes(8192);
        std::copy(content.begin(), content.end(), iso.begin() + static_cast<long>(f * 8192));
    }
    return iso;
}

// DAX records the image's size and its frames' offsets in 32 bits: an image
// of 4 GiB or more is refused before anything is created, by iso2dax and by
// convert alike.
TEST(Iso2Dax, ImagesOfFourGibibytesOrMoreAreRefusedUntouched) {
    TempDir dir;
    {
        std::ofstream sparse(dir / "big.iso", std::ios::binary);
        // Seeking to 4 GiB + 2047 and writing one byte makes a sparse file of exactly 4 GiB + 2048
        // bytes.
        sparse.seekp(static_cast<std::streamoff>((4ull << 30) + 2048 - 1));
        sparse.put('\0');
    }
    test::patch(dir / "big.iso", kApplicationIdOffset, "PSP GAME");
    // "\x01" "CD001" is the volume descriptor's type byte and identifier. The string is split so
    // that \x01 is not read as \x01C.
    test::patch(dir / "big.iso", kPvdOffset, "\x01" "CD001");  // a disc: its primary volume descriptor
    CommandRun r = run_command(iso2dax, dir, "big.iso");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.view.messages.at(0), "Error: " + dir.folder() + "big.iso is too large for a DAX file (4 GiB or more)");
    std::string input = (dir / "big.iso").string();
    // Six arguments, matching the 6 passed to run_cli. -q is passed as well.
    char* argv[] = {const_cast<char*>("redisc-cli"), const_cast<char*>("convert"), input.data(), const_cast<char*>("--to"), const_cast<char*>("dax"),
                    const_cast<char*>("-q")};
    // stdout and stderr go to one temporary file, so the message is found whichever stream carries
    // it.
    std::FILE* sink = std::tmpfile();
    EXPECT_EQ(run_cli(6, argv, sink, sink), 1);
    std::rewind(sink);
    char said[512] = {};
    EXPECT_GT(std::fread(said, 1, sizeof said - 1, sink), 0u);
    EXPECT_NE(std::string(said).find("big.iso is too large for a DAX file (4 GiB or more)"), std::string::npos) << said;
    std::fclose(sink);
    // The folder must hold only the input: no output, temporary or partial file may be left
    // behind.
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "big.iso") << "nothing else is made";
}

TEST(Iso2Dax, FrameAnalysisStoresRunsThatDoNotCompressAsTheyAre) {
    TempDir dir;
    const Bytes iso = analysis_image();
    test::write_file(dir / "game.iso", iso);
    // nc = 1 asks for frame analysis only, with no media file search, as the log lines below show.
    CommandRun r = run_command(iso2dax, dir, "game.iso", [](RecordingView& v) { v.nc = 1; });
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
    Bytes daxf = test::read_file(dir / "game.dax");
    // Frames 0 to 4 hold the descriptor area: mixed, and compressible.
    ASSERT_EQ(daxf, build_dax(iso, {{10, 3}, {20, 2}}, 9, 1));
    // Version 1 adds an NC table after the 32-byte header and the 32 offsets and lengths (6 × 32 =
    // 128 + 64). 1536 bytes is 192 entries of 8 bytes, kept at full size whatever the area count.
    EXPECT_EQ(u32(daxf, 32), 32u + 6 * 32 + 1536);
    for (std::uint32_t f : {10u, 11u, 12u, 20u, 21u}) {
        // Lengths start at 32 + 128. An NC frame has length 8192, and its bytes are the image's
        // frame copied unchanged.
        EXPECT_EQ(u16(daxf, 32 + 128 + 2 * f), 8192u) << f;
        EXPECT_EQ(0, std::memcmp(daxf.data() + u32(daxf, 32 + 4 * f), iso.data() + f * 8192, 8192)) << f;
    }
    EXPECT_EQ(r.view.log.at(1), "Analyzing file...");
    EXPECT_EQ(r.view.log.at(2), "Numbers of NC Areas: 2");

    CommandRun back = run_command(dax2iso, dir, "game.dax");
    ASSERT_EQ(back.outcome, Outcome::Completed);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);
    EXPECT_EQ(back.view.steps, 32 - 5);  // NC frames move neither bar nor percent

    // Nothing incompressible: no areas, version 0, no NC table.
    TempDir plain;
    test::write_file(plain / "p.iso", psp_blob(9 * 8192, 3));
    CommandRun none = run_command(iso2dax, plain, "p.iso", [](RecordingView& v) { v.nc = 1; });
    ASSERT_EQ(none.outcome, Outcome::Completed);
    // Offset 8, the version, stays 0 when the analysis finds no area, so the file has no NC table.
    EXPECT_EQ(u32(test::read_file(plain / "p.dax"), 8), 0u);
    EXPECT_EQ(none.view.log.at(2), "Numbers of NC Areas: 0");
}

TEST(NcAreas, AFullTableGivesItsFirstShortestAnalysisAreaToALongerRun) {
    struct Case {
        std::uint32_t media;
        std::uint32_t run;
        std::size_t replaced;  // kNcEntries: nothing changes
    } cases[] = {{2, 4, 7}, {2, 3, dax::kNcEntries}, {8, 4, 9}, {192, 100, dax::kNcEntries}};
    for (const Case& c : cases) {
        // A full table: entry k starts at frame k × 10 with count 5, except for the counts changed
        // below.
        dax::NcTable table{};
        for (std::size_t k = 0; k < dax::kNcEntries; ++k) table[k] = {static_cast<std::uint32_t>(k * 10), 5};
        table[1].count = 1;  // a media area: never replaced
        table[7].count = 3;
        table[9].count = 3;
        const dax::NcTable before = table;
        std::uint32_t n = dax::kNcEntries;
        // By the cases, the third argument counts leading entries that record_run never replaces.
        // Entry 1's count of 1 stands among them. With 2, the first shortest entry with a count
        // below the run is 7. With 8, entry 7 is out of reach, so 9 is taken. A run of 3 does not
        // beat a count of 3, and with 192 no entry may be replaced.
        record_run(table, n, c.media, 5000, c.run);
        EXPECT_EQ(n, dax::kNcEntries);
        for (std::size_t k = 0; k < dax::kNcEntries; ++k) {
            if (k == c.replaced) {
                EXPECT_EQ(table[k].start, 5000u);
                EXPECT_EQ(table[k].count, c.run);
            } else {
                EXPECT_EQ(table[k].start, before[k].start) << k;
                EXPECT_EQ(table[k].count, before[k].count) << k;
            }
        }
    }
    dax::NcTable table{};
    std::uint32_t n = 3;
    // The table is not full, so the run is appended at index n and n grows by one.
    record_run(table, n, 1, 40, 2);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(table[3].start, 40u);
    EXPECT_EQ(table[3].count, 2u);
}

// The position of a file's data in an image, found by its unique content.
std::uint64_t offset_of(const Bytes& image, const Bytes& content) {
    // Returns the first match. EXPECT_NE, not ASSERT, lets the test go on, and an absent block
    // yields image.size().
    auto it = std::search(image.begin(), image.end(), content.begin(), content.end());
    EXPECT_NE(it, image.end());
    return static_cast<std::uint64_t>(it - image.begin());
}

std::string hex8(std::uint64_t v) {
    char t[16];
    // Upper-case hex padded with zeros to at least 8 digits, as in the "offset=" log lines.
    std::snprintf(t, sizeof t, "%08llX", static_cast<unsigned long long>(v));
    return t;
}

// Media content that compresses, so the frame analysis adds no areas of its own.
Bytes media_file(const char* magic, std::size_t size, std::uint32_t seed) {
    Bytes b = text_bytes(size);
    // The "#seed#" tag after the 4-byte magic makes each file's bytes unique, so offset_of finds
    // each file's own data in the image.
    std::string tag = "#" + std::to_string(seed) + "#";
    std::memcpy(b.data() + 4, tag.data(), tag.size());
    std::memcpy(b.data(), magic, 4);
    return b;
}

TEST(Iso2Dax, MediaFilesAtAnyDepthBecomeNcAreas) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "PSP_GAME" / "USRDIR" / "MOVIE" / "HIGH");
    fs::create_directories(tree / "PSP_GAME" / "SOUND");
    const Bytes movie = media_file("PSMF", 20000, 41);
    const Bytes sound = media_file("RIFF", 30000, 42);
    const Bytes movie2 = media_file("PSMF", 9000, 43);
    test::write_file(tree / "PSP_GAME" / "USRDIR" / "MOVIE" / "HIGH" / "OPEN.PMF", movie);
    test::write_file(tree / "PSP_GAME" / "SOUND" / "BGM.AT3", sound);
    test::write_file(tree / "PSP_GAME" / "USRDIR" / "MOVIE" / "LAST.PMF", movie2);
    // "PSMX" differs from the video magic, so this file must not be taken as media.
    test::write_file(tree / "PSP_GAME" / "USRDIR" / "FAKE.BIN", media_file("PSMX", 5000, 44));
    test::write_file(tree / "PSP_GAME" / "USRDIR" / "TEXT.DAT", text_bytes(40000));
    make_psp_iso(tree, dir / "game.iso");
    Bytes iso = test::read_file(dir / "game.iso");
    iso.resize((iso.size() + 8191) / 8192 * 8192, 0);  // no partial frame: areas keep their full length
    test::write_file(dir / "game.iso", iso);

    // A file's area starts at the frame holding its first byte and covers its length rounded up to
    // frames: 20000 bytes give 3 frames.
    auto area_of = [&](const Bytes& content) {
        std::uint64_t at = offset_of(iso, content);
        return dax::NcArea{static_cast<std::uint32_t>(at / 8192), static_cast<std::uint32_t>((content.size() + 8191) / 8192)};
    };
    // The KB size uses integer division: 20000 bytes log as 19KB. The ";1" names are ISO 9660 file
    // identifiers with their version.
    auto line_of = [&](const char* name, const Bytes& content) {
        return std::string("Media file found: ") + name + " offset=" + hex8(offset_of(iso, content)) +
               "  size=" + std::to_string(content.size() / 1024) + "KB";
    };
    // The search is depth first in directory order: MOVIE/HIGH/OPEN.PMF comes before MOVIE/LAST.PMF.
    struct Case {
        // NC option value: 2 searches videos, 3 audio, and 4 both, with videos listed first.
        int option;
        std::vector<std::string> lines;
        std::vector<dax::NcArea> areas;
    } cases[] = {
        {2, {line_of("OPEN.PMF;1", movie), line_of("LAST.PMF;1", movie2)}, {area_of(movie), area_of(movie2)}},
        {3, {line_of("BGM.AT3;1", sound)}, {area_of(sound)}},
        {4, {line_of("OPEN.PMF;1", movie), line_of("LAST.PMF;1", movie2), line_of("BGM.AT3;1", sound)},
         {area_of(movie), area_of(movie2), area_of(sound)}},
    };
    for (const Case& c : cases) {
        CommandRun r = run_command(iso2dax, dir, "game.iso", [&](RecordingView& v) { v.nc = c.option; });
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
        std::vector<std::string> expected = {"Compression ISO2DAX, please Wait", "Scanning media files..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back(std::to_string(c.lines.size()) + " media files found and forced to be NC areas.");
        expected.push_back("Analyzing file...");
        expected.push_back("Numbers of NC Areas: " + std::to_string(c.lines.size()));
        ASSERT_GE(r.view.log.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(r.view.log.begin(), r.view.log.begin() + static_cast<long>(expected.size())),
                  expected)
            << c.option;
        const Bytes daxf = test::read_file(dir / "game.dax");
        // Media areas go into the NC table as they are found. Frame analysis adds none here,
        // because media_file content compresses.
        EXPECT_EQ(daxf, build_dax(iso, c.areas, 9, 1)) << c.option;

        CommandRun back = run_command(dax2iso, dir, "game.dax");
        ASSERT_EQ(back.outcome, Outcome::Completed);
        EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso) << c.option;
    }
}

TEST(Iso2Dax, WithAFullListOfVideosNoAudioIsSearched) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "MOVIES");
    // 193 videos, one more than the 192 entries the table holds.
    for (int i = 0; i < 193; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "M%03d.PMF", i);
        test::write_file(tree / "MOVIES" / name, media_file("PSMF", 100, static_cast<std::uint32_t>(i)));
    }
    test::write_file(tree / "SOUND.AT3", media_file("RIFF", 100, 999));
    make_psp_iso(tree, dir / "game.iso");
    CommandRun r = run_command(iso2dax, dir, "game.iso", [](RecordingView& v) { v.nc = 4; });
    ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
    const auto& log = r.view.log;
    // Only 192 videos are recorded. With the table full, the audio file is never searched, so no
    // .AT3 line appears.
    EXPECT_NE(std::find(log.begin(), log.end(), "192 media files found and forced to be NC areas."), log.end());
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find(".AT3") != l.npos; }), 0);
    // Offset 12 is the NC area count, capped at 192.
    EXPECT_EQ(u32(test::read_file(dir / "game.dax"), 12), 192u);
    CommandRun back = run_command(dax2iso, dir, "game.dax");
    ASSERT_EQ(back.outcome, Outcome::Completed);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), test::read_file(dir / "game.iso"));
}

// Patches the extent of the directory record named `name` in the directory at
// `dir_sector` (both byte orders).
void point_record_at(const fs::path& image, std::uint32_t dir_sector, const std::string& name, std::uint32_t extent) {
    // Directory records are walked in the first sector of the directory only. Byte 0 of a record
    // is its length, and a zero length ends the walk.
    Bytes iso = test::read_file(image);
    std::size_t pos = std::size_t{dir_sector} * 2048;
    for (std::size_t end = pos + 2048; pos < end && iso[pos] != 0; pos += iso[pos]) {
        // Byte 32 holds the name length and the name starts at byte 33. Directory names have no
        // ";1" suffix.
        if (std::string(reinterpret_cast<const char*>(&iso[pos + 33]), iso[pos + 32]) == name) {
            // The extent is stored twice, little-endian at offset 2 and big-endian at offset 6,
            // and both halves are patched.
            put_u32_le(iso.data() + pos + 2, extent);
            put_u32_be(iso.data() + pos + 6, extent);
            test::write_file(image, iso);
            return;
        }
    }
    FAIL() << "no record " << name;
}

TEST(Iso2Dax, DamagedDirectoriesAndMediaFilesEndWithAClearMessage) {
    TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "A" / "B");
    test::write_file(tree / "A" / "B" / "OPEN.PMF", media_file("PSMF", 20000, 1));
    make_psp_iso(tree, dir / "good.iso");
    const Bytes good = test::read_file(dir / "good.iso");
    // The root directory's extent is read from the root record inside the primary volume
    // descriptor.
    const std::uint32_t root = get_u32_le(good.data() + kRootRecordOffset + 2);
    // Finds directory A in the root by its one-letter name and reads its extent.
    const std::uint32_t a = [&] {
        std::size_t pos = std::size_t{root} * 2048;
        while (!(good[pos + 32] == 1 && good[pos + 33] == 'A')) pos += good[pos];
        return get_u32_le(good.data() + pos + 2);
    }();

    // B leads back to the root, which is still being searched.
    fs::copy_file(dir / "good.iso", dir / "loop.iso");
    // B now points at the root, which contains A, so a depth-first search would loop without a
    // check.
    point_record_at(dir / "loop.iso", a, "B", root);
    // OPEN.PMF claims a length far past the image's end.
    fs::copy_file(dir / "good.iso", dir / "long.iso");
    Bytes longer = test::read_file(dir / "long.iso");
    std::uint32_t b = 0;
    {
        std::size_t pos = std::size_t{a} * 2048;
        while (!(longer[pos + 32] == 1 && longer[pos + 33] == 'B')) pos += longer[pos];
        b = get_u32_le(longer.data() + pos + 2);
        // In B's directory, the first record whose name starts with 'O' is OPEN.PMF.
        std::size_t file = std::size_t{b} * 2048;
        while (longer[file + 33] != 'O') file += longer[file];
        // Offset 10 is the record's little-endian data length. 50'000'000 bytes reaches far past
        // this small image.
        put_u32_le(longer.data() + file + 10, 50'000'000);
        test::write_file(dir / "long.iso", longer);
    }
    const std::uint64_t pmf = offset_of(good, media_file("PSMF", 20000, 1));
    // The offset in the long.iso message is where the file's data lies in the undamaged image,
    // which the patch leaves in place.
    struct Case {
        const char* file;
        std::string message;
    } cases[] = {
        {"loop.iso", "Error: the directory at sector " + std::to_string(root) + " of " + dir.folder() +
                         "loop.iso leads back into a directory that contains it; the image is damaged"},
        {"long.iso", "Error: the media file OPEN.PMF;1 at offset " + hex8(pmf) + " reaches past the end of " +
                         dir.folder() + "long.iso; the image is damaged"},
    };
    for (const Case& c : cases) {
        const Bytes before = test::read_file(dir / c.file);
        // nc = 2 runs the video search, which walks the directories where the damage lies.
        CommandRun r = run_command(iso2dax, dir, c.file, [](RecordingView& v) { v.nc = 2; });
        EXPECT_EQ(r.outcome, Outcome::Failed) << c.file;
        EXPECT_EQ(r.view.messages, std::vector<std::string>{c.message});
        // Neither damaged image is changed by the failed run.
        EXPECT_EQ(test::read_file(dir / c.file), before);
        EXPECT_TRUE(r.view.enabled_state(Control::NcOption));
        // CompressionLevel stays disabled after this failure, as after iso2cso's write failure.
        EXPECT_FALSE(r.view.enabled_state(Control::CompressionLevel));
        expect_at_rest(r.view);
    }
}

TEST(Iso2Dax, RefusalsAndWriteFailures) {
    TempDir dir;
    test::make_plain_iso(dir / "ps2.iso", 40, 40);
    CommandRun refused = run_command(iso2dax, dir, "ps2.iso");
    EXPECT_EQ(refused.view.messages,
              std::vector<std::string>{"Code 50 PSP - invalid PSP iso  file header  ps2.iso\n"
                                       "PS2 images are compressed as ZSO (iso2zso) or CHD (iso2chd)"});
    // Both refusals come before the first log line, so the log stays empty.
    EXPECT_TRUE(refused.view.log.empty());
    EXPECT_FALSE(fs::exists(dir / "ps2.dax"));

    CommandRun missing = run_command(iso2dax, dir, "none.iso");
    EXPECT_EQ(missing.view.messages.at(0), "Code 9101e - Error Opening " + dir.folder() + "none.iso: No such file or directory");
    EXPECT_TRUE(missing.view.log.empty());

    test::write_file(dir / "game.iso", psp_blob(300 * 8192, 5));
    fs::create_directory(dir / "game.dax");
    CommandRun blocked = run_command(iso2dax, dir, "game.iso");
    EXPECT_EQ(blocked.view.messages.at(0),
              "Code 903o-Cannot create output file " + dir.folder() + "game.dax: Is a directory\n");
    fs::remove(dir / "game.dax");

    CommandRun full = [&] {
        // 300 frames of mixed data compress to well over 500 KiB, so the limit stops a write
        // midway.
        test::FileSizeLimit limit(500 * 1024);
        return run_command(iso2dax, dir, "game.iso");
    }();
    EXPECT_EQ(full.outcome, Outcome::Failed);
    EXPECT_EQ(full.view.messages, std::vector<std::string>{"Error writing " + dir.folder() + "game.dax: File too large"});
    EXPECT_TRUE(full.view.done_message.empty());
    EXPECT_TRUE(full.view.enabled_state(Control::NcOption));
    expect_at_rest(full.view);
}

TEST(Dax2Iso, ReadsVersionsZeroAndOneWithAndWithoutNcAreas) {
    const Bytes image = analysis_image();
    // The cases cover both versions with no areas, an empty (0, 0) entry between areas, an area on
    // the last frame, and areas given with version 0.
    struct Case {
        std::uint32_t version;
        std::vector<dax::NcArea> areas;
    } cases[] = {{0, {}}, {1, {}}, {1, {{10, 3}, {0, 0}, {31, 1}}}, {0, {{20, 2}}}};
    for (const Case& c : cases) {
        TempDir dir;
        test::write_file(dir / "other.dax", build_dax(image, c.areas, 3, c.version));
        CommandRun r = run_command(dax2iso, dir, "other.dax");
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
        EXPECT_EQ(test::read_file(dir / "new-other.iso"), image) << c.version << " " << c.areas.size();
    }
    // An NC frame is copied as 8192 bytes whatever its length entry says.
    Bytes daxf = build_dax(image, {{10, 3}}, 3, 1);
    // The length table starts at 32 + 4 × 32. Frame 11 is inside the NC area, so its length entry
    // is ignored and 8192 bytes are copied.
    put_u16_le(daxf.data() + 32 + 4 * 32 + 2 * 11, 7);
    TempDir dir;
    test::write_file(dir / "game.dax", daxf);
    CommandRun r = run_command(dax2iso, dir, "game.dax");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), image);

    // A header of total size 0 gives an empty image and still completes.
    Bytes empty(32, 0);
    // memcpy copies four bytes, "DAX" and its terminating zero. The other 28 bytes stay zero, so
    // the total size and the frame count are 0.
    std::memcpy(empty.data(), "DAX", 4);
    test::write_file(dir / "empty.dax", empty);
    CommandRun e = run_command(dax2iso, dir, "empty.dax");
    ASSERT_EQ(e.outcome, Outcome::Completed);
    EXPECT_EQ(fs::file_size(dir / "new-empty.iso"), 0u);
    EXPECT_EQ(e.view.panes[Pane::Bytes], "0 bytes");
}

TEST(Dax2Iso, CorruptInputsEndWithAClearMessageAndLeaveTheInputAlone) {
    const Bytes image = analysis_image();
    const Bytes good = build_dax(image, {{10, 3}}, 9, 1);
    // Start of the length table: the 32-byte header followed by 32 four-byte frame offsets.
    const std::size_t lengths = 32 + 4 * 32;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string message;
    } cases[] = {
        {"truncated header", [](Bytes& b) { b.resize(20); }, "Input is not a valid DAX file.\n"},
        {"wrong magic", [](Bytes& b) { b[3] = 'X'; }, "Input is not a valid DAX file.\n"},
        {"truncated tables", [](Bytes& b) { b.resize(32 + 100); }, "Corrupted input file.\n"},
        {"truncated NC table", [](Bytes& b) { b.resize(32 + 6 * 32 + 1000); }, "Corrupted input file.\n"},
        {"NC count 193", [](Bytes& b) { put_u32_le(b.data() + 12, 193); },
         "Corrupted input file.\nNC area count 193 is above 192.\n"},
        {"length entry above 9216", [&](Bytes& b) { put_u16_le(b.data() + lengths + 2 * 3, 9217); },
         "Input seems to be corrupted.\nFrame 3 of %s claims 9217 stored bytes, more than 9216.\n"},
        {"frame offset past the end", [&](Bytes& b) { put_u32_le(b.data() + 32 + 4 * 5, static_cast<std::uint32_t>(b.size())); },
         "Input seems to be corrupted.\nFrame 5 of %s lies past the end of the file.\n"},
        {"NC frame past the end", [&](Bytes& b) { put_u32_le(b.data() + 32 + 4 * 11, static_cast<std::uint32_t>(b.size() - 100)); },
         "Input seems to be corrupted.\nFrame 11 of %s lies past the end of the file.\n"},
        {"length entry 0", [&](Bytes& b) { put_u16_le(b.data() + lengths + 2 * 4, 0); },
         "Error while decompressing (corrupt input?)\nFrame 4 of %s does not end within 8192 bytes.\n"},
        {"damaged zlib stream", [&](Bytes& b) { b[u32(b, 32 + 4 * 2) + 5] ^= 0x55; },
         "Error while decompressing (corrupt input?)\nFrame 2 of %s is damaged: invalid code lengths set.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Bytes daxf = good;
        c.damage(daxf);
        test::write_file(dir / "bad.dax", daxf);
        CommandRun r = run_command(dax2iso, dir, "bad.dax");
        std::string expected = c.message;
        // Only the first "%s" is replaced, and every message here has at most one.
        if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, dir.folder() + "bad.dax");
        EXPECT_EQ(r.outcome, Outcome::Failed) << c.name;
        EXPECT_EQ(r.view.messages, std::vector<std::string>{expected}) << c.name;
        EXPECT_EQ(test::read_file(dir / "bad.dax"), daxf) << c.name;
        EXPECT_TRUE(r.view.enabled_state(Control::NcOption)) << c.name;
        expect_at_rest(r.view);
    }
}

TEST(Dax2Iso, FramesThatDecompressToTheWrongSizeAreRefused) {
    struct Case {
        std::size_t size;
        std::string what;
    } cases[] = {{8193, "does not end within 8192 bytes"}, {4096, "decodes to 4096 bytes, not 8192"}};
    for (const auto& [size, what] : cases) {
        // Frame 0 replaced by a stream of `size` zero bytes, the rest as before.
        Bytes image = psp_blob(3 * 8192, 2);
        Bytes daxf = build_dax(image, {}, 9, 0);
        // zlib_stream wraps the deflate data in a zlib header and trailer, as DAX frames are
        // stored.
        Bytes stream = zlib_stream(zeros(size).data(), size, 9);
        // Keeps the header and tables up to frame 0's data. Offset 32 holds frame 0's position.
        Bytes rebuilt = head_of(daxf, u32(daxf, 32));
        append(rebuilt, stream);
        // Offset 36 holds frame 1's position. shift is signed because the new stream may be
        // shorter or longer than the old frame 0.
        const std::int64_t shift = static_cast<std::int64_t>(rebuilt.size()) - u32(daxf, 36);
        rebuilt.insert(rebuilt.end(), daxf.begin() + u32(daxf, 36), daxf.end());
        // With three frames, the length table starts at 32 + 12. Frame 0's entry is set to the new
        // stream's size.
        put_u16_le(rebuilt.data() + 32 + 12, static_cast<std::uint16_t>(stream.size()));
        // Frames 1 and 2 are moved by shift, and the uint32 cast brings a negative sum back into
        // range.
        for (int j = 1; j < 3; ++j)
            put_u32_le(rebuilt.data() + 32 + 4 * j, static_cast<std::uint32_t>(u32(daxf, 32 + 4 * j) + shift));
        TempDir dir;
        test::write_file(dir / "bad.dax", rebuilt);
        CommandRun r = run_command(dax2iso, dir, "bad.dax");
        EXPECT_EQ(r.view.messages, std::vector<std::string>{"Error while decompressing (corrupt input?)\nFrame 0 of " +
                                                            dir.folder() + "bad.dax " + what + ".\n"})
            << size;
    }
}

TEST(Dax2Iso, VersionTwoAndAnUncreatableOutputLeaveTheCommandButtonsAsTheyWere) {
    TempDir dir;
    Bytes daxf = build_dax(psp_blob(3 * 8192, 1), {}, 9, 0);
    // Offset 8 is the version. 2 is above the highest supported.
    put_u32_le(daxf.data() + 8, 2);
    test::write_file(dir / "v2.dax", daxf);
    CommandRun r = run_command(dax2iso, dir, "v2.dax");
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.view.messages, std::vector<std::string>{"The version of the file is greater than supported.\n"});
    // Refused before any output is created.
    EXPECT_FALSE(fs::exists(dir / "new-v2.iso"));
    EXPECT_FALSE(fs::exists(dir / ".new-v2.iso.part"));
    EXPECT_TRUE(r.view.enabled_state(Control::Browse));
    EXPECT_TRUE(r.view.enabled_state(Control::NcOption));
    // The Dax2Iso button stays as it was before the run, which is disabled in a fresh view.
    EXPECT_FALSE(r.view.enabled_state(Control::Dax2Iso));
    EXPECT_FALSE(r.view.busy);

    // A valid file: headers are checked before the output is created.
    fs::create_directory(dir / "new-blocked.iso");
    put_u32_le(daxf.data() + 8, 0);
    test::write_file(dir / "blocked.dax", daxf);
    CommandRun blocked = run_command(dax2iso, dir, "blocked.dax", [](RecordingView& v) {
        v.enabled[Control::Dax2Iso] = true;  // the Ready state after choosing a .dax
    });
    EXPECT_EQ(blocked.outcome, Outcome::Failed);
    EXPECT_EQ(blocked.view.messages,
              std::vector<std::string>{"Code 1003o-Cannot create output file " + dir.folder() +
                                       "new-blocked.iso: Is a directory\n"});
    EXPECT_TRUE(blocked.view.enabled_state(Control::Dax2Iso));
    EXPECT_TRUE(blocked.view.enabled_state(Control::Browse));

    CommandRun missing = run_command(dax2iso, dir, "none.dax");
    EXPECT_EQ(missing.view.messages.at(0), "Code 1003- Cannot open input file " + dir.folder() +
                                                   "none.dax: No such file or directory\n");
}

// ---------------------------------------------------------------------------
// ZSO

// A ZSO as the format defines it for the consoles' loaders: 2048-byte
// blocks, header size 24, version 1, each block one LZ4 HC block at
// `hc_level` (0: LZ4's fast compressor), stored (bit 31) when LZ4 does not
// make it smaller, the tail a last block padded with zeros.
Bytes build_zso(const Bytes& image, int hc_level) {
    // Same block count rule as CSO: the image size rounded up to 2048-byte blocks.
    const std::size_t n = (image.size() + 2047) / 2048;
    Bytes padded = image;
    padded.resize(n * 2048, 0);
    // The index comes right after the 24-byte header with n + 1 entries, so block positions are
    // written unshifted.
    Bytes out(24 + 4 * (n + 1), 0);
    std::memcpy(out.data(), "ZISO", 4);
    put_u32_le(out.data() + 4, 24);
    put_u64_le(out.data() + 8, image.size());
    put_u32_le(out.data() + 16, 2048);
    // Byte 20 is the version byte, set to 1. The shift at byte 21 stays 0.
    out[20] = 1;
    for (std::size_t j = 0; j < n; ++j) {
        const char* block = reinterpret_cast<const char*>(padded.data() + j * 2048);
        // The output limit is 2047 bytes. A block that cannot shrink below 2048 makes LZ4 return 0
        // and is then stored raw.
        Bytes packed(2047);
        char* to = reinterpret_cast<char*>(packed.data());
        const int size = hc_level == 0 ? LZ4_compress_default(block, to, 2048, 2047)
                                       : LZ4_compress_HC(block, to, 2048, 2047, hc_level);
        // The entry records the block's position before it is appended. Bit 31 is set only when
        // LZ4 returned 0.
        put_u32_le(out.data() + 24 + 4 * j, static_cast<std::uint32_t>(out.size()) | (size > 0 ? 0 : 0x80000000u));
        if (size > 0)
            out.insert(out.end(), packed.begin(), packed.begin() + size);
        else
            out.insert(out.end(), block, block + 2048);
    }
    // The end marker after the last block is the final file size.
    put_u32_le(out.data() + 24 + 4 * n, static_cast<std::uint32_t>(out.size()));
    return out;
}

TEST(Iso2Zso, WritesLz4HcBlocksForPs2AndPspImagesAndReadsBack) {
    // The level option maps to LZ4 HC levels: 9 gives the maximum, 1 gives 4, 6 gives the default,
    // and 0 selects the fast compressor.
    struct Case {
        const char* id;  // the application identifier
        int level;       // the level option
        int hc_level;    // what it gives
    } cases[] = {{"PSP GAME", 9, LZ4HC_CLEVEL_MAX},
                 {"PLAYSTATION", 1, 4},
                 {"PLAYSTATION", 6, LZ4HC_CLEVEL_DEFAULT},
                 {"PSP GAME", 0, 0}};
    for (const Case& c : cases) {
        TempDir dir;
        Bytes iso = psp_blob(90 * 2048 + 700, 17);
        // Word salad in every fifth block, where the LZ4 HC levels part ways.
        std::mt19937 rng(5);
        const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "omega ", "disc ", "sector ", "psp "};
        // Starting at block 2, one block in five gets text drawn from eight words with a fixed
        // seed, so every run uses the same bytes.
        for (std::size_t s = 2; s < 90; s += 5) {
            std::string salad;
            while (salad.size() < 2048) salad += words[rng() % 8];
            std::memcpy(iso.data() + s * 2048, salad.data(), 2048);
        }
        std::memcpy(iso.data() + kApplicationIdOffset, c.id, std::strlen(c.id));
        // If two levels gave the same file, the byte comparison below could not show which level
        // was used. These assertions make sure this image tells all four apart.
        ASSERT_NE(build_zso(iso, 0), build_zso(iso, 4)) << "the levels must tell apart here";
        ASSERT_NE(build_zso(iso, 4), build_zso(iso, LZ4HC_CLEVEL_DEFAULT));
        ASSERT_NE(build_zso(iso, LZ4HC_CLEVEL_DEFAULT), build_zso(iso, LZ4HC_CLEVEL_MAX));
        test::write_file(dir / "game.iso", iso);
        CommandRun r = run_command(iso2zso, dir, "game.iso", [&](RecordingView& v) { v.level = c.level; });
        ASSERT_EQ(r.outcome, Outcome::Completed) << r.view.messages.at(0);
        const Bytes zso = test::read_file(dir / "game.zso");
        ASSERT_TRUE(zso == build_zso(iso, c.hc_level)) << c.id << " level " << c.level;
        std::size_t stored = 0;
        // 91 entries: 90 full blocks plus the 700-byte tail.
        for (std::size_t j = 0; j < 91; ++j) stored += u32(zso, 24 + 4 * j) >> 31;
        EXPECT_GT(stored, 10u);  // the random blocks
        EXPECT_LT(stored, 60u);
        EXPECT_EQ(r.view.done_message, "Compression iso2zso Done !");
        EXPECT_EQ(r.view.panes[Pane::File], "game.zso");
        EXPECT_EQ(r.view.panes[Pane::Bytes], std::to_string(zso.size()) + " bytes");
        EXPECT_TRUE(r.view.enabled_state(Control::CompressionLevel));
        expect_at_rest(r.view);

        CommandRun back = run_command(zso2iso, dir, "game.zso");
        ASSERT_EQ(back.outcome, Outcome::Completed) << back.view.messages.at(0);
        EXPECT_TRUE(test::read_file(dir / "new-game.iso") == iso);
        EXPECT_EQ(back.view.done_message, "ziso decompress zso2iso Done !");
        EXPECT_EQ(back.view.panes[Pane::Bytes], std::to_string(iso.size()) + " bytes");
        expect_at_rest(back.view);
    }

    TempDir other;
    test::write_file(other / "pc.iso", test::pattern(40 * 2048, 4));
    // ZSO accepts PS2 and PSP images, as the "PLAYSTATION" cases show. Pattern bytes are neither,
    // and the message names both kinds.
    CommandRun refused = run_command(iso2zso, other, "pc.iso");
    EXPECT_EQ(refused.view.messages,
              std::vector<std::string>{"Code 50 PS2/PSP - invalid PS2 or PSP iso  file header  pc.iso"});
    EXPECT_FALSE(fs::exists(other / "pc.zso"));
}

// iso2zso and zso2iso report as iso2cso and cso2iso do, with their own texts.
TEST(Iso2Zso, ReportsInTheOrderAndPanesOfIso2Cso) {
    TempDir dir;
    test::write_file(dir / "g.iso", psp_blob(250 * 2048, 4));
    // Maps ZSO names to CSO in the zso list only, so that both commands' milestones can be
    // compared as equal lists.
    auto renamed = [](std::vector<std::string> calls, bool zso) {
        for (std::string& call : calls) {
            // Each name is replaced wherever it occurs. The inner loop stops once find returns
            // npos.
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"ZSO", "CSO"}, {"zso", "cso"}, {"ziso", "ciso"}})
                for (std::size_t at; zso && (at = call.find(from)) != std::string::npos;) call.replace(at, from.size(), to);
        }
        return calls;
    };
    CommandRun cso = run_command(iso2cso, dir, "g.iso");
    CommandRun zso = run_command(iso2zso, dir, "g.iso");
    EXPECT_EQ(renamed(zso.view.milestones(), true), renamed(cso.view.milestones(), false));
    EXPECT_EQ(zso.view.steps, cso.view.steps);
    CommandRun uncso = run_command(cso2iso, dir, "g.cso");
    fs::remove(dir / "new-g.iso");  // no replace question for the second one
    CommandRun unzso = run_command(zso2iso, dir, "g.zso");
    EXPECT_EQ(renamed(unzso.view.milestones(), true), renamed(uncso.view.milestones(), false));
}

// ---------------------------------------------------------------------------
// Report order

void expect_in_order(const RecordingView& v, const std::vector<std::string>& lines) {
    // Each line is searched for after the last match, so the lines must appear in this order.
    // Other calls may come between them.
    int last = -1;
    for (const std::string& line : lines) {
        int at = -1;
        for (int i = last + 1; i < static_cast<int>(v.calls.size()); ++i)
            if (v.calls[i] == line) {
                at = i;
                break;
            }
        // ASSERT_GT returns from this helper only. The calling test keeps running, with the
        // failure recorded.
        ASSERT_GT(at, last) << "missing or out of order: " << line;
        last = at;
    }
}

TEST(CompressOrder, EachCommandReportsInItsOwnOrder) {
    TempDir dir;
    test::write_file(dir / "g.iso", analysis_image());
    // In cso2iso's list, "phase Started" comes before "begin_busy", while in iso2cso's it comes
    // after. Each order is checked as it stands.
    CommandRun cso = run_command(iso2cso, dir, "g.iso");
    expect_in_order(cso.view, {"pane STATUS Compression ISO2CSO, please Wait", "begin_busy", "phase Started",
                               "pane BYTES 128 Frames", "pane FILE g.cso", "progress_begin 128 green", "step",
                               "progress_fill 128", "pane PERCENT 100%", "pane STATUS Compression iso2cso Done !",
                               "complete Compression iso2cso Done !", "pane FILE g.cso", "accept_drops",
                               "pane PERCENT 0%", "phase Completed", "progress_end"});
    CommandRun back = run_command(cso2iso, dir, "g.cso");
    expect_in_order(back.view, {"pane STATUS DeCompression CSO2ISO, please Wait", "phase Started",
                                "begin_busy", "pane BYTES 128 Blocks", "pane FILE new-g.iso", "progress_begin 128 green",
                                "pane PERCENT 0%", "pane BYTES 0 block", "step", "pane PERCENT 100%",
                                "pane BYTES 128 block", "progress_fill 128", "complete ciso decompress cso2iso Done !",
                                "pane BYTES 262144 bytes", "phase Completed", "progress_end"});
    CommandRun dax = run_command(iso2dax, dir, "g.iso", [](RecordingView& v) { v.nc = 1; });
    expect_in_order(dax.view, {"log_clear", "pane STATUS Compression ISO2DAX, please Wait",
                               "log Compression ISO2DAX, please Wait", "begin_busy", "phase Started",
                               "log Analyzing file...", "log Numbers of NC Areas: 2",
                               "pane BYTES 32 Frames", "pane FILE g.iso", "progress_begin 32 green", "log N of frames: 32",
                               "log Compressing...  ", "step", "log Total frames written: 32",
                               "progress_fill 32", "complete Compression iso2dax Done !",
                               "pane FILE " + dir.folder() + "g.dax", "phase Completed", "progress_end"});
    EXPECT_TRUE(cso.view.enabled_state(Control::CompressionLevel));
    EXPECT_TRUE(dax.view.enabled_state(Control::NcOption));
    EXPECT_EQ(dax.view.steps, 33);  // the image ends on a frame boundary: the empty last read counts
    CommandRun undax = run_command(dax2iso, dir, "g.dax");
    expect_in_order(undax.view, {"log_clear", "pane STATUS Decompressing DAX2ISO, please Wait", "phase Started",
                                 "begin_busy", "log N of frames: 32", "pane BYTES 32 Frames", "pane FILE g.iso",
                                 "progress_begin 32 green", "log Decompressing...", "pane PERCENT 0%", "step",
                                 "progress_fill 32", "pane PERCENT 100%", "complete Decompression dax2iso Done !",
                                 "pane FILE " + dir.folder() + "new-g.iso", "log Finished.", "phase Completed",
                                 "progress_end"});

    // Without a level (the window always has one) the command stops and gives the buttons back.
    TempDir none;
    test::write_file(none / "g.iso", analysis_image());
    // level.reset() empties the optional level, so the command stops before creating g.cso.
    CommandRun stopped = run_command(iso2cso, none, "g.iso", [](RecordingView& v) { v.level.reset(); });
    EXPECT_EQ(stopped.outcome, Outcome::Cancelled);
    EXPECT_FALSE(fs::exists(none / "g.cso"));
    expect_at_rest(stopped.view);
}

// ---------------------------------------------------------------------------
// Command line

TEST(CompressCli, LevelAndNcOptionReachTheCommands) {
    TempDir dir;
    const Bytes iso = analysis_image();
    test::write_file(dir / "game.iso", iso);
    // Builds argv from strings the lambda owns, adds -q, and sends both output streams to
    // temporary files that are closed afterwards. Only the exit status is returned.
    auto cli = [](std::vector<std::string> args) {
        args.insert(args.begin(), "redisc-cli");
        args.push_back("-q");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // The fifth argument passes stdin as the input stream.
        int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err, stdin);
        std::fclose(out);
        std::fclose(err);
        return status;
    };
    const std::string input = (dir / "game.iso").string();
    // --nc 1 with --level 2 must give the same file as frame analysis at deflate level 2 with
    // version 1 and the two areas found.
    ASSERT_EQ(cli({"iso2dax", input, "--nc", "1", "--level", "2"}), 0);
    EXPECT_EQ(test::read_file(dir / "game.dax"), build_dax(iso, {{10, 3}, {20, 2}}, 2, 1));
    ASSERT_EQ(cli({"iso2cso", input, "-l", "1"}), 0);
    CsoLayout fast;
    fast.level = 1;
    EXPECT_EQ(test::read_file(dir / "game.cso"), build_cso(iso, fast));
    ASSERT_EQ(cli({"dax2iso", (dir / "game.dax").string()}), 0);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);
    fs::remove(dir / "new-game.iso");
    ASSERT_EQ(cli({"cso2iso", (dir / "game.cso").string()}), 0);
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);
    test::write_file(dir / "bad.cso", Bytes(30, 1));
    // Thirty bytes of 1 have no CISO magic, so cso2iso exits with status 1.
    EXPECT_EQ(cli({"cso2iso", (dir / "bad.cso").string()}), 1);
}

}  // namespace
}  // namespace redisc
