#include "sound_player.h"

#include <QAudioDevice>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace {

// How long play() waits for the sound system to load a file before giving up.
constexpr int kLoadTimeoutMs = 3000;

bool read_at(QFile& file, qint64 offset, char* buffer, qint64 size) {
    return file.seek(offset) && file.read(buffer, size) == size;
}

}  // namespace

SoundPlayer::SoundPlayer() = default;
SoundPlayer::~SoundPlayer() = default;

int SoundPlayer::play(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return NoFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return NoFile;

    // RIFF at 0, "WAVEfmt " at 8, the format tag at 20. A file too short to
    // hold them is no WAVE file either.
    char riff[4];
    char wave_fmt[8];
    char tag[2];
    const bool complete = read_at(file, 0, riff, 4) && read_at(file, 8, wave_fmt, 8) && read_at(file, 20, tag, 2);
    file.close();
    if (!complete || QByteArray(riff, 4) != "RIFF" || QByteArray(wave_fmt, 8) != "WAVEfmt ")
        return NotSupported;
    const unsigned format_tag = unsigned(static_cast<unsigned char>(tag[0])) |
                                unsigned(static_cast<unsigned char>(tag[1])) << 8;
    if (format_tag == 0xFFFE)
        return NotSupported;

    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || name.mid(dot).compare(QLatin1String(".wav"), Qt::CaseInsensitive) != 0)
        return NotSupported;

    stop();
    if (QMediaDevices::audioOutputs().isEmpty())
        return CannotPlay;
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
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (effect_.get() != effect || effect->status() != QSoundEffect::Ready) {
        stop();
        return CannotPlay;
    }
    effect->play();
    return Started;
}

void SoundPlayer::stop() {
    if (effect_) {
        effect_->stop();
        effect_.reset();
    }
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
        return done_message + lead + QStringLiteral("Windows could not play the Wav file !]");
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
    const bool written = out.write(data) == data.size() && out.flush();
    out.close();
    return written && out.error() == QFileDevice::NoError;
}
