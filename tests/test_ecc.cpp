// The EDC and ECC of CD data sectors, checked against what other code says of
// them: a Reed-Solomon decoder's syndromes and a bitwise CRC written here,
// and chdman, which strips the parity of a frame only where it recomputes
// equal. Then what bin2iso and verify say of a BIN whose sectors fail them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/ecc.h"
#include "chd/format.h"
#include "chd/reader.h"
#include "chd/unit.h"
#include "formats/convert.h"
#include "platform/sector.h"
#include "raw/raw.h"
#include "support/cli_run.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/recording_view.h"

namespace redisc {
namespace {

using test::Bytes;
using test::TempDir;
namespace fs = std::filesystem;
using cdrom::SectorCheck;

// GF(2^8) over x^8+x^4+x^3+x^2+1, multiplied bit by bit.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    for (unsigned x = a, y = b; y != 0; y >>= 1, x <<= 1) {
        if (y & 1) product ^= x;
    }
    for (int bit = 15; bit >= 8; --bit)
        if (product & (1u << bit)) product ^= 0x11Du << (bit - 8);
    return static_cast<std::uint8_t>(product);
}

std::uint8_t gf_pow_alpha(unsigned n) {
    std::uint8_t v = 1;
    for (unsigned i = 0; i < n; ++i) v = gf_mul(v, 2);
    return v;
}

// S0 = sum c_i and S1 = sum c_i alpha^(n-1-i) of one codeword.
bool syndromes_zero(const std::vector<std::uint8_t>& c) {
    std::uint8_t s0 = 0, s1 = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        s0 ^= c[i];
        s1 ^= gf_mul(c[i], gf_pow_alpha(static_cast<unsigned>(c.size() - 1 - i)));
    }
    return s0 == 0 && s1 == 0;
}

// Every P and Q codeword of a sector, in ECMA-130 annex A's order: the 1170
// 16-bit words from byte 12 on (the header zero in mode 2), each byte of a
// word in its own codeword; P: 86 codewords of words 43 Mp + Np (24) and
// their parity, Q: 52 of words (44 Mq + 43 Nq) mod 1118 (43) and theirs.
// The number of codewords whose syndromes are not zero.
int bad_codewords(const std::uint8_t* sector) {
    std::uint8_t s[2340];
    std::memcpy(s, sector + 12, sizeof s);
    if (sector[15] == 2) std::memset(s, 0, 4);
    auto byte = [&](unsigned word, unsigned lane) { return s[2 * word + lane]; };
    int bad = 0;
    for (unsigned lane = 0; lane < 2; ++lane) {
        for (unsigned np = 0; np < 43; ++np) {
            std::vector<std::uint8_t> c;
            for (unsigned mp = 0; mp < 26; ++mp) c.push_back(byte(43 * mp + np, lane));
            bad += !syndromes_zero(c);
        }
        for (unsigned nq = 0; nq < 26; ++nq) {
            std::vector<std::uint8_t> c;
            for (unsigned mq = 0; mq < 43; ++mq) c.push_back(byte((44 * mq + 43 * nq) % 1118, lane));
            c.push_back(byte(1118 + nq, lane));
            c.push_back(byte(1118 + 26 + nq, lane));
            bad += !syndromes_zero(c);
        }
    }
    return bad;
}

// The CRC of ECMA-130's EDC, a bit at a time from its polynomial's terms.
std::uint32_t bitwise_edc(const std::uint8_t* data, std::size_t size) {
    std::uint32_t reflected = 0;
    for (int term : {31, 16, 15, 4, 3, 1, 0}) reflected |= 1u << (31 - term);
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ reflected : crc >> 1;
    }
    return crc;
}

enum class Kind { Mode1, Form1, Form2 };

// A sector of `kind` with patterned data and its EDC and ECC completed.
Bytes complete_sector(Kind kind, std::uint32_t seed) {
    Bytes s = test::pattern(kRawSectorSize, seed);
    std::memcpy(s.data(), cdrom::kCdSync, 12);
    s[15] = kind == Kind::Mode1 ? 1 : 2;
    if (kind != Kind::Mode1) s[18] = s[22] = kind == Kind::Form2 ? 0x20 : 0x08;
    cdrom::cd_complete_sector(s.data());
    return s;
}

TEST(CdSector, CompletedSectorsHaveZeroSyndromesAndTheBitwiseEdc) {
    const struct {
        Kind kind;
        std::size_t edc_begin, edc_at;
        bool parity;
    } cases[] = {
        {Kind::Mode1, 0, 0x810, true},
        {Kind::Form1, 16, 0x818, true},
        {Kind::Form2, 16, 0x92C, false},
    };
    for (const auto& c : cases) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            const Bytes s = complete_sector(c.kind, seed);
            EXPECT_EQ(get_u32_le(s.data() + c.edc_at), bitwise_edc(s.data() + c.edc_begin, c.edc_at - c.edc_begin))
                << int(c.kind);
            if (c.parity) {
                EXPECT_EQ(bad_codewords(s.data()), 0) << int(c.kind);
            }
            EXPECT_EQ(cdrom::cd_check_sector(s.data()), SectorCheck::Good) << int(c.kind);
        }
    }
    // Form 2 has no parity: its bytes there are data, left as they were.
    const Bytes form2 = complete_sector(Kind::Form2, 9);
    const Bytes data = test::pattern(kRawSectorSize, 9);
    EXPECT_TRUE(std::equal(form2.begin() + 0x81C, form2.begin() + 0x92C, data.begin() + 0x81C));
}

TEST(CdSector, CheckTellsEachFault) {
    auto with = [](Bytes s, std::size_t at, std::uint8_t value) {
        s[at] = value;
        return s;
    };
    auto zero_trailer = [](Bytes s, std::size_t from) {
        std::fill(s.begin() + static_cast<long>(from), s.end(), 0);
        return s;
    };
    const Bytes mode1 = complete_sector(Kind::Mode1, 4);
    const Bytes form1 = complete_sector(Kind::Form1, 5);
    Bytes form2_no_edc = complete_sector(Kind::Form2, 6);
    std::memset(form2_no_edc.data() + 0x92C, 0, 4);
    const Bytes form2 = complete_sector(Kind::Form2, 7);
    Bytes filler(kRawSectorSize);
    init_raw_template(filler.data());
    const struct {
        const char* name;
        Bytes sector;
        SectorCheck expected;
    } cases[] = {
        {"no sync", with(form1, 5, 0x00), SectorCheck::NotData},
        {"mode 0", with(form1, 15, 0), SectorCheck::NotData},
        {"mode 1 user data", with(mode1, 100, mode1[100] ^ 1), SectorCheck::EdcBad},
        {"mode 1 header", with(mode1, 12, mode1[12] ^ 1), SectorCheck::EdcBad},
        {"mode 1 EDC", with(mode1, 0x810, mode1[0x810] ^ 1), SectorCheck::EdcBad},
        {"mode 1 P parity", with(mode1, 0x81C, mode1[0x81C] ^ 1), SectorCheck::EccBad},
        {"mode 1 Q parity", with(mode1, 0x92F, mode1[0x92F] ^ 1), SectorCheck::EccBad},
        // Mode 2's header is outside both codes.
        {"form 1 header", with(form1, 13, form1[13] ^ 1), SectorCheck::Good},
        {"form 1 subheader", with(form1, 16, form1[16] ^ 1), SectorCheck::EdcBad},
        {"form 1 user data", with(form1, 24 + 2047, form1[24 + 2047] ^ 1), SectorCheck::EdcBad},
        {"form 1 Q parity", with(form1, 0x900, form1[0x900] ^ 1), SectorCheck::EccBad},
        {"form 2 user data", with(form2, 0x900, form2[0x900] ^ 1), SectorCheck::EdcBad},
        {"form 2 without EDC", with(form2_no_edc, 0x900, form2_no_edc[0x900] ^ 1), SectorCheck::Good},
        {"filler", filler, SectorCheck::Filler},
        {"form 1, zeros for EDC and ECC", zero_trailer(form1, 0x818), SectorCheck::Filler},
        {"mode 1, zeros for EDC and ECC", zero_trailer(mode1, 0x810), SectorCheck::Filler},
        {"form 1, zeros for ECC alone", zero_trailer(form1, 0x81C), SectorCheck::EccBad},
        {"filler, one byte of it changed", with(filler, 0x92F, 0x03), SectorCheck::EdcBad},
    };
    for (const auto& c : cases) EXPECT_EQ(cdrom::cd_check_sector(c.sector.data()), c.expected) << c.name;
}

// The audit takes a raw image in pieces of any size, sectors split across them.
TEST(CdSector, AuditCountsFailuresAcrossPieces) {
    Bytes image;
    for (std::uint32_t n = 0; n < 12; ++n) {
        Bytes s = complete_sector(n % 3 == 0 ? Kind::Mode1 : Kind::Form1, n + 1);
        if (n == 5 || n == 9) s[24 + 7] ^= 0x40;
        if (n == 7) s = Bytes(kRawSectorSize, 0);  // no data sector: not counted
        image.insert(image.end(), s.begin(), s.end());
    }
    for (std::size_t piece : {image.size(), std::size_t{1000}, std::size_t{kRawSectorSize + 1}}) {
        cdrom::SectorAudit audit;
        for (std::size_t at = 0; at < image.size(); at += piece)
            audit.feed(image.data() + at, std::min(piece, image.size() - at));
        EXPECT_EQ(audit.sectors(), 12u) << piece;
        EXPECT_EQ(audit.failed(), 2u) << piece;
        EXPECT_EQ(audit.first_failed(), 5u) << piece;
        EXPECT_EQ(audit.report("x.bin"),
                  "x.bin: 2 data sectors fail their EDC or ECC, the first at sector 5 (a damaged or altered dump)");
    }
    cdrom::SectorAudit one;
    one.feed(image.data() + 5 * kRawSectorSize, kRawSectorSize);
    EXPECT_EQ(one.report("x.bin"), "x.bin: 1 data sector fails its EDC or ECC, at sector 0 (a damaged or altered dump)");
    cdrom::SectorAudit none;
    none.feed(image.data(), kRawSectorSize);
    EXPECT_EQ(none.report("x.bin"), "");
}

// Every sector iso2bin --ecc writes, the postgap and the descriptor whose
// volume size it sets included, passes a decoder's check and the bitwise EDC.
TEST(Iso2BinEcc, EverySectorWrittenChecksOut) {
    TempDir dir;
    test::make_plain_iso(dir / "game.iso", 300, 200);
    const Bytes iso = test::read_file(dir / "game.iso");
    auto r = test::run_command(iso2bin, dir, "game.iso", [](RecordingView& v) { v.edc_ecc = true; });
    ASSERT_EQ(r.outcome, Outcome::Completed);
    const Bytes bin = test::read_file(dir / "game.bin");
    ASSERT_EQ(bin.size(), 450u * kRawSectorSize);
    for (std::uint64_t n = 0; n < 450; ++n) {
        const std::uint8_t* s = bin.data() + n * kRawSectorSize;
        ASSERT_TRUE(has_raw_sync(s)) << n;
        ASSERT_EQ(s[15], 2) << n;
        ASSERT_EQ(s[18], 0x08) << n;  // Form 1
        ASSERT_EQ(get_u32_le(s + 0x818), bitwise_edc(s + 16, 0x818 - 16)) << n;
        ASSERT_EQ(bad_codewords(s), 0) << n;
        if (n < 300 && n != 16) {
            ASSERT_EQ(std::memcmp(s + 24, iso.data() + n * kSectorSize, kSectorSize), 0) << n;
        }
    }
    // The descriptor counts the postgap.
    EXPECT_EQ(get_u32_le(bin.data() + 16 * kRawSectorSize + 24 + 0x50), 450u);
}

// A CD CHD's frames: whether chdman stripped each one's sync and parity, by
// the ECC bitmap at the head of each hunk (every hunk a cd codec's).
std::vector<bool> stripped_frames(const fs::path& path) {
    ReadError error;
    std::unique_ptr<chd::ChdReader> reader = chd::ChdReader::open_file(path.string(), error);
    EXPECT_TRUE(reader) << path;
    if (!reader) return {};
    const std::uint32_t frames_per_hunk = reader->header().hunk_bytes / (2352 + 96);
    std::vector<bool> stripped;
    StoredUnit unit;
    for (std::uint64_t h = 0; h < reader->info().hunks; ++h) {
        EXPECT_TRUE(reader->fetch_hunk(h, unit)) << h;
        chd::PieceHead piece;
        std::memcpy(&piece, unit.data.data() + sizeof(chd::BlobHead), sizeof piece);
        EXPECT_EQ(piece.codec, chd::kCdZlib) << h;
        const std::uint8_t* bitmap = unit.data.data() + sizeof(chd::BlobHead) + sizeof piece;
        for (std::uint32_t f = 0; f < frames_per_hunk; ++f) stripped.push_back(bitmap[f / 8] >> (f % 8) & 1);
    }
    return stripped;
}

TEST(Iso2BinEcc, ChdmanStripsTheParityOfEveryFrame) {
    TempDir dir;
    fs::create_directories(dir / "tree");
    test::write_file(dir / "tree" / "DATA.BIN", test::pattern(300000, 3));
    test::write_text(dir / "tree" / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_000.00;1\r\nVER = 1.00\r\n");
    test::make_iso(dir / "tree", dir / "real.iso");
    fs::copy_file(dir / "real.iso", dir / "filler.iso");
    ASSERT_EQ(test::cli({"iso2bin", "--ecc", (dir / "real.iso").string()}).status, 0);
    ASSERT_EQ(test::cli({"iso2bin", (dir / "filler.iso").string()}).status, 0);
    const std::uint64_t frames = fs::file_size(dir / "real.bin") / kRawSectorSize;
    for (const char* name : {"real", "filler"}) {
        const fs::path cue = dir / (std::string(name) + ".cue");
        const fs::path chd = dir / (std::string(name) + ".chd");
        test::run("chdman createcd -c cdzl -i '" + cue.string() + "' -o '" + chd.string() + "' >/dev/null 2>&1");
        const std::vector<bool> stripped = stripped_frames(chd);
        ASSERT_GE(stripped.size(), frames) << name;
        std::uint64_t count = 0;
        for (std::uint64_t f = 0; f < frames; ++f) count += stripped[f];
        EXPECT_EQ(count, std::string(name) == "real" ? frames : 0) << name;
    }
}

// A BIN whose sectors 5 and 9 were altered after their EDC and ECC were
// computed: bin2iso and verify say so, and change nothing else.
TEST(DamagedBin, Bin2IsoAndVerifyReportTheSectorsThatFail) {
    TempDir dir;
    test::make_plain_iso(dir / "game.iso", 600, 600);
    ASSERT_EQ(test::cli({"iso2bin", "--ecc", (dir / "game.iso").string()}).status, 0);
    ASSERT_EQ(test::cli({"iso2bin", "-o", (dir / "filler.bin").string(), (dir / "game.iso").string()}).status, 0);
    Bytes iso = test::read_file(dir / "game.iso");
    for (std::uint64_t n : {5, 9}) {
        const std::uint64_t at = n * kRawSectorSize + 24 + 1000;
        const std::uint8_t flipped = static_cast<std::uint8_t>(iso[n * kSectorSize + 1000] ^ 0x10);
        test::patch(dir / "game.bin", at, Bytes{flipped});
        iso[n * kSectorSize + 1000] = flipped;
    }
    const std::string bin = (dir / "game.bin").string();
    const std::string line =
        bin + ": 2 data sectors fail their EDC or ECC, the first at sector 5 (a damaged or altered dump)";

    auto r = test::run_command(bin2iso, dir, "game.bin");
    ASSERT_EQ(r.outcome, Outcome::Completed);
    EXPECT_EQ(r.view.log, std::vector<std::string>{line});
    EXPECT_EQ(test::read_file(dir / "new-game.iso"), iso);

    const test::CliResult verified = test::cli({"verify", bin});
    EXPECT_EQ(verified.status, 0);
    EXPECT_NE(verified.out.find(line + "\n"), std::string::npos) << verified.out;
    const test::CliResult json = test::cli({"verify", "--json", bin});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"edc_ecc_failures\":2,\"first_edc_ecc_failure\":5"), std::string::npos) << json.out;

    // The filler of a BIN written without --ecc is no damage.
    auto plain = test::run_command(bin2iso, dir, "filler.bin");
    ASSERT_EQ(plain.outcome, Outcome::Completed);
    EXPECT_TRUE(plain.view.log.empty());
    const test::CliResult filler = test::cli({"verify", "--json", (dir / "filler.bin").string()});
    EXPECT_NE(filler.out.find("\"edc_ecc_failures\":0,\"first_edc_ecc_failure\":null"), std::string::npos)
        << filler.out;
}

}  // namespace
}  // namespace redisc
