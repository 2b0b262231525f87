// The reference for iso2zso and zso2iso: the same 2048-byte blocks read,
// (de)compressed with liblz4 and written, with nothing else. One LZ4 HC
// state for the run, 1 MiB reads and writes, the index reserved first and
// written last.
//
//   lz4_loop zso-compress HC_LEVEL IN OUT   LZ4 HC blocks, stored when not smaller (a ZSO, alignment 0)
//   lz4_loop zso-decompress IN OUT          a ZSO with alignment 0 back to its blocks
//   lz4_loop zso-fast THREADS IN OUT        LZ4_compress_default blocks on THREADS threads, each
//                                           1 MiB piece split between them (how other ZSO tools
//                                           write: the stand-in for the fastest of them)
#include <fcntl.h>
#include <lz4.h>
#include <lz4hc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Input is read and output gathered in 1 MiB pieces; a full piece holds exactly 512 blocks of 2048
// bytes.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kBlock = 2048;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "lz4_loop: %s\n", what);
    std::exit(1);
}

// Writes v as four little-endian bytes; get32 reads them back the same way.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

void compress(int level, const char* in_path, const char* out_path) {
    const int in = ::open(in_path, O_RDONLY);
    const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) die("open");
    const std::uint64_t total = static_cast<std::uint64_t>(::lseek(in, 0, SEEK_END));
    ::lseek(in, 0, SEEK_SET);
    // Blocks round up: a 5000-byte image gives (5000 + 2047) / 2048 = 3 blocks.
    const std::uint64_t blocks = (total + kBlock - 1) / kBlock;
    // The index is the 24-byte header plus one 4-byte entry per block and one more for the end
    // position; 3 blocks give 24 + 4 * 4 = 40 bytes.
    const std::size_t table = 24 + 4 * (blocks + 1);
    std::vector<std::uint8_t> index(table, 0);
    std::memcpy(index.data(), "ZISO", 4);
    put32(index.data() + 4, 24);
    // The image size goes at offset 8 as 64 little-endian bits, and the block size goes at offset
    // 16.
    for (int i = 0; i < 8; ++i) index[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    put32(index.data() + 16, kBlock);
    index[20] = 1;
    // Writing the index now with zero entries reserves its space, so block data starts at offset
    // table; the pwrite at the end fills in the entries.
    if (::write(out, index.data(), table) != static_cast<ssize_t>(table)) die("write");
    // One LZ4 HC state is allocated for the whole run and handed to every block's compression.
    std::vector<char> state(static_cast<std::size_t>(LZ4_sizeofStateHC()));
    // pending gathers output until it is written; the extra kBlock beyond 1 MiB lets a whole block
    // always fit after the check below.
    std::vector<std::uint8_t> buffer(kChunk), pending(kChunk + kBlock);
    std::size_t used = 0;
    std::uint64_t pos = table, done = 0;
    while (done < blocks) {
        ssize_t read_now = ::read(in, buffer.data(), kChunk);
        if (read_now <= 0) break;
        std::size_t got = static_cast<std::size_t>(read_now);
        // The image's tail: a last block padded with zeros.
        if (got % kBlock) {
            // For a 5000-byte read, 5000 % 2048 = 904, so 1144 zeros are added and got becomes
            // 6144, three whole blocks.
            std::memset(buffer.data() + got, 0, kBlock - got % kBlock);
            got += kBlock - got % kBlock;
        }
        for (std::size_t at = 0; at < got; at += kBlock, ++done) {
            // Before each block, pending is written out if a full kBlock might not fit, since a
            // stored block takes that much.
            if (used + kBlock > pending.size()) {
                if (::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
                used = 0;
            }
            const char* block = reinterpret_cast<const char*>(buffer.data() + at);
            // The output limit of kBlock - 1 makes compression return 0 unless it saves at least
            // one byte.
            int k = LZ4_compress_HC_extStateHC(state.data(), block, reinterpret_cast<char*>(pending.data() + used),
                                               kBlock, kBlock - 1, level);
            std::uint32_t flag = 0;
            // A block that does not shrink is copied as it is and its entry gets bit 31, which
            // decompress reads as stored.
            if (k <= 0) {
                k = kBlock;
                std::memcpy(pending.data() + used, block, kBlock);
                flag = 0x80000000u;
            }
            // The entry is the block's offset in the output file with the flag in bit 31; pos
            // starts at table, so the first block's entry is the index size.
            put32(index.data() + 24 + 4 * done, static_cast<std::uint32_t>(pos) | flag);
            used += static_cast<std::size_t>(k);
            pos += static_cast<std::size_t>(k);
        }
    }
    if (used && ::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
    // The extra entry holds the end offset, so each compressed block's length is the next entry's
    // position minus its own.
    put32(index.data() + 24 + 4 * blocks, static_cast<std::uint32_t>(pos));
    // pwrite at offset 0 replaces the reserved index without moving the file position.
    if (::pwrite(out, index.data(), table, 0) != static_cast<ssize_t>(table)) die("write");
    if (::close(out) != 0) die("close");
    ::close(in);
}

void decompress(const char* in_path, const char* out_path) {
    const int in = ::open(in_path, O_RDONLY);
    const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) die("open");
    std::uint8_t head[24];
    if (::read(in, head, 24) != 24) die("header");
    std::uint64_t total = 0;
    for (int i = 0; i < 8; ++i) total |= std::uint64_t{head[8 + i]} << (8 * i);
    const std::uint64_t blocks = (total + kBlock - 1) / kBlock;
    std::vector<std::uint8_t> index(4 * (blocks + 1));
    // The index follows the 24-byte header and holds blocks + 1 entries.
    if (::read(in, index.data(), index.size()) != static_cast<ssize_t>(index.size())) die("index");
    std::vector<std::uint8_t> buffer(kChunk + 2 * kBlock), pending(kChunk + kBlock);
    std::size_t used = 0;
    std::uint64_t window = 0, have = 0, written = 0;
    for (std::uint64_t j = 0; j < blocks; ++j) {
        const std::uint32_t e = get32(&index[4 * j]);
        const std::uint64_t start = e & 0x7FFFFFFFu;
        const bool raw = e >> 31;
        // Stored blocks are always kBlock bytes; any other block's length is the next entry's
        // position, flag masked off, minus this start.
        const std::size_t length = raw ? kBlock : (get32(&index[4 * j + 4]) & 0x7FFFFFFFu) - start;
        // The file is read again, from this block's start, only when the block is not wholly
        // inside the bytes already read, so most blocks come from an earlier pread.
        if (start < window || start + length > window + have) {
            window = start;
            ssize_t got = ::pread(in, buffer.data(), buffer.size(), static_cast<off_t>(window));
            have = got < 0 ? 0 : static_cast<std::uint64_t>(got);
            // A window shorter than the block ends the run.
            if (have < length) die("short read");
        }
        if (used + kBlock > pending.size()) {
            if (::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
            used = 0;
        }
        const char* data = reinterpret_cast<const char*>(buffer.data() + (start - window));
        // left trims the last block's zero padding: with a 5000-byte image the third block writes
        // 5000 - 4096 = 904 bytes.
        const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, total - written));
        // Every block fills a whole kBlock in pending, and a compressed block must decode to
        // exactly kBlock bytes; only left of them are kept.
        if (raw) {
            std::memcpy(pending.data() + used, data, kBlock);
        } else if (LZ4_decompress_safe(data, reinterpret_cast<char*>(pending.data() + used), static_cast<int>(length),
                                       kBlock) != static_cast<int>(kBlock)) {
            die("LZ4_decompress_safe");
        }
        used += left;
        written += left;
    }
    if (used && ::write(out, pending.data(), used) != static_cast<ssize_t>(used)) die("write");
    if (::close(out) != 0) die("close");
    ::close(in);
}

// Same file layout as compress, but with LZ4_compress_default and each 1 MiB piece's blocks
// compressed on several threads; a THREADS of 0 is refused with die.
void compress_fast(unsigned threads, const char* in_path, const char* out_path) {
    const int in = ::open(in_path, O_RDONLY);
    const int out = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || threads == 0) die("open");
    const std::uint64_t total = static_cast<std::uint64_t>(::lseek(in, 0, SEEK_END));
    ::lseek(in, 0, SEEK_SET);
    const std::uint64_t blocks = (total + kBlock - 1) / kBlock;
    const std::size_t table = 24 + 4 * (blocks + 1);
    std::vector<std::uint8_t> index(table, 0);
    std::memcpy(index.data(), "ZISO", 4);
    put32(index.data() + 4, 24);
    for (int i = 0; i < 8; ++i) index[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    put32(index.data() + 16, kBlock);
    index[20] = 1;
    if (::write(out, index.data(), table) != static_cast<ssize_t>(table)) die("write");
    // 1 MiB holds 512 blocks, and packed gives each block its own kBlock slot, so no two threads
    // write the same bytes.
    constexpr std::size_t kPerChunk = kChunk / kBlock;
    std::vector<std::uint8_t> buffer(kChunk), packed(kPerChunk * kBlock);
    std::vector<int> sizes(kPerChunk);
    std::uint64_t pos = table, done = 0;
    while (done < blocks) {
        ssize_t read_now = ::read(in, buffer.data(), kChunk);
        if (read_now <= 0) break;
        std::size_t got = static_cast<std::size_t>(read_now);
        if (got % kBlock) {
            std::memset(buffer.data() + got, 0, kBlock - got % kBlock);
            got += kBlock - got % kBlock;
        }
        const std::size_t n = got / kBlock;
        // work handles blocks first, first + step, and so on: with 3 threads, thread 0 does 0, 3,
        // 6, thread 1 does 1, 4, 7, each writing only its own sizes[b] and slot.
        auto work = [&](std::size_t first, std::size_t step) {
            for (std::size_t b = first; b < n; b += step)
                sizes[b] = LZ4_compress_default(reinterpret_cast<const char*>(buffer.data() + b * kBlock),
                                                reinterpret_cast<char*>(packed.data() + b * kBlock), kBlock, kBlock - 1);
        };
        std::vector<std::thread> pool;
        // Threads 1 to threads - 1 are started here, and the calling thread does share 0 itself.
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t, threads);
        work(0, threads);
        // Every thread is joined before sizes is read, so the index is built from finished
        // results.
        for (std::thread& t : pool) t.join();
        std::vector<std::uint8_t> out_bytes;
        out_bytes.reserve(got);
        // One pass in block order places each block right after the one before, so positions are
        // contiguous whatever order the threads finished in.
        for (std::size_t b = 0; b < n; ++b, ++done) {
            std::uint32_t flag = 0;
            const std::uint8_t* from = packed.data() + b * kBlock;
            std::size_t k = static_cast<std::size_t>(sizes[b]);
            // A size of 0 means the block did not fit in kBlock - 1 bytes; it is then taken from
            // buffer and flagged as stored.
            if (sizes[b] <= 0) {
                k = kBlock;
                from = buffer.data() + b * kBlock;
                flag = 0x80000000u;
            }
            put32(index.data() + 24 + 4 * done, static_cast<std::uint32_t>(pos) | flag);
            out_bytes.insert(out_bytes.end(), from, from + k);
            pos += k;
        }
        // Each piece's output goes out in a single write.
        if (::write(out, out_bytes.data(), out_bytes.size()) != static_cast<ssize_t>(out_bytes.size())) die("write");
    }
    put32(index.data() + 24 + 4 * blocks, static_cast<std::uint32_t>(pos));
    if (::pwrite(out, index.data(), table, 0) != static_cast<ssize_t>(table)) die("write");
    if (::close(out) != 0) die("close");
    ::close(in);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode needs exactly its argument count; anything else prints the usage and exits with 1.
    if (mode == "zso-compress" && argc == 5) compress(std::atoi(argv[2]), argv[3], argv[4]);
    else if (mode == "zso-decompress" && argc == 4) decompress(argv[2], argv[3]);
    else if (mode == "zso-fast" && argc == 5) compress_fast(static_cast<unsigned>(std::atoi(argv[2])), argv[3], argv[4]);
    else die("usage: lz4_loop zso-compress HC_LEVEL IN OUT | zso-decompress IN OUT | zso-fast THREADS IN OUT");
    return 0;
}
