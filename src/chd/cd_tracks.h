// A CD CHD's tracks as the BINs of chdman's extractcd hold them: each frame
// at its track's sector size (2048 bytes of a MODE1/2048 track, 2352 of the
// others), audio swapped back to little-endian samples, the pad frames that
// round each track up to 4 frames left out. chd2bin writes these bytes and
// verify hashes them; both decode through read_bin_tracks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cdrom/disc.h"
#include "chd/reader.h"
#include "compress/image_reader.h"
#include "platform/status.h"

namespace redisc::chd {

struct BinTrack {
    const Track* track = nullptr;
    cdrom::TrackMode mode = cdrom::TrackMode::Mode2_2352;
    std::size_t bin = 0;  // which BIN holds it

    std::uint64_t bytes() const { return std::uint64_t{track->frames} * cdrom::sector_bytes(mode); }
};

// The tracks of a CD CHD, checked against its frames: false with `error`
// (naming `input`) when a track is of a type no cue sheet mode stands for,
// the tracks are not numbered 1, 2, 3..., a pregap in the file is longer
// than its track, or the frames do not add up to the CHD's logical size.
bool bin_tracks(const ChdReader& reader, const std::string& input, std::vector<BinTrack>& out, std::string& error);

// The disc of a CD CHD as a cue sheet would lay it out, each track's file
// the CHD itself (`input`), for a CD CHD made of it: bin_tracks' checks, and
// no subcode (a CHD we write keeps none). False with `error`.
bool disc_of_chd(const ChdReader& reader, const std::string& input, cdrom::Disc& disc, std::string& error);

// The paths of the BINs named after `stem` (a path without extension):
// `stem.bin` for the whole disc, or with `split` and more than one track
// `stem (Track NN).bin` for each, as Redump names them. Sets each track's
// `bin`.
std::vector<std::string> bin_paths(const std::string& stem, std::vector<BinTrack>& tracks, bool split);

// The cue sheet of the tracks in the BINs named `bin_names`: FILE lines where
// the BIN changes, a pregap in the file as INDEX 00, one outside it as PREGAP.
std::string cue_text(const std::vector<BinTrack>& tracks, const std::vector<std::string>& bin_names);

// A hunk decoded: its logical bytes as the CHD holds them (what the raw
// SHA-1 covers), and its frames as the tracks' BINs hold them, one piece
// per run of frames of a track.
struct BinHunk {
    struct Piece {
        std::size_t track;  // index into the tracks
        const std::uint8_t* data;
        std::size_t size;
    };
    std::uint64_t index = 0;
    const std::uint8_t* raw = nullptr;
    std::uint32_t raw_length = 0;
    std::vector<Piece> pieces;
};

// Hunk `index` of the CHD of `tracks`, decoded (`length` bytes at `raw`),
// as the BINs hold its frames: their bytes in `bin` and one piece per run of
// frames of a track (data pointing into `bin`).
void bin_pieces(const std::vector<BinTrack>& tracks, std::uint32_t hunk_bytes, std::uint64_t index,
                const std::uint8_t* raw, std::uint32_t length, std::vector<std::uint8_t>& bin,
                std::vector<BinHunk::Piece>& pieces);

// A CD CHD's hunks as an image's units, the frames whole (`chd` outlives it).
class HunkReader final : public ImageReader {
public:
    explicit HunkReader(ChdReader& chd);
    bool fetch(std::uint64_t j, StoredUnit& unit) override { return chd_.fetch_hunk(j, unit); }
    ChdReader& chd() { return chd_; }

private:
    ChdReader& chd_;
};

// Decodes every hunk of `reader` on `threads` workers (each hunk's CRC-16
// checked) and hands each to `take` on the caller's thread, in order. A
// status from `take` other than done ends the run with it; a hunk that
// cannot be read or decoded ends it with failed(fault_text(its error)).
Status read_bin_tracks(ChdReader& reader, const std::vector<BinTrack>& tracks, unsigned threads,
                       const std::function<Status(const BinHunk&)>& take,
                       const std::function<std::string(const ReadError&)>& fault_text);

}  // namespace redisc::chd
