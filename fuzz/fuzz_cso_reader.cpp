// The CSO (versions 0 to 2) and ZSO reader over a fuzzed file in memory:
// the header checks, the index, and every block fetched and decoded. A file
// the reader opens has the header its format allows; a block it refuses
// comes back with a typed error for that block; a block it accepts holds the
// stored bytes the index names, decodes by the method the format's table
// gives, and gives the block's image bytes (a short last block: the bytes
// left, or a whole block zero past them), as zlib or liblz4 called here on
// their own decode those bytes.
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "compress/cso.h"
#include "compress/image_reader.h"
#include "harness.h"
#include "open/open_image.h"
#include "platform/sector.h"

using namespace redisc;
using Kind = ReadError::Kind;

namespace {

// Image bytes decoded per input at most, besides the last block: a header
// may name a huge image of few blocks that all point at one stored block.
constexpr std::uint64_t kDecodeBudget = 64u << 20;

bool zeros(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Raw deflate with a fresh zlib stream: the bytes it gives within `room`,
// or -1 when the stream does not end there.
long inflate_alone(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t room) {
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK) fuzz::expect(false, "inflateInit2 failed");
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out;
    s.avail_out = static_cast<uInt>(room);
    const int r = inflate(&s, Z_FINISH);
    const long got = r == Z_STREAM_END ? static_cast<long>(room - s.avail_out) : -1;
    inflateEnd(&s);
    return got;
}

// Whether `got` bytes at `plain` are the unit's image bytes: as many as it
// gives, or a whole block zero past them.
bool right_size(long got, const std::uint8_t* plain, std::uint32_t length, std::uint32_t block) {
    if (got == static_cast<long>(length)) return true;
    return length < block && got == static_cast<long>(block) && zeros(plain + length, block - length);
}

// Decodes a compressed unit the way the format says, with the libraries
// alone: whether it gives the unit's bytes, and those bytes in `plain`.
bool decodes_alone(const StoredUnit& unit, std::vector<std::uint8_t>& plain) {
    plain.assign(unit.unit_size, 0);
    if (unit.method == Method::Deflate)
        return right_size(inflate_alone(unit.data.data(), unit.stored, plain.data(), plain.size()), plain.data(),
                          unit.length, unit.unit_size);
    // An LZ4 block cannot say where it ends: trailing zeros within the
    // unit's slack may be alignment padding.
    for (std::uint32_t cut = 0; cut <= unit.slack && cut <= unit.stored; ++cut) {
        if (cut > 0 && unit.data[unit.stored - cut] != 0) break;
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(unit.data.data()),
                                            reinterpret_cast<char*>(plain.data()), static_cast<int>(unit.stored - cut),
                                            static_cast<int>(plain.size()));
        if (got >= 0 && right_size(got, plain.data(), unit.length, unit.unit_size)) return true;
    }
    return false;
}

// What the index says of block j: where its bytes start, how many there
// are, and how they are stored (the table in compress/FORMATS.md).
struct Expected {
    std::uint64_t start;
    std::uint64_t stored;
    Method method;
};

Expected expected_unit(const std::uint8_t* data, const cso::Header& h, std::uint64_t j, std::uint64_t blocks,
                       std::uint32_t length) {
    const std::uint32_t entry = get_u32_le(data + cso::kHeaderSize + 4 * j);
    const std::uint32_t next = get_u32_le(data + cso::kHeaderSize + 4 * (j + 1));
    const std::uint64_t start = std::uint64_t{entry & cso::kPositionMask} << h.align;
    const std::uint64_t end = std::uint64_t{next & cso::kPositionMask} << h.align;
    const std::uint64_t between = end - start;  // only read when end >= start
    const bool flag = (entry & cso::kFlag) != 0;
    if (h.kind == cso::Kind::Cso && h.version == 2) {
        if (between >= h.block_size) return {start, h.block_size, Method::Stored};
        return {start, between, flag ? Method::Lz4 : Method::Deflate};
    }
    if (!flag) return {start, between, h.kind == cso::Kind::Zso ? Method::Lz4 : Method::Deflate};
    const bool short_last = j + 1 == blocks && end >= start && between >= length && between < h.block_size;
    return {start, short_last ? between : h.block_size, Method::Stored};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ReadError error;
    std::unique_ptr<ImageReader> reader = open_image(std::make_unique<MemorySource>("game.cso", data, size), error,
                                                     {ImageFormat::Cso, ImageFormat::Zso});
    if (!reader) {
        fuzz::expect(error.kind == Kind::ShortHeader || error.kind == Kind::BadMagic || error.kind == Kind::BadField ||
                         error.kind == Kind::UnknownVersion || error.kind == Kind::IndexShort ||
                         error.kind == Kind::OutOfMemory,
                     "the header refused without a header's reason");
        return 0;
    }
    fuzz::expect(error.ok(), "a reader came with an error");

    // What the reader opened is a header the format allows, with an index
    // that lies in the file.
    fuzz::expect(size >= cso::kHeaderSize && cso::has_magic(data), "opened without the CSO or ZSO magic");
    const cso::Header h = cso::decode(data);
    const bool zso = h.kind == cso::Kind::Zso;
    fuzz::expect(reader->format() == (zso ? ImageFormat::Zso : ImageFormat::Cso), "the format is not the magic's");
    fuzz::expect(zso ? h.version == 1 : h.version <= 2, "opened a version the format does not have");
    fuzz::expect(h.version != 2 || h.header_size == cso::kHeaderSize, "opened a version 2 header size other than 24");
    fuzz::expect(h.block_size >= 2048 && h.block_size <= (1u << 20) && (h.block_size & (h.block_size - 1)) == 0,
                 "opened a block size the format does not have");
    fuzz::expect(h.total_bytes > 0 && reader->size() == h.total_bytes && reader->unit_size() == h.block_size,
                 "the reader's sizes are not the header's");
    const std::uint64_t blocks = cso::block_count(h.total_bytes, h.block_size);
    fuzz::expect(reader->unit_count() == blocks, "the block count is not the image's");
    fuzz::expect(cso::kHeaderSize + 4 * (blocks + 1) <= size, "opened an index that reaches past the file");

    Decoders codecs;
    StoredUnit unit;
    std::vector<std::uint8_t> out(h.block_size), plain;
    std::uint64_t decoded = 0;
    for (std::uint64_t j = 0; j < blocks; ++j) {
        if (decoded > kDecodeBudget && j + 1 < blocks) j = blocks - 1;
        const std::uint32_t length = reader->unit_length(j);
        fuzz::expect(length > 0 && length <= h.block_size && (j + 1 == blocks || length == h.block_size),
                     "a block's length is not what the image leaves it");
        const Expected want = expected_unit(data, h, j, blocks, length);
        if (!reader->fetch(j, unit)) {
            fuzz::expect(unit.error.unit == j, "a refused block names another block");
            fuzz::expect(unit.error.kind == Kind::StoredLength || unit.error.kind == Kind::PastEnd,
                         "a block refused for no reason of its index");
            if (unit.error.kind == Kind::PastEnd)
                fuzz::expect(want.start + want.stored > size, "a block within the file refused as past its end");
            continue;
        }
        fuzz::expect(unit.error.ok() && unit.index == j, "a fetched block with an error");
        fuzz::expect(unit.length == length && unit.unit_size == h.block_size, "a fetched block of other sizes");
        fuzz::expect(unit.method == want.method, "a block's method is not what the index says");
        fuzz::expect(unit.stored == want.stored, "a block's stored length is not what the index says");
        fuzz::expect(want.stored == 0 || want.start + want.stored <= size, "a block fetched from past the file's end");
        fuzz::expect(unit.stored == 0 || std::memcmp(unit.data.data(), data + want.start, unit.stored) == 0,
                     "a block's stored bytes are not those the index points at");
        fuzz::expect(unit.slack <= 63 && (unit.slack == 0 || (unit.method == Method::Lz4 && h.align != 0)),
                     "padding allowed where there can be none");

        std::fill(out.begin(), out.end(), 0xA5);
        const bool ok = ImageReader::decode(unit, codecs, out.data());
        decoded += length;
        if (unit.method == Method::Stored) {
            fuzz::expect(ok, "a stored block refused");
            fuzz::expect(unit.stored >= length, "a stored block shorter than its bytes of the image");
            fuzz::expect(std::memcmp(out.data(), unit.data.data(), length) == 0, "a stored block's bytes changed");
            continue;
        }
        const bool alone = decodes_alone(unit, plain);
        if (!ok) {
            fuzz::expect(unit.error.unit == j, "a refused block names another block");
            fuzz::expect(unit.error.kind == Kind::Damaged || unit.error.kind == Kind::Unended ||
                             unit.error.kind == Kind::DecodedSize,
                         "a block refused for no reason of its data");
            fuzz::expect(unit.error.method == unit.method, "a refused block names another method");
            fuzz::expect(!alone, "a block refused that decodes to its bytes");
            continue;
        }
        fuzz::expect(alone, "a block accepted that does not decode to its bytes");
        fuzz::expect(std::memcmp(out.data(), plain.data(), length) == 0, "a block decoded to other bytes");
    }
    return 0;
}
