/*
 * Turns a raw CD image into an ISO of 2048-byte sectors. The input is either a bare BIN, read
 * whole as 2352-byte sectors, or a cue sheet: cue_data_track then fills a DataTrack with the first
 * data track's file, offset, stride, user-data offset and expected mode byte. bin2iso_body checks
 * the first sector's sync and mode byte unless the track has no header, and only then creates the
 * output. It copies each sector's user data in chunks while feeding 2352-byte sectors to an
 * EDC/ECC audit, then verifies and commits the output. Every early exit returns a Status, which
 * bin2iso hands to the context's conclude.
 */
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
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
// Sectors read per pass; both buffers are sized from it, so one pass of 2352-byte sectors takes
// 512 * 2352 = 1,204,224 bytes of raw buffer.
constexpr std::uint32_t kReadChunkSectors = 512;
// The header error a bare BIN reports, since no cue sheet names its track or mode.
constexpr const char* kModeError = "Error bin image => MODE 2 only !";

// Where the ISO's sectors lie: a bare BIN's every whole sector, or a cue
// sheet's first data track from its INDEX 01 on.
struct DataTrack {
    std::string path;
    std::uint64_t first = 0;      // file offset of the first sector
    std::uint64_t count = 0;      // sectors
    // Bytes from one stored sector to the next in the file; only the 2352-byte stride has its
    // sectors fed to the EDC/ECC audit.
    std::uint32_t stride = kRawSectorSize;
    // Where the 2048 bytes of user data begin inside each stored sector; each output sector is
    // copied from here.
    std::uint32_t user_offset = kRawUserDataOffset;
    int mode_byte = 2;            // what the header's mode byte must say; 0: no header (MODE1/2048)
    std::string left_out;         // the log line naming the tracks the ISO leaves out
    // Returned when the first sector is short, has no sync or has the wrong mode byte; a cue sheet
    // replaces it with a message naming its line and track.
    std::string header_error = kModeError;
};

// The first data track of a cue sheet; false with `error` when there is none.
bool cue_data_track(const std::string& cue, DataTrack& data, std::string& error) {
    cdrom::Disc disc;
    // A sheet that cannot be read fails with read_cue's own error text left in `error`.
    if (!cdrom::read_cue(cue, disc, error)) return false;
    // Audio tracks before the data track are passed over; a sheet of audio alone yields no ISO.
    const cdrom::Track* track = disc.first_data_track();
    if (!track) {
        error = cue + ": no data track, only audio: no ISO to make";
        return false;
    }
    data.path = track->file;
    data.stride = cdrom::sector_bytes(track->mode);
    data.first = cdrom::index1_offset(*track);
    // Frames before INDEX 01 are left out, in step with `first`, which starts at INDEX 01: e.g.
    // 1000 frames with 150 of index 0 give 850 sectors.
    data.count = track->frames - track->index0_frames;
    data.user_offset = cdrom::user_data_offset(track->mode);
    // Only the two 2352-byte modes carry a header to check; any other mode gets 0, which makes
    // bin2iso_body skip the header test entirely.
    data.mode_byte = track->mode == cdrom::TrackMode::Mode2_2352 ? 2 : track->mode == cdrom::TrackMode::Mode1_2352 ? 1 : 0;
    data.header_error = cue + ", line " + std::to_string(track->line) + ": TRACK " + std::to_string(track->number) +
                        " is " + std::string(cdrom::cue_mode_name(track->mode)) + ", but its first frame in " +
                        track->file + " is not a mode " + std::to_string(data.mode_byte) + " sector";
    // Each track's data-or-audio flag goes to tracks_left_out; a line it returns is logged later,
    // only once the header check has passed.
    std::vector<bool> data_tracks;
    for (const cdrom::Track& t : disc.tracks) data_tracks.push_back(cdrom::is_data(t.mode));
    if (std::optional<std::string> left = cdrom::tracks_left_out(data_tracks, "ISO")) data.left_out = cue + ": " + *left;
    return true;
}

Status bin2iso_body(ConversionContext& ctx) {
    ctx.read_source();
    ctx.report(Phase::Started);
    const std::string output_path = ctx.output_path("new-", ".iso");

    DataTrack track;
    track.path = ctx.input_path();
    // For a non-cue input the DataTrack keeps its defaults and the input path itself is the BIN.
    const bool cue = cdrom::is_cue_name(ctx.input_path());
    if (cue) {
        std::string error;
        if (!cue_data_track(ctx.input_path(), track, error)) return Status::failed(error);
    }
    std::string reason;
    std::unique_ptr<ByteSource> input = open_source(track.path, reason);
    if (!input) return Status::failed(with_reason("Code 2011 - Error Opening " + track.path, reason));
    // The output is claimed right after the input opens, before its header is read.
    if (Status claimed = ctx.claim_output(output_path, false); !claimed.ok()) return claimed;
    // The input is judged before anything of the output exists.
    std::uint8_t head[16];
    // All three start true, so a headerless track (mode_byte 0) passes every check below
    // untouched.
    bool head_read = true, synced = true, mode_ok = true;
    std::string read_failure;  // a failed read, not a short file
    if (track.mode_byte != 0) {
        std::size_t got = 0;
        // A null fetch is a read error whose text is kept; a short fetch is a file smaller than
        // one header and ends in header_error instead.
        const std::uint8_t* bytes = input->fetch(track.first, sizeof head, got);
        if (bytes == nullptr) read_failure = input->error_text();
        head_read = bytes != nullptr && got == sizeof head;
        if (head_read) std::memcpy(head, bytes, sizeof head);
        synced = head_read && has_raw_sync(head);
        mode_ok = synced && head[kRawModeOffset] == track.mode_byte;
    }
    if (const Status asked = ctx.may_replace(output_path); !asked.ok()) return asked;
    OutputFile output;
    // The output file is created only when the header passed; a failed input never leaves a new
    // file behind, though the replace question has already been asked.
    if (read_failure.empty() && mode_ok) {
        output = OutputFile::create(output_path);
        if (!output.is_open()) return Status::failed(with_reason("Code 2021 - Error Opening " + output_path, output.error()));
    }
    // The window goes busy and names the input before any failure is returned, so the failure
    // shows against this file.
    ctx.begin_busy();
    ctx.set_pane(Pane::File, ctx.input_path());
    if (!read_failure.empty()) return Status::failed(read_failure);
    if (!head_read || !synced) return Status::failed(track.header_error);
    if (ctx.stop_requested()) return Status::cancelled();
    // A wrong mode byte is reported after the stop check, so a stop asked meanwhile is answered as
    // a cancel rather than a failure.
    if (!mode_ok) {
        ctx.stop_requested();
        return Status::failed(track.header_error);
    }

    ctx.report(Phase::Started);
    // A bare BIN's count is known only now: whole sectors of the file, e.g. 10 * 2352 + 100 bytes
    // gives 10 sectors and logs the 100 bytes left over.
    if (!cue) {
        const std::uint64_t length = input->size();
        track.count = length / kRawSectorSize;
        if (const std::uint64_t cut = length % kRawSectorSize; cut != 0)
            ctx.log_line(ctx.input_path() + " ends inside sector " + std::to_string(track.count) + " (a cut dump): its last " +
                         std::to_string(cut) + " bytes are ignored");
    }
    if (!track.left_out.empty()) ctx.log_line(track.left_out);
    const std::uint64_t count = track.count;
    ctx.set_pane(Pane::Status, "Converting bin2iso, please Wait");
    ctx.progress_begin(static_cast<std::int64_t>(count), ProgressStrip::Pink);

    std::vector<std::uint8_t> raw(static_cast<std::size_t>(kReadChunkSectors) * track.stride);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(kReadChunkSectors) * kSectorSize);
    File& out = output.file();
    // Each sector is checked against its EDC and ECC on the way; failures
    // are reported, and the user data copied as they are.
    cdrom::SectorAudit audit;
    for (std::uint64_t done = 0; done < count;) {
        // The last pass takes what is left, e.g. 1300 sectors read as 512, 512 and 276.
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kReadChunkSectors, count - done));
        std::string error;
        // Offsets use the track's own stride and start, so a cue track is read at its real place
        // and layout in its file.
        if (!read_exact(*input, track.first + done * track.stride, raw.data(), static_cast<std::size_t>(n) * track.stride,
                        error))
            return Status::failed(error);
        if (track.stride == kRawSectorSize) audit.feed(raw.data(), static_cast<std::size_t>(n) * kRawSectorSize);
        // Each sector's user data is packed into `data`, dropping header and EDC/ECC, so one write
        // covers the whole chunk.
        for (std::uint32_t i = 0; i < n; ++i) {
            std::memcpy(data.data() + static_cast<std::size_t>(i) * kSectorSize,
                        raw.data() + static_cast<std::size_t>(i) * track.stride + track.user_offset, kSectorSize);
        }
        if (!out.write(data.data(), static_cast<std::size_t>(n) * kSectorSize)) return Status::io(out);
        // Progress, bytes and stop are ticked per sector only after the chunk is written; a stop
        // is noticed between sectors of a chunk already on disk.
        for (std::uint32_t i = 0; i < n; ++i) {
            ++done;
            ctx.set_percent(done, count);
            ctx.progress_step();
            ctx.set_bytes(done * kSectorSize);
            if (ctx.stop_requested()) return Status::cancelled();
        }
    }

    // The audit only reports: damaged sectors are logged and never fail the command.
    if (const std::string damaged = audit.report(ctx.input_path()); !damaged.empty()) ctx.log_line(damaged);
    // The output is checked against the input before commit puts it in place; a failed check
    // leaves it uncommitted.
    if (Status checked = ctx.verify_output(ctx.input_path(), output); !checked.ok()) return checked;
    if (!output.commit()) return Status::io(out);
    // The input is closed before the done message and the window's final panes.
    input.reset();
    ctx.set_pane(Pane::File, output_path);
    ctx.set_pane(Pane::Status, "Converted bin2iso done !");
    ctx.finish("Conversion bin2iso Done !");
    ctx.end_command();
    return Status::done();
}

}  // namespace

// bin2iso_body returns at its first failure or cancel, and conclude gets that Status or the done
// one.
void bin2iso(ConversionContext& ctx) { ctx.conclude(bin2iso_body(ctx)); }

}  // namespace redisc
