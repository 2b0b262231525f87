// The CD layout of a CHD, as emulators and chdman's createcd/extractcd know
// it: 2448-byte frames (the 2352 bytes of a raw sector, then 96 bytes of
// subcode, zeros when the dump has none), one CHT2 metadata entry per track,
// each track's frames padded with zero frames to a multiple of 4, audio
// samples stored byte-swapped, a MODE1/2048 sector at the start of a zero
// frame. A track's frames are those of its file, an INDEX 00 pregap in the
// file included; a PREGAP or POSTGAP that is not in the file takes none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/disc.h"
#include "chd/format.h"
#include "chd/writer.h"
#include "compress/codec.h"
#include "compress/image_reader.h"
#include "platform/status.h"
#include "platform/file.h"

namespace redisc::chd {

class ChdReader;

inline constexpr std::uint32_t kCdHunkBytes = 8 * kFrameBytes;  // what createcd makes
inline const std::vector<std::uint32_t> kCdCodecs = {kCdLzma, kCdZlib, kCdFlac};

// The settings of the CD layout: hunks of `hunk_bytes` (0: 8 frames), the
// codecs of `codecs` ("cdlz,cdzl"; empty: cdlz, cdzl and cdfl). False with
// `error` saying why not.
bool cd_settings(std::uint32_t hunk_bytes, const std::string& codecs, bool best, WriterSettings& settings,
                 std::string& error);

// "MODE2_RAW": a track mode as the track metadata names it, and back
// (false for a type no cue sheet mode stands for).
const char* cd_type_name(cdrom::TrackMode mode);
bool cd_type_of(const std::string& name, cdrom::TrackMode& mode);

// The CHT2 entry of a track: its text with the NUL that ends it.
MetadataEntry track_metadata(const cdrom::Track& track);

// The frames of a disc in the order the CHD holds them, read from the
// tracks' files (or an archive's entries: open_source).
class DiscFrames {
public:
    // Opens every track's file and checks that it holds the track; false
    // with `error` naming the track and file.
    bool open(const cdrom::Disc& disc, std::string& error);
    // The frames of a CD CHD's tracks, whole (subcode included), decoded from
    // `chd` (which outlives this) in place of files: `disc` holds its tracks
    // in order.
    bool open_chd(ChdReader& chd, const cdrom::Disc& disc, std::string& error);
    // Frames of the CHD, the pads included.
    std::uint64_t frames() const { return frames_; }
    // Frames [first, first + count) as 2448-byte frames at `out`; false with
    // `error` saying what could not be read.
    bool read(std::uint64_t first, std::uint32_t count, std::uint8_t* out, std::string& error);

private:
    struct Span {
        std::uint64_t first;   // the span's first frame in the CHD
        std::uint32_t frames;  // frames from the file (the pads after them read as zeros)
        std::size_t file;
        std::uint64_t offset;  // of its first frame in the file
        std::uint32_t sector_bytes;
        bool audio;
    };
    // A frame of the CHD into `to`, through the one hunk kept decoded.
    bool chd_frame(std::uint64_t frame, std::uint8_t* to, std::string& error);

    std::vector<std::unique_ptr<ByteSource>> files_;
    std::vector<Span> spans_;
    ChdReader* chd_ = nullptr;  // spans' offsets are then its frames
    Decoders decoders_;
    StoredUnit stored_;
    std::vector<std::uint8_t> hunk_;
    std::uint64_t hunk_index_ = UINT64_MAX;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t frames_ = 0;
};

// A disc's frames as an image in units of whole hunks of `hunk_bytes`, the
// CHD's frame order (pads included, audio byte-swapped), for the writer of
// the CD layout; `chd` is the CD CHD the frames come from, kept open with
// them (none: the tracks' files).
class DiscReader final : public ImageReader {
public:
    DiscReader(std::unique_ptr<ByteSource> source, std::unique_ptr<ChdReader> chd, std::unique_ptr<DiscFrames> frames,
               std::uint32_t hunk_bytes);
    ~DiscReader() override;
    bool fetch(std::uint64_t j, StoredUnit& unit) override;

private:
    std::unique_ptr<ChdReader> chd_;
    std::unique_ptr<DiscFrames> frames_;
};

}  // namespace redisc::chd
