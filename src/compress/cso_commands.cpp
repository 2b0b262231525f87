// iso2cso and iso2zso (an ISO into 2048-byte blocks, deflated or LZ4
// compressed), cso2iso and zso2iso (any CSO or ZSO back to its ISO).
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compress/codec.h"
#include "compress/command_support.h"
#include "compress/compress.h"
#include "compress/cso.h"
#include "compress/image_reader.h"
#include "compress/pipeline.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// ---------------------------------------------------------------------------
// ISO to CSO or ZSO

struct PackFormat {
    // pack reads every text and the image test from one of these, so iso2cso and iso2zso share a
    // single body.
    cso::Kind kind;
    const char* working;    // the STATUS pane while it runs
    const char* done;
    const char* extension;  // of the output
    // Receives the three bytes read at kApplicationIdOffset, with no terminator after them.
    bool (*accepts)(const char* application_id);
    const char* refusal;  // followed by the image's name
    const char* engine;   // in "Code 1008-block %d:<engine> : ..."
};

// Compares exactly three bytes, so the unterminated id buffer is enough.
bool psp_only(const char* id) { return std::memcmp(id, "PSP", 3) == 0; }
// The consoles' loaders take PS2 CD and DVD images ("PLAYSTATION") and PSP
// images ("PSP GAME").
bool ps2_or_psp(const char* id) { return psp_only(id) || std::memcmp(id, "PLA", 3) == 0; }

const PackFormat kIso2Cso{cso::Kind::Cso,
                        "Compression ISO2CSO, please Wait",
                        "Compression iso2cso Done !",
                        ".cso",
                        psp_only,
                        "Code 50 PSP - invalid PSP iso  file header  ",
                        "deflate"};
const PackFormat kIso2Zso{cso::Kind::Zso,
                        "Compression ISO2ZSO, please Wait",
                        "Compression iso2zso Done !",
                        ".zso",
                        ps2_or_psp,
                        "Code 50 PS2/PSP - invalid PS2 or PSP iso  file header  ",
                        "lz4"};

// Checks the image's id, claims the output, asks for a level and sizes the index, then creates the
// file. It builds one encoder per worker and has run_units fetch each block, compress it on a
// worker and append the results. Finally it closes the encoders, writes the index, and verifies
// and commits the output. Every early return hands its Status to conclude, and the output is
// committed only after verify_output passes.
Status pack(ConversionContext& ctx, const PackFormat& form) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, form.working);
    const std::string& image_path = ctx.input_path();
    const std::string image_name = file_name(image_path);
    const std::string output_path = ctx.output_path("", form.extension);
    const std::string output_name = file_name(output_path);

    File input = File::open(image_path, File::Mode::Read);
    if (!input.is_open()) return Status::failed(with_reason("Code 1001e - Error Opening " + image_path, last_open_error()));
    ctx.begin_busy();
    char id[3] = {};
    // A failed seek or short read that is not an I/O error leaves the id refused below.
    // input.failed() separates real I/O errors, which are reported as such.
    const bool id_read = input.seek(kApplicationIdOffset) && input.read_some(id, sizeof id) == sizeof id;
    if (input.failed()) return Status::io(input);
    if (!id_read || !form.accepts(id)) return Status::failed(form.refusal + image_name);
    // The output is claimed only after the image passed its id check.
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    const std::optional<int> level = ctx.compression_level();
    // An empty level cancels the whole command.
    if (!level) return Status::cancelled();
    ctx.set_enabled(Control::CompressionLevel, false);

    const std::uint64_t length = input.size();
    if (input.failed()) return Status::failed("Code 1003-Can't get file siz " + image_path + "\n");
    // The Writer derives the block count and the alignment from the length. fits() is checked
    // before any output file exists.
    cso::Writer writer(form.kind, length);
    if (!writer.fits()) return Status::failed("Error: " + image_path + " is too large for a CSO file");
    // The reader takes over the input file; `input` is not used after this.
    IsoReader image(FileSource::adopt(std::move(input)));

    OutputFile output = create_output(output_path);
    if (!output.is_open()) return Status::failed(with_reason("Code 10010g - Error create " + output_path, output.error()));

    // From block_count: 10,000 bytes is 4 whole blocks of 2048 plus 1808 bytes, so 5 blocks.
    const std::uint64_t blocks = writer.block_count();
    ctx.set_pane(Pane::Bytes, std::to_string(blocks) + " Frames");
    ctx.set_pane(Pane::File, output_name);
    ctx.progress_begin(static_cast<std::int64_t>(blocks), ProgressStrip::Green);

    bool out_of_memory = false;
    // Out of memory for the index is told apart from a write error on the header or placeholder.
    if (!writer.begin(output.file(), out_of_memory))
        return out_of_memory ? Status::failed("Code 1004-Can't allocate memory " + image_path + "\n")
                             : Status::io(output.file());
    // One encoder per worker; LZ4 HC for ZSO, the chosen deflate engine for CSO.
    const Engine engine = form.kind == cso::Kind::Zso ? Engine::Zlib : ctx.compression_engine();
    std::vector<std::unique_ptr<Encoder>> encoders;
    // Runs worker_threads times, so there is one encoder per worker.
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        encoders.push_back(form.kind == cso::Kind::Zso ? make_lz4_encoder(lz4_hc_level(*level))
                                                       : make_encoder(Method::Deflate, engine, *level));
        const CodecResult& setup = encoders.back()->setup();
        if (setup.ok()) continue;
        // LZ4 HC and libdeflate need only their state's memory.
        if (form.kind == cso::Kind::Zso || engine != Engine::Zlib)
            return Status::failed("Code 1004-Can't allocate memory " + image_path + "\n");
        return Status::failed("Code 1005-deflateInit" + setup.message + "\n");
    }
    // The workers borrow raw pointers, and `encoders` keeps ownership until after the loop.
    const std::vector<Encoder*> workers = pointers_to(encoders);

    BlockStatus status(ctx, blocks, blocks / 100);
    // The first callback reads block j into job.unit, cso::pack_block compresses it on a worker's
    // encoder, and the third appends it. writer.add fills the Writer's next index slot, so the
    // appends must arrive in ascending j.
    Status looped = run_units<PackJob>(
        blocks, workers, batching_for(workers.size(), cso::kBlockSize, 5 * cso::kBlockSize),
        [&](std::uint64_t j, PackJob& job) { image.fetch(j, job.unit); }, cso::pack_block,
        [&](std::uint64_t j, PackJob& job) -> Status {
            if (!status.show(j)) return Status::cancelled();
            ctx.progress_step();
            if (!ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
            const ReadError& read = job.unit.error;
            if (!read.ok()) {
                // Io and Shrunk errors already carry a full text; any other read error gets code
                // 1007 with the block number.
                if (read.kind == ReadError::Kind::Io || read.kind == ReadError::Kind::Shrunk)
                    return Status::failed(read.text);
                return Status::failed("Code 1007-block " + std::to_string(j) + " : read error\n");
            }
            if (!job.result.ok()) {
                // Names the block, the engine from the format, and the encoder's message and code.
                return Status::failed("Code 1008-block " + std::to_string(j) + ":" + form.engine + " : " +
                                      job.result.message + "[" + std::to_string(job.result.code) + "]\n");
            }
            if (job.raw && !ctx.pump_messages()) return Status::cancelled();
            // A raw block writes the full 2048 image bytes with bit 31 set, meaning stored as it
            // is in CSO v1 and ZSO. A compressed block writes result.size bytes with the bit
            // clear.
            const bool added = job.raw ? writer.add(job.unit.data.data(), cso::kBlockSize, true)
                                       : writer.add(job.out.data(), job.result.size, false);
            if (!added) return Status::io(output.file());
            if (!ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
            return Status::done();
        },
        image_path);
    if (!looped.ok()) return looped;

    // Encoders are closed only once every block is appended, and the first failed close stops the
    // command before the index is written.
    for (const std::unique_ptr<Encoder>& encoder : encoders) {
        const CodecResult ended = encoder->close();
        if (!ended.ok()) return Status::failed("Code 1010-deflateEnd : " + ended.message + "\n");
    }
    // Writes the terminator, the padding and the real index over the placeholder.
    if (!writer.finish()) return Status::io(output.file());
    if (!ctx.pump_messages()) return Status::cancelled();
    status.show_end();
    // The output is committed only after it passed verification.
    if (Status checked = ctx.verify_output(image_path, output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());

    ctx.progress_fill(static_cast<std::int64_t>(blocks));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, form.done);
    ctx.finish(form.done);
    ctx.set_pane(Pane::File, output_name);
    // The Writer's final position is the size of the CSO or ZSO file.
    ctx.set_pane(Pane::Bytes, bytes_text(writer.position()));
    // Re-enables the level control that was disabled once a level was chosen.
    ctx.end_command({Control::CompressionLevel});
    return Status::done();
}

// ---------------------------------------------------------------------------
// CSO or ZSO to ISO

struct UnpackFormat {
    const char* working;
    const char* done;
    // The name printed in the format-error text.
    const char* format;  // in "Code 11011 - <format> file format error %s"
};

const UnpackFormat kCso2Iso{"DeCompression CSO2ISO, please Wait", "ciso decompress cso2iso Done !", "ciso"};
const UnpackFormat kZso2Iso{"DeCompression ZSO2ISO, please Wait", "ziso decompress zso2iso Done !", "ziso"};

// The text of a header or index the reader refused.
std::string open_text(const ReadError& e, const UnpackFormat& form, const std::string& input_path) {
    // Built up front because BadMagic, BadField and UnknownVersion all start from it.
    const std::string format_error = std::string("Code 11011 - ") + form.format + " file format error " + input_path;
    switch (e.kind) {
        case ReadError::Kind::Io:
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::ShortHeader: return "Code 11010e - Error Opening " + input_path;
        case ReadError::Kind::BadMagic: return format_error;
        case ReadError::Kind::BadField:
        // The reader's detail is appended after a colon only when it has one.
        case ReadError::Kind::UnknownVersion: return e.text.empty() ? format_error : format_error + ": " + e.text;
        case ReadError::Kind::OutOfMemory: return "Code 1104-Can't allocate memory " + input_path + "\n";
        // Covers every other kind, such as a short index.
        default: return "Code 1105-file read error " + input_path + "\n";
    }
}

// The text of a block the reader refused: the block's own text, then the
// block and the file it lies in.
std::string block_text(const ReadError& e, const std::string& input_path) {
    const std::string j = std::to_string(e.unit);
    const std::string where = "Block " + j + " of " + input_path + "\n";
    // Any method other than LZ4 is reported as inflate.
    const char* engine = e.method == Method::Lz4 ? "lz4" : "inflate";
    switch (e.kind) {
        case ReadError::Kind::Io:
        case ReadError::Kind::Shrunk: return e.text;
        case ReadError::Kind::StoredLength:
            // A minus sign comes before the value when e.backwards is set.
            return "Code 1107-block " + j + " : corrupt index, stored length " + (e.backwards ? "-" : "") +
                   std::to_string(e.value) + " out of range\n" + where;
        case ReadError::Kind::PastEnd: return "Code 1107-block " + j + " : read error\n" + where;
        case ReadError::Kind::Damaged: return std::string("Code 1108-") + engine + " : " + e.text + "\n" + where;
        case ReadError::Kind::Unended:
            return std::string("Code 1108-") + engine + " : block " + j + " does not end within the block size\n" +
                   where;
        // Remaining kinds are reported as a size mismatch, giving the value found against the size
        // expected.
        default:
            return "Code 1109-block " + j + " : block size error " + std::to_string(e.value) +
                   " != " + std::to_string(e.expected) + "\n" + where;
    }
}

// Opens the input and has open_image check its header and whole index before any file is created.
// It then claims and creates the output and sets up one set of decoders per worker. run_units
// fetches each block, decodes compressed ones on a worker and writes the image bytes in order
// through a ChunkWriter. The buffer is flushed, and the output is verified and committed only at
// the end.
Status unpack(ConversionContext& ctx, const UnpackFormat& form) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, form.working);
    const std::string& input_path = ctx.input_path();
    const std::string output_path = ctx.output_path("new-", ".iso");
    const std::string output_name = file_name(output_path);

    // The header and the whole index are checked before anything is created.
    std::unique_ptr<FileSource> source = FileSource::open(input_path);
    if (!source) return Status::failed(with_reason("Code 11010e - Error Opening " + input_path, last_open_error()));
    ReadError refused;
    std::unique_ptr<ImageReader> reader =
        open_image(std::move(source), refused, {ImageFormat::Cso, ImageFormat::Zso});
    if (!reader) return Status::failed(open_text(refused, form, input_path));
    if (Status claimed = ctx.claim_output(output_path); !claimed.ok()) return claimed;

    ctx.lock_commands();
    // The level prompt still runs, and cancelling it cancels the command.
    if (!ctx.compression_level()) return Status::cancelled();
    ctx.set_enabled(Control::CompressionLevel, false);
    OutputFile output = create_output(output_path);
    if (!output.is_open()) return Status::failed(with_reason("Code 11010g - Error create " + output_path, output.error()));
    ctx.begin_busy();

    const std::uint64_t blocks = reader->unit_count();
    ctx.set_pane(Pane::Bytes, std::to_string(blocks) + " Blocks");
    ctx.set_pane(Pane::File, output_name);
    ctx.progress_begin(static_cast<std::int64_t>(blocks), ProgressStrip::Green);
    if (!ctx.pump_messages() || !ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();

    std::vector<std::unique_ptr<Decoders>> codecs;
    // Every worker gets a Decoders set, but only a CSO's deflate decoder is set up here; other
    // formats skip it with continue.
    for (unsigned t = ctx.worker_threads(); t > 0; --t) {
        codecs.push_back(std::make_unique<Decoders>());
        if (reader->format() != ImageFormat::Cso) continue;
        const CodecResult& setup = codecs.back()->get(Method::Deflate).setup();
        if (!setup.ok()) return Status::failed("Code 1106-deflateInit" + setup.message + "\n");
    }
    const std::vector<Decoders*> workers = pointers_to(codecs);
    // Collects the image bytes in kIoWindow-sized writes, which flush() completes after the loop.
    ChunkWriter writer(output.file(), kIoWindow);
    BlockStatus status(ctx, blocks, 0);
    // The block size from the header, 2048 to 1 MiB.
    const std::uint32_t unit = reader->unit_size();
    Status looped = run_units<PackJob>(
        blocks, workers, batching_for(workers.size(), unit, 4 * std::size_t{unit}),
        [&](std::uint64_t j, PackJob& job) { reader->fetch(j, job.unit); },
        [unit](PackJob& job, Decoders& worker) {
            // A stored block's fetched bytes are already image bytes, so no decode is needed.
            if (job.unit.holds_image()) return;
            job.out.resize(unit);
            // Writes one block into job.out. A failure is left in job.unit.error for the append
            // step.
            ImageReader::decode(job.unit, worker, job.out.data());
        },
        [&](std::uint64_t j, PackJob& job) -> Status {
            if (!ctx.pump_messages() || !status.show(j)) return Status::cancelled();
            ctx.progress_step();
            if (!ctx.pump_messages()) return Status::cancelled();
            const ReadError& e = job.unit.error;
            // A bad stored length in the index is reported before any other error kind.
            if (e.kind == ReadError::Kind::StoredLength) return Status::failed(block_text(e, input_path));
            if (!ctx.pump_messages() || !ctx.pump_messages()) return Status::cancelled();
            if (e.kind == ReadError::Kind::Io || e.kind == ReadError::Kind::Shrunk ||
                e.kind == ReadError::Kind::PastEnd)
                return Status::failed(block_text(e, input_path));
            // Decoding errors are checked only for blocks that were decoded.
            if (job.unit.method != Method::Stored) {
                if (e.kind == ReadError::Kind::Damaged || e.kind == ReadError::Kind::Unended)
                    return Status::failed(block_text(e, input_path));
                if (!ctx.pump_messages()) return Status::cancelled();
                // Any other error from a decoded block is reported through block_text's
                // size-mismatch text or its own case.
                if (!e.ok()) return Status::failed(block_text(e, input_path));
                if (!ctx.pump_messages()) return Status::cancelled();
            }
            // Takes the image bytes from wherever they ended up and writes unit.length of them,
            // the length the reader gave block j.
            const std::uint8_t* image = job.unit.holds_image() ? job.unit.data.data() : job.out.data();
            if (!writer.put(image, job.unit.length)) return Status::io(output.file());
            if (!ctx.pump_messages()) return Status::cancelled();
            return Status::done();
        },
        input_path);
    if (!looped.ok()) return looped;

    // Pushes out what the ChunkWriter still holds before verification reads the file.
    if (!writer.flush()) return Status::io(output.file());
    status.show_end();
    if (!ctx.pump_messages()) return Status::cancelled();
    if (Status checked = ctx.verify_output(input_path, output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(output.file());

    ctx.progress_fill(static_cast<std::int64_t>(blocks));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, form.done);
    ctx.finish(form.done);
    ctx.set_pane(Pane::File, output_name);
    // Reports the uncompressed image size, not the input's.
    ctx.set_pane(Pane::Bytes, bytes_text(reader->size()));
    ctx.end_command({Control::CompressionLevel});
    return Status::done();
}

}  // namespace

// Each command hands pack's or unpack's Status to conclude, which reports every outcome.
void iso2cso(ConversionContext& ctx) { ctx.conclude(pack(ctx, kIso2Cso)); }
void iso2zso(ConversionContext& ctx) { ctx.conclude(pack(ctx, kIso2Zso)); }
void cso2iso(ConversionContext& ctx) { ctx.conclude(unpack(ctx, kCso2Iso)); }
void zso2iso(ConversionContext& ctx) { ctx.conclude(unpack(ctx, kZso2Iso)); }

}  // namespace redisc
