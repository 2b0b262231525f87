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
#include "formats/image_writer.h"
#include "inspect/content_stream.h"
#include "inspect/decoded_sectors.h"
#include "inspect/disc_id.h"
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

// "an ISO", "a CSO": the formats' names are read letter by letter.
std::string article(std::string_view name) {
    const bool vowel_sound = !name.empty() && std::string_view("AEFHILMNORSX").find(name[0]) != std::string_view::npos;
    return (vowel_sound ? "an " : "a ") + std::string(name);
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

// Every unit of the content through the writer: packed by the workers on
// the way, appended in order.
Status write_units(ConversionContext& ctx, ContentPuller& content, ImageWriter& writer, const std::string& input_path) {
    std::vector<std::unique_ptr<UnitPacker>> packers;
    for (unsigned t = std::max(1u, ctx.worker_threads()); t > 0; --t) {
        packers.emplace_back();
        if (Status made = writer.make_packer(packers.back()); !made.ok()) return made;
    }
    const std::vector<UnitPacker*> workers = pointers_to(packers);
    const std::uint32_t unit_size = writer.unit_size();
    const std::uint64_t units = writer.unit_count();
    UnitProgress progress(ctx, units);
    Status looped = run_units<PackJob>(
        units, workers, batching_for(workers.size(), unit_size, 5 * std::size_t{unit_size}),
        [&](std::uint64_t j, PackJob& job) {
            pull_unit(content, job.unit, j, unit_size);
            writer.prepare(j, job);
        },
        [](PackJob& job, UnitPacker& packer) {
            if (job.unit.error.ok()) packer.pack(job);
        },
        [&](std::uint64_t j, PackJob& job) -> Status {
            if (!job.unit.error.ok()) return Status::failed(job.unit.error.text);
            if (Status appended = writer.append(j, job); !appended.ok()) return appended;
            return progress.show(j + 1) ? Status::done() : Status::cancelled();
        },
        input_path);
    if (!looped.ok()) return looped;
    for (const std::unique_ptr<UnitPacker>& packer : packers)
        if (Status closed = packer->close(); !closed.ok()) return closed;
    if (Status finished = writer.finish(); !finished.ok()) return finished;
    progress.end();
    return Status::done();
}

Status convert_body(ConversionContext& ctx, const ConvertRoute& route) {
    ctx.read_source();
    Target target;
    if (route.to) target.row = &format_row(*route.to);
    else target = target_format(ctx);
    if (!target.row) return Status::failed(target.error);
    const FormatRow& to = *target.row;
    const std::string& input_path = ctx.input_path();
    const std::string working = route.working.empty() ? "Converting to " + std::string(to.name) + ", please Wait"
                                                      : route.working;
    ctx.set_pane(Pane::Status, working);

    // The input is read whole (header, index) before anything is created.
    ReadError refused;
    std::unique_ptr<ImageReader> reader =
        open_image_file(input_path, refused, {}, {ctx.view().chd_parent().value_or("")});
    if (!reader) return Status::failed(read_error_text(refused, input_path, ImageFormat::Iso));
    if (route.from && reader->format() != *route.from)
        return Status::failed("Error: " + input_path + " holds " + article(format_row(reader->format()).name) +
                              " image, not " + article(format_row(*route.from).name) + " one; convert takes any");
    // What the user chose, and the NC areas of a DAX (found in an ISO's files
    // and frames, so only an ISO on disk has them).
    WriterSettings settings;
    settings.level = ctx.compression_level().value_or(9);
    if (settings.level == 0 && to.format != ImageFormat::Zso)
        return Status::failed("Error: level 0 is LZ4's fast compressor, for ZSO only; " + std::string(to.name) +
                              " takes 1 to 9");
    settings.engine = ctx.compression_engine();
    if (to.format == ImageFormat::Chd) {
        // PSP players read hunks of one sector best; PS2 images take two.
        DecodedSectors sectors(*reader);
        DiscIdentity id;
        settings.psp = identify_disc(sectors, id).ok() && id.kind == DiscKind::PspUmd;
        settings.hunk_bytes = ctx.view().hunk_bytes().value_or(0);
        settings.codecs = ctx.view().chd_codecs().value_or("");
        settings.best = ctx.view().chd_best();
    }
    if (to.format == ImageFormat::Dax && ctx.nc_option().value_or(0) != 0 && reader->format() != ImageFormat::Iso)
        return Status::failed("Error: --nc needs an ISO input; " + input_path + " is " +
                              std::string(format_row(reader->format()).name));
    std::string refused_size;
    std::unique_ptr<ImageWriter> writer = make_image_writer(to, reader->size(), settings, refused_size);
    if (!writer) return Status::failed("Error: " + input_path + " " + refused_size);
    const std::string output_path = ctx.output_path(route.prefix, to.extension);
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    ctx.begin_busy();
    if (to.format == ImageFormat::Dax && ctx.nc_option().value_or(0) != 0) {
        const NcResult nc = determine_nc_areas(ctx, input_path, settings.level, *ctx.nc_option(), settings.nc_table);
        if (!nc.error.empty()) return Status::failed(nc.error);
        settings.nc_count = nc.count;
        writer = make_image_writer(to, reader->size(), settings, refused_size);
    }
    OutputFile output = create_output(output_path);
    if (!output.is_open())
        return Status::failed(with_reason("Error: " + output_path + " cannot be created", output.error()));
    ctx.set_pane(Pane::File, file_name(output_path));
    ctx.progress_begin(static_cast<std::int64_t>(writer->unit_count()), ProgressStrip::Green);

    // Decoding and compressing share the threads.
    const unsigned threads = ctx.worker_threads();
    ContentPuller content(*reader, to.format == ImageFormat::Iso ? threads : std::max(1u, threads / 2));
    Status written = writer->begin(output);
    if (written.ok()) written = write_units(ctx, content, *writer, input_path);
    if (!written.ok()) return written;
    if (!ctx.pump_messages()) return Status::cancelled();
    if (Status checked = ctx.verify_output(input_path, output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());

    const std::string done = route.done.empty() ? "Conversion to " + std::string(to.name) + " Done !" : route.done;
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, done);
    ctx.finish(done);
    ctx.set_pane(Pane::File, file_name(output_path));
    std::error_code ec;
    ctx.set_pane(Pane::Bytes, bytes_text(std::filesystem::file_size(output_path, ec)));
    ctx.end_command({Control::CompressionLevel});
    return Status::done();
}

}  // namespace

void convert(ConversionContext& ctx) { ctx.conclude(convert_body(ctx, {})); }

void convert_route(ConversionContext& ctx, const ConvertRoute& route) { ctx.conclude(convert_body(ctx, route)); }

void iso2chd(ConversionContext& ctx) {
    convert_route(ctx, {ImageFormat::Iso, ImageFormat::Chd, "Compression ISO2CHD, please Wait", "Compression iso2chd Done !"});
}

void chd2iso(ConversionContext& ctx) {
    convert_route(ctx, {ImageFormat::Chd, ImageFormat::Iso, "DeCompression CHD2ISO, please Wait", "chd decompress chd2iso Done !", "new-"});
}

}  // namespace redisc
