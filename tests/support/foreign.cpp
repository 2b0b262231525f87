#include "support/foreign.h"

#include <lz4.h>
#include <zlib.h>

#include <stdexcept>

namespace redisc::test {

Bytes raw_deflate(const std::uint8_t* data, std::size_t n, int level) {
    z_stream s{};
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

}  // namespace redisc::test
