#include "platform/sound.h"

#include <windows.h>
#include <mmsystem.h>

#include "platform/native.h"

namespace redisc {

SoundStart play_wave_file(const std::string& path) {
    if (waveOutGetNumDevs() == 0) return SoundStart::NoDevice;
    // No default sound in place of a file that fails: the failure is reported.
    if (!PlaySoundW(wide_path(path).c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT))
        return SoundStart::CannotPlay;
    return SoundStart::Started;
}

void stop_wave_file() { PlaySoundW(nullptr, nullptr, 0); }

}  // namespace redisc
