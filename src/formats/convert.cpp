// convert: any image we read into any format we write, in one pass. The
// input is decoded as a stream of its content (workers decode ahead); the
// content goes through the target's writer unit by unit (workers compress
// ahead); nothing is written in between. The bytes are those the two steps
// through an ISO give: the same writers, the same levels.
#include "formats/convert.h"

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "compress/block_io.h"
#include "compress/codec.h"
#include "compress/command_support.h"
#include "compress/cso.h"
#include "compress/dax.h"
#include "compress/nc_areas.h"
#include "compress/pipeline.h"
#include "formats/formats.h"
#include "inspect/content_stream.h"
#include "inspect/read_error_text.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {

namespace {

// The content of an image as bytes in order, pulled any amount at a time.
class ContentPuller {
public:
    ContentPuller(ImageReader& reader, unsigned threads) : stream_(reader, decode_workers(reader, threads)) {}

    // Copies up to `n` bytes to `out`; `got` is below n only at the end.
    // False when the content could not be read (error() says why).
    bool pull(std::uint8_t* out, std::size_t n, std::size_t& got) {
        got = 0;
        while (got < n) {
            if (offset_ == size_) {
                if (ended_) return true;
                const ContentStream::Batch* batch = stream_.next();
                if (batch == nullptr) {
                    ended_ = true;
                    if (!stream_.failure().ok()) {
                        error_ = stream_.failure().text();
                        return false;
                    }
                    return true;
                }
                if (!batch->error.ok()) {
                    ImageReader& r = stream_.reader();
                    error_ = read_error_text(batch->error, r.path(), r.format());
                    // The bytes before the damaged unit are not handed on.
                    return false;
                }
                data_ = batch->bytes.data();
                size_ = batch->size;
                offset_ = 0;
                continue;
            }
            const std::size_t take = std::min(n - got, size_ - offset_);
            std::memcpy(out + got, data_ + offset_, take);
            offset_ += take;
            got += take;
        }
        return true;
    }
    const std::string& error() const { return error_; }

private:
    ContentStream stream_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t offset_ = 0;
    bool ended_ = false;
    std::string error_;
};

// Fills a unit from the content: its bytes, or the failure to read them.
void pull_unit(ContentPuller& content, StoredUnit& unit, std::uint64_t j, std::uint32_t unit_size) {
    unit.index = j;
    unit.error = {};
    unit.data.resize(unit_size);
    if (!content.pull(unit.data.data(), unit_size, unit.stored)) {
        unit.error.kind = ReadError::Kind::Io;
        unit.error.unit = j;
        unit.error.text = content.error();
    }
}

// The panes and bar while units go out, once per percent of them.
class UnitProgress {
public:
    UnitProgress(ConversionContext& ctx, std::uint64_t units) : ctx_(ctx), units_(units), status_(ctx, units, 0) {}
    bool show(std::uint64_t j) {
        if (units_ != 0 && j % std::max<std::uint64_t>(units_ / 100, 1) == 0) ctx_.progress_fill(static_cast<std::int64_t>(j));
        return status_.show(j);
    }
    void end() {
        ctx_.progress_fill(static_cast<std::int64_t>(units_));
        status_.show_end();
    }

private:
    ConversionContext& ctx_;
    std::uint64_t units_;
    BlockStatus status_;
};

// The unit the target is written in: a block, a frame, or a large piece of a
// plain image.
std::uint32_t to_unit_size(const FormatRow& row) {
    switch (row.format) {
        case ImageFormat::Cso:
        case ImageFormat::Zso: return cso::kBlockSize;
        case ImageFormat::Dax: return dax::kFrameSize;
        default: return static_cast<std::uint32_t>(kIoWindow);
    }
}

struct Target {
    const FormatRow* row = nullptr;
    std::string error;
};

// The format to write: --to, or else the extension of the output the user named.
Target target_format(ConversionContext& ctx) {
    Target t;
    if (std::optional<std::string> named = ctx.view().convert_target()) {
        t.row = format_by_name(*named);
        if (t.row == nullptr || !t.row->writable)
            t.error = "Error: convert writes " + writable_format_names() + ", not '" + *named + "'";
        return t;
    }
    if (std::optional<std::string> output = ctx.view().output_override()) {
        t.row = format_by_extension(*output);
        if (t.row == nullptr || !t.row->writable)
            t.error = "Error: the extension of " + *output + " names no format convert writes (" +
                      writable_format_names() + "); name one with --to";
        return t;
    }
    t.error = "Error: convert needs the format to write: --to " + writable_format_names() +
              ", or an output name (-o) with its extension";
    return t;
}

Status write_iso(ConversionContext& ctx, ContentPuller& content, std::uint64_t size, OutputFile& output) {
    const std::uint64_t units = (size + kIoWindow - 1) / kIoWindow;
    UnitProgress progress(ctx, units);
    std::vector<std::uint8_t> buffer(kIoWindow);
    for (std::uint64_t j = 0; j < units; ++j) {
        std::size_t got = 0;
        if (!content.pull(buffer.data(), buffer.size(), got)) return Status::failed(content.error());
        if (!output.file().write(buffer.data(), got)) return Status::io(output.file());
        if (!progress.show(j + 1)) return Status::cancelled();
    }
    progress.end();
    return Status::done();
}

Status write_blocks(ConversionContext& ctx, ContentPuller& content, std::uint64_t size, cso::Kind kind, int level,
                    OutputFile& output, const std::string& input_path) {
    cso::Writer writer(kind, size);
    if (!writer.fits()) return Status::failed("Error: " + input_path + " is too large for a CSO or ZSO file");
    bool out_of_memory = false;
    if (!writer.begin(output.file(), out_of_memory))
        return out_of_memory ? Status::failed("Error: not enough memory for the index of " + output.final_path())
                             : Status::io(output.file());
    const Engine engine = kind == cso::Kind::Zso ? Engine::Zlib : ctx.compression_engine();
    std::vector<std::unique_ptr<Encoder>> encoders;
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        encoders.push_back(kind == cso::Kind::Zso ? make_lz4_encoder(lz4_hc_level(level))
                                                  : make_encoder(Method::Deflate, engine, level));
        const CodecResult& setup = encoders.back()->setup();
        if (!setup.ok()) return Status::failed("Error: the compressor could not start: " + setup.message);
    }
    const std::vector<Encoder*> workers = pointers_to(encoders);
    const std::uint64_t blocks = writer.block_count();
    UnitProgress progress(ctx, blocks);
    Status looped = run_units<cso::PackJob>(
        blocks, workers, batching_for(workers.size(), cso::kBlockSize, 5 * cso::kBlockSize),
        [&](std::uint64_t j, cso::PackJob& job) { pull_unit(content, job.block, j, cso::kBlockSize); },
        cso::pack_block,
        [&](std::uint64_t j, cso::PackJob& job) -> Status {
            if (!job.block.error.ok()) return Status::failed(job.block.error.text);
            if (!job.result.ok())
                return Status::failed("Error: block " + std::to_string(j) + " could not be compressed: " +
                                      job.result.message);
            const bool added = job.raw ? writer.add(job.block.data.data(), cso::kBlockSize, true)
                                       : writer.add(job.out.data(), job.result.size, false);
            if (!added) return Status::io(output.file());
            return progress.show(j + 1) ? Status::done() : Status::cancelled();
        },
        input_path);
    if (!looped.ok()) return looped;
    for (const std::unique_ptr<Encoder>& encoder : encoders) {
        const CodecResult ended = encoder->close();
        if (!ended.ok()) return Status::failed("Error: the compressor did not end cleanly: " + ended.message);
    }
    if (!writer.finish()) return Status::io(output.file());
    progress.end();
    return Status::done();
}

Status write_frames(ConversionContext& ctx, ContentPuller& content, ImageReader& reader, int level,
                    OutputFile& output, const std::string& input_path) {
    const std::uint64_t size = reader.size();
    // NC areas are found in the image's files and frames: an ISO on disk.
    dax::NcTable table{};
    std::uint32_t nc_count = 0;
    const int option = ctx.nc_option().value_or(0);
    if (option != 0) {
        if (reader.format() != ImageFormat::Iso)
            return Status::failed("Error: --nc needs an ISO input; " + input_path + " is " +
                                  std::string(format_row(reader.format()).name));
        const NcResult nc = determine_nc_areas(ctx, input_path, level, option, table);
        if (!nc.error.empty()) return Status::failed(nc.error);
        nc_count = nc.count;
    }
    dax::Writer writer(static_cast<std::uint32_t>(size), table, nc_count);
    if (!writer.begin(output.file())) return Status::io(output.file());
    std::vector<std::unique_ptr<Encoder>> encoders;
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        encoders.push_back(make_encoder(Method::Zlib, ctx.compression_engine(), level));
        if (!encoders.back()->setup().ok()) return Status::failed("Error: the compressor could not start");
    }
    const std::vector<Encoder*> workers = pointers_to(encoders);
    const std::uint64_t frames = writer.frame_count();
    UnitProgress progress(ctx, frames);
    Status looped = run_units<dax::FrameJob>(
        frames, workers, batching_for(workers.size(), dax::kFrameSize, 4 * dax::kFrameSize),
        [&](std::uint64_t j, dax::FrameJob& job) {
            pull_unit(content, job.frame, j, dax::kFrameSize);
            job.nc = dax::is_nc_frame(static_cast<std::uint32_t>(j), table, nc_count);
        },
        dax::pack_frame,
        [&](std::uint64_t j, dax::FrameJob& job) -> Status {
            if (!job.frame.error.ok()) return Status::failed(job.frame.error.text);
            const std::uint8_t* data = job.frame.data.data();
            std::size_t stored = dax::kFrameSize;
            if (!job.nc) {
                if (!job.result.ok())
                    return Status::failed("Error: frame " + std::to_string(j) + " could not be compressed: " +
                                          job.result.message);
                data = job.out.data();
                stored = job.result.size;
            }
            if (Status added = frame_added(writer.add(data, stored), output); !added.ok()) return added;
            return progress.show(j + 1) ? Status::done() : Status::cancelled();
        },
        input_path);
    if (!looped.ok()) return looped;
    if (!writer.flush()) return Status::io(output.file());
    if (!writer.seek_tables()) return Status::failed("Error: " + output.final_path() + " cannot be positioned");
    if (!writer.write_tables()) return Status::io(output.file());
    progress.end();
    return Status::done();
}

Status convert_body(ConversionContext& ctx) {
    ctx.read_source();
    const Target target = target_format(ctx);
    if (!target.row) return Status::failed(target.error);
    const FormatRow& to = *target.row;
    const std::string& input_path = ctx.input_path();
    ctx.set_pane(Pane::Status, "Converting to " + std::string(to.name) + ", please Wait");

    // The input is read whole (header, index) before anything is created.
    ReadError refused;
    std::unique_ptr<ImageReader> reader = open_image_file(input_path, refused);
    if (!reader) return Status::failed(read_error_text(refused, input_path, ImageFormat::Iso));
    // DAX records the image's size in 32 bits.
    if (to.format == ImageFormat::Dax && reader->size() > UINT32_MAX)
        return Status::failed("Error: " + input_path + " is too large for a DAX file (4 GiB or more)");
    const std::string output_path = ctx.output_path("", to.extension);
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    ctx.begin_busy();
    const int level = ctx.compression_level().value_or(9);
    OutputFile output = create_output(output_path);
    if (!output.is_open())
        return Status::failed(with_reason("Error: " + output_path + " cannot be created", output.error()));
    ctx.set_pane(Pane::File, file_name(output_path));
    const std::uint64_t units = (reader->size() + to_unit_size(to) - 1) / to_unit_size(to);
    ctx.progress_begin(static_cast<std::int64_t>(units), ProgressStrip::Green);

    // Decoding and compressing share the threads.
    const unsigned threads = ctx.worker_threads();
    ContentPuller content(*reader, to.format == ImageFormat::Iso ? threads : std::max(1u, threads / 2));
    Status written = Status::done();
    switch (to.format) {
        case ImageFormat::Iso: written = write_iso(ctx, content, reader->size(), output); break;
        case ImageFormat::Cso:
            written = write_blocks(ctx, content, reader->size(), cso::Kind::Cso, level, output, input_path);
            break;
        case ImageFormat::Zso:
            written = write_blocks(ctx, content, reader->size(), cso::Kind::Zso, level, output, input_path);
            break;
        case ImageFormat::Dax: written = write_frames(ctx, content, *reader, level, output, input_path); break;
        case ImageFormat::Bin: written = Status::failed("Error: convert does not write BIN"); break;
        case ImageFormat::Chd: written = Status::failed("Error: convert does not write CHD"); break;
    }
    if (!written.ok()) return written;
    if (!ctx.pump_messages()) return Status::cancelled();
    if (Status checked = ctx.verify_output(input_path, output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());

    const std::string done = "Conversion to " + std::string(to.name) + " Done !";
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, done);
    ctx.finish(done);
    ctx.set_pane(Pane::File, file_name(output_path));
    std::error_code ec;
    ctx.set_pane(Pane::Bytes, bytes_text(std::filesystem::file_size(output_path, ec)));
    ctx.end_command({ControlId::CompressionLevel});
    return Status::done();
}

}  // namespace

void convert(ConversionContext& ctx) { ctx.conclude(convert_body(ctx)); }

}  // namespace redisc
