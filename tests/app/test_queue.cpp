// The queue of "Convert many…": files of every kind converted to one target
// on worker threads, byte for byte what the command line makes; failures,
// Stop, existing outputs, the remembered options, and the ways files reach it.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QDropEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>

#include "app/converter_app.h"
#include "app/main_dialog.h"
#include "app/off_thread.h"
#include "app/queue_window.h"
#include "cli/cli.h"
#include "platform/output_file.h"
#include "platform/stop_check.h"
#include "window_fixtures.h"

using namespace redisc;
using namespace redisc::testing;

namespace {

// The command line run in this process: its exit status.
int run_cli_args(QStringList args) {
    args.prepend("redisc-cli");
    std::vector<QByteArray> bytes;
    for (const QString& arg : args) bytes.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : bytes) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = run_cli(static_cast<int>(bytes.size()), argv.data(), out, err, stdin);
    std::fclose(out);
    std::fclose(err);
    return status;
}

// Every file under `dir` whose name marks an unfinished output.
QStringList temporary_outputs(const QString& dir) {
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (is_temporary_output_name(QFileInfo(path).fileName().toStdString())) found << path;
    }
    return found;
}

}  // namespace

class QueueTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    int sounds_ = 0;  // completion sounds asked for

    // A fresh folder under the test's work folder.
    QString folder(const QString& name) {
        const QString path = work_.path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    std::unique_ptr<QueueWindow> open_queue() {
        QueueWindow::Options options;
        options.dialogs = dialogs_.get();
        options.sound_path = [this] {
            ++sounds_;
            return QString();
        };
        auto window = std::make_unique<QueueWindow>(nullptr, options);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        return window;
    }

    // An image of `kind` named `name` in `dir`, made from a small game tree:
    // ISO, or the command's output moved there (a cue sheet with its BIN).
    void make_input(const QString& dir, const QString& name, bool psp) {
        const QString source = folder("source");
        make_tree(source + "/tree");
        const QString title = QFileInfo(name).completeBaseName();
        const QString ext = QFileInfo(name).suffix();
        const QString iso = source + "/" + title + ".iso";
        make_image(source + "/tree", iso, psp);
        const char* command = ext == "cso" ? "iso2cso" : ext == "zso" ? "iso2zso" : ext == "dax" ? "iso2dax"
                              : ext == "chd" ? "iso2chd" : ext == "cue" ? "iso2bin" : nullptr;
        if (command) run_core(command, iso);
        QStringList made{title + "." + ext};
        if (ext == "cue") made << title + ".bin";
        for (const QString& file : made) QVERIFY(QFile::rename(source + "/" + file, dir + "/" + file));
    }

    // Starts the queue and waits for its end.
    void run_to_end(QueueWindow& window) {
        QSignalSpy ended(&window, &QueueWindow::finished);
        window.start();
        QVERIFY(window.running());
        QVERIFY(ended.wait(120000));
    }

    int row_of(QueueWindow& window, const QString& file) {
        for (int i = 0; i < window.row_count(); ++i)
            if (window.row_text(i, QueueWindow::FileColumn) == file) return i;
        return -1;
    }

private slots:
    void init() {
        QSettings().clear();
        dialogs_ = std::make_unique<ScriptedDialogs>();
        sounds_ = 0;
    }

    // A folder of every kind, converted by the queue and by the command
    // line: the same bytes. An image already in the target's format is
    // skipped, a cue sheet's BIN is read through the cue sheet alone.
    void converts_every_kind_like_the_command_line_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("cli");
        QTest::addColumn<QString>("already");  // the input that is in the target's format
        QTest::newRow("iso") << "iso" << QStringList{"--to", "iso"} << "plain.iso";
        QTest::newRow("chd") << "chd" << QStringList{"--to", "chd"} << "dvd.chd";
        // A player's preset takes its own console's games alone: the shelf's takes both.
        QTest::newRow("archive") << "for:archive" << QStringList{"--for", "archive"} << "dvd.chd";
    }
    void converts_every_kind_like_the_command_line() {
        QFETCH(QString, target);
        QFETCH(QStringList, cli);
        QFETCH(QString, already);
        const QString dir = folder("kinds");
        const struct {
            const char* name;
            bool psp;
        } inputs[] = {{"cd.cue", false},   {"dvd.chd", false},   {"plain.iso", false},
                      {"pspc.cso", true},  {"pspd.dax", true},   {"ps2z.zso", false}};
        for (const auto& input : inputs) make_input(dir, input.name, input.psp);

        auto window = open_queue();
        window->add_paths({dir});
        // A folder is walked off the window's thread.
        QTRY_VERIFY_WITH_TIMEOUT(!window->listing(), 30000);
        QCOMPARE(window->row_count(), 6);  // cd.bin goes with its cue sheet
        QCOMPARE(window->row_text(row_of(*window, "cd.cue"), QueueWindow::KindColumn), QString("BIN/CUE"));
        QCOMPARE(window->row_text(row_of(*window, "pspd.dax"), QueueWindow::KindColumn), QString("DAX"));
        QVERIFY(window->choose_target(target));
        // Enter is Start.
        QSignalSpy ended(window.get(), &QueueWindow::finished);
        QTest::keyClick(window->list(), Qt::Key_Return);
        QVERIFY(window->running());
        QVERIFY(ended.wait(120000));

        const QString reference = folder("reference");
        for (const auto& input : inputs) {
            const int row = row_of(*window, input.name);
            QVERIFY(row >= 0);
            if (input.name == already) {
                QCOMPARE(int(window->row_state(row)), int(RowState::Skipped));
                QVERIFY2(window->row_text(row, QueueWindow::StatusColumn).startsWith("skipped: already"),
                         qPrintable(window->row_text(row, QueueWindow::StatusColumn)));
                continue;
            }
            QVERIFY2(window->row_state(row) == RowState::Done, qPrintable(window->row_text(row, QueueWindow::StatusColumn)));
            QCOMPARE(run_cli_args(QStringList{"convert", dir + "/" + input.name} + cli +
                                  QStringList{"--output-dir", reference, "-q"}),
                     0);
            const QString output = window->row_output(row);
            QCOMPARE(QFileInfo(output).absolutePath(), dir);
            const QByteArray expected = read_bytes(reference + "/" + QFileInfo(output).fileName());
            QVERIFY(!expected.isEmpty());
            QVERIFY2(read_bytes(output) == expected, qPrintable(output));
            QVERIFY(window->row_text(row, QueueWindow::StatusColumn).startsWith("done: "));
        }
        QVERIFY(window->summary().startsWith("5 done, 0 failed, 1 skipped"));
        QVERIFY(temporary_outputs(dir).isEmpty());
        QCOMPARE(sounds_, 1);  // one sound for the whole queue
    }

    // A zip of two PSP ISOs: a row for each image inside it, with its kind
    // and its size from the listing, converted byte for byte as the command
    // line converts the entry, the outputs beside the archive (or in the
    // folder chosen), named by the entry; an output that exists is left to
    // the queue's choice.
    void converts_the_images_inside_an_archive_data() {
        QTest::addColumn<bool>("into_folder");
        QTest::addColumn<bool>("second_exists");
        QTest::newRow("beside the archive") << false << false;
        QTest::newRow("into one folder") << true << false;
        QTest::newRow("an output exists, skipped") << false << true;
    }
    void converts_the_images_inside_an_archive() {
        QFETCH(bool, into_folder);
        QFETCH(bool, second_exists);
        const QString dir = folder("zipped");
        const QString packed = folder("packed");
        make_tree(packed + "/tree");
        make_image(packed + "/tree", packed + "/first.iso", true);
        write_bytes(packed + "/tree/SYSTEM.CNF", 0, "BOOT2 = cdrom0:\\SLUS_999.99;1");
        make_image(packed + "/tree", packed + "/second.iso", true);
        QVERIFY(read_bytes(packed + "/first.iso") != read_bytes(packed + "/second.iso"));
        shell(QString("cd '%1' && bsdtar -cf '%2/games.zip' --format zip second.iso first.iso").arg(packed, dir));
        const QString out = into_folder ? folder("outputs") : dir;
        if (second_exists) write_bytes(out + "/second.cso", 0, "earlier");

        auto window = open_queue();
        QVERIFY(window->choose_target("cso"));
        if (into_folder) {
            dialogs_->folder_answers = {out};
            window->into_folder()->click();
        }
        if (second_exists) window->existing_list()->setCurrentText("skip the file");
        window->add_paths({dir + "/games.zip"});
        QTRY_VERIFY_WITH_TIMEOUT(!window->listing(), 30000);
        QCOMPARE(window->row_count(), 2);
        QVERIFY2(window->left_out().isEmpty(), qPrintable(window->left_out()));
        const QStringList names{"first", "second"};
        for (int row = 0; row < 2; ++row) {
            const QString iso = packed + "/" + names[row] + ".iso";
            QCOMPARE(window->row_text(row, QueueWindow::FileColumn), "games.zip/" + names[row] + ".iso");
            QCOMPARE(window->row_text(row, QueueWindow::KindColumn), QString("ISO"));
            QCOMPARE(window->row_text(row, QueueWindow::SizeColumn),
                     QLocale::c().formattedDataSize(QFileInfo(iso).size(), 1, QLocale::DataSizeIecFormat));
        }
        run_to_end(*window);

        const QString reference = folder("reference");
        for (int row = 0; row < 2; ++row) {
            const QString output = out + "/" + names[row] + ".cso";
            if (second_exists && row == 1) {
                QCOMPARE(int(window->row_state(row)), int(RowState::Skipped));
                QCOMPARE(read_bytes(output), QByteArray("earlier"));
                continue;
            }
            QVERIFY2(window->row_state(row) == RowState::Done, qPrintable(window->row_text(row, QueueWindow::StatusColumn)));
            QCOMPARE(window->row_output(row), output);
            QCOMPARE(run_cli_args({"convert", dir + "/games.zip/" + names[row] + ".iso", "--to", "cso", "--output-dir",
                                   reference, "-q"}),
                     0);
            const QByteArray expected = read_bytes(reference + "/" + names[row] + ".cso");
            QVERIFY(!expected.isEmpty());
            QVERIFY(read_bytes(output) == expected);
        }
        // Nothing was written into the archive's path, nor left behind.
        const QStringList expected_files =
            into_folder ? QStringList{"games.zip"} : QStringList{"first.cso", "games.zip", "second.cso"};
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot), expected_files);
        QVERIFY(temporary_outputs(dir).isEmpty());
    }

    // A cue sheet and its BIN in one archive are one disc: one row, its size
    // the BIN's, converted as the command line converts the sheet's entry.
    void a_cue_sheet_inside_an_archive_is_one_disc() {
        const QString dir = folder("zipped-cd");
        const QString packed = folder("packed-cd");
        make_input(packed, "cd.cue", false);
        shell(QString("cd '%1' && bsdtar -cf '%2/cd.zip' --format zip cd.cue cd.bin").arg(packed, dir));
        auto window = open_queue();
        QVERIFY(window->choose_target("chd"));
        window->add_paths({dir + "/cd.zip"});
        QTRY_VERIFY_WITH_TIMEOUT(!window->listing(), 30000);
        QCOMPARE(window->row_count(), 1);
        QCOMPARE(window->row_text(0, QueueWindow::FileColumn), QString("cd.zip/cd.cue"));
        QCOMPARE(window->row_text(0, QueueWindow::KindColumn), QString("BIN/CUE"));
        QCOMPARE(window->row_text(0, QueueWindow::SizeColumn),
                 QLocale::c().formattedDataSize(QFileInfo(packed + "/cd.bin").size(), 1, QLocale::DataSizeIecFormat));
        run_to_end(*window);
        QVERIFY2(window->row_state(0) == RowState::Done, qPrintable(window->row_text(0, QueueWindow::StatusColumn)));
        QCOMPARE(window->row_output(0), dir + "/cd.chd");
        const QString reference = folder("reference");
        QCOMPARE(run_cli_args({"convert", dir + "/cd.zip/cd.cue", "--to", "chd", "--output-dir", reference, "-q"}), 0);
        const QByteArray expected = read_bytes(reference + "/cd.chd");
        QVERIFY(!expected.isEmpty());
        QVERIFY(read_bytes(dir + "/cd.chd") == expected);
    }

    // Archives given to the queue are listed off the window's thread: their
    // rows come once listed, events handled meanwhile; the queue closed
    // during a listing stops it rather than waiting for it.
    void archives_listed_while_the_window_works() {
        const QString dir = folder("listed");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", true);
        shell(QString("cd '%1' && bsdtar -cJf games.tar.xz game.iso && rm game.iso").arg(dir));
        ListingGate gate;

        auto window = open_queue();
        window->add_paths({dir + "/games.tar.xz"});
        QVERIFY(window->listing());
        QCOMPARE(window->row_count(), 0);
        bool posted_ran = false;
        QTimer::singleShot(0, window.get(), [&] {
            posted_ran = true;
            gate.open = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(!window->listing(), 30000);
        QVERIFY(posted_ran);
        QCOMPARE(window->row_count(), 1);
        QCOMPARE(window->row_text(0, QueueWindow::FileColumn), QString("games.tar.xz/game.iso"));
        QVERIFY(window->start_button()->isEnabled());

        gate.open = false;
        window->add_paths({dir});
        QVERIFY(window->listing());
        window.reset();
        QCOMPARE(gate.stuck.load(), 0);
        QCOMPARE(gate.stopped.load(), 1);
    }

    // A damaged file fails with its reason and the queue goes on; two files
    // whose outputs would share a name do not both write it.
    void a_failure_never_stops_the_queue() {
        const QString dir = folder("failing");
        make_input(dir, "bad.cso", true);
        make_input(dir, "good.cso", true);
        make_input(dir, "good.zso", false);
        // The second block's index entry points past the end of the file.
        write_bytes(dir + "/bad.cso", 24 + 4, QByteArray("\xff\xff\xff\x7f", 4));

        auto window = open_queue();
        window->add_paths({dir + "/bad.cso", dir + "/good.cso", dir + "/good.zso"});
        QCOMPARE(window->target_list()->currentData().toString(), QString("iso"));
        run_to_end(*window);
        QCOMPARE(int(window->row_state(0)), int(RowState::Failed));
        QVERIFY2(window->row_text(0, QueueWindow::StatusColumn).contains("bad.cso"),
                 qPrintable(window->row_text(0, QueueWindow::StatusColumn)));
        QCOMPARE(int(window->row_state(1)), int(RowState::Done));
        QCOMPARE(int(window->row_state(2)), int(RowState::Failed));
        QVERIFY2(window->row_text(2, QueueWindow::StatusColumn).contains("is the output of " + dir + "/good.cso"),
                 qPrintable(window->row_text(2, QueueWindow::StatusColumn)));
        QVERIFY(!QFile::exists(dir + "/bad.iso"));
        QVERIFY(temporary_outputs(dir).isEmpty());
        QVERIFY(window->summary().startsWith("1 done, 2 failed, 0 skipped"));
        QVERIFY(window->open_folder_button()->isEnabled());
        window->open_folder_button()->click();
        QCOMPARE(dialogs_->urls, QList<QUrl>{QUrl::fromLocalFile(dir)});
    }

    // Stop ends the file at work, its unfinished output removed, and leaves
    // it and the rest waiting; Start goes on with them.
    void stop_leaves_the_rest_waiting() {
        const QString dir = folder("stop");
        const QString source = folder("big");
        make_big_psp_image(source, 64);
        QVERIFY(QFile::rename(source + "/game.iso", dir + "/big.iso"));
        make_input(dir, "one.iso", true);
        make_input(dir, "two.iso", true);

        auto window = open_queue();
        window->add_paths({dir + "/big.iso", dir + "/one.iso", dir + "/two.iso"});
        QVERIFY(window->choose_target("cso"));
        window->verify_box()->setChecked(true);
        QSignalSpy ended(window.get(), &QueueWindow::finished);
        window->start();
        QVERIFY(!window->start_button()->isEnabled());
        QVERIFY(window->stop_button()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!temporary_outputs(dir).isEmpty(), 30000);
        // Esc asks first, and No (the default) keeps the work going.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QCOMPARE(dialogs_->replace_questions.size(), 1);
        QVERIFY(dialogs_->replace_questions[0].startsWith("Files are being converted. Stop them"));
        QVERIFY(window->isVisible() && window->running());
        window->stop_button()->click();
        QVERIFY(ended.wait(60000));
        for (int row = 0; row < 3; ++row) QCOMPARE(int(window->row_state(row)), int(RowState::Waiting));
        QCOMPARE(window->row_text(0, QueueWindow::StatusColumn), QString("waiting (stopped)"));
        QCOMPARE(window->row_text(1, QueueWindow::StatusColumn), QString("waiting"));
        QVERIFY(temporary_outputs(dir).isEmpty());
        QVERIFY(!QFile::exists(dir + "/big.cso"));
        QVERIFY(window->summary().startsWith("Stopped: 0 done"));
        QCOMPARE(sounds_, 0);

        QVERIFY(window->start_button()->isEnabled());
        run_to_end(*window);
        for (int row = 0; row < 3; ++row) QCOMPARE(int(window->row_state(row)), int(RowState::Done));
        QVERIFY(QFile::exists(dir + "/big.cso"));
    }

    // A file added while the queue works joins the run in its turn: one run,
    // one end, both converted.
    void files_added_during_a_run_join_it() {
        const QString dir = folder("joining");
        make_big_psp_image(dir, 64);
        make_input(dir, "late.iso", true);
        auto window = open_queue();
        window->add_paths({dir + "/game.iso"});
        QVERIFY(window->choose_target("cso"));
        QSignalSpy ended(window.get(), &QueueWindow::finished);
        window->start();
        QTRY_VERIFY_WITH_TIMEOUT(!temporary_outputs(dir).isEmpty(), 30000);
        window->add_paths({dir + "/late.iso"});
        QCOMPARE(window->row_count(), 2);
        QVERIFY(ended.wait(120000));
        QCOMPARE(ended.count(), 1);
        for (int row = 0; row < 2; ++row)
            QVERIFY2(window->row_state(row) == RowState::Done, qPrintable(window->row_text(row, QueueWindow::StatusColumn)));
        QVERIFY(window->summary().startsWith("2 done, 0 failed, 0 skipped"));
        QVERIFY(QFile::exists(dir + "/late.cso"));
    }

    // Quitting the main window while the queue works asks first: No keeps the
    // work going, Yes stops it cleanly (no unfinished output) and then leaves.
    void quitting_asks_while_the_queue_works() {
        const QString dir = folder("quit");
        make_big_psp_image(dir, 64);
        MainDialog::Options options;
        options.dialogs = dialogs_.get();
        options.program_folder = folder("program");
        options.splash = false;
        bool left = false;
        options.exit_process = [&left] { left = true; };
        MainDialog dialog(options);
        dialog.show();
        dialog.open_queue();
        QueueWindow* queue = dialog.queue_window();
        QVERIFY(queue);
        queue->add_paths({dir + "/game.iso"});
        QVERIFY(queue->choose_target("cso"));
        QSignalSpy ended(queue, &QueueWindow::finished);
        queue->start();
        QTRY_VERIFY_WITH_TIMEOUT(!temporary_outputs(dir).isEmpty(), 30000);

        dialog.close();
        QCOMPARE(dialogs_->replace_questions.size(), 1);
        QVERIFY(dialogs_->replace_questions[0].contains("Stop them and quit?"));
        QVERIFY(!left && queue->running());

        dialogs_->yes_answers.push_back(true);
        dialog.close();
        QVERIFY(ended.wait(60000) || !queue->running());
        QTRY_VERIFY_WITH_TIMEOUT(left, 10000);
        QVERIFY(temporary_outputs(dir).isEmpty());
        QVERIFY(!QFile::exists(dir + "/game.cso"));
    }

    // An output that exists: skipped, replaced, or as the user answers.
    void existing_outputs_data() {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("skip") << "skip the file" << false << false;
        QTest::newRow("replace") << "replace it" << false << true;
        QTest::newRow("ask, Yes") << "ask" << true << true;
        QTest::newRow("ask, No") << "ask" << false << false;
    }
    void existing_outputs() {
        QFETCH(QString, existing);
        QFETCH(bool, answer);
        QFETCH(bool, replaced);
        const QString dir = folder("existing");
        make_input(dir, "game.cso", true);
        write_bytes(dir + "/game.iso", 0, "earlier");
        dialogs_->yes_answers = {answer};

        auto window = open_queue();
        window->add_paths({dir + "/game.cso"});
        window->existing_list()->setCurrentText(existing);
        run_to_end(*window);
        QCOMPARE(dialogs_->replace_questions,
                 existing == "ask" ? QStringList{"game.iso already exists. Replace it?"} : QStringList{});
        if (replaced) {
            QCOMPARE(int(window->row_state(0)), int(RowState::Done));
            const QString reference = folder("reference");
            QCOMPARE(run_cli_args({"convert", dir + "/game.cso", "--to", "iso", "--output-dir", reference, "-q"}), 0);
            QCOMPARE(read_bytes(dir + "/game.iso"), read_bytes(reference + "/game.iso"));
        } else {
            QCOMPARE(int(window->row_state(0)), int(RowState::Skipped));
            QCOMPARE(window->row_text(0, QueueWindow::StatusColumn), QString("skipped: output exists"));
            QCOMPARE(read_bytes(dir + "/game.iso"), QByteArray("earlier"));
        }
        QVERIFY(temporary_outputs(dir).isEmpty());
    }

    // Target, output folder and options come back in the next queue;
    // compressed images alone start with ISO as their target.
    void options_are_remembered() {
        const QString out = folder("outputs");
        const QString dir = folder("remembered");
        make_input(dir, "game.iso", true);
        make_input(dir, "game.cso", true);
        {
            auto window = open_queue();
            QVERIFY(window->choose_target("for:ppsspp"));
            dialogs_->folder_answers = {out};
            window->into_folder()->click();
            window->faster_box()->setChecked(true);
            window->level_box()->setValue(11);
            window->verify_box()->setChecked(true);
            window->existing_list()->setCurrentIndex(2);
            window->jobs_box()->setValue(2);
        }
        auto window = open_queue();
        QCOMPARE(window->target_list()->currentData().toString(), QString("for:ppsspp"));
        QVERIFY(window->into_folder()->isChecked());
        QCOMPARE(window->folder_field()->text(), out);
        QVERIFY(window->faster_box()->isChecked());
        QCOMPARE(window->level_box()->value(), 11);
        QVERIFY(window->verify_box()->isChecked());
        QCOMPARE(window->existing_list()->currentText(), QString("replace it"));
        QCOMPARE(window->jobs_box()->value(), 2);
        const QueueOptions options = window->current_options();
        QCOMPARE(QString::fromStdString(options.target.preset), QString("ppsspp"));
        QCOMPARE(QString::fromStdString(options.output_folder.value_or("")), out + "/");
        QCOMPARE(int(options.engine), int(Engine::Libdeflate));
        QCOMPARE(int(options.existing), int(ExistingOutput::Replace));

        window->add_paths({dir + "/game.iso"});
        QCOMPARE(window->target_list()->currentData().toString(), QString("for:ppsspp"));
        QCOMPARE(window->row_text(0, QueueWindow::TargetColumn), QString("CHD (ppsspp)"));
        auto compressed = open_queue();
        compressed->add_paths({dir + "/game.cso"});
        QCOMPARE(compressed->target_list()->currentData().toString(), QString("iso"));
        QCOMPARE(compressed->row_text(0, QueueWindow::TargetColumn), QString("ISO"));
    }

    // Several files or a folder dropped on the main window go to the queue,
    // the folder's subfolders too; one file stays the window's own.
    void drops_on_the_main_window_fill_the_queue() {
        const QString dir = folder("dropped");
        QDir().mkpath(dir + "/sub/.hidden");
        make_input(dir, "a.cso", true);
        make_input(dir + "/sub", "b.iso", true);
        make_input(dir + "/sub/.hidden", "c.iso", true);
        write_bytes(dir + "/notes.txt", 0, "notes");
        MainDialog::Options options;
        options.dialogs = dialogs_.get();
        options.program_folder = folder("program");
        options.splash = false;
        MainDialog dialog(options);
        dialog.show();

        // As the desktop does: no drop reaches a window that takes none.
        auto drop = [&](const QStringList& paths) {
            QVERIFY(dialog.acceptDrops());
            QMimeData mime;
            QList<QUrl> urls;
            for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
            mime.setUrls(urls);
            QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent event(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&dialog, &event);
        };
        drop({dir + "/a.cso"});
        QVERIFY(!dialog.queue_window());
        QCOMPARE(qobject_cast<QLineEdit*>(dialog.control(DialogId::FileField))->text(), QString("a.cso"));

        // Image information of it, then a collection dropped: the window takes drops again.
        dialog.command_action("info")->trigger();
        drop({dir});
        QueueWindow* queue = dialog.queue_window();
        QVERIFY(queue && queue->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!queue->listing(), 30000);
        QCOMPARE(queue->row_count(), 2);
        QCOMPARE(queue->row_text(0, QueueWindow::FileColumn), QString("a.cso"));
        QCOMPARE(queue->row_text(1, QueueWindow::FileColumn), QString("b.iso"));

        drop({dir + "/sub/b.iso", dir + "/notes.txt", dir + "/sub/.hidden/c.iso"});
        QCOMPARE(dialog.queue_window(), queue);
        QCOMPARE(queue->row_count(), 3);  // b.iso is listed already
        QVERIFY2(queue->left_out().contains("notes.txt: not a disc image"), qPrintable(queue->left_out()));

        queue->close();
        QTRY_VERIFY(!dialog.queue_window());
        QAction* many = dialog.convert_many_action();
        QVERIFY(many && many->isEnabled());
        QCOMPARE(many->text(), QString("Convert many\u2026"));
        many->trigger();
        QVERIFY(dialog.queue_window() && dialog.queue_window()->row_count() == 0);
    }
};

int main(int argc, char** argv) { return run_window_tests<QueueTest>(argc, argv); }

#include "test_queue.moc"
