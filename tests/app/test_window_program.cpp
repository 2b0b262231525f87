// The window as the program runs it: shown, driven through the application's
// own event loop, left through Exit, Esc or the close box. Each test plays
// its steps inside that loop as a person would, with clicks and keys.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStatusBar>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "app/busy_animation.h"
#include "app/converter_app.h"
#include "app/dialog_font.h"
#include "window_fixtures.h"

using namespace redisc;
using namespace redisc::testing;

namespace {

// What happened, in order: the test commands, the window's leaving.
QStringList g_events;

// A command that works until the user quits: it works until stop_requested()
// turns true, looks once more, and returns cancelled as the core commands do.
Status spin_body(ConversionContext& ctx) {
    ctx.read_source();
    ctx.report(Phase::Started);
    ctx.begin_busy();
    ctx.progress_begin(1 << 20, ProgressStrip::Green);
    QElapsedTimer clock;
    clock.start();
    while (!ctx.stop_requested()) {
        ctx.progress_step();
        if (clock.elapsed() > 30000) {
            g_events << "never told to stop";
            return Status::done();
        }
    }
    g_events << "told to stop";
    if (ctx.stop_requested()) g_events << "still told to stop";
    return Status::cancelled();
}
void spin_command(ConversionContext& ctx) {
    ctx.conclude(spin_body(ctx));
    g_events << "returned";
}

// A command that writes BaseName + ".out" beside its input, asking first
// when that name holds a file, as every creating command does.
Status replace_body(ConversionContext& ctx) {
    ctx.read_source();
    ctx.base_name();
    ctx.report(Phase::Started);
    const std::string out = ctx.source_folder() + ctx.base() + ".out";
    if (Status asked = ctx.may_replace(out); !asked.ok()) return asked;
    QFile file(QString::fromStdString(out));
    if (!file.open(QIODevice::WriteOnly) || file.write("new") != 3) return Status::failed("cannot write");
    file.close();
    ctx.finish("Done !");
    ctx.end_command();
    return Status::done();
}
void replace_command(ConversionContext& ctx) { ctx.conclude(replace_body(ctx)); }

// Stands for a command of the table that has no button: records its input.
void further_command(ConversionContext& ctx) {
    ctx.read_source();
    ctx.report(Phase::Started);
    g_events << QString::fromStdString("ran on " + ctx.source_file());
    ctx.finish("Done !");
    ctx.end_command();
}

// The command table with the test commands added.
std::vector<CommandEntry> table_with(std::initializer_list<CommandEntry> extra) {
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    std::vector<CommandEntry> out(table, table + count);
    out.insert(out.end(), extra);
    return out;
}

QString file_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString("(absent)");
}

void write_text(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// The text a combo box leaves room for beside its arrow, as the style draws it.
int combo_text_room(QComboBox* box) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.rect = box->rect();
    option.frame = true;
    option.editable = false;
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    return field.width() - 2;  // the label is drawn one pixel in from either side
}

// The ink of a text in a font: where its glyphs end, past the last advance's
// empty side bearing.
int ink_width(const QFont& font, const QString& text) { return QFontMetrics(font).boundingRect(text).right() + 1; }

// Reading order: a is before b when a's row ends above b, or both share a
// row and a stands left of b.
bool before(const QWidget* a, const QWidget* b) {
    const QRect ra = a->geometry(), rb = b->geometry();
    const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top());
    const bool same_row = overlap * 2 > std::min(ra.height(), rb.height());
    return same_row ? ra.left() < rb.left() : ra.top() < rb.top();
}

}  // namespace

class WindowProgramTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString program_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    std::unique_ptr<MainDialog> window_;
    int exits_ = 0;
    bool left_during_command_ = false;
    int steps_done_ = 0;

    QString folder(const QString& name) {
        const QString path = work_.path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    // The window as ConverterApp::run makes it, with the program's folder and
    // the dialogs of the test; the desktop's own dialogs when `scripted` is
    // false. Leaving ends the application's event loop, as in the program.
    MainDialog& make_window(bool scripted = true, std::vector<CommandEntry> commands = {}) {
        dialogs_ = std::make_unique<ScriptedDialogs>();
        MainDialog::Options options;
        options.dialogs = scripted ? dialogs_.get() : nullptr;
        options.program_folder = program_;
        options.splash = false;
        options.commands = std::move(commands);
        options.exit_process = [this] {
            ++exits_;
            left_during_command_ = window_->command_running();
            g_events << "left";
            QCoreApplication::exit(0);
        };
        window_ = std::make_unique<MainDialog>(options);
        return *window_;
    }

    // Runs the window through run_main_window, playing `steps` one after
    // another inside its event loop. The loop's exit code.
    int run_program(MainDialog& window, std::vector<std::function<void()>> steps) {
        steps_done_ = 0;
        std::deque<std::function<void()>> queue(steps.begin(), steps.end());
        std::function<void()> next = [&] {
            if (queue.empty()) return;
            const std::function<void()> step = std::move(queue.front());
            queue.pop_front();
            step();
            ++steps_done_;
            if (QTest::currentTestFailed()) return QCoreApplication::exit(98);
            if (exits_ == 0) QTimer::singleShot(0, &window, next);
        };
        QTimer::singleShot(0, &window, next);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(120000);
        return run_main_window(window);
    }

    // A click of the left mouse button in the middle of a control.
    static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
    // A key pressed where the keyboard focus is.
    static void press(MainDialog& window, Qt::Key key) {
        QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
        QTest::keyClick(target, key);
    }

private slots:
    void init() {
        QSettings().clear();
        QDir::setCurrent(work_.path());
        program_ = folder("program");
        exits_ = 0;
        left_during_command_ = false;
        g_events.clear();
    }
    void cleanup() { window_.reset(); }

    // Always on Top changes the window manager's "above" state and the check
    // mark, nothing else: the window stays up, in its place and size, the same
    // native window, and the program runs on until Exit.
    void always_on_top_keeps_the_program_running() {
        MainDialog& window = make_window();
        int hides = 0;
        struct HideCounter : QObject {
            int* count;
            explicit HideCounter(int* c) : count(c) {}
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Hide) ++*count;
                return false;
            }
        } counter(&hides);
        QPoint where;
        QSize size;
        WId id = 0;
        auto expect = [&](bool on) {
            QVERIFY(window.isVisible());
            QCOMPARE(window.always_on_top_action()->isChecked(), on);
            QCOMPARE(bool(window.windowFlags() & Qt::WindowStaysOnTopHint), on);
            QCOMPARE(bool(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint), on);
            QCOMPARE(window.pos(), where);
            QCOMPARE(window.size(), size);
            QCOMPARE(window.winId(), id);
            QCOMPARE(hides, 0);
        };
        const int code = run_program(window, {
            [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                where = window.pos();
                size = window.size();
                id = window.winId();
                window.installEventFilter(&counter);
                QVERIFY(!window.always_on_top_action()->isChecked());
            },
            [&] { window.always_on_top_action()->trigger(); },
            [&] { expect(true); },
            [&] { window.always_on_top_action()->trigger(); },
            [&] { expect(false); },
            [&] { click(window.control(DialogId::Exit)); },
        });
        window.removeEventFilter(&counter);
        QCOMPARE(code, 0);
        QCOMPARE(steps_done_, 6);
        QCOMPARE(exits_, 1);
    }

    // Whatever way a command ends, browse has the focus and the default role,
    // so one Enter opens the file dialog and never presses Exit or Full Path.
    void enter_after_a_command_browses_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("outcome");
        QTest::newRow("completed") << "iso2bin" << int(Outcome::Completed);
        QTest::newRow("failed") << "iso2cso" << int(Outcome::Failed);  // a PS2 image is not a PSP one
        QTest::newRow("cancelled") << "iso2iml" << int(Outcome::Cancelled);  // the save dialog cancelled
    }
    void enter_after_a_command_browses() {
        QFETCH(QString, command);
        QFETCH(int, outcome);
        const QString dir = folder("enter");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", false);
        MainDialog& window = make_window();
        QPushButton* browse = button(window, DialogId::Browse);
        const int code = run_program(window, {
            [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                window.drop_files({dir + "/game.iso"});
                click(button(window, command_button(command.toStdString())));
            },
            [&] {
                QCOMPARE(int(window.last_outcome()), outcome);
                QCOMPARE(window.focusWidget(), browse);
                QVERIFY(browse->isDefault());
                QCOMPARE(dialogs_->opens, 0);
                press(window, Qt::Key_Return);
                QCOMPARE(dialogs_->opens, 1);
                QCOMPARE(dialogs_->last_folder_title, QString());  // Full Path was not pressed
                QCOMPARE(exits_, 0);
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        QCOMPARE(code, 0);
        QCOMPARE(steps_done_, 3);
    }

    // The keyboard walks every control that takes the focus, each once, rows
    // top to bottom and each row left to right.
    void tab_order_follows_the_layout() {
        MainDialog& window = make_window();
        QList<QWidget*> walk;
        const int code = run_program(window, {
            [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                window.drop_files({work_.path() + "/game.iso"});  // every .iso button enabled
                window.control(DialogId::Browse)->setFocus(Qt::TabFocusReason);
            },
            [&] {
                for (int i = 0; i < 64; ++i) {
                    QWidget* at = window.focusWidget();
                    QVERIFY(at);
                    if (!walk.isEmpty() && at == walk.first()) break;
                    walk << at;
                    QTest::keyClick(at, Qt::Key_Tab);
                }
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        QCOMPARE(code, 0);
        QList<QWidget*> focusable;
        for (QWidget* widget : window.centralWidget()->findChildren<QWidget*>())
            if (widget->isVisibleTo(&window) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
                !widget->focusProxy() && widget->objectName().startsWith("ctl_"))
                focusable << widget;
        QCOMPARE(walk.size(), focusable.size());
        for (QWidget* widget : focusable) QVERIFY2(walk.contains(widget), qPrintable(widget->objectName()));
        for (int i = 1; i < walk.size(); ++i)
            QVERIFY2(before(walk[i - 1], walk[i]),
                     qPrintable(walk[i - 1]->objectName() + " then " + walk[i]->objectName()));
    }

    // The desktop's own dialogs: both file dialogs open in the folder of the
    // file last chosen with no file name proposed, and a message box is wide
    // enough for its caption.
    void file_dialogs_and_message_boxes() {
        const QString dir = folder("Dialogs");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", false);
        QSettings().setValue("LastDir", dir + "/game.iso");
        MainDialog& window = make_window(false);

        struct Seen {
            QString kind, folder, name, caption;
            int width = 0;
        };
        QList<Seen> seen;
        // Answers whatever modal dialog is up, as a person would: a file
        // dialog is cancelled, a message box closed with Enter.
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                seen << Seen{files->acceptMode() == QFileDialog::AcceptSave ? "save" : "open",
                             files->directory().absolutePath(), name ? name->text() : "(no field)", {}, 0};
                files->reject();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen << Seen{"box", {}, box->text(), box->windowTitle(), box->width()};
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        answer.start(20);
        const int code = run_program(window, {
            [&] { click(window.control(DialogId::Browse)); },
            [&] {
                window.drop_files({dir + "/game.iso"});
                click(window.control(DialogId::Iso2Iml));
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        answer.stop();
        QCOMPARE(code, 0);
        QCOMPARE(seen.size(), 4);
        for (int i : {0, 2}) {
            QCOMPARE(seen[i].kind, QString(i == 0 ? "open" : "save"));
            QCOMPARE(seen[i].folder, dir);
            QCOMPARE(seen[i].name, QString());
        }
        for (int i : {1, 3}) {
            QCOMPARE(seen[i].kind, QString("box"));
            QCOMPARE(seen[i].name, QString("You cancelled."));
            QCOMPARE(seen[i].caption, QString("No File Chosen"));
            QVERIFY2(seen[i].width >= caption_width("No File Chosen"),
                     qPrintable(QString("%1 < %2").arg(seen[i].width).arg(caption_width("No File Chosen"))));
        }
    }

    // The replace question through the desktop's message box: Yes and No,
    // with No the default, so one Enter keeps the existing file.
    void replace_question_keeps_the_file_on_enter() {
        MainDialog& window = make_window(false);
        window.show();
        QString text, caption;
        QMessageBox::StandardButtons buttons;
        QAbstractButton* default_button = nullptr;
        QMessageBox::StandardButton default_kind = QMessageBox::NoButton;
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            text = box->text();
            caption = box->windowTitle();
            buttons = box->standardButtons();
            default_button = box->defaultButton();
            default_kind = box->standardButton(default_button);
            QTest::keyClick(box, Qt::Key_Return);
        });
        const ReplaceAnswer answer = window.confirm_replace(work_.path().toStdString() + "/Game (USA).cso");
        QCOMPARE(int(answer), int(ReplaceAnswer::Keep));
        QCOMPARE(text, QString("Game (USA).cso already exists. Replace it?"));
        QCOMPARE(caption, QString(kAppTitle));
        QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(default_kind, QMessageBox::No);
    }

    // A command that would replace an existing output asks first; No ends it
    // with no message, the file as it was and the same input still chosen;
    // Yes lets it write and the window comes to rest.
    void replace_question_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void replace_question() {
        QFETCH(bool, yes);
        const QString dir = folder("replace");
        write_text(dir + "/Game (USA).iso", "image");
        write_text(dir + "/Game (USA).out", "old");
        MainDialog& window = make_window(true, table_with({{"test-replace", replace_command, ".iso", "test"}}));
        dialogs_->yes_answers = {yes};
        const int code = run_program(window, {
            [&] {
                window.drop_files({dir + "/Game (USA).iso"});
                window.run_command("test-replace");
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        QCOMPARE(code, 0);
        QCOMPARE(dialogs_->replace_questions, QStringList{"Game (USA).out already exists. Replace it?"});
        QCOMPARE(dialogs_->yes_no_captions, QStringList{kAppTitle});
        QCOMPARE(file_text(dir + "/Game (USA).out"), QString(yes ? "new" : "old"));
        QCOMPARE(int(window.last_outcome()), int(yes ? Outcome::Completed : Outcome::Cancelled));
        QCOMPARE(dialogs_->messages.size(), size_t(yes ? 1 : 0));
        QVERIFY(window.control(DialogId::Browse)->isEnabled());
        const QList<int> chosen{1001, 1012, 1029, 1032, 1033};  // the buttons an ISO enables
        QCOMPARE(enabled_commands(window), yes ? QList<int>{} : chosen);
        // The input is still chosen after No, and, the command having returned,
        // the window takes the next file dropped either way.
        QVERIFY(window.acceptDrops());
        QVERIFY(window.busy_animation()->isHidden());
    }

    // Exit, Esc or the close box during a command, and Yes to the question
    // they ask: the command is told to stop (stop_requested() turns true and
    // stays so), unwinds and returns; only then does the program leave, on
    // Exit and the close box. Esc stops the command and keeps the window.
    void leaving_during_a_command_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("Exit") << "Exit";
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("close box") << "close box";
    }
    void leaving_during_a_command() {
        QFETCH(QString, way);
        const QString dir = folder("spin");
        write_text(dir + "/game.iso", "image");
        MainDialog& window = make_window(true, table_with({{"test-spin", spin_command, ".iso", "test"}}));
        dialogs_->yes_answers = {true};
        const bool leaves = way != "Esc";
        QTimer::singleShot(200, &window, [&] {
            g_events << "asked to leave";
            if (way == "Exit")
                click(window.control(DialogId::Exit));
            else if (way == "Esc")
                press(window, Qt::Key_Escape);
            else
                window.windowHandle()->close();
        });
        const int code = run_program(window, {
            [&] {
                QVERIFY(QTest::qWaitForWindowExposed(&window));
                window.drop_files({dir + "/game.iso"});
                window.run_command("test-spin");
                g_events << "step over";
            },
            [&] {
                g_events << "window kept";
                click(window.control(DialogId::Exit));
            },
        });
        QCOMPARE(code, 0);
        QCOMPARE(dialogs_->replace_questions.size(), 1);
        if (leaves)
            QCOMPARE(g_events, (QStringList{"asked to leave", "told to stop", "still told to stop", "returned", "left",
                                            "step over"}));
        else
            QCOMPARE(g_events, (QStringList{"asked to leave", "told to stop", "still told to stop", "returned",
                                            "step over", "window kept", "left"}));
        QCOMPARE(exits_, 1);
        QVERIFY(!left_during_command_);
        QCOMPARE(int(window.last_outcome()), int(Outcome::Cancelled));
        QVERIFY(!window.progress_bar());
        QVERIFY(window.isVisible());  // up until the program is gone
    }

    // The close box during a real iso2cso, and Yes to stop: the program
    // leaves after the command has returned, and the final name holds a
    // whole CSO or nothing, never a partial one, with no temporary file left.
    void close_box_during_iso2cso() {
        const QString dir = folder("cso");
        make_big_psp_image(dir);
        const QString ref = folder("cso-reference");
        QVERIFY(QFile::copy(dir + "/game.iso", ref + "/game.iso"));
        run_core("iso2cso", ref + "/game.iso");
        const QStringList before_files = QDir(dir).entryList(QDir::Files | QDir::Hidden);

        MainDialog& window = make_window();
        dialogs_->yes_answers = {true};
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (window.command_running() && !window.pane_text(Pane::Percent).isEmpty() &&
                window.pane_text(Pane::Percent) != "0%") {
                watch.stop();
                window.windowHandle()->close();
            }
        });
        watch.start(2);
        const int code = run_program(window, {
            [&] {
                window.drop_files({dir + "/game.iso"});
                click(window.control(DialogId::Iso2Cso));
                g_events << "command returned";
            },
        });
        QCOMPARE(code, 0);
        QCOMPARE(exits_, 1);
        QVERIFY(!left_during_command_);
        QCOMPARE(g_events, (QStringList{"left", "command returned"}));
        const QString made = file_text(dir + "/game.cso");
        QVERIFY(made == "(absent)" || made == file_text(ref + "/game.cso"));
        QStringList after_files = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        after_files.removeAll("game.cso");
        QCOMPARE(after_files, before_files);
    }

    // The name the user gave is the file: Game.iso beside game.iso converts
    // Game.iso, and the outputs keep its case.
    void file_name_keeps_its_case() {
        const QString dir = folder("case");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/Game.iso", false);
        QFile extra(dir + "/tree/DATA/MORE.DAT");
        QVERIFY(extra.open(QIODevice::WriteOnly));
        extra.write(QByteArray(2048 * 50, 'x'));
        extra.close();
        make_image(dir + "/tree", dir + "/game.iso", false);
        const qint64 sectors = QFileInfo(dir + "/Game.iso").size() / 2048;
        QVERIFY(sectors != QFileInfo(dir + "/game.iso").size() / 2048);

        MainDialog& window = make_window();
        dialogs_->open_answers.push_back(dir + "/Game.iso");
        const int code = run_program(window, {
            [&] {
                click(window.control(DialogId::Browse));
                QCOMPARE(qobject_cast<QLineEdit*>(window.control(DialogId::FileField))->text(), QString("Game.iso"));
                click(window.control(DialogId::Iso2Bin));
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        QCOMPARE(code, 0);
        QCOMPARE(int(window.last_outcome()), int(Outcome::Completed));
        QVERIFY(QFileInfo::exists(dir + "/Game.bin"));
        QVERIFY(QFileInfo::exists(dir + "/Game.cue"));
        QVERIFY(!QFileInfo::exists(dir + "/game.bin"));
        // The raw image holds Game.iso's sectors (genisoimage pads an image
        // with its postgap, so iso2bin adds none).
        QCOMPARE(QFileInfo(dir + "/Game.bin").size(), sectors * 2352);
        QVERIFY(file_text(dir + "/Game.cue").contains("FILE \"Game.bin\" BINARY"));
    }

    // Image information and Verify from the menu of further commands answer in
    // the log list; the three options are kept in the settings and reach the
    // commands: a verified iso2cso, the engine the window asks for, and an
    // iso2bin whose sectors carry their EDC and ECC.
    void inspection_and_its_options() {
        const QString dir = folder("inspect");
        make_tree(dir + "/tree");
        make_image(dir + "/tree", dir + "/game.iso", true);
        make_image(dir + "/tree", dir + "/ps2.iso", false);
        QSettings().remove("VerifyAfterConverting");
        QSettings().remove("FasterCompression");
        QSettings().remove("RealEdcEcc");
        MainDialog& window = make_window();
        QAction* info = window.command_action("info");
        QAction* verify = window.command_action("verify");
        QVERIFY(info && verify);
        QCOMPARE(menu_text(info), QString("Image information"));
        QCOMPARE(menu_text(verify), QString("Verify"));
        QVERIFY(!window.verify_outputs_action()->isChecked());
        QVERIFY(!window.faster_compression_action()->isChecked());
        QVERIFY(!window.raw_edc_ecc_action()->isChecked());
        QCOMPARE(menu_text(window.raw_edc_ecc_action()), QString("Real EDC/ECC in BIN sectors"));
        auto log_has = [&](const QString& start) {
            for (int i = 0; i < window.log_list()->count(); ++i)
                if (window.log_list()->item(i)->text().startsWith(start)) return true;
            return false;
        };
        const int code = run_program(window, {
            [&] {
                window.drop_files({dir + "/game.iso"});
                QVERIFY(info->isEnabled() && verify->isEnabled());
                const QList<int> chosen = enabled_commands(window);
                info->trigger();
                QCOMPARE(int(window.last_outcome()), int(Outcome::Completed));
                QVERIFY(log_has("format: ISO"));
                // Looking changes nothing: the same file stays chosen.
                QVERIFY(verify->isEnabled());
                verify->trigger();
                QCOMPARE(int(window.last_outcome()), int(Outcome::Completed));
                QVERIFY(log_has("sha1: "));
                QVERIFY(info->isEnabled() && verify->isEnabled());
                QCOMPARE(enabled_commands(window), chosen);
            },
            [&] {
                window.verify_outputs_action()->trigger();
                window.faster_compression_action()->trigger();
                window.raw_edc_ecc_action()->trigger();
                QVERIFY(QSettings().value("VerifyAfterConverting").toBool());
                QVERIFY(QSettings().value("RealEdcEcc").toBool());
                QVERIFY(QSettings().value("FasterCompression").toBool());
                QVERIFY(window.verify_after_converting());
                QCOMPARE(int(window.compression_engine()), int(Engine::Libdeflate));
                window.drop_files({dir + "/game.iso"});
                click(window.control(DialogId::Iso2Cso));
                QCOMPARE(int(window.last_outcome()), int(Outcome::Completed));
                QVERIFY(QFileInfo(dir + "/game.cso").size() > 0);
                QVERIFY(!QFileInfo::exists(dir + "/.game.cso.part"));
                window.drop_files({dir + "/ps2.iso"});
                click(window.control(DialogId::Iso2Bin));
                QCOMPARE(int(window.last_outcome()), int(Outcome::Completed));
                QFile bin(dir + "/ps2.bin");
                QVERIFY(bin.open(QIODevice::ReadOnly));
                const QByteArray first = bin.read(2352);
                QCOMPARE(first.size(), 2352);
                // The EDC of sector 0, not the filler's 01 01 01 01.
                QVERIFY(first.mid(0x818, 4) != QByteArray(4, '\x01'));
                QVERIFY(first.mid(0x81C) != QByteArray(2352 - 0x81C, '\x02'));
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        QCOMPARE(code, 0);
        // A new window reads both options back.
        MainDialog& again = make_window();
        QVERIFY(again.verify_outputs_action()->isChecked());
        QVERIFY(again.faster_compression_action()->isChecked());
        QVERIFY(again.raw_edc_ecc_action()->isChecked());
        QSettings().remove("VerifyAfterConverting");
        QSettings().remove("FasterCompression");
        QSettings().remove("RealEdcEcc");
    }

    // Commands of the table without a button sit in the menu of further
    // commands, enabled by the input as the buttons are, at rest otherwise.
    void further_commands_menu() {
        {
            // The command table as it stands: one menu item per command that
            // takes an input and has no button, and no menu without any.
            MainDialog& plain = make_window();
            std::size_t count = 0;
            const CommandEntry* table = command_table(count);
            int further = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (!table[i].takes_input() || command_button(table[i].name) != DialogId::Browse) continue;
                ++further;
                QVERIFY(plain.command_action(table[i].name));
            }
            QCOMPARE(plain.further_commands_menu() != nullptr, further > 0);
            QVERIFY(!plain.command_action("iso2cso"));
            QVERIFY(!plain.command_action("hdd-space"));
        }
        const QString dir = folder("further");
        // iso2zso and zso2iso: the table's own once it has them, stand-ins until then.
        const bool in_table = find_command("iso2zso") && find_command("zso2iso");
        MainDialog& window = in_table ? make_window()
                                      : make_window(true, table_with({{"iso2zso", further_command, ".iso", "ISO to ZSO"},
                                                                      {"zso2iso", further_command, ".zso", "ZSO to ISO"}}));
        QMenu* menu = window.further_commands_menu();
        QVERIFY(menu);
        QCOMPARE(menu->title().remove('&'), QString("Commands"));
        QVERIFY(window.menuBar()->actions().contains(menu->menuAction()));
        QAction* iso2zso = window.command_action("iso2zso");
        QAction* zso2iso = window.command_action("zso2iso");
        QVERIFY(iso2zso && zso2iso);
        QCOMPARE(iso2zso->text(), QString("iso2zso"));
        QVERIFY(menu->actions().indexOf(iso2zso) >= 0);
        QVERIFY(menu->actions().indexOf(iso2zso) < menu->actions().indexOf(zso2iso));
        auto state = [&] { return QString("%1%2").arg(iso2zso->isEnabled()).arg(zso2iso->isEnabled()); };
        const int code = run_program(window, {
            [&] {
                QCOMPARE(state(), QString("00"));
                window.drop_files({dir + "/Game.ISO"});
                QCOMPARE(state(), QString("10"));
                window.drop_files({dir + "/Game.zso"});
                QCOMPARE(state(), QString("01"));
                QCOMPARE(enabled_commands(window), QList<int>{int(DialogId::Cso2Iso)});
                window.drop_files({dir + "/game.txt"});  // refused: all at rest
                QCOMPARE(state(), QString("00"));
                window.drop_files({dir + "/Game.zso"});
                zso2iso->trigger();
                // The stand-in completes; the real command refuses a file that is not there.
                QCOMPARE(int(window.last_outcome()), int(in_table ? Outcome::Failed : Outcome::Completed));
                if (!in_table) QCOMPARE(g_events, QStringList{"ran on Game.zso"});
                QCOMPARE(state(), QString("00"));
                QCOMPARE(window.focusWidget(), window.control(DialogId::Browse));
            },
            [&] { click(window.control(DialogId::Exit)); },
        });
        QCOMPARE(code, 0);
    }

    // The shipped face is the window's, and the dialog's longest texts fit
    // their controls whole.
    void texts_fit_their_controls() {
        QVERIFY2(!window_font_folder().isEmpty(), "the shipped faces were not found");
        MainDialog& window = make_window();
        window.show();
        QCOMPARE(QFontInfo(window.font()).family(), QString("Tahoma"));
        QCOMPARE(window.units().base_x(), 6);
        QCOMPARE(window.units().base_y(), 13);

        struct ListText {
            DialogId id;
            const char* text;
        };
        for (ListText list : {ListText{DialogId::CompressionLevel, "9 slower but better compression"},
                              ListText{DialogId::NcOption, "Video & Audio NC"},
                              ListText{DialogId::SoundList, "@No Sound Selected"}}) {
            auto* box = qobject_cast<QComboBox*>(window.control(list.id));
            QVERIFY2(ink_width(box->font(), list.text) <= combo_text_room(box),
                     qPrintable(QString("%1: %2 > %3").arg(list.text).arg(ink_width(box->font(), list.text)).arg(combo_text_room(box))));
        }
        for (QPushButton* push : window.centralWidget()->findChildren<QPushButton*>()) {
            if (push->text().isEmpty()) continue;
            const int frame = push->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, push);
            const int need = push->iconSize().width() + 4 + ink_width(push->font(), push->text()) + 2 * frame;
            QVERIFY2(need <= push->width(), qPrintable(QString("%1: %2 > %3").arg(push->text()).arg(need).arg(push->width())));
        }
        for (QGroupBox* group : window.centralWidget()->findChildren<QGroupBox*>()) {
            QStyleOptionGroupBox option;
            option.initFrom(group);
            option.text = group->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
            QVERIFY2(label.left() + ink_width(group->font(), group->title()) < group->width(), qPrintable(group->title()));
        }
        // The commands' longest texts in their panes, in the panes' face.
        struct PaneText {
            Pane pane;
            const char* text;
        };
        for (PaneText pane : {PaneText{Pane::Status, "Rebuilding [cd] ISO done added postgap!"},
                              PaneText{Pane::Status, "checking [dvd] ISO done added postgap!"},
                              PaneText{Pane::Status, "DeCompression CSO2ISO, please Wait"},
                              PaneText{Pane::Status, "Decompressing DAX2ISO, please Wait"},
                              PaneText{Pane::Status, "Compression ISO2CSO, please Wait"},
                              PaneText{Pane::Bytes, "8547991552 bytes"},
                              PaneText{Pane::Percent, "100%"}}) {
            const QLabel* label = window.pane_label(pane.pane);
            const int room = label->contentsRect().width() - 2 * label->margin();
            QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(pane.text) <= room,
                     qPrintable(QString("%1 in %2").arg(pane.text).arg(room)));
        }
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ConverterApp app(argc, argv);
    WindowProgramTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_program.moc"
