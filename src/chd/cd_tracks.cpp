/*
 * Turns a CD CHD's track entries into BIN tracks, a Disc or a cue sheet, and streams its decoded
 * hunks as BIN bytes. bin_tracks checks the entries and gives each a cdrom mode; disc_of_chd and
 * cue_text then build cdrom::Track lists from its output. bin_paths sets each BinTrack's `bin`
 * index, which cue_text reads, so it must run before cue_text. read_bin_tracks fetches and decodes
 * hunks on workers, rewrites each frame at its track's sector size, and hands every hunk, cut into
 * one piece per run of a track's frames, to `take`.
 */
#include "chd/cd_tracks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cdrom/cue.h"
#include "chd/cd_writer.h"
#include "compress/pipeline.h"

namespace redisc::chd {

namespace {

// The track of frame f (tracks.size(): a pad), for frames asked in order.
struct Cursor {
    const std::vector<BinTrack>& tracks;
    std::size_t k = 0;
    // Frames must come in rising order, since `k` only moves forward. With track 0 at frames 0 to
    // 9 and track 1 starting at frame 12, frame 10 moves `k` to 1, but 10 is before 12, so it is a
    // pad and the result is tracks.size().
    std::size_t of(std::uint64_t f) {
        while (k < tracks.size() && f >= tracks[k].track->first_frame + tracks[k].track->frames) ++k;
        return k < tracks.size() && f >= tracks[k].track->first_frame ? k : tracks.size();
    }
};

struct Job {
    StoredUnit unit;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> bin;
    std::vector<BinHunk::Piece> pieces;  // offsets into `bin` until handed over
    bool ok = false;
};

}  // namespace

bool bin_tracks(const ChdReader& reader, const std::string& input, std::vector<BinTrack>& out, std::string& error) {
    const Info& info = reader.info();
    std::uint64_t frames = 0;
    for (const Track& t : info.tracks) {
        BinTrack o{&t, cdrom::TrackMode::Mode2_2352, 0};
        if (!cd_type_of(t.type, o.mode)) {
            error = "Error: " + input + ": track " + std::to_string(t.number) + " is of type " + t.type +
                    ", which a BIN of MODE1/2048, MODE1/2352, MODE2/2352 or AUDIO tracks cannot hold";
            return false;
        }
        // Tracks must run 1, 2, 3 and so on without gaps and stay within 99, the most a cue sheet
        // numbers.
        if (t.number < 1 || t.number > 99 || (!out.empty() && t.number != out.back().track->number + 1)) {
            error = "Error: " + input + ": its tracks are not numbered 1, 2, 3... (track " + std::to_string(t.number) +
                    " after " + (out.empty() ? std::string("none") : std::to_string(out.back().track->number)) + ")";
            return false;
        }
        // A pregap kept in the file ('V' types) counts among the track's frames, so it cannot be
        // longer than they are.
        if (t.pregap_type.rfind('V', 0) == 0 && t.pregap > t.frames) {
            error = "Error: " + input + ": track " + std::to_string(t.number) + "'s pregap of " +
                    std::to_string(t.pregap) + " frames is longer than its " + std::to_string(t.frames) + " frames";
            return false;
        }
        // Each track is padded to a multiple of 4 frames in the CHD: 10 frames take 12.
        frames += (std::uint64_t{t.frames} + 3) / 4 * 4;
        out.push_back(o);
    }
    const std::uint64_t holds = reader.header().logical_bytes / kFrameBytes;
    // The padded sum must match the logical size exactly, with no part frame left over: 12 frames
    // need 28224 bytes.
    if (frames != holds || reader.header().logical_bytes % kFrameBytes != 0) {
        error = "Error: " + input + ": its track entries give " + std::to_string(frames) +
                " frames (each track padded to a multiple of 4), but it holds " + std::to_string(holds) +
                (reader.header().logical_bytes % kFrameBytes != 0 ? " and a part" : "");
        return false;
    }
    return true;
}

bool disc_of_chd(const ChdReader& reader, const std::string& input, cdrom::Disc& disc, std::string& error) {
    std::vector<BinTrack> tracks;
    if (!bin_tracks(reader, input, tracks, error)) return false;
    // Clears any earlier contents so that only this CHD's tracks remain.
    disc = {};
    disc.cue_path = input;
    for (const BinTrack& b : tracks) {
        const Track& t = *b.track;
        // Only tracks without subcode are accepted here; anything other than empty or "NONE"
        // fails.
        if (!t.subtype.empty() && t.subtype != "NONE") {
            error = "Error: " + input + ": track " + std::to_string(t.number) + " keeps subcode (" + t.subtype +
                    "), which a CD CHD written here does not";
            return false;
        }
        cdrom::Track c;
        c.number = t.number;
        c.mode = b.mode;
        c.file = input;
        c.frames = t.frames;
        // A 'V' pregap is in the track's frames (INDEX 00); any other is a PREGAP outside the
        // file.
        const bool in_file = t.pregap_type.rfind('V', 0) == 0;
        c.index0_frames = in_file ? t.pregap : 0;
        c.pregap = in_file ? 0 : t.pregap;
        c.postgap = t.postgap;
        disc.tracks.push_back(c);
    }
    return true;
}

std::vector<std::string> bin_paths(const std::string& stem, std::vector<BinTrack>& tracks, bool split) {
    std::vector<std::string> paths;
    // One BIN holds every track, so every `bin` index is 0.
    if (!split || tracks.size() < 2) {
        for (BinTrack& o : tracks) o.bin = 0;
        return {stem + ".bin"};
    }
    for (BinTrack& o : tracks) {
        char suffix[32];
        // Stem "Game" and track 3 give "Game (Track 03).bin"; `bin` is the track's own position in
        // `paths`.
        std::snprintf(suffix, sizeof suffix, " (Track %02d).bin", o.track->number);
        o.bin = paths.size();
        paths.push_back(stem + suffix);
    }
    return paths;
}

std::string cue_text(const std::vector<BinTrack>& tracks, const std::vector<std::string>& bin_names) {
    std::vector<cdrom::Track> sheet;
    for (const BinTrack& o : tracks) {
        const Track& t = *o.track;
        cdrom::Track& c = sheet.emplace_back();
        c.number = t.number;
        c.mode = o.mode;
        c.file = bin_names[o.bin];
        c.frames = t.frames;
        // A pregap of silence kept in the BIN ("V" of chdman's PREGAP types) is INDEX 00.
        const bool in_file = !t.pregap_type.empty() && t.pregap_type[0] == 'V' && t.pregap != 0;
        (in_file ? c.index0_frames : c.pregap) = t.pregap;
        c.postgap = t.postgap;
    }
    // LF: the sheets chd2bin has written all along, as extractcd writes them.
    return cdrom::cue_sheet(sheet, "\n");
}

Status read_bin_tracks(ChdReader& reader, const std::vector<BinTrack>& tracks, unsigned threads,
                       const std::function<Status(const BinHunk&)>& take,
                       const std::function<std::string(const ReadError&)>& fault_text) {
    const Header& h = reader.header();
    // Whole frames per hunk, used to turn a hunk's frame into a disc frame number.
    const std::uint32_t per_hunk = h.hunk_bytes / kFrameBytes;
    const std::vector<std::unique_ptr<Decoders>> owned = one_per_worker<Decoders>(threads);
    // Every worker's decompressor is set up before any hunk is read, so a failure stops the run
    // before output begins.
    for (const std::unique_ptr<Decoders>& codecs : owned)
        if (const CodecResult& setup = codecs->get(Method::Chd).setup(); !setup.ok())
            return Status::failed("Error: the decompressor could not start: " + setup.message);
    const std::vector<Decoders*> workers = pointers_to(owned);
    const std::size_t n = workers.size();
    BinHunk hunk;
    return run_units<Job>(
        h.hunk_count(), workers, batching_for(n, h.hunk_bytes, 5 * std::size_t{h.hunk_bytes}),
        [&reader](std::uint64_t j, Job& job) { job.ok = reader.fetch_hunk(j, job.unit); },
        [&tracks, per_hunk](Job& job, Decoders& codecs) {
            // A failed fetch leaves `ok` false, and the last stage reports it through fault_text.
            if (!job.ok) return;
            job.raw.resize(job.unit.unit_size);
            job.ok = ImageReader::decode(job.unit, codecs, job.raw.data());
            if (!job.ok) return;
            // Each frame at its track's sector size; audio back to the
            // little-endian samples of a BIN.
            job.bin.resize(job.unit.unit_size);
            job.pieces.clear();
            // A fresh Cursor for each hunk, because frames ascend only within one job.
            Cursor cursor{tracks};
            std::size_t at = 0;
            const std::uint32_t frames = job.unit.length / kFrameBytes;
            for (std::uint32_t i = 0; i < frames; ++i) {
                // Disc frame = hunk index × frames per hunk + i.
                const std::size_t k = cursor.of(job.unit.index * per_hunk + i);
                // Pad frames are dropped, so a hunk can yield fewer BIN bytes than its length.
                if (k == tracks.size()) continue;  // a pad frame
                const std::uint8_t* frame = job.raw.data() + std::size_t{i} * kFrameBytes;
                std::uint8_t* to = job.bin.data() + at;
                const std::uint32_t bytes = cdrom::sector_bytes(tracks[k].mode);
                if (tracks[k].mode == cdrom::TrackMode::Audio) {
                    // Swaps each byte pair of a sample, giving back the little-endian order a BIN
                    // holds.
                    for (std::uint32_t b = 0; b < bytes; b += 2) {
                        to[b] = frame[b + 1];
                        to[b + 1] = frame[b];
                    }
                } else {
                    std::memcpy(to, frame, bytes);
                }
                // Frames of one track next to each other form a single piece; `data` stays null
                // until the last stage points it into `bin`.
                if (!job.pieces.empty() && job.pieces.back().track == k)
                    job.pieces.back().size += bytes;
                else
                    job.pieces.push_back({k, nullptr, bytes});
                at += bytes;
            }
        },
        [&](std::uint64_t j, Job& job) -> Status {
            if (!job.ok) return Status::failed(fault_text(job.unit.error));
            // The one `hunk` is reused for every hunk, so `take` must not keep its pointers past
            // its call.
            hunk.index = j;
            hunk.raw = job.raw.data();
            hunk.raw_length = job.unit.length;
            hunk.pieces = job.pieces;
            std::size_t at = 0;
            // Turns the pieces' sizes into pointers: each starts where the previous one ended in
            // `job.bin`.
            for (BinHunk::Piece& p : hunk.pieces) {
                p.data = job.bin.data() + at;
                at += p.size;
            }
            return take(hunk);
        },
        reader.path());
}

}  // namespace redisc::chd
