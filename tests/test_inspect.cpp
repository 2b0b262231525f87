/*
 * Tests the image-inspection side of the program: content hashing, DAT reading and lookup, disc
 * identification, the info and verify commands, and the check that converting commands run with
 * --verify. Hashes are checked against zlib and OpenSSL. DAT text is tried in Logiqx XML and in
 * clrmamepro text, then looked up by size and hashes. Discs are identified from SYSTEM.CNF and
 * PARAM.SFO. A single Images fixture builds ISO, BIN, CSO, ZSO, CSO v2 and DAX files once. The
 * compressed files are laid out here from the formats, and Built records where each block or frame
 * starts and how it was packed, so damage tests can strike one chosen unit. Command tests run the
 * command line through cli() and compare standard output, standard error and exit status, parsing
 * --json output one object per line.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "compress/compress.h"
#include "formats/convert.h"
#include "iml/iml.h"
#include "inspect/dat.h"
#include "inspect/disc_id.h"
#include "inspect/hashes.h"
#include "inspect/inspect.h"
#include "platform/output_file.h"
#include "platform/sector.h"
#include "raw/raw.h"
#include "support/cli_run.h"
#include "support/digests.h"
#include "support/fixtures.h"
#include "support/foreign.h"
#include "support/iso_tree.h"

namespace redisc {
namespace {

using test::Bytes;

// An image's hashes as zlib and OpenSSL give them, in the databases' hex.
using test::crc_of;
using test::hex_digest;

TEST(Hashes, AgreeWithTheLibrariesOverAnyCutOfTheBytes) {
    const Bytes data = test::pattern(100000, 7);
    // The hasher keeps its state across update calls. The loop below feeds piece lengths 1, 4, 13,
    // 40, 121, 364, 1093, 3280, 1643, and so on (each times three modulo 4099, plus one), and the
    // min clamps the last piece to what remains. Buffer boundaries therefore fall at uneven
    // points, and the result must still equal a one-shot digest.
    ContentHasher hasher;
    // Fed in uneven pieces, as a decoder hands them out.
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 4099 + 1)
        hasher.update(data.data() + at, std::min(piece, data.size() - at));
    // finish gives the byte count and the three digests as lowercase hex text, compared below with
    // the libraries' own output for the same 100000 bytes.
    const ContentHashes h = hasher.finish();
    EXPECT_EQ(h.size, data.size());
    EXPECT_EQ(h.crc32, crc_of(data));
    EXPECT_EQ(h.md5, hex_digest(data, EVP_md5()));
    EXPECT_EQ(h.sha1, hex_digest(data, EVP_sha1()));
    // The empty input's well-known digests.
    ContentHasher empty;
    // A hasher that was never updated still finishes; the CRC shows that it is written as eight
    // zero-padded hex digits.
    const ContentHashes e = empty.finish();
    EXPECT_EQ(e.crc32, "00000000");
    EXPECT_EQ(e.md5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(e.sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Dat, FindsTheGameBySizeAndEveryHashItGives) {
    // The second rom gives a three-digit CRC and no MD5 or SHA-1, which exercises both zero
    // padding and matching on the CRC alone.
    const std::string text = R"DAT(<?xml version="1.0"?>
<datafile>
  <header><name>Sony - PlayStation 2</name></header>
  <game name="Some Game (USA)">
    <description>Some Game (USA)</description>
    <rom name="Some Game (USA).iso" size="100000" crc="0A1B2C3D" md5="00112233445566778899AABBCCDDEEFF" sha1="0000000000000000000000000000000000000001"/>
  </game>
  <game name="Other Game (Europe)">
    <rom name="Other Game (Europe).iso" size="2048" crc="abc" />
  </game>
</datafile>)DAT";
    std::string error;
    // parse_dat takes the text, a name used only in messages, and an error string it fills on
    // failure; the result tests false when parsing fails.
    const auto dat = parse_dat(text, "ps2.dat", error);
    ASSERT_TRUE(dat) << error;
    ASSERT_EQ(dat->roms.size(), 2u);
    EXPECT_EQ(dat->roms[1].crc32, "00000abc");  // leading zeros restored

    // These hashes are lowercase while the DAT wrote them in uppercase, so a match shows that hex
    // case does not decide.
    ContentHashes h{100000, "0a1b2c3d", "00112233445566778899aabbccddeeff", "0000000000000000000000000000000000000001"};
    const DatRom* found = find_rom(*dat, h);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->game, "Some Game (USA)");
    // A rom matches only when the size is equal and every hash the rom lists is equal. Hashes the
    // rom does not list are not compared, which is why "x" and "y" still match the CRC-only rom.
    struct Case {
        ContentHashes hashes;
        bool match;
    } cases[] = {
        {{99999, h.crc32, h.md5, h.sha1}, false},                      // size differs
        {{h.size, "ffffffff", h.md5, h.sha1}, false},                  // one hash differs
        {{2048, "00000abc", "x", "y"}, true},                          // only a CRC given: it decides
        {{2048, "00000abd", "x", "y"}, false},
    };
    // Each case passes or fails on whether any rom is found, and the CRC is printed to tell a
    // failing case apart.
    for (const Case& c : cases) EXPECT_EQ(find_rom(*dat, c.hashes) != nullptr, c.match) << c.hashes.crc32;
}

// The same games written in each layout DATs come in: every text gives the same roms.
TEST(Dat, ReadsLogiqxXmlAndClrmameproTextByTheirContent) {
    // The defaulted equality lets the parsed roms be checked as a whole vector against `want`,
    // field by field and in order.
    struct Rom {
        std::string game, name;
        std::uint64_t size;
        std::string crc32, md5, sha1, serial;
        bool operator==(const Rom&) const = default;
    };
    // All three layouts must yield exactly these three roms in this order. The "No Size" game
    // never appears, so a rom without a size is left out. Its game's serial reaches each rom
    // whether it was written on the game or on the rom.
    const std::vector<Rom> want = {
        {"Pok\xc3\xa9mon \"Special\" Edition (Europe) (En,Fr)", "Pok\xc3\xa9mon \"Special\" Edition (Europe) (En,Fr).iso",
         100000, "0a1b2c3d", "00112233445566778899aabbccddeeff", "0000000000000000000000000000000000000001", "ULES-00001"},
        {"Tom Clancy's Game - Part (2) (USA)", "Tom Clancy's Game - Part (2) (USA).iso", 2048, "00000abc", "", "",
         "SLUS-20946, SLUS-20946GH"},
        {"Tom Clancy's Game - Part (2) (USA)", "Tom Clancy's Game - Part (2) (USA).cue", 77, "12345678", "", "",
         "SLUS-20946, SLUS-20946GH"},
    };
    // Decimal (&#233;) and hex (&#xe9;) character references and &quot; decode to UTF-8. A
    // <machine> element is read like a <game>.
    const std::string xml = R"XML(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
  <header><name>Sony - PlayStation Portable</name><version>2024</version></header>
  <game name="Pok&#233;mon &quot;Special&quot; Edition (Europe) (En,Fr)">
    <description>Pok&#xe9;mon</description>
    <serial>ULES-00001</serial>
    <rom name="Pok&#233;mon &quot;Special&quot; Edition (Europe) (En,Fr).iso" size="100000" crc="0A1B2C3D" md5="00112233445566778899AABBCCDDEEFF" sha1="0000000000000000000000000000000000000001"/>
  </game>
  <game name="No Size"><rom name="x.iso" crc="11111111"/></game>
  <machine name="Tom Clancy's Game - Part (2) (USA)">
    <rom name="Tom Clancy's Game - Part (2) (USA).iso" size="2048" crc="abc" serial="SLUS-20946, SLUS-20946GH"/>
    <rom name="Tom Clancy's Game - Part (2) (USA).cue" size="77" crc="12345678" serial="SLUS-20946, SLUS-20946GH"/>
  </machine>
</datafile>)XML";
    // As the per-console databases write it: one rom on a line, the serial in both places.
    const std::string text = "clrmamepro (\n\tname \"Sony - PlayStation Portable\"\n\tversion \"2024\"\n)\n\n"
        "game (\n\tname \"Pok\xc3\xa9mon \\\"Special\\\" Edition (Europe) (En,Fr)\"\n\tregion \"Europe\"\n"
        "\tserial \"ULES-00001\"\n"
        "\trom ( name \"Pok\xc3\xa9mon \\\"Special\\\" Edition (Europe) (En,Fr).iso\" size 100000 crc 0A1B2C3D "
        "md5 00112233445566778899AABBCCDDEEFF sha1 0000000000000000000000000000000000000001 serial \"ULES-00001\" )\n)\n\n"
        "game (\n\tname \"No Size\"\n\trom ( name \"x.iso\" crc 11111111 )\n)\n\n"
        "game (\n\tname \"Tom Clancy's Game - Part (2) (USA)\"\n\tserial \"SLUS-20946, SLUS-20946GH\"\n"
        "\trom ( name \"Tom Clancy's Game - Part (2) (USA).iso\" size 2048 crc abc )\n"
        "\trom ( name \"Tom Clancy's Game - Part (2) (USA).cue\" size 77 crc 12345678 )\n)\n";
    // Hand-kept and tool-written variants: a byte order mark and CRLF, rom
    // blocks over several lines, unknown keys and blocks (nested ones too),
    // words left unquoted, a header after the games.
    const std::string other = "\xEF\xBB\xBFgame (\r\n  name \"Pok\xc3\xa9mon \\\"Special\\\" Edition (Europe) (En,Fr)\"\r\n"
        "  release ( name \"x\" region EUR extra ( a ( b c ) d e ) )\r\n"
        "  rom (\r\n    name \"Pok\xc3\xa9mon \\\"Special\\\" Edition (Europe) (En,Fr).iso\"\r\n    size \"100000\"\r\n"
        "    crc 0a1b2c3d\r\n    md5 00112233445566778899aabbccddeeff\r\n"
        "    sha1 0000000000000000000000000000000000000001\r\n    flags verified\r\n    serial ULES-00001\r\n  )\r\n)\r\n"
        "emulator ( name \"some player\" )\r\n"
        "game ( name \"Tom Clancy's Game - Part (2) (USA)\" serial \"SLUS-20946, SLUS-20946GH\" "
        "rom ( name \"Tom Clancy's Game - Part (2) (USA).iso\" size 2048 crc ABC ) "
        "rom ( name \"Tom Clancy's Game - Part (2) (USA).cue\" size 77 crc 12345678 ) )\r\n"
        "clrmamepro ( name \"Sony - PlayStation Portable\" )\r\n";
    // The same checks run on each of the three texts. SCOPED_TRACE prints the text of any one that
    // fails.
    for (const std::string* t : {&xml, &text, &other}) {
        SCOPED_TRACE(*t);
        std::string error;
        const auto dat = parse_dat(*t, "psp.dat", error);
        ASSERT_TRUE(dat) << error;
        EXPECT_EQ(dat->name, "Sony - PlayStation Portable");
        std::vector<Rom> got;
        // Only the fields listed in Rom are compared; any other member of DatRom is ignored here.
        for (const DatRom& r : dat->roms) got.push_back({r.game, r.name, r.size, r.crc32, r.md5, r.sha1, r.serial});
        EXPECT_EQ(got, want);
    }
}

TEST(Dat, TextThatIsNoDatIsRefusedWithItsReason) {
    // The message when neither layout is recognised, used by several cases below.
    const std::string neither =
        "ps2.dat is not a DAT file: it is neither Logiqx XML (<datafile>) nor clrmamepro text (game ( ... ))";
    // The prefix of every clrmamepro syntax error; each such case appends the line number and what
    // was expected or found.
    const std::string cmp = "ps2.dat is not a DAT file: clrmamepro text, ";
    // "game (" followed by 40 levels of " a (", more than the 32 nested blocks the parser accepts.
    // The error names the block that crossed the limit.
    std::string deep = "game ( name \"x\"";
    for (int i = 0; i < 40; ++i) deep += " a (";
    // The last case builds a 19-byte string whose final byte is a NUL, since a string literal
    // alone would stop before it. The NUL is read as a word, so the error quotes it.
    struct Case {
        std::string text;
        std::string says;  // the whole message, or its start when it ends in "..."
    } cases[] = {
        {"", neither},
        {"this is not xml <", neither},
        {"game name \"x\"", neither},
        {"\x89PNG\r\n\x1a\n", neither},
        {"<datafile><game", "ps2.dat is not a DAT file: XML error at byte ..."},
        {"<other><game><rom size=\"1\" crc=\"1\"/></game></other>", "ps2.dat is not a DAT file: XML whose root is <other>: "
                                                                    "it is neither Logiqx XML (<datafile>) nor clrmamepro text (game ( ... ))"},
        {"<datafile><game name=\"x\"/></datafile>", "ps2.dat holds no rom entry (<datafile>..."},
        {"clrmamepro ( name \"x\" )\ngame ( name \"g\" )\n", "ps2.dat holds no rom entry (game ( rom ( ..."},
        {"clrmamepro ( name \"x\" )\ngame (\n name \"g\"\n rom ( name \"g.iso\" size 1 crc 1 )\n",
         cmp + "line 5: expected ')' closing 'game (' of line 2, found the end of the file"},
        {"game (\n name \"g\n rom ( name \"g.iso\" size 1 crc 1 )\n)\n", cmp + "line 2: a quoted text is not closed on its line"},
        {"game ( name )", cmp + "line 1: expected a value after 'name', found ')'"},
        {"game ( name \"g\" rom ( size 1 crc 1 ) )\n\nfoo bar", cmp + "line 3: expected '(' after 'foo', found 'bar'"},
        {"game ( name \"g\" ( rom ) )", cmp + "line 1: expected a key in 'game (', found '('"},
        {"game ( name \"g\" )\n)", cmp + "line 2: expected a block's name (clrmamepro, game), found ')'"},
        {deep, cmp + "line 1: 'a (' is nested deeper than 32 blocks"},
        // A NUL byte is a word's like any other (once read as the end of one, for ever).
        {std::string("game ( name \"g\" )\n\0", 19), cmp + "line 2: expected '(' after '" + std::string(1, '\0') +
                                                         "', found the end of the file"},
    };
    // Every case must fail. A message ending in "..." is compared as a prefix through rfind at
    // position 0; any other message must match exactly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(parse_dat(c.text, "ps2.dat", error));
        if (c.says.ends_with("..."))
            EXPECT_EQ(error.rfind(c.says.substr(0, c.says.size() - 3), 0), 0u) << error;
        else
            EXPECT_EQ(error, c.says);
    }
    std::string error;
    // load_dat reads the file itself, and a read failure reports the path with the system's error
    // text.
    EXPECT_FALSE(load_dat("/nonexistent/ps2.dat", error));
    EXPECT_EQ(error, "Error reading /nonexistent/ps2.dat: No such file or directory");
}

// One disc sold under several serials, or a revision listed twice: every game
// with the hashes, the one whose serial is the disc's own game id first.
TEST(Dat, EveryGameOfOneHashTheDiscsSerialFirst) {
    // A and C give the serial on the game, B on its rom as a two-item list. C's serial is
    // lowercase with '_' and it has two roms of the same CRC. Other shares a serial with B but has
    // a different CRC, so it never matches.
    const std::string text = "clrmamepro ( name \"ps2\" )\n"
        "game ( name \"A (USA)\" serial \"SLUS-20001\" rom ( name \"a.iso\" size 4 crc 11111111 ) )\n"
        "game ( name \"B (USA)\" rom ( name \"b.iso\" size 4 crc 11111111 serial \"SLUS-20946, SLUS-20946GH\" ) )\n"
        "game ( name \"Other (USA)\" serial \"SLUS-20946\" rom ( name \"o.iso\" size 4 crc 22222222 ) )\n"
        "game ( name \"C (USA)\" serial \"slus_20002\" rom ( name \"c.iso\" size 4 crc 11111111 )"
        " rom ( name \"c2.iso\" size 4 crc 11111111 ) )\n";
    std::string error;
    const auto dat = parse_dat(text, "ps2.dat", error);
    ASSERT_TRUE(dat) << error;
    // Only size and CRC are given; the empty MD5 and SHA-1 do not stop a match because these roms
    // list neither.
    const ContentHashes h{4, "11111111", "", ""};
    // With no game id, or one matching no serial, the games keep the DAT's order. A serial equal
    // to the game id after ignoring case and '-' or '_' moves its game to the front. A mere prefix
    // does not count, and a game with two matching roms is named once.
    struct Case {
        std::optional<std::string> game_id;
        std::vector<std::string> games;
    } cases[] = {
        {std::nullopt, {"A (USA)", "B (USA)", "C (USA)"}},         // the DAT's order; C once for its two roms
        {"SLUS-20946", {"B (USA)", "A (USA)", "C (USA)"}},         // one serial of a list
        {"SLUS_20946", {"B (USA)", "A (USA)", "C (USA)"}},         // '_' against '-'
        {"SLUS-20002", {"C (USA)", "A (USA)", "B (USA)"}},         // case and '_' in the DAT
        {"slus20946gh", {"B (USA)", "A (USA)", "C (USA)"}},
        {"SLUS-2094", {"A (USA)", "B (USA)", "C (USA)"}},          // a prefix is not the serial
        {"SLES-50000", {"A (USA)", "B (USA)", "C (USA)"}},
        {"", {"A (USA)", "B (USA)", "C (USA)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game_id.value_or("(none)"));
        std::vector<std::string> games;
        // find_roms returns pointers to the DAT's roms, here reduced to their game names for
        // comparison.
        for (const DatRom* rom : find_roms(*dat, h, c.game_id)) games.push_back(rom->game);
        EXPECT_EQ(games, c.games);
    }
    // With no rom of these hashes the result is empty, whatever the serial.
    EXPECT_TRUE(find_roms(*dat, {4, "33333333", "", ""}, "SLUS-20946").empty());
}

// Given for every input of a run, a DAT is read once for each state of its file.
TEST(Dat, ReadOnceForEachStateOfTheFile) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "ps2.dat";
    // Builds a one-game DAT whose game name ends in `crc` and whose CRC is that character eight
    // times. '1' and '2' give texts of equal length.
    auto game = [](char crc) {
        return "game ( name \"G" + std::string(1, crc) + "\" rom ( name \"g.iso\" size 4 crc " + std::string(8, crc) + " ) )\n";
    };
    test::write_text(path, game('1'));
    std::string error;
    // cached_dat returns a shared pointer to the parsed file. Asking again for an unchanged file
    // yields the very same object, which is what the pointer comparison on the next line checks.
    const std::shared_ptr<const DatFile> first = cached_dat(path.string(), error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(cached_dat(path.string(), error), first);
    // Written again at once with as many bytes, and its time put back: the content tells.
    struct stat before {};
    // The file's times are kept so they can be restored after the rewrite. Size and modification
    // time then match the cached state, and only a change in the content remains.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    test::write_text(path, game('2'));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // utimensat with flags 0 sets access and modification times from the array, following
    // symlinks.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const std::shared_ptr<const DatFile> second = cached_dat(path.string(), error);
    ASSERT_TRUE(second) << error;
    // The new game name shows that the file was parsed again rather than served from the cache.
    EXPECT_EQ(second->roms.at(0).game, "G2");
    EXPECT_EQ(cached_dat(path.string(), error), second);
    // A file that became damaged is refused, not answered from before.
    test::write_text(path, "game ( name \"G3\"");
    // A cached DAT is not returned once the file no longer parses; the call fails with the parse
    // error naming the path.
    EXPECT_FALSE(cached_dat(path.string(), error));
    EXPECT_EQ(error, path.string() + " is not a DAT file: clrmamepro text, line 1: expected ')' closing 'game (' of "
                                     "line 1, found the end of the file");
    std::filesystem::remove(path);
    // Once the file is gone the call fails with the read error, not with the earlier result.
    EXPECT_FALSE(cached_dat(path.string(), error));
    EXPECT_EQ(error, "Error reading " + path.string() + ": No such file or directory");
}

// boot2_file takes the name between "cdrom0:\" and ";1" on the BOOT2 line, with or without spaces
// around '=' and with either line ending. game_id_from_boot_file turns "SLUS_209.46" into
// "SLUS-20946" by making '_' a '-' and dropping the dot.
TEST(DiscId, Boot2LineOfSystemCnf) {
    struct Case {
        std::string text;
        std::optional<std::string> file;
        std::string id;
    } cases[] = {
        {"BOOT2 = cdrom0:\\SLUS_209.46;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n", "SLUS_209.46", "SLUS-20946"},
        {"VER=1.01\nBOOT2=cdrom0:\\SCES_503.60;1\n", "SCES_503.60", "SCES-50360"},
        {"BOOT = cdrom:\\SLUS_005.94;1\n", std::nullopt, ""},  // a PS1 disc has no BOOT2
    };
    for (const Case& c : cases) {
        // A text with only a BOOT line (no BOOT2) gives no file, so no game id is asked of it.
        EXPECT_EQ(boot2_file(c.text), c.file) << c.text;
        if (c.file) {
            EXPECT_EQ(game_id_from_boot_file(*c.file), c.id);
        }
    }
}

using test::make_sfo;

TEST(DiscId, ParamSfoEntriesAndDamagedTables) {
    // The trailing 3 is given to make_sfo besides the three text entries; the parse below returns
    // it as the text "3" under PARENTAL_LEVEL.
    const Bytes sfo = make_sfo({{"DISC_ID", "ULUS10041"}, {"TITLE", "Some PSP Game"}, {"CATEGORY", "UG"}}, 3);
    const auto entries = parse_param_sfo(sfo.data(), sfo.size());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->at("DISC_ID"), "ULUS10041");
    EXPECT_EQ(entries->at("TITLE"), "Some PSP Game");
    EXPECT_EQ(entries->at("PARENTAL_LEVEL"), "3");

    // Ten bytes cannot hold the table's header, so the parse fails rather than reading past them.
    EXPECT_FALSE(parse_param_sfo(sfo.data(), 10));
    Bytes wrong = sfo;
    wrong[1] = 'X';
    // Changing byte 1 breaks the file's leading signature, and the whole table is refused.
    EXPECT_FALSE(parse_param_sfo(wrong.data(), wrong.size()));
    Bytes past = sfo;
    put_u32_le(past.data() + 20 + 12, 0xFFFFFF00);  // the first value far past the end
    // One bad offset refuses the whole table rather than returning the entries that did fit.
    EXPECT_FALSE(parse_param_sfo(past.data(), past.size()));
    Bytes many = sfo;
    put_u32_le(many.data() + 16, 0x10000000);  // more entries than bytes
    // An entry count far larger than the buffer could hold is refused before any entries are read.
    EXPECT_FALSE(parse_param_sfo(many.data(), many.size()));
}

// ---------------------------------------------------------------------------
// Images of every format and disc kind, the compressed ones laid out here
// with zlib from the formats' layouts (not by our writers).

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::json_lines;

// Raw MODE2/2352: sync, BCD address, mode 2, the Form 1 subheader twice, the
// user data, then EDC and ECC (left zero: readers take the user data only).
Bytes make_bin(const Bytes& iso) {
    // Only whole 2048-byte sectors are converted; a shorter tail of `iso` is dropped.
    Bytes bin;
    for (std::size_t at = 0; at + kSectorSize <= iso.size(); at += kSectorSize) {
        std::uint8_t raw[kRawSectorSize] = {};
        // Bytes 1 to 10 are 0xFF, with bytes 0 and 11 left zero, which forms the 12-byte sync
        // pattern.
        std::fill(raw + 1, raw + 11, 0xFF);
        // The address counts from 150 frames (two seconds at 75 frames a second), so sector 0 is
        // 00:02:00. Sector 4500 gives 4650 frames: minute 1, second 2, frame 0.
        const std::uint32_t frames = static_cast<std::uint32_t>(at / kSectorSize) + 150;
        // BCD writes each decimal digit in a nibble, so 59 becomes 0x59.
        auto bcd = [](std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); };
        raw[12] = bcd(frames / 75 / 60);
        raw[13] = bcd(frames / 75 % 60);
        raw[14] = bcd(frames % 75);
        raw[15] = 2;
        // The submode byte of both subheader copies, at 18 and 22 after the mode byte at 15.
        raw[18] = raw[22] = 8;
        std::copy_n(iso.data() + at, kSectorSize, raw + 24);
        bin.insert(bin.end(), raw, raw + kRawSectorSize);
    }
    return bin;
}

// One compressed test file together with a record of each of its blocks or frames, in order, used
// to aim damage at a chosen unit and to predict the counts info reports.
struct Built {
    Bytes file;
    std::vector<std::uint64_t> starts;  // where each unit's stored data begin
    std::vector<bool> stored;           // kept as it is
    std::vector<char> method;           // 's' stored, 'd' deflate, 'l' LZ4, 'z' zlib
    // Counts units whose method letter is `m`; stored_count is the 's' case.
    std::uint64_t stored_count() const { return count('s'); }
    std::uint64_t count(char m) const { return static_cast<std::uint64_t>(std::count(method.begin(), method.end(), m)); }
};

// The CSO family from its layout: a 24-byte header, N + 1 index entries
// (N = the blocks, the last one partial), then each block packed on its own.
//   CSO v1 ("CISO", version 1): raw deflate, or the block as it is (bit 31);
//   ZSO ("ZISO", version 1): a raw LZ4 block, or the block as it is (bit 31);
//   CSO v2 ("CISO", version 2): LZ4 (bit 31) and deflate taking turns, an LZ4
//     block first; a block as it is has a stored length of a whole block.
// A block is kept as it is where packing does not make it smaller; such a
// last block is padded with zeros to a whole block, as writers do.
enum class Family { CsoV1, Zso, CsoV2 };
Built make_cso(const Bytes& image, std::uint32_t block = 2048, Family family = Family::CsoV1,
               std::uint32_t header_size = 0) {
    // Blocks round up; a 100000-byte image in 2048-byte blocks gives 49, the last holding 1696
    // bytes.
    const std::size_t blocks = (image.size() + block - 1) / block;
    Built b;
    // The 24-byte header and blocks + 1 index entries come first, zero-filled; the packed data are
    // appended after them.
    b.file.resize(24 + 4 * (blocks + 1));
    std::copy_n(family == Family::Zso ? "ZISO" : "CISO", 4, b.file.data());
    put_u32_le(b.file.data() + 4, header_size);
    // The header is filled in order: magic at 0, the header size field at 4, the image size at 8,
    // the block size at 16 and the version byte at 20. Byte 21 stays zero, which info reports as
    // an index shift of 0.
    put_u64_le(b.file.data() + 8, image.size());
    put_u32_le(b.file.data() + 16, block);
    b.file[20] = family == Family::CsoV2 ? 2 : 1;
    for (std::size_t j = 0; j < blocks; ++j) {
        // Every block is `block` bytes except possibly the last one, which holds what remains.
        const std::size_t n = std::min<std::size_t>(block, image.size() - j * block);
        const std::uint8_t* in = image.data() + j * block;
        const bool lz4 = family == Family::Zso || (family == Family::CsoV2 && j % 2 == 0);
        const Bytes packed = lz4 ? test::lz4_block(in, n) : test::raw_deflate(in, n);
        // A block is kept unpacked when packing saves nothing, which also covers the
        // incompressible file in the test tree.
        const bool raw = packed.size() >= n;
        b.starts.push_back(b.file.size());
        b.stored.push_back(raw);
        b.method.push_back(raw ? 's' : lz4 ? 'l' : 'd');
        // Versions 1 and ZSO mark stored blocks with bit 31; version 2 instead marks LZ4 blocks
        // and leaves stored and deflate blocks unmarked.
        const bool flag = family == Family::CsoV2 ? !raw && lz4 : raw;
        // Each index entry is the byte offset at which the block's data begin, taken before they
        // are appended.
        put_u32_le(b.file.data() + 24 + 4 * j, static_cast<std::uint32_t>(b.file.size()) | (flag ? 0x80000000u : 0));
        if (raw) {
            b.file.insert(b.file.end(), in, in + n);
            // A stored partial last block is zero-filled to a whole block, so its stored length
            // equals the block size.
            b.file.resize(b.file.size() + (block - n));
        } else {
            b.file.insert(b.file.end(), packed.begin(), packed.end());
        }
    }
    // The final entry holds the end of the last block's data, so every block's length is the next
    // entry minus its own.
    put_u32_le(b.file.data() + 24 + 4 * blocks, static_cast<std::uint32_t>(b.file.size()));
    return b;
}

// DAX: a 32-byte header, frame offsets and lengths, the NC table when there
// are areas, then each frame as a zlib stream (compress2), or as it is in an NC area.
Built make_dax(const Bytes& image, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& areas = {}) {
    test::DaxLayout layout;
    layout.areas = areas;
    // Version 1 is written only when there are NC areas, matching the layout's NC table.
    layout.version = areas.empty() ? 0 : 1;
    Built b{test::dax_file(image, layout), {}, {}, {}};
    // DAX frames are 8192 bytes, rounded up; for example, 100000 bytes give 13 frames.
    const std::size_t frames = (image.size() + 8191) / 8192;
    for (std::size_t j = 0; j < frames; ++j) {
        // A frame lies in an NC area when start <= j < start + count; the area {2, 3} covers
        // frames 2, 3 and 4.
        const bool nc = std::any_of(areas.begin(), areas.end(), [&](auto a) { return j >= a.first && j < a.first + a.second; });
        // The frame offset table starts right after the 32-byte header, one 32-bit entry per
        // frame.
        b.starts.push_back(get_u32_le(b.file.data() + 32 + 4 * j));
        b.stored.push_back(nc);
        b.method.push_back(nc ? 's' : 'z');
    }
    return b;
}

// A game tree with an incompressible file (stored blocks) and a compressible one.
void make_tree(const fs::path& tree) {
    fs::create_directories(tree / "DATA");
    test::write_file(tree / "DATA" / "NOISE.BIN", test::pattern(150000, 11));
    std::string text;
    // 4000 short lines drawn from 97 distinct texts, so this file packs well and yields deflated
    // or LZ4 blocks.
    for (int i = 0; i < 4000; ++i) text += "table row " + std::to_string(i % 97) + "\r\n";
    test::write_text(tree / "DATA" / "TABLE.TXT", text);
}

// Every image the tests below read, made once.
struct Images {
    test::TempDir dir;
    fs::path ps2cd, ps2cd_nogap, ps2cd_gap_after, ps2dvd, psp, plain, homebrew, data, bin, cso, dax, zso, cso2, cso16k;
    Bytes ps2_bytes, psp_bytes;
    Built cso_built, dax_built, zso_built, cso2_built, cso16k_built;
    std::uint32_t psp_sectors = 0;

    Images() {
        const fs::path ps2_tree = dir / "ps2tree";
        make_tree(ps2_tree);
        // This BOOT2 line is why the PS2 images read as SLUS-20946 in info and verify.
        test::write_text(ps2_tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_209.46;1\r\nVER = 1.00\r\nVMODE = NTSC\r\n");
        ps2cd = dir / "ps2cd.iso";
        test::make_kind_iso(ps2_tree, ps2cd, test::DiscKind::Cd);
        ps2_bytes = test::read_file(ps2cd);

        // The same disc ripped without its postgap: the volume size counts 150 sectors more.
        ps2cd_nogap = dir / "nogap.iso";
        Bytes nogap = ps2_bytes;
        // The volume size is written in both byte orders, as ISO 9660 keeps it, and now claims 150
        // more sectors than the file holds.
        put_u32_both(nogap.data() + kVolumeSizeOffset, static_cast<std::uint32_t>(nogap.size() / kSectorSize + 150));
        test::write_file(ps2cd_nogap, nogap);
        // A dump whose volume size leaves out the 150 postgap sectors it holds.
        ps2cd_gap_after = dir / "gap_after.iso";
        Bytes gap_after = ps2_bytes;
        // 150 zero sectors are appended while the volume size still counts only the original
        // sectors.
        gap_after.resize(gap_after.size() + 150 * kSectorSize, 0);
        test::write_file(ps2cd_gap_after, gap_after);

        const fs::path dvd_tree = dir / "dvdtree";
        make_tree(dvd_tree);
        // SLES_512.34 gives the game id SLES-51234 expected for the DVD.
        test::write_text(dvd_tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLES_512.34;1\r\nVER = 1.01\r\n");
        ps2dvd = dir / "ps2dvd.iso";
        test::make_kind_iso(dvd_tree, ps2dvd, test::DiscKind::Dvd);

        const fs::path psp_tree = dir / "psptree";
        make_tree(psp_tree);
        fs::create_directories(psp_tree / "PSP_GAME");
        test::write_file(psp_tree / "PSP_GAME" / "PARAM.SFO",
                         make_sfo({{"DISC_ID", "ULUS10041"}, {"TITLE", "Some PSP Game"}, {"CATEGORY", "UG"}}, 3));
        psp = dir / "psp.iso";
        test::make_kind_iso(psp_tree, psp, test::DiscKind::Umd);
        psp_bytes = test::read_file(psp);
        // The whole number of 2048-byte sectors, used for the CSO 16 KiB and comparison checks.
        psp_sectors = static_cast<std::uint32_t>(psp_bytes.size() / kSectorSize);

        plain = dir / "plain.iso";
        test::make_iso(ps2_tree, plain, false);
        homebrew = dir / "homebrew.iso";
        test::make_pc_mastered_iso(homebrew);
        data = dir / "data.iso";
        test::make_pc_mastered_iso(data, false);

        bin = dir / "ps2cd.bin";
        test::write_file(bin, make_bin(ps2_bytes));
        cso_built = make_cso(psp_bytes);
        cso = dir / "psp.cso";
        test::write_file(cso, cso_built.file);
        // DAX frames 2 to 4 are kept unpacked in one NC area.
        dax_built = make_dax(psp_bytes, {{2, 3}});
        dax = dir / "psp.dax";
        test::write_file(dax, dax_built.file);
        // ZSO and CSO version 2 declare a header size of 24. Version 2 requires it, as a damage
        // case with 0 shows.
        zso_built = make_cso(psp_bytes, 2048, Family::Zso, 24);
        zso = dir / "psp.zso";
        test::write_file(zso, zso_built.file);
        cso2_built = make_cso(psp_bytes, 2048, Family::CsoV2, 24);
        cso2 = dir / "v2.cso";
        test::write_file(cso2, cso2_built.file);
        // The construction checks that version 2 alternation really produced every method, so the
        // counts compared later are not all zero.
        EXPECT_EQ(cso2_built.method[0], 'l');
        EXPECT_GT(cso2_built.count('d'), 0u);
        EXPECT_GT(cso2_built.count('s'), 0u);
        // 16 KiB blocks over an image that is not a whole number of them.
        EXPECT_NE(psp_bytes.size() % 16384, 0u);
        cso16k_built = make_cso(psp_bytes, 16384, Family::CsoV1, 24);
        cso16k = dir / "16k.cso";
        test::write_file(cso16k, cso16k_built.file);
    }

    // A copy of `bytes` under `name`, changed by `edit`.
    fs::path variant(const std::string& name, Bytes bytes, const std::function<void(Bytes&)>& edit) const {
        edit(bytes);
        test::write_file(dir / name, bytes);
        return dir / name;
    }
};

const Images& images() {
    // Built on the first call and shared by every test in the process; initialising a
    // function-local static is thread-safe in C++11.
    static const Images made;
    return made;
}

using test::cli;
using test::CliResult;

// ---------------------------------------------------------------------------
// info

TEST(Info, EveryFormatAndDiscKindAndDamage) {
    // The expected numbers are taken from the images themselves, so the checks follow whatever
    // sizes make_tree yields.
    const Images& im = images();
    const std::uint32_t ps2_sectors = static_cast<std::uint32_t>(im.ps2_bytes.size() / kSectorSize);
    const Built& cso = im.cso_built;
    const Built& dax = im.dax_built;
    // The loop after this finds the first index from 1 at which this block and the next are both
    // packed. Rewriting entry packed + 1 or cutting the file inside block `packed` then yields a
    // damage report naming that block.
    const std::size_t cso_blocks = cso.stored.size();
    // A deflated block with a block after it: the index entries to damage.
    std::size_t packed = 1;
    while (cso.stored[packed] || cso.stored[packed + 1]) ++packed;
    const std::size_t dax_frames = dax.stored.size();

    // Only the keys in `expected` are checked. The CSO ratio is file size over image size, rounded
    // to four decimals as info reports it.
    struct Case {
        std::string name;
        fs::path file;
        Json expected;       // fields that must read so
        std::string damage;  // the start of the damage text after the path; empty: none
    } cases[] = {
        {"PS2 CD", im.ps2cd,
         {{"format", "ISO"}, {"disc", "PS2 CD"}, {"game_id", "SLUS-20946"}, {"file_size", im.ps2_bytes.size()},
          {"image_size", im.ps2_bytes.size()}, {"sectors", ps2_sectors}, {"volume_sectors", ps2_sectors},
          {"postgap", "present"}},
         ""},
        {"PS2 CD without postgap", im.ps2cd_nogap,
         {{"disc", "PS2 CD"}, {"sectors", ps2_sectors}, {"volume_sectors", ps2_sectors + 150}, {"postgap", "missing"}},
         ""},
        {"PS2 CD holding the postgap past its volume size", im.ps2cd_gap_after,
         {{"disc", "PS2 CD"}, {"sectors", ps2_sectors + 150}, {"volume_sectors", ps2_sectors}, {"postgap", "present"}},
         ""},
        {"PS2 DVD", im.ps2dvd, {{"format", "ISO"}, {"disc", "PS2 DVD"}, {"game_id", "SLES-51234"}, {"postgap", "present"}}, ""},
        {"PSP UMD", im.psp,
         {{"format", "ISO"}, {"disc", "PSP UMD"}, {"game_id", "ULUS10041"}, {"title", "Some PSP Game"},
          {"postgap", "not needed"}},
         ""},
        // No console's marks in the descriptor: the disc's files say what it is.
        {"a BOOT2 line in SYSTEM.CNF", im.plain,
         {{"format", "ISO"}, {"disc", "PS2 DVD"}, {"game_id", "SLUS-20946"}, {"postgap", "present"}}, ""},
        {"PSP homebrew mastered on a PC", im.homebrew,
         {{"format", "ISO"}, {"disc", "PSP UMD"}, {"game_id", "ULJM05000"}, {"title", "Homebrew"}, {"postgap", "not needed"}},
         ""},
        {"no console's marks or files", im.data, {{"format", "ISO"}, {"disc", "unknown"}, {"postgap", "unknown"}}, ""},
        {"BIN", im.bin,
         {{"format", "BIN"}, {"disc", "PS2 CD"}, {"game_id", "SLUS-20946"},
          {"file_size", std::uint64_t{ps2_sectors} * kRawSectorSize}, {"image_size", im.ps2_bytes.size()},
          {"postgap", "present"}},
         ""},
        {"CSO", im.cso,
         {{"format", "CSO"}, {"disc", "PSP UMD"}, {"game_id", "ULUS10041"}, {"title", "Some PSP Game"},
          {"header_size", 0}, {"version", 1}, {"block_size", 2048}, {"index_shift", 0},
          {"total_bytes", im.psp_bytes.size()}, {"blocks", cso_blocks}, {"stored_blocks", cso.stored_count()},
          {"deflate_blocks", cso_blocks - cso.stored_count()}, {"lz4_blocks", 0},
          {"ratio", std::round(double(cso.file.size()) / double(im.psp_bytes.size()) * 10000) / 10000}},
         ""},
        {"DAX", im.dax,
         {{"format", "DAX"}, {"disc", "PSP UMD"}, {"game_id", "ULUS10041"}, {"version", 1},
          {"total_bytes", im.psp_bytes.size()}, {"frames", dax_frames}, {"nc_areas", 1},
          {"nc_area_list", Json::array({{{"start", 2}, {"count", 3}}})}, {"nc_frames", 3}},
         ""},
        {"ZSO", im.zso,
         {{"format", "ZSO"}, {"disc", "PSP UMD"}, {"game_id", "ULUS10041"}, {"header_size", 24}, {"version", 1},
          {"block_size", 2048}, {"blocks", im.zso_built.method.size()}, {"stored_blocks", im.zso_built.count('s')},
          {"deflate_blocks", 0}, {"lz4_blocks", im.zso_built.count('l')}, {"image_size", im.psp_bytes.size()}},
         ""},
        {"CSO version 2, LZ4 and deflate", im.cso2,
         {{"format", "CSO"}, {"disc", "PSP UMD"}, {"game_id", "ULUS10041"}, {"header_size", 24}, {"version", 2},
          {"stored_blocks", im.cso2_built.count('s')}, {"deflate_blocks", im.cso2_built.count('d')},
          {"lz4_blocks", im.cso2_built.count('l')}, {"image_size", im.psp_bytes.size()}},
         ""},
        {"CSO of 16 KiB blocks, the last one partial", im.cso16k,
         {{"format", "CSO"}, {"disc", "PSP UMD"}, {"block_size", 16384},
          {"blocks", (im.psp_bytes.size() + 16383) / 16384}, {"image_size", im.psp_bytes.size()},
          {"sectors", im.psp_sectors}, {"total_bytes", im.psp_bytes.size()}},
         ""},
        {"ZSO of version 2", im.variant("v2.zso", im.zso_built.file, [](Bytes& b) { b[20] = 2; }),
         {{"format", "ZSO"}, {"version", 2}}, "ZSO version 2 is not supported (only version 1 is)"},
        {"CSO of version 3", im.variant("v3.cso", cso.file, [](Bytes& b) { b[20] = 3; }),
         {{"format", "CSO"}, {"version", 3}}, "CSO version 3 is not supported (versions 0 to 2 are)"},
        {"CSO version 2 with a header size of 0", im.variant("head.cso", im.cso2_built.file, [](Bytes& b) { b[4] = 0; }),
         {{"format", "CSO"}, {"header_size", 0}},
         "a header field is out of range: header size 0 in a version 2 file, which needs 24"},
        {"CSO with a block size not a power of two",
         im.variant("3000.cso", cso.file, [](Bytes& b) { put_u32_le(b.data() + 16, 3000); }),
         {{"format", "CSO"}, {"block_size", 3000}}, "a header field is out of range: block size 3000"},
        {"CSO whose index goes backwards",
         im.variant("backwards.cso", cso.file,
                    [&](Bytes& b) {
                        // Entry packed + 1 is set 16 bytes before block `packed` starts, so its
                        // computed length goes negative and the message gives the 16.
                        put_u32_le(b.data() + 24 + 4 * (packed + 1), static_cast<std::uint32_t>(cso.starts[packed] - 16));
                    }),
         {{"format", "CSO"}, {"block_size", 2048}, {"blocks", cso_blocks}},
         "block " + std::to_string(packed) + ": the index goes backwards (the next block starts 16 bytes before this one)"},
        {"CSO cut short",
         im.variant("short.cso", cso.file, [&](Bytes& b) { b.resize(cso.starts[packed] + 4); }),
         {{"format", "CSO"}}, "block " + std::to_string(packed) + ": its stored data reach past the end of the file"},
        {"CSO with a block size out of range",
         im.variant("blocksize.cso", cso.file, [](Bytes& b) { put_u32_le(b.data() + 16, 0x7FFFFFFF); }),
         {{"format", "CSO"}, {"block_size", 0x7FFFFFFF}}, "a header field is out of range: block size 2147483647"},
        {"CSO whose index does not fit the file",
         im.variant("total.cso", cso.file, [](Bytes& b) { put_u64_le(b.data() + 8, std::uint64_t{1} << 40); }),
         {{"format", "CSO"}}, "the index reaches past the end of the file"},
        {"DAX with too many NC areas",
         im.variant("areas.dax", dax.file, [](Bytes& b) { put_u32_le(b.data() + 12, 193); }),
         {{"format", "DAX"}, {"nc_areas", 193}}, "a header field is out of range: NC area count 193 is above 192"},
        {"DAX of an unknown version",
         im.variant("version.dax", dax.file, [](Bytes& b) { put_u32_le(b.data() + 8, 7); }),
         {{"format", "DAX"}, {"version", 7}}, "DAX version 7 is not supported"},
        {"DAX whose tables do not fit the file",
         im.variant("tables.dax", dax.file, [](Bytes& b) { put_u32_le(b.data() + 4, 0xFFFFFF00u); }),
         {{"format", "DAX"}, {"total_bytes", 0xFFFFFF00u}}, "the frame tables reach past the end of the file"},
        {"DAX frame claiming too many bytes",
         im.variant("long.dax", dax.file, [&](Bytes& b) { put_u16_le(b.data() + 32 + 4 * dax_frames + 2 * 6, 10000); }),
         {{"format", "DAX"}}, "frame 6: stored length 10000 is out of range"},
        {"DAX frame past the end",
         im.variant("past.dax", dax.file,
                    [&](Bytes& b) { put_u32_le(b.data() + 32 + 4 * 7, static_cast<std::uint32_t>(b.size() - 10)); }),
         {{"format", "DAX"}}, "frame 7: its stored data reach past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The --json output has one object per input line, and damaged files still produce their
        // object.
        const CliResult r = cli({"info", "--json", c.file.string()});
        const std::vector<Json> objects = json_lines(r.out);
        ASSERT_EQ(objects.size(), 1u) << r.out << r.err;
        const Json& info = objects[0];
        EXPECT_EQ(info["file"], c.file.string());
        // A missing key reads as null, so an absent field fails the comparison rather than being
        // skipped.
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(info[key], value) << key;
        if (c.damage.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(info.contains("damage")) << info.dump();
        } else {
            // Damage text starts with the path, then ": ", then the reason. The exit status
            // becomes 1, and the same text begins standard error.
            const std::string text = c.file.string() + ": " + c.damage;
            EXPECT_EQ(r.status, 1);
            ASSERT_TRUE(info.contains("damage")) << info.dump();
            EXPECT_EQ(info["damage"].get<std::string>().rfind(text, 0), 0u) << info["damage"];
            EXPECT_EQ(r.err.rfind(text, 0), 0u) << r.err;  // the failure names the file and what is wrong
        }
    }
}

TEST(Info, OneLinePerFieldAndOnlyResultsOnStandardOutput) {
    const Images& im = images();
    // Two inputs are given, so the output holds two blocks of "key: value" lines, the ISO's first.
    const CliResult r = cli({"info", im.psp.string(), im.cso.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = test::text_lines(r.out);
    EXPECT_EQ(lines[0], "file: " + im.psp.string());
    EXPECT_EQ(lines[1], "format: ISO");
    EXPECT_EQ(lines[2], "disc: PSP UMD");
    EXPECT_EQ(lines[3], "game_id: ULUS10041");
    EXPECT_EQ(lines[4], "title: Some PSP Game");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "file: " + im.cso.string()), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "blocks: " + std::to_string(im.cso_built.stored.size())), lines.end());
    // Every line on standard output is a field; nothing else is printed there.
    for (const std::string& line : lines) EXPECT_NE(line.find(": "), std::string::npos) << line;
    // The done texts, each naming its input, and the summary stay off standard output.
    EXPECT_EQ(r.err, im.psp.string() + ": Image information done\n" + im.cso.string() +
                         ": Image information done\n2 done, 0 failed\n");

    const CliResult missing = cli({"info", (im.dir / "nothing.iso").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // A file that cannot be opened writes nothing to standard output and exits with 1.
    EXPECT_EQ(missing.err, "Error opening " + (im.dir / "nothing.iso").string() + ": No such file or directory\n");
}

TEST(Info, AnImlWithItsSystemAreaFileAndMissingSources) {
    test::TempDir dir;
    const fs::path tree = dir / "files";
    make_tree(tree);
    test::write_text(tree / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SCES_503.60;1\r\n");
    test::make_kind_iso(tree, dir / "game.iso", test::DiscKind::Cd);
    // The trailing slash is part of the path handed to --iml-path, which the IML's relative source
    // names are joined to.
    const std::string path_text = tree.string() + "/";
    // Sources relative to the game folder; info is told where it is, as redisc is.
    auto made = test::run_command(iso2iml, dir, "game.iso",
                                  [&](RecordingView& v) { v.save_path = (dir / "game.iml").string(); });
    // The IML and its .ims system area file are written beside game.iso before any source is
    // removed.
    ASSERT_EQ(made.outcome, Outcome::Completed) << (made.view.messages.empty() ? "" : made.view.messages.back());
    // Removed after the IML was made, so one listed source is missing when info reads it.
    fs::remove(tree / "DATA" / "TABLE.TXT");

    const CliResult r = cli({"info", "--json", "--iml-path", path_text, (dir / "game.iml").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    const Json& info = objects[0];
    EXPECT_EQ(info["format"], "IML");
    EXPECT_EQ(info["media"], "CD");
    // Four entries are expected: the system area line and the three files of the tree.
    EXPECT_EQ(info["entries"], 4);  // the system area line and three files
    EXPECT_EQ(info["system_area_file"], (dir / "game.ims").string());
    EXPECT_EQ(info["system_area_found"], true);
    EXPECT_EQ(info["disc"], "PS2 CD");
    EXPECT_EQ(info["game_id"], "SCES-50360");
    EXPECT_EQ(info["sources"], 3);
    ASSERT_EQ(info["missing_sources"].size(), 1u) << info.dump();
    // The missing source is reported as written in the IML, with a backslash separator.
    EXPECT_EQ(info["missing_sources"][0], "DATA\\TABLE.TXT");

    // Without its system area file the disc is unknown; the IML is not damaged by that.
    fs::remove(dir / "game.ims");
    // at(0) throws if no object was printed, which fails the test instead of reading nothing.
    const Json alone = json_lines(cli({"info", "--json", "--iml-path", path_text, (dir / "game.iml").string()}).out).at(0);
    EXPECT_EQ(alone["system_area_found"], false);
    // Without its system area file the IML still reads, but no disc kind can be found from it.
    EXPECT_EQ(alone["disc"], "unknown");
}

// ---------------------------------------------------------------------------
// verify

TEST(Verify, HashesOfTheContentOfEveryFormatAsTheLibrariesGiveThem) {
    const Images& im = images();
    struct Case {
        fs::path file;
        Bytes content;  // what databases hash: the ISO, a BIN as itself
    } cases[] = {
        {im.psp, im.psp_bytes}, {im.cso, im.psp_bytes}, {im.dax, im.psp_bytes}, {im.zso, im.psp_bytes},
        {im.cso2, im.psp_bytes}, {im.cso16k, im.psp_bytes},
        {im.ps2cd, im.ps2_bytes}, {im.bin, test::read_file(im.bin)},
    };
    // A compressed image must hash as its uncompressed ISO, while a BIN hashes as its raw
    // 2352-byte sectors.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        const CliResult r = cli({"verify", "--json", c.file.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<Json> objects = json_lines(r.out);
        ASSERT_EQ(objects.size(), 1u) << r.out;
        EXPECT_EQ(objects[0]["size"], c.content.size());
        EXPECT_EQ(objects[0]["crc32"], crc_of(c.content));
        EXPECT_EQ(objects[0]["md5"], hex_digest(c.content, EVP_md5()));
        EXPECT_EQ(objects[0]["sha1"], hex_digest(c.content, EVP_sha1()));
    }
    // Without --json: one line per hash, in the window's log order.
    const CliResult text = cli({"verify", im.cso.string()});
    // Without --json the fields are printed one per line in the order file, format, size, crc32,
    // md5, sha1.
    EXPECT_EQ(text.out, "file: " + im.cso.string() + "\nformat: CSO\nsize: " + std::to_string(im.psp_bytes.size()) +
                            "\ncrc32: " + crc_of(im.psp_bytes) + "\nmd5: " + hex_digest(im.psp_bytes, EVP_md5()) +
                            "\nsha1: " + hex_digest(im.psp_bytes, EVP_sha1()) + "\n");
}

TEST(Verify, ADamagedBlockFailsNamingIt) {
    const Images& im = images();
    struct Case {
        std::string name;
        // A reference into the static images, which outlive the test.
        const Built& built;
        char method;
        std::string says;  // after "<path>: <unit> N: "
    } cases[] = {
        {"bad.cso", im.cso_built, 'd', "the deflate data are damaged ("},
        {"bad.zso", im.zso_built, 'l', "the LZ4 data are damaged ("},
        {"bad.dax", im.dax_built, 'z', "the zlib data are damaged ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The search starts at unit 3 and takes the first unit packed with the case's method. For
        // DAX, frames 2 to 4 are NC, so frame 5 is chosen.
        std::size_t j = 3;
        while (c.built.method[j] != c.method) ++j;
        const fs::path bad = im.variant(c.name, c.built.file, [&](Bytes& b) {
            // Overwriting the first four bytes of the unit's stored data breaks its stream, so
            // decoding fails at that unit.
            std::fill_n(b.begin() + static_cast<long>(c.built.starts[j]), 4, 0xFF);
        });
        const CliResult r = cli({"verify", bad.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // DAX names its units frames; CSO and ZSO name them blocks.
        const std::string unit = c.method == 'z' ? "frame " : "block ";
        EXPECT_EQ(r.err.rfind(bad.string() + ": " + unit + std::to_string(j) + ": " + c.says, 0), 0u) << r.err;
    }
}

TEST(Verify, AgainstAnotherImageOfAnyFormat) {
    const Images& im = images();
    const std::uint64_t sectors = im.psp_sectors;
    // Flips one bit inside sector 40, 77 bytes into it.
    const fs::path changed = im.variant("changed.iso", im.psp_bytes, [](Bytes& b) { b[40 * kSectorSize + 77] ^= 1; });
    // Keeps only the first 100 sectors, so the comparison ends at sector 100 with unequal sector
    // counts.
    const fs::path cut = im.variant("cut.iso", im.psp_bytes, [](Bytes& b) { b.resize(100 * kSectorSize); });
    // The PSP image as raw sectors, unchanged by the edit, to show that BIN compares by its user
    // data.
    const fs::path psp_bin = im.variant("psp.bin", make_bin(im.psp_bytes), [](Bytes&) {});
    struct Case {
        fs::path input, other;
        std::string verdict;  // after "<input>: "
    } cases[] = {
        {im.cso, im.psp, "same content as " + im.psp.string()},
        {im.dax, psp_bin, "same content as " + psp_bin.string()},
        {psp_bin, im.cso, "same content as " + im.cso.string()},
        {im.zso, im.cso2, "same content as " + im.cso2.string()},
        {im.cso16k, changed, "differs from " + changed.string() + " at sector 40"},
        {changed, im.cso, "differs from " + im.cso.string() + " at sector 40"},
        {im.dax, cut, "differs from " + cut.string() + " at sector 100 (" + std::to_string(sectors) +
                          " sectors against 100 sectors)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.string() + " " + c.other.string());
        // A verdict starting with "same" means the inputs match: exit status 0 and no error line.
        const bool same = c.verdict.rfind("same", 0) == 0;
        const CliResult r = cli({"verify", c.input.string(), "--against", c.other.string()});
        EXPECT_EQ(r.status, same ? 0 : 1) << r.err;
        EXPECT_EQ(r.out, c.input.string() + ": " + c.verdict + "\n");
        if (!same) {
            // On a difference standard error carries the same verdict, joined to the path by a
            // space rather than ": ".
            EXPECT_EQ(r.err, c.input.string() + " " + c.verdict + "\n");
        }
        const Json j = json_lines(cli({"verify", "--json", c.input.string(), "--against", c.other.string()}).out).at(0);
        EXPECT_EQ(j["same"], same);
        EXPECT_EQ(j["against"], c.other.string());
        if (!same) {
            // The JSON reports the first differing sector: 40 for the flipped bit and 100 for the
            // cut image.
            EXPECT_EQ(j["first_difference"], c.verdict.find("sector 40") != std::string::npos ? 40 : 100);
        }
    }
}

// A DAT of `games` (name, serial, and each rom's name and bytes) in either layout.
struct DatGame {
    std::string name, serial;
    std::vector<std::pair<std::string, Bytes>> roms;
};
enum class Layout { Xml, Clrmamepro };

std::string dat_text(Layout layout, const std::vector<DatGame>& games) {
    // Both layouts name the DAT "test", which verify reports as dat_name.
    std::string t = layout == Layout::Xml ? "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>test</name></header>\n"
                                          : "clrmamepro (\n\tname \"test\"\n)\n";
    for (const DatGame& g : games) {
        if (layout == Layout::Xml) {
            // A game without a serial gets no serial element, which verify reports as a null
            // serial.
            t += "<game name=\"" + g.name + "\">" + (g.serial.empty() ? "" : "<serial>" + g.serial + "</serial>");
            for (const auto& [name, data] : g.roms)
                t += "<rom name=\"" + name + "\" size=\"" + std::to_string(data.size()) + "\" crc=\"" + crc_of(data) +
                     "\" md5=\"" + hex_digest(data, EVP_md5()) + "\" sha1=\"" + hex_digest(data, EVP_sha1()) + "\"/>";
            t += "</game>\n";
        } else {
            t += "game (\n\tname \"" + g.name + "\"\n" + (g.serial.empty() ? "" : "\tserial \"" + g.serial + "\"\n");
            for (const auto& [name, data] : g.roms)
                t += "\trom ( name \"" + name + "\" size " + std::to_string(data.size()) + " crc " + crc_of(data) +
                     " md5 " + hex_digest(data, EVP_md5()) + " sha1 " + hex_digest(data, EVP_sha1()) + " )\n";
            t += ")\n";
        }
    }
    // Only the XML layout needs a closing tag; the clrmamepro text ends with the last game's ")".
    return layout == Layout::Xml ? t + "</datafile>\n" : t;
}

TEST(Verify, LooksTheGameUpInADat) {
    const Images& im = images();
    // The DAT lists the BIN file's own bytes, so the PS2 disc is found through its BIN and not
    // through its ISO.
    const Bytes bin = test::read_file(im.bin);
    for (const Layout layout : {Layout::Xml, Layout::Clrmamepro}) {
        SCOPED_TRACE(layout == Layout::Xml ? "Logiqx XML" : "clrmamepro");
        // Named .txt: the content tells the layout, not the name.
        const fs::path dat = im.dir / (layout == Layout::Xml ? "games.dat" : "games.txt");
        test::write_text(dat, dat_text(layout, {{"Some PSP Game (USA)", "", {{"Some PSP Game (USA).iso", im.psp_bytes}}},
                                                {"Some PS2 Game (USA)", "", {{"Some PS2 Game (USA).bin", bin}}}}));
        // CSO and DAX both decompress to the PSP ISO, so both find the PSP game.
        const CliResult found = cli({"verify", "--dat", dat.string(), im.cso.string(), im.bin.string(), im.dax.string()});
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_EQ(found.out, im.cso.string() + ": Some PSP Game (USA)\n" + im.bin.string() + ": Some PS2 Game (USA)\n" +
                                 im.dax.string() + ": Some PSP Game (USA)\n");

        // The PS2 ISO is not listed: its BIN is.
        const CliResult none = cli({"verify", "--dat", dat.string(), im.ps2cd.string()});
        EXPECT_EQ(none.status, 1);
        EXPECT_EQ(none.out, im.ps2cd.string() + ": no match\n");
        // No match exits with 1, printing "no match" on standard output and naming the DAT on
        // standard error.
        EXPECT_EQ(none.err, im.ps2cd.string() + ": no match in " + dat.string() + "\n");
        const std::vector<Json> js = json_lines(cli({"verify", "--json", "--dat", dat.string(), im.ps2cd.string(), im.psp.string()}).out);
        ASSERT_EQ(js.size(), 2u);
        // An input with no match still gets its object, with an empty match list.
        EXPECT_EQ(js[0]["dat_matches"], Json::array());
        EXPECT_EQ(js[1]["dat_name"], "test");
        EXPECT_EQ(js[1]["dat_game"], "Some PSP Game (USA)");
        EXPECT_EQ(js[1]["dat_rom"], "Some PSP Game (USA).iso");
        EXPECT_EQ(js[1]["dat_matches"],
                  Json::parse(R"J([{"game":"Some PSP Game (USA)","rom":"Some PSP Game (USA).iso","serial":null}])J"));

        // A name that is not UTF-8 (a DAT saved in Latin-1) is shown, with the
        // bytes it cannot hold replaced, rather than ending the program.
        const fs::path latin1 = im.dir / "latin1.dat";
        // Byte 0xE9 alone is not valid UTF-8 in this name.
        test::write_text(latin1, dat_text(layout, {{"Pok\xe9 Game", "", {{"g.iso", im.psp_bytes}}}}));
        const CliResult named = cli({"verify", "--json", "--dat", latin1.string(), im.psp.string()});
        EXPECT_EQ(named.status, 0) << named.err;
        // The bad byte comes out as U+FFFD, the Unicode replacement character, encoded EF BF BD.
        EXPECT_EQ(json_lines(named.out).at(0)["dat_game"], "Pok\xef\xbf\xbd Game");
    }

    const fs::path dat = im.dir / "bad.dat";
    struct Bad {
        std::string text;
        std::string says;
    } bads[] = {
        {"not xml <", dat.string() + " is not a DAT file: it is neither Logiqx XML (<datafile>) nor clrmamepro text"},
        {"<datafile><game name=\"x\"/></datafile>", dat.string() + " holds no rom entry"},
        {"clrmamepro ( name \"x\" )\ngame ( name \"x\"\n", dat.string() + " is not a DAT file: clrmamepro text, line 3: "
                                                                      "expected ')' closing 'game (' of line 2"},
    };
    // A DAT that cannot be read or holds no rom ends the run with status 1 before any image is
    // reported.
    for (const Bad& b : bads) {
        test::write_text(dat, b.text);
        const CliResult r = cli({"verify", "--dat", dat.string(), im.psp.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(b.says, 0), 0u) << r.err;
    }
}

// The same disc sold under several serials: every game is named, the one
// whose serial the disc gives (PARAM.SFO's DISC_ID, SYSTEM.CNF's boot file) first.
TEST(Verify, NamesEveryGameOfTheHashesTheDiscsOwnFirst) {
    const Images& im = images();
    const Bytes& psp = im.psp_bytes;  // ULUS10041
    const Bytes& ps2 = im.ps2_bytes;  // SLUS_209.46
    for (const Layout layout : {Layout::Xml, Layout::Clrmamepro}) {
        SCOPED_TRACE(layout == Layout::Xml ? "Logiqx XML" : "clrmamepro");
        const fs::path dat = im.dir / "shared.dat";
        // Two PSP games carry serials and one carries none. ULUS-10041 matches the disc's
        // ULUS10041 when '-' is ignored, and SLUS_20946 matches the PS2 game id with '_' against
        // '-'.
        test::write_text(dat, dat_text(layout, {{"PSP Game (USA)", "ULUS-10040", {{"a.iso", psp}}},
                                                {"PSP Game (USA) (Rev 1)", "ULUS-10041", {{"b.iso", psp}}},
                                                {"PSP Game (Canada)", "", {{"c.iso", psp}}},
                                                {"PS2 Game (USA)", "SLUS-20945", {{"d.iso", ps2}}},
                                                {"PS2 Game (USA) (Greatest Hits)", "SLUS_20946", {{"e.iso", ps2}}}}));
        // With two jobs the inputs are processed in parallel, yet each input's lines stay
        // together.
        const CliResult r = cli({"verify", "--jobs", "2", "--dat", dat.string(), im.cso.string(), im.ps2cd.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        // Each input's lines come together; two jobs finish in either order.
        const std::string psp_lines = im.cso.string() + ": PSP Game (USA) (Rev 1)\n" + im.cso.string() +
                                      ": also listed as PSP Game (USA)\n" + im.cso.string() +
                                      ": also listed as PSP Game (Canada)\n";
        const std::string ps2_lines = im.ps2cd.string() + ": PS2 Game (USA) (Greatest Hits)\n" + im.ps2cd.string() +
                                      ": also listed as PS2 Game (USA)\n";
        // Either order of the two inputs is accepted, since the jobs may finish either way.
        EXPECT_TRUE(r.out == psp_lines + ps2_lines || r.out == ps2_lines + psp_lines) << r.out;
        const Json j = json_lines(cli({"verify", "--json", "--dat", dat.string(), im.cso.string()}).out).at(0);
        EXPECT_EQ(j["dat_game"], "PSP Game (USA) (Rev 1)");
        EXPECT_EQ(j["dat_rom"], "b.iso");
        // dat_matches lists every game of the hashes: the disc's own serial first, then the rest
        // in DAT order.
        EXPECT_EQ(j["dat_matches"], Json::parse(R"J([{"game":"PSP Game (USA) (Rev 1)","rom":"b.iso","serial":"ULUS-10041"},
                                                    {"game":"PSP Game (USA)","rom":"a.iso","serial":"ULUS-10040"},
                                                    {"game":"PSP Game (Canada)","rom":"c.iso","serial":null}])J"));
    }
}

TEST(Verify, OptionsBelongToTheirCommands) {
    const std::string iso = images().psp.string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"info", iso, "--against", iso}, "--against is an option of verify"},
        {{"info", iso, "--dat", "x.dat"}, "--dat is an option of verify"},
        {{"iso2cso", iso, "--json"}, "--json is an option of info, verify and check"},
        {{"info", iso, "--verify"}, "--verify is an option of iso2bin, bin2iso, iso2cso, cso2iso, iso2dax, dax2iso, "
                                    "iso2zso, zso2iso, convert, iso2chd, chd2iso and bin2chd, not of info"},
        {{"iso2iml", iso, "--verify"}, ", not of iso2iml"},
        {{"verify", iso, "--against"}, "--against takes an image file"},
    };
    // Misused options are a usage error with status 2; the expected text must appear somewhere in
    // standard error.
    for (const Case& c : cases) {
        const CliResult r = cli(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST(Verify, QuittingStopsThePass) {
    test::TempDir dir;
    test::write_file(dir / "psp.cso", images().cso_built.file);
    // The view asks to quit after one pump of its event loop, which stops the pass before any hash
    // is logged.
    auto r = test::run_command(verify, dir, "psp.cso", [](RecordingView& v) { v.quit_after_pumps = 1; });
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    EXPECT_TRUE(r.view.log.empty());
    // After cancelling, the Browse control is enabled again.
    EXPECT_TRUE(r.view.enabled_state(Control::Browse));
}

// ---------------------------------------------------------------------------
// --verify: the converting commands check their output before it takes its name

// A view whose answer to "verify after converting?" comes at the moment the
// output is whole under its temporary name: `plant` may change that file first.
class CheckingView : public RecordingView {
public:
    using RecordingView::RecordingView;
    // Called when the output is complete under its temporary name. It counts the call, runs
    // `plant` to change that file if one is given, and always answers yes so that verification
    // runs.
    bool verify_after_converting() override {
        ++asked;
        if (plant) plant();
        return true;
    }
    // Run inside verify_after_converting, before the verifier reads the temporary file.
    std::function<void()> plant;
    // How many times the command asked; one conversion should ask exactly once.
    int asked = 0;
};

struct Converted {
    Outcome outcome;
    std::vector<std::string> messages;
    std::vector<std::string> log;
    int asked;
};

// The verifier must be installed on the context before the command runs, or the view is never
// asked. Outcome, messages, log and the ask count are copied out before the view goes out of
// scope.
Converted convert_verified(void (*command)(ConversionContext&), const test::TempDir& dir, const std::string& file,
                           std::function<void()> plant = {}) {
    CheckingView view(dir.folder(), file);
    view.plant = std::move(plant);
    ConversionContext ctx(view);
    install_output_verifier(ctx);
    command(ctx);
    return {ctx.outcome(), view.messages, view.log, view.asked};
}

TEST(VerifyOutput, EveryConvertingCommandChecksItsOutput) {
    const Images& im = images();
    // The ISO whose volume size counts the 150 missing postgap sectors. iso2bin must still convert
    // and verify it.
    const Bytes nogap = test::read_file(im.ps2cd_nogap);
    struct Case {
        std::string name;
        void (*command)(ConversionContext&);
        std::string input;
        Bytes bytes;
        std::string output;
    } cases[] = {
        {"iso2bin, its postgap allowed", iso2bin, "game.iso", nogap, "game.bin"},
        {"iso2bin", iso2bin, "game.iso", im.ps2_bytes, "game.bin"},
        {"bin2iso", bin2iso, "game.bin", make_bin(im.ps2_bytes), "new-game.iso"},
        {"bin2chd, frame by frame", bin2chd, "game.bin", make_bin(im.ps2_bytes), "game.chd"},
        {"iso2cso", iso2cso, "game.iso", im.psp_bytes, "game.cso"},
        {"cso2iso", cso2iso, "game.cso", im.cso_built.file, "new-game.iso"},
        {"iso2dax", iso2dax, "game.iso", im.psp_bytes, "game.dax"},
        {"dax2iso", dax2iso, "game.dax", im.dax_built.file, "new-game.iso"},
        {"iso2zso", iso2zso, "game.iso", im.psp_bytes, "game.zso"},
        {"zso2iso", zso2iso, "game.zso", im.zso_built.file, "new-game.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so outputs from earlier cases cannot make fs::exists
        // pass.
        test::TempDir dir;
        test::write_file(dir / c.input, c.bytes);
        const Converted r = convert_verified(c.command, dir, c.input);
        EXPECT_EQ(r.outcome, Outcome::Completed) << (r.messages.empty() ? "" : r.messages.back());
        // The view was asked exactly once, at the moment the output was complete under its
        // temporary name.
        EXPECT_EQ(r.asked, 1);
        EXPECT_TRUE(fs::exists(dir / c.output));
        // Success is shown by a log line of the form "Verified <output>: the same ...".
        const std::string said = "Verified " + (dir / c.output).string() + ": the same ";
        EXPECT_TRUE(std::any_of(r.log.begin(), r.log.end(), [&](const std::string& l) { return l.rfind(said, 0) == 0; }));
    }
}

TEST(VerifyOutput, ADifferenceEndsTheCommandAndTheOutputIsNotKept) {
    const Images& im = images();
    struct Case {
        std::string name;
        void (*command)(ConversionContext&);
        std::string input;
        Bytes bytes;
        std::string output;
        std::uint64_t offset;  // the byte of the temporary output changed
        // For cso2iso, 7 × 2048 + 5 = 14341 falls in sector 7. For iso2bin, 16 × 2352 + 24 + 0x50
        // is byte 0x50 of sector 16's user data in the raw output, where ISO 9660 keeps the
        // primary volume descriptor's volume space size.
        std::string says;
    } cases[] = {
        {"cso2iso", cso2iso, "game.cso", im.cso_built.file, "new-game.iso", 7 * kSectorSize + 5, "sector 7 differs"},
        {"dax2iso, the last sector", dax2iso, "game.dax", im.dax_built.file, "new-game.iso",
         im.psp_bytes.size() - 1, "sector " + std::to_string(im.psp_sectors - 1) + " differs"},
        // The BIN's volume size is the postgap's: another value is a difference.
        {"iso2bin", iso2bin, "game.iso", test::read_file(im.ps2cd_nogap), "game.bin",
         16 * kRawSectorSize + 24 + 0x50, "sector 16 differs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_file(dir / c.input, c.bytes);
        const fs::path output = dir / c.output;
        // An existing output must survive a failed verification unchanged.
        test::write_text(output, "an earlier file");
        // The planted change is made to this temporary file, which the verifier reads before the
        // output takes its real name.
        const fs::path temporary = temporary_output_path(output.string());
        const Converted r = convert_verified(c.command, dir, c.input, [&] {
            Bytes b = test::read_file(temporary);
            // A failing ASSERT here returns only from the lambda; the command then goes on and the
            // outcome checks below still run.
            ASSERT_GT(b.size(), c.offset);
            // Flipping bit 0x40 of one byte makes exactly that sector differ from the input.
            b[c.offset] ^= 0x40;
            test::write_file(temporary, b);
        });
        EXPECT_EQ(r.outcome, Outcome::Failed);
        ASSERT_FALSE(r.messages.empty());
        // The message names the output, the first differing sector and the input, and says the
        // output was not kept.
        EXPECT_EQ(r.messages.back(), "Error verifying " + output.string() + ": " + c.says + " from " +
                                         (dir / c.input).string() + "; " + output.string() + " was not kept");
        EXPECT_EQ(test::read_text(output), "an earlier file");
        // The temporary file is removed after a failed verification.
        EXPECT_FALSE(fs::exists(temporary));
    }
}

TEST(VerifyOutput, TheCommandLineChecksWithVerify) {
    test::TempDir dir;
    test::write_file(dir / "psp.iso", images().psp_bytes);
    const CliResult r = cli({"iso2cso", (dir / "psp.iso").string(), "--verify"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output carries only the completion line; the verification result goes to standard
    // error with the sector count of both files.
    EXPECT_EQ(r.out, "Compression iso2cso Done !\n");
    EXPECT_EQ(r.err, "Verified " + (dir / "psp.cso").string() + ": the same " + std::to_string(images().psp_sectors) +
                         " sectors as " + (dir / "psp.iso").string() + "\n");
}

}  // namespace
}  // namespace redisc
