// iso2cso and iso2zso (an ISO into 2048-byte blocks, deflated or LZ4
// compressed), cso2iso and zso2iso (any CSO or ZSO back to its ISO): rows
// over convert's path with the hooks that give their panes and texts.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "compress/codec.h"
#include "compress/command_support.h"
#include "compress/compress.h"
#include "compress/cso.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "open/open_image.h"
#include "platform/path.h"

namespace redisc {

namespace {

// ---------------------------------------------------------------------------
// ISO to CSO or ZSO

Status pack_open(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    run.target = &format_row(*run.route.to);
    ctx.read_source();
    ctx.set_pane(Pane::Status, run.route.working);
    const std::string& image_path = ctx.input_path();
    run.output_path = ctx.output_path(run.route.prefix, run.target->extension);

    std::string reason;
    std::unique_ptr<ByteSource> input = open_source(image_path, reason);
    if (!input) return Status::failed(with_reason("Code 1001e - Error Opening " + image_path, reason));
    ctx.begin_busy();
    if (Status taken = check_application_id(run, *input); !taken.ok()) return taken;
    if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    const std::optional<int> level = ctx.compression_level();
    if (!level) return Status::cancelled();
    ctx.set_enabled(Control::CompressionLevel, false);

    const std::uint64_t length = input->size();
    if (FileSource* file = dynamic_cast<FileSource*>(input.get()); file && file->file().failed())
        return Status::failed("Code 1003-Can't get file siz " + image_path + "\n");
    run.settings.level = *level;
    // LZ4 HC for ZSO, the chosen deflate engine for CSO.
    run.settings.engine = run.target->format == ImageFormat::Zso ? Engine::Zlib : ctx.compression_engine();
    std::string refused;
    run.writer = make_image_writer(*run.target, length, run.settings, refused);
    if (!run.writer) return Status::failed("Error: " + image_path + " is too large for a CSO file");
    run.reader = std::make_unique<IsoReader>(std::move(input), run.writer->unit_size());

    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open())
        return Status::failed(with_reason("Code 10010g - Error create " + run.output_path, run.output->error()));
    return Status::done();
}

Status pack_start(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const std::uint64_t blocks = run.units();
    ctx.set_pane(Pane::Bytes, std::to_string(blocks) + " Frames");
    ctx.set_pane(Pane::File, file_name(run.output_path));
    ctx.progress_begin(static_cast<std::int64_t>(blocks), ProgressStrip::Green);
    Status begun = run.writer->begin(*run.output);
    if (!begun.ok() && run.writer->fault() == ImageWriter::Fault::NoMemory)
        return Status::failed("Code 1004-Can't allocate memory " + run.input_path() + "\n");
    run.status.emplace(ctx, blocks, blocks / 100);
    return begun;
}

std::string pack_codec_refused(const RouteRun& run, const CodecResult& setup) {
    // LZ4 HC and libdeflate need only their state's memory.
    if (run.target->format == ImageFormat::Zso || run.settings.engine != Engine::Zlib)
        return "Code 1004-Can't allocate memory " + run.input_path() + "\n";
    return "Code 1005-deflateInit" + setup.message + "\n";
}

std::string pack_codec_unended(const RouteRun&, const CodecResult& ended) {
    return "Code 1010-deflateEnd : " + ended.message + "\n";
}

Status pack_turn(RouteRun& run, std::uint64_t j, PackJob& job) {
    ConversionContext& ctx = run.ctx;
    if (!run.status->show(j)) return Status::cancelled();
    ctx.progress_step();
    if (!ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
    const ReadError& read = job.unit.error;
    if (!read.ok()) {
        if (read.kind == ReadError::Kind::Io || read.kind == ReadError::Kind::Shrunk) return Status::failed(read.text);
        return Status::failed("Code 1007-block " + std::to_string(j) + " : read error\n");
    }
    if (!job.result.ok()) {
        return Status::failed("Code 1008-block " + std::to_string(j) + ":" + run.route.word + " : " +
                              job.result.message + "[" + std::to_string(job.result.code) + "]\n");
    }
    if (job.raw && !ctx.pump_messages()) return Status::cancelled();
    if (Status added = run.writer->append(j, job); !added.ok()) return added;
    if (!ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
    return Status::done();
}

Status pack_end(RouteRun& run) {
    if (Status finished = run.writer->finish(); !finished.ok()) return finished;
    if (!run.ctx.pump_messages()) return Status::cancelled();
    run.status->show_end();
    return Status::done();
}

// The panes and the done text of a CSO or ZSO command; BYTES shows `bytes`.
void block_command_done(RouteRun& run, std::uint64_t bytes) {
    ConversionContext& ctx = run.ctx;
    ctx.progress_fill(static_cast<std::int64_t>(run.units()));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, run.route.done);
    ctx.finish(run.route.done);
    ctx.set_pane(Pane::File, file_name(run.output_path));
    ctx.set_pane(Pane::Bytes, bytes_text(bytes));
    ctx.end_command({Control::CompressionLevel});
}

// The size of the file made.
void pack_done(RouteRun& run) { block_command_done(run, run.writer->position()); }

const RouteHooks kPack{pack_open, pack_start, pack_codec_refused, pack_codec_unended, pack_turn, pack_end, pack_done};

// The consoles' loaders take PS2 CD and DVD images ("PLAYSTATION") and PSP
// images ("PSP GAME").
bool ps2_or_psp(const char* id) { return psp_image(id) || ps2_image(id); }

const ConvertRoute kIso2Cso{.from = ImageFormat::Iso,
                            .to = ImageFormat::Cso,
                            .working = "Compression ISO2CSO, please Wait",
                            .done = "Compression iso2cso Done !",
                            .hooks = &kPack,
                            .accepts = psp_image,
                            .refusal = "Code 50 PSP - invalid PSP iso  file header  ",
                            .ps2_hint = kPs2FormatsHint,
                            .word = "deflate"};
const ConvertRoute kIso2Zso{.from = ImageFormat::Iso,
                            .to = ImageFormat::Zso,
                            .working = "Compression ISO2ZSO, please Wait",
                            .done = "Compression iso2zso Done !",
                            .hooks = &kPack,
                            .accepts = ps2_or_psp,
                            .refusal = "Code 50 PS2/PSP - invalid PS2 or PSP iso  file header  ",
                            .word = "lz4"};

// ---------------------------------------------------------------------------
// CSO or ZSO to ISO

// The text of a header or index the reader refused.
std::string open_text(const ReadError& e, const std::string& format, const std::string& input_path) {
    const std::string format_error = "Code 11011 - " + format + " file format error " + input_path;
    switch (e.kind) {
        case ReadError::Kind::Io:
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::ShortHeader: return "Code 11010e - Error Opening " + input_path;
        case ReadError::Kind::BadMagic: return format_error;
        case ReadError::Kind::BadField:
        case ReadError::Kind::UnknownVersion: return e.text.empty() ? format_error : format_error + ": " + e.text;
        case ReadError::Kind::OutOfMemory: return "Code 1104-Can't allocate memory " + input_path + "\n";
        default: return "Code 1105-file read error " + input_path + "\n";
    }
}

// The text of a block the reader refused: the block's own text, then the
// block and the file it lies in.
std::string block_text(const ReadError& e, const std::string& input_path) {
    const std::string j = std::to_string(e.unit);
    const std::string where = "Block " + j + " of " + input_path + "\n";
    const char* engine = e.method == Method::Lz4 ? "lz4" : "inflate";
    switch (e.kind) {
        case ReadError::Kind::Io:
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::StoredLength:
            return "Code 1107-block " + j + " : corrupt index, stored length " + (e.backwards ? "-" : "") +
                   std::to_string(e.value) + " out of range\n" + where;
        case ReadError::Kind::PastEnd: return "Code 1107-block " + j + " : read error\n" + where;
        case ReadError::Kind::Damaged: return std::string("Code 1108-") + engine + " : " + e.text + "\n" + where;
        case ReadError::Kind::Unended:
            return std::string("Code 1108-") + engine + " : block " + j + " does not end within the block size\n" +
                   where;
        default:
            return "Code 1109-block " + j + " : block size error " + std::to_string(e.value) +
                   " != " + std::to_string(e.expected) + "\n" + where;
    }
}

Status unpack_open(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    run.target = &format_row(ImageFormat::Iso);
    ctx.read_source();
    ctx.set_pane(Pane::Status, run.route.working);
    const std::string& input_path = ctx.input_path();
    run.output_path = ctx.output_path(run.route.prefix, run.target->extension);

    // The header and the whole index are checked before anything is created.
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(input_path, reason);
    if (!source) return Status::failed(with_reason("Code 11010e - Error Opening " + input_path, reason));
    ReadError refused;
    run.reader = open_image(std::move(source), refused, {ImageFormat::Cso, ImageFormat::Zso});
    if (!run.reader) return Status::failed(open_text(refused, run.route.word, input_path));
    if (Status claimed = ctx.claim_output(run.output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    if (!ctx.compression_level()) return Status::cancelled();
    ctx.set_enabled(Control::CompressionLevel, false);
    run.output.emplace(create_output(run.output_path));
    if (!run.output->is_open())
        return Status::failed(with_reason("Code 11010g - Error create " + run.output_path, run.output->error()));
    ctx.begin_busy();
    run.settings.unit_bytes = run.reader->unit_size();
    std::string unused;
    run.writer = make_image_writer(*run.target, run.reader->size(), run.settings, unused);
    if (run.reader->format() == ImageFormat::Cso) run.decoder = Method::Deflate;
    return Status::done();
}

Status unpack_start(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    const std::uint64_t blocks = run.units();
    ctx.set_pane(Pane::Bytes, std::to_string(blocks) + " Blocks");
    ctx.set_pane(Pane::File, file_name(run.output_path));
    ctx.progress_begin(static_cast<std::int64_t>(blocks), ProgressStrip::Green);
    if (!ctx.pump_messages() || !ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
    run.status.emplace(ctx, blocks, 0);
    return run.writer->begin(*run.output);
}

std::string unpack_codec_refused(const RouteRun&, const CodecResult& setup) {
    return "Code 1106-deflateInit" + setup.message + "\n";
}

Status unpack_turn(RouteRun& run, std::uint64_t j, PackJob& job) {
    ConversionContext& ctx = run.ctx;
    const std::string& input_path = run.input_path();
    if (!ctx.pump_messages() || !run.status->show(j)) return Status::cancelled();
    ctx.progress_step();
    if (!ctx.pump_messages()) return Status::cancelled();
    const ReadError& e = job.unit.error;
    if (e.kind == ReadError::Kind::StoredLength) return Status::failed(block_text(e, input_path));
    if (!ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
    if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk || e.kind == ReadError::Kind::PastEnd)
        return Status::failed(block_text(e, input_path));
    if (job.unit.method != Method::Stored) {
        if (e.kind == ReadError::Kind::Damaged || e.kind == ReadError::Kind::Unended)
            return Status::failed(block_text(e, input_path));
        if (!ctx.pump_messages()) return Status::cancelled();
        if (!e.ok()) return Status::failed(block_text(e, input_path));
        if (!ctx.pump_messages()) return Status::cancelled();
    }
    if (Status added = run.writer->append(j, job); !added.ok()) return added;
    if (!ctx.pump_messages()) return Status::cancelled();
    return Status::done();
}

Status unpack_end(RouteRun& run) {
    if (Status finished = run.writer->finish(); !finished.ok()) return finished;
    run.status->show_end();
    return run.ctx.pump_messages() ? Status::done() : Status::cancelled();
}

// The size of the image restored.
void unpack_done(RouteRun& run) { block_command_done(run, run.reader->size()); }

const RouteHooks kUnpack{unpack_open, unpack_start, unpack_codec_refused, nullptr, unpack_turn, unpack_end, unpack_done};

// cso2iso takes a ZSO too, and zso2iso a CSO: the words are the command's.
const ConvertRoute kCso2Iso{.to = ImageFormat::Iso,
                            .working = "DeCompression CSO2ISO, please Wait",
                            .done = "ciso decompress cso2iso Done !",
                            .prefix = "new-",
                            .hooks = &kUnpack,
                            .word = "ciso"};
const ConvertRoute kZso2Iso{.to = ImageFormat::Iso,
                            .working = "DeCompression ZSO2ISO, please Wait",
                            .done = "ziso decompress zso2iso Done !",
                            .prefix = "new-",
                            .hooks = &kUnpack,
                            .word = "ziso"};

}  // namespace

void iso2cso(ConversionContext& ctx) { convert_route(ctx, kIso2Cso); }
void iso2zso(ConversionContext& ctx) { convert_route(ctx, kIso2Zso); }
void cso2iso(ConversionContext& ctx) { convert_route(ctx, kCso2Iso); }
void zso2iso(ConversionContext& ctx) { convert_route(ctx, kZso2Iso); }

}  // namespace redisc
