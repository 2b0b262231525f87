/*
 * Sets up the CD layout for the CHD writer and supplies a disc's frames in the order that layout
 * stores them. DiscFrames turns each track into a Span, a run of CHD frames kept sorted by first
 * frame. The frames come either from the track's file (open) or from the frames of an existing CD
 * CHD (open_chd, which sets chd_ so read goes through one cached decoded hunk). One of the two
 * opens must run before read or frames. DiscReader owns a DiscFrames, and the ChdReader it may
 * read from, and serves whole hunks of frames to the writer through fetch.
 */
#include "chd/cd_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "chd/reader.h"

namespace redisc::chd {

bool cd_settings(std::uint32_t hunk_bytes, const std::string& codecs, bool best, WriterSettings& settings,
                 std::string& error) {
    // The defaults go in first. An empty `codecs` keeps kCdCodecs; any other string replaces them
    // through parse_codecs.
    settings.unit_bytes = kFrameBytes;
    settings.hunk_bytes = hunk_bytes != 0 ? hunk_bytes : kCdHunkBytes;
    settings.codecs = kCdCodecs;
    settings.best = best;
    if (!valid_hunk_bytes(settings.hunk_bytes, error, kFrameBytes)) return false;
    return codecs.empty() || parse_codecs(codecs, settings.codecs, error, true);
}

const char* cd_type_name(cdrom::TrackMode mode) {
    switch (mode) {
        case cdrom::TrackMode::Mode1_2048: return "MODE1";
        case cdrom::TrackMode::Mode1_2352: return "MODE1_RAW";
        case cdrom::TrackMode::Mode2_2352: return "MODE2_RAW";
        case cdrom::TrackMode::Audio: return "AUDIO";
    }
    // Reached only for a value outside the four modes. None of the four names is empty, so
    // cd_type_of never maps this back.
    return "";
}

// Inverse of cd_type_name, trying each of the four modes in turn. `mode` is left untouched when no
// name matches, as for "MODE2/2336".
bool cd_type_of(const std::string& name, cdrom::TrackMode& mode) {
    for (const cdrom::TrackMode m : {cdrom::TrackMode::Mode1_2048, cdrom::TrackMode::Mode1_2352,
                                     cdrom::TrackMode::Mode2_2352, cdrom::TrackMode::Audio})
        if (name == cd_type_name(m)) {
            mode = m;
            return true;
        }
    return false;
}

MetadataEntry track_metadata(const cdrom::Track& track) {
    // A pregap in the file (INDEX 00) is data of the track's own type, "V"
    // in front; one that is not (PREGAP) holds nothing and keeps the default.
    const std::string type = cd_type_name(track.mode);
    const bool in_file = track.index0_frames != 0;
    // Example: an AUDIO track 2 of 5000 frames with a 150-frame INDEX 00 in the file gives
    // "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:5000 PREGAP:150 PGTYPE:VAUDIO PGSUB:NONE POSTGAP:0".
    // With a PREGAP of 150 instead, it gives "PREGAP:150 PGTYPE:MODE1".
    const std::string text = "TRACK:" + std::to_string(track.number) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" +
                             std::to_string(track.frames) +
                             " PREGAP:" + std::to_string(in_file ? track.index0_frames : track.pregap) +
                             " PGTYPE:" + (in_file ? "V" + type : std::string("MODE1")) +
                             " PGSUB:NONE POSTGAP:" + std::to_string(track.postgap);
    MetadataEntry e;
    e.tag = kCdTrack2Tag;
    e.flags = kMetaChecksum;
    e.data.assign(text.begin(), text.end());
    e.data.push_back(0);
    return e;
}

// ---------------------------------------------------------------------------
// Frames

bool DiscFrames::open(const cdrom::Disc& disc, std::string& error) {
    // All state is reset so a DiscFrames can be opened again. `opened` maps each file name to its
    // index in files_, so tracks that share one BIN open it once and share its size.
    files_.clear();
    spans_.clear();
    frames_ = 0;
    std::map<std::string, std::size_t> opened;
    std::vector<std::uint64_t> sizes;
    for (const cdrom::Track& t : disc.tracks) {
        auto [at, added] = opened.try_emplace(t.file, files_.size());
        if (added) {
            std::string reason;
            std::unique_ptr<ByteSource> f = open_source(t.file, reason);
            if (!f) {
                error = "Error opening " + t.file + ": " + reason;
                return false;
            }
            sizes.push_back(f->size());
            files_.push_back(std::move(f));
        }
        const std::size_t file = at->second;
        const std::uint64_t end = t.file_offset + t.bytes();
        if (end > sizes[file]) {
            error = "Error: track " + std::to_string(t.number) + " needs " + std::to_string(end) + " bytes of " +
                    t.file + ", which holds " + std::to_string(sizes[file]);
            return false;
        }
        spans_.push_back({frames_, t.frames, file, t.file_offset, cdrom::sector_bytes(t.mode),
                          t.mode == cdrom::TrackMode::Audio});
        // Each track starts on a multiple of 4 frames in the CHD: 1001 frames take 1004. The 3 pad
        // frames belong to no span, so read leaves them zero.
        frames_ += (std::uint64_t{t.frames} + 3) / 4 * 4;
    }
    if (frames_ == 0) {
        error = "Error: " + (disc.cue_path.empty() ? std::string("the disc") : disc.cue_path) + " holds no frames";
        return false;
    }
    return true;
}

bool DiscFrames::open_chd(ChdReader& chd, const cdrom::Disc& disc, std::string& error) {
    files_.clear();
    spans_.clear();
    frames_ = 0;
    // hunk_index_ at UINT64_MAX means no hunk is cached, so the first chd_frame decodes one.
    chd_ = &chd;
    hunk_index_ = UINT64_MAX;
    const std::vector<Track>& tracks = chd.info().tracks;
    // Tracks are paired by position, so `disc` must list the CHD's tracks in the CHD's order.
    if (tracks.size() != disc.tracks.size()) {
        error = "Error: " + chd.path() + ": its tracks are not those of the disc";
        return false;
    }
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const cdrom::Track& t = disc.tracks[k];
        // The offset is the track's first frame in the source CHD, and the span reads whole
        // 2448-byte frames. audio is false because that CHD's audio is already byte-swapped.
        spans_.push_back({frames_, t.frames, 0, tracks[k].first_frame, kFrameBytes, false});
        frames_ += (std::uint64_t{t.frames} + 3) / 4 * 4;
    }
    if (frames_ == 0) {
        error = "Error: " + chd.path() + " holds no frames";
        return false;
    }
    return true;
}

bool DiscFrames::chd_frame(std::uint64_t frame, std::uint8_t* to, std::string& error) {
    const std::uint32_t hunk_bytes = chd_->header().hunk_bytes;
    const std::uint64_t per_hunk = hunk_bytes / kFrameBytes;
    // Example: 19584-byte hunks give per_hunk 8, so frame 21 is frame 5 of hunk 2.
    const std::uint64_t h = frame / per_hunk;
    if (h != hunk_index_) {
        // Cleared before decoding, so a failed fetch or decode leaves no hunk marked as cached
        // over a partly written hunk_.
        hunk_index_ = UINT64_MAX;
        hunk_.resize(hunk_bytes);
        if (!chd_->fetch_hunk(h, stored_) || !ImageReader::decode(stored_, decoders_, hunk_.data())) {
            error = "Error reading " + chd_->path() + ": hunk " + std::to_string(h) +
                    (stored_.error.text.empty() ? std::string(" cannot be read") : ": " + stored_.error.text);
            return false;
        }
        hunk_index_ = h;
    }
    std::memcpy(to, hunk_.data() + (frame - h * per_hunk) * kFrameBytes, kFrameBytes);
    return true;
}

bool DiscFrames::read(std::uint64_t first, std::uint32_t count, std::uint8_t* out, std::string& error) {
    // Zeroed first because pad frames are skipped. Also, a 2048- or 2352-byte sector fills only
    // the start of its 2448-byte frame, so the rest, subcode included, reads as zeros.
    std::memset(out, 0, std::size_t{count} * kFrameBytes);
    // The span holding `first`: the last that starts at or before it.
    auto span = std::upper_bound(spans_.begin(), spans_.end(), first,
                                 [](std::uint64_t f, const Span& s) { return f < s.first; });
    // The first span starts at frame 0, so stepping back from upper_bound lands on the span
    // holding `first`, or on the one before the pad it falls in.
    if (span != spans_.begin()) --span;
    std::uint64_t f = first;
    const std::uint64_t end = first + count;
    for (; span != spans_.end() && f < end; ++span) {
        if (f < span->first) f = span->first;
        const std::uint64_t stop = std::min<std::uint64_t>(end, span->first + span->frames);
        if (f >= stop) continue;  // a pad
        const std::uint32_t n = static_cast<std::uint32_t>(stop - f);
        if (chd_ != nullptr) {
            // The CHD's frames as they are: audio already in its order.
            for (std::uint32_t i = 0; i < n; ++i)
                if (!chd_frame(span->offset + (f - span->first) + i, out + (f - first + i) * kFrameBytes, error))
                    return false;
            f = stop;
            continue;
        }
        const std::size_t bytes = std::size_t{n} * span->sector_bytes;
        if (buffer_.size() < bytes) buffer_.resize(bytes);
        if (!read_exact(*files_[span->file], span->offset + (f - span->first) * span->sector_bytes, buffer_.data(),
                        bytes, error))
            return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* from = buffer_.data() + std::size_t{i} * span->sector_bytes;
            std::uint8_t* to = out + (f - first + i) * kFrameBytes;
            if (span->audio) {
                // The CHD keeps audio samples big-endian.
                for (std::uint32_t b = 0; b < kSectorBytes; b += 2) {
                    to[b] = from[b + 1];
                    to[b + 1] = from[b];
                }
            } else {
                // Only sector_bytes are copied, so a MODE1/2048 sector sits at the start of an
                // otherwise zero frame.
                std::memcpy(to, from, span->sector_bytes);
            }
        }
        f = stop;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The frames as units of hunks

DiscReader::DiscReader(std::unique_ptr<ByteSource> source, std::unique_ptr<ChdReader> chd,
                       std::unique_ptr<DiscFrames> frames, std::uint32_t hunk_bytes)
    : ImageReader(ImageFormat::Bin, std::move(source), frames->frames() * kFrameBytes, hunk_bytes),
      chd_(std::move(chd)),
      frames_(std::move(frames)) {}

DiscReader::~DiscReader() = default;

bool DiscReader::fetch(std::uint64_t j, StoredUnit& unit) {
    begin_unit(j, unit);
    // A short last hunk: the packer pads it with zeros.
    unit.data.resize(unit_size());
    std::string error;
    // Hunk j starts at frame j × (unit_size / 2448); with 8-frame hunks, hunk 3 starts at frame
    // 24.
    if (!frames_->read(j * (unit_size() / kFrameBytes), unit.length / kFrameBytes, unit.data.data(), error)) {
        unit.error.kind = ReadError::Kind::Io;
        unit.error.text = error;
        return false;
    }
    unit.stored = unit.length;
    return true;
}

}  // namespace redisc::chd
