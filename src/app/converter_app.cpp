#include "app/converter_app.h"
#include "app/dialog_ids.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/dialog_font.h"
#include "app/main_dialog.h"
#include "app/queue_window.h"
#include "frame/conversion_view.h"

// Outside the namespace: the resource initialiser is a global symbol.
static void init_resources_once() { Q_INIT_RESOURCE(resources); }

namespace redisc {

void init_app_resources() {
    static bool done = false;
    if (!done) {
        init_resources_once();
        done = true;
    }
}

void set_app_identity() {
    QCoreApplication::setOrganizationName(kSettingsOrganization);
    QCoreApplication::setApplicationName(kAppTitle);
}

void use_window_fonts() {
    load_window_fonts();
    QApplication::setFont(dialog_font());
}

int run_main_window(MainDialog& window) {
    window.show();
    return QApplication::exec();
}

ConverterApp::ConverterApp(int& argc, char** argv) : QApplication(argc, argv) {
    set_app_identity();
    init_app_resources();
    use_window_fonts();
}

int ConverterApp::run(const QStringList& files) {
    // Named from where the program was started, before the window makes its
    // own folder the current one.
    QStringList paths;
    for (const QString& file : files) paths << QFileInfo(file).absoluteFilePath();
    MainDialog window(MainDialog::Options{});
    // Once the window is up, so the queue opens over it.
    if (!paths.isEmpty()) {
        QTimer::singleShot(0, &window, [&window, paths] { window.drop_files(paths); });
        // The splash window fades out meanwhile, and the window manager may hand
        // the focus back to the main window as it goes: the queue is the one to
        // type at (Enter starts it).
        QTimer::singleShot(1000, &window, [&window] {
            QueueWindow* queue = window.queue_window();
            if (queue && queue->isVisible()) {
                queue->raise();
                queue->activateWindow();
            }
        });
    }
    return run_main_window(window);
}

int ConverterApp::run_unattended(const QString& command, const QString& input, int level, bool show_window,
                                 int linger_ms, bool replace) {
    // Resolved before the window makes its own folder the current one.
    const QString input_path = QFileInfo(input).absoluteFilePath();
    UnattendedDialogService dialogs;
    const QString iml = QFileInfo(input_path).absolutePath() + "/" + QFileInfo(input_path).completeBaseName() + ".iml";
    dialogs.save_answer = iml;
    dialogs.replace = replace;
    MainDialog::Options options;
    options.dialogs = &dialogs;
    options.splash = false;
    MainDialog dialog(options);
    if (show_window) dialog.show();
    processEvents();

    const std::string name = command.toStdString();
    const DialogId id = command_button(name);
    auto* button = id == DialogId::Browse ? nullptr : qobject_cast<QPushButton*>(dialog.control(id));
    QAction* item = dialog.command_action(name);
    if (!button && !item) {
        std::fprintf(stderr, "zivu-redisc: no button or menu item runs the command %s\n", name.c_str());
        return 2;
    }
    if (level >= 1 && level <= 9) qobject_cast<QComboBox*>(dialog.control(DialogId::CompressionLevel))->setCurrentIndex(level - 1);
    dialog.drop_files({input_path});
    // An archive is listed off the window's thread: its image is the input once it is.
    while (dialog.listing_input()) processEvents(QEventLoop::WaitForMoreEvents);
    if (button ? !button->isEnabled() : !item->isEnabled()) {
        std::fprintf(stderr, "zivu-redisc: the %s command does not take %s\n", name.c_str(),
                     input.toUtf8().constData());
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    if (button)
        button->click();
    else
        item->trigger();
    std::fprintf(stderr, "command time: %.3f s\n", clock.nsecsElapsed() / 1e9);
    if (linger_ms > 0) {
        QTimer::singleShot(linger_ms, this, &QCoreApplication::quit);
        exec();
    }
    return dialog.last_outcome() == Outcome::Completed ? 0 : 1;
}

}  // namespace redisc
