/*
 * Plays the completion sound. play() checks the WAVE header first, then stops the previous sound
 * and starts the file, through the platform layer on Windows or a QSoundEffect elsewhere, and maps
 * each outcome to a SoundPlayer code. sound_note_message turns a non-zero code into a note
 * appended to the done message. write_builtin_sound copies the chime embedded in the Qt resources
 * to disk.
 */
#include "sound_player.h"

#include <QFile>
#include <QFileInfo>
#ifdef _WIN32
#include "platform/sound.h"
#else
#include <QAudioDevice>
#include <QEventLoop>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#endif

#include "platform/wave_header.h"

namespace {

// How long play() waits for the sound system to load a file before giving up.
constexpr int kLoadTimeoutMs = 3000;

}  // namespace

SoundPlayer::SoundPlayer() = default;
SoundPlayer::~SoundPlayer() = default;

int SoundPlayer::play(const QString& path) {
#ifdef _WIN32
    // The platform layer takes UTF-8 names on Windows.
    const std::string name = path.toStdString();
#else
    // QFile::encodeName gives the file system's local 8-bit encoding rather than UTF-8.
    const std::string name = QFile::encodeName(path).toStdString();
#endif
    switch (redisc::check_wave_file(name)) {
    case redisc::WaveCheck::NoFile:
        return NoFile;
    case redisc::WaveCheck::NotSupported:
        return NotSupported;
    case redisc::WaveCheck::Playable:
        break;
    }
    const QFileInfo info(path);
    // The previous sound is cut off only after the new file has passed the header check, so a
    // rejected file leaves it playing.
    stop();
#ifdef _WIN32
    switch (redisc::play_wave_file(info.absoluteFilePath().toStdString())) {
    case redisc::SoundStart::Started:
        return Started;
    case redisc::SoundStart::NoDevice:
        return NoDevice;
    case redisc::SoundStart::CannotPlay:
        return CannotPlay;
    }
    // Reached only when play_wave_file returns a value outside the three listed cases.
    return CannotPlay;
#else
    if (QMediaDevices::audioOutputs().isEmpty())
        return NoDevice;
    effect_ = std::make_unique<QSoundEffect>();
    QSoundEffect* effect = effect_.get();
    effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    if (effect->status() == QSoundEffect::Loading) {
        // Loading a local file takes milliseconds; the user's input waits meanwhile.
        QEventLoop loop;
        QObject::connect(effect, &QSoundEffect::statusChanged, &loop, [&] {
            if (effect->status() != QSoundEffect::Loading)
                loop.quit();
        });
        QTimer::singleShot(kLoadTimeoutMs, &loop, &QEventLoop::quit);
        // ExcludeUserInputEvents holds clicks and keys back while other events and timers still
        // run; the singleShot ends the wait after kLoadTimeoutMs if the status never leaves
        // Loading.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // The nested loop can run another play() or stop() that replaces or resets effect_, so the
    // pointer is checked before it is used; a swapped effect or any status other than Ready gives
    // CannotPlay.
    if (effect_.get() != effect || effect->status() != QSoundEffect::Ready) {
        stop();
        return CannotPlay;
    }
    effect->play();
    return Started;
#endif
}

void SoundPlayer::stop() {
#ifdef _WIN32
    redisc::stop_wave_file();
#else
    if (effect_) {
        effect_->stop();
        effect_.reset();
    }
#endif
}

QString sound_note_message(int code, const QString& done_message) {
    // Plain concatenation: nothing in the done message is a placeholder.
    const QString lead = QStringLiteral("\n[Sound Options >>Ignore An Error Occured Attempting to play sound<< ");
    switch (code) {
    case SoundPlayer::NoFile:
        return done_message + lead + QStringLiteral("or @No Sound Selected]");
    case SoundPlayer::NotSupported:
        return done_message + lead + QStringLiteral("This filetype is not supported !]");
    case SoundPlayer::CannotPlay:
        return done_message + lead + QStringLiteral("The sound system could not play the Wav file !]");
    case SoundPlayer::NoDevice:
        return done_message + lead + QStringLiteral("No sound device was found !]");
    default:
        return done_message;
    }
}

bool write_builtin_sound(const QString& sound_folder) {
    QFile resource(QStringLiteral(":/sound/Success.wav"));
    if (!resource.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = resource.readAll();
    QFile out(sound_folder + QStringLiteral("Success.wav"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Success needs every byte written, a successful flush, and no error left after close.
    const bool written = out.write(data) == data.size() && out.flush();
    out.close();
    return written && out.error() == QFileDevice::NoError;
}
