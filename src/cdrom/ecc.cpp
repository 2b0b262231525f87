#include "cdrom/ecc.h"

#include <algorithm>
#include <cstring>

namespace redisc::cdrom {

const std::uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr std::size_t kSectorBytes = 2352;
constexpr std::size_t kModeOffset = 15;
constexpr std::size_t kSubmodeOffset = 18;  // the first copy of the subheader's submode
constexpr std::uint8_t kSubmodeForm2 = 0x20;
constexpr std::size_t kPOffset = 0x81C;
constexpr std::size_t kQOffset = 0x8C8;
constexpr std::size_t kParityBytes = kSectorBytes - kPOffset;  // 172 of P, 104 of Q

// Where the EDC of each kind of sector covers and is stored.
struct EdcSpan {
    std::size_t begin;
    std::size_t end;  // the EDC's own offset
};
constexpr EdcSpan kMode1Edc{0, 0x810};
constexpr EdcSpan kForm1Edc{16, 0x818};
constexpr EdcSpan kForm2Edc{16, 0x92C};

struct Tables {
    std::uint8_t f[256];
    std::uint8_t b[256];
    Tables() {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned j = (i << 1) ^ (i & 0x80 ? 0x11D : 0);
            f[i] = static_cast<std::uint8_t>(j);
            b[i ^ j] = static_cast<std::uint8_t>(i);
        }
    }
};
const Tables kTables;

// The CRC's tables for eight bytes at a time: edc[k][v] is byte v's CRC
// followed by k zero bytes.
struct EdcTables {
    std::uint32_t t[8][256];
    EdcTables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xD8018001u : c >> 1;
            t[0][i] = c;
        }
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};
const EdcTables kEdc;

// The parity is computed for many codewords at once, eight bytes to a word:
// each step multiplies every byte by alpha in GF(2^8) (x^8+x^4+x^3+x^2+1).
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kLowBits = 0x0101010101010101ull;

inline std::uint64_t times_alpha(std::uint64_t x) { return ((x & kLow7) << 1) ^ (((x >> 7) & kLowBits) * 0x1D); }

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Turns the sums of `n` codewords (a: each symbol weighted by its power of
// alpha, b: plain) into their two parity bytes, at out[i] and out[i + n].
void finish_parity(const std::uint64_t* a, const std::uint64_t* b, std::size_t words, std::size_t n,
                   std::uint8_t* out) {
    std::uint8_t ab[8 * 11], bb[8 * 11];
    std::memcpy(ab, a, words * 8);
    std::memcpy(bb, b, words * 8);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = kTables.b[kTables.f[ab[i]] ^ bb[i]];
        out[i] = x;
        out[i + n] = static_cast<std::uint8_t>(x ^ bb[i]);
    }
}

// ECMA-130's codes run over the 2236 bytes from 12 on (the header, zeros in
// mode 2, the data and, for Q, the P parity). P codeword c (86 of them) is
// bytes c + 86 m for m = 0 to 23: rows of 86 bytes, taken row by row.
void p_parity(const std::uint8_t* sector, bool mode2, std::uint8_t* out) {
    const std::uint8_t* src = sector + 12;
    constexpr std::size_t kWords = 11;  // 88 bytes a row; the last two belong to no codeword
    std::uint64_t a[kWords] = {}, b[kWords] = {};
    std::uint8_t first[8 * kWords];
    for (std::size_t m = 0; m < 24; ++m) {
        const std::uint8_t* row = src + 86 * m;
        if (m == 0 && mode2) {
            std::memcpy(first, row, sizeof first);
            std::memset(first, 0, 4);
            row = first;
        }
        for (std::size_t w = 0; w < kWords; ++w) {
            const std::uint64_t v = load64(row + 8 * w);
            a[w] = times_alpha(a[w] ^ v);
            b[w] ^= v;
        }
    }
    finish_parity(a, b, kWords, 86, out);
}

// Q codewords 2k and 2k + 1 (52 in all) take the two bytes of 16-bit word
// 43 ((k + m) mod 26) + m for m = 0 to 42: seen as 26 rows of 43 words, a
// diagonal. The words are gathered column by column, each column written
// twice so that every step reads its 26 words, rotated, in one run.
void q_parity(const std::uint8_t* sector, bool mode2, std::uint8_t* out) {
    const std::uint8_t* src = sector + 12;
    constexpr std::size_t kWords = 7;  // 56 bytes a step; the last four belong to no codeword
    constexpr std::size_t kColumn = 112;
    std::uint8_t columns[43][kColumn];
    for (std::size_t r = 0; r < 26; ++r)
        for (std::size_t m = 0; m < 43; ++m) std::memcpy(&columns[m][2 * r], src + 2 * (43 * r + m), 2);
    if (mode2) std::memset(&columns[0][0], 0, 2), std::memset(&columns[1][0], 0, 2);
    for (std::size_t m = 0; m < 43; ++m) {
        std::memcpy(&columns[m][52], &columns[m][0], 52);
        std::memset(&columns[m][104], 0, kColumn - 104);
    }
    std::uint64_t a[kWords] = {}, b[kWords] = {};
    for (std::size_t m = 0; m < 43; ++m) {
        const std::uint8_t* step = &columns[m][2 * (m % 26)];
        for (std::size_t w = 0; w < kWords; ++w) {
            const std::uint64_t v = load64(step + 8 * w);
            a[w] = times_alpha(a[w] ^ v);
            b[w] ^= v;
        }
    }
    finish_parity(a, b, kWords, 52, out);
}

// The parity of a sector's bytes, the Q code over its stored P parity.
void parity_of(const std::uint8_t* sector, std::uint8_t* out) {
    const bool mode2 = sector[kModeOffset] == 2;
    p_parity(sector, mode2, out);
    q_parity(sector, mode2, out + (kQOffset - kPOffset));
}

bool is_form2(const std::uint8_t* sector) { return (sector[kSubmodeOffset] & kSubmodeForm2) != 0; }

std::uint32_t stored_edc(const std::uint8_t* sector, const EdcSpan& span) {
    const std::uint8_t* p = sector + span.end;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_edc(std::uint8_t* sector, const EdcSpan& span) {
    const std::uint32_t edc = cd_edc(sector + span.begin, span.end - span.begin);
    for (int i = 0; i < 4; ++i) sector[span.end + i] = static_cast<std::uint8_t>(edc >> (8 * i));
}

// A sector written without its EDC and parity: zeros in their place, or in
// mode 2 Form 1 the constant filler of EDC bytes 01 and parity bytes 02.
bool is_filler(const std::uint8_t* sector, const EdcSpan& span) {
    static const struct Filler {
        std::uint8_t zeros[kParityBytes] = {};
        std::uint8_t bytes[4 + kParityBytes];
        Filler() {
            std::memset(bytes, 0x01, 4);
            std::memset(bytes + 4, 0x02, kParityBytes);
        }
    } filler;
    if (std::memcmp(sector + span.end, filler.zeros, 4) == 0 &&
        std::memcmp(sector + kPOffset, filler.zeros, kParityBytes) == 0)
        return true;
    return span.end == kForm1Edc.end && std::memcmp(sector + span.end, filler.bytes, sizeof filler.bytes) == 0;
}

}  // namespace

void cd_ecc_generate(std::uint8_t* sector) {
    const bool mode2 = sector[kModeOffset] == 2;
    p_parity(sector, mode2, sector + kPOffset);
    q_parity(sector, mode2, sector + kQOffset);
}

bool cd_ecc_intact(const std::uint8_t* sector) {
    if (std::memcmp(sector, kCdSync, sizeof kCdSync) != 0) return false;
    std::uint8_t computed[kParityBytes];
    parity_of(sector, computed);
    return std::memcmp(computed, sector + kPOffset, kParityBytes) == 0;
}

std::uint32_t cd_edc(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    const auto& t = kEdc.t;
    for (; size >= 8; data += 8, size -= 8) {
        const std::uint32_t lo = crc ^ (static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                        static_cast<std::uint32_t>(data[2]) << 16 |
                                        static_cast<std::uint32_t>(data[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][data[4]] ^
              t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; size != 0; ++data, --size) crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
    return crc;
}

void cd_complete_sector(std::uint8_t* sector) {
    switch (sector[kModeOffset]) {
        case 1:
            put_edc(sector, kMode1Edc);
            cd_ecc_generate(sector);
            break;
        case 2:
            if (is_form2(sector)) {
                put_edc(sector, kForm2Edc);
            } else {
                put_edc(sector, kForm1Edc);
                cd_ecc_generate(sector);
            }
            break;
        default: break;
    }
}

SectorCheck cd_check_sector(const std::uint8_t* sector) {
    if (std::memcmp(sector, kCdSync, sizeof kCdSync) != 0) return SectorCheck::NotData;
    const std::uint8_t mode = sector[kModeOffset];
    if (mode != 1 && mode != 2) return SectorCheck::NotData;
    if (mode == 2 && is_form2(sector)) {
        const std::uint32_t stored = stored_edc(sector, kForm2Edc);
        return stored == 0 || stored == cd_edc(sector + kForm2Edc.begin, kForm2Edc.end - kForm2Edc.begin)
                   ? SectorCheck::Good
                   : SectorCheck::EdcBad;
    }
    const EdcSpan& span = mode == 1 ? kMode1Edc : kForm1Edc;
    if (is_filler(sector, span)) return SectorCheck::Filler;
    if (stored_edc(sector, span) != cd_edc(sector + span.begin, span.end - span.begin)) return SectorCheck::EdcBad;
    std::uint8_t computed[kParityBytes];
    parity_of(sector, computed);
    return std::memcmp(computed, sector + kPOffset, kParityBytes) == 0 ? SectorCheck::Good : SectorCheck::EccBad;
}

void SectorAudit::check(const std::uint8_t* sector) {
    const SectorCheck verdict = cd_check_sector(sector);
    if (verdict == SectorCheck::EdcBad || verdict == SectorCheck::EccBad) {
        if (!first_failed_) first_failed_ = sectors_;
        ++failed_;
    }
    ++sectors_;
}

void SectorAudit::feed(const std::uint8_t* bytes, std::size_t size) {
    if (!partial_.empty()) {
        const std::size_t take = std::min(size, kSectorBytes - partial_.size());
        partial_.insert(partial_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (partial_.size() < kSectorBytes) return;
        check(partial_.data());
        partial_.clear();
    }
    for (; size >= kSectorBytes; bytes += kSectorBytes, size -= kSectorBytes) check(bytes);
    partial_.assign(bytes, bytes + size);
}

std::string SectorAudit::report(const std::string& path) const {
    if (failed_ == 0) return {};
    const std::string first = std::to_string(*first_failed_);
    const std::string what = failed_ == 1 ? "1 data sector fails its EDC or ECC, at sector " + first
                                          : std::to_string(failed_) +
                                                " data sectors fail their EDC or ECC, the first at sector " + first;
    return path + ": " + what + " (a damaged or altered dump)";
}

}  // namespace redisc::cdrom
