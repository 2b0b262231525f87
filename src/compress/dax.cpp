#include "compress/dax.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "compress/block_io.h"
#include "compress/compress.h"
#include "compress/nc_areas.h"
#include "compress/zlib_stream.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace dax {

void encode(const Header& header, std::uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out + kMagicOffset, kMagic, sizeof kMagic);
    put_u32_le(out + kTotalSizeOffset, header.total_size);
    put_u32_le(out + kVersionOffset, header.version);
    put_u32_le(out + kNcCountOffset, header.nc_count);
}

bool has_magic(const std::uint8_t* in) { return std::memcmp(in + kMagicOffset, kMagic, sizeof kMagic) == 0; }

Header decode(const std::uint8_t* in) {
    return {get_u32_le(in + kTotalSizeOffset), get_u32_le(in + kVersionOffset), get_u32_le(in + kNcCountOffset)};
}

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

bool is_nc_frame(std::uint32_t j, const NcTable& table, std::uint32_t n) {
    for (std::uint32_t k = 0; k < n && k < kNcEntries; ++k)
        if (j >= table[k].start && j - table[k].start < table[k].count) return true;
    return false;
}

}  // namespace dax

namespace {

constexpr std::uint64_t kPspIdOffset = kApplicationIdOffset;  // 33342
constexpr std::uint32_t kFramesPerChunk = 128;

std::string n(std::uint64_t v) { return std::to_string(v); }

void put_tables(const std::vector<std::uint32_t>& offsets, const std::vector<std::uint16_t>& lengths,
                std::vector<std::uint8_t>& bytes) {
    bytes.assign(offsets.size() * 6, 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) put_u32_le(bytes.data() + 4 * i, offsets[i]);
    std::uint8_t* length_table = bytes.data() + 4 * offsets.size();
    for (std::size_t i = 0; i < lengths.size(); ++i) put_u16_le(length_table + 2 * i, lengths[i]);
}

}  // namespace

void iso2dax(ConversionContext& ctx) {
    ctx.log_clear();
    ctx.read_source();
    ctx.base_name();
    ctx.set_pane(Pane::Status, "Compression ISO2DAX, please Wait");
    ctx.log_line("Compression ISO2DAX, please Wait");
    // The frames come from the file the user chose; only the output is named by BaseName.
    const std::string& image_path = ctx.input_path();
    const std::string image_name = file_name(image_path);
    const std::string output_path = ctx.source_folder() + ctx.base() + ".dax";
    auto fail_early = [&ctx](const std::string& text) {
        ctx.fail(text);
        ctx.log_clear();
    };
    // Failures once the options are locked give the NC option list back.
    auto fail_late = [&ctx](const std::string& text) {
        ctx.fail(text);
        ctx.set_enabled(ControlId::NcOption, true);
    };

    File input = File::open(image_path, File::Mode::Read);
    if (!input.is_open()) {
        fail_early("Code 9101e - Error Opening " + image_path);
        return;
    }
    ctx.begin_busy();
    char id[3] = {};
    const bool id_read = input.seek(kPspIdOffset) && input.read_some(id, sizeof id) == sizeof id;
    if (input.failed()) {
        fail_early(io_error_text(input));
        return;
    }
    if (!id_read || std::memcmp(id, "PSP", 3) != 0) {
        fail_early("Code 50 PSP - invalid PSP iso  file header  " + image_name);
        return;
    }
    input.close();

    File image = File::open(image_path, File::Mode::Read);
    if (!image.is_open()) {
        fail_early("Code 903- Cannot open input file " + image_path + "\n");
        return;
    }
    if (same_file(output_path, image.path())) {
        fail_early(output_is_input_text(output_path));
        return;
    }
    File output = File::open(output_path, File::Mode::Write);
    if (!output.is_open()) {
        fail_early("Code 903o-Cannot create output file " + output_path + "\n");
        return;
    }

    ctx.lock_commands();
    const std::optional<int> level = ctx.compression_level();
    ctx.set_enabled(ControlId::CompressionLevel, false);
    const std::optional<int> option = ctx.nc_option();
    if (!level || !option) {
        ctx.cancel();
        return;
    }
    ctx.set_enabled(ControlId::CompressionLevel, false);
    ctx.set_enabled(ControlId::NcOption, false);

    const std::uint64_t total = image.size();
    if (image.failed()) {
        fail_late(io_error_text(image));
        return;
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        fail_late("Error: " + image_path + " is too large for a DAX file (4 GiB or more)");
        return;
    }

    dax::NcTable table{};
    std::uint32_t areas = 0;
    if (*option != 0) {
        NcResult found = determine_nc_areas(ctx, image_path, *level, *option, table);
        if (!found.error.empty()) {
            fail_late(found.error);
            return;
        }
        areas = found.count;
    }

    dax::Header header;
    header.total_size = static_cast<std::uint32_t>(total);
    header.version = areas != 0 ? 1 : 0;
    header.nc_count = areas;
    const std::uint64_t whole = total / dax::kFrameSize;
    ctx.set_pane(Pane::Bytes, n(whole) + " Frames");
    ctx.set_pane(Pane::File, image_name);
    ctx.progress_begin(static_cast<std::int64_t>(whole), ProgressStrip::Green);
    const std::uint64_t frames = dax::frame_count(total);
    ctx.log_line("N of frames: " + n(frames));

    std::vector<std::uint32_t> offsets(frames, 0);
    std::vector<std::uint16_t> lengths(frames, 0);
    std::vector<std::uint8_t> bytes;
    put_tables(offsets, lengths, bytes);
    std::uint8_t head[dax::kHeaderSize];
    dax::encode(header, head);
    ChunkWriter writer(output, kIoWindow);
    bool written = writer.put(head, sizeof head) && writer.put(bytes.data(), bytes.size());
    ctx.log_line("Compressing...  ");
    if (written && areas != 0) {
        std::uint8_t nc[dax::kNcTableSize];
        dax::encode_nc_table(table, nc);
        written = writer.put(nc, sizeof nc);
    }
    if (!written) {
        fail_late(io_error_text(output));
        return;
    }
    std::uint64_t position = dax::kHeaderSize + bytes.size() + (areas != 0 ? dax::kNcTableSize : 0);

    Deflater deflater(*level, kZlibBits);
    if (deflater.init_result() != Z_OK) {
        fail_late("Memory error while compressing.");
        return;
    }
    ChunkReader reader(image, static_cast<std::size_t>(kFramesPerChunk) * dax::kFrameSize);
    std::uint8_t packed[dax::kMaxStoredSize];
    for (std::uint64_t j = 0; j < frames; ++j) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(dax::kFrameSize, total - j * dax::kFrameSize));
        std::size_t got = 0;
        const std::uint8_t* frame = reader.fetch(j * dax::kFrameSize, want, got);
        if (image.failed()) {
            fail_late(io_error_text(image));
            return;
        }
        if (got < want) {
            fail_late("Error reading " + image.path() + ": unexpected end of file");
            return;
        }
        std::size_t stored = 0;
        const std::uint8_t* data = frame;
        if (dax::is_nc_frame(static_cast<std::uint32_t>(j), table, areas)) {
            stored = dax::kFrameSize;  // NC areas hold whole frames only
        } else {
            int result = deflater.compress2(frame, got, packed, sizeof packed, stored);
            if (result == Z_BUF_ERROR) {
                fail_late("Not enough memory in compressed buffer!\n");
                return;
            }
            if (result != Z_OK) {
                fail_late("Memory error while compressing.");
                return;
            }
            data = packed;
        }
        if (position > std::numeric_limits<std::uint32_t>::max()) {
            fail_late("Error: " + output_path + " would reach past 4 GiB, beyond the 32-bit frame offsets of DAX");
            return;
        }
        if (!writer.put(data, stored)) {
            fail_late(io_error_text(output));
            return;
        }
        offsets[j] = static_cast<std::uint32_t>(position);
        lengths[j] = static_cast<std::uint16_t>(stored);
        position += stored;
        ctx.set_percent(j + 1, whole);
        ctx.progress_step();
        ctx.pump_messages();
    }
    if (total % dax::kFrameSize == 0) {
        // The image ended on a frame boundary: the final empty read still counts a step.
        ctx.progress_step();
        ctx.pump_messages();
    }
    image.close();

    ctx.log_line("Total frames written: " + n(frames));
    ctx.log_line("Writing tables...");
    if (!writer.flush()) {
        fail_late(io_error_text(output));
        return;
    }
    if (!output.seek(dax::kHeaderSize)) {
        fail_late("I/O error setting file pointer.\n");
        return;
    }
    put_tables(offsets, lengths, bytes);
    if (!output.write(bytes.data(), bytes.size())) {
        fail_late(io_error_text(output));
        return;
    }
    ctx.log_line("Table size: " + n(4 * frames) + "+" + n(2 * frames) + "=" + n(6 * frames));
    ctx.log_line("Finished.");
    const std::uint64_t kib_in = total / 1024;
    const std::uint64_t kib_out = position / 1024;
    ctx.log_line("Report: " + n(kib_in) + " KB -> " + n(kib_out) + " KB (" +
                 (kib_in == 0 ? std::string("0") : n(kib_out * 100 / kib_in)) + "%)");
    if (!output.close()) {
        fail_late(io_error_text(output));
        return;
    }
    ctx.progress_fill(static_cast<std::int64_t>(whole));
    ctx.set_pane(Pane::Percent, "100%");
    offsets = {};
    lengths = {};
    ctx.set_pane(Pane::Status, "Compression iso2dax Done !");
    ctx.finish("Compression iso2dax Done !");
    ctx.set_pane(Pane::File, output_path);
    ctx.set_pane(Pane::Bytes, bytes_text(position));
    ctx.end_command({ControlId::CompressionLevel, ControlId::NcOption});
}

void dax2iso(ConversionContext& ctx) {
    ctx.log_clear();
    ctx.read_source();
    ctx.base_name();
    ctx.set_pane(Pane::Status, "Decompressing DAX2ISO, please Wait");
    ctx.log_line("Decompressing DAX2ISO, please Wait");
    // The file the user chose is read, whatever its name after BaseName.
    const std::string& input_path = ctx.input_path();
    const std::string image_name = ctx.base() + ".iso";
    const std::string output_path = ctx.source_folder() + "new-" + image_name;
    auto fail_read = [&ctx](const std::string& text) {
        ctx.fail(text);
        ctx.set_enabled(ControlId::NcOption, true);
    };

    File input = File::open(input_path, File::Mode::Read);
    if (!input.is_open()) {
        ctx.fail("Code 1003- Cannot open input file " + input_path + "\n");
        return;
    }
    File output;
    if (!same_file(output_path, input.path())) output = File::open(output_path, File::Mode::Write);
    if (!output.is_open()) {
        // Nothing is locked yet: the command buttons stay as they are.
        ctx.show_message(same_file(output_path, input.path()) ? output_is_input_text(output_path)
                                                              : "Code 1003o-Cannot create output file " + output_path + "\n",
                         MessageKind::Failure);
        ctx.set_enabled(ControlId::Browse, true);
        ctx.accept_drops();
        ctx.end_busy();
        ctx.set_outcome(Outcome::Failed);
        return;
    }
    ctx.lock_commands();

    std::uint8_t head[dax::kHeaderSize];
    const bool head_read = input.read_some(head, sizeof head) == sizeof head;
    if (input.failed()) {
        fail_read(io_error_text(input));
        return;
    }
    if (!head_read || !dax::has_magic(head)) {
        fail_read("Input is not a valid DAX file.\n");
        return;
    }
    const dax::Header header = dax::decode(head);
    // The length at the start: a frame cut short because the file has since
    // shrunk is a failed read, not a damaged file.
    const std::uint64_t input_size = input.size();
    if (header.version > dax::kMaxVersion) {
        ctx.show_message("The version of the file is greater than supported.\n", MessageKind::Failure);
        ctx.set_enabled(ControlId::Browse, true);
        ctx.set_enabled(ControlId::NcOption, true);
        ctx.accept_drops();
        ctx.end_busy();
        ctx.set_outcome(Outcome::Failed);
        return;
    }
    ctx.begin_busy();

    const std::uint64_t total = header.total_size;
    const std::uint64_t frames = dax::frame_count(total);
    ctx.log_line("N of frames: " + n(frames));
    ctx.set_pane(Pane::Bytes, n(frames) + " Frames");
    ctx.set_pane(Pane::File, image_name);
    ctx.progress_begin(static_cast<std::int64_t>(frames), ProgressStrip::Green);

    if (header.nc_count > dax::kNcEntries) {
        fail_read("Corrupted input file.\nNC area count " + n(header.nc_count) + " is above " + n(dax::kNcEntries) +
                  ".\n");
        return;
    }
    // At most 512 Ki frames (a 32-bit total size), so the tables stay below 3 MiB.
    std::vector<std::uint8_t> tables(static_cast<std::size_t>(6 * frames));
    dax::NcTable table{};
    const std::uint32_t areas = header.nc_count;
    std::uint8_t nc[dax::kNcTableSize];
    if (!input.read(tables.data(), tables.size()) || (areas != 0 && !input.read(nc, sizeof nc))) {
        fail_read(input.error() == "unexpected end of file" ? "Corrupted input file.\n" : io_error_text(input));
        return;
    }
    if (areas != 0) dax::decode_nc_table(nc, table);
    ctx.log_line("Decompressing...");

    Inflater inflater(kZlibBits);
    if (inflater.init_result() != Z_OK) {
        fail_read("Error while decompressing (corrupt input?)\n");
        return;
    }
    ChunkReader reader(input, kIoWindow);
    ChunkWriter writer(output, kIoWindow);
    std::uint8_t frame[dax::kFrameSize];
    const std::uint8_t* length_table = tables.data() + 4 * frames;
    for (std::uint64_t j = 0; j < frames; ++j) {
        ctx.pump_messages();
        const std::uint64_t offset = get_u32_le(tables.data() + 4 * j);
        const std::uint32_t length = get_u16_le(length_table + 2 * j);
        // Every frame but a partial last one gives 8192 bytes.
        const std::size_t expected =
            static_cast<std::size_t>(std::min<std::uint64_t>(dax::kFrameSize, total - j * dax::kFrameSize));
        const bool nc_frame = dax::is_nc_frame(static_cast<std::uint32_t>(j), table, areas);
        const std::size_t want = nc_frame ? expected : length;
        if (!nc_frame && length > dax::kMaxStoredSize) {
            fail_read("Input seems to be corrupted.\nFrame " + n(j) + " claims " + n(length) +
                      " stored bytes, more than " + n(dax::kMaxStoredSize) + ".\n");
            return;
        }
        std::size_t got = 0;
        const std::uint8_t* stored = reader.fetch(offset, want, got);
        ctx.pump_messages();
        if (input.failed()) {
            fail_read(io_error_text(input));
            return;
        }
        if (got != want) {
            fail_read(input.size() < input_size ? "Error reading " + input.path() + ": unexpected end of file"
                                                : "Input seems to be corrupted.\n");
            return;
        }
        if (nc_frame) {
            if (!writer.put(stored, expected)) {
                fail_read(io_error_text(output));
                return;
            }
            continue;
        }
        std::size_t produced = 0;
        int result = inflater.uncompress(stored, length, frame, sizeof frame, produced);
        ctx.set_percent(j, frames);
        ctx.progress_step();
        if (result != Z_OK || produced != expected) {
            fail_read("Error while decompressing (corrupt input?)\n");
            return;
        }
        if (!writer.put(frame, produced)) {
            fail_read(io_error_text(output));
            return;
        }
    }
    ctx.pump_messages();
    if (!writer.flush()) {
        fail_read(io_error_text(output));
        return;
    }
    ctx.progress_fill(static_cast<std::int64_t>(frames));
    ctx.set_pane(Pane::Percent, "100%");
    tables = {};
    if (!output.close()) {
        fail_read(io_error_text(output));
        return;
    }
    input.close();
    ctx.set_pane(Pane::Status, "Decompression dax2iso Done !");
    ctx.finish("Decompression dax2iso Done !");
    ctx.set_pane(Pane::File, output_path);
    const std::string report = bytes_text(total);
    ctx.set_pane(Pane::Bytes, report);
    ctx.log_line("Finished.");
    ctx.log_line("Report: " + report);
    ctx.end_command({ControlId::NcOption});
}

}  // namespace redisc
