// iso2dax (a PSP image into 8192-byte frames, zlib streams but for its NC
// areas) and dax2iso (any DAX back to its ISO): rows over convert's path
// with the hooks that give their panes, log lines and texts.
#include <cstdint>
#include <memory>
#include <string>

#include "compress/codec.h"
#include "compress/command_support.h"
#include "compress/compress.h"
#include "compress/dax.h"
#include "compress/nc_areas.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "open/open_image.h"
#include "platform/archive.h"
#include "platform/path.h"

namespace redisc {

namespace {

std::string n(std::uint64_t v) { return std::to_string(v); }

// ---------------------------------------------------------------------------
// ISO to DAX

Status iso2dax_open(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    run.target = &format_row(ImageFormat::Dax);
    ctx.log_clear();
    ctx.read_source();
    ctx.set_pane(Pane::Status, run.route.working);
    ctx.log_line(run.route.working);
    const std::string& image_path = ctx.input_path();
    run.output_path = ctx.output_path(run.route.prefix, run.target->extension);
    // Failures before the options are locked empty the log.
    ctx.on_failure([&ctx] { ctx.log_clear(); });

    std::string reason;
    std::unique_ptr<ByteSource> input = open_source(image_path, reason);
    if (!input) return Status::failed(with_reason("Code 9101e - Error Opening " + image_path, reason));
    ctx.begin_busy();
    if (Status taken = check_application_id(run, *input); !taken.ok()) return taken;
    if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    const std::optional<int> level = ctx.compression_level();
    ctx.set_enabled(Control::CompressionLevel, false);
    const std::optional<int> option = ctx.nc_option();
    if (!level || !option) return Status::cancelled();
    ctx.set_enabled(Control::CompressionLevel, false);
    ctx.set_enabled(Control::NcOption, false);
    // From here on a failure gives the NC option list back.
    ctx.on_failure([&ctx] { ctx.set_enabled(Control::NcOption, true); });
    if (*option != 0 && split_archive_path(image_path)) return Status::failed(nc_in_archive_text(image_path));

    const std::uint64_t total = input->size();
    if (FileSource* file = dynamic_cast<FileSource*>(input.get()); file && file->file().failed())
        return Status::io(file->file());
    run.settings.level = *level;
    run.settings.engine = ctx.compression_engine();
    std::string refused;
    run.writer = make_image_writer(*run.target, total, run.settings, refused);
    if (!run.writer) return Status::failed("Error: " + image_path + " " + refused);
    run.reader = std::make_unique<IsoReader>(std::move(input), dax::kFrameSize);

    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open()) {
        ctx.on_failure([&ctx] {
            ctx.log_clear();
            ctx.set_enabled(Control::NcOption, true);
        });
        return Status::failed(
            with_reason("Code 903o-Cannot create output file " + run.output_path + "\n", run.output->error()));
    }

    if (*option != 0) {
        NcResult found = determine_nc_areas(ctx, image_path, {*level, run.settings.engine, ctx.worker_threads()}, *option,
                                            run.settings.nc_table);
        if (ctx.stopped()) return Status::cancelled();
        if (!found.error.empty()) return Status::failed(found.error);
        run.settings.nc_count = found.count;
        run.writer = make_image_writer(*run.target, total, run.settings, refused);
    }
    return Status::done();
}

// Whole frames of the image: the bar's and the PERCENT pane's total.
std::uint64_t whole_frames(const RouteRun& run) { return run.reader->size() / dax::kFrameSize; }

Status iso2dax_start(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const std::uint64_t whole = whole_frames(run);
    ctx.set_pane(Pane::Bytes, n(whole) + " Frames");
    ctx.set_pane(Pane::File, file_name(run.input_path()));
    ctx.progress_begin(static_cast<std::int64_t>(whole), ProgressStrip::Green);
    ctx.log_line("N of frames: " + n(run.units()));
    Status begun = run.writer->begin(*run.output);
    ctx.log_line("Compressing...  ");
    return begun;
}

std::string iso2dax_codec_refused(const RouteRun&, const CodecResult&) { return "Memory error while compressing."; }

Status iso2dax_turn(RouteRun& run, std::uint64_t j, PackJob& job) {
    ConversionContext& ctx = run.ctx;
    const ReadError& read = job.unit.error;
    if (!read.ok()) {
        if (read.kind == ReadError::Kind::Io || read.kind == ReadError::Kind::Shrunk) return Status::failed(read.text);
        return Status::failed("Error reading " + run.input_path() + ": unexpected end of file");
    }
    if (!job.raw) {
        if (job.result.kind == CodecResult::Kind::NoRoom) return Status::failed("Not enough memory in compressed buffer!\n");
        if (!job.result.ok()) return Status::failed("Memory error while compressing.");
    }
    if (Status added = run.writer->append(j, job); !added.ok()) return added;
    ctx.set_percent(j + 1, whole_frames(run));
    ctx.progress_step();
    return ctx.pump_messages() ? Status::done() : Status::cancelled();
}

Status iso2dax_end(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const std::uint64_t frames = run.units();
    if (run.reader->size() % dax::kFrameSize == 0) {
        // The image ended on a frame boundary: the final empty read still counts a step.
        ctx.progress_step();
        if (!ctx.pump_messages()) return Status::cancelled();
    }
    ctx.log_line("Total frames written: " + n(frames));
    ctx.log_line("Writing tables...");
    if (Status finished = run.writer->finish(); !finished.ok()) {
        if (run.writer->fault() == ImageWriter::Fault::Seek) return Status::failed("I/O error setting file pointer.\n");
        return finished;
    }
    ctx.log_line("Table size: " + n(4 * frames) + "+" + n(2 * frames) + "=" + n(6 * frames));
    ctx.log_line("Finished.");
    const std::uint64_t kib_in = run.reader->size() / 1024;
    const std::uint64_t kib_out = run.writer->position() / 1024;
    ctx.log_line("Report: " + n(kib_in) + " KB -> " + n(kib_out) + " KB (" +
                 (kib_in == 0 ? std::string("0") : n(kib_out * 100 / kib_in)) + "%)");
    return Status::done();
}

void iso2dax_done(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    ctx.progress_fill(static_cast<std::int64_t>(whole_frames(run)));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, run.route.done);
    ctx.finish(run.route.done);
    ctx.set_pane(Pane::File, run.output_path);
    ctx.set_pane(Pane::Bytes, bytes_text(run.writer->position()));
    ctx.end_command({Control::CompressionLevel, Control::NcOption});
}

const RouteHooks kIso2DaxHooks{iso2dax_open, iso2dax_start, iso2dax_codec_refused, nullptr,
                               iso2dax_turn, iso2dax_end,   iso2dax_done};

const ConvertRoute kIso2Dax{.from = ImageFormat::Iso,
                            .to = ImageFormat::Dax,
                            .working = "Compression ISO2DAX, please Wait",
                            .done = "Compression iso2dax Done !",
                            .hooks = &kIso2DaxHooks,
                            .accepts = psp_image,
                            .refusal = "Code 50 PSP - invalid PSP iso  file header  ",
                            .ps2_hint = kPs2FormatsHint};

// ---------------------------------------------------------------------------
// DAX to ISO

// The text of a header or table the reader refused.
std::string open_text(const ReadError& e) {
    switch (e.kind) {
        case ReadError::Kind::Io:
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::ShortHeader:
        case ReadError::Kind::BadMagic: return "Input is not a valid DAX file.\n";
        case ReadError::Kind::UnknownVersion: return "The version of the file is greater than supported.\n";
        case ReadError::Kind::BadField: return "Corrupted input file.\n" + e.text + ".\n";
        default: return "Corrupted input file.\n";
    }
}

// The text of a frame the reader refused, with the frame and the file.
std::string frame_text(const ReadError& e, const std::string& input_path) {
    const std::string frame = "Frame " + n(e.unit) + " of " + input_path;
    switch (e.kind) {
        case ReadError::Kind::Io:
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::StoredLength:
            return "Input seems to be corrupted.\n" + frame + " claims " + n(e.value) + " stored bytes, more than " +
                   n(dax::kMaxStoredSize) + ".\n";
        case ReadError::Kind::PastEnd:
            return "Input seems to be corrupted.\n" + frame + " lies past the end of the file.\n";
        case ReadError::Kind::Damaged:
            return "Error while decompressing (corrupt input?)\n" + frame + " is damaged: " + e.text + ".\n";
        case ReadError::Kind::Unended:
            return "Error while decompressing (corrupt input?)\n" + frame + " does not end within " +
                   n(dax::kFrameSize) + " bytes.\n";
        default:
            return "Error while decompressing (corrupt input?)\n" + frame + " decodes to " + n(e.value) +
                   " bytes, not " + n(e.expected) + ".\n";
    }
}

Status dax2iso_open(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    run.target = &format_row(ImageFormat::Iso);
    ctx.log_clear();
    ctx.read_source();
    ctx.set_pane(Pane::Status, run.route.working);
    ctx.log_line(run.route.working);
    const std::string& input_path = ctx.input_path();
    run.output_path = ctx.output_path(run.route.prefix, run.target->extension);

    // The header and the tables are checked before anything is created.
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(input_path, reason);
    if (!source) return Status::failed(with_reason("Code 1003- Cannot open input file " + input_path + "\n", reason));
    ctx.on_failure([&ctx] { ctx.set_enabled(Control::NcOption, true); });
    ReadError refused;
    run.reader = open_image(std::move(source), refused, {ImageFormat::Dax});
    if (!run.reader) return Status::failed(open_text(refused));
    // Nothing is locked yet: these two leave the command buttons as they are.
    if (Status claimed = ctx.claim_output(run.output_path, false); !claimed.ok()) {
        ctx.on_failure({});
        return std::move(claimed).keeping_buttons();
    }
    if (Status asked = ctx.may_replace(run.output_path); !asked.ok()) return asked;
    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open()) {
        ctx.on_failure({});
        return Status::failed(
                   with_reason("Code 1003o-Cannot create output file " + run.output_path + "\n", run.output->error()))
            .keeping_buttons();
    }
    ctx.lock_commands();
    ctx.begin_busy();
    run.settings.unit_bytes = run.reader->unit_size();
    std::string unused;
    run.writer = make_image_writer(*run.target, run.reader->size(), run.settings, unused);
    run.decoder = Method::Zlib;
    return Status::done();
}

Status dax2iso_start(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const std::uint64_t frames = run.units();
    ctx.log_line("N of frames: " + n(frames));
    ctx.set_pane(Pane::Bytes, n(frames) + " Frames");
    // The FILE pane: the image without "new-".
    ctx.set_pane(Pane::File, file_title(run.input_path()) + ".iso");
    ctx.progress_begin(static_cast<std::int64_t>(frames), ProgressStrip::Green);
    ctx.log_line("Decompressing...");
    return run.writer->begin(*run.output);
}

std::string dax2iso_codec_refused(const RouteRun&, const CodecResult&) {
    return "Error while decompressing (corrupt input?)\n";
}

Status dax2iso_turn(RouteRun& run, std::uint64_t j, PackJob& job) {
    ConversionContext& ctx = run.ctx;
    const std::string& input_path = run.input_path();
    if (!ctx.pump_messages()) return Status::cancelled();
    const ReadError& e = job.unit.error;
    if (e.kind == ReadError::Kind::StoredLength) return Status::failed(frame_text(e, input_path));
    if (!ctx.pump_messages()) return Status::cancelled();
    if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk || e.kind == ReadError::Kind::PastEnd)
        return Status::failed(frame_text(e, input_path));
    // NC frames move neither the PERCENT pane nor the bar.
    if (job.unit.method != Method::Stored) {
        ctx.set_percent(j, run.units());
        ctx.progress_step();
        if (!e.ok()) return Status::failed(frame_text(e, input_path));
    }
    return run.writer->append(j, job);
}

Status dax2iso_end(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    if (!ctx.pump_messages()) return Status::cancelled();
    if (Status finished = run.writer->finish(); !finished.ok()) return finished;
    ctx.progress_fill(static_cast<std::int64_t>(run.units()));
    ctx.set_pane(Pane::Percent, "100%");
    return Status::done();
}

void dax2iso_done(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    ctx.set_pane(Pane::Status, run.route.done);
    ctx.finish(run.route.done);
    ctx.set_pane(Pane::File, run.output_path);
    const std::string report = bytes_text(run.reader->size());
    ctx.set_pane(Pane::Bytes, report);
    ctx.log_line("Finished.");
    ctx.log_line("Report: " + report);
    ctx.end_command({Control::NcOption});
}

const RouteHooks kDax2IsoHooks{dax2iso_open, dax2iso_start, dax2iso_codec_refused, nullptr,
                               dax2iso_turn, dax2iso_end,   dax2iso_done};

const ConvertRoute kDax2Iso{.from = ImageFormat::Dax,
                            .to = ImageFormat::Iso,
                            .working = "Decompressing DAX2ISO, please Wait",
                            .done = "Decompression dax2iso Done !",
                            .prefix = "new-",
                            .hooks = &kDax2IsoHooks};

}  // namespace

void iso2dax(ConversionContext& ctx) { convert_route(ctx, kIso2Dax); }
void dax2iso(ConversionContext& ctx) { convert_route(ctx, kDax2Iso); }

}  // namespace redisc
