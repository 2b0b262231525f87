/*
 * Produces compressed data as other programs write it, raw deflate, zlib streams and LZ4 blocks,
 * and lays it into CISO or ZISO and DAX files whose layout the test sets. Each container gets its
 * header and index first; each block or frame is then compressed, appended and entered in the
 * index.
 */
#include "support/foreign.h"

#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace redisc::test {

Bytes raw_deflate(const std::uint8_t* data, std::size_t n, int level) {
    z_stream s{};
    // Window bits of -15 give raw deflate without a zlib header or checksum; 16 bytes beyond
    // deflateBound let one Z_FINISH call end the stream, and any other result throws.
    if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    Bytes out(deflateBound(&s, static_cast<uLong>(n)) + 16);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(n);
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&s, Z_FINISH);
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

Bytes raw_deflate(const Bytes& in, int level) { return raw_deflate(in.data(), in.size(), level); }

Bytes zlib_stream(const std::uint8_t* data, std::size_t n, int level) {
    // compressBound leaves room for the whole stream in one call; compress2 lowers size to the
    // bytes written.
    uLongf size = compressBound(static_cast<uLong>(n));
    Bytes out(size);
    if (compress2(out.data(), &size, data, static_cast<uLong>(n), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes zlib_stream(const Bytes& in, int level) { return zlib_stream(in.data(), in.size(), level); }

Bytes lz4_block(const std::uint8_t* data, std::size_t n) {
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(out.data()),
                                          static_cast<int>(n), static_cast<int>(out.size()));
    if (size <= 0) throw std::runtime_error("LZ4_compress_default failed");
    out.resize(static_cast<std::size_t>(size));
    return out;
}

Bytes lz4_block(const Bytes& in) { return lz4_block(in.data(), in.size()); }

namespace {

void put_le(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes ciso_file(const Bytes& image, const CisoLayout& f) {
    const std::size_t bs = f.block_size;
    const std::size_t n = (image.size() + bs - 1) / bs;
    const bool zso = f.magic == "ZISO";
    const std::uint64_t unit = std::uint64_t{1} << f.align;
    // A 24-byte header and one 32-bit index entry per block plus one for the end: 5000 bytes in
    // 2048-byte blocks gives n = 3 and 24 + 16 = 40 bytes.
    Bytes out(24 + 4 * (n + 1), 0);
    std::memcpy(out.data(), f.magic.data(), 4);
    put_le(out.data() + 4, f.header_size, 4);
    put_le(out.data() + 8, image.size(), 8);
    put_le(out.data() + 16, f.block_size, 4);
    out[20] = f.version;
    out[21] = f.align;
    // Rounds the file up to a multiple of 1 << align, so with align 4, 40 bytes become 48 and each
    // block starts where an index entry can name it.
    auto pad = [&] { out.resize((out.size() + unit - 1) / unit * unit, 0); };
    pad();
    std::vector<std::uint32_t> index(n + 1);
    for (std::size_t j = 0; j < n; ++j) {
        Bytes block(image.begin() + static_cast<long>(j * bs),
                    image.begin() + static_cast<long>(std::min(image.size(), (j + 1) * bs)));
        if (f.pad_tail) block.resize(bs, f.fill);
        Enc e = f.method(j);
        // Auto means LZ4 for a ZISO file and deflate for any other magic.
        if (e == Enc::Auto) e = zso ? Enc::Lz4 : Enc::Deflate;
        Bytes packed;
        if (e != Enc::Stored) {
            packed = e == Enc::Lz4 ? lz4_block(block) : raw_deflate(block, f.level);
            // Writers store what does not shrink below a whole block.
            if (packed.size() >= bs) e = Enc::Stored;
        }
        if (e == Enc::Stored) {
            // Version 2 tells a stored block by its length: a whole block.
            if (f.version == 2) block.resize(bs, f.fill);
            packed = block;
        }
        // The top bit marks LZ4 blocks in version 2 and stored blocks in other versions.
        const bool flag = f.version == 2 ? e == Enc::Lz4 : e == Enc::Stored;
        // tamper may alter a block's bytes or length after its flag is fixed; its entry still
        // names its start, and the next entry its altered end.
        if (f.tamper) f.tamper(j, packed);
        index[j] = static_cast<std::uint32_t>(out.size() >> f.align) | (flag ? 0x80000000u : 0);
        out.insert(out.end(), packed.begin(), packed.end());
        pad();
    }
    // The end entry lets a reader take the last block's length as a difference of two entries.
    index[n] = static_cast<std::uint32_t>(out.size() >> f.align);
    for (std::size_t j = 0; j <= n; ++j) put_le(out.data() + 24 + 4 * j, index[j], 4);
    return out;
}

Bytes dax_file(const Bytes& image, const DaxLayout& d) {
    constexpr std::size_t kFrame = 8192;
    const std::size_t frames = (image.size() + kFrame - 1) / kFrame;
    // A 32-byte header, a 4-byte offset and a 2-byte length per 8192-byte frame, then, only when
    // areas are given, 1536 bytes for their pairs of 4-byte values.
    Bytes out(32 + 6 * frames + (d.areas.empty() ? 0 : 1536), 0);
    std::memcpy(out.data(), "DAX", 4);
    put_le(out.data() + 4, image.size(), 4);
    put_le(out.data() + 8, d.version, 4);
    put_le(out.data() + 12, d.areas.size(), 4);
    for (std::size_t k = 0; k < d.areas.size(); ++k) {
        put_le(out.data() + 32 + 6 * frames + 8 * k, d.areas[k].first, 4);
        put_le(out.data() + 32 + 6 * frames + 8 * k + 4, d.areas[k].second, 4);
    }
    for (std::size_t j = 0; j < frames; ++j) {
        Bytes frame(image.begin() + static_cast<long>(j * kFrame),
                    image.begin() + static_cast<long>(std::min(image.size(), (j + 1) * kFrame)));
        const bool nc = std::any_of(d.areas.begin(), d.areas.end(),
                                    [&](const auto& a) { return j >= a.first && j - a.first < a.second; });
        if (!nc) {
            if (d.pad_tail) frame.resize(kFrame, d.fill);
            frame = zlib_stream(frame, d.level);
        }
        put_le(out.data() + 32 + 4 * j, out.size(), 4);
        // Offsets count from the file's start; an uncompressed frame records 8192 even when it is
        // the last, shorter one.
        put_le(out.data() + 32 + 4 * frames + 2 * j, nc ? kFrame : frame.size(), 2);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

}  // namespace redisc::test
