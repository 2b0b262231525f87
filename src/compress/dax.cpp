/*
 * Writes and reads DAX images: a header, a table of 32-bit frame offsets followed by one of 16-bit
 * frame lengths (6 bytes per frame), an NC area table when the header's count is nonzero, then the
 * frames, each a zlib stream except those inside an NC area, which are kept as they are.
 * Reader::open checks the header and reads both frame tables whole, and locate turns a frame
 * number into an offset, a length and a method. The Writer puts the header and zeroed tables first
 * and appends frames in order. FrameWriter::finish then flushes, seeks back to the end of the
 * header and writes the real tables over the zeros.
 */
#include "compress/dax.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "compress/image_writer.h"
#include "platform/sector.h"

namespace redisc::dax {

void encode(const Header& header, std::uint8_t* out) {
    // Zeroing first leaves every byte that no field covers at zero.
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out + kMagicOffset, kMagic, sizeof kMagic);
    put_u32_le(out + kTotalSizeOffset, header.total_size);
    put_u32_le(out + kVersionOffset, header.version);
    put_u32_le(out + kNcCountOffset, header.nc_count);
}

bool has_magic(const std::uint8_t* in) { return std::memcmp(in + kMagicOffset, kMagic, sizeof kMagic) == 0; }

Header decode(const std::uint8_t* in) {
    // The values go to Header in member order, so this list has to follow that order: total size,
    // version, NC count.
    return {get_u32_le(in + kTotalSizeOffset), get_u32_le(in + kVersionOffset), get_u32_le(in + kNcCountOffset)};
}

// Writes all kNcEntries slots, not just nc_count of them. Each slot is kNcEntrySize bytes: start
// at +0, count at +4, little-endian.
void encode_nc_table(const NcTable& table, std::uint8_t* out) {
    for (std::size_t k = 0; k < kNcEntries; ++k) {
        put_u32_le(out + k * kNcEntrySize, table[k].start);
        put_u32_le(out + k * kNcEntrySize + 4, table[k].count);
    }
}

void decode_nc_table(const std::uint8_t* in, NcTable& table) {
    for (std::size_t k = 0; k < kNcEntries; ++k)
        table[k] = {get_u32_le(in + k * kNcEntrySize), get_u32_le(in + k * kNcEntrySize + 4)};
}

// Only the first n entries are searched, and never more than kNcEntries. Testing j - start < count
// avoids computing start + count, which could overflow; with start 10 and count 3, frames 10 to 12
// match and 13 gives 3 < 3, false.
bool is_nc_frame(std::uint32_t j, const NcTable& table, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n && k < kNcEntries; ++k)
        if (j >= table[k].start && j - table[k].start < table[k].count) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Reader

void describe_header(const Header& h, ImageDescription& out) {
    out.number("version", h.version);
    out.number("total_bytes", h.total_size);
    out.number("nc_areas", h.nc_count);
}

void Reader::describe(ImageDescription& out, const UnitsByMethod& stored) const {
    describe_header(header_, out);
    out.number("frames", unit_count());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> areas;
    // Lists only the areas the header counts.
    for (std::uint32_t k = 0; k < header_.nc_count && k < kNcEntries; ++k) areas.emplace_back(table_[k].start, table_[k].count);
    out.areas("nc_area_list", areas);
    // `stored` holds a tally of units per method. The frames tallied as Method::Stored are
    // reported as NC frames, and 0 is shown when there are none.
    const auto raw = stored.find(Method::Stored);
    out.number("nc_frames", raw == stored.end() ? 0 : raw->second);
}

Reader::Reader(std::unique_ptr<ByteSource> source, const Header& header)
    : ImageReader(ImageFormat::Dax, std::move(source), header.total_size, kFrameSize), header_(header) {}

std::unique_ptr<Reader> Reader::open(std::unique_ptr<ByteSource> source, ReadError& error) {
    error = {};
    std::size_t got = 0;
    const std::uint8_t* head = source->fetch(0, kHeaderSize, got);
    if (head == nullptr) {
        error.kind = ReadError::Kind::Io;
        error.text = source->error_text();
        return nullptr;
    }
    // A file too short for a header is reported apart from a failed read.
    if (got < kHeaderSize) {
        error.kind = ReadError::Kind::ShortHeader;
        return nullptr;
    }
    if (!has_magic(head)) {
        error.kind = ReadError::Kind::BadMagic;
        return nullptr;
    }
    const Header h = dax::decode(head);
    // Rejected here, before any table is read.
    if (h.version > kMaxVersion) {
        error.kind = ReadError::Kind::UnknownVersion;
        error.value = h.version;
        error.text = "DAX version " + std::to_string(h.version) + " is not supported (versions 0 and 1 are)";
        return nullptr;
    }
    // Refused because the NC table has only kNcEntries slots.
    if (h.nc_count > kNcEntries) {
        error.kind = ReadError::Kind::BadField;
        error.value = h.nc_count;
        error.text = "NC area count " + std::to_string(h.nc_count) + " is above " + std::to_string(kNcEntries);
        return nullptr;
    }
    // The reader is built before the tables are read so that the fetch goes through its source_.
    std::unique_ptr<Reader> reader(new Reader(std::move(source), h));
    // At most 512 Ki frames (a 32-bit total size), so the tables stay below 3 MiB.
    const std::uint64_t frames = frame_count(h.total_size);
    // 4 bytes of offset plus 2 of length per frame.
    const std::size_t table_bytes = static_cast<std::size_t>(6 * frames);
    const std::size_t want = table_bytes + (h.nc_count != 0 ? kNcTableSize : 0);
    const std::uint8_t* tables = reader->source_->fetch(kHeaderSize, want, got);
    if (tables == nullptr) {
        error.kind = ReadError::Kind::Io;
        error.text = reader->source_->error_text();
        return nullptr;
    }
    if (got < want) {
        // A source that shrank after opening is told apart from one that was always too short.
        error.kind = reader->source_->shrank() ? ReadError::Kind::Shrunk : ReadError::Kind::IndexShort;
        if (error.kind == ReadError::Kind::Shrunk)
            error.text = "Error reading " + reader->path() + ": unexpected end of file";
        return nullptr;
    }
    // Only the frame tables are kept as raw bytes. The NC table is decoded, and when nc_count is
    // 0, table_ keeps its default.
    reader->tables_.assign(tables, tables + table_bytes);
    if (h.nc_count != 0) decode_nc_table(tables + table_bytes, reader->table_);
    return reader;
}

// The offset is read at 4j and the length at 4·frames + 2j; with 100 frames and j = 3, these are
// bytes 12 and 406 of tables_.
bool Reader::locate(std::uint64_t j, StoredUnit& unit, std::uint64_t& offset, std::uint32_t& length) const {
    begin_unit(j, unit);
    const std::uint64_t frames = unit_count();
    offset = get_u32_le(tables_.data() + 4 * j);
    length = get_u16_le(tables_.data() + 4 * frames + 2 * j);
    // An NC frame holds the image's bytes as they are, whatever its length
    // entry says.
    if (is_nc(j)) {
        length = unit.length;
        return true;
    }
    if (length > kMaxStoredSize) {
        unit.error.kind = ReadError::Kind::StoredLength;
        unit.error.value = length;
        return false;
    }
    // NC frames return before this point and keep the method begin_unit gave them.
    unit.method = Method::Zlib;
    return true;
}

bool Reader::fetch(std::uint64_t j, StoredUnit& unit) {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    // Bytes are read only when the index entry passes.
    return locate(j, unit, offset, length) && fetch_bytes(offset, length, unit);
}

// Checks every frame's entry against the file size without reading any frame data, and returns the
// first error.
ReadError Reader::check_index() {
    StoredUnit unit;
    for (std::uint64_t j = 0; j < unit_count(); ++j) {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        if (!locate(j, unit, offset, length)) return unit.error;
        // The sum is 64-bit, so a large offset plus a length cannot wrap.
        if (offset + length > source_->size()) {
            unit.error.kind = ReadError::Kind::PastEnd;
            return unit.error;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// Writer

Writer::Writer(std::uint32_t total_size, const NcTable& table, std::uint32_t nc_count)
    : header_{total_size, nc_count != 0 ? 1u : 0u, nc_count}, table_(table), frames_(dax::frame_count(total_size)) {}

// The header's version is 1 when there are NC areas and 0 otherwise.
bool Writer::begin(File& out) {
    file_ = &out;
    offsets_.assign(static_cast<std::size_t>(frames_), 0);
    lengths_.assign(static_cast<std::size_t>(frames_), 0);
    writer_ = std::make_unique<ChunkWriter>(out, kIoWindow);
    std::uint8_t head[kHeaderSize];
    encode(header_, head);
    // Zeros for both frame tables; write_tables overwrites them at the end.
    std::vector<std::uint8_t> placeholder(static_cast<std::size_t>(6 * frames_), 0);
    if (!writer_->put(head, sizeof head) || !writer_->put(placeholder.data(), placeholder.size())) return false;
    // position_ tracks the file size, so it is where the next frame starts. With 100 frames that
    // is the header plus 600 bytes, plus the NC table if there is one.
    position_ = kHeaderSize + placeholder.size();
    if (header_.nc_count != 0) {
        std::uint8_t nc[kNcTableSize];
        encode_nc_table(table_, nc);
        if (!writer_->put(nc, sizeof nc)) return false;
        position_ += kNcTableSize;
    }
    next_ = 0;
    return true;
}

Writer::Added Writer::add(const std::uint8_t* data, std::size_t n) {
    // Frame offsets are 32 bits wide.
    if (position_ > std::numeric_limits<std::uint32_t>::max()) return Added::PastFourGiB;
    if (!writer_->put(data, n)) return Added::WriteFailed;
    // The entry is recorded only after the bytes were accepted.
    offsets_[next_] = static_cast<std::uint32_t>(position_);
    // Fits in 16 bits: compressed frames are capped at kMaxStoredSize by pack_frame, and raw ones
    // are kFrameSize.
    lengths_[next_] = static_cast<std::uint16_t>(n);
    ++next_;
    position_ += n;
    return Added::Ok;
}

// Must run before seek_tables, or buffered frames would land after the tables.
bool Writer::flush() { return writer_->flush(); }

bool Writer::seek_tables() { return file_->seek(kHeaderSize); }

// Writes straight to the file rather than through writer_, at the position seek_tables set.
bool Writer::write_tables() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(6 * frames_), 0);
    for (std::size_t i = 0; i < offsets_.size(); ++i) put_u32_le(bytes.data() + 4 * i, offsets_[i]);
    std::uint8_t* length_table = bytes.data() + 4 * offsets_.size();
    for (std::size_t i = 0; i < lengths_.size(); ++i) put_u16_le(length_table + 2 * i, lengths_[i]);
    return file_->write(bytes.data(), bytes.size());
}

void pack_frame(PackJob& job, Encoder& zlib) {
    // A frame that failed to read is passed on with its error and no output.
    if (!job.unit.error.ok()) return;
    if (job.raw) {
        // NC areas hold whole frames (a damaged image's last frame is padded).
        job.unit.data.resize(kFrameSize);
        // Zeros everything after the bytes read; with 5000 stored, bytes 5000 to 8191 become zero.
        std::fill(job.unit.data.begin() + static_cast<long>(job.unit.stored), job.unit.data.end(), 0);
        return;
    }
    // The encoder is given kMaxStoredSize as its capacity, which keeps every length within the
    // 16-bit table.
    job.out.resize(kMaxStoredSize);
    job.result = zlib.encode(job.unit.data.data(), job.unit.stored, job.out.data(), job.out.size());
}

namespace {

// The status of a frame appended: done, the output's write error, or the
// end of DAX's 32-bit offsets.
Status frame_added(Writer::Added added, OutputFile& output) {
    switch (added) {
        case Writer::Added::Ok: break;
        case Writer::Added::WriteFailed: return Status::io(output.file());
        case Writer::Added::PastFourGiB:
            return Status::failed("Error: " + output.final_path() +
                                  " would reach past 4 GiB, beyond the 32-bit frame offsets of DAX");
    }
    return Status::done();
}

// DAX through convert's loop: 8192-byte frames, each a zlib stream, but
// for its NC areas.
class FrameWriter final : public ImageWriter {
public:
    // writer_ is built from the member copy settings_ rather than the parameter. settings_ is
    // declared first, so it is initialized before writer_ takes its NC table. The size cast is
    // exact because make_image_writer refuses anything above UINT32_MAX.
    FrameWriter(std::uint64_t size, const WriterSettings& settings)
        : settings_(settings), writer_(static_cast<std::uint32_t>(size), settings_.nc_table, settings_.nc_count) {}
    std::uint32_t unit_size() const override { return kFrameSize; }
    std::uint64_t unit_count() const override { return writer_.frame_count(); }
    Status begin(OutputFile& output) override {
        output_ = &output;
        return writer_.begin(output.file()) ? Status::done() : Status::io(output.file());
    }
    std::unique_ptr<UnitPacker> make_packer() override {
        return std::make_unique<EncoderPacker>(make_encoder(Method::Zlib, settings_.engine, settings_.level), pack_frame);
    }
    void prepare(std::uint64_t j, PackJob& job) const override {
        // The frame is marked raw before packing, so pack_frame pads it instead of compressing it.
        job.raw = is_nc_frame(static_cast<std::uint32_t>(j), settings_.nc_table, settings_.nc_count);
    }
    Status append(std::uint64_t j, const PackJob& job) override {
        // Raw frames are always appended as a whole kFrameSize.
        if (job.raw) return frame_added(writer_.add(job.unit.data.data(), kFrameSize), *output_);
        if (!job.result.ok()) return pack_failure(job, j, "frame", *output_);
        return frame_added(writer_.add(job.out.data(), job.result.size), *output_);
    }
    Status finish() override {
        // The order is flush, seek, then write. Writing the tables before the flush would mix them
        // with buffered frame data.
        if (!writer_.flush()) return Status::io(output_->file());
        if (!writer_.seek_tables()) {
            fault_ = Fault::Seek;
            return Status::failed("Error: " + output_->final_path() + " cannot be positioned");
        }
        return writer_.write_tables() ? Status::done() : Status::io(output_->file());
    }
    std::uint64_t position() const override { return writer_.position(); }

private:
    WriterSettings settings_;  // the writer keeps a reference to its NC table
    Writer writer_;
    OutputFile* output_ = nullptr;
};

}  // namespace

std::unique_ptr<ImageWriter> make_image_writer(std::uint64_t size, const WriterSettings& settings,
                                               std::string& refused) {
    // DAX records the image's size in 32 bits.
    if (size > UINT32_MAX) {
        refused = "is too large for a DAX file (4 GiB or more)";
        return nullptr;
    }
    return std::make_unique<FrameWriter>(size, settings);
}

}  // namespace redisc::dax
