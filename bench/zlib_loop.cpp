// The reference for the compressed-image benchmarks: the same blocks read,
// (de)compressed with zlib at the same settings and written, with nothing
// else. One stream per run, reset per block (the same bytes as a fresh
// stream per block), 1 MiB reads and writes.
//
//   zlib_loop cso-deflate LEVEL IN OUT    2048-byte blocks, raw deflate, index written last
//   zlib_loop cso-inflate IN OUT          a CSO with alignment 0 back to its blocks
//   zlib_loop dax-deflate LEVEL IN OUT    8192-byte frames, zlib streams, tables written last
//   zlib_loop dax-inflate IN OUT          a DAX without NC areas back to its frames
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// 1 MiB is the read size, the stdio buffer size and the base of each output buffer.
constexpr std::size_t kChunk = 1 << 20;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "zlib_loop: %s\n", what);
    std::exit(1);
}

// Opens the file with a full 1 MiB stdio buffer; a file that will not open ends the run, naming
// its path.
std::FILE* open(const char* path, const char* mode) {
    std::FILE* f = std::fopen(path, mode);
    if (!f) die(path);
    std::setvbuf(f, nullptr, _IOFBF, kChunk);
    return f;
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// Deflates fixed-size units of IN, read 1 MiB at a time, into a 1 MiB output
// buffer written with write(); `raw_limit` > 0 stores units whose output
// reaches it as they are. The table is reserved first and written last.
void deflate_units(int level, int bits, std::size_t unit, std::size_t header, std::size_t entry, std::size_t raw_limit,
                   const char* in_path, const char* out_path) {
    const int in = ::open(in_path, O_RDONLY);
    const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) die("open");
    const std::uint64_t total = static_cast<std::uint64_t>(::lseek(in, 0, SEEK_END));
    ::lseek(in, 0, SEEK_SET);
    // With raw_limit set (CSO) units round down to whole units; without it (DAX) they round up and
    // the last unit may be short, so 20000 bytes give 9 units of 2048 or 3 of 8192.
    const std::uint64_t units = raw_limit ? total / unit : (total + unit - 1) / unit;
    // Only the CSO table gets an extra end entry.
    const std::size_t table = header + entry * (units + (raw_limit ? 1 : 0));
    std::vector<std::uint8_t> index(table, 0);
    // The table is reserved as zeros and rewritten with pwrite once every position is known.
    if (::write(out, index.data(), table) != static_cast<ssize_t>(table)) die("write");
    z_stream s{};
    // bits of -15 give raw deflate and 15 give a zlib-wrapped stream, both at memory level 8 with
    // the default strategy.
    if (deflateInit2(&s, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) die("deflateInit2");
    // Each unit gets 2 * unit + 1024 bytes of room at the end of pending, which the check below
    // keeps free.
    std::vector<std::uint8_t> buffer(kChunk), pending(kChunk + 2 * unit + 1024);
    std::size_t used = 0;
    std::uint64_t pos = table, done = 0;
    while (done < units) {
        // Reads whole units, at most 1 MiB of them and none past the last counted unit: 512 units
        // of 2048 bytes or 128 of 8192.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk / unit, units - done)) * unit;
        ssize_t read_now = ::read(in, buffer.data(), want);
        if (read_now <= 0) break;
        std::size_t got = static_cast<std::size_t>(read_now);
        for (std::size_t at = 0; at < got && done < units; at += unit, ++done) {
            // n falls below unit only for a short last DAX unit.
            std::size_t n = std::min(unit, got - at);
            if (used + 2 * unit + 1024 > pending.size()) {
                if (::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
                used = 0;
            }
            s.next_in = buffer.data() + at;
            s.avail_in = static_cast<uInt>(n);
            s.next_out = pending.data() + used;
            s.avail_out = static_cast<uInt>(2 * unit + 1024);
            // Z_FINISH must end the stream within the room given; a unit that does not ends the
            // run.
            if (deflate(&s, Z_FINISH) != Z_STREAM_END) die("deflate");
            std::size_t k = 2 * unit + 1024 - s.avail_out;
            // deflateReset keeps the level and settings and starts the next unit's stream from
            // scratch.
            deflateReset(&s);
            std::uint32_t flag = 0;
            // A CSO unit whose deflate output reaches 2048 bytes is replaced by its n plain bytes
            // and flagged in bit 31.
            if (raw_limit && k >= raw_limit) {
                k = n;
                std::memcpy(pending.data() + used, buffer.data() + at, n);
                flag = 0x80000000u;
            }
            // Each entry sits at header + entry * done and holds the unit's offset in the output
            // file.
            put32(index.data() + header + entry * done, static_cast<std::uint32_t>(pos) | flag);
            used += k;
            pos += k;
        }
    }
    if (used && ::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
    // The end entry lets a reader get the last unit's length as the difference from its start.
    if (raw_limit) put32(index.data() + header + entry * units, static_cast<std::uint32_t>(pos));
    deflateEnd(&s);
    if (::pwrite(out, index.data(), table, 0) != static_cast<ssize_t>(table)) die("write");
    if (::close(out) != 0) die("close");
    ::close(in);
}

// Inflates units whose positions and lengths a table gives, reading 1 MiB
// windows with pread and writing 1 MiB at a time.
void inflate_units(int bits, std::size_t unit, const std::vector<std::uint64_t>& start,
                   const std::vector<std::uint32_t>& length, const std::vector<bool>& raw, std::FILE* in,
                   const char* out_path) {
    // pread takes absolute offsets, so whatever the earlier freads consumed from this stream does
    // not matter.
    const int fd = fileno(in);
    const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die(out_path);
    z_stream s{};
    if (inflateInit2(&s, bits) != Z_OK) die("inflateInit2");
    std::vector<std::uint8_t> buffer(kChunk + 2 * unit), pending(kChunk + unit);
    std::size_t used = 0;
    std::uint64_t window = 0, have = 0;
    auto flush = [&] {
        if (used && ::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
        used = 0;
    };
    for (std::size_t j = 0; j < start.size(); ++j) {
        // The window is re-read from the unit's start only when the unit lies outside it.
        if (start[j] < window || start[j] + length[j] > window + have) {
            window = start[j];
            ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(window));
            have = got < 0 ? 0 : static_cast<std::uint64_t>(got);
            if (have < length[j]) die("short read");
        }
        const std::uint8_t* data = buffer.data() + (start[j] - window);
        // pending is written out when a whole unit of output might not fit.
        if (used + unit > pending.size()) flush();
        if (raw[j]) {
            std::memcpy(pending.data() + used, data, length[j]);
            used += length[j];
            continue;
        }
        s.next_in = const_cast<std::uint8_t*>(data);
        s.avail_in = length[j];
        s.next_out = pending.data() + used;
        s.avail_out = static_cast<uInt>(unit);
        // Each unit must be one complete stream within unit bytes of output, and its size is what
        // avail_out lost.
        if (inflate(&s, Z_FINISH) != Z_STREAM_END) die("inflate");
        used += unit - s.avail_out;
        inflateReset(&s);
    }
    flush();
    inflateEnd(&s);
    if (::close(out) != 0) die("close");
}

void cso_inflate(const char* in_path, const char* out_path) {
    std::FILE* in = open(in_path, "rb");
    std::uint8_t head[24];
    if (std::fread(head, 1, 24, in) != 24) die("header");
    std::uint64_t total = 0;
    for (int i = 0; i < 8; ++i) total |= std::uint64_t{head[8 + i]} << (8 * i);
    // blocks is the image size over 2048, rounded down, and blocks + 1 entries follow the 24-byte
    // header.
    const std::uint64_t blocks = total / 2048;
    std::vector<std::uint8_t> index(4 * (blocks + 1));
    if (std::fread(index.data(), 1, index.size(), in) != index.size()) die("index");
    std::vector<std::uint64_t> start(blocks);
    std::vector<std::uint32_t> length(blocks);
    std::vector<bool> raw(blocks);
    for (std::uint64_t j = 0; j < blocks; ++j) {
        std::uint32_t e = get32(&index[4 * j]), next = get32(&index[4 * j + 4]) & 0x7FFFFFFFu;
        raw[j] = e >> 31;
        start[j] = e & 0x7FFFFFFFu;
        // A stored block is 2048 bytes; any other length is the next start, flag masked off, minus
        // this one: starts 40 and 700 give 660.
        length[j] = raw[j] ? 2048 : static_cast<std::uint32_t>(next - start[j]);
    }
    inflate_units(-15, 2048, start, length, raw, in, out_path);
}

void dax_inflate(const char* in_path, const char* out_path) {
    std::FILE* in = open(in_path, "rb");
    std::uint8_t head[32];
    if (std::fread(head, 1, 32, in) != 32) die("header");
    // The 32-bit value at offset 4 rounds up to 8192-byte frames.
    const std::uint64_t frames = (get32(head + 4) + 8191ull) / 8192;
    std::vector<std::uint8_t> tables(6 * frames);
    if (std::fread(tables.data(), 1, tables.size(), in) != tables.size()) die("tables");
    std::vector<std::uint64_t> start(frames);
    std::vector<std::uint32_t> length(frames);
    std::vector<bool> raw(frames, false);
    for (std::uint64_t j = 0; j < frames; ++j) {
        start[j] = get32(&tables[4 * j]);
        // Offsets are 4 bytes per frame from the tables' start, and the 2-byte little-endian
        // lengths follow them all, at 4 * frames + 2 * j.
        length[j] = tables[4 * frames + 2 * j] | tables[4 * frames + 2 * j + 1] << 8;
    }
    // No frame is marked stored, so every frame is inflated.
    inflate_units(15, 8192, start, length, raw, in, out_path);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // CSO runs as raw deflate in 2048-byte units with a 24-byte header, 4-byte entries and storing
    // from 2048 bytes; DAX runs as zlib streams in 8192-byte units with a 32-byte header, 6-byte
    // entries and no storing.
    if (mode == "cso-deflate" && argc == 5) deflate_units(std::atoi(argv[2]), -15, 2048, 24, 4, 2048, argv[3], argv[4]);
    else if (mode == "dax-deflate" && argc == 5) deflate_units(std::atoi(argv[2]), 15, 8192, 32, 6, 0, argv[3], argv[4]);
    else if (mode == "cso-inflate" && argc == 4) cso_inflate(argv[2], argv[3]);
    else if (mode == "dax-inflate" && argc == 4) dax_inflate(argv[2], argv[3]);
    else die("usage: zlib_loop cso-deflate|dax-deflate LEVEL IN OUT | cso-inflate|dax-inflate IN OUT");
    return 0;
}
