// The main window driven as a user would: start-up state, browse and drop,
// every command from its button, the options, the menus and the ways out.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStorageInfo>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <functional>

#include "app/about_dialog.h"
#include "app/busy_animation.h"
#include "app/converter_app.h"
#include "app/dialog_service.h"
#include "app/main_dialog.h"
#include "app/off_thread.h"
#include "app/path_field.h"
#include "app/progress_bar_wnd.h"
#include "app/window_effects.h"
#include "commands/command_table.h"
#include "platform/stop_check.h"
#include "support/recording_view.h"
#include "window_fixtures.h"

using namespace redisc;
using namespace redisc::testing;

namespace {

// Reads a pane's label straight from the status bar by its object name, pane_ plus the name;
// unlike pane_text this is the text as drawn, which for FILE may be cut in the middle (see
// long_paths_stay_readable).
QString raw_pane(MainDialog& dialog, const char* name) {
    return dialog.status_bar()->findChild<QLabel*>(QString("pane_") + name)->text();
}

// The lines a done message names its outputs with, one per file of `dir`.
QString output_lines(const QString& dir, const QStringList& files) {
    // An empty list gives an empty string, so a done message that names no file compares with its
    // done text alone, as the check-postgap row does.
    QString lines;
    for (const QString& file : files) lines += "\nOutput: " + dir + "/" + file;
    return lines;
}

// The width a pane leaves for its text inside its edge.
int pane_room(MainDialog& dialog, Pane pane) {
    // The label's contents width less its margin on both sides; start_up_state expects 250, 100
    // and 165 here, and a cut path must fit inside it.
    const QLabel* label = dialog.pane_label(pane);
    return label->contentsRect().width() - 2 * label->margin();
}

}  // namespace

// Each slot opens its own window through open_window, the scripted dialogs answering every
// question it asks and recording what it asked; init clears settings and makes a fresh program
// folder before each slot, and cleanup destroys the window after it.
class MainDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString program_;
    // The queued answers the window's dialogs take in turn and the records of each question,
    // message and filter; a new set comes with each open_window.
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<MainDialog> dialog_;
    // Counts the calls of the window's exit_process hook; the tests read it after Exit, Esc and
    // the close box in place of the process ending.
    int exits_ = 0;
    // Set on each exit to whether a command was still running at that moment; ways_out and
    // asked_before_stopping require it false.
    bool exit_during_command_ = false;

    // Replaces any earlier window and dialog script, so a slot that calls it more than once
    // (ways_out) gets a new window each time, with the splash off.
    MainDialog& open_window() {
        dialogs_ = std::make_unique<ScriptedDialogs>();
        MainDialog::Options options;
        options.dialogs = dialogs_.get();
        options.program_folder = program_;
        options.splash = false;
        // The hook reads dialog_ when the exit happens, not when the window is made.
        options.exit_process = [this] {
            ++exits_;
            exit_during_command_ = dialog_->command_running();
        };
        dialog_ = std::make_unique<MainDialog>(options);
        dialog_->show();
        return *dialog_;
    }

    // A fresh folder under the test's work folder.
    QString folder(const QString& name) {
        // Removed first, so repeated data rows and reruns in the shared work_ folder start from an
        // empty folder.
        const QString path = work_.path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    // `completed`: PERCENT reads "0%"; a command that failed before it
    // showed any progress leaves it empty.
    void expect_resting(MainDialog& dialog, bool completed = true) {
        QVERIFY(dialog.control(DialogId::Browse)->isEnabled());
        QCOMPARE(enabled_commands(dialog), QList<int>{});
        QCOMPARE(dialog.pane_text(Pane::Percent), completed ? QString("0%") : QString());
        QVERIFY(dialog.acceptDrops());
        // No bar is left: the command has ended its progress.
        QVERIFY(!dialog.progress_bar());
        QVERIFY(dialog.busy_animation()->isHidden());
    }

    // Clicks the command button `id`; `during` runs once from the window's
    // event loop, as soon as the command shows progress.
    void run_during(MainDialog& dialog, DialogId id, const std::function<void()>& during) {
        // A 1 ms timer fires from the event loop that keeps turning while the clicked command
        // runs; `done` makes `during` run once, at the first PERCENT that is neither empty nor 0%.
        bool done = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const QString percent = raw_pane(dialog, "PERCENT");
            if (done || !dialog.command_running() || percent.isEmpty() || percent == "0%") return;
            done = true;
            during();
        });
        timer.start(1);
        // The click returns only once the command has ended, so the timer's checks all fall inside
        // the run.
        button(dialog, id)->click();
        timer.stop();
        // A command too quick to show any percent fails the slot, so `during` is never silently
        // skipped.
        QVERIFY2(done, "the command ended before it showed progress");
    }

private slots:
    void init() {
        // Settings such as LastDir are cleared so nothing saved by one slot reaches the next.
        QSettings().clear();
        // The current folder starts at the work folder; opening the window moves it to the program
        // folder, which start_up_state checks.
        QDir::setCurrent(work_.path());
        program_ = folder("program");
        exits_ = 0;
        exit_during_command_ = false;
    }
    void cleanup() { dialog_.reset(); }

    // The window as it opens: empty panes, no command enabled, the program folder in the folder
    // field with a trailing slash, the sound list, the option defaults, the layout in dialog units
    // and the tool tips.
    void start_up_state() {
        MainDialog& dialog = open_window();
        QCOMPARE(dialog.windowTitle(), QString("zivu_redisc_v5.30"));
        for (Pane pane : {Pane::File, Pane::Bytes, Pane::Status, Pane::Percent})
            QCOMPARE(dialog.pane_text(pane), QString());
        for (DialogId id : {DialogId::Browse, DialogId::Exit, DialogId::FullPath, DialogId::RelativePath})
            QVERIFY(dialog.control(id)->isEnabled());
        QCOMPARE(enabled_commands(dialog), QList<int>{});
        const auto* folder_field = qobject_cast<QLineEdit*>(dialog.control(DialogId::FolderField));
        QCOMPARE(folder_field->text(), program_ + "/");
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text(), QString());
        QCOMPARE(QDir::currentPath(), program_);
        QVERIFY(dialog.acceptDrops());
        QVERIFY(dialog.busy_animation()->isHidden());

        // Success.wav beside the program, listed after "@No Sound Selected" and chosen.
        QFile sound(program_ + "/Success.wav");
        QVERIFY(sound.open(QIODevice::ReadOnly));
        QCOMPARE(sound.read(4), QByteArray("RIFF"));
        QComboBox* sounds = dialog.sound_list();
        // Two entries only: the no-sound entry and the chime the window just wrote.
        QCOMPARE(sounds->count(), 2);
        QCOMPARE(sounds->itemText(0), QString("@No Sound Selected"));
        QCOMPARE(sounds->currentText(), QString("Success.wav"));

        auto* level = qobject_cast<QComboBox*>(dialog.control(DialogId::CompressionLevel));
        auto* nc = qobject_cast<QComboBox*>(dialog.control(DialogId::NcOption));
        // The level list has nine entries with the best level chosen; nc_option reports 0 for All
        // Compressed.
        QCOMPARE(level->count(), 9);
        QCOMPARE(level->currentText(), QString("9 slower but better compression"));
        QCOMPARE(nc->currentText(), QString("All Compressed"));
        QCOMPARE(dialog.compression_level(), std::optional<int>(9));
        QCOMPARE(dialog.nc_option(), std::optional<int>(0));
        QVERIFY(!dialog.always_on_top_action()->isChecked());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowStaysOnTopHint));

        // Places in dialog units, the panes' widths and colour, the tips.
        QCOMPARE(dialog.control(DialogId::Browse)->geometry(), dialog.to_pixels(301, 60, 22, 18));
        QCOMPARE(dialog.control(DialogId::CheckPostgap)->geometry(), dialog.to_pixels(212, 84, 92, 20));
        QCOMPARE(dialog.control(DialogId::LogList)->geometry(), dialog.to_pixels(0, 231, 381, 40));
        QCOMPARE(dialog.control(DialogId::ProgressPlaceholder)->geometry(), dialog.to_pixels(10, 214, 361, 9));
        QCOMPARE(dialog.to_pixels(0, 0, 4, 8).size(), QSize(6, 13));
        // The dialog's 381 x 283 units: the controls' area with the status bar at its foot.
        QCOMPARE(dialog.width(), dialog.to_pixels(0, 0, 381, 283).width());
        QCOMPARE(dialog.centralWidget()->height() + dialog.status_bar()->height(),
                 dialog.to_pixels(0, 0, 381, 283).height());
        QCOMPARE(dialog.status_bar()->y(), dialog.centralWidget()->geometry().bottom() + 1);
        // The panes' widths are the room for their texts.
        QCOMPARE(pane_room(dialog, Pane::File), 250);
        QCOMPARE(pane_room(dialog, Pane::Bytes), 100);
        QCOMPARE(pane_room(dialog, Pane::Status), 165);
        // The status bar is painted grey, 180 in each channel.
        QCOMPARE(dialog.status_bar()->palette().color(QPalette::Window), QColor(180, 180, 180));
        QCOMPARE(dialog.control(DialogId::Browse)->toolTip(), QString("Open an Image File"));
        QCOMPARE(dialog.control(DialogId::FullPath)->toolTip(),
                 QString("[iso2iml]-> \"\\Game_Folder\\SYSTEM.CNF\" | [redisc]-> \"SYSTEM.CNF\""));
        QCOMPARE(dialog.control(DialogId::AddPostgap)->toolTip(),
                 QString("Write a 150 block postgap at the end of the track"));
        QCOMPARE(menu_text(dialog.hdd_space_action()), QString("Check HDD Space"));
        QVERIFY(!button(dialog, DialogId::Iso2Cso)->icon().isNull());
    }

    // Only .wav names in either case are listed; dot-files, other extensions and nothing else are
    // left out, a folder named .wav is listed in brackets ahead of the files, and the files follow
    // in the order shown.
    void sound_list_order() {
        for (const char* name : {"zed.WAV", "Alarm.wav", "notes.txt", ".hidden.wav", "9lives.wav"}) {
            QFile file(program_ + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QDir(program_).mkdir("chimes.wav");
        MainDialog& dialog = open_window();
        QStringList entries;
        for (int i = 0; i < dialog.sound_list()->count(); ++i) entries << dialog.sound_list()->itemText(i);
        QCOMPARE(entries, (QStringList{"@No Sound Selected", "[chimes.wav]", "9lives.wav", "Alarm.wav",
                                       "Success.wav", "zed.WAV"}));
        // The entry right after the no-sound entry is chosen, here the bracketed folder, as
        // Success.wav was at index 1 in start_up_state.
        QCOMPARE(dialog.sound_list()->currentIndex(), 1);
    }

    // Each row pairs a file name with the command ids it enables; the extension matches in any
    // case (x.Bin), a cue sheet enables what a BIN does, and a name with no known extension
    // enables none.
    void browse_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("enabled");
        QTest::newRow("iso") << "GAME.ISO" << QList<int>{1001, 1012, 1029, 1032, 1033};
        QTest::newRow("iml") << "x.iml" << QList<int>{1005};
        QTest::newRow("bin") << "x.Bin" << QList<int>{1021};
        QTest::newRow("cue") << "Game (USA).cue" << QList<int>{1021};
        QTest::newRow("dax") << "x.dax" << QList<int>{1030};
        QTest::newRow("cso") << "x.cso" << QList<int>{1034};
        QTest::newRow("zso") << "Game (Europe).zso" << QList<int>{1034};
        QTest::newRow("no extension") << "game" << QList<int>{};
        QTest::newRow("other") << "x.img" << QList<int>{};
    }
    void browse() {
        QFETCH(QString, name);
        QFETCH(QList<int>, enabled);
        MainDialog& dialog = open_window();
        const QString games = folder("Games");
        const QString chosen = games + "/" + name;
        // RelativePath is turned off first so the slot sees browse turn it back on for an accepted
        // file and leave it off for a refused one.
        button(dialog, DialogId::RelativePath)->setEnabled(false);
        dialogs_->open_answers.push_back(chosen);
        button(dialog, DialogId::Browse)->click();

        QCOMPARE(dialogs_->last_open_start, QString("./"));
        // Eight filters; the first one's label lists fewer types than its patterns, which add cue,
        // zso and chd.
        QCOMPARE(dialogs_->last_open_filters.size(), 8);
        QCOMPARE(dialogs_->last_open_filters[0].text, QString("iml/iso/dax Files(*.iml/iso/bin/dax/cso)"));
        QCOMPARE(dialogs_->last_open_filters[0].patterns, QString("*.iml;*.iso;*.bin;*.cue;*.dax;*.cso;*.zso;*.chd"));
        QCOMPARE(dialogs_->last_open_filters[5].text, QString("zso Files(*.zso)"));
        QCOMPARE(dialogs_->last_open_filters[6].text, QString("chd Files(*.chd)"));
        QCOMPARE(dialogs_->last_open_filters[7].text, QString("All files (*.*)"));
        // LastDir keeps the full path of the chosen file, not only its folder.
        QCOMPARE(QSettings().value("LastDir").toString(), chosen);
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FolderField))->text(), games + "/");
        QCOMPARE(enabled_commands(dialog), enabled);
        const QString file_field = qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text();
        if (enabled.isEmpty()) {
            QCOMPARE(dialogs_->last_text(), QString("invalid iso or iml or bin or csofile."));
            QCOMPARE(file_field, QString());
            QVERIFY(!dialog.control(DialogId::RelativePath)->isEnabled());
        } else {
            QVERIFY(dialogs_->messages.empty());
            QCOMPARE(file_field, name);  // the name as the file system has it
            QVERIFY(dialog.control(DialogId::RelativePath)->isEnabled());
        }
        QVERIFY(dialog.acceptDrops());

        // The next dialog opens in the folder of the file last chosen, with no
        // file name proposed; cancelling keeps everything.
        button(dialog, DialogId::Browse)->click();
        // The second dialog starts at the chosen file's folder, no longer at ./.
        QCOMPARE(dialogs_->last_open_start, games);
        QCOMPARE(dialogs_->messages.back().caption, QString("No File Chosen"));
        QCOMPARE(dialogs_->last_text(), QString("You cancelled."));
        QCOMPARE(enabled_commands(dialog), enabled);
    }

    void drop_data() { browse_data(); }
    // The browse rows again, through drag-enter and drop events; a drop makes the file's folder
    // current and leaves RelativePath as it was.
    void drop() {
        QFETCH(QString, name);
        QFETCH(QList<int>, enabled);
        MainDialog& dialog = open_window();
        const QString games = folder("Drop");
        button(dialog, DialogId::RelativePath)->setEnabled(false);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(games + "/" + name)});
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &enter);
        // Drag-enter is accepted for every row, even the files the drop then refuses.
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &drop);

        QCOMPARE(enabled_commands(dialog), enabled);
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FolderField))->text(), games + "/");
        QCOMPARE(QDir::currentPath(), games);
        QVERIFY(!dialog.control(DialogId::RelativePath)->isEnabled());  // left as it was
        if (enabled.isEmpty()) {
            QCOMPARE(dialogs_->last_text(), QString("invalid iso or iml or bin or cso file."));
            QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text(), QString());
            QVERIFY(dialog.acceptDrops());
        } else {
            QVERIFY(dialogs_->messages.empty());
            QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text(), name);
            // A second drop is refused until a command ends.
            QVERIFY(!dialog.acceptDrops());
        }
    }

    // Each row: the command, its input file, the command run first to make that input from a fresh
    // image (empty when the image is the input), the psp flag for make_image, the done text, the
    // output whose size must grow and the files the done message names.
    void commands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("input");    // made by `made_by` from the image, or the image itself
        QTest::addColumn<QString>("made_by");
        QTest::addColumn<bool>("psp");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("named");  // the files the done message names
        QTest::newRow("iso2bin") << "iso2bin" << "game.iso" << "" << false << "Conversion iso2bin Done !"
                                 << "game.bin" << QStringList{"game.cue", "game.bin"};
        QTest::newRow("bin2iso") << "bin2iso" << "game.bin" << "iso2bin" << false << "Conversion bin2iso Done !"
                                 << "new-game.iso" << QStringList{"new-game.iso"};
        QTest::newRow("iso2cso") << "iso2cso" << "game.iso" << "" << true << "Compression iso2cso Done !"
                                 << "game.cso" << QStringList{"game.cso"};
        QTest::newRow("cso2iso") << "cso2iso" << "game.cso" << "iso2cso" << true
                                 << "ciso decompress cso2iso Done !" << "new-game.iso" << QStringList{"new-game.iso"};
        QTest::newRow("iso2dax") << "iso2dax" << "game.iso" << "" << true << "Compression iso2dax Done !"
                                 << "game.dax" << QStringList{"game.dax"};
        QTest::newRow("dax2iso") << "dax2iso" << "game.dax" << "iso2dax" << true << "Decompression dax2iso Done !"
                                 << "new-game.iso" << QStringList{"new-game.iso"};
        QTest::newRow("iso2iml") << "iso2iml" << "game.iso" << "" << false << "Export iml done!"
                                 << "chosen.iml" << QStringList{"chosen.iml"};
        // Changed in place: the input names itself.
        QTest::newRow("check-postgap") << "check-postgap" << "game.iso" << "" << false
                                       << "checking [cd] ISO done added postgap!" << "game.iso" << QStringList{};
    }
    void commands() {
        QFETCH(QString, command);
        QFETCH(QString, input);
        QFETCH(QString, made_by);
        QFETCH(bool, psp);
        QFETCH(QString, done);
        QFETCH(QString, output);
        QFETCH(QStringList, named);
        const QString dir = folder("run");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", psp);
        // The intermediate input is made outside the window, e.g. the bin2iso row runs iso2bin on
        // game.iso to get game.bin.
        if (!made_by.isEmpty()) run_core(made_by.toUtf8().constData(), dir + "/game.iso");
        if (command == "check-postgap") {
            // An image whose recorded volume size falls short of its length lacks the postgap.
            const quint32 sectors = quint32(QFileInfo(dir + "/game.iso").size() / 2048) - 1;
            QByteArray both(8, '\0');
            // The count goes into both byte orders: little-endian in bytes 0 to 3 and big-endian
            // in bytes 7 down to 4, each step placing byte i at both ends.
            for (int i = 0; i < 4; ++i) {
                both[i] = char(sectors >> (8 * i));
                both[7 - i] = char(sectors >> (8 * i));
            }
            write_bytes(dir + "/game.iso", 0x8050, both);
        }

        MainDialog& dialog = open_window();
        dialog.sound_list()->setCurrentIndex(0);  // "@No Sound Selected": the done message as it is
        // Queued for every row; only the iso2iml row writes chosen.iml.
        dialogs_->save_answers.push_back(dir + "/chosen.iml");
        dialog.drop_files({dir + "/" + input});
        const DialogId id = command_button(command.toStdString());
        QVERIFY(button(dialog, id)->isEnabled());
        // 0 when the output does not exist yet; for check-postgap the output is the input itself,
        // which must grow.
        const qint64 size_before = QFileInfo(dir + "/" + output).size();
        button(dialog, id)->click();

        QVERIFY(!dialogs_->messages.empty());
        // The done message is the done text followed by one Output line per named file, under the
        // application's title.
        QCOMPARE(dialogs_->last_text(), done + output_lines(dir, named));
        QCOMPARE(dialogs_->messages.back().caption, QString(kAppTitle));
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
        expect_resting(dialog);
        const QFileInfo out(dir + "/" + output);
        // The output must exist and be larger than before the run.
        QVERIFY2(out.exists() && out.size() > size_before, qPrintable(out.filePath()));
    }

    // "Convert to…" in the menu of further commands asks for the format and
    // runs convert; cancelling the question runs nothing.
    void convert_to() {
        const QString dir = folder("convert");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", true);
        run_core("iso2cso", dir + "/game.iso");
        MainDialog& dialog = open_window();
        dialog.sound_list()->setCurrentIndex(0);
        dialog.drop_files({dir + "/game.cso"});
        QAction* convert = dialog.command_action("convert");
        QVERIFY(convert && convert->isEnabled());
        QCOMPARE(menu_text(convert), QString("Convert to\u2026"));

        convert->trigger();  // no answer queued: cancelled
        // The first five choices are the formats; the items after them are the players
        // (convert_for_a_player reads those).
        QCOMPARE(dialogs_->choice_items.mid(0, 5), (QStringList{"ISO", "DAX", "CSO", "ZSO", "CHD"}));
        QVERIFY(!QFileInfo::exists(dir + "/game.zso"));
        QVERIFY(dialogs_->messages.empty());

        // Queuing ZSO answers the question, and the output lands beside the input as game.zso.
        dialogs_->choices.push_back(QString("ZSO"));
        convert->trigger();
        QCOMPARE(dialogs_->last_text(), QString("Conversion to ZSO Done !") + output_lines(dir, {"game.zso"}));
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
        QVERIFY(QFileInfo(dir + "/game.zso").size() > 0);
        expect_resting(dialog);
    }

    // "Check for a player…" asks for the player and puts the verdict on the
    // log list; cancelling the question runs nothing.
    void check_for_player() {
        const QString dir = folder("check");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", true);
        run_core("iso2cso", dir + "/game.iso");
        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.cso"});
        QAction* check = dialog.command_action("check");
        QVERIFY(check && check->isEnabled());
        QCOMPARE(check->text().remove('&'), QString("Check for a player\u2026"));

        check->trigger();  // no answer queued: cancelled
        // Only the players are offered, with no formats before them.
        QCOMPARE(dialogs_->choice_items, (QStringList{"pcsx2", "nethersx2", "ppsspp", "opl", "psp-cfw", "archive"}));
        QCOMPARE(dialog.log_list()->count(), 0);

        // Each pass drops the file again and queues one player; the verdict is the log's last
        // line, the file's native path then the verdict, with no message box.
        for (const auto& [player, verdict] : {std::pair{"psp-cfw", "ok"}, std::pair{"opl", "a PSP UMD image: OPL plays PS2 games only"}}) {
            dialog.drop_files({dir + "/game.cso"});
            dialogs_->choices.push_back(QString(player));
            check->trigger();
            QListWidget* log = dialog.log_list();
            QVERIFY(log->count() > 0);
            // The path uses the platform's separators, as QDir::toNativeSeparators gives them.
            QCOMPARE(log->item(log->count() - 1)->text(), QDir::toNativeSeparators(dir + "/game.cso") + ": " + verdict);
            QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
            QVERIFY(dialogs_->messages.empty());
            // Looking uses nothing up: the same file stays chosen for the next command.
            QVERIFY(check->isEnabled());
            QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text(), QString("game.cso"));
        }
    }

    // "Convert to…" offers the players beside the formats, each saying what
    // it writes for this input; a player's preset picks the format and its
    // parameters: OPL's ZSO padded to whole sectors, PPSSPP's CHD of one
    // sector a hunk, zstd first.
    void convert_for_a_player_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("output");
        // The item text is the exact choice string the dialog must be answered with.
        QTest::newRow("opl") << "opl" << "opl \u2014 Open PS2 Loader on a PS2: ZSO, padded to whole sectors"
                             << "game.zso";
        QTest::newRow("ppsspp") << "ppsspp" << "ppsspp \u2014 PPSSPP: CHD (DVD layout), hunk 2048, codecs zstd"
                                << "game.chd";
    }
    void convert_for_a_player() {
        QFETCH(QString, preset);
        QFETCH(QString, item);
        QFETCH(QString, output);
        const QString dir = folder("player");
        make_tree(dir + "/tree");
        // Each player's own console's game: OPL plays PS2 games, PPSSPP PSP ones.
        make_image(dir + "/tree", dir + "/game.iso", preset != "opl");
        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.iso"});
        dialogs_->choices.push_back(item);
        dialog.command_action("convert")->trigger();
        QStringList players;
        // The five formats are skipped, and each player item is cut to its first word, the
        // player's name.
        for (const QString& offered : dialogs_->choice_items.mid(5)) players << offered.section(' ', 0, 0);
        QCOMPARE(players, (QStringList{"pcsx2", "nethersx2", "ppsspp", "opl", "psp-cfw", "archive"}));
        QVERIFY(dialogs_->choice_items.contains(item));
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
        const QByteArray made = read_bytes(dir + "/" + output);
        // The output's header shows the preset's choice: a ZISO file sized in whole 2048-byte
        // sectors, or a CHD with zstd at offset 16 and 2048 in the big-endian 32-bit field at
        // offset 56.
        if (preset == "opl") {
            QCOMPARE(made.left(4), QByteArray("ZISO"));
            QCOMPARE(made.size() % 2048, 0);
        } else {
            QCOMPARE(made.left(8), QByteArray("MComprHD"));
            QCOMPARE(made.mid(16, 4), QByteArray("zstd"));  // the first codec
            QCOMPARE(qFromBigEndian<quint32>(made.constData() + 56), quint32(2048));  // bytes a hunk
        }
        expect_resting(dialog);
    }

    // An archive dropped takes the commands of the image inside it (the first
    // in name order, the log naming it when there are more), less those that
    // need the ISO on disk; the output lands beside the archive. An archive
    // with no image is refused as any file the window does not take.
    void archive_dropped() {
        const QString dir = folder("archive");
        make_tree(dir + "/tree");
        QDir().mkpath(dir + "/packed");
        make_image(dir + "/tree", dir + "/packed/a.iso", true);
        QVERIFY(QFile::copy(dir + "/packed/a.iso", dir + "/packed/b.iso"));
        // The zip stores b.iso before a.iso, so taking a.iso shows the window picks by name, not
        // by order in the archive; the 7z holds only a text file.
        shell(QString("cd '%1/packed' && bsdtar -cf ../games.zip --format zip b.iso a.iso && "
                      "bsdtar -cf ../none.7z --format 7zip ../tree/SYSTEM.CNF").arg(dir));
        MainDialog& dialog = open_window();
        dialog.sound_list()->setCurrentIndex(0);

        dialog.drop_files({dir + "/games.zip"});
        // Listing runs off the window's thread; the slot waits up to 30 s for it to end.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.listing_input(), 30000);
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text(), QString("games.zip/a.iso"));
        QCOMPARE(enabled_commands(dialog), (QList<int>{1012, 1029, 1033}));  // no iso2iml, no check-postgap
        QVERIFY(dialog.command_action("iso2chd")->isEnabled() && dialog.command_action("verify")->isEnabled());
        const auto* log = qobject_cast<QListWidget*>(dialog.control(DialogId::LogList));
        QVERIFY(log->count() > 0);
        // The first log line counts the images and names the one taken.
        QCOMPARE(log->item(0)->text(), QString("games.zip holds 2 images; the window takes games.zip/a.iso "
                                               "(redisc-cli takes them all)"));
        // The CSO lands beside the archive as a.cso and must match byte for byte what run_core
        // makes from the unpacked image.
        button(dialog, DialogId::Iso2Cso)->click();
        QCOMPARE(dialogs_->last_text(), QString("Compression iso2cso Done !") + output_lines(dir, {"a.cso"}));
        run_core("iso2cso", dir + "/packed/a.iso");
        QCOMPARE(read_bytes(dir + "/a.cso"), read_bytes(dir + "/packed/a.cso"));
        expect_resting(dialog);

        dialog.drop_files({dir + "/none.7z"});
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.listing_input(), 30000);
        // An archive holding no image gets the same refusal as any other file the window does not
        // take.
        QCOMPARE(dialogs_->last_text(), QString("invalid iso or iml or bin or cso file."));
        QVERIFY(enabled_commands(dialog).isEmpty());
    }

    // An archive dropped is listed off the window's thread (a compressed tar
    // is decompressed whole to be listed): the drop returns at once, the
    // window busy and its commands off, and events are handled meanwhile. A
    // second drop supersedes the listing under way; a close ends it.
    void archive_listed_off_the_window_thread() {
        const QString dir = folder("slow-archive");
        make_tree(dir + "/tree");
        QDir().mkpath(dir + "/packed");
        make_image(dir + "/tree", dir + "/packed/a.iso", true);
        QVERIFY(QFile::copy(dir + "/packed/a.iso", dir + "/packed/b.iso"));
        shell(QString("cd '%1/packed' && bsdtar -cf ../games.zip --format zip a.iso b.iso && "
                      "bsdtar -cJf ../one.tar.xz b.iso").arg(dir));
        // The gate holds the listing back while `open` is false; `stuck` and `stopped` are read at
        // the end.
        ListingGate gate;
        MainDialog& dialog = open_window();
        const auto* file_field = qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField));

        dialog.drop_files({dir + "/games.zip"});
        QVERIFY(dialog.listing_input());
        QVERIFY(!dialog.busy_animation()->isHidden());
        // While listing, the file field shows the archive's name alone and no command is enabled,
        // yet drops are still taken.
        QCOMPARE(file_field->text(), QString("games.zip"));
        QVERIFY(enabled_commands(dialog).isEmpty());
        QVERIFY(dialog.acceptDrops());

        dialog.drop_files({dir + "/one.tar.xz"});
        QVERIFY(dialog.listing_input());
        bool posted_ran = false;
        // The gate opens only from a posted event, so the listing ends only if the window handles
        // events while it runs; posted_ran confirms it did.
        QTimer::singleShot(0, &dialog, [&] {
            posted_ran = true;
            gate.open = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.listing_input(), 30000);
        QVERIFY(posted_ran);
        QCOMPARE(gate.stuck.load(), 0);
        // The second drop superseded the first: the field names the tar's image and no log line
        // mentions games.zip.
        QCOMPARE(file_field->text(), QString("one.tar.xz/b.iso"));
        QCOMPARE(enabled_commands(dialog), (QList<int>{1012, 1029, 1033}));
        QVERIFY(dialog.busy_animation()->isHidden());
        const auto* log = qobject_cast<QListWidget*>(dialog.control(DialogId::LogList));
        for (int i = 0; i < log->count(); ++i) QVERIFY(!log->item(i)->text().contains("games.zip"));

        // The listing under way when the window closes is stopped, not waited for.
        gate.open = false;
        // Read before the last drop, so the close must add exactly one stopped listing, with none
        // stuck once the window is destroyed.
        const int stopped = gate.stopped.load();
        dialog.drop_files({dir + "/games.zip"});
        QVERIFY(dialog.listing_input());
        dialog.close();
        // The close with no command running exits once and ends the listing straight away.
        QCOMPARE(exits_, 1);
        QVERIFY(!dialog.listing_input());
        QVERIFY(dialog.busy_animation()->isHidden());
        dialog_.reset();
        QCOMPARE(gate.stuck.load(), 0);
        QCOMPARE(gate.stopped.load(), stopped + 1);
    }

    // ISO -> CHD and CHD -> ISO in the menu of further commands, with their
    // icons, each enabled by the input it takes; the CHD comes back as the ISO.
    void chd_round_trip() {
        const QString dir = folder("chd");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", true);
        MainDialog& dialog = open_window();
        dialog.sound_list()->setCurrentIndex(0);
        QAction* to_chd = dialog.command_action("iso2chd");
        QAction* to_iso = dialog.command_action("chd2iso");
        QVERIFY(to_chd && to_iso);
        QVERIFY(!to_chd->icon().isNull() && !to_iso->icon().isNull());

        dialog.drop_files({dir + "/game.iso"});
        // Each action is enabled only by its own input, the ISO for iso2chd and the CHD for
        // chd2iso.
        QVERIFY(to_chd->isEnabled() && !to_iso->isEnabled());
        to_chd->trigger();
        QCOMPARE(dialogs_->last_text(), QString("Compression iso2chd Done !") + output_lines(dir, {"game.chd"}));
        QVERIFY(QFileInfo(dir + "/game.chd").size() > 0);

        dialog.drop_files({dir + "/game.chd"});
        QVERIFY(to_iso->isEnabled() && !to_chd->isEnabled());
        to_iso->trigger();
        QCOMPARE(dialogs_->last_text(), QString("chd decompress chd2iso Done !") + output_lines(dir, {"new-game.iso"}));
        // The ISO extracted from the CHD equals the image byte for byte.
        QCOMPARE(read_bytes(dir + "/new-game.iso"), read_bytes(dir + "/game.iso"));
        expect_resting(dialog);
    }

    // BIN -> CHD and CHD -> BIN in the same menu, with their icons, enabled by
    // the rows: a cue sheet or its BIN takes bin2chd, a CHD chd2bin beside
    // chd2iso. A dump with real EDC/ECC comes back as its BIN byte for byte;
    // a CHD of the DVD layout is refused, pointing to chd2iso, nothing written.
    void cd_chd_round_trip() {
        const QString dir = folder("cdchd");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", false);
        run_core("iso2bin", dir + "/game.iso", true);
        // Renamed so iso2chd makes dvd.chd and leaves game.chd free for the bin2chd run below.
        QVERIFY(QFile::rename(dir + "/game.iso", dir + "/dvd.iso"));
        run_core("iso2chd", dir + "/dvd.iso");
        MainDialog& dialog = open_window();
        dialog.sound_list()->setCurrentIndex(0);
        QAction* to_chd = dialog.command_action("bin2chd");
        QAction* to_bin = dialog.command_action("chd2bin");
        QAction* to_iso = dialog.command_action("chd2iso");
        QVERIFY(to_chd && to_bin && to_iso);
        QVERIFY(!to_chd->icon().isNull() && !to_bin->icon().isNull());
        QCOMPARE(to_chd->text(), QString("bin2chd"));
        QCOMPARE(to_bin->text(), QString("chd2bin"));

        // Each row is a file and the enabled states of bin2chd, chd2bin and chd2iso as three
        // digits; arg writes a bool as 1 or 0, so 011 means chd2bin and chd2iso are on.
        const QString enabled_by[][2] = {{"game.cue", "100"}, {"game.bin", "100"}, {"dvd.chd", "011"}, {"dvd.iso", "000"}};
        for (const auto& [file, state] : enabled_by) {
            dialog.drop_files({dir + "/" + file});
            QCOMPARE(QString("%1%2%3").arg(to_chd->isEnabled()).arg(to_bin->isEnabled()).arg(to_iso->isEnabled()),
                     state);
        }

        dialog.drop_files({dir + "/game.cue"});
        to_chd->trigger();
        QCOMPARE(dialogs_->last_text(), QString("Compression bin2chd Done !") + output_lines(dir, {"game.chd"}));
        dialog.drop_files({dir + "/game.chd"});
        to_bin->trigger();
        QCOMPARE(dialogs_->last_text(), QString("chd decompress chd2bin Done !") + output_lines(dir, {"new-game.cue", "new-game.bin"}));
        QCOMPARE(read_bytes(dir + "/new-game.bin"), read_bytes(dir + "/game.bin"));
        // The CUE chd2bin writes has LF line ends and names the new BIN.
        QCOMPARE(read_bytes(dir + "/new-game.cue"),
                 QByteArray("FILE \"new-game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));

        dialog.drop_files({dir + "/dvd.chd"});
        to_bin->trigger();
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Failed));
        QVERIFY2(dialogs_->last_text().contains("dvd.chd is a CHD of the DVD layout (an ISO image); chd2iso extracts it"),
                 qPrintable(dialogs_->last_text()));
        QVERIFY(!QFile::exists(dir + "/new-dvd.bin") && !QFile::exists(dir + "/new-dvd.cue"));
        // The refusal comes before any progress, so PERCENT is expected empty.
        expect_resting(dialog, false);
    }

    // The postgap verdict leaves "++ Add postgap" enabled, and that button appends one more.
    void postgap_verdict_then_add() {
        const QString dir = folder("postgap");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", false);
        // check-postgap run outside the window adds the postgap first, so the window's check finds
        // it there and leaves the file's size unchanged.
        run_core("check-postgap", dir + "/game.iso");
        const qint64 with_postgap = QFileInfo(dir + "/game.iso").size();

        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.iso"});
        button(dialog, DialogId::CheckPostgap)->click();
        QVERIFY(dialogs_->last_text().startsWith("This is PS2 CD/DVDRIP iso image file ,already Write a postgap "));
        // The verdict leaves AddPostgap as the only enabled command.
        QCOMPARE(enabled_commands(dialog), QList<int>{int(DialogId::AddPostgap)});
        QCOMPARE(QFileInfo(dir + "/game.iso").size(), with_postgap);

        button(dialog, DialogId::AddPostgap)->click();
        QVERIFY(dialogs_->last_text().startsWith("[cd] ISO done added postgap!\n"));
        expect_resting(dialog);
        // One more postgap of 150 sectors of 2048 bytes: 307,200 bytes more.
        QCOMPARE(QFileInfo(dir + "/game.iso").size(), with_postgap + 150 * 2048);
    }

    // iso2iml, then redisc from its button: the sources are not beside the IML,
    // so redisc asks; OK and the game folder let it find them.
    void redisc_missing_file_prompt() {
        const QString dir = folder("redisc");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", false);
        MainDialog& dialog = open_window();
        dialogs_->save_answers.push_back(dir + "/game.iml");
        dialog.drop_files({dir + "/game.iso"});
        button(dialog, DialogId::Iso2Iml)->click();
        QVERIFY(dialogs_->last_text().startsWith("Export iml done!"));
        // The save dialog offers two filters, IML first.
        QCOMPARE(dialogs_->last_save_filters.size(), 2);
        QCOMPARE(dialogs_->last_save_filters[0].text, QString("iml Files (*.iml)"));
        QCOMPARE(dialogs_->last_save_filters[0].patterns, QString("*.iml"));
        // 1 after a saved IML; iml_save_dialog_cancelled expects -1 after a cancel.
        QCOMPARE(dialog.iml_path_answer(), 1);
        // Found by object name: the IML's folder with a trailing slash, and its file name.
        QCOMPARE(dialog.findChild<QLineEdit*>("ctl_1019")->text(), dir + "/");
        QCOMPARE(dialog.findChild<QLineEdit*>("ctl_1020")->text(), QString("game.iml"));
        QCOMPARE(QSettings().value("LastDir").toString(), dir + "/game.iml");

        // OK answers the missing-file question, and the folder answer tells redisc where the
        // sources are.
        dialogs_->ok_answers = {true};
        dialogs_->yes_answers = {true, true};  // game.iso is rebuilt over the image it came from
        dialogs_->folder_answers.push_back(dir + "/tree");  // as the folder dialog gives it
        dialog.drop_files({dir + "/game.iml"});
        button(dialog, DialogId::Redisc)->click();
        // The question is asked exactly once, starting with the open error for the missing source.
        QCOMPARE(dialogs_->questions.size(), 1);
        QVERIFY2(dialogs_->questions[0].startsWith("Code 3041a - Error!!! Opening ["), qPrintable(dialogs_->questions[0]));
        QCOMPARE(dialogs_->last_folder_title, QString("Select folder"));
        QVERIFY2(dialogs_->last_text().startsWith("Rebuilding [cd] ISO done added postgap!"),
                 qPrintable(dialogs_->last_text()));
        expect_resting(dialog);

        // Cancel ends the command without a further message.
        dialog.relative_path();
        // False answers the same question with Cancel: no message follows and the window returns
        // to rest with nothing enabled.
        dialogs_->ok_answers = {false};
        const size_t shown = dialogs_->messages.size();
        dialog.drop_files({dir + "/game.iml"});
        button(dialog, DialogId::Redisc)->click();
        QCOMPARE(dialogs_->questions.size(), 2);
        QCOMPARE(dialogs_->messages.size(), shown);
        QVERIFY(dialog.control(DialogId::Browse)->isEnabled());
        QCOMPARE(enabled_commands(dialog), QList<int>{});
        QVERIFY(!dialog.progress_bar());
    }

    // While a command runs, the panes keep moving, the busy animation and the
    // bar show, and no drop lands.
    void window_answers_during_command() {
        const QString dir = folder("busy");
        // An image large enough that the sampler sees the run go through several percents.
        make_big_psp_image(dir);

        MainDialog& dialog = open_window();
        // Chosen with browse, so the window still takes drops; none may land mid-command.
        dialogs_->open_answers.push_back(dir + "/game.iso");
        // Chosen with browse so the window still takes drops when the command starts.
        button(dialog, DialogId::Browse)->click();
        QVERIFY(dialog.acceptDrops());
        QSet<QString> percents;
        bool busy_seen = false, bar_seen = false, drop_taken = false;
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(dir + "/other.bin")});
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (!dialog.command_running()) return;  // at rest again, the window takes drops
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &enter);
            // Any drag-enter accepted during the run fails the slot.
            drop_taken |= enter.isAccepted();
            percents << raw_pane(dialog, "PERCENT");
            busy_seen |= dialog.busy_animation()->isVisible();
            bar_seen |= dialog.progress_bar() != nullptr;
        });
        sampler.start(1);
        button(dialog, DialogId::Iso2Cso)->click();
        sampler.stop();
        // At least four different PERCENT texts must be seen, showing the panes move while the
        // click has not returned.
        QVERIFY2(percents.size() >= 4, qPrintable(QStringList(percents.values()).join(' ')));
        QVERIFY(busy_seen);
        QVERIFY(bar_seen);
        QVERIFY(!drop_taken);
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
    }

    // Help > About opened during iso2cso: the conversion writes on and ends
    // while the box is up, and the window behind it, faded, shows it moving.
    void work_goes_on_behind_a_dialog() {
        const QString dir = folder("behind");
        make_big_psp_image(dir);
        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.iso"});
        // The output grows under this hidden name until it is put in place; its absence at the end
        // shows the rename happened.
        const QString part = dir + "/.game.cso.part";
        QList<qint64> sizes;
        QList<QImage> looks;  // the window as it shows behind the box
        bool ended_while_open = false;
        // Runs while the About box is modal: every 5 ms it samples the part file's size, grabs the
        // window when the sample count is 1, 21, 41 and so on, and closes the box as soon as the
        // command ends or after 20 s.
        dialogs_->on_exec = [&](QDialog& box) {
            QElapsedTimer open_for;
            open_for.start();
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (QFileInfo::exists(part)) sizes << QFileInfo(part).size();
                if (sizes.size() % 20 == 1 && dialog.command_running()) looks << dialog.grab().toImage();
                ended_while_open = !dialog.command_running();
                if (ended_while_open || open_for.elapsed() > 20000) box.done(0);
            });
            poll.start(5);
            box.exec();
        };
        run_during(dialog, DialogId::Iso2Cso, [&] { dialog.about_action()->trigger(); });
        QVERIFY(ended_while_open);
        // Two grabs that differ show the faded window still repaints behind the box.
        QVERIFY2(looks.size() >= 2 && looks.first() != looks.last(), qPrintable(QString("%1 looks").arg(looks.size())));
        QVERIFY2(sizes.size() >= 2 && sizes.last() > sizes.first(),
                 qPrintable(QString("%1 samples, %2 to %3 bytes")
                                .arg(sizes.size())
                                .arg(sizes.value(0))
                                .arg(sizes.isEmpty() ? 0 : sizes.last())));
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
        QVERIFY(dialogs_->last_text().startsWith("Compression iso2cso Done !"));
        QVERIFY(QFileInfo(dir + "/game.cso").size() > 0);
        QVERIFY(!QFileInfo::exists(part));
        expect_resting(dialog);
    }

    // Stop ends the command, removes its unfinished output, leaves the input
    // as it was and keeps the window, the same file ready for the next command.
    void stop_keeps_the_window() {
        const QString dir = folder("stop");
        make_big_psp_image(dir);
        const QByteArray input = read_bytes(dir + "/game.iso");
        // Hidden files included, so a leftover .part file would show as a difference.
        const QStringList files_before = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.iso"});
        const QList<int> chosen = enabled_commands(dialog);
        QVERIFY(dialog.stop_button()->isHidden());
        bool offered = false;
        run_during(dialog, DialogId::Iso2Cso, [&] {
            // The stop button must be shown and enabled while the command runs, and hidden before
            // and after.
            offered = dialog.stop_button()->isVisible() && dialog.stop_button()->isEnabled();
            QTest::mouseClick(dialog.stop_button(), Qt::LeftButton);
        });
        QVERIFY(offered);
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Cancelled));
        // The folder holds the same files as before, the unfinished output removed.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), files_before);
        QVERIFY(read_bytes(dir + "/game.iso") == input);
        QVERIFY(dialogs_->messages.empty());
        QCOMPARE(exits_, 0);
        QVERIFY(dialog.stop_button()->isHidden());
        QCOMPARE(dialog.pane_text(Pane::Status), QString("Stopped"));
        QCOMPARE(enabled_commands(dialog), chosen);
        QVERIFY(dialog.control(DialogId::Exit)->isEnabled());
        QVERIFY(dialog.control(DialogId::CompressionLevel)->isEnabled());
        QVERIFY(!dialog.progress_bar());
        QVERIFY(dialog.busy_animation()->isHidden());

        // The same button runs to completion from the kept selection.
        button(dialog, DialogId::Iso2Cso)->click();
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Completed));
        QVERIFY(dialogs_->last_text().startsWith("Compression iso2cso Done !"));
    }

    // Esc, the close box and Exit during a command ask first, and No (the
    // default) keeps it working. Yes stops it, nothing left behind; Esc
    // keeps the window, the others leave once the command has returned.
    void asked_before_stopping_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("stop");
        QTest::newRow("Esc, No") << "Esc" << false;
        QTest::newRow("close box, No") << "close box" << false;
        QTest::newRow("Esc, Yes") << "Esc" << true;
        QTest::newRow("close box, Yes") << "close box" << true;
        QTest::newRow("Exit, Yes") << "Exit" << true;
    }
    void asked_before_stopping() {
        QFETCH(QString, way);
        QFETCH(bool, stop);
        const QString dir = folder("ask");
        make_big_psp_image(dir);
        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.iso"});
        if (stop) dialogs_->yes_answers = {true};
        run_during(dialog, DialogId::Iso2Cso, [&] {
            if (way == "Esc")
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else if (way == "Exit")
                button(dialog, DialogId::Exit)->click();
            else
                dialog.close();
        });
        const bool leaving = way != "Esc";
        // The yes/no question is recorded among replace_questions; its text adds "and quit" only
        // for the ways that leave.
        QCOMPARE(dialogs_->replace_questions,
                 QStringList{leaving ? "Stop the conversion of game.iso and quit?" : "Stop the conversion of game.iso?"});
        QCOMPARE(dialogs_->yes_no_captions, QStringList{kAppTitle});
        QCOMPARE(int(dialog.last_outcome()), int(stop ? Outcome::Cancelled : Outcome::Completed));
        // A stop leaves neither the CSO nor its part file; a No lets the CSO be written.
        QCOMPARE(QFileInfo::exists(dir + "/game.cso"), !stop);
        QVERIFY(!QFileInfo::exists(dir + "/.game.cso.part"));
        // Only a Yes from the close box or Exit ends the process, and never while the command
        // still runs.
        QCOMPARE(exits_, stop && leaving ? 1 : 0);
        QVERIFY(!exit_during_command_);
    }

    // No to "Replace?" changes nothing: the same file stays chosen with its
    // commands, Exit and the options ready, the existing file as it was, and
    // the status says so rather than "please Wait".
    void declined_replace_keeps_the_selection_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("existing");
        QTest::newRow("iso2bin") << "iso2bin" << "game.iso" << "game.bin";
        QTest::newRow("iso2cso") << "iso2cso" << "game.iso" << "game.cso";
        QTest::newRow("redisc") << "redisc" << "game.iml" << "game.iso";  // rebuilt over its source image
    }
    void declined_replace_keeps_the_selection() {
        QFETCH(QString, command);
        QFETCH(QString, input);
        QFETCH(QString, existing);
        const QString dir = folder("declined");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", command == "iso2cso");
        if (input == "game.iml") run_core("iso2iml", dir + "/game.iso");
        // For redisc the existing file is the source image itself; for the others a three-byte
        // file is put where the output goes.
        if (existing != "game.iso") write_bytes(dir + "/" + existing, 0, "old");
        const QByteArray kept = read_bytes(dir + "/" + existing);

        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/" + input});
        const QList<int> chosen = enabled_commands(dialog);
        QVERIFY(!chosen.isEmpty());
        button(dialog, command_button(command.toStdString()))->click();
        // The question names the existing file alone, without its folder.
        QCOMPARE(dialogs_->replace_questions, QStringList{existing + " already exists. Replace it?"});
        QCOMPARE(int(dialog.last_outcome()), int(Outcome::Cancelled));
        QVERIFY(dialogs_->messages.empty());
        QVERIFY(read_bytes(dir + "/" + existing) == kept);
        QCOMPARE(enabled_commands(dialog), chosen);
        for (DialogId id : {DialogId::Browse, DialogId::Exit, DialogId::FullPath, DialogId::RelativePath,
                            DialogId::CompressionLevel})
            QVERIFY2(dialog.control(id)->isEnabled(), qPrintable(QString::number(int(id))));
        // The status reports the kept file instead of a wait message.
        QCOMPARE(dialog.pane_text(Pane::Status), QString("Existing file kept"));
        QVERIFY(dialog.busy_animation()->isHidden());
        QVERIFY(!dialog.progress_bar());
        QVERIFY(dialog.stop_button()->isHidden());
    }

    void iml_save_dialog_cancelled() {
        const QString dir = folder("cancelled");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", false);
        MainDialog& dialog = open_window();
        dialog.drop_files({dir + "/game.iso"});
        // The dropped file stops further drops; the cancelled save dialog counts as the command's
        // end, and drops are taken again.
        QVERIFY(!dialog.acceptDrops());
        button(dialog, DialogId::Iso2Iml)->click();
        QCOMPARE(dialogs_->messages.size(), size_t(1));  // said once
        QCOMPARE(dialogs_->messages.back().caption, QString("No File Chosen"));
        QCOMPARE(dialogs_->last_text(), QString("You cancelled."));
        QCOMPARE(dialog.iml_path_answer(), -1);
        QVERIFY(dialog.control(DialogId::Browse)->isEnabled());
        QVERIFY(dialog.acceptDrops());
        QVERIFY(dialog.busy_animation()->isHidden());
        QVERIFY(!QFileInfo::exists(dir + "/game.iml"));
    }

    // Each block opens a new window; exits_ is not reset between them, so it reads 1, 2 and 3.
    void ways_out() {
        {
            MainDialog& dialog = open_window();
            button(dialog, DialogId::Exit)->click();
            QCOMPARE(exits_, 1);
        }
        {
            MainDialog& dialog = open_window();
            QTest::keyClick(&dialog, Qt::Key_Escape);
            QCOMPARE(exits_, 2);
        }
        {
            MainDialog& dialog = open_window();
            dialog.close();
            QCOMPARE(exits_, 3);
            QVERIFY(!exit_during_command_);
        }
    }

    void progress_bar_over_placeholder() {
        MainDialog& dialog = open_window();
        QWidget* placeholder = dialog.control(DialogId::ProgressPlaceholder);
        dialog.progress_begin(150, ProgressStrip::Green);
        ProgressBarWnd* bar = dialog.progress_bar();
        QVERIFY(bar);
        // The bar takes the placeholder's place and size exactly.
        QCOMPARE(bar->geometry(), placeholder->geometry());
        for (int i = 0; i < 75; ++i) dialog.progress_step();
        const int e = bar->frame_width();
        QCOMPARE(e, 10);  // the strip's width over nine frames
        const int width = placeholder->width() - 2;  // the client inside the one-pixel edge
        // The end is the position scaled over the client width less a frame on each side, plus one
        // frame: with a 542-pixel client, 75 * 522 / 150 + 10 = 271.
        QCOMPARE(bar->bar_end(), 75 * (width - 2 * e) / 150 + e);
        // Filling past the total stops the position at 150 and the bar at its limit.
        dialog.progress_fill(1000);
        QCOMPARE(bar->position(), 150);
        QCOMPARE(bar->bar_end(), bar->limit());
        dialog.progress_end();
        QVERIFY(!dialog.progress_bar());
        // A bar of total 0 steps without harm.
        dialog.progress_begin(0, ProgressStrip::Pink);
        dialog.progress_step();
        // With a total of 0 a step leaves the position at 0.
        QCOMPARE(dialog.progress_bar()->position(), 0);
        dialog.progress_end();
    }

    void options() {
        MainDialog& dialog = open_window();
        auto* label = qobject_cast<QLabel*>(dialog.control(DialogId::ImlPathText));
        const QString games = folder("GameRoot");
        dialogs_->folder_answers.push_back(games);
        button(dialog, DialogId::FullPath)->click();
        QCOMPARE(dialogs_->last_folder_title, QString("Select folder"));
        // The first folder dialog starts with no folder, the next at the folder chosen.
        QCOMPARE(dialogs_->last_folder_start, QString());
        QCOMPARE(label->text(), games);
        QCOMPARE(dialog.iml_path_text(), games.toStdString());
        button(dialog, DialogId::FullPath)->click();  // cancelled: unchanged
        QCOMPARE(dialogs_->last_folder_start, games);
        QCOMPARE(label->text(), games);
        button(dialog, DialogId::RelativePath)->click();
        QCOMPARE(dialog.iml_path_text(), std::string());

        auto* level = qobject_cast<QComboBox*>(dialog.control(DialogId::CompressionLevel));
        // The entry's text has two spaces, as findText needs it.
        level->setCurrentIndex(level->findText("1  Default"));
        QCOMPARE(dialog.compression_level(), std::optional<int>(1));
        auto* nc = qobject_cast<QComboBox*>(dialog.control(DialogId::NcOption));
        nc->setCurrentIndex(4);
        QCOMPARE(nc->currentText(), QString("Video & Audio NC"));
        QCOMPARE(dialog.nc_option(), std::optional<int>(4));
        // No selection gives no level rather than a default.
        level->setCurrentIndex(-1);
        QCOMPARE(dialog.compression_level(), std::nullopt);
    }

    void always_on_top_twice() {
        MainDialog& dialog = open_window();
        const QPoint where = dialog.pos();
        dialog.always_on_top_action()->trigger();
        QVERIFY(dialog.always_on_top_action()->isChecked());
        QVERIFY(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(dialog.isVisible());
        dialog.always_on_top_action()->trigger();
        QVERIFY(!dialog.always_on_top_action()->isChecked());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowStaysOnTopHint));
        // Each change of flags leaves the window visible and where it was.
        QCOMPARE(dialog.pos(), where);
    }

    void about_box() {
        MainDialog& dialog = open_window();
        bool faded = false;
        int brightest = 0;  // the brightest channel of the faded window
        QString title, failure;
        // The link's opening fails, so the warning the window shows for a failed link can be read
        // back.
        dialogs_->url_opens = false;
        dialogs_->on_exec = [&](QDialog& box) {
            // While the box is modal a fade widget covers the window, and the brightest channel of
            // every pixel behind it is measured.
            faded = dialog.findChild<QWidget*>("fade") != nullptr;
            const QImage look = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < look.height(); ++y)
                for (int x = 0; x < look.width(); ++x) {
                    const QRgb pixel = look.pixel(x, y);
                    brightest = std::max({brightest, qRed(pixel), qGreen(pixel), qBlue(pixel)});
                }
            title = box.windowTitle();
            auto& about = static_cast<AboutDialog&>(box);
            QCOMPARE(about.mail_link()->text().contains("Vantor"), true);
            about.open_link(about_mail_target());
            failure = dialogs_->last_text();
        };
        dialog.about_action()->trigger();
        QVERIFY(faded);
        // White (the log list) fades to RGB(100, 100, 100), nothing brighter.
        QVERIFY2(brightest >= 99 && brightest <= 101, qPrintable(QString::number(brightest)));
        // The fade is gone once the box has closed.
        QVERIFY(!dialog.findChild<QWidget*>("fade"));
        QCOMPARE(title, QString("About zivu_redisc_v5.30-[Bulid 25092008-5300]"));
        QCOMPARE(dialogs_->urls, QList<QUrl>{QUrl(about_mail_target())});
        QVERIFY(about_mail_target().startsWith("mailto:"));
        // The failure message wraps an error number between fixed words, shown with a warning
        // icon.
        QVERIFY(failure.startsWith("Unable to open hyperlink:\n\nUnknown error ("));
        QVERIFY(failure.endsWith(") occurred."));
        QCOMPARE(dialogs_->messages.back().icon, QMessageBox::Warning);
    }

    void hdd_space_lines() {
        MainDialog& dialog = open_window();
        dialog.log_line("earlier line");
        // Each trigger adds two lines: free space, then the file system or a failure line; after
        // the earlier line, two triggers make five rows, the pairs at rows 1 to 2 and 3 to 4.
        dialog.hdd_space_action()->trigger();
        dialog.hdd_space_action()->trigger();
        QListWidget* log = dialog.log_list();
        QCOMPARE(log->count(), 5);
        QCOMPARE(log->item(0)->text(), QString("earlier line"));
        const QRegularExpression free_line(R"(^Free Space: \[ Local Disk \( .*\) = \d+ bytes \]$)");
        for (int row : {1, 3}) {
            QVERIFY2(free_line.match(log->item(row)->text()).hasMatch(), qPrintable(log->item(row)->text()));
            const QString second = log->item(row + 1)->text();
            QVERIFY2(second.startsWith("File system: [ ") || second == "Failed to retrieve drive information",
                     qPrintable(second));
        }
        QVERIFY(dialogs_->messages.empty());
    }

    // Each command starts from empty panes and ends with a status that is
    // true: nothing stays from the command before (iso2cso of another image),
    // and no "please Wait" is left once it has returned, whether it failed,
    // was cancelled at "Replace?" or gave its verdict in a message box.
    void panes_belong_to_their_command_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("status");
        QTest::newRow("verify") << "psp.iso" << "verify" << "Verify done";
        QTest::newRow("refused") << "ps2.iso" << "iso2cso" << "Compression ISO2CSO failed";
        QTest::newRow("postgap verdict") << "ps2.iso" << "check-postgap" << "checking ISO postgap done";
        QTest::newRow("replace declined") << "psp.iso" << "iso2cso" << "Existing file kept";
        // none.bin does not exist, so bin2iso fails before any pane is set.
        QTest::newRow("failed at the start") << "none.bin" << "bin2iso" << "Failed";
    }
    void panes_belong_to_their_command() {
        QFETCH(QString, input);
        QFETCH(QString, command);
        QFETCH(QString, status);
        const QString dir = folder("panes");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/big.iso", true);
        make_image(dir + "/tree", dir + "/psp.iso", true);
        make_image(dir + "/tree", dir + "/ps2.iso", false);
        run_core("iso2cso", dir + "/psp.iso");        // "Replace?" is asked, and answered No
        run_core("check-postgap", dir + "/ps2.iso");  // the postgap is there already
        MainDialog& dialog = open_window();
        // A first iso2cso on big.iso fills the panes, BYTES ending in " bytes", so the checks
        // after the second command show each pane was cleared.
        dialog.drop_files({dir + "/big.iso"});
        dialog.run_command("iso2cso");
        QVERIFY(dialog.pane_text(Pane::Bytes).endsWith(" bytes"));

        dialog.drop_files({dir + "/" + input});
        dialog.run_command(command.toStdString());
        QCOMPARE(dialog.pane_text(Pane::Status), status);
        QCOMPARE(dialog.pane_text(Pane::Bytes), QString());
        QVERIFY2(!dialog.pane_text(Pane::File).contains("big"), qPrintable(dialog.pane_text(Pane::File)));
        // Read from the label, as drawn, so no wait text remains hidden behind pane_text.
        QVERIFY(!raw_pane(dialog, "STATUS").contains("please Wait"));
    }

    // Check HDD Space reports the volume of the file just chosen, whatever
    // folder the process was in before (the program's, after a sound was
    // chosen).
    void hdd_space_of_the_chosen_file() {
        // A folder on a volume other than the program's is needed; /dev/shm is tried and the slot
        // skipped when it is missing or shares the root.
        QTemporaryDir other("/dev/shm/redisc-XXXXXX");
        if (!other.isValid() || QStorageInfo(other.path()).rootPath() == QStorageInfo(program_).rootPath())
            QSKIP("no second volume (/dev/shm) to choose a file on");
        MainDialog& dialog = open_window();
        dialogs_->open_answers.push_back(other.path() + "/game.iso");
        button(dialog, DialogId::Browse)->click();
        // The sound chosen after the file can move the current folder; the report must still
        // follow the chosen file.
        dialog.sound_list()->setCurrentIndex(0);
        dialog.hdd_space_action()->trigger();
        const QString line = dialog.log_list()->item(0)->text();
        QVERIFY2(line.startsWith("Free Space: [ Local Disk ( " + QStorageInfo(other.path()).rootPath() + ") = "),
                 qPrintable(line));
    }

    // A long path stays readable: each field shows its start and its end in
    // the text's own colour and holds it whole in its tool tip; the FILE pane
    // cuts the path in the middle, keeping the file's name.
    void long_paths_stay_readable() {
        QString deep = folder("long");
        while (deep.size() < 201) deep += "/Games of a Rather Long Shelf";
        QVERIFY(QDir().mkpath(deep));
        make_tree(deep + "/tree");
        const QString name = "game (Europe).iso";
        make_image(deep + "/tree", deep + "/" + name, true);
        MainDialog& dialog = open_window();
        dialog.drop_files({deep + "/" + name});

        auto* folder_field = dialog.findChild<PathField*>("ctl_1000");
        auto* file_field = dialog.findChild<PathField*>("ctl_1002");
        QVERIFY(folder_field && file_field);
        QCOMPARE(folder_field->toolTip(), deep + "/");
        QCOMPARE(file_field->toolTip(), name);
        const QString shown = folder_field->shown_text();
        // The shown text keeps the path's first five characters and its last folder with the
        // slash, with an ellipsis (U+2026) between them.
        QVERIFY2(shown.startsWith(deep.left(5)) && shown.endsWith("Shelf/") && shown.contains(QChar(0x2026)),
                 qPrintable(shown));
        // Drawn as text, not greyed, although the field takes no input.
        const QImage image = folder_field->grab().toImage();
        int darkest = 255;
        // Scans inside a 3-pixel border for the darkest grey; under 96 means the text is drawn
        // dark, not greyed.
        for (int y = 3; y < image.height() - 3; ++y)
            for (int x = 3; x < image.width() - 3; ++x) darkest = std::min(darkest, qGray(image.pixel(x, y)));
        QVERIFY2(darkest < 96, qPrintable(QString::number(darkest)));

        dialog.run_command("verify");
        const QLabel* pane = dialog.pane_label(Pane::File);
        QCOMPARE(pane->toolTip(), deep + "/" + name);
        QCOMPARE(dialog.pane_text(Pane::File), deep + "/" + name);
        QVERIFY2(pane->text().startsWith(deep.left(5)) && pane->text().endsWith(name) &&
                     pane->text().contains(QChar(0x2026)),
                 qPrintable(pane->text()));
        // The cut text fits the pane's room, measured with the label's own font.
        QVERIFY(pane->fontMetrics().horizontalAdvance(pane->text()) <= pane_room(dialog, Pane::File));
    }

    // The keyboard reaches the menus and browse: Alt and a menu's letter,
    // F10 for the first menu, a menu item's letter, Ctrl+O while browse is
    // enabled. Esc in an open menu closes the menu, never the program.
    void keyboard_menus_and_browse_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("menu");
        QTest::newRow("Alt+O") << int(Qt::Key_O) << int(Qt::AltModifier) << "Options";
        QTest::newRow("Alt+C") << int(Qt::Key_C) << int(Qt::AltModifier) << "Commands";
        QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << "Help";
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << "Options";
    }
    void keyboard_menus_and_browse() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, menu);
        MainDialog& dialog = open_window();
        dialog.activateWindow();
        // Key clicks reach the menus only in the active window, so the slot waits for activation
        // first.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(open);
        QCOMPARE(open->title().remove('&'), menu);
        QTest::keyClick(open, Qt::Key_Escape);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(exits_, 0);

        // Help's "Always on Top" by its letter.
        QTest::keyClick(&dialog, Qt::Key_H, Qt::AltModifier);
        QVERIFY(QApplication::activePopupWidget());
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_T);
        QVERIFY(dialog.always_on_top_action()->isChecked());
        // The menu closes once the action has run; QTRY waits for it.
        QTRY_VERIFY(!QApplication::activePopupWidget());

        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTest::keyClick(&dialog, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs_->opens, 1);
        // opens counts open dialogs: Ctrl+O opened one, and with Browse off a second Ctrl+O opens
        // none.
        dialog.set_enabled(DialogId::Browse, false);  // as during a command
        QTest::keyClick(&dialog, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(dialogs_->opens, 1);
    }

    // The note the done message gets for the chosen sound: none for silence
    // asked for, none where the sound plays, and on a machine without a sound
    // output device that one was not found (never that Windows failed).
    void done_message_sound_notes_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("note");
        const QString lead = "\n[Sound Options >>Ignore An Error Occured Attempting to play sound<< ";
        // The chime's note depends on whether the machine has an audio output device.
        const bool silent = QMediaDevices::audioOutputs().isEmpty();
        QTest::newRow("no sound wanted") << "@No Sound Selected" << "";
        QTest::newRow("the chime") << "Success.wav" << (silent ? lead + "No sound device was found !]" : "");
        QTest::newRow("a folder") << "[chimes.wav]" << lead + "or @No Sound Selected]";
        QTest::newRow("not a WAVE file") << "Fake.wav" << lead + "This filetype is not supported !]";
    }
    void done_message_sound_notes() {
        QFETCH(QString, entry);
        QFETCH(QString, note);
        // Fake.wav is 64 bytes with no RIFF header, and chimes.wav is a folder; both exist before
        // the window lists the sounds.
        QFile fake(program_ + "/Fake.wav");
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write(QByteArray(64, 'x'));
        fake.close();
        QDir(program_).mkdir("chimes.wav");
        MainDialog& dialog = open_window();
        const int index = dialog.sound_list()->findText(entry);
        QVERIFY(index >= 0);
        dialog.sound_list()->setCurrentIndex(index);
        // complete shows the done message with the note for the chosen sound appended.
        dialog.complete("Conversion bin2iso Done !");
        QCOMPARE(dialogs_->last_text(), "Conversion bin2iso Done !" + note);
    }
};

int main(int argc, char** argv) { return run_window_tests<MainDialogTest>(argc, argv); }

#include "test_main_dialog.moc"
