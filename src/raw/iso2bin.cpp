#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/ecc.h"
#include "compress/image_reader.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"
#include "raw/raw.h"

namespace redisc {

namespace {

// Sectors converted per read; large buffers keep the copy near disk speed.
constexpr std::uint32_t kWriteChunkSectors = 512;

// The sheet of the one MODE2/2352 track, a text file of CR LF lines.
void write_cue(File& cue, const std::string& bin_name) {
    cdrom::Track track;
    track.number = 1;
    track.file = bin_name;
    const std::string text = cdrom::cue_sheet({track}, "\r\n");
    cue.write(text.data(), text.size());
}

// Reports one written sector the way the window expects it, counting the
// address on so that every 75 frames carry into the seconds.
class SectorReporter {
public:
    SectorReporter(ConversionContext& ctx, std::uint64_t total) : ctx_(ctx), total_(total) {}

    // The answers are kept by the context: the copy loop acts on them.
    void sector_done() {
        ctx_.set_percent(written_, total_);
        ctx_.progress_step();
        ++written_;
        ++frame_;
        ctx_.stop_requested();
        ctx_.set_bytes(written_ * kSectorSize);
        if (frame_ > kFramesPerSecond - 1) {
            frame_ = 0;
            ctx_.stop_requested();
        }
        ctx_.stop_requested();
    }

private:
    ConversionContext& ctx_;
    std::uint64_t total_;
    std::uint64_t written_ = 0;
    std::uint32_t frame_ = 0;
};

// What goes into the raw sectors beside the image's bytes.
struct RawSectorOptions {
    // Each sector's EDC and ECC computed, in place of the filler.
    bool edc_ecc = false;
    // Sector 16's volume size set to this, the postgap counted.
    std::optional<std::uint32_t> volume_sectors;
};

// Writes `count` raw sectors from `first` on, with user data from `input`
// (or zeros when input is null), which holds `input_bytes`: a partial last
// sector is completed with zeros.
Status write_raw_sectors(ConversionContext& ctx, ByteSource* input, std::uint64_t input_bytes, File& bin,
                         std::uint64_t first, std::uint64_t count, SectorReporter& reporter,
                         const RawSectorOptions& options) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(kWriteChunkSectors) * kSectorSize, 0);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kWriteChunkSectors) * kRawSectorSize);
    for (std::uint32_t i = 0; i < kWriteChunkSectors; ++i) init_raw_template(raw.data() + i * kRawSectorSize);

    for (std::uint64_t done = 0; done < count;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kWriteChunkSectors, count - done));
        if (input) {
            const std::uint64_t at = (first + done) * kSectorSize;
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(n) * kSectorSize, input_bytes - at));
            std::string error;
            if (!read_exact(*input, at, data.data(), want, error)) return Status::failed(error);
            std::fill(data.begin() + static_cast<long>(want), data.end(), 0);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint8_t* sector = raw.data() + static_cast<std::size_t>(i) * kRawSectorSize;
            set_raw_address(sector, raw_address(first + done + i));
            std::memcpy(sector + kRawUserDataOffset, data.data() + static_cast<std::size_t>(i) * kSectorSize,
                        kSectorSize);
            // The descriptor's volume size lies in sector 16's user data; it
            // is set before the sector's EDC and ECC are computed over it.
            if (options.volume_sectors && first + done + i == kPvdOffset / kSectorSize)
                put_u32_both(sector + kRawUserDataOffset + (kVolumeSizeOffset - kPvdOffset), *options.volume_sectors);
            if (options.edc_ecc) cdrom::cd_complete_sector(sector);
        }
        if (!bin.write(raw.data(), static_cast<std::size_t>(n) * kRawSectorSize)) return Status::io(bin);
        for (std::uint32_t i = 0; i < n; ++i) reporter.sector_done();
        if (ctx.stopped()) return Status::cancelled();
        done += n;
    }
    return Status::done();
}

Status iso2bin_body(ConversionContext& ctx) {
    ctx.read_source();
    ctx.set_pane(Pane::Status, "Converting ISO2BIN, please Wait");
    // The CUE sits beside the BIN under the BIN's title, wherever the BIN goes.
    const std::string bin_path = ctx.output_path("", ".bin");
    const PathParts bin_parts = split_path(bin_path);
    const std::string cue_path = bin_parts.drive + bin_parts.dir + bin_parts.name + ".cue";
    const std::string bin_name = file_name(bin_path);

    std::string reason;
    std::unique_ptr<ByteSource> input = open_source(ctx.input_path(), reason);
    if (!input) return Status::failed(with_reason("Code 103- Error Opening " + ctx.input_path(), reason));

    const std::string bad_header = "Code 76 PS2 - invalid PS2 CD iso  file header  " + ctx.input_path();
    std::uint8_t mark[3];
    std::uint8_t volume[4];
    std::string unread;
    if (!read_exact(*input, kCdXaMarkOffset, mark, 3, unread) || std::memcmp(mark, "CD-", 3) != 0 ||
        !read_exact(*input, kApplicationIdOffset, mark, 3, unread) || std::memcmp(mark, "PLA", 3) != 0 ||
        !read_exact(*input, kVolumeSizeOffset, volume, 4, unread)) {
        return Status::failed(bad_header);
    }
    const std::uint32_t volume_size = get_u32_le(volume);

    const std::uint64_t length = input->size();
    // A partial last sector is kept, completed with zeros: nothing of the
    // image is lost.
    const std::uint64_t count = (length + kSectorSize - 1) / kSectorSize;
    const std::uint64_t partial = length % kSectorSize;
    ctx.set_bytes(length);
    // The volume size field is 32 bits wide; it must hold the count and the postgap.
    if (count > UINT32_MAX - kPostgapSectors)
        return Status::failed("Error: " + ctx.input_path() + " has more sectors than a volume size can record");

    // The BIN holds the image with what iso2bin adds by design; an input is
    // removed only where its own bytes come back from the output.
    const bool add_postgap = volume_size != count;
    if (ctx.view().removes_input() && (add_postgap || partial != 0)) {
        std::string changes;
        if (add_postgap)
            changes = "iso2bin appends the 150-sector postgap and sets the volume size at 0x8050 to " +
                      std::to_string(count + kPostgapSectors) + " (it records " + std::to_string(volume_size) + ")";
        if (partial != 0)
            changes += std::string(changes.empty() ? "iso2bin" : ", and") + " completes its last sector with " +
                       std::to_string(kSectorSize - partial) + " zero bytes";
        return Status::failed("Error: " + ctx.input_path() + " was not converted, and is kept: " + changes +
                              ", so the BIN does not give back this image's bytes and --delete-input would lose "
                              "them (convert --to chd holds them as they are)");
    }

    ctx.report(Phase::Started);
    ctx.begin_busy();

    // A CUE names its BIN between quotes and has no way to write a quote inside them.
    if (bin_name.find('"') != std::string::npos)
        return Status::failed("Error: " + bin_path + ": a CUE sheet cannot name a file whose name holds a quote (\"); "
                              "nothing was written");
    for (const std::string& path : {cue_path, bin_path})
        if (Status claimed = ctx.claim_output(path, false); !claimed.ok()) return claimed;
    for (const std::string& path : {cue_path, bin_path})
        if (const Status asked = ctx.may_replace(path); !asked.ok()) return asked;

    // The CUE names the BIN: both are put in place together at the end, so a
    // CUE never names a BIN that was not written.
    OutputFile cue = OutputFile::create(cue_path);
    if (!cue.is_open()) return Status::failed(with_reason("Code 102- Error Opening " + cue_path, cue.error()));
    write_cue(cue.file(), bin_name);
    if (cue.file().failed()) return Status::io(cue.file());

    ctx.set_pane(Pane::File, ctx.input_path());
    ctx.progress_begin(static_cast<std::int64_t>(count), ProgressStrip::Green);

    OutputFile bin_output = OutputFile::create(bin_path);
    if (!bin_output.is_open()) return Status::failed(with_reason("Code 103a- Error Opening " + bin_path, bin_output.error()));
    File& bin = bin_output.file();

    const std::uint64_t total = add_postgap ? count + kPostgapSectors : count;
    // Percent counts the image's own sectors; the postgap sectors read 100%.
    SectorReporter reporter(ctx, count);
    if (partial != 0)
        ctx.log_line(ctx.input_path() + " ends " + std::to_string(partial) + " bytes into sector " +
                     std::to_string(count - 1) + "; " + std::to_string(kSectorSize - partial) +
                     " zero bytes were added to complete it");
    RawSectorOptions sectors;
    sectors.edc_ecc = ctx.view().raw_edc_ecc();
    if (add_postgap) sectors.volume_sectors = static_cast<std::uint32_t>(total);
    if (Status copied = write_raw_sectors(ctx, input.get(), length, bin, 0, count, reporter, sectors); !copied.ok())
        return copied;

    std::uint64_t bin_size = count * kRawSectorSize;
    if (add_postgap) {
        bin_size = total * kRawSectorSize;
        if (Status gap = write_raw_sectors(ctx, nullptr, 0, bin, count, kPostgapSectors, reporter, sectors); !gap.ok())
            return gap;
    }

    input.reset();
    // The zeros that complete a partial last sector and the postgap are the
    // differences the BIN may have from the image.
    OutputCheck postgap;
    postgap.padded_bytes = partial == 0 ? 0 : kSectorSize - partial;
    if (add_postgap) {
        postgap.added_zero_sectors = kPostgapSectors;
        postgap.volume_sectors = static_cast<std::uint32_t>(total);
    }
    if (Status checked = ctx.verify_output(ctx.input_path(), bin_output, postgap); !checked.ok()) return checked;
    if (OutputFile* failed = commit_together({&bin_output, &cue})) return Status::io(failed->file());
    ctx.progress_fill(static_cast<std::int64_t>(count));
    ctx.report_done("Conversion iso2bin Done !", bin_name, bin_size);
    return Status::done();
}

}  // namespace

void iso2bin(ConversionContext& ctx) {
    ctx.conclude(iso2bin_body(ctx));
}

}  // namespace redisc
