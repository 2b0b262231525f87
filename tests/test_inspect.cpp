#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <zlib.h>

#include "inspect/dat.h"
#include "inspect/disc_id.h"
#include "inspect/hashes.h"
#include "platform/sector.h"
#include "support/fixtures.h"

namespace redisc {
namespace {

using test::Bytes;

TEST(Hashes, AgreeWithTheLibrariesOverAnyCutOfTheBytes) {
    const Bytes data = test::pattern(100000, 7);
    ContentHasher hasher;
    // Fed in uneven pieces, as a decoder hands them out.
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 4099 + 1)
        hasher.update(data.data() + at, std::min(piece, data.size() - at));
    const ContentHashes h = hasher.finish();
    EXPECT_EQ(h.size, data.size());
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08lx", crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(h.crc32, crc);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    auto hex = [&] {
        std::string s;
        for (unsigned i = 0; i < n; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", md[i]);
            s += b;
        }
        return s;
    };
    EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
    EXPECT_EQ(h.md5, hex());
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha1(), nullptr);
    EXPECT_EQ(h.sha1, hex());
    // The empty input's well-known digests.
    ContentHasher empty;
    const ContentHashes e = empty.finish();
    EXPECT_EQ(e.crc32, "00000000");
    EXPECT_EQ(e.md5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(e.sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Dat, FindsTheGameBySizeAndEveryHashItGives) {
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
    const auto dat = parse_dat(text, "ps2.dat", error);
    ASSERT_TRUE(dat) << error;
    ASSERT_EQ(dat->roms.size(), 2u);
    EXPECT_EQ(dat->roms[1].crc32, "00000abc");  // leading zeros restored

    ContentHashes h{100000, "0a1b2c3d", "00112233445566778899aabbccddeeff", "0000000000000000000000000000000000000001"};
    const DatRom* found = find_rom(*dat, h);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->game, "Some Game (USA)");
    struct Case {
        ContentHashes hashes;
        bool match;
    } cases[] = {
        {{99999, h.crc32, h.md5, h.sha1}, false},                      // size differs
        {{h.size, "ffffffff", h.md5, h.sha1}, false},                  // one hash differs
        {{2048, "00000abc", "x", "y"}, true},                          // only a CRC given: it decides
        {{2048, "00000abd", "x", "y"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(find_rom(*dat, c.hashes) != nullptr, c.match) << c.hashes.crc32;
}

TEST(Dat, TextThatIsNoDatIsRefusedWithItsReason) {
    struct Case {
        std::string text;
        std::string says;
    } cases[] = {
        {"this is not xml <", "ps2.dat is not a DAT file: XML error at byte"},
        {"<datafile><game name=\"x\"/></datafile>", "ps2.dat holds no rom entry"},
        {"<other><game><rom size=\"1\" crc=\"1\"/></game></other>", "ps2.dat holds no rom entry"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_dat(c.text, "ps2.dat", error));
        EXPECT_EQ(error.rfind(c.says, 0), 0u) << error;
    }
    std::string error;
    EXPECT_FALSE(load_dat("/nonexistent/ps2.dat", error));
    EXPECT_EQ(error, "Error reading /nonexistent/ps2.dat: No such file or directory");
}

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
        EXPECT_EQ(boot2_file(c.text), c.file) << c.text;
        if (c.file) {
            EXPECT_EQ(game_id_from_boot_file(*c.file), c.id);
        }
    }
}

// A PARAM.SFO made from its layout: header, index, key table, data table.
Bytes make_sfo(const std::vector<std::pair<std::string, std::string>>& texts, std::uint32_t version_value) {
    const std::size_t count = texts.size() + 1;
    Bytes keys, data;
    Bytes index(count * 16);
    auto add = [&](std::size_t i, const std::string& key, std::uint16_t format, const Bytes& value, std::uint32_t max) {
        std::uint8_t* e = index.data() + i * 16;
        put_u16_le(e, static_cast<std::uint16_t>(keys.size()));
        put_u16_le(e + 2, format);
        put_u32_le(e + 4, static_cast<std::uint32_t>(value.size()));
        put_u32_le(e + 8, max);
        put_u32_le(e + 12, static_cast<std::uint32_t>(data.size()));
        keys.insert(keys.end(), key.begin(), key.end());
        keys.push_back(0);
        data.insert(data.end(), value.begin(), value.end());
        data.resize(data.size() + (max - value.size()));
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Bytes v(texts[i].second.begin(), texts[i].second.end());
        v.push_back(0);
        add(i, texts[i].first, 0x0204, v, static_cast<std::uint32_t>((v.size() + 3) / 4 * 4));
    }
    Bytes number(4);
    put_u32_le(number.data(), version_value);
    add(texts.size(), "PARENTAL_LEVEL", 0x0404, number, 4);
    while (keys.size() % 4) keys.push_back(0);
    Bytes sfo(20);
    put_u32_le(sfo.data(), 0x46535000);
    put_u32_le(sfo.data() + 4, 0x101);
    put_u32_le(sfo.data() + 8, static_cast<std::uint32_t>(20 + index.size()));
    put_u32_le(sfo.data() + 12, static_cast<std::uint32_t>(20 + index.size() + keys.size()));
    put_u32_le(sfo.data() + 16, static_cast<std::uint32_t>(count));
    sfo.insert(sfo.end(), index.begin(), index.end());
    sfo.insert(sfo.end(), keys.begin(), keys.end());
    sfo.insert(sfo.end(), data.begin(), data.end());
    return sfo;
}

TEST(DiscId, ParamSfoEntriesAndDamagedTables) {
    const Bytes sfo = make_sfo({{"DISC_ID", "ULUS10041"}, {"TITLE", "Some PSP Game"}, {"CATEGORY", "UG"}}, 3);
    const auto entries = parse_param_sfo(sfo.data(), sfo.size());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->at("DISC_ID"), "ULUS10041");
    EXPECT_EQ(entries->at("TITLE"), "Some PSP Game");
    EXPECT_EQ(entries->at("PARENTAL_LEVEL"), "3");

    EXPECT_FALSE(parse_param_sfo(sfo.data(), 10));
    Bytes wrong = sfo;
    wrong[1] = 'X';
    EXPECT_FALSE(parse_param_sfo(wrong.data(), wrong.size()));
    Bytes past = sfo;
    put_u32_le(past.data() + 20 + 12, 0xFFFFFF00);  // the first value far past the end
    EXPECT_FALSE(parse_param_sfo(past.data(), past.size()));
    Bytes many = sfo;
    put_u32_le(many.data() + 16, 0x10000000);  // more entries than bytes
    EXPECT_FALSE(parse_param_sfo(many.data(), many.size()));
}

}  // namespace
}  // namespace redisc
