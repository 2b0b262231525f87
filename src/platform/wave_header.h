// The header checks a completion sound must pass before it is handed to the
// sound system: a RIFF WAVE file with a plain format tag and a ".wav" name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace redisc {

enum class WaveCheck {
    Playable,      // worth handing to the sound system
    NoFile,        // missing, a folder, or unreadable
    NotSupported,  // not a RIFF WAVE, extensible format tag, or not ".wav"
};

// The first bytes of a file: "RIFF" at 0, "WAVEfmt " at 8, a format tag at 20
// other than the extensible one. Fewer than 22 bytes are no WAVE header.
bool is_supported_wave_header(const std::uint8_t* bytes, std::size_t size);

// The whole check of the file at `path` (the name exactly as given).
WaveCheck check_wave_file(const std::string& path);

}  // namespace redisc
