// bin2iso: the ISO of a raw CD image's first data track (a cue sheet's, or
// a bare MODE2/2352 BIN filling its file), a row over convert's path. The
// track's frames are read whole so that each one's EDC and ECC is checked
// on the way; the plain ISO writer takes their user data.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/disc.h"
#include "cdrom/ecc.h"
#include "formats/command_support.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "formats/image_writer.h"
#include "formats/route.h"
#include "platform/output_file.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

constexpr const char* kModeError = "Error bin image => MODE 2 only !";

// Where the ISO's sectors lie: a bare BIN's every whole frame, or a cue
// sheet's first data track from its INDEX 01 on.
struct DataTrack {
    std::string path;
    std::uint64_t first = 0;   // file offset of the first frame
    std::uint64_t frames = 0;  // a cue sheet's; a bare BIN's are counted once it is judged
    std::uint32_t stride = kRawSectorSize;
    std::uint32_t user_offset = kRawUserDataOffset;
    int mode_byte = 2;  // what the header's mode byte must say; 0: no header (MODE1/2048)
    std::string left_out;  // the log line naming the tracks the ISO leaves out
    std::string header_error = kModeError;
};

// The first data track of a cue sheet; false with `error` when there is none.
bool cue_data_track(const std::string& cue, DataTrack& data, std::string& error) {
    cdrom::Disc disc;
    if (!cdrom::read_cue(cue, disc, error)) return false;
    const cdrom::Track* track = disc.first_data_track();
    if (!track) {
        error = cue + ": no data track, only audio: no ISO to make";
        return false;
    }
    data.path = track->file;
    data.stride = cdrom::sector_bytes(track->mode);
    data.first = cdrom::index1_offset(*track);
    data.frames = track->frames - track->index0_frames;
    data.user_offset = cdrom::user_data_offset(track->mode);
    data.mode_byte = track->mode == cdrom::TrackMode::Mode2_2352   ? 2
                     : track->mode == cdrom::TrackMode::Mode1_2352 ? 1
                                                                   : 0;
    data.header_error = cue + ", line " + std::to_string(track->line) + ": TRACK " + std::to_string(track->number) +
                        " is " + std::string(cdrom::cue_mode_name(track->mode)) + ", but its first frame in " +
                        track->file + " is not a mode " + std::to_string(data.mode_byte) + " sector";
    std::vector<bool> data_tracks;
    for (const cdrom::Track& t : disc.tracks) data_tracks.push_back(cdrom::is_data(t.mode));
    if (std::optional<std::string> left = cdrom::tracks_left_out(data_tracks, "ISO"))
        data.left_out = cue + ": " + *left;
    return true;
}

// A data track's frames as they lie in its file, one unit each.
class TrackFrames final : public ImageReader {
public:
    TrackFrames(std::unique_ptr<ByteSource> source, const DataTrack& track)
        : ImageReader(ImageFormat::Bin, std::move(source), track.frames * track.stride, track.stride),
          first_(track.first) {}
    bool fetch(std::uint64_t j, StoredUnit& unit) override {
        begin_unit(j, unit);
        if (fetch_bytes(first_ + j * unit_size_, unit.length, unit)) return true;
        if (unit.error.kind == ReadError::Kind::PastEnd)
            unit.error.text = "Error reading " + path() + ": unexpected end of file";
        return false;
    }

private:
    std::uint64_t first_;
};

// The ISO of a track's frames: each frame's user data through the plain ISO
// writer, a raw frame's EDC and ECC checked in order on the way (a frame
// that fails is reported at the end, its data copied as they are).
class TrackIsoWriter final : public ImageWriter {
public:
    TrackIsoWriter(std::unique_ptr<ImageWriter> iso, const DataTrack& track)
        : iso_(std::move(iso)), stride_(track.stride), user_offset_(track.user_offset), frames_(track.frames),
          audited_(track.stride == kRawSectorSize) {
        sector_.unit.data.resize(kSectorSize);
        sector_.unit.length = kSectorSize;
        sector_.unit.stored = kSectorSize;
    }
    std::uint32_t unit_size() const override { return stride_; }
    std::uint64_t unit_count() const override { return frames_; }
    Status begin(OutputFile& output) override { return iso_->begin(output); }
    std::unique_ptr<UnitPacker> make_packer() override { return iso_->make_packer(); }
    Status append(std::uint64_t j, const PackJob& job) override {
        const std::uint8_t* frame = job.unit.data.data();
        if (audited_) audit_.feed(frame, stride_);
        std::memcpy(sector_.unit.data.data(), frame + user_offset_, kSectorSize);
        return iso_->append(j, sector_);
    }
    Status finish() override { return iso_->finish(); }
    std::uint64_t position() const override { return iso_->position(); }
    const cdrom::SectorAudit* audit() const { return audited_ ? &audit_ : nullptr; }

private:
    std::unique_ptr<ImageWriter> iso_;
    std::uint32_t stride_;
    std::uint32_t user_offset_;
    std::uint64_t frames_;
    bool audited_;  // a MODE1/2048 track keeps no EDC or ECC
    cdrom::SectorAudit audit_;
    PackJob sector_;  // the user data of the frame in hand
};

// The ISO of a CD's data track: the FILE pane names the input through the
// units and the output at the end, the BYTES pane counts the ISO's bytes,
// and the STATUS pane's last words are not the done text.
const Dialect kBin2Iso{
    .opening = Opening::DataTrack,
    .bar_strip = ProgressStrip::Pink,
    .unit_failed = {.other = "{text}"},
    .start = {{Say::Bar}, {Say::Begin}},
    .turn = {{Say::ReadFailed}, {Say::Append}, {Say::PercentNext}, {Say::BarStep}, {Say::BytesPane, "{written} bytes"},
             {Say::Pump}},
    .end = {{Say::Finish}, {Say::Audit}},
    .done = {{Say::FilePane, "{output}"}, {Say::StatusPane, "Converted bin2iso done !"}, {Say::Done}, {Say::End}},
};

}  // namespace

Status open_data_track(RouteRun& run) {
    ConversionContext& ctx = run.ctx;
    ctx.read_source();
    ctx.report(Phase::Started);
    run.target = &format_row(ImageFormat::Iso);
    run.output_path = ctx.output_path(run.route.prefix, run.target->extension);
    const std::string& input = ctx.input_path();

    DataTrack track;
    track.path = input;
    const bool cue = cdrom::is_cue_name(input);
    if (cue) {
        std::string error;
        if (!cue_data_track(input, track, error)) return Status::failed(error);
    }
    std::string reason;
    std::unique_ptr<ByteSource> source = open_source(track.path, reason);
    if (!source) return Status::failed(with_reason("Code 2011 - Error Opening " + track.path, reason));
    if (Status claimed = ctx.claim_output(run.output_path, false); !claimed.ok()) return claimed;
    // The input is judged before anything of the output exists.
    bool head_read = true, synced = true, mode_ok = true;
    std::string read_failure;  // a failed read, not a short file
    if (track.mode_byte != 0) {
        std::uint8_t head[16];
        std::size_t got = 0;
        const std::uint8_t* bytes = source->fetch(track.first, sizeof head, got);
        if (bytes == nullptr) read_failure = source->error_text();
        head_read = bytes != nullptr && got == sizeof head;
        if (head_read) std::memcpy(head, bytes, sizeof head);
        synced = head_read && has_raw_sync(head);
        mode_ok = synced && head[kRawModeOffset] == track.mode_byte;
    }
    if (Status asked = ctx.may_replace(run.output_path); !asked.ok()) return asked;
    if (read_failure.empty() && mode_ok) {
        run.output.emplace(create_output(run.output_path));
        if (!run.output->is_open())
            return Status::failed(with_reason("Code 2021 - Error Opening " + run.output_path, run.output->error()));
    }
    ctx.begin_busy();
    ctx.set_pane(Pane::File, input);
    if (!read_failure.empty()) return Status::failed(read_failure);
    if (!head_read || !synced) return Status::failed(track.header_error);
    if (ctx.stop_requested()) return Status::cancelled();
    if (!mode_ok) {
        ctx.stop_requested();
        return Status::failed(track.header_error);
    }

    ctx.report(Phase::Started);
    if (!cue) {
        const std::uint64_t length = source->size();
        track.frames = length / kRawSectorSize;
        if (const std::uint64_t cut = length % kRawSectorSize; cut != 0)
            ctx.log_line(input + " ends inside sector " + std::to_string(track.frames) + " (a cut dump): its last " +
                         std::to_string(cut) + " bytes are ignored");
    }
    if (!track.left_out.empty()) ctx.log_line(track.left_out);
    ctx.set_pane(Pane::Status, run.route.working);

    run.settings.unit_bytes = kSectorSize;
    std::string refused;
    std::unique_ptr<ImageWriter> iso =
        make_image_writer(*run.target, track.frames * kSectorSize, run.settings, refused);
    if (!iso) return Status::failed("Error: " + input + " " + refused);
    auto writer = std::make_unique<TrackIsoWriter>(std::move(iso), track);
    run.audit = writer->audit();
    run.writer = std::move(writer);
    run.reader = std::make_unique<TrackFrames>(std::move(source), track);
    return Status::done();
}

void bin2iso(ConversionContext& ctx) {
    convert_route(ctx, {.to = ImageFormat::Iso,
                        .working = "Converting bin2iso, please Wait",
                        .done = "Conversion bin2iso Done !",
                        .prefix = "new-",
                        .dialect = &kBin2Iso});
}

}  // namespace redisc
