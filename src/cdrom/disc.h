// A CD image as a cue sheet lays it out: tracks in order, each read from a
// span of frames of one BIN file. Cue sheets (Redump's one BIN per track,
// or one BIN for the whole disc), CD CHDs and the writers of both meet here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace redisc::cdrom {

inline constexpr std::uint32_t kFrameBytes = 2352;    // a raw sector, or 588 stereo samples of audio
inline constexpr std::uint32_t kSubcodeBytes = 96;    // the subchannels a CHD keeps beside each frame
inline constexpr std::uint32_t kFramesPerSecond = 75;

enum class TrackMode {
    Mode1_2048,  // MODE1/2048: the user data only
    Mode1_2352,  // MODE1/2352
    Mode2_2352,  // MODE2/2352: what PS2 CDs are dumped as
    Audio,       // AUDIO: 16-bit little-endian stereo samples
};

// Bytes of one frame of the track in its file.
constexpr std::uint32_t sector_bytes(TrackMode mode) { return mode == TrackMode::Mode1_2048 ? 2048 : kFrameBytes; }
constexpr bool is_data(TrackMode mode) { return mode != TrackMode::Audio; }
// "MODE2/2352": the mode as a cue sheet writes it.
constexpr std::string_view cue_mode_name(TrackMode mode) {
    switch (mode) {
        case TrackMode::Mode1_2048: return "MODE1/2048";
        case TrackMode::Mode1_2352: return "MODE1/2352";
        case TrackMode::Mode2_2352: return "MODE2/2352";
        case TrackMode::Audio: return "AUDIO";
    }
    return "";
}

struct Track {
    int number = 0;              // TRACK nn
    TrackMode mode = TrackMode::Mode2_2352;
    std::string file;            // the BIN holding the track, as a path (resolved against the cue's folder)
    std::uint64_t file_offset = 0;  // byte offset in `file` of the track's first frame there (INDEX 00, else 01)
    std::uint32_t frames = 0;       // frames of the track in `file`, its INDEX 00 pregap included
    std::uint32_t index0_frames = 0;  // of those, the frames before INDEX 01 (a pregap kept in the file)
    std::uint32_t pregap = 0;    // PREGAP: silence or empty frames not in the file
    std::uint32_t postgap = 0;   // POSTGAP: the same after the track
    int line = 0;                // the TRACK line of the cue sheet, for messages

    std::uint64_t bytes() const { return static_cast<std::uint64_t>(frames) * sector_bytes(mode); }
};

struct Disc {
    std::string cue_path;        // the cue sheet read (empty for a bare BIN)
    std::vector<Track> tracks;   // in order, numbered from 1

    // The first data track, or nullptr.
    const Track* first_data_track() const {
        for (const Track& t : tracks)
            if (is_data(t.mode)) return &t;
        return nullptr;
    }
};

// Where a data track's ISO sectors lie: the byte of a frame where its 2048
// bytes of user data begin (after the sync, header and, in Mode 2, the
// subheader), and the file offset of the frame at INDEX 01 (a pregap kept
// in the file holds no sectors of the image).
constexpr std::uint32_t user_data_offset(TrackMode mode) {
    return mode == TrackMode::Mode2_2352 ? 24 : mode == TrackMode::Mode1_2352 ? 16 : 0;
}
constexpr std::uint64_t index1_offset(const Track& track) {
    return track.file_offset + static_cast<std::uint64_t>(track.index0_frames) * sector_bytes(track.mode);
}

}  // namespace redisc::cdrom
