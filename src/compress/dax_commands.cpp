// iso2dax (a PSP image into 8192-byte frames, zlib streams but for its NC
// areas) and dax2iso (any DAX back to its ISO).
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "compress/codec.h"
#include "compress/command_support.h"
#include "compress/compress.h"
#include "compress/dax.h"
#include "compress/image_reader.h"
#include "compress/nc_areas.h"
#include "compress/pipeline.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Decimal text of a count, used for every number in the log and the panes.
std::string n(std::uint64_t v) { return std::to_string(v); }


// Checks the "PSP" id, claims the output, locks the commands, reads the level and NC option,
// refuses images of 4 GiB or more, and creates the output. It then searches the NC areas if asked,
// compresses the frames on the worker threads, and only then goes back to write the offset and
// length tables. Each on_failure call replaces the handler, so what a failure undoes depends on
// how far the steps got.
Status iso2dax_body(ConversionContext& ctx) {
    ctx.log_clear();
    ctx.read_source();
    ctx.set_pane(Pane::Status, "Compression ISO2DAX, please Wait");
    ctx.log_line("Compression ISO2DAX, please Wait");
    const std::string& image_path = ctx.input_path();
    const std::string image_name = file_name(image_path);
    const std::string output_path = ctx.output_path("", ".dax");
    // Failures before the options are locked empty the log.
    ctx.on_failure([&ctx] { ctx.log_clear(); });

    File input = File::open(image_path, File::Mode::Read);
    if (!input.is_open()) return Status::failed(with_reason("Code 9101e - Error Opening " + image_path, last_open_error()));
    ctx.begin_busy();
    char id[3] = {};
    // A short read counts as "not PSP", but an I/O failure during the seek or read is reported
    // first, just below, as an I/O error.
    const bool id_read = input.seek(kApplicationIdOffset) && input.read_some(id, sizeof id) == sizeof id;
    if (input.failed()) return Status::io(input);
    if (!id_read || std::memcmp(id, "PSP", 3) != 0)
        return Status::failed("Code 50 PSP - invalid PSP iso  file header  " + image_name);
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    const std::optional<int> level = ctx.compression_level();
    ctx.set_enabled(Control::CompressionLevel, false);
    const std::optional<int> option = ctx.nc_option();
    // Either value missing means the user backed out, so the command ends as cancelled rather than
    // failed.
    if (!level || !option) return Status::cancelled();
    ctx.set_enabled(Control::CompressionLevel, false);
    ctx.set_enabled(Control::NcOption, false);
    // From here on a failure gives the NC option list back.
    ctx.on_failure([&ctx] { ctx.set_enabled(Control::NcOption, true); });

    const std::uint64_t total = input.size();
    if (input.failed()) return Status::io(input);
    // The header's total size and each frame offset are 32-bit: 4294967296 bytes (4 GiB) is
    // refused, 4294967295 is allowed.
    if (total > std::numeric_limits<std::uint32_t>::max())
        return Status::failed("Error: " + image_path + " is too large for a DAX file (4 GiB or more)");
    // Units of kFrameSize bytes. With a total of 10000 bytes, unit 0 holds 8192 bytes and unit 1
    // holds the remaining 1808.
    IsoReader image(FileSource::adopt(std::move(input)), dax::kFrameSize);

    OutputFile output = create_output(output_path);
    if (!output.is_open()) {
        // The handler covers both undo steps here: clearing the log and giving the NC option back.
        ctx.on_failure([&ctx] {
            ctx.log_clear();
            ctx.set_enabled(Control::NcOption, true);
        });
        return Status::failed(with_reason("Code 903o-Cannot create output file " + output_path + "\n", output.error()));
    }

    dax::NcTable table{};
    std::uint32_t areas = 0;
    // Option 0 skips the search. The table stays all zero and areas stays 0, so is_nc_frame
    // matches no frame and every frame is compressed.
    if (*option != 0) {
        NcResult found = determine_nc_areas(ctx, image_path, *level, *option, table);
        // A stop request during the search wins over any error the search reports.
        if (ctx.stop_requested()) return Status::cancelled();
        if (!found.error.empty()) return Status::failed(found.error);
        areas = found.count;
    }

    dax::Writer writer(static_cast<std::uint32_t>(total), table, areas);
    // Only whole frames drive the bar and the FRAMES pane, while frames below rounds up. For a
    // total of 10000 bytes, whole is 1 and frames is 2.
    const std::uint64_t whole = total / dax::kFrameSize;
    ctx.set_pane(Pane::Bytes, n(whole) + " Frames");
    ctx.set_pane(Pane::File, image_name);
    ctx.progress_begin(static_cast<std::int64_t>(whole), ProgressStrip::Green);
    const std::uint64_t frames = writer.frame_count();
    ctx.log_line("N of frames: " + n(frames));
    // The log line is written before begin's result is checked, so it appears even when begin
    // fails.
    const bool begun = writer.begin(output.file());
    ctx.log_line("Compressing...  ");
    if (!begun) return Status::io(output.file());

    std::vector<std::unique_ptr<Encoder>> encoders;
    // One encoder per worker thread, because an encoder is not shared. A failed setup is reported
    // as a memory error.
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        encoders.push_back(make_encoder(Method::Zlib, ctx.compression_engine(), *level));
        if (!encoders.back()->setup().ok()) return Status::failed("Memory error while compressing.");
    }
    const std::vector<Encoder*> workers = pointers_to(encoders);
    Status looped = run_units<PackJob>(
        frames, workers, batching_for(workers.size(), dax::kFrameSize, 4 * dax::kFrameSize),
        [&](std::uint64_t j, PackJob& job) {
            // Fetch errors stay in job.unit.error and are reported by the commit step below, not
            // here.
            image.fetch(j, job.unit);
            // NC frames are marked raw, so pack_frame stores them uncompressed instead of
            // deflating them.
            job.raw = dax::is_nc_frame(static_cast<std::uint32_t>(j), table, areas);
        },
        dax::pack_frame,
        [&](std::uint64_t j, PackJob& job) -> Status {
            const ReadError& read = job.unit.error;
            if (!read.ok()) {
                // I/O and shrink errors carry their own text. Any other fetch error, such as a
                // frame past the file's end, is reported as an unexpected end of file.
                if (read.kind == ReadError::Kind::Io || read.kind == ReadError::Kind::Shrunk)
                    return Status::failed(read.text);
                return Status::failed("Error reading " + image.path() + ": unexpected end of file");
            }
            const std::uint8_t* data = job.unit.data.data();
            // A raw NC frame is always stored as a full 8192 bytes from the unit's buffer, even
            // when it is the short last frame, because pack_frame completes it to a whole frame.
            std::size_t stored = dax::kFrameSize;
            if (!job.raw) {
                // NoRoom means the deflated frame did not fit in the job's output buffer.
                if (job.result.kind == CodecResult::Kind::NoRoom)
                    return Status::failed("Not enough memory in compressed buffer!\n");
                if (!job.result.ok()) return Status::failed("Memory error while compressing.");
                data = job.out.data();
                stored = job.result.size;
            }
            // Writer::add appends the next frame's offset and length, so this step is where frames
            // enter the file in sequence. frame_added turns a write failure or an offset past 4
            // GiB into a failing status.
            if (Status added = frame_added(writer.add(data, stored), output); !added.ok()) return added;
            ctx.set_percent(j + 1, whole);
            ctx.progress_step();
            // A false pump means the user asked to stop, so the loop ends as cancelled.
            return ctx.pump_messages() ? Status::done() : Status::cancelled();
        },
        image_path);
    if (!looped.ok()) return looped;
    if (total % dax::kFrameSize == 0) {
        // The image ended on a frame boundary: the final empty read still counts a step.
        ctx.progress_step();
        if (!ctx.pump_messages()) return Status::cancelled();
    }

    ctx.log_line("Total frames written: " + n(frames));
    ctx.log_line("Writing tables...");
    // The buffered frames must reach the file before seeking back, or they would land where the
    // tables go. The tables then overwrite their placeholders.
    if (!writer.flush()) return Status::io(output.file());
    if (!writer.seek_tables()) return Status::failed("I/O error setting file pointer.\n");
    if (!writer.write_tables()) return Status::io(output.file());
    // 4 bytes of offset and 2 of length per frame; 1000 frames give 4000+2000=6000. The NC table
    // is not counted.
    ctx.log_line("Table size: " + n(4 * frames) + "+" + n(2 * frames) + "=" + n(6 * frames));
    ctx.log_line("Finished.");
    const std::uint64_t kib_in = total / 1024;
    const std::uint64_t kib_out = writer.position() / 1024;
    // An image under 1 KiB gives kib_in 0, which shows 0% instead of dividing by zero. For
    // example, 1024 KB in and 512 KB out shows 50%.
    ctx.log_line("Report: " + n(kib_in) + " KB -> " + n(kib_out) + " KB (" +
                 (kib_in == 0 ? std::string("0") : n(kib_out * 100 / kib_in)) + "%)");
    // The written file is checked against the input before commit makes it final.
    if (Status checked = ctx.verify_output(image_path, output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());
    ctx.progress_fill(static_cast<std::int64_t>(whole));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, "Compression iso2dax Done !");
    ctx.finish("Compression iso2dax Done !");
    ctx.set_pane(Pane::File, output_path);
    ctx.set_pane(Pane::Bytes, bytes_text(writer.position()));
    // Gives back the two controls this command disabled.
    ctx.end_command({Control::CompressionLevel, Control::NcOption});
    return Status::done();
}

// The text of a header or table the reader refused.
std::string open_text(const ReadError& e) {
    // Maps a refusal from opening the DAX to the text the user sees. Kinds not named here fall to
    // the generic corruption text.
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
    // Frame index and input path, shared by the corruption texts below.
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
            // Reached for a decoded size that matches neither the frame's length nor a zero-padded
            // whole frame; value holds what was decoded.
            return "Error while decompressing (corrupt input?)\n" + frame + " decodes to " + n(e.value) +
                   " bytes, not " + n(e.expected) + ".\n";
    }
}

// The header and the tables are validated, and the output is claimed and created, before the
// commands are locked. Frames are then decoded on the worker threads and written out through a
// buffered writer, and the result is verified and committed.
Status dax2iso_body(ConversionContext& ctx) {
    ctx.log_clear();
    ctx.read_source();
    ctx.set_pane(Pane::Status, "Decompressing DAX2ISO, please Wait");
    ctx.log_line("Decompressing DAX2ISO, please Wait");
    const std::string& input_path = ctx.input_path();
    const std::string output_path = ctx.output_path("new-", ".iso");
    const std::string image_name = file_title(input_path) + ".iso";  // the FILE pane: the image without "new-"

    // The header and the tables are checked before anything is created.
    std::unique_ptr<FileSource> source = FileSource::open(input_path);
    if (!source) return Status::failed(with_reason("Code 1003- Cannot open input file " + input_path + "\n", last_open_error()));
    ctx.on_failure([&ctx] { ctx.set_enabled(Control::NcOption, true); });
    ReadError refused;
    // Only the DAX format is accepted here, whatever other formats the reader supports.
    std::unique_ptr<ImageReader> reader = open_image(std::move(source), refused, {ImageFormat::Dax});
    if (!reader) return Status::failed(open_text(refused));
    // Nothing is locked yet: these two leave the command buttons as they are.
    if (Status claimed = ctx.claim_output(output_path, false); !claimed.ok()) {
        // The handler is cleared, since nothing is disabled yet that needs giving back.
        ctx.on_failure({});
        return std::move(claimed).keeping_buttons();
    }
    // Asks before replacing an existing file; a refusal ends the command.
    if (Status asked = ctx.may_replace(output_path); !asked.ok()) return asked;
    OutputFile output = create_output(output_path);
    if (!output.is_open()) {
        ctx.on_failure({});
        return Status::failed(with_reason("Code 1003o-Cannot create output file " + output_path + "\n", output.error()))
            .keeping_buttons();
    }
    ctx.lock_commands();
    ctx.begin_busy();

    const std::uint64_t frames = reader->unit_count();
    ctx.log_line("N of frames: " + n(frames));
    ctx.set_pane(Pane::Bytes, n(frames) + " Frames");
    ctx.set_pane(Pane::File, image_name);
    ctx.progress_begin(static_cast<std::int64_t>(frames), ProgressStrip::Green);
    ctx.log_line("Decompressing...");

    // One set of decoders per worker; only zlib is set up because DAX frames use only zlib.
    std::vector<std::unique_ptr<Decoders>> codecs;
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        codecs.push_back(std::make_unique<Decoders>());
        if (!codecs.back()->get(Method::Zlib).setup().ok())
            return Status::failed("Error while decompressing (corrupt input?)\n");
    }
    const std::vector<Decoders*> workers = pointers_to(codecs);
    // Buffers the decoded image so each frame does not cost its own write call.
    ChunkWriter writer(output.file(), kIoWindow);
    Status looped = run_units<PackJob>(
        frames, workers, batching_for(workers.size(), dax::kFrameSize, 3 * dax::kFrameSize),
        [&](std::uint64_t j, PackJob& job) { reader->fetch(j, job.unit); },
        [](PackJob& job, Decoders& worker) {
            // NC frames already hold image bytes and are not decoded.
            if (job.unit.holds_image()) return;
            // Sized to a whole frame because a short last frame may decode to a full 8192 bytes
            // padded with zeros.
            job.out.resize(dax::kFrameSize);
            ImageReader::decode(job.unit, worker, job.out.data());
        },
        [&](std::uint64_t j, PackJob& job) -> Status {
            if (!ctx.pump_messages()) return Status::cancelled();
            const ReadError& e = job.unit.error;
            // Errors are checked in order: a stored length above kMaxStoredSize, then I/O, shrink
            // or past-end errors. Decode errors come last, and only compressed frames can have
            // them.
            if (e.kind == ReadError::Kind::StoredLength) return Status::failed(frame_text(e, input_path));
            if (!ctx.pump_messages()) return Status::cancelled();
            if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk ||
                e.kind == ReadError::Kind::PastEnd)
                return Status::failed(frame_text(e, input_path));
            // NC frames move neither the PERCENT pane nor the bar.
            if (job.unit.method != Method::Stored) {
                ctx.set_percent(j, frames);
                ctx.progress_step();
                if (!e.ok()) return Status::failed(frame_text(e, input_path));
            }
            const std::uint8_t* image = job.unit.holds_image() ? job.unit.data.data() : job.out.data();
            // Only the frame's image length is written. For a 10000-byte image the last frame
            // writes 1808 bytes and drops any zero padding.
            if (!writer.put(image, job.unit.length)) return Status::io(output.file());
            return Status::done();
        },
        input_path);
    if (!looped.ok()) return looped;
    if (!ctx.pump_messages()) return Status::cancelled();
    // The frames left in the buffer must reach the file before it is verified and committed.
    if (!writer.flush()) return Status::io(output.file());
    ctx.progress_fill(static_cast<std::int64_t>(frames));
    ctx.set_pane(Pane::Percent, "100%");
    if (Status checked = ctx.verify_output(input_path, output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());
    ctx.set_pane(Pane::Status, "Decompression dax2iso Done !");
    ctx.finish("Decompression dax2iso Done !");
    ctx.set_pane(Pane::File, output_path);
    // The size reported is the image size from the header, not the size of the DAX file.
    const std::string report = bytes_text(reader->size());
    ctx.set_pane(Pane::Bytes, report);
    ctx.log_line("Finished.");
    ctx.log_line("Report: " + report);
    ctx.end_command({Control::NcOption});
    return Status::done();
}

}  // namespace

// conclude receives the body's status, so each command's outcome is handled in one place.
void iso2dax(ConversionContext& ctx) { ctx.conclude(iso2dax_body(ctx)); }
void dax2iso(ConversionContext& ctx) { ctx.conclude(dax2iso_body(ctx)); }

}  // namespace redisc
