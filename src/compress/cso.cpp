/*
 * Reads and writes CSO and ZSO images: a fixed header, an index of blocks+1 little-endian 32-bit
 * entries, each a block's position shifted right by the alignment plus a flag bit, then the
 * blocks. Reader::open validates the header and loads the whole index in bounded chunks, and
 * locate turns entries j and j+1 into a byte range and a method, by rules that differ between
 * version 2 and earlier files. Writer needs begin, then add once per block in order, then finish:
 * begin writes the header and a zeroed index, add appends each block padded to the alignment, and
 * finish writes the real index over the zeros. pack_block compresses one block and decides whether
 * it is kept raw; BlockWriter joins these to the ImageWriter loop.
 */
#include "compress/cso.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "compress/image_writer.h"
#include "platform/sector.h"

namespace redisc::cso {

namespace {

// Index entries read per fetch: bounded, so a huge index does not need a
// window of its own size.
constexpr std::size_t kIndexChunk = 1u << 18;
// Trailing zero bytes tried as alignment padding after an LZ4 block (an LZ4
// block cannot say where it ends). Alignments up to 6 pad at most 63 bytes;
// the bound keeps a crafted file from costing a decode per byte.
constexpr std::uint32_t kMaxLz4Slack = 63;

// v & (v - 1) clears the lowest set bit, so only a single set bit leaves zero: 2048 & 2047 is 0,
// while 3000 & 2999 is not.
bool is_power_of_two(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// The memset leaves every byte that no field sets at zero; ZSO gets its own magic, any other kind
// the CSO one.
void encode(const Header& header, std::uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out + kMagicOffset, header.kind == Kind::Zso ? kZsoMagic : kMagic, sizeof kMagic);
    put_u32_le(out + kHeaderSizeOffset, header.header_size);
    put_u64_le(out + kTotalBytesOffset, header.total_bytes);
    put_u32_le(out + kBlockSizeOffset, header.block_size);
    out[kVersionOffset] = header.version;
    out[kAlignOffset] = header.align;
}

bool has_magic(const std::uint8_t* in) {
    return std::memcmp(in + kMagicOffset, kMagic, sizeof kMagic) == 0 ||
           std::memcmp(in + kMagicOffset, kZsoMagic, sizeof kZsoMagic) == 0;
}

// Anything without the ZSO magic is taken as CSO, so has_magic must have accepted the bytes first.
Kind decode_kind(const std::uint8_t* in) {
    return std::memcmp(in + kMagicOffset, kZsoMagic, sizeof kZsoMagic) == 0 ? Kind::Zso : Kind::Cso;
}

// No field is checked here; Reader::open does the validation.
Header decode(const std::uint8_t* in) {
    Header h;
    h.kind = decode_kind(in);
    h.header_size = get_u32_le(in + kHeaderSizeOffset);
    h.total_bytes = get_u64_le(in + kTotalBytesOffset);
    h.block_size = get_u32_le(in + kBlockSizeOffset);
    h.version = in[kVersionOffset];
    h.align = in[kAlignOffset];
    return h;
}

// Picks the smallest shift whose unit lets the last possible end position fit the index's position
// bits. That end assumes every block stored whole after a data start rounded up to the unit: for
// 1000 blocks at shift 4, 24 + 4 * 1001 = 4028 rounds up to 4032. 12 means none of 0 to 11 fits.
unsigned alignment_for(std::uint64_t blocks) {
    // Padding a block to the alignment never takes it past 2048 bytes while
    // the alignment unit is at most 2048.
    for (unsigned align = 0; align <= 11; ++align) {
        std::uint64_t unit = std::uint64_t{1} << align;
        std::uint64_t data = (kHeaderSize + 4 * (blocks + 1) + unit - 1) / unit * unit;
        std::uint64_t end = data + blocks * kBlockSize;
        if ((end >> align) <= kPositionMask) return align;
    }
    return 12;
}

// ---------------------------------------------------------------------------
// Reader

void describe_header(const Header& h, ImageDescription& out) {
    out.number("header_size", h.header_size);
    out.number("version", h.version);
    out.number("block_size", h.block_size);
    out.number("index_shift", h.align);
    out.number("total_bytes", h.total_bytes);
}

void Reader::describe(ImageDescription& out, const UnitsByMethod& stored) const {
    describe_header(header_, out);
    out.number("blocks", unit_count());
    std::uint64_t raw = 0, deflate = 0, other = 0;
    for (const auto& [method, count] : stored)
        (method == Method::Stored ? raw : method == Method::Deflate ? deflate : other) += count;
    out.number("stored_blocks", raw);
    out.number("deflate_blocks", deflate);
    out.number("lz4_blocks", other);
}

Reader::Reader(std::unique_ptr<ByteSource> source, const Header& header)
    : ImageReader(header.kind == Kind::Zso ? ImageFormat::Zso : ImageFormat::Cso, std::move(source),
                  header.total_bytes, header.block_size),
      header_(header) {}

std::unique_ptr<Reader> Reader::open(std::unique_ptr<ByteSource> source, ReadError& error) {
    error = {};
    std::size_t got = 0;
    const std::uint8_t* head = source->fetch(0, kHeaderSize, got);
    if (head == nullptr) {
        error.kind = ReadError::Kind::Io;
        error.text = source->error_text();
        return nullptr;
    }
    // A file shorter than the header is reported apart from a read error, which comes back as
    // nullptr.
    if (got < kHeaderSize) {
        error.kind = ReadError::Kind::ShortHeader;
        return nullptr;
    }
    if (!has_magic(head)) {
        error.kind = ReadError::Kind::BadMagic;
        return nullptr;
    }
    const Header h = cso::decode(head);
    const bool zso = h.kind == Kind::Zso;
    // Zero sizes are refused before block_count divides by the block size.
    if (h.block_size == 0 || h.total_bytes == 0) {
        error.kind = ReadError::Kind::BadField;
        error.value = 0;
        return nullptr;
    }
    // ZSO accepts only its one version; CSO accepts any version up to kMaxCsoVersion.
    if (zso ? h.version != kZsoVersion : h.version > kMaxCsoVersion) {
        error.kind = ReadError::Kind::UnknownVersion;
        error.value = h.version;
        error.text = std::string(zso ? "ZSO" : "CSO") + " version " + std::to_string(h.version) +
                     " is not supported (" + (zso ? "only version 1 is" : "versions 0 to 2 are") + ")";
        return nullptr;
    }
    if (!is_power_of_two(h.block_size) || h.block_size < kMinBlockSize || h.block_size > kMaxBlockSize ||
        h.align > kMaxAlign) {
        error.kind = ReadError::Kind::BadField;
        error.value = h.block_size;
        error.text = "block size " + std::to_string(h.block_size) + ", alignment " + std::to_string(h.align) +
                     " not supported";
        return nullptr;
    }
    // Only version 2 binds the header size field; other versions leave it unchecked.
    if (h.version == kVersion2 && h.header_size != kHeaderSize) {
        error.kind = ReadError::Kind::BadField;
        error.value = h.header_size;
        error.text = "header size " + std::to_string(h.header_size) + " in a version 2 file, which needs 24";
        return nullptr;
    }

    // An index that cannot be in the file is neither read nor allocated.
    const std::uint64_t blocks = block_count(h.total_bytes, h.block_size);
    const std::uint64_t file_size = source->size();
    // The index needs blocks+1 entries of 4 bytes after the header: with a 424-byte file, (424 -
    // 24) / 4 = 100, so 99 blocks pass and 100 are refused. The first test keeps the subtraction
    // from wrapping.
    if (file_size < kHeaderSize || blocks >= (file_size - kHeaderSize) / 4) {
        error.kind = ReadError::Kind::IndexShort;
        return nullptr;
    }
    std::unique_ptr<Reader> reader(new Reader(std::move(source), h));
    try {
        // The extra entry holds the end of the last block, which locate reads as index_[j + 1].
        reader->index_.resize(static_cast<std::size_t>(blocks + 1));
    } catch (const std::bad_alloc&) {
        error.kind = ReadError::Kind::OutOfMemory;
        return nullptr;
    }
    for (std::uint64_t done = 0; done < blocks + 1;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kIndexChunk, blocks + 1 - done));
        // Entries are fetched at most kIndexChunk at a time, so the source's window never has to
        // hold the whole index.
        const std::uint8_t* bytes = reader->source_->fetch(kHeaderSize + 4 * done, 4 * n, got);
        if (bytes == nullptr) {
            error.kind = ReadError::Kind::Io;
            error.text = reader->source_->error_text();
            return nullptr;
        }
        if (got < 4 * n) {
            // A short read is Shrunk when the source reports it got smaller since it was opened,
            // otherwise the index simply ends early.
            error.kind = reader->source_->shrank() ? ReadError::Kind::Shrunk : ReadError::Kind::IndexShort;
            if (error.kind == ReadError::Kind::Shrunk)
                error.text = "Error reading " + reader->path() + ": unexpected end of file";
            return nullptr;
        }
        for (std::size_t i = 0; i < n; ++i) reader->index_[done + i] = get_u32_le(bytes + 4 * i);
        done += n;
    }
    return reader;
}

bool Reader::locate(std::uint64_t j, StoredUnit& unit, std::uint64_t& start, std::uint64_t& want) const {
    begin_unit(j, unit);
    const std::uint64_t bs = unit_size_;
    const unsigned align = header_.align;
    const std::uint32_t entry = index_[j];
    // The position is the masked entry shifted left by the alignment: entry 256 with alignment 2
    // starts at byte 1024.
    start = std::uint64_t{entry & kPositionMask} << align;
    const std::uint64_t end = std::uint64_t{index_[j + 1] & kPositionMask} << align;
    const bool flag = (entry & kFlag) != 0;
    // index_ holds blocks+1 entries, so j is the last block when j + 1 is the final entry.
    const bool last = j + 1 == index_.size() - 1;

    // A backward range is refused in version 2 and for compressed blocks; an older flagged block
    // tolerates it, with between taken as 0.
    if (end < start && (header_.version == kVersion2 || !flag)) {
        unit.error.kind = ReadError::Kind::StoredLength;
        unit.error.backwards = true;
        unit.error.value = start - end;
        return false;
    }
    const std::uint64_t between = end >= start ? end - start : 0;
    bool stored;
    if (header_.version == kVersion2) {
        // The stored length decides: a whole block or more is the block as
        // it is; below that bit 31 names the method.
        stored = between >= bs;
        want = stored ? bs : between;
        unit.method = stored ? Method::Stored : flag ? Method::Lz4 : Method::Deflate;
    } else {
        stored = flag;
        if (stored) {
            // A block as it is fills a whole block; a last block may hold only
            // the image's remaining bytes when the index says so.
            want = last && between >= unit.length && between < bs ? between : bs;
        } else {
            // A compressed block over twice the block size is refused before any bytes are
            // fetched.
            if (between > 2 * bs) {
                unit.error.kind = ReadError::Kind::StoredLength;
                unit.error.value = between;
                return false;
            }
            want = between;
        }
        // Before version 2 the flag means stored, and the file kind alone picks the compressed
        // method.
        unit.method = stored ? Method::Stored : header_.kind == Kind::Zso ? Method::Lz4 : Method::Deflate;
    }
    return true;
}

bool Reader::fetch(std::uint64_t j, StoredUnit& unit) {
    std::uint64_t start = 0;
    std::uint64_t want = 0;
    if (!locate(j, unit, start, want) || !fetch_bytes(start, static_cast<std::size_t>(want), unit)) return false;
    const unsigned align = header_.align;
    // An LZ4 block does not mark its end, so up to slack trailing bytes may be alignment padding:
    // alignment 4 gives 15, capped by 63 and by want. min(align, 31) keeps the shift defined for
    // any header value.
    if (unit.method == Method::Lz4 && align != 0) {
        const std::uint64_t pad = (std::uint64_t{1} << std::min(align, 31u)) - 1;
        unit.slack = static_cast<std::uint32_t>(std::min<std::uint64_t>({pad, kMaxLz4Slack, want}));
    }
    return true;
}

ReadError Reader::check_index() {
    StoredUnit unit;
    // Walks every block through locate without reading its bytes and returns the first error
    // found, or an empty ReadError.
    for (std::uint64_t j = 0; j + 1 < index_.size(); ++j) {
        std::uint64_t start = 0;
        std::uint64_t want = 0;
        if (!locate(j, unit, start, want)) return unit.error;
        // A range running past the source's size is reported here, though locate accepted it.
        if (start + want > source_->size()) {
            unit.error.kind = ReadError::Kind::PastEnd;
            return unit.error;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// Writer

Writer::Writer(Kind kind, std::uint64_t total_bytes)
    : kind_(kind), total_(total_bytes), blocks_(cso::block_count(total_bytes, kBlockSize)), align_(alignment_for(blocks_)) {}

// Allocation failures set out_of_memory and return false; a false return without it means a write
// failed.
bool Writer::begin(File& out, bool& out_of_memory) {
    out_of_memory = false;
    file_ = &out;
    try {
        index_.assign(static_cast<std::size_t>(blocks_ + 1), 0);
        writer_ = std::make_unique<ChunkWriter>(out, kIoWindow);
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
        return false;
    }
    Header header;
    header.kind = kind_;
    header.header_size = kind_ == Kind::Zso ? kHeaderSize : 0;
    header.total_bytes = total_;
    header.block_size = kBlockSize;
    header.version = kind_ == Kind::Zso ? kZsoVersion : kVersion;
    header.align = static_cast<std::uint8_t>(align_);
    std::uint8_t head[kHeaderSize];
    encode(header, head);
    const std::uint64_t unit = std::uint64_t{1} << align_;
    // Same data start as alignment_for: the header and index rounded up to the alignment unit.
    const std::uint64_t data_start = (kHeaderSize + 4 * (blocks_ + 1) + unit - 1) / unit * unit;
    // The index goes in as zeros now and with its values once every block's
    // position is known.
    std::vector<std::uint8_t> placeholder(static_cast<std::size_t>(data_start - kHeaderSize), 0);
    if (!writer_->put(head, sizeof head) || !writer_->put(placeholder.data(), placeholder.size())) return false;
    position_ = data_start;
    next_ = 0;
    return true;
}

bool Writer::add(const std::uint8_t* data, std::size_t n, bool flag) {
    static constexpr std::uint8_t kZeros[kBlockSize] = {};
    const std::uint64_t unit = std::uint64_t{1} << align_;
    // next_ counts the calls, so blocks must arrive in order; the flag goes in the top bit beside
    // the shifted position.
    index_[next_++] = static_cast<std::uint32_t>(position_ >> align_) | (flag ? kFlag : 0);
    // Pads the block to the unit: unit 16, n 700 leaves 700 % 16 = 12, so 4 zeros follow and
    // position_ grows by 704.
    const std::size_t pad = static_cast<std::size_t>((unit - n % unit) % unit);
    if (!writer_->put(data, n) || (pad != 0 && !writer_->put(kZeros, pad))) return false;
    position_ += n + pad;
    return true;
}

bool Writer::finish() {
    // The closing entry records where the last block ends, before any sector padding, so the
    // padding is not counted in that block.
    index_[blocks_] = static_cast<std::uint32_t>(position_ >> align_);
    if (pad_to_sector_) {
        static constexpr std::uint8_t kZeros[kBlockSize] = {};
        const std::size_t pad = static_cast<std::size_t>((kBlockSize - position_ % kBlockSize) % kBlockSize);
        if (pad != 0 && !writer_->put(kZeros, pad)) return false;
        position_ += pad;
    }
    std::vector<std::uint8_t> bytes(index_.size() * 4);
    for (std::size_t i = 0; i < index_.size(); ++i) put_u32_le(bytes.data() + 4 * i, index_[i]);
    // The buffered blocks are flushed before the index is written at its place after the header,
    // and a failed flush skips the index.
    return writer_->flush() && file_->write_at(kHeaderSize, bytes.data(), bytes.size());
}

void pack_block(PackJob& job, Encoder& encoder) {
    constexpr std::size_t bs = kBlockSize;
    // A unit that already failed to read is left for append to report.
    if (!job.unit.error.ok()) return;
    if (job.unit.stored < bs) {
        // The image's tail: a last block padded with zeros.
        job.unit.data.resize(bs);
        std::fill(job.unit.data.begin() + static_cast<long>(job.unit.stored), job.unit.data.end(), 0);
        job.unit.stored = bs;
    }
    // Deflate gets room for any result, so the bytes are those of a plain
    // stream; LZ4 gives up as soon as the block cannot shrink.
    const std::size_t room = encoder.method() == Method::Lz4 ? bs - 1 : 2 * bs;
    job.out.resize(2 * bs);
    job.result = encoder.encode(job.unit.data.data(), bs, job.out.data(), room);
    job.raw = false;
    // LZ4's NoRoom is cleared into a raw block; a deflate result of 2048 bytes or more is kept raw
    // as well.
    if (job.result.kind == CodecResult::Kind::NoRoom && encoder.method() == Method::Lz4) {
        job.result = {};
        job.raw = true;
    } else if (job.result.ok() && job.result.size >= bs) {
        job.raw = true;
    }
}

namespace {

// CSO v1 or ZSO through convert's loop: 2048-byte blocks, deflated or LZ4
// compressed.
class BlockWriter final : public ImageWriter {
public:
    BlockWriter(Kind kind, std::uint64_t size, const WriterSettings& settings)
        : kind_(kind), writer_(kind, size), settings_(settings) {
        writer_.pad_to_sector(settings.pad_to_sector);
    }
    bool fits() const { return writer_.fits(); }
    std::uint32_t unit_size() const override { return kBlockSize; }
    std::uint64_t unit_count() const override { return writer_.block_count(); }
    // begun turns the outcome into a Status, naming the index when memory ran out.
    Status begin(OutputFile& output) override {
        output_ = &output;
        bool out_of_memory = false;
        const bool written = writer_.begin(output.file(), out_of_memory);
        return begun(output, written, out_of_memory, "index");
    }
    std::unique_ptr<UnitPacker> make_packer() override {
        // ZSO uses LZ4 at the level lz4_hc_level maps the option to; CSO uses deflate by the
        // chosen engine.
        std::unique_ptr<Encoder> encoder = kind_ == Kind::Zso
                                               ? make_lz4_encoder(lz4_hc_level(settings_.level))
                                               : make_encoder(Method::Deflate, settings_.engine, settings_.level);
        return std::make_unique<EncoderPacker>(std::move(encoder), pack_block);
    }
    Status append(std::uint64_t j, const PackJob& job) override {
        if (!job.result.ok()) return pack_failure(job, j, "block", *output_);
        // A raw block is written whole with the flag set, a compressed one at its compressed size
        // without it.
        const bool added = job.raw ? writer_.add(job.unit.data.data(), kBlockSize, true)
                                   : writer_.add(job.out.data(), job.result.size, false);
        return added ? Status::done() : Status::io(output_->file());
    }
    Status finish() override { return writer_.finish() ? Status::done() : Status::io(output_->file()); }
    std::uint64_t position() const override { return writer_.position(); }

private:
    Kind kind_;
    Writer writer_;
    WriterSettings settings_;
    OutputFile* output_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageWriter> make_image_writer(Kind kind, std::uint64_t size, const WriterSettings& settings,
                                               std::string& refused) {
    auto writer = std::make_unique<BlockWriter>(kind, size, settings);
    // A writer whose image is too large gets refused set and nullptr returned.
    if (writer->fits()) return writer;
    refused = std::string("is too large for a ") + (kind == Kind::Zso ? "ZSO" : "CSO") + " file";
    return nullptr;
}

}  // namespace redisc::cso
