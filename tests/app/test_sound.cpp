// The completion sound: header checks and codes, the notes added to the done
// message, and the built-in chime written beside the program.
#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>

#include "app/converter_app.h"
#include "app/sound_player.h"

namespace {

// A real 16-bit PCM WAVE file (a short tone) with the given format tag.
QByteArray wave_file(quint16 format_tag, const QByteArray& riff = "RIFF", const QByteArray& wave_fmt = "WAVEfmt ") {
    // The tone is 2205 samples at 22050 Hz, a tenth of a second, each computed as 8000·sin(0.2·i),
    // so it peaks near 8000.
    const quint32 rate = 22050;
    QByteArray samples;
    for (int i = 0; i < 2205; ++i) {
        const qint16 v = qint16(8000 * std::sin(i * 0.2));
        // Each 16-bit sample goes out low byte first, as WAVE stores it.
        samples.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    }
    // Both helpers emit little-endian bytes; u32 writes its low half first, so u32(16) gives 10 00
    // 00 00.
    auto u16 = [](quint16 v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); };
    auto u32 = [&](quint32 v) { return u16(quint16(v & 0xFFFF)) + u16(quint16(v >> 16)); };
    // The RIFF size counts everything after its own eight bytes: 4 for WAVE, 24 for the fmt chunk
    // and 8 for the data header make 36, plus 4410 sample bytes gives 4446. The riff and wave_fmt
    // arguments let a row spoil just one of these markers.
    QByteArray out = riff + u32(36 + samples.size()) + wave_fmt;
    // The fmt chunk describes mono 16-bit audio: byte rate 22050·2 = 44100 and block align 2. Only
    // the format tag varies from row to row.
    out += u32(16) + u16(format_tag) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    out += "data" + u32(quint32(samples.size())) + samples;
    return out;
}

bool write(const QString& path, const QByteArray& data) {
    QFile f(path);
    // The write succeeds only when the file opens and every byte is written; Truncate drops any
    // longer old content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// What a good file gives here: started, or no device where no audio output exists.
int good_code() {
    // The enum values are turned into the int the data table stores.
    return QMediaDevices::audioOutputs().isEmpty() ? SoundPlayer::NoDevice : SoundPlayer::Started;
}

}  // namespace

class TestSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { redisc::init_app_resources(); }

    void play_codes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");  // empty: make a folder of that name; "-": nothing
        QTest::addColumn<int>("code");
        const QByteArray pcm = wave_file(1);
        QTest::newRow("good") << "chime.wav" << pcm << good_code();
        QTest::newRow("upper-case extension") << "CHIME.WAV" << pcm << good_code();
        // Every row but the first two changes one thing from the good file, so the code comes from
        // that one change alone.
        QTest::newRow("extensible tag") << "ext.wav" << wave_file(0xFFFE) << int(SoundPlayer::NotSupported);
        QTest::newRow("not RIFF") << "rifx.wav" << wave_file(1, "RIFX") << int(SoundPlayer::NotSupported);
        QTest::newRow("fmt without blank") << "fmt.wav" << wave_file(1, "RIFF", "WAVEfmt_") << int(SoundPlayer::NotSupported);
        // The explicit length keeps the four zero bytes; without it the array would stop at the
        // first NUL.
        QTest::newRow("too short") << "short.wav" << QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) << int(SoundPlayer::NotSupported);
        QTest::newRow("wrong extension") << "song.wavx" << pcm << int(SoundPlayer::NotSupported);
        QTest::newRow("no extension") << "song" << pcm << int(SoundPlayer::NotSupported);
        // A folder with a .wav name exists but is not a file, and it gives the same code as a
        // missing path.
        QTest::newRow("folder") << "[dir].wav" << QByteArray() << int(SoundPlayer::NoFile);
        QTest::newRow("missing") << "missing.wav" << QByteArray("-") << int(SoundPlayer::NoFile);
    }

    void play_codes() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, code);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(name);
        // The empty check must come first, because only non-empty content is compared with "-".
        if (content.isEmpty())
            QVERIFY(QDir(dir.path()).mkdir(name));
        else if (content != "-")
            QVERIFY(write(path, content));
        SoundPlayer player;
        QCOMPARE(player.play(path), code);
        player.stop();
        player.stop();  // stopping twice, or with nothing playing, is harmless
    }

    void notes_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString lead = "Compression iso2cso Done !\n[Sound Options >>Ignore An Error Occured Attempting to play sound<< ";
        // Code 0 leaves the message as it is; every other code appends its note after a line
        // break.
        QTest::newRow("0") << 0 << "Compression iso2cso Done !";
        QTest::newRow("2") << 2 << lead + "or @No Sound Selected]";
        QTest::newRow("50123") << 50123 << lead + "This filetype is not supported !]";
        QTest::newRow("50124") << 50124 << lead + "The sound system could not play the Wav file !]";
        QTest::newRow("no device") << int(SoundPlayer::NoDevice) << lead + "No sound device was found !]";
    }

    void notes() {
        QFETCH(int, code);
        QFETCH(QString, message);
        QCOMPARE(sound_note_message(code, "Compression iso2cso Done !"), message);
    }

    void note_keeps_message_plain() {
        // The %1 and %s placeholders must come out untouched, so the message is joined as plain
        // text and not used as a format.
        QCOMPARE(sound_note_message(2, "100% %1 %s"),
                 QString("100% %1 %s\n[Sound Options >>Ignore An Error Occured Attempting to play sound<< or @No Sound Selected]"));
    }

    void builtin_sound_is_a_short_pcm_wave() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.path() + QDir::separator();
        const QString path = folder + "Success.wav";
        // A longer file already sits at the target, so the exact comparison below proves it is
        // fully replaced.
        QVERIFY(write(path, "an older file that must be replaced, longer than nothing at all"));
        QVERIFY(write_builtin_sound(folder));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QFile resource(":/sound/Success.wav");
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(data, resource.readAll());

        QVERIFY(data.size() > 44);
        QCOMPARE(data.left(4), QByteArray("RIFF"));
        // The RIFF size must equal the file size minus 8.
        QCOMPARE(qFromLittleEndian<quint32>(data.constData() + 4), quint32(data.size() - 8));
        QCOMPARE(data.mid(8, 8), QByteArray("WAVEfmt "));
        // The offsets are those of the 44-byte header: tag at 20, byte rate at 28, bits at 34, the
        // data marker at 36 and its size at 40.
        QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 20), quint16(1));  // PCM
        QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 34), quint16(16));  // bits a sample
        const quint32 byte_rate = qFromLittleEndian<quint32>(data.constData() + 28);
        QCOMPARE(data.mid(36, 4), QByteArray("data"));
        const quint32 data_size = qFromLittleEndian<quint32>(data.constData() + 40);
        // The data chunk must run exactly to the end of the file.
        QCOMPARE(qint64(data_size) + 44, qint64(data.size()));
        // The length is data bytes over byte rate; for example, 44100 bytes at 44100 bytes per
        // second is 1.0 s.
        const double seconds = double(data_size) / byte_rate;
        QVERIFY2(seconds >= 0.5 && seconds <= 2.0, qPrintable(QString::number(seconds)));
        QVERIFY(data.size() < 200 * 1024);
        // Not silence: the chime reaches a clear level.
        int peak = 0;
        // The loop steps two bytes per 16-bit sample, and i + 1 < size stops before a lone
        // trailing byte.
        for (quint32 i = 44; i + 1 < quint32(data.size()); i += 2)
            peak = std::max(peak, std::abs(int(qFromLittleEndian<qint16>(data.constData() + i))));
        QVERIFY(peak > 8000);

        SoundPlayer player;
        QCOMPARE(player.play(path), good_code());
    }

    void builtin_sound_unwritable() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A folder where the file would go: the write must fail and say so.
        QVERIFY(QDir(dir.path()).mkdir("Success.wav"));
        QVERIFY(!write_builtin_sound(dir.path() + QDir::separator()));
        // A folder that does not exist is not created, so the write fails there as well.
        QVERIFY(!write_builtin_sound(dir.path() + "/no/such/folder/"));
    }
};

QTEST_MAIN(TestSound)
#include "test_sound.moc"
