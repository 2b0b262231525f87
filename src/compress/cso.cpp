#include "compress/cso.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "compress/block_io.h"
#include "compress/compress.h"
#include "compress/zlib_stream.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace cso {

void encode(const Header& header, std::uint8_t* out) {
    std::memset(out, 0, kHeaderSize);
    std::memcpy(out + kMagicOffset, kMagic, sizeof kMagic);
    put_u32_le(out + kHeaderSizeOffset, header.header_size);
    put_u64_le(out + kTotalBytesOffset, header.total_bytes);
    put_u32_le(out + kBlockSizeOffset, header.block_size);
    out[kVersionOffset] = header.version;
    out[kAlignOffset] = header.align;
}

bool has_magic(const std::uint8_t* in) { return std::memcmp(in + kMagicOffset, kMagic, sizeof kMagic) == 0; }

Header decode(const std::uint8_t* in) {
    Header h;
    h.header_size = get_u32_le(in + kHeaderSizeOffset);
    h.total_bytes = get_u64_le(in + kTotalBytesOffset);
    h.block_size = get_u32_le(in + kBlockSizeOffset);
    h.version = in[kVersionOffset];
    h.align = in[kAlignOffset];
    return h;
}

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

}  // namespace cso

namespace {

constexpr std::uint64_t kPspIdOffset = kApplicationIdOffset;  // 33342
constexpr std::uint32_t kBlocksPerChunk = 512;
// Larger blocks are not plausible for a disc image and would only serve a
// damaged header to allocate without bound.
constexpr std::uint32_t kMaxReadBlockSize = 16u << 20;

std::string n(std::uint64_t v) { return std::to_string(v); }

// The status panes move once per percent interval of the block count.
struct PercentInterval {
    explicit PercentInterval(std::uint64_t blocks, std::uint64_t first)
        : total(blocks), interval(std::max<std::uint64_t>(blocks / 100, 1)), countdown(first) {}
    // True when block j is due for an update.
    bool due() {
        if (countdown <= 1) {
            countdown = interval;
            return true;
        }
        --countdown;
        return false;
    }
    std::uint64_t total;
    std::uint64_t interval;
    std::uint64_t countdown;
};

// A read cut short because the file shrank while the command read it.
std::string short_read_text(const File& file) { return "Error reading " + file.path() + ": unexpected end of file"; }

void show_block_status(ConversionContext& ctx, std::uint64_t j, std::uint64_t total) {
    ctx.set_percent(j, total);
    ctx.set_pane(Pane::Bytes, n(j) + " block");
}

// Refuses the command's own input as its output, before anything is written.
bool refuse_own_input(ConversionContext& ctx, const std::string& output_path, const File& input) {
    if (!same_file(output_path, input.path())) return false;
    ctx.fail(output_is_input_text(output_path));
    return true;
}

}  // namespace

void iso2cso(ConversionContext& ctx) {
    ctx.read_source();
    ctx.base_name();
    ctx.set_pane(Pane::Status, "Compression ISO2CSO, please Wait");
    // The blocks come from the file the user chose; only the output is named by BaseName.
    const std::string& image_path = ctx.input_path();
    const std::string image_name = file_name(image_path);
    const std::string output_name = ctx.base() + ".cso";
    const std::string output_path = ctx.source_folder() + output_name;

    File input = File::open(image_path, File::Mode::Read);
    if (!input.is_open()) {
        ctx.fail("Code 1001e - Error Opening " + image_path);
        return;
    }
    ctx.begin_busy();
    char id[3] = {};
    const bool id_read = input.seek(kPspIdOffset) && input.read_some(id, sizeof id) == sizeof id;
    if (input.failed()) {
        ctx.fail_io(input);
        return;
    }
    if (!id_read || std::memcmp(id, "PSP", 3) != 0) {
        ctx.fail("Code 50 PSP - invalid PSP iso  file header  " + image_name);
        return;
    }
    input.close();

    ctx.lock_commands();
    const std::optional<int> level = ctx.compression_level();
    if (!level) {
        ctx.cancel();
        return;
    }
    ctx.set_enabled(ControlId::CompressionLevel, false);

    File sizing = File::open(image_path, File::Mode::Read);
    if (!sizing.is_open()) {
        ctx.fail("Code 10010e - Error Opening " + image_path);
        return;
    }
    const std::uint64_t length = sizing.size();
    if (sizing.failed()) {
        ctx.fail("Code 1003-Can't get file siz " + image_path + "\n");
        return;
    }
    sizing.close();
    const std::uint64_t blocks = length / cso::kBlockSize;
    const unsigned align = cso::alignment_for(blocks);
    if (align > 11) {
        ctx.fail("Error: " + image_path + " is too large for a CSO file");
        return;
    }
    cso::Header header;
    header.total_bytes = length;
    header.align = static_cast<std::uint8_t>(align);

    File image = File::open(image_path, File::Mode::Read);
    if (!image.is_open()) {
        ctx.fail("Code 10010f - Error Opening " + image_path);
        return;
    }
    if (refuse_own_input(ctx, output_path, image)) return;
    File output = File::open(output_path, File::Mode::Write);
    if (!output.is_open()) {
        ctx.fail("Code 10010g - Error create " + output_path);
        return;
    }

    ctx.set_pane(Pane::Bytes, n(blocks) + " Frames");
    ctx.set_pane(Pane::File, output_name);
    ctx.progress_begin(static_cast<std::int64_t>(blocks), ProgressStrip::Green);

    std::vector<std::uint32_t> index;
    std::unique_ptr<std::uint8_t[]> out;
    try {
        index.assign(blocks + 1, 0);
        out.reset(new std::uint8_t[2 * cso::kBlockSize]);
    } catch (const std::bad_alloc&) {
        ctx.fail("Code 1004-Can't allocate memory " + image_path + "\n");
        return;
    }
    std::uint8_t head[cso::kHeaderSize];
    cso::encode(header, head);
    const std::uint64_t unit = std::uint64_t{1} << align;
    std::uint64_t position = cso::kHeaderSize + 4 * (blocks + 1);
    const std::uint64_t data_start = (position + unit - 1) / unit * unit;
    ChunkWriter writer(output, kIoWindow);
    // The index goes in as zeros now and with its values once every block's
    // position is known.
    std::vector<std::uint8_t> placeholder(static_cast<std::size_t>(data_start - cso::kHeaderSize), 0);
    if (!writer.put(head, sizeof head) || !writer.put(placeholder.data(), placeholder.size())) {
        ctx.fail_io(output);
        return;
    }
    placeholder = {};
    position = data_start;

    Deflater deflater(*level, kRawDeflateBits);
    if (deflater.init_result() != Z_OK) {
        ctx.fail("Code 1005-deflateInit" + deflater.message(deflater.init_result()) + "\n");
        return;
    }
    ChunkReader reader(image, static_cast<std::size_t>(kBlocksPerChunk) * cso::kBlockSize);
    const std::uint8_t zeros[2048] = {};
    PercentInterval status(blocks, blocks / 100);
    for (std::uint64_t j = 0; j < blocks; ++j) {
        if (status.due()) {
            show_block_status(ctx, j, blocks);
            ctx.pump_messages();
        }
        ctx.progress_step();
        ctx.pump_messages();
        index[j] = static_cast<std::uint32_t>(position >> align);
        ctx.pump_messages();

        std::size_t got = 0;
        const std::uint8_t* block = reader.fetch(j * cso::kBlockSize, cso::kBlockSize, got);
        if (image.failed()) {
            ctx.fail_io(image);
            return;
        }
        if (got < cso::kBlockSize) {
            // The block count came from the length at the start: the image shrank while it was read.
            ctx.fail(image.size() < length ? short_read_text(image) : "Code 1007-block " + n(j) + " : read error\n");
            return;
        }
        std::size_t stored = 0;
        int result = deflater.compress(block, cso::kBlockSize, out.get(), 2 * cso::kBlockSize, stored);
        if (result != Z_STREAM_END) {
            ctx.fail("Code 1008-block " + n(j) + ":deflate : " + deflater.message(result) + "[" +
                     std::to_string(result) + "]\n");
            return;
        }
        const std::uint8_t* data = out.get();
        if (stored >= cso::kBlockSize) {
            stored = cso::kBlockSize;
            data = block;
            index[j] |= cso::kRawFlag;
            ctx.pump_messages();
        }
        std::size_t pad = static_cast<std::size_t>((unit - stored % unit) % unit);
        if (!writer.put(data, stored) || (pad != 0 && !writer.put(zeros, pad))) {
            ctx.fail_io(output);
            return;
        }
        position += stored + pad;
        ctx.pump_messages();
        ctx.pump_messages();
    }
    index[blocks] = static_cast<std::uint32_t>(position >> align);
    int ended = deflater.end();
    if (ended != Z_OK) {
        ctx.fail("Code 1010-deflateEnd : " + deflater.message(ended) + "\n");
        return;
    }

    std::vector<std::uint8_t> bytes(index.size() * 4);
    for (std::size_t i = 0; i < index.size(); ++i) put_u32_le(bytes.data() + 4 * i, index[i]);
    if (!writer.flush() || !output.write_at(cso::kHeaderSize, bytes.data(), bytes.size())) {
        ctx.fail_io(output);
        return;
    }
    ctx.pump_messages();
    show_block_status(ctx, blocks, blocks);
    index = {};
    bytes = {};
    image.close();
    if (!output.close()) {
        ctx.fail_io(output);
        return;
    }
    ctx.progress_fill(static_cast<std::int64_t>(blocks));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, "Compression iso2cso Done !");
    ctx.finish("Compression iso2cso Done !");
    ctx.set_pane(Pane::File, output_name);
    ctx.set_pane(Pane::Bytes, bytes_text(position));
    ctx.end_command({ControlId::CompressionLevel});
}

void cso2iso(ConversionContext& ctx) {
    ctx.read_source();
    ctx.base_name();
    ctx.set_pane(Pane::Status, "DeCompression CSO2ISO, please Wait");
    const std::string& input_path = ctx.input_path();
    const std::string output_name = "new-" + ctx.base() + ".iso";
    const std::string output_path = ctx.source_folder() + output_name;

    ctx.lock_commands();
    if (!ctx.compression_level()) {
        ctx.cancel();
        return;
    }
    ctx.set_enabled(ControlId::CompressionLevel, false);

    File probe = File::open(input_path, File::Mode::Read);
    if (!probe.is_open()) {
        ctx.fail("Code 11010e - Error Opening " + input_path);
        return;
    }
    probe.close();
    File input = File::open(input_path, File::Mode::Read);
    if (!input.is_open()) {
        ctx.fail("Code 11010f - Error Opening " + input_path);
        return;
    }
    if (refuse_own_input(ctx, output_path, input)) return;
    File output = File::open(output_path, File::Mode::Write);
    if (!output.is_open()) {
        ctx.fail("Code 11010g - Error create " + output_path);
        return;
    }
    ctx.begin_busy();

    std::uint8_t head[cso::kHeaderSize];
    const bool head_read = input.read_some(head, sizeof head) == sizeof head;
    if (input.failed()) {
        ctx.fail_io(input);
        return;
    }
    if (!head_read) {
        ctx.fail("Code 11010e - Error Opening " + input_path);
        return;
    }
    const cso::Header header = cso::decode(head);
    const std::string format_error = "Code 11011 - ciso file format error " + input_path;
    if (!cso::has_magic(head) || header.block_size == 0 || header.total_bytes == 0) {
        ctx.fail(format_error);
        return;
    }
    if (header.block_size > kMaxReadBlockSize || header.align > cso::kMaxAlign) {
        ctx.fail(format_error + ": block size " + n(header.block_size) + ", alignment " + n(header.align) +
                 " not supported");
        return;
    }
    const std::uint64_t blocks = header.total_bytes / header.block_size;
    const std::uint64_t bs = header.block_size;
    const unsigned align = header.align;
    ctx.set_pane(Pane::Bytes, n(blocks) + " Blocks");
    ctx.set_pane(Pane::File, output_name);
    ctx.progress_begin(static_cast<std::int64_t>(blocks), ProgressStrip::Green);
    ctx.pump_messages();

    // An index that cannot be in the file is not read (nor allocated).
    const std::uint64_t file_size = input.size();
    const std::string index_error = "Code 1105-file read error " + input_path + "\n";
    if (blocks >= (file_size - cso::kHeaderSize) / 4) {
        ctx.fail(index_error);
        return;
    }
    std::vector<std::uint32_t> index;
    std::vector<std::uint8_t> raw_index;
    std::unique_ptr<std::uint8_t[]> out;
    try {
        raw_index.assign(static_cast<std::size_t>(4 * (blocks + 1)), 0);
        out.reset(new std::uint8_t[bs]);
    } catch (const std::bad_alloc&) {
        ctx.fail("Code 1104-Can't allocate memory " + input_path + "\n");
        return;
    }
    ctx.pump_messages();
    if (!input.read(raw_index.data(), raw_index.size())) {
        if (input.error() == "unexpected end of file")
            ctx.fail(index_error);
        else
            ctx.fail_io(input);
        return;
    }
    index.resize(blocks + 1);
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = get_u32_le(raw_index.data() + 4 * i);
    raw_index = {};
    ctx.pump_messages();

    Inflater inflater(kRawDeflateBits);
    if (inflater.init_result() != Z_OK) {
        ctx.fail("Code 1106-deflateInit" + inflater.message(inflater.init_result()) + "\n");
        return;
    }
    // A window of at least two blocks, so any stored block fits in one fetch.
    ChunkReader reader(input, std::max<std::size_t>(kIoWindow, static_cast<std::size_t>(2 * bs)));
    ChunkWriter writer(output, kIoWindow);
    PercentInterval status(blocks, 0);
    for (std::uint64_t j = 0; j < blocks; ++j) {
        ctx.pump_messages();
        if (status.due()) {
            show_block_status(ctx, j, blocks);
            ctx.pump_messages();
        }
        ctx.progress_step();
        ctx.pump_messages();

        const std::uint32_t entry = index[j];
        const bool raw = (entry & cso::kRawFlag) != 0;
        const std::uint64_t start = std::uint64_t{entry & cso::kPositionMask} << align;
        const std::uint64_t next = std::uint64_t{index[j + 1] & cso::kPositionMask} << align;
        std::uint64_t stored = bs;
        if (!raw) {
            // A damaged index may go backwards or claim more than the read buffer holds.
            if (next < start || next - start > 2 * bs) {
                ctx.fail("Code 1107-block " + n(j) + " : corrupt index, stored length " +
                         (next < start ? "-" + n(start - next) : n(next - start)) + " out of range\n");
                return;
            }
            stored = next - start;
        }
        ctx.pump_messages();
        std::size_t got = 0;
        const std::uint8_t* data = reader.fetch(start, static_cast<std::size_t>(stored), got);
        ctx.pump_messages();
        if (input.failed()) {
            ctx.fail_io(input);
            return;
        }
        if (got < stored) {
            // Past the end of the file as it was at the start the index is damaged;
            // otherwise the file shrank while it was read.
            ctx.fail(input.size() < file_size ? short_read_text(input) : "Code 1107-block " + n(j) + " : read error\n");
            return;
        }
        const std::uint8_t* block = data;
        if (!raw) {
            std::size_t produced = 0;
            int result = inflater.inflate_once(data, static_cast<std::size_t>(stored), out.get(),
                                               static_cast<std::size_t>(bs), Z_FULL_FLUSH, produced);
            if (result != Z_STREAM_END) {
                ctx.fail("Code 1108-inflate : " +
                         (result == Z_OK || result == Z_BUF_ERROR
                              ? std::string("block ") + n(j) + " does not end within the block size"
                              : inflater.message(result)) +
                         "\n");
                return;
            }
            ctx.pump_messages();
            if (produced != bs) {
                ctx.fail("Code 1109-block " + n(j) + " : block size error " + n(produced) + " != " + n(bs) + "\n");
                return;
            }
            ctx.pump_messages();
            block = out.get();
        }
        if (!writer.put(block, static_cast<std::size_t>(bs))) {
            ctx.fail_io(output);
            return;
        }
        ctx.pump_messages();
    }
    int ended = inflater.end();
    if (ended != Z_OK) {
        ctx.fail("Code 1111-inflateEnd: " + inflater.message(ended) + "\n");
        return;
    }
    if (!writer.flush()) {
        ctx.fail_io(output);
        return;
    }
    show_block_status(ctx, blocks, blocks);
    ctx.pump_messages();
    index = {};
    input.close();
    if (!output.close()) {
        ctx.fail_io(output);
        return;
    }
    ctx.progress_fill(static_cast<std::int64_t>(blocks));
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, "ciso decompress cso2iso Done !");
    ctx.finish("ciso decompress cso2iso Done !");
    ctx.set_pane(Pane::File, output_name);
    ctx.set_pane(Pane::Bytes, bytes_text(header.total_bytes));
    ctx.end_command({ControlId::CompressionLevel});
}

}  // namespace redisc
