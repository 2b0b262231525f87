// The completion sound: header checks of a WAVE file, asynchronous playing
// through Qt Multimedia, the note added to the done message when a sound
// cannot play, and the built-in chime written beside the program.
#pragma once

#include <QString>

#include <memory>

class QSoundEffect;

class SoundPlayer {
public:
    enum Code : int {
        Started = 0,
        NoFile = 2,             // missing, a folder, or unreadable
        NotSupported = 50123,  // not a RIFF WAVE, extensible format tag, or not ".wav"
        CannotPlay = 50124,    // the sound system refused the file
        NoDevice = 50125,      // the machine has no audio output device
    };

    SoundPlayer();
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    // Checks the file and starts it without waiting for it to end; returns a code
    // above. Stops the sound this player started before. Needs a Qt application
    // object. On a machine without an audio output device (a server, the offscreen
    // test platform) a good file gives NoDevice: nothing would be heard.
    int play(const QString& path);
    // Cuts off the sound this player started, if it still plays.
    void stop();

private:
#ifndef _WIN32
    std::unique_ptr<QSoundEffect> effect_;
#endif
};

// The done message with the note for a play() code (0 leaves it unchanged).
QString sound_note_message(int code, const QString& done_message);

// Writes the embedded chime as sound_folder + "Success.wav" (sound_folder ends
// with a separator), replacing a file of that name. False when it cannot be written.
bool write_builtin_sound(const QString& sound_folder);
