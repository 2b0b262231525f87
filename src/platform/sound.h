// The completion sound through the system's own player, where the window
// does not use Qt Multimedia (Windows: PlaySound of winmm).
#pragma once

#include <string>

namespace redisc {

enum class SoundStart { Started, CannotPlay, NoDevice };

// Starts a WAVE file (checked by check_wave_file first) without waiting for
// it to end, cutting off the one playing.
SoundStart play_wave_file(const std::string& path);
// Cuts off the sound playing, if any.
void stop_wave_file();

}  // namespace redisc
