/*
 * Reads disc images one unit at a time from a ByteSource, either a file seen through a buffered
 * window or a block of memory. The ImageReader steps are used in order: begin_unit resets a
 * StoredUnit, fetch_bytes copies the unit's stored bytes and sorts short reads into a damaged
 * index or a shrunken file, and decode turns the stored bytes into image bytes with a size check
 * (read_unit chains fetch and decode). IsoReader cuts a plain image into units of a given size.
 * BinReader takes the 2048-byte user data out of the raw sectors of a BIN's first data track.
 */
#include "compress/image_reader.h"

#include <algorithm>
#include <cstring>

#include "cdrom/disc.h"
#include "compress/cso.h"
#include "compress/dax.h"
#include "platform/status.h"
#include "platform/sector.h"

namespace redisc {

// ---------------------------------------------------------------------------
// Sources

std::unique_ptr<FileSource> FileSource::open(const std::string& path) {
    File file = File::open(path, File::Mode::Read);
    if (!file.is_open()) return nullptr;
    return std::unique_ptr<FileSource>(new FileSource(std::move(file)));
}

std::unique_ptr<FileSource> FileSource::adopt(File file) {
    return std::unique_ptr<FileSource>(new FileSource(std::move(file)));
}

// The size at opening is kept so that shrank can compare the file's current size against it later.
FileSource::FileSource(File file) : file_(std::move(file)), reader_(file_, kIoWindow) { size_ = file_.size(); }

const std::uint8_t* FileSource::fetch(std::uint64_t offset, std::size_t n, std::size_t& got) {
    return reader_.fetch(offset, n, got);
}

// Copies through fetch, so any short read, including one past the end, gives false instead of
// partial data.
bool ByteSource::read_apart(std::uint64_t offset, std::size_t n, std::uint8_t* out) {
    std::size_t got = 0;
    const std::uint8_t* bytes = fetch(offset, n, got);
    if (bytes == nullptr || got < n) return false;
    if (n != 0) std::memcpy(out, bytes, n);
    return true;
}

// The window keeps its bytes: it reads afresh at its own offset when it moves.
bool FileSource::read_apart(std::uint64_t offset, std::size_t n, std::uint8_t* out) {
    return file_.read_at(offset, out, n);
}

// A failed file is never reported as shrunk, so fetch_bytes then reports a short read as past the
// end rather than as shrinkage.
bool FileSource::shrank() { return !file_.failed() && file_.size() < size_; }

std::string FileSource::error_text() const { return io_error_text(file_); }

const std::uint8_t* MemorySource::fetch(std::uint64_t offset, std::size_t n, std::size_t& got) {
    // A non-null pointer for an empty read, so callers see a short read rather than an I/O
    // failure.
    static const std::uint8_t kNothing = 0;
    // For example, with a size of 100, offset 90 and n 20, got is 10. An offset at or past the end
    // gives 0.
    got = offset >= size_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    return got == 0 ? &kNothing : data_ + offset;
}

// ---------------------------------------------------------------------------
// The reader's common steps

std::uint32_t ImageReader::unit_length(std::uint64_t j) const {
    const std::uint64_t start = j * unit_size_;
    // With a size of 10000 and a unit size of 8192, unit 1 starts at 8192 and is 1808 bytes long,
    // and unit 2 is 0 bytes.
    return start >= size_ ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(unit_size_, size_ - start));
}

bool ImageReader::fetch_bytes(std::uint64_t offset, std::size_t n, StoredUnit& unit) {
    std::size_t got = 0;
    const std::uint8_t* bytes = source_->fetch(offset, n, got);
    if (bytes == nullptr) {
        unit.error.kind = ReadError::Kind::Io;
        unit.error.text = source_->error_text();
        return false;
    }
    if (got < n) {
        // Past the end of the file as it was at the start, the index is
        // damaged; otherwise the file shrank while it was read.
        unit.error.kind = source_->shrank() ? ReadError::Kind::Shrunk : ReadError::Kind::PastEnd;
        if (unit.error.kind == ReadError::Kind::Shrunk)
            unit.error.text = "Error reading " + source_->name() + ": unexpected end of file";
        return false;
    }
    // The buffer only grows across reuses; stored records how many of its bytes are valid.
    if (unit.data.size() < n) unit.data.resize(n);
    if (n != 0) std::memcpy(unit.data.data(), bytes, n);
    unit.stored = n;
    return true;
}

namespace {

// True when the bytes from `from` to `to` are all zero.
bool zeros_between(const std::uint8_t* out, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (out[i] != 0) return false;
    return true;
}

// Decodes `n` stored bytes and checks the size: the unit's length, or for a
// short last unit a whole unit padded with zeros.
bool decode_sized(Decoder& decoder, const StoredUnit& unit, std::size_t n, std::uint8_t* out, ReadError& error) {
    // The decoder gets room for a whole unit, so a padded last unit can decode in full.
    const CodecResult r = decoder.decode(unit.data.data(), n, out, unit.unit_size);
    error.method = unit.method;
    switch (r.kind) {
        case CodecResult::Kind::Ok: break;
        case CodecResult::Kind::Unended:
        case CodecResult::Kind::NoRoom:
            error.kind = ReadError::Kind::Unended;
            return false;
        case CodecResult::Kind::Damaged:
        case CodecResult::Kind::Failed:
            error.kind = ReadError::Kind::Damaged;
            error.text = r.message;
            return false;
    }
    if (r.size == unit.length) return true;
    // A short last unit may also decode to a whole unit. With a length of 1808, a result of 8192
    // is accepted when bytes 1808 to 8191 are all zero.
    if (unit.length < unit.unit_size && r.size == unit.unit_size && zeros_between(out, unit.length, unit.unit_size))
        return true;
    error.kind = ReadError::Kind::DecodedSize;
    error.value = r.size;
    error.expected = unit.length;
    return false;
}

}  // namespace

bool ImageReader::decode(StoredUnit& unit, Decoders& codecs, std::uint8_t* out) {
    // A fetch error is kept as it is and nothing is decoded.
    if (!unit.error.ok()) return false;
    if (unit.method == Method::Stored) {
        // A stored last unit holding 8192 bytes for a 1808-byte unit copies only 1808 bytes.
        const std::size_t n = std::min<std::size_t>(unit.stored, unit.length);
        if (n != 0) std::memcpy(out, unit.data.data(), n);
        return true;
    }
    Decoder& decoder = codecs.get(unit.method);
    // The first attempt's error is kept so that, if every retry fails, the reported error is the
    // one for the full stored length.
    ReadError first = unit.error;
    if (decode_sized(decoder, unit, unit.stored, out, first)) return true;
    // Alignment padding after an LZ4 block: every length past the block's
    // true end fails (the decoder reads the padding as a further sequence),
    // so the first length that decodes exactly, counting down over trailing
    // zeros, is the block.
    for (std::uint32_t cut = 1; cut <= unit.slack && unit.data[unit.stored - cut] == 0; ++cut) {
        ReadError retry = unit.error;
        if (decode_sized(decoder, unit, unit.stored - cut, out, retry)) return true;
    }
    unit.error = first;
    return false;
}

bool ImageReader::read_unit(std::uint64_t j, StoredUnit& unit, Decoders& codecs, std::uint8_t* out) {
    return fetch(j, unit) && decode(unit, codecs, out);
}

// Every field is reset so a StoredUnit reused from an earlier unit carries no stale error, method
// or lengths. Units are Stored until a format reader says otherwise.
void ImageReader::begin_unit(std::uint64_t j, StoredUnit& unit) const {
    unit.index = j;
    unit.error = {};
    unit.error.unit = j;
    unit.method = Method::Stored;
    unit.stored = 0;
    unit.slack = 0;
    unit.unit_size = unit_size_;
    unit.length = unit_length(j);
}

// ---------------------------------------------------------------------------
// ISO and BIN

IsoReader::IsoReader(std::unique_ptr<ByteSource> source, std::uint32_t unit_size)
    : ImageReader(ImageFormat::Iso, std::move(source), 0, unit_size) {
    size_ = source_->size();
}

bool IsoReader::fetch(std::uint64_t j, StoredUnit& unit) {
    begin_unit(j, unit);
    // A unit past the image's end has length 0 and fetches nothing, without failing.
    return fetch_bytes(j * unit_size_, unit.length, unit);
}

BinReader::BinReader(std::unique_ptr<ByteSource> source, cdrom::Disc disc, std::size_t track)
    : ImageReader(ImageFormat::Bin, std::move(source), 0, kSectorSize), disc_(std::move(disc)), track_(track) {
    const cdrom::Track& t = disc_.tracks[track_];
    stride_ = cdrom::sector_bytes(t.mode);
    user_offset_ = cdrom::user_data_offset(t.mode);
    first_ = cdrom::index1_offset(t);
    // The image covers user data only from index 1 on. Each remaining sector gives kSectorSize
    // bytes, while stride_ steps over the whole raw sector in the file.
    size_ = static_cast<std::uint64_t>(t.frames - t.index0_frames) * kSectorSize;
}

const std::uint8_t* fetch_head(ByteSource& source, std::size_t& got, ReadError& error) {
    error = {};
    got = 0;
    // Reads only as far as the mode byte of the first raw sector.
    const std::uint8_t* head = source.fetch(0, kRawModeOffset + 1, got);
    if (head == nullptr) {
        error.kind = ReadError::Kind::Io;
        error.text = source.error_text();
    }
    return head;
}

std::unique_ptr<BinReader> BinReader::open(std::unique_ptr<ByteSource> source, ReadError& error) {
    std::size_t got = 0;
    const std::uint8_t* head = fetch_head(*source, got, error);
    if (head == nullptr) return nullptr;
    // A bare BIN is taken only when it starts with the raw sync pattern and its mode byte is 2.
    if (got < kRawModeOffset + 1 || !has_raw_sync(head) || head[kRawModeOffset] != 2) {
        error.kind = ReadError::Kind::BadMagic;
        return nullptr;
    }
    cdrom::Disc disc;
    cdrom::Track& track = disc.tracks.emplace_back();
    track.number = 1;
    track.mode = cdrom::TrackMode::Mode2_2352;
    track.file = source->name();
    // Whole raw sectors only, capped at 32 bits; a partial final sector is left to trailing_bytes.
    track.frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(source->size() / kRawSectorSize, UINT32_MAX));
    return std::unique_ptr<BinReader>(new BinReader(std::move(source), std::move(disc), 0));
}

std::unique_ptr<BinReader> BinReader::open_disc(cdrom::Disc disc, ReadError& error) {
    error = {};
    std::size_t data = disc.tracks.size();
    // Stops at the first data track: audio tracks before it are passed over, and later data tracks
    // are ignored.
    for (std::size_t k = 0; k < disc.tracks.size() && data == disc.tracks.size(); ++k)
        if (cdrom::is_data(disc.tracks[k].mode)) data = k;
    if (data == disc.tracks.size()) {
        error.kind = ReadError::Kind::CueSheet;
        error.text = disc.cue_path + ": no data track, only audio: no ISO to read";
        return nullptr;
    }
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(disc.tracks[data].file, reason);
    if (!source) {
        error.kind = ReadError::Kind::Io;
        error.text = "Error opening " + disc.tracks[data].file + ": " + reason;
        return nullptr;
    }
    return std::unique_ptr<BinReader>(new BinReader(std::move(source), std::move(disc), data));
}

// A cue sheet gives its tracks whole frames; a bare BIN may end inside one.
std::uint64_t BinReader::trailing_bytes() const {
    return disc_.cue_path.empty() ? source_->size() % kRawSectorSize : 0;
}

bool BinReader::fetch(std::uint64_t j, StoredUnit& unit) {
    begin_unit(j, unit);
    // Skips to index 1, then to sector j, then past the sector's header to its user data.
    return fetch_bytes(first_ + j * stride_ + user_offset_, kSectorSize, unit);
}

}  // namespace redisc
