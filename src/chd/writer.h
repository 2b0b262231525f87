// Writes a CHD version 5: hunks compressed by the best of up to four codecs
// (a repeat of an earlier hunk becomes a self reference, a hunk no codec
// shrinks is stored), the compressed map at the end, and both SHA-1s written
// into the header last. The DVD layout holds an ISO (PS2 CD and DVD, PSP
// UMD): unit 2048 and the "DVD " metadata entry; the CD layout (cd_writer.h)
// holds raw frames and their tracks.
//
// The caller reads each hunk into a HunkJob (an IsoReader whose unit is the
// hunk size does), pack_hunk compresses it on a worker, and Writer::add
// takes the jobs in order: the shape of run_units.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chd/codecs.h"
#include "chd/format.h"
#include "chd/map.h"
#include "compress/block_io.h"
#include "compress/image_reader.h"
#include "frame/status.h"
#include "platform/file.h"

namespace redisc::chd {

inline constexpr std::uint32_t kDvdUnitBytes = 2048;
inline constexpr std::uint32_t kPs2HunkBytes = 4096;  // what createdvd makes
inline constexpr std::uint32_t kPspHunkBytes = 2048;  // what PSP players read best

struct WriterSettings {
    std::uint32_t hunk_bytes = kPs2HunkBytes;  // a multiple of the unit, up to 1 MiB
    std::uint32_t unit_bytes = kDvdUnitBytes;  // 2448 for the CD layout
    std::vector<std::uint32_t> codecs = {kLzma, kZlib};
    bool best = false;  // each codec at its slowest setting
};

// The codecs of --best when none are named: createdvd's set, the smallest
// files at the cost of readers without huff or flac.
inline const std::vector<std::uint32_t> kBestCodecs = {kLzma, kZlib, kHuff, kFlac};

// "lzma,zlib": up to four of zlib, lzma, huff, flac, zstd (`cd`: of cdlz,
// cdzl, cdfl, cdzs), none twice; false with `error` saying why not.
bool parse_codecs(const std::string& list, std::vector<std::uint32_t>& codecs, std::string& error, bool cd = false);
// A hunk size the writer takes for units of `unit_bytes`: false with `error`
// saying why not.
bool valid_hunk_bytes(std::uint32_t hunk_bytes, std::string& error, std::uint32_t unit_bytes = kDvdUnitBytes);

// The hunks seen so far by a key of their bytes (the first 8 bytes of their
// SHA-1), each with the earliest hunk that has them. The workers share it so
// that a repeat is not compressed at all; the ordered writer decides what
// becomes a self reference.
class SeenHunks {
public:
    // Room for `hunks` keys; throws std::bad_alloc.
    explicit SeenHunks(std::uint64_t hunks);
    // Notes `hunk` under `key`; the earliest hunk noted under it before.
    std::uint64_t note(std::uint64_t key, std::uint32_t hunk);
    // The earliest hunk noted under `key` (UINT64_MAX: none).
    std::uint64_t earliest(std::uint64_t key) const;

private:
    std::size_t home(std::uint64_t key) const;

    mutable std::mutex lock_;
    std::vector<std::uint64_t> keys_;  // 0: an empty slot
    std::vector<std::uint32_t> first_;
};

// The encoders one CHD's workers share, made as they are first needed, at
// most one per core. An encoder's state is large (LZMA's, zstd's context,
// libdeflate's at --best) and more workers than cores compress no faster,
// so a worker borrows one for each hunk and, when all are lent, waits for
// one as it would wait for a core: -t 64 holds what the cores use. Each
// encoder starts every hunk afresh, so which one packs a hunk changes no byte.
class EncoderPool {
public:
    // `limit`: at most this many encoders (0: one per core).
    explicit EncoderPool(bool best, unsigned limit = 0);
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // An encoder held until the lease ends.
    class Lease {
    public:
        Lease(EncoderPool& pool, HunkEncoder& encoder) : pool_(pool), encoder_(encoder) {}
        ~Lease() { pool_.give_back(encoder_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        HunkEncoder& encoder() { return encoder_; }

    private:
        EncoderPool& pool_;
        HunkEncoder& encoder_;
    };
    Lease borrow();
    // Encoders made so far.
    std::size_t made() const;

private:
    void give_back(HunkEncoder& encoder);

    const bool best_;
    const std::size_t limit_;
    mutable std::mutex lock_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<HunkEncoder>> made_;
    std::vector<HunkEncoder*> free_;
};

// One worker's hasher, the encoders it borrows from, and the hunks seen by all.
class HunkCoders {
public:
    HunkCoders(const WriterSettings& settings, SeenHunks* seen, EncoderPool& encoders)
        : settings_(settings), seen_(seen), encoders_(encoders) {}
    const WriterSettings& settings() const { return settings_; }
    EncoderPool& encoders() { return encoders_; }
    Sha1Hasher& hasher() { return hasher_; }
    SeenHunks* seen() { return seen_; }

private:
    WriterSettings settings_;
    SeenHunks* seen_;
    EncoderPool& encoders_;
    Sha1Hasher hasher_;
};

// One hunk on its way into the CHD. The caller fills `hunk` (its index is
// the hunk's number; a unit that could not be read keeps its error, which
// the caller reports before add).
struct HunkJob {
    StoredUnit hunk;                  // the image's bytes; pack_hunk pads a short last hunk with zeros
    std::vector<std::uint8_t> out;    // its smallest compressed form
    std::vector<std::uint8_t> trial;  // a codec's try
    int slot = -1;                    // the codec slot of `out`; -1: stored as it is
    bool repeat = false;              // an earlier hunk has the same key: not compressed
    std::size_t size = 0;             // bytes of `out`
    std::uint16_t crc = 0;            // of the whole hunk
    std::uint64_t key = 0;            // SHA-1 of the hunk, its first 8 bytes: repeats are found by it and the CRC
    CodecResult result;               // a codec that failed (not one that could not shrink the hunk)
};

// Compresses one hunk with every codec of the set and keeps the smallest (a
// worker's part).
void pack_hunk(HunkJob& job, HunkCoders& coders);

class Writer {
public:
    // The DVD layout's metadata.
    Writer(std::uint64_t logical_bytes, const WriterSettings& settings);
    // Metadata entries of the caller's, written in the order given.
    Writer(std::uint64_t logical_bytes, const WriterSettings& settings, std::vector<MetadataEntry> metadata);

    std::uint64_t hunk_count() const { return hunks_; }
    // The workers' table of hunks seen (from begin to finish).
    SeenHunks* seen() { return seen_.get(); }
    // The encoders the workers share.
    EncoderPool& encoders() { return *encoders_; }
    std::uint64_t position() const { return position_; }

    // Allocates the map and the table of hunks seen (false with
    // `out_of_memory`) and writes the header's placeholder and the metadata.
    bool begin(File& out, bool& out_of_memory);
    // The next hunk, in order: a self reference to an earlier hunk of the
    // same bytes, else its compressed or stored form.
    bool add(const HunkJob& job);
    // Writes the map and the header with both SHA-1s.
    bool finish();

    // What the hunks became, once finished.
    std::array<std::uint64_t, 4> codec_hunks() const { return codec_hunks_; }
    std::uint64_t stored_hunks() const { return stored_hunks_; }
    std::uint64_t self_hunks() const { return self_hunks_; }
    const Header& header() const { return header_; }

private:

    Header header_;
    WriterSettings settings_;
    std::uint64_t hunks_;
    std::uint64_t position_ = 0;
    std::vector<MapEntry> map_;
    std::unique_ptr<SeenHunks> seen_;
    std::unique_ptr<EncoderPool> encoders_;
    std::vector<MetadataEntry> metadata_;
    Sha1Hasher raw_;
    File* file_ = nullptr;
    std::unique_ptr<ChunkWriter> writer_;
    std::array<std::uint64_t, 4> codec_hunks_{};
    std::uint64_t stored_hunks_ = 0;
    std::uint64_t self_hunks_ = 0;
};

// Begins `writer` on `out` and makes the coders of `threads` workers (at
// least one); a failure names `subject`.
Status begin_with_coders(Writer& writer, File& out, const WriterSettings& settings, unsigned threads,
                         const std::string& subject, std::vector<std::unique_ptr<HunkCoders>>& coders);

}  // namespace redisc::chd
