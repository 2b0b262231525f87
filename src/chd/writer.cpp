#include "chd/writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>

#include "cdrom/ecc.h"
#include "compress/pipeline.h"

namespace redisc::chd {

bool parse_codecs(const std::string& list, std::vector<std::uint32_t>& codecs, std::string& error, bool cd) {
    codecs.clear();
    std::stringstream words(list);
    std::string name;
    while (std::getline(words, name, ',')) {
        const std::uint32_t c = codec_by_name(name);
        if (c == 0 || is_cd_codec(c) != cd) {
            error = "\"" + name + "\" is not a codec of a " +
                    (cd ? "CD CHD (cdlz, cdzl, cdfl, cdzs)" : "DVD CHD (zlib, lzma, huff, flac, zstd)");
            return false;
        }
        if (std::find(codecs.begin(), codecs.end(), c) != codecs.end()) {
            error = "\"" + name + "\" is named twice";
            return false;
        }
        codecs.push_back(c);
    }
    if (codecs.empty() || codecs.size() > 4) {
        error = "one to four codecs are needed, not " + std::to_string(codecs.size());
        return false;
    }
    return true;
}

bool valid_hunk_bytes(std::uint32_t hunk_bytes, std::string& error, std::uint32_t unit_bytes) {
    if (hunk_bytes == 0 || hunk_bytes % unit_bytes != 0 || hunk_bytes > kMaxHunkBytes) {
        error = "the hunk size must be a multiple of " + std::to_string(unit_bytes) + " bytes up to 1 MiB, not " +
                std::to_string(hunk_bytes);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Repeats

SeenHunks::SeenHunks(std::uint64_t hunks) {
    // A fifth free at most: 12 bytes a hunk, a few probes a look-up.
    const std::size_t capacity = static_cast<std::size_t>(hunks + hunks / 4 + 1024);
    keys_.assign(capacity, 0);
    first_.assign(capacity, 0);
}

// A key's home slot: the key scaled to the table (its bits are SHA-1's).
std::size_t SeenHunks::home(std::uint64_t key) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(key) * keys_.size()) >> 64);
}

std::uint64_t SeenHunks::note(std::uint64_t key, std::uint32_t hunk) {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t i = home(key);
    while (keys_[i] != 0 && keys_[i] != key) i = i + 1 == keys_.size() ? 0 : i + 1;
    if (keys_[i] == 0) {
        keys_[i] = key;
        first_[i] = hunk;
        return UINT64_MAX;
    }
    const std::uint32_t before = first_[i];
    first_[i] = std::min(before, hunk);
    return before;
}

std::uint64_t SeenHunks::earliest(std::uint64_t key) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = home(key); keys_[i] != 0; i = i + 1 == keys_.size() ? 0 : i + 1)
        if (keys_[i] == key) return first_[i];
    return UINT64_MAX;
}

// ---------------------------------------------------------------------------
// Encoders

EncoderPool::EncoderPool(bool best, unsigned limit)
    : best_(best), limit_(std::max(1u, limit != 0 ? limit : std::thread::hardware_concurrency())) {}

EncoderPool::Lease EncoderPool::borrow() {
    std::unique_lock<std::mutex> guard(lock_);
    if (free_.empty() && made_.size() < limit_) {
        made_.push_back(std::make_unique<HunkEncoder>(best_));
        return Lease(*this, *made_.back());
    }
    returned_.wait(guard, [this] { return !free_.empty(); });
    HunkEncoder* encoder = free_.back();
    free_.pop_back();
    return Lease(*this, *encoder);
}

void EncoderPool::give_back(HunkEncoder& encoder) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        free_.push_back(&encoder);
    }
    returned_.notify_one();
}

std::size_t EncoderPool::made() const {
    std::lock_guard<std::mutex> guard(lock_);
    return made_.size();
}

// ---------------------------------------------------------------------------
// Packing

void pack_hunk(HunkJob& job, HunkCoders& coders) {
    const WriterSettings& s = coders.settings();
    const std::uint32_t hb = s.hunk_bytes;
    job.slot = -1;
    job.size = hb;
    job.repeat = false;
    job.result = {};
    if (!job.hunk.error.ok()) return;
    if (job.hunk.data.size() < hb) job.hunk.data.resize(hb);
    if (job.hunk.stored < hb) {
        // The image's tail: the last hunk padded with zeros.
        std::fill(job.hunk.data.begin() + static_cast<long>(job.hunk.stored), job.hunk.data.begin() + hb, 0);
        job.hunk.stored = hb;
    }
    const std::uint8_t* in = job.hunk.data.data();
    job.crc = crc16(in, hb);
    coders.hasher().update(in, hb);
    const Sha1 sha1 = coders.hasher().finish();
    job.key = get_be(sha1.data(), 8);
    if (job.key == 0) job.key = 1;
    // A repeat of a hunk before it becomes a self reference: nothing to compress.
    if (coders.seen() != nullptr) {
        const std::uint64_t earlier = coders.seen()->note(job.key, static_cast<std::uint32_t>(job.hunk.index));
        if (earlier < job.hunk.index) {
            job.repeat = true;
            return;
        }
    }

    if (job.out.size() < hb) job.out.resize(hb);
    if (job.trial.size() < hb) job.trial.resize(hb);
    EncoderPool::Lease lease = coders.encoders().borrow();
    // Deflate goes first when it is in the set: a hunk it cannot shrink at
    // all LZMA does not shrink either (measured on game-like images of 1,
    // 64 and 256 MiB: the same files to the byte, 7 to 18 % less time), so
    // LZMA is not tried on it. The CD codecs pair the same way.
    const auto deflates = [](std::uint32_t c) { return c == kZlib || c == kCdZlib; };
    const auto lzma = [](std::uint32_t c) { return c == kLzma || c == kCdLzma; };
    const std::size_t slots = std::min<std::size_t>(s.codecs.size(), 4);
    std::size_t order[4];
    std::size_t count = 0;
    for (std::size_t slot = 0; slot < slots; ++slot)
        if (deflates(s.codecs[slot])) order[count++] = slot;
    for (std::size_t slot = 0; slot < slots; ++slot)
        if (!deflates(s.codecs[slot])) order[count++] = slot;
    bool zlib_tried = false;
    bool zlib_shrank = false;
    // cdfl is for audio: on a hunk of data sectors alone (each starts with
    // the sync) the sector headers, EDC and parity cost FLAC more than the
    // other codecs, so it is tried there only for the smallest file.
    bool all_data = !s.best;
    for (std::uint32_t f = 0; all_data && f < hb / kFrameBytes && hb % kFrameBytes == 0; ++f)
        all_data = std::memcmp(in + std::size_t{f} * kFrameBytes, cdrom::kCdSync, sizeof cdrom::kCdSync) == 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t slot = order[k];
        if (lzma(s.codecs[slot]) && zlib_tried && !zlib_shrank) continue;
        if (s.codecs[slot] == kCdFlac && all_data) continue;
        // Only a result smaller than the best so far (and than the hunk) counts.
        const std::size_t room = job.size - 1;
        if (room == 0) break;
        const CodecResult r = lease.encoder().encode(s.codecs[slot], in, hb, job.trial.data(), room);
        if (deflates(s.codecs[slot])) {
            zlib_tried = true;
            zlib_shrank = r.ok() && r.size < hb;
        }
        if (r.kind == CodecResult::Kind::Failed) {
            job.result = r;
            return;
        }
        if (!r.ok() || r.size >= job.size) continue;
        std::swap(job.out, job.trial);
        job.size = r.size;
        job.slot = static_cast<int>(slot);
    }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

std::vector<MetadataEntry> dvd_metadata() {
    MetadataEntry dvd;
    dvd.tag = kDvdTag;
    dvd.flags = kMetaChecksum;
    dvd.data = {0};
    return {dvd};
}

}  // namespace

Writer::Writer(std::uint64_t logical_bytes, const WriterSettings& settings)
    : Writer(logical_bytes, settings, dvd_metadata()) {}

Writer::Writer(std::uint64_t logical_bytes, const WriterSettings& settings, std::vector<MetadataEntry> metadata)
    : settings_(settings),
      hunks_((logical_bytes + settings.hunk_bytes - 1) / settings.hunk_bytes),
      encoders_(std::make_unique<EncoderPool>(settings.best)),
      metadata_(std::move(metadata)) {
    header_.logical_bytes = logical_bytes;
    header_.hunk_bytes = settings.hunk_bytes;
    header_.unit_bytes = settings.unit_bytes;
    for (std::size_t i = 0; i < settings.codecs.size() && i < 4; ++i) header_.codecs[i] = settings.codecs[i];
}

bool Writer::begin(File& out, bool& out_of_memory) {
    out_of_memory = false;
    file_ = &out;
    try {
        map_.reserve(static_cast<std::size_t>(hunks_));
        seen_ = std::make_unique<SeenHunks>(hunks_);
        writer_ = std::make_unique<ChunkWriter>(out, kIoWindow);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
        return false;
    }
    // The header goes in now and with its map offset and SHA-1s at the end;
    // the metadata entries follow it, each naming the next.
    header_.meta_offset = metadata_.empty() ? 0 : kHeaderSize;
    std::uint8_t head[kHeaderSize];
    encode(header_, head);
    if (!writer_->put(head, sizeof head)) return false;
    position_ = kHeaderSize;
    for (std::size_t i = 0; i < metadata_.size(); ++i) {
        const MetadataEntry& e = metadata_[i];
        const std::uint64_t next = position_ + kMetaHeaderSize + e.data.size();
        std::uint8_t meta[kMetaHeaderSize] = {};
        put_be(meta, e.tag, 4);
        meta[4] = e.flags;
        put_be(meta + 5, e.data.size(), 3);
        put_be(meta + 8, i + 1 < metadata_.size() ? next : 0, 8);
        if (!writer_->put(meta, sizeof meta) || !writer_->put(e.data.data(), e.data.size())) return false;
        position_ = next;
    }
    return true;
}

bool Writer::add(const HunkJob& job) {
    const std::uint64_t h = map_.size();
    const std::uint32_t hb = settings_.hunk_bytes;
    const std::uint64_t start = h * hb;
    const std::size_t logical = static_cast<std::size_t>(std::min<std::uint64_t>(hb, header_.logical_bytes - start));
    raw_.update(job.hunk.data.data(), logical);
    // Every hunk before this one has been noted: the earliest of these
    // bytes is known, and it was written as data.
    const std::uint64_t earlier = seen_->earliest(job.key);
    if (earlier < h && map_[static_cast<std::size_t>(earlier)].crc() == job.crc) {
        map_.emplace_back(kSelf, 0, earlier, 0);
        ++self_hunks_;
        return true;
    }
    if (earlier == UINT64_MAX) seen_->note(job.key, static_cast<std::uint32_t>(h));  // a job packed without the table
    if (job.slot >= 0) {
        map_.emplace_back(static_cast<std::uint8_t>(job.slot), static_cast<std::uint32_t>(job.size), position_, job.crc);
        ++codec_hunks_[static_cast<std::size_t>(job.slot)];
        if (!writer_->put(job.out.data(), job.size)) return false;
        position_ += job.size;
    } else {
        map_.emplace_back(kStored, hb, position_, job.crc);
        ++stored_hunks_;
        if (!writer_->put(job.hunk.data.data(), hb)) return false;
        position_ += hb;
    }
    return true;
}

bool Writer::finish() {
    seen_.reset();  // its memory goes to the map's encoding
    const std::vector<std::uint8_t> map = encode_map(map_, settings_.hunk_bytes, settings_.unit_bytes);
    header_.map_offset = position_;
    if (!writer_->put(map.data(), map.size()) || !writer_->flush()) return false;
    position_ += map.size();
    header_.raw_sha1 = raw_.finish();
    header_.sha1 = overall_sha1(header_.raw_sha1, metadata_);
    std::uint8_t head[kHeaderSize];
    encode(header_, head);
    return file_->write_at(0, head, sizeof head);
}

// ---------------------------------------------------------------------------
// The whole path

Status begin_with_coders(Writer& writer, File& out, const WriterSettings& settings, unsigned threads,
                         const std::string& subject, std::vector<std::unique_ptr<HunkCoders>>& coders) {
    bool out_of_memory = false;
    if (!writer.begin(out, out_of_memory))
        return out_of_memory ? Status::failed("Error: " + subject + ": out of memory") : Status::io(out);
    for (unsigned i = std::max(1u, threads); i > 0; --i)
        coders.push_back(std::make_unique<HunkCoders>(settings, writer.seen(), writer.encoders()));
    return Status::done();
}

}  // namespace redisc::chd
