// info and verify, and the check of a converting command's output.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cdrom/cue.h"
#include "cdrom/ecc.h"
#include "chd/cd_tracks.h"
#include "chd/cd_writer.h"
#include "chd/reader.h"
#include "compress/image_reader.h"
#include "inspect/content_compare.h"
#include "inspect/content_stream.h"
#include "inspect/dat.h"
#include "inspect/decoded_sectors.h"
#include "inspect/disc_id.h"
#include "inspect/hashes.h"
#include "inspect/image_info.h"
#include "inspect/inspect.h"
#include "inspect/read_error_text.h"
#include "open/open_image.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/path.h"
#include "platform/sector.h"

namespace redisc {

namespace {

// Shown in the status pane and passed to finish only when info ends without error; failed or
// cancelled runs return before end() and never show it.
constexpr const char* kInfoDone = "Image information done";
constexpr const char* kVerifyDone = "Verify done";
// Plain files are hashed in units of this size rather than sector by sector.
constexpr std::uint32_t kPlainUnit = 1u << 20;

// Compares the extension in lower case, so "GAME.IML" and "game.iml" are both taken as IML
// listings and refused by open_content before any attempt to open them as images.
bool is_iml_name(const std::string& path) { return to_lower_ascii(split_path(path).ext) == ".iml"; }

// The start every inspecting command shares: the input, the controls locked,
// the busy animation and the panes.
void begin(ConversionContext& ctx, const char* status) {
    // The log is cleared before the source is read, so nothing from an earlier input stays above
    // this one's lines; the File pane then shows the path that read_source settled on.
    ctx.log_clear();
    ctx.read_source();
    ctx.report(Phase::Started);
    ctx.begin_busy();
    ctx.set_pane(Pane::Status, status);
    ctx.set_pane(Pane::File, ctx.input_path());
}

// Reached only on success: every failed or cancelled path returns its Status before this, so the
// percent pane is forced to 100% and the done text shown only for a finished run.
void end(ConversionContext& ctx, const char* done) {
    ctx.set_pane(Pane::Percent, "100%");
    ctx.set_pane(Pane::Status, done);
    ctx.finish(done);
    ctx.end_command();
}

// In the JSON view the whole object goes out as one log line; otherwise each field gets its own
// "name: value" line, with a disc's track list opened out into a line per track.
void put_fields(ConversionContext& ctx, const Fields& fields) {
    if (ctx.view().wants_json()) {
        ctx.log_line(json_text(fields));
        return;
    }
    for (const auto& [name, value] : fields.items()) {
        // A disc's tracks, a line each.
        if (name == "tracks" && value.is_array()) {
            // Each track's "number" is moved into the label and dropped from the rest, so a track
            // {"number":1,"file":"a.bin","size":2352} prints under "track 1" with only file and
            // size as key=value pairs; a track with no number prints as "track null".
            for (const Fields& track : value) {
                Fields rest = track;
                rest.erase("number");
                ctx.log_line(field_line("track " + json_text(track.value("number", Fields())), rest));
            }
            continue;
        }
        ctx.log_line(field_line(name, value));
    }
}

// A JSON answer for every input: one that could not be read says why.
void put_json_error(ConversionContext& ctx, Fields& fields, const Status& status) {
    // Only a Failed status in the JSON view gives an answer here; a cancelled run, or any run in
    // the text view, writes nothing, leaving the status alone to carry the message.
    if (!ctx.view().wants_json() || status.kind() != Status::Kind::Failed) return;
    std::string error = status.text();
    while (!error.empty() && error.back() == '\n') error.pop_back();
    fields["error"] = error;
    // Whatever the caller already gathered, such as verify's "file" and "format", is printed along
    // with the error, so the answer still names its input.
    put_fields(ctx, fields);
}

// ---------------------------------------------------------------------------
// info

Status info_body(ConversionContext& ctx) {
    begin(ctx, "Image information, please Wait");
    const std::string path = ctx.input_path();
    // The callback returns false once a stop is requested; inspect_image then sets
    // report.cancelled, which is checked before anything else.
    InfoReport report = inspect_image(path, ctx.iml_path_mode(), [&ctx] { return !ctx.stop_requested(); });
    if (report.cancelled) return Status::cancelled();
    // An unreadable input prints its fields only in the JSON view (through put_json_error); in the
    // text view the failed status carries the message.
    if (report.error) {
        Status failed = Status::failed(*report.error);
        put_json_error(ctx, report.fields, failed);
        return failed;
    }
    // Fields are printed before the damage test, so a damaged image still shows everything that
    // could be read, and the run then fails with the damage text.
    put_fields(ctx, report.fields);
    if (report.damage) return Status::failed(*report.damage);
    // A stop requested after inspect_image finished still ends the run as cancelled rather than
    // done.
    if (ctx.stop_requested()) return Status::cancelled();
    end(ctx, kInfoDone);
    return Status::done();
}

// ---------------------------------------------------------------------------
// verify

struct Opened {
    // Null whenever `error` is set; callers test the reader, then use `error` as the message.
    std::unique_ptr<ImageReader> reader;
    std::string error;
};

// `hints` is passed through to open_image_file; verify gives the first input the CHD parent named
// in the view, while the compared image and a converted input get none.
Opened open_content(const std::string& path, const OpenHints& hints = {}) {
    Opened opened;
    // Refused by name alone, before the file is opened: the message says which formats verify
    // reads instead.
    if (is_iml_name(path)) {
        opened.error = path + " is an IML, a list of the disc's files rather than an image; verify reads ISO, BIN, "
                              "CSO, ZSO and DAX images";
        return opened;
    }
    // An archive's own bytes are no image: what it holds is named inside it.
    if (is_archive_name(path) && !split_archive_path(path) && !not_regular_reason(path) &&
        std::filesystem::exists(fs_path(path))) {
        opened.error = path + " is an archive; name the image inside it (" + path + "/NAME)";
        return opened;
    }
    ReadError refused;
    opened.reader = open_image_file(path, refused, {}, hints);
    // On a refusal the first four bytes are peeked only to choose the message's format: the three
    // letters DAX with a terminating zero byte pick DAX wording, and a file that cannot be opened,
    // is shorter than four bytes, or holds anything else gets CSO wording.
    if (!opened.reader) {
        // Which format refused it, for the words of the message.
        std::string unused;
        std::unique_ptr<ByteSource> file = open_source(path, unused);
        std::size_t got = 0;
        const std::uint8_t* head = file ? file->fetch(0, 4, got) : nullptr;
        const bool dax = head != nullptr && got == 4 && std::memcmp(head, "DAX", 4) == 0;
        opened.error = read_error_text(refused, path, dax ? ImageFormat::Dax : ImageFormat::Cso);
    }
    return opened;
}

// The image's progress through the bar and the percent pane, and the user's
// chance to quit.
class PassProgress {
public:
    // `total` is the byte count of the whole pass; show() is given bytes done so far and scales
    // them to the bar's own length.
    PassProgress(ConversionContext& ctx, std::uint64_t total) : ctx_(ctx), total_(total) {}
    bool show(std::uint64_t done) {
        const std::int64_t bar = ctx_.progress_total();
        // The fill is done/total of the bar, e.g. 250 of 1000 bytes on a bar of 100 gives 25; a
        // total of zero fills the whole bar instead of dividing by zero.
        ctx_.progress_fill(total_ == 0 ? bar : static_cast<std::int64_t>(static_cast<double>(done) / total_ * bar));
        ctx_.set_percent(done, total_);
        // False once a stop is requested; every caller turns that into a Cancelled status, so the
        // pass ends at the next batch or hunk.
        return !ctx_.stop_requested();
    }

private:
    ConversionContext& ctx_;
    std::uint64_t total_;
};

// CRC32, MD5 and SHA-1 of the image's content (a BIN's own bytes), in one
// pass with the decoding ahead on the other cores. A BIN's sectors are
// checked against their EDC and ECC on the way, into `audit`.
Status hash_content(ConversionContext& ctx, ImageReader& image, ContentHashes& hashes,
                    std::optional<cdrom::SectorAudit>& audit) {
    // `plain` owns a replacement reader when one is made; it must live until the stream below is
    // done, since `reader` may point into it.
    std::unique_ptr<ImageReader> plain;
    ImageReader* reader = &image;
    // An uncompressed image (an ISO or a BIN) is hashed by its file's own bytes, reread in 1 MiB
    // units, so a BIN's hashes cover its raw frames rather than the content its reader decodes;
    // only a BIN gets an EDC/ECC audit, so `audit` stays empty for every other format.
    if (!format_row(image.format()).compressed) {
        // Databases list a CD dump by the BIN file itself; a plain file is
        // read in large units.
        std::string reason;
        std::unique_ptr<ByteSource> file = open_source(image.path(), reason);
        if (!file) return Status::failed("Error opening " + image.path() + ": " + reason);
        plain = std::make_unique<IsoReader>(std::move(file), kPlainUnit);
        reader = plain.get();
        if (image.format() == ImageFormat::Bin) audit.emplace();
    }
    // decode_workers picks how many threads decode ahead for this reader, bounded by the context's
    // worker count.
    ContentStream stream(*reader, decode_workers(*reader, ctx.worker_threads()));
    ContentHasher hasher(true);
    PassProgress progress(ctx, reader->size());
    std::uint64_t done = 0;
    // Within each batch the bytes are posted to the digests and the audit, the next batch is
    // prefetched so its decoding overlaps the hashing, and settle waits for the digests before the
    // loop asks the stream for more.
    while (const ContentStream::Batch* batch = stream.next()) {
        if (!batch->error.ok()) return Status::failed(read_error_text(batch->error, reader->path(), reader->format()));
        hasher.post(batch->bytes.data(), batch->size);
        if (audit) audit->feed(batch->bytes.data(), batch->size);
        stream.prefetch();
        hasher.settle();
        done += batch->size;
        if (!progress.show(done)) return Status::cancelled();
    }
    // A failure the stream met outside any batch, reported after the batches stop coming.
    if (!stream.failure().ok()) return stream.failure();
    hashes = hasher.finish();
    // A pass that ended early without any read error still fails, e.g. "Error reading x.iso: 1000
    // bytes of 2048", so hashes of part of an image are never reported as the image's.
    if (hashes.size != reader->size())
        return Status::failed("Error reading " + reader->path() + ": " + std::to_string(hashes.size) + " bytes of " +
                              std::to_string(reader->size()));
    return Status::done();
}

// The bytes a reader leaves out at the end of its file.
std::vector<std::uint8_t> trailing(ImageReader& reader) {
    // `n` counts the bytes past the last whole sector; they are fetched from the source's end, and
    // n == 0 gives an empty vector without a fetch.
    const std::uint64_t n = reader.trailing_bytes();
    std::vector<std::uint8_t> bytes;
    std::size_t got = 0;
    const std::uint8_t* at = n == 0 ? nullptr : reader.source().fetch(reader.source().size() - n, n, got);
    // A fetch that fails leaves the vector empty and a short one leaves it short;
    // trailing_difference compares the sizes to catch both.
    if (at != nullptr) bytes.assign(at, at + got);
    return bytes;
}

// Empty when both files end alike past their last whole sector, else why
// not, as the end of the "differs" line.
std::string trailing_difference(ImageReader& a, const std::string& a_path, ImageReader& b, const std::string& b_path) {
    // The message follows the case: 10 trailing bytes in a only gives " (a has 10 bytes past its
    // last whole 2352-byte sector)", 10 and 20 give " (a has 10 bytes past its last whole
    // 2352-byte sector, b 20)", and equal counts go on to compare the bytes.
    const std::uint64_t na = a.trailing_bytes();
    const std::uint64_t nb = b.trailing_bytes();
    auto past = [](std::uint64_t n) { return std::to_string(n) + " bytes past its last whole 2352-byte sector"; };
    if (na == 0 && nb == 0) return {};
    if (nb == 0) return " (" + a_path + " has " + past(na) + ")";
    if (na == 0) return " (" + b_path + " has " + past(nb) + ")";
    if (na != nb) return " (" + a_path + " has " + past(na) + ", " + b_path + " " + std::to_string(nb) + ")";
    const std::vector<std::uint8_t> ta = trailing(a);
    const std::vector<std::uint8_t> tb = trailing(b);
    // Equal counts but a read that came back short on either side: the bytes cannot be compared,
    // which counts as a difference.
    if (ta.size() != na || tb.size() != nb) return " (the bytes past their last whole sectors could not be read)";
    if (ta != tb) return " (the " + std::to_string(na) + " bytes past their last whole sectors differ)";
    return {};
}

// Each track's size and hashes as its own BIN would have them (the track's
// frames in its file), and the cue sheet's.
Status hash_tracks(ConversionContext& ctx, const cdrom::Disc& disc, std::vector<ContentHashes>& tracks,
                   ContentHashes& cue, std::optional<cdrom::SectorAudit>& audit) {
    // The progress total is the sum of every track's bytes, so the bar runs once across the whole
    // disc rather than once per track.
    std::uint64_t total = 0;
    for (const cdrom::Track& t : disc.tracks) total += t.bytes();
    PassProgress progress(ctx, total);
    std::uint64_t done = 0;
    // Two buffers: one is read while the digests take in the other.
    std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(kPlainUnit), std::vector<std::uint8_t>(kPlainUnit)};
    for (const cdrom::Track& t : disc.tracks) {
        std::string reason;
        std::unique_ptr<ByteSource> file = open_source(t.file, reason);
        if (!file) return Status::failed("Error opening " + t.file + ": " + reason);
        ContentHasher hasher(true);
        // Raw data sectors are checked against their EDC and ECC on the way.
        const bool raw_data = cdrom::is_data(t.mode) && cdrom::sector_bytes(t.mode) == cdrom::kFrameBytes;
        // One audit is made at the first raw 2352-byte data track and shared by all later tracks,
        // so its failure counts cover the whole disc; audio tracks and cooked data tracks are
        // never fed to it.
        if (raw_data && !audit) audit.emplace();
        int which = 0;
        // `which` flips after every read: this buffer is filled while the digests may still be
        // taking in the other, and settle waits for them before this one is posted.
        for (std::uint64_t at = 0; at < t.bytes(); which ^= 1) {
            // Reads are at most 1 MiB and start at the track's offset in its file, so a track
            // sharing a file hashes only its own span; a track of 3,000,000 bytes is read as
            // 1,048,576, 1,048,576 and 902,848.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPlainUnit, t.bytes() - at));
            std::string error;
            const bool read = read_exact(*file, t.file_offset + at, buffers[which].data(), n, error);
            hasher.settle();
            // settle runs before this return, so no digest is left reading a buffer that is about
            // to be freed.
            if (!read) return Status::failed(error);
            hasher.post(buffers[which].data(), n);
            if (raw_data) audit->feed(buffers[which].data(), n);
            at += n;
            done += n;
            if (!progress.show(done)) {
                // Waited for here too, since the buffers go away with the function.
                hasher.settle();
                return Status::cancelled();
            }
        }
        // One entry per track, in the disc's track order; callers pair tracks[k] with
        // disc.tracks[k].
        tracks.push_back(hasher.finish());
    }
    std::string reason;
    std::unique_ptr<ByteSource> sheet = open_source(disc.cue_path, reason);
    if (!sheet) return Status::failed("Error opening " + disc.cue_path + ": " + reason);
    // The cue sheet is hashed through update() with the first buffer alone, reading and hashing in
    // turn, and feeds no progress.
    ContentHasher hasher;
    for (std::uint64_t at = 0; at < sheet->size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPlainUnit, sheet->size() - at));
        std::string error;
        if (!read_exact(*sheet, at, buffers[0].data(), n, error)) return Status::failed(error);
        hasher.update(buffers[0].data(), n);
        at += n;
    }
    cue = hasher.finish();
    return Status::done();
}

// Hashes bytes that come in small pieces: gathered into large buffers, so
// the digests run on their own threads. Two buffers: one fills while the
// digests take in the other.
class GatheringHasher {
public:
    // Bytes are copied into the current buffer until it holds 1 MiB, which is then posted; e.g.
    // 512 calls of 2048 bytes fill one buffer and post it once, and a piece that crosses the
    // boundary is split across the two buffers.
    void add(const std::uint8_t* data, std::size_t n) {
        while (n != 0) {
            const std::size_t k = std::min(n, kPlainUnit - fill_);
            std::memcpy(buffers_[which_].data() + fill_, data, k);
            fill_ += k;
            data += k;
            n -= k;
            if (fill_ == kPlainUnit) post();
        }
    }
    // The part-filled buffer is posted first; a hasher that was given nothing posts nothing and
    // returns the hashes of zero bytes, which finish_before uses for a track met in no frame.
    ContentHashes finish() {
        if (fill_ != 0) post();
        return hasher_.finish();
    }

private:
    // settle waits for the buffer posted before, which is the one that was filling earlier; after
    // this buffer is posted the index flips, so the next bytes go into a buffer that is no longer
    // being read.
    void post() {
        hasher_.settle();
        hasher_.post(buffers_[which_].data(), fill_);
        which_ ^= 1;
        fill_ = 0;
    }
    ContentHasher hasher_{true};
    std::vector<std::uint8_t> buffers_[2] = {std::vector<std::uint8_t>(kPlainUnit), std::vector<std::uint8_t>(kPlainUnit)};
    int which_ = 0;
    std::size_t fill_ = 0;
};

// What one decoding of a CD CHD gives: the content's hashes (the ISO it
// holds), each track's as its own BIN would have them, and the raw SHA-1 of
// the logical bytes for the CHD's own check.
struct CdChdHashes {
    // The hashes of the content sectors only, the ISO the CD holds, gathered in frame order.
    ContentHashes content;
    // One entry per BinTrack given to hash_cd_chd, in that order.
    std::vector<ContentHashes> tracks;
    // Over every hunk's raw bytes, for check_decoded to compare with the SHA-1 the CHD stores.
    chd::Sha1 raw_sha1{};
};

Status hash_cd_chd(ConversionContext& ctx, chd::ChdReader& reader, const std::vector<chd::BinTrack>& tracks,
                   CdChdHashes& out) {
    // The frames one hunk holds, so hunk i begins at frame i * per_hunk.
    const std::uint64_t per_hunk = reader.header().hunk_bytes / chd::kFrameBytes;
    const std::uint64_t first = reader.content_first_frame();
    // One content sector per frame from `first` on: the content's size in sectors added to its
    // first frame gives the frame just past its last.
    const std::uint64_t end = first + reader.size() / kSectorSize;  // past the content's last frame
    // Where in each frame the content sector begins; each frame in [first, end) adds kSectorSize
    // bytes from there to the content hashes.
    const std::uint32_t offset = reader.content_offset();
    PassProgress progress(ctx, reader.header().logical_bytes);
    chd::Sha1Hasher raw;
    GatheringHasher content;
    std::optional<GatheringHasher> track;  // of track out.tracks.size()
    // The hashes of every track before k, those met in no frame empty.
    auto finish_before = [&](std::size_t k) {
        // Fills out.tracks up to k entries: the first added is the open track's hashes, and
        // reset() in the step leaves each further one empty, so skipped tracks still get an entry
        // and the indices stay aligned.
        for (; out.tracks.size() < k; track.reset()) out.tracks.push_back(track ? track->finish() : GatheringHasher().finish());
    };
    const Status read = chd::read_bin_tracks(
        reader, tracks, ctx.worker_threads(),
        [&](const chd::BinHunk& hunk) -> Status {
            raw.update(hunk.raw, hunk.raw_length);
            const std::uint64_t f0 = hunk.index * per_hunk;
            const std::uint64_t frames = hunk.raw_length / chd::kFrameBytes;
            // Only frames inside the content range count: with 8 frames per hunk, hunk 1 covering
            // frames 8 to 15 and `first` at 10 feeds frames 10 to 15.
            for (std::uint64_t f = std::max(f0, first); f < std::min(f0 + frames, end); ++f)
                content.add(hunk.raw + (f - f0) * chd::kFrameBytes + offset, kSectorSize);
            for (const chd::BinHunk::Piece& p : hunk.pieces) {
                // Pieces arrive in track order, so a piece of a higher track closes every track
                // before it and opens a fresh hasher.
                finish_before(p.track);  // tracks come in order
                if (!track) track.emplace();
                track->add(p.data, p.size);
            }
            // Shown every 64 hunks: often enough to see, seldom enough to cost nothing.
            const std::uint64_t done = std::min(reader.header().logical_bytes, (hunk.index + 1) * reader.header().hunk_bytes);
            if ((hunk.index + 1) % 64 != 0 && done != reader.header().logical_bytes) return Status::done();
            return progress.show(done) ? Status::done() : Status::cancelled();
        },
        [&reader](const ReadError& fault) { return read_error_text(fault, reader.path(), ImageFormat::Chd); });
    if (!read.ok()) return read;
    // Closes the last open track and gives an empty entry to any track after it, so out.tracks
    // ends with exactly one entry per BinTrack, as verify_body's indexing needs.
    finish_before(tracks.size());
    out.content = content.finish();
    out.raw_sha1 = raw.finish();
    // The content sectors gathered must add up to the reader's size; a shortfall fails rather than
    // giving hashes of part of the content.
    if (out.content.size != reader.size())
        return Status::failed("Error reading " + reader.path() + ": " + std::to_string(out.content.size) + " bytes of " +
                              std::to_string(reader.size()));
    return Status::done();
}

// A CD image's tracks as their own BINs hold them: a cue sheet's, or a CD
// CHD's; for comparing two discs track by track.
struct DiscTracks {
    // Parallel to frames and hashes: index k is the same track in all three.
    std::vector<std::string> modes;  // "MODE2/2352", "AUDIO"
    std::vector<std::uint32_t> frames;
    std::vector<ContentHashes> hashes;
};

// The tracks of `reader` when it is a CD image of tracks (a cue sheet's disc
// or a CD CHD), hashed; nothing for any other image. A failed read is returned.
Status disc_tracks(ConversionContext& ctx, ImageReader& reader, const std::string& path,
                   std::optional<DiscTracks>& out) {
    // Cleared first, so an image that is not a disc of tracks returns done with nothing, which the
    // caller takes as "not a CD".
    out.reset();
    // A cue sheet's disc is hashed from its BIN files through hash_tracks; the cue sheet's hashes
    // and the audit are worked out but not kept here.
    if (const auto* bin = dynamic_cast<const BinReader*>(&reader); bin && cdrom::is_cue_name(path)) {
        DiscTracks t;
        ContentHashes cue;
        std::optional<cdrom::SectorAudit> audit;
        if (Status hashed = hash_tracks(ctx, bin->disc(), t.hashes, cue, audit); !hashed.ok()) return hashed;
        for (const cdrom::Track& track : bin->disc().tracks) {
            t.modes.emplace_back(cdrom::cue_mode_name(track.mode));
            t.frames.push_back(track.frames);
        }
        out = std::move(t);
        return Status::done();
    }
    auto* chd = dynamic_cast<chd::ChdReader*>(&reader);
    std::vector<chd::BinTrack> tracks;
    std::string why;
    // Not a CHD, not a CD CHD, or tracks that cannot be written as BINs: `out` stays empty and the
    // reason is dropped, which is not a failure.
    if (chd == nullptr || !chd->cd() || !chd::bin_tracks(*chd, path, tracks, why)) return Status::done();
    CdChdHashes hashed;
    // The same decoding pass verify uses, though only the track hashes are kept.
    if (Status read = hash_cd_chd(ctx, *chd, tracks, hashed); !read.ok()) return read;
    DiscTracks t;
    for (const chd::BinTrack& track : tracks) {
        t.modes.emplace_back(cdrom::cue_mode_name(track.mode));
        t.frames.push_back(track.track->frames);
    }
    t.hashes = std::move(hashed.tracks);
    out = std::move(t);
    return Status::done();
}

// Where two discs' tracks part: nothing when every track is the same.
std::optional<std::string> track_difference(const DiscTracks& a, const DiscTracks& b, std::size_t& track) {
    // Tracks are compared by index up to the shorter list, on mode, frame count, SHA-1 and size;
    // `track` returns the zero-based index of the first that parts, e.g. "in track 2 (AUDIO, 1000
    // frames of other bytes)" when only the bytes differ, or "in track 2 (MODE1/2352 of 1000
    // frames against AUDIO of 900 frames)" otherwise.
    for (track = 0; track < a.hashes.size() && track < b.hashes.size(); ++track)
        if (a.modes[track] != b.modes[track] || a.frames[track] != b.frames[track] ||
            a.hashes[track].sha1 != b.hashes[track].sha1 || a.hashes[track].size != b.hashes[track].size)
            return "in track " + std::to_string(track + 1) + " (" +
                   (a.modes[track] == b.modes[track] && a.frames[track] == b.frames[track]
                        ? a.modes[track] + ", " + std::to_string(a.frames[track]) + " frames of other bytes)"
                        : a.modes[track] + " of " + std::to_string(a.frames[track]) + " frames against " +
                              b.modes[track] + " of " + std::to_string(b.frames[track]) + ")");
    // Every shared track is alike but one disc has more: `track` is left at the shorter count.
    if (a.hashes.size() != b.hashes.size())
        return "in its tracks (" + std::to_string(a.hashes.size()) + " against " + std::to_string(b.hashes.size()) + ")";
    return std::nullopt;
}

Fields hash_fields(const ContentHashes& h) {
    // The ordered JSON keeps this order in the output: size, crc32, md5, sha1.
    return Fields{{"size", h.size}, {"crc32", h.crc32}, {"md5", h.md5}, {"sha1", h.sha1}};
}

std::string sectors_text(std::uint64_t bytes) {
    // Rounds up, so a size two sectors and one byte long reads "3 sectors".
    return std::to_string((bytes + kSectorSize - 1) / kSectorSize) + " sectors";
}

// The disc's own game id, read to put first, of several games that list the
// same hashes, the one sold under it. A disc that names none orders nothing.
std::optional<std::string> disc_game_id(ImageReader& reader) {
    // identify_disc's result is ignored: a disc that cannot be identified just leaves game_id
    // empty, so the DAT lookup orders nothing.
    DecodedSectors sectors(reader);
    DiscIdentity id;
    (void)identify_disc(sectors, id);
    return id.game_id;
}

// An empty text becomes JSON null rather than "".
Fields text_or_null(const std::string& text) { return text.empty() ? Fields() : Fields(text); }

// Every game of the DAT that lists these hashes, the disc's own first.
std::vector<const DatRom*> games_of(const DatFile& dat, const ContentHashes& hashes, ImageReader& reader) {
    // The disc is read for its own game id only when several games list the same hashes, to put
    // its own first.
    std::vector<const DatRom*> roms = find_roms(dat, hashes);
    if (roms.size() > 1) roms = find_roms(dat, hashes, disc_game_id(reader));
    return roms;
}
std::vector<DiscMatch> discs_of(const DatFile& dat, const std::vector<ContentHashes>& tracks, const ContentHashes& cue,
                                ImageReader& reader) {
    // Same as games_of, for discs matched by track hashes and the cue sheet.
    std::vector<DiscMatch> discs = find_discs(dat, tracks, cue);
    if (discs.size() > 1) discs = find_discs(dat, tracks, cue, disc_game_id(reader));
    return discs;
}

Fields rom_matches_field(const std::vector<const DatRom*>& roms) {
    Fields list = Fields::array();
    for (const DatRom* rom : roms)
        list.push_back(Fields{{"game", rom->game}, {"rom", rom->name}, {"serial", text_or_null(rom->serial)}});
    return list;
}
Fields disc_matches_field(const std::vector<DiscMatch>& discs) {
    Fields list = Fields::array();
    for (const DiscMatch& d : discs)
        list.push_back(Fields{{"game", d.game},
                              {"roms", Fields(d.roms)},
                              {"cue_same", d.cue_rom.empty() ? Fields() : Fields(d.cue_same)},
                              {"serial", text_or_null(d.serial)}});
    return list;
}

// The games after the first, each on a line of its own: a title may hold any punctuation.
template <class List, class GameOf>
void also_listed(std::vector<std::string>& verdicts, const std::string& path, const List& list, GameOf game_of) {
    // Starts at 1: the first entry already gave the main verdict line.
    for (std::size_t k = 1; k < list.size(); ++k) verdicts.push_back(path + ": also listed as " + game_of(list[k]));
}

// `fields` gathers the answer; `answered` says when it was written.
Status verify_body(ConversionContext& ctx, Fields& fields, bool& answered) {
    // `answered` stays false on every early return, so verify() can print a JSON error holding the
    // fields gathered so far.
    begin(ctx, "Verifying, please Wait");
    const std::string path = ctx.input_path();
    // Set first so any answer, an error included, names its input.
    fields["file"] = path;
    ConversionView& view = ctx.view();
    const std::optional<std::string> against = view.verify_against();
    const std::optional<std::string> dat_path = view.dat_path();

    // A DAT that cannot be used is refused before the long pass.
    // Read once for every input of the run that gives it.
    std::shared_ptr<const DatFile> dat;
    // The DAT is loaded, or refused, before any image is opened.
    if (dat_path) {
        std::string error;
        dat = cached_dat(*dat_path, error);
        if (!dat) return Status::failed(error);
    }
    // Only this image gets the CHD parent hint; the image it is compared with is opened without
    // one.
    Opened image = open_content(path, {view.chd_parent().value_or("")});
    if (!image.reader) return Status::failed(image.error);
    // A file whose extension names a compressed format it does not hold is refused with what it
    // holds instead.
    if (std::optional<std::string> misnamed = misnamed_image(*image.reader, path)) return Status::failed(*misnamed);
    Opened other;
    if (against) {
        other = open_content(*against);
        if (!other.reader) return Status::failed(other.error);
        if (std::optional<std::string> misnamed = misnamed_image(*other.reader, *against))
            return Status::failed(*misnamed);
    }
    // Bytes past the last whole sector; nonzero adds a "cut" field and, in DAT mode, a verdict
    // line.
    const std::uint64_t cut = image.reader->trailing_bytes();
    // A cue sheet's disc is hashed track by track, as the DATs list it.
    const BinReader* disc = cdrom::is_cue_name(path) ? dynamic_cast<const BinReader*>(image.reader.get()) : nullptr;
    // So is a CD CHD's, each track as the BIN chd2bin --split would write,
    // when its tracks are of the modes a BIN holds.
    chd::ChdReader* cd_chd = dynamic_cast<chd::ChdReader*>(image.reader.get());
    std::vector<chd::BinTrack> cd_tracks;
    std::string untracked;  // why a CD CHD's tracks are not hashed
    // A CD CHD whose tracks cannot be written as BINs drops to the plain content path, and
    // `untracked` keeps why for the closing line; a CHD that is not a CD also drops, with
    // `untracked` left empty.
    if (cd_chd && (!cd_chd->cd() || !chd::bin_tracks(*cd_chd, path, cd_tracks, untracked))) cd_chd = nullptr;

    fields["format"] = format_name(image.reader->format());
    if (cut != 0) fields["cut"] = cut_text(cut);
    std::vector<std::string> verdicts;
    std::optional<std::string> failure;

    // The bar is 100 long; PassProgress scales each pass to it.
    ctx.progress_begin(100, ProgressStrip::Violet);
    std::string content_sha1;  // when the hashes read the whole content
    std::optional<chd::Sha1> raw_sha1;  // a CHD's, when the hashes decoded every hunk
    std::optional<cdrom::SectorAudit> audit;  // a BIN's sectors, when the hashes read them
    // Hashes are taken when there is nothing to compare with or when a DAT is given; a plain
    // comparison with no DAT skips hashing and only runs compare_content below.
    if (disc && (!against || dat)) {
        std::vector<ContentHashes> tracks;
        ContentHashes cue;
        if (Status hashed = hash_tracks(ctx, disc->disc(), tracks, cue, audit); !hashed.ok()) return hashed;
        // EDC/ECC counts go into the JSON only; the text view gets the audit's own report after
        // the verdicts.
        if (audit && view.wants_json()) {
            fields["edc_ecc_failures"] = audit->failed();
            fields["first_edc_ecc_failure"] = audit->first_failed() ? Fields(*audit->first_failed()) : Fields();
        }
        Fields list = Fields::array();
        // tracks[k] pairs with the disc's track k, as hash_tracks appends them in that order.
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            Fields entry{{"number", disc->disc().tracks[k].number}, {"file", disc->disc().tracks[k].file}};
            entry.update(hash_fields(tracks[k]));
            list.push_back(std::move(entry));
        }
        fields["tracks"] = std::move(list);
        fields["cue"] = hash_fields(cue);
        if (dat) {
            const std::vector<DiscMatch> discs = discs_of(*dat, tracks, cue, *image.reader);
            // The first disc of the list is the match; after discs_of that is the disc's own game
            // whenever several games list it.
            const DiscMatch* match = discs.empty() ? nullptr : &discs.front();
            fields["dat_name"] = text_or_null(dat->name);
            fields["dat_game"] = match ? Fields(match->game) : Fields();
            fields["dat_roms"] = match ? Fields(match->roms) : Fields();
            fields["dat_cue_same"] = match && !match->cue_rom.empty() ? Fields(match->cue_same) : Fields();
            fields["dat_matches"] = disc_matches_field(discs);
            verdicts.push_back(path + ": " + (match ? match->game : "no match"));
            also_listed(verdicts, path, discs, [](const DiscMatch& d) { return d.game; });
            // The tracks match but the cue sheet's hashes differ from the DAT's cue rom: said as a
            // verdict line, but not counted as a failure.
            if (match && !match->cue_rom.empty() && !match->cue_same)
                verdicts.push_back(path + ": the tracks match; the cue sheet differs from " + match->cue_rom);
            // No disc in the DAT: the verdict "no match" is still printed, and the run then fails
            // with this text.
            if (!match) failure = path + ": no match in " + *dat_path;
        }
    } else if (cd_chd && (!against || dat)) {
        CdChdHashes hashed;
        if (Status read = hash_cd_chd(ctx, *cd_chd, cd_tracks, hashed); !read.ok()) return read;
        // Kept so the closing integrity check compares this SHA-1 with the CHD's own instead of
        // decoding every hunk again.
        raw_sha1 = hashed.raw_sha1;
        fields["size"] = hashed.content.size;
        fields["crc32"] = hashed.content.crc32;
        fields["md5"] = hashed.content.md5;
        fields["sha1"] = hashed.content.sha1;
        const PathParts parts = split_path(path);
        // The paths the BINs would get, in the CHD's directory under "new-" and its title; a
        // track's file is picked by cd_tracks[k].bin.
        const std::vector<std::string> bins =
            chd::bin_paths(parts.drive + parts.dir + "new-" + file_title(path), cd_tracks, true);
        Fields list = Fields::array();
        for (std::size_t k = 0; k < cd_tracks.size(); ++k) {
            Fields entry{{"number", cd_tracks[k].track->number}, {"file", bins[cd_tracks[k].bin]}};
            entry.update(hash_fields(hashed.tracks[k]));
            list.push_back(std::move(entry));
        }
        fields["tracks"] = std::move(list);
        if (dat) {
            // The disc by its tracks, as DATs of CD dumps list it; else the ISO it holds.
            std::vector<std::string> names;
            for (const std::string& bin : bins) names.push_back(file_name(bin));
            ContentHasher sheet;
            // A cue sheet is written for those names and hashed, so it can be set against the cue
            // rom a DAT of CD dumps lists.
            const std::string cue = chd::cue_text(cd_tracks, names);
            sheet.update(reinterpret_cast<const std::uint8_t*>(cue.data()), cue.size());
            const std::vector<DiscMatch> discs = discs_of(*dat, hashed.tracks, sheet.finish(), *image.reader);
            const DiscMatch* match = discs.empty() ? nullptr : &discs.front();
            // The content is looked up as a single rom only when no disc matched by tracks.
            const std::vector<const DatRom*> roms =
                match ? std::vector<const DatRom*>() : games_of(*dat, hashed.content, *image.reader);
            const DatRom* rom = roms.empty() ? nullptr : roms.front();
            fields["dat_name"] = text_or_null(dat->name);
            fields["dat_game"] = match ? Fields(match->game) : rom ? Fields(rom->game) : Fields();
            fields["dat_roms"] = match ? Fields(match->roms) : Fields();
            fields["dat_cue_same"] = match && !match->cue_rom.empty() ? Fields(match->cue_same) : Fields();
            fields["dat_rom"] = rom ? Fields(rom->name) : Fields();
            fields["dat_matches"] = match ? disc_matches_field(discs) : rom_matches_field(roms);
            verdicts.push_back(path + ": " + (match ? match->game : rom ? rom->game : "no match"));
            // At most one of these two adds lines: a track match leaves `roms` empty, and no track
            // match means `discs` is empty.
            also_listed(verdicts, path, discs, [](const DiscMatch& d) { return d.game; });
            also_listed(verdicts, path, roms, [](const DatRom* r) { return r->game; });
            if (match && !match->cue_rom.empty() && !match->cue_same)
                verdicts.push_back(path + ": the tracks match; the cue sheet chd2bin --split writes differs from " +
                                   match->cue_rom);
            // Fails only when neither the tracks nor the content are found in the DAT.
            if (!match && !rom) failure = path + ": no match in " + *dat_path;
        }
    } else if (!against || dat) {
        ContentHashes hashes;
        // Every other image: a plain ISO or BIN by its file bytes, a compressed one by its decoded
        // content.
        if (Status hashed = hash_content(ctx, *image.reader, hashes, audit); !hashed.ok()) return hashed;
        // Handed to check_integrity below; it stays empty on the comparison-only path.
        content_sha1 = hashes.sha1;
        fields["size"] = hashes.size;
        fields["crc32"] = hashes.crc32;
        fields["md5"] = hashes.md5;
        fields["sha1"] = hashes.sha1;
        if (audit && view.wants_json()) {
            fields["edc_ecc_failures"] = audit->failed();
            fields["first_edc_ecc_failure"] = audit->first_failed() ? Fields(*audit->first_failed()) : Fields();
        }
        if (dat) {
            const std::vector<const DatRom*> roms = games_of(*dat, hashes, *image.reader);
            const DatRom* rom = roms.empty() ? nullptr : roms.front();
            fields["dat_name"] = text_or_null(dat->name);
            fields["dat_game"] = rom ? Fields(rom->game) : Fields();
            fields["dat_rom"] = rom ? Fields(rom->name) : Fields();
            fields["dat_matches"] = rom_matches_field(roms);
            verdicts.push_back(path + ": " + (rom ? rom->game : "no match"));
            also_listed(verdicts, path, roms, [](const DatRom* r) { return r->game; });
            if (!rom) failure = path + ": no match in " + *dat_path;
        }
    }
    if (against) {
        // The comparison gets a pass of its own on the bar, starting from empty after any hashing
        // pass.
        ctx.progress_fill(0);
        PassProgress progress(ctx, image.reader->size());
        // No expected changes: the two images must hold the same sectors, and the size they are
        // reported at is this image's.
        const Comparison c = compare_content(
            *image.reader, *other.reader, {}, [&](std::uint64_t done) { return progress.show(done); },
            ctx.worker_threads());
        if (c.result == Comparison::Result::Cancelled) return Status::cancelled();
        if (c.result == Comparison::Result::Failed) return Status::failed(c.error);
        bool same = c.result == Comparison::Result::Same;
        std::uint64_t first_difference = c.first_difference;
        std::string why;
        // Sizes that differ are given in sectors, e.g. " (3 sectors against 2 sectors)".
        if (c.expected_size != c.actual_size)
            why = " (" + sectors_text(c.expected_size) + " against " + sectors_text(c.actual_size) + ")";
        // The same sectors, but a file that ends inside one more is not the same dump.
        if (same) {
            // Equal sectors still differ when one file ends inside a further sector, or both do
            // with other bytes; the difference is then put at the sector just past the last whole
            // one.
            why = trailing_difference(*image.reader, path, *other.reader, *against);
            if (!why.empty()) {
                same = false;
                first_difference = image.reader->size() / kSectorSize;
            }
        }
        // Two CD images are the same disc only when every track is: the
        // audio tracks and the data track's every byte too.
        std::optional<std::string> tracks_differ;
        std::size_t differing_track = 0;
        // Checked only when the content still matches; the compared image's tracks are read only
        // when this one turned out to be a disc of tracks.
        if (same) {
            std::optional<DiscTracks> mine, theirs;
            if (Status read = disc_tracks(ctx, *image.reader, path, mine); !read.ok()) return read;
            if (mine) {
                if (Status read = disc_tracks(ctx, *other.reader, *against, theirs); !read.ok()) return read;
            }
            // Only when either side has more than one track; with a single track on both the
            // content comparison stands.
            if (mine && theirs && (mine->hashes.size() > 1 || theirs->hashes.size() > 1)) {
                tracks_differ = track_difference(*mine, *theirs, differing_track);
                same = !tracks_differ;
            }
        }
        fields["size"] = image.reader->size();
        fields["against"] = *against;
        fields["same"] = same;
        // Null when the images match or when they part by track, since then there is no single
        // sector to give.
        fields["first_difference"] = same || tracks_differ ? Fields() : Fields(first_difference);
        if (tracks_differ) fields["differing_track"] = differing_track + 1;
        std::string differ = tracks_differ ? "differs from " + *against + " " + *tracks_differ
                                           : "differs from " + *against + " at sector " + std::to_string(first_difference) + why;
        verdicts.push_back(path + ": " + (same ? "same content as " + *against : differ));
        // A DAT failure set earlier keeps its message; the comparison's becomes the failure only
        // when none came before.
        if (!same && !failure) failure = path + " " + differ;
    }

    // What the format keeps to check itself (a CHD's SHA-1s), beside our hashes.
    std::string checked;
    // raw_sha1 is set only on the CD CHD path, where cd_chd is not null; other images run their
    // own check, given the content SHA-1 when one was taken.
    const ReadError fault = raw_sha1 ? cd_chd->check_decoded(*raw_sha1, checked)
                                     : image.reader->check_integrity(ctx.worker_threads(), checked, content_sha1);
    // An empty `checked` means the format kept nothing to check, and no integrity field or line is
    // added.
    if (!checked.empty()) {
        const std::string integrity =
            fault.ok() ? "ok: " + checked : read_error_text(fault, path, image.reader->format());
        fields["integrity"] = integrity;
        // In the text view with verdict lines the integrity joins them; otherwise it shows among
        // the printed fields.
        if (!verdicts.empty()) verdicts.push_back(path + ": integrity " + integrity);
        if (!fault.ok() && !failure) failure = integrity;
    }
    // Verdict lines exist only with a DAT or a comparison; the cut line is added in the DAT case
    // alone.
    if (cut != 0 && !verdicts.empty() && !against) verdicts.push_back(path + ": " + cut_text(cut));
    // With neither a DAT nor a comparison there are no verdicts, so the fields (hashes, format,
    // integrity) are printed line by line instead.
    if (view.wants_json() || verdicts.empty())
        put_fields(ctx, fields);
    else
        for (const std::string& line : verdicts) ctx.log_line(line);
    // Said, not failed: the hashes are the dump's as it stands.
    if (audit && !view.wants_json())
        if (const std::string damaged = audit->report(path); !damaged.empty()) ctx.log_line(damaged);
    // Said, not failed: the content and the CHD's own check stand without them.
    if (!untracked.empty() && !view.wants_json() && (!against || dat)) {
        const std::string named = "Error: " + path + ": ";
        // A reason that begins "Error: " and this path has that part dropped, since the line below
        // names the path already.
        if (untracked.rfind(named, 0) == 0) untracked.erase(0, named.size());
        ctx.log_line(path + ": its tracks are not hashed: " + untracked);
    }
    // Set before a possible failure, so verify() does not print a second answer for an input
    // already printed.
    answered = true;
    // The failure comes after everything was printed, so the hashes and verdicts stay in the log.
    if (failure) return Status::failed(*failure);
    end(ctx, kVerifyDone);
    return Status::done();
}

// ---------------------------------------------------------------------------
// The check of a converting command's output

// The output under its temporary name, its messages naming the final one.
std::unique_ptr<ImageReader> open_output(const OutputCheck& check, std::string& error) {
    // The file is opened under its temporary output_path, while its messages show shown_path, the
    // name it will take.
    File output = File::open_shown(check.output_path, check.shown_path);
    if (!output.is_open()) {
        error = "Error opening " + check.shown_path + ": " + last_open_error();
        return nullptr;
    }
    ReadError refused;
    std::unique_ptr<ImageReader> reader = open_image(FileSource::adopt(std::move(output)), refused);
    // CSO wording for a refused output, as open_content uses when the file holds no DAX magic.
    if (!reader) error = read_error_text(refused, check.shown_path, ImageFormat::Cso);
    return reader;
}

}  // namespace

void info(ConversionContext& ctx) { ctx.conclude(info_body(ctx)); }
// `answered` tells whether verify_body already printed its answer; when it did not, a JSON error
// answer is printed before the status is concluded.
void verify(ConversionContext& ctx) {
    Fields fields;
    bool answered = false;
    const Status status = verify_body(ctx, fields, answered);
    if (!answered) put_json_error(ctx, fields, status);
    ctx.conclude(status);
}

bool content_is_part_of_disc(const ImageReader& reader) {
    const auto* chd = dynamic_cast<const chd::ChdReader*>(&reader);
    // A BIN by its format, or a CHD that holds a CD; a cue sheet's reader reports the Bin format.
    return reader.format() == ImageFormat::Bin || (chd != nullptr && chd->cd());
}

namespace {

// True when the tracks hold every byte of the files they lie in: no frames
// before a first INDEX, none past the last track, no file given twice over.
bool tracks_fill_their_files(const cdrom::Disc& disc) {
    // Each track's span in its file, sorted by file then start, so each file's spans are adjacent
    // and in order.
    std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> spans;
    for (const cdrom::Track& t : disc.tracks) spans.push_back({t.file, {t.file_offset, t.file_offset + t.bytes()}});
    std::sort(spans.begin(), spans.end());
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const bool first_of_file = k == 0 || spans[k - 1].first != spans[k].first;
        // The first span of a file must start at 0 and each later one where the one before ended:
        // a.bin holding [0,1000) and [1000,5000) passes, a gap from [1000,1200) fails, and a file
        // given twice at the same offsets fails on the second start.
        if (spans[k].second.first != (first_of_file ? 0 : spans[k - 1].second.second)) return false;
        const bool last_of_file = k + 1 == spans.size() || spans[k + 1].first != spans[k].first;
        std::error_code ec;
        // The last span of a file must end at its size; a file whose size cannot be read fails on
        // the error code as well.
        if (last_of_file && spans[k].second.second != std::filesystem::file_size(fs_path(spans[k].first), ec)) return false;
        if (ec) return false;
    }
    return true;
}

// A CD CHD against the cue sheet (or bare BIN) it was made of: the same
// tracks, each giving back its frames as its BIN holds them, and the CHD's
// own SHA-1s right.
OutputVerdict verify_disc_frames(ConversionContext& ctx, const OutputCheck& check) {
    // Added to every failure: a failed check leaves the output unkept.
    const std::string not_kept = "; " + check.shown_path + " was not kept";
    auto failed = [&](const std::string& why) {
        return OutputVerdict{Status::failed("Error verifying " + check.shown_path + ": " + why + not_kept)};
    };
    cdrom::Disc disc;
    std::string why;
    // A CD CHD made of a CD CHD: its frames, decoded, stand for the BINs.
    std::unique_ptr<chd::ChdReader> source_chd;
    chd::DiscFrames source_frames;
    // A cue sheet or a bare .bin is read as the disc it describes; any other input is taken to be
    // a CD CHD whose decoded frames stand for the BINs.
    const bool raw = cdrom::is_cue_name(check.input_path) || to_lower_ascii(split_path(check.input_path).ext) == ".bin";
    if (!raw) {
        ReadError refused;
        source_chd = chd::ChdReader::open_file(check.input_path, refused);
        if (!source_chd) return failed(read_error_text(refused, check.input_path, ImageFormat::Chd));
        // The source CHD gives the disc's tracks and then a frame reader over them; either step
        // failing fails the check with its reason.
        if (!chd::disc_of_chd(*source_chd, check.input_path, disc, why) ||
            !source_frames.open_chd(*source_chd, disc, why))
            return failed(why);
    } else if (!(cdrom::is_cue_name(check.input_path) ? cdrom::read_cue(check.input_path, disc, why)
                                                      : cdrom::read_bare_bin(check.input_path, disc, why))) {
        return failed(why);
    }
    std::unique_ptr<ImageReader> output = open_output(check, why);
    if (!output) return failed(why);
    auto* chd = dynamic_cast<chd::ChdReader*>(output.get());
    if (chd == nullptr || !chd->cd()) return failed("it is not a CD CHD");
    std::vector<chd::BinTrack> tracks;
    if (!chd::bin_tracks(*chd, check.shown_path, tracks, why)) return failed(why);
    // The output must hold as many tracks as the source disc.
    if (tracks.size() != disc.tracks.size())
        return failed("it holds " + std::to_string(tracks.size()) + " tracks, " + check.input_path + " " +
                      std::to_string(disc.tracks.size()));
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const cdrom::Track& t = disc.tracks[k];
        // Each track must keep its mode and byte count, else the first that does not is named with
        // both sides.
        if (tracks[k].mode != t.mode || tracks[k].bytes() != t.bytes())
            return failed("track " + std::to_string(t.number) + " is " + std::string(cdrom::cue_mode_name(tracks[k].mode)) +
                          " of " + std::to_string(tracks[k].track->frames) + " frames, in " + check.input_path + " " +
                          std::string(cdrom::cue_mode_name(t.mode)) + " of " + std::to_string(t.frames));
        total += t.bytes();
    }

    ctx.set_pane(Pane::Status, "Verifying " + file_name(check.shown_path) + ", please Wait");
    PassProgress progress(ctx, total);
    // Bytes compared so far per track; at the end each must equal its track's size.
    std::vector<std::uint64_t> compared(tracks.size(), 0);  // bytes of each track so far
    std::uint64_t done = 0;
    std::optional<File> source;  // the file of the track being compared
    // tracks.size() is a track index no piece has, so the first piece always opens its file.
    std::size_t source_track = tracks.size();
    std::vector<std::uint8_t> expected;
    std::string difference;
    chd::Sha1Hasher raw_sha1;
    // Frames per hunk, to turn a hunk index into its first frame.
    const std::uint32_t per_hunk = chd->header().hunk_bytes / chd::kFrameBytes;
    const Status read = chd::read_bin_tracks(
        *chd, tracks, ctx.worker_threads(),
        [&](const chd::BinHunk& hunk) -> Status {
            raw_sha1.update(hunk.raw, hunk.raw_length);
            // From a CHD source the whole hunk is compared, subcode and padding too; a mismatch
            // names the frame, e.g. 8 frames per hunk, hunk 3, and the first byte that differs in
            // its third frame gives frame 26.
            if (source_chd) {
                // Every frame whole, subcode and pads too, as the source holds it.
                const std::uint32_t frames = hunk.raw_length / chd::kFrameBytes;
                expected.resize(hunk.raw_length);
                std::string error;
                if (!source_frames.read(hunk.index * per_hunk, frames, expected.data(), error)) return Status::failed(error);
                if (std::memcmp(expected.data(), hunk.raw, hunk.raw_length) != 0) {
                    const auto mismatch = std::mismatch(expected.begin(), expected.end(), hunk.raw);
                    difference = "frame " + std::to_string(hunk.index * per_hunk +
                                                           static_cast<std::uint64_t>(mismatch.first - expected.begin()) /
                                                               chd::kFrameBytes) +
                                 " differs from " + check.input_path;
                    return Status::failed(difference);
                }
                // The pieces only count bytes here, for progress and for the closing per-track
                // test.
                for (const chd::BinHunk::Piece& p : hunk.pieces) {
                    compared[p.track] += p.size;
                    done += p.size;
                }
                return (hunk.index + 1) % 64 != 0 && done != total ? Status::done()
                       : progress.show(done)                     ? Status::done()
                                                                 : Status::cancelled();
            }
            for (const chd::BinHunk::Piece& p : hunk.pieces) {
                const cdrom::Track& t = disc.tracks[p.track];
                // A track's file is opened only when the pieces move to another track, relying on
                // their coming in track order.
                if (p.track != source_track) {
                    source.emplace(File::open(t.file, File::Mode::Read));
                    if (!source->is_open()) return Status::failed(with_reason("Error opening " + t.file, last_open_error()));
                    source_track = p.track;
                }
                std::uint64_t& at = compared[p.track];
                // A piece that would run past the track's bytes fails before any read beyond them.
                if (at + p.size > t.bytes()) {
                    difference = "track " + std::to_string(t.number) + " runs past its " + std::to_string(t.frames) + " frames";
                    return Status::failed(difference);
                }
                expected.resize(p.size);
                if (!source->read_at(t.file_offset + at, expected.data(), p.size)) return Status::io(*source);
                if (std::memcmp(expected.data(), p.data, p.size) != 0) {
                    const auto mismatch = std::mismatch(expected.begin(), expected.end(), p.data);
                    // The byte offset within the track gives the frame: in a 2352-byte mode, a
                    // first difference at byte 5000 is frame 2.
                    const std::uint64_t byte = at + static_cast<std::uint64_t>(mismatch.first - expected.begin());
                    difference = "frame " + std::to_string(byte / cdrom::sector_bytes(t.mode)) + " of track " +
                                 std::to_string(t.number) + " differs from " + t.file;
                    return Status::failed(difference);
                }
                at += p.size;
                done += p.size;
            }
            // Progress every 64 hunks and at the very end, as in the CD CHD hashing pass.
            if ((hunk.index + 1) % 64 != 0 && done != total) return Status::done();
            return progress.show(done) ? Status::done() : Status::cancelled();
        },
        [&check](const ReadError& fault) { return read_error_text(fault, check.shown_path, ImageFormat::Chd); });
    // A cancel is checked first; a recorded difference is then reported in its own words rather
    // than through the status the read returns.
    if (read.kind() == Status::Kind::Cancelled) return {Status::cancelled()};
    if (!difference.empty()) return failed(difference);
    if (!read.ok()) return failed(read.text());
    // Every track must have been compared to its last byte; one that ends early is named with the
    // frames it reached, e.g. "ends after 900 of its 1000 frames".
    for (std::size_t k = 0; k < tracks.size(); ++k)
        if (compared[k] != disc.tracks[k].bytes())
            return failed("track " + std::to_string(disc.tracks[k].number) + " ends after " +
                          std::to_string(compared[k] / cdrom::sector_bytes(disc.tracks[k].mode)) + " of its " +
                          std::to_string(disc.tracks[k].frames) + " frames");
    std::string checked;
    // The SHA-1 over every hunk's raw bytes must match the one the CHD keeps.
    if (const ReadError fault = chd->check_decoded(raw_sha1.finish(), checked); !fault.ok())
        return failed(read_error_text(fault, check.shown_path, ImageFormat::Chd));
    ctx.log_line("Verified " + check.shown_path + ": the same " + std::to_string(tracks.size()) +
                 (tracks.size() == 1 ? " track" : " tracks") + " as " + check.input_path);
    // The verdict's second value is true for a CHD source, or for a cue or BIN source whose tracks
    // take up the whole of their files.
    return {Status::done(), source_chd != nullptr || tracks_fill_their_files(disc)};
}

}  // namespace

OutputVerdict verify_converted_output(ConversionContext& ctx, const OutputCheck& check) {
    // A CD CHD made of a disc's tracks is checked frame by frame; every other output by its
    // content.
    if (check.disc_frames) return verify_disc_frames(ctx, check);
    const std::string not_kept = "; " + check.shown_path + " was not kept";
    Opened input = open_content(check.input_path);
    if (!input.reader)
        return {Status::failed("Error verifying " + check.shown_path + ": " + input.error + not_kept)};
    std::string error;
    std::unique_ptr<ImageReader> output = open_output(check, error);
    if (!output) return {Status::failed("Error verifying " + check.shown_path + ": " + error + not_kept)};

    ctx.set_pane(Pane::Status, "Verifying " + file_name(check.shown_path) + ", please Wait");
    PassProgress progress(ctx, output->size());
    // The changes the conversion made on purpose (padding, added zero sectors, the volume's sector
    // count), which compare_content allows for.
    const ExpectedChanges changes{check.padded_bytes, check.added_zero_sectors, check.volume_sectors};
    const Comparison c =
        compare_content(*input.reader, *output, changes, [&](std::uint64_t done) { return progress.show(done); },
                        ctx.worker_threads());
    switch (c.result) {
        case Comparison::Result::Same: break;
        // A cancel returns without the not-kept note.
        case Comparison::Result::Cancelled: return {Status::cancelled()};
        case Comparison::Result::Failed:
            return {Status::failed("Error verifying " + check.shown_path + ": " + c.error + not_kept)};
        case Comparison::Result::Differ: {
            // The first differing sector, plus both sizes when they differ, e.g. " (the output has
            // 9 sectors, 10 expected)".
            std::string text = "Error verifying " + check.shown_path + ": sector " +
                               std::to_string(c.first_difference) + " differs from " + check.input_path;
            if (c.expected_size != c.actual_size)
                text += " (the output has " + sectors_text(c.actual_size) + ", " + sectors_text(c.expected_size) +
                        " expected)";
            return {Status::failed(text + not_kept)};
        }
    }
    // " with its postgap" is added when zero sectors were added on purpose.
    ctx.log_line("Verified " + check.shown_path + ": the same " + sectors_text(c.actual_size) + " as " +
                 check.input_path + (changes.added_zero_sectors != 0 ? " with its postgap" : ""));
    // The second value is false when the input is a BIN or a CD CHD, whose content is only a part
    // of the disc.
    return {Status::done(), !content_is_part_of_disc(*input.reader)};
}

// Any later converting command in this context runs verify_converted_output on its output.
void install_output_verifier(ConversionContext& ctx) { ctx.set_output_verifier(verify_converted_output); }

}  // namespace redisc
