/*
 * Reads and writes the fixed CHD header, names and matches codec FourCCs, converts SHA-1 values to
 * and from hex, and computes CRC-16 and the SHA-1 values of a disc. The header's encode and decode
 * go field by field through put_be and get_be at the fixed offsets. crc16 reads an eight-row table
 * that is built once, when the program's static objects are initialized. overall_sha1 runs
 * Sha1Hasher over the raw SHA-1 and one record for each checksummed metadata entry.
 */
#include "chd/format.h"


#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace redisc::chd {

bool known_codec(std::uint32_t codec) {
    switch (codec) {
        case kZlib:
        case kLzma:
        case kHuff:
        case kFlac:
        case kZstd:
        case kCdZlib:
        case kCdLzma:
        case kCdFlac:
        case kCdZstd: return true;
        default: return false;
    }
}

bool is_cd_codec(std::uint32_t codec) {
    return codec == kCdZlib || codec == kCdLzma || codec == kCdFlac || codec == kCdZstd;
}

// The four bytes are read from the top byte down, and the name is used only if all four lie in
// 0x20 to 0x7E. Otherwise the result is "0x" and eight lowercase digits. kZlib gives "zlib", and 0
// gives "0x00000000".
std::string codec_name(std::uint32_t codec) {
    std::string name;
    bool printable = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(codec >> shift);
        printable = printable && c >= 0x20 && c < 0x7F;
        name += c;
    }
    if (printable) return name;
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(codec >> shift) & 15];
    return text;
}

// The name is packed big-endian as fourcc packs it. A name that is not four bytes long and an
// unknown code both give 0, the same value as an empty slot.
std::uint32_t codec_by_name(const std::string& name) {
    if (name.size() != 4) return 0;
    const std::uint32_t codec = std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
                                std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
    return known_codec(codec) ? codec : 0;
}

std::string hex(const Sha1& sha1) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : sha1) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Bytes are written as they are parsed, so a bad digit late in the text returns false with the
// earlier bytes of `sha1` already overwritten.
bool from_hex(const std::string& text, Sha1& sha1) {
    if (text.size() != 2 * sha1.size()) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < sha1.size(); ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        sha1[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool is_zero(const Sha1& sha1) {
    return std::all_of(sha1.begin(), sha1.end(), [](std::uint8_t b) { return b == 0; });
}

// The first byte is the most significant: 00 00 00 7C gives 124. At most 8 bytes fit the result.
std::uint64_t get_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Bytes are filled from the last one back, so bits of v above `bytes` bytes are dropped.
void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

bool has_magic(const std::uint8_t* in) { return std::memcmp(in, kMagic, sizeof kMagic) == 0; }

// Length and version are written as h holds them, not forced to 124 and 5.
void encode(const Header& h, std::uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out, kMagic, sizeof kMagic);
    put_be(out + kLengthOffset, h.length, 4);
    put_be(out + kVersionOffset, h.version, 4);
    for (int i = 0; i < 4; ++i) put_be(out + kCodecsOffset + 4 * i, h.codecs[i], 4);
    put_be(out + kLogicalOffset, h.logical_bytes, 8);
    put_be(out + kMapOffset, h.map_offset, 8);
    put_be(out + kMetaOffset, h.meta_offset, 8);
    put_be(out + kHunkBytesOffset, h.hunk_bytes, 4);
    put_be(out + kUnitBytesOffset, h.unit_bytes, 4);
    std::memcpy(out + kRawSha1Offset, h.raw_sha1.data(), 20);
    std::memcpy(out + kSha1Offset, h.sha1.data(), 20);
    std::memcpy(out + kParentSha1Offset, h.parent_sha1.data(), 20);
}

// The magic, length and version are not checked here; has_magic and the caller must do that.
Header decode(const std::uint8_t* in) {
    Header h;
    h.length = static_cast<std::uint32_t>(get_be(in + kLengthOffset, 4));
    h.version = static_cast<std::uint32_t>(get_be(in + kVersionOffset, 4));
    for (int i = 0; i < 4; ++i) h.codecs[i] = static_cast<std::uint32_t>(get_be(in + kCodecsOffset + 4 * i, 4));
    h.logical_bytes = get_be(in + kLogicalOffset, 8);
    h.map_offset = get_be(in + kMapOffset, 8);
    h.meta_offset = get_be(in + kMetaOffset, 8);
    h.hunk_bytes = static_cast<std::uint32_t>(get_be(in + kHunkBytesOffset, 4));
    h.unit_bytes = static_cast<std::uint32_t>(get_be(in + kUnitBytesOffset, 4));
    std::memcpy(h.raw_sha1.data(), in + kRawSha1Offset, 20);
    std::memcpy(h.sha1.data(), in + kSha1Offset, 20);
    std::memcpy(h.parent_sha1.data(), in + kParentSha1Offset, 20);
    return h;
}

namespace {

// Eight bytes a step: t[k][x] is the CRC of byte x followed by k zero bytes.
struct Crc16Table {
    std::uint16_t t[8][256];
    Crc16Table() {
        for (unsigned i = 0; i < 256; ++i) {
            // Row 0 is the plain bytewise table: the byte is placed in the high half and shifted
            // eight times through polynomial 0x1021.
            std::uint16_t c = static_cast<std::uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[0][i] = c;
        }
        // Each row adds one zero byte to the previous one: shift the CRC left 8 and fold its
        // dropped high byte back in through row 0.
        for (int k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
    }
};
const Crc16Table kCrc16;

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    const auto& t = kCrc16.t;
    std::size_t i = 0;
    // In each step the two CRC bytes are folded into the first two data bytes. Byte p[j] uses row
    // 7 - j because 7 - j bytes follow it within the step.
    for (; i + 8 <= n; i += 8) {
        const std::uint8_t* p = data + i;
        crc = static_cast<std::uint16_t>(t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^
                                         t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    // The last 0 to 7 bytes take the one-byte step.
    for (; i < n; ++i) crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][(crc >> 8) ^ data[i]]);
    return crc;
}

Sha1Hasher::Sha1Hasher() : digest_(Digest::Kind::Sha1) {}

Sha1Hasher::~Sha1Hasher() = default;

void Sha1Hasher::update(const std::uint8_t* data, std::size_t n) { digest_.update(data, n); }

// The digest is assumed to be 20 bytes, the SHA-1 size. After this call the Digest starts over, as
// format.h states.
Sha1 Sha1Hasher::finish() {
    Sha1 out{};
    const std::vector<std::uint8_t> digest = digest_.finish();
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

Sha1 sha1_of(const std::uint8_t* data, std::size_t n) {
    Sha1Hasher h;
    h.update(data, n);
    return h.finish();
}

Sha1 overall_sha1(const Sha1& raw, const std::vector<MetadataEntry>& metadata) {
    std::vector<std::array<std::uint8_t, 24>> records;
    for (const MetadataEntry& e : metadata) {
        // Entries without the checksum flag are left out. If no entry has the flag, the result is
        // the SHA-1 of the 20 raw bytes alone.
        if ((e.flags & kMetaChecksum) == 0) continue;
        std::array<std::uint8_t, 24> r{};
        put_be(r.data(), e.tag, 4);
        const Sha1 s = sha1_of(e.data.data(), e.data.size());
        std::memcpy(r.data() + 4, s.data(), 20);
        records.push_back(r);
    }
    // std::array compares byte by byte, so records sort by tag and then by payload hash. Records
    // that are the same are both kept and hashed.
    std::sort(records.begin(), records.end());
    Sha1Hasher h;
    h.update(raw.data(), raw.size());
    for (const auto& r : records) h.update(r.data(), r.size());
    return h.finish();
}

}  // namespace redisc::chd
