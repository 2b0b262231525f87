// The window on a small screen at a high scale factor: a 1280 x 900 screen at
// QT_SCALE_FACTOR=2 leaves 640 x 450 for windows, less than the dialog's own
// height. The program runs here on such a screen (the offscreen platform's
// screen, sized by a configuration file), as a person with that setting sees it.
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/converter_app.h"
#include "app/main_dialog.h"
#include "window_fixtures.h"

using namespace redisc;
using namespace redisc::testing;

class WindowScaleTest : public QObject {
    Q_OBJECT

    QTemporaryDir program_;

private slots:
    // The window fits the screen's free area with its frame; the menu bar and
    // the status bar stay in view and the controls, at their own places,
    // scroll between them down to the log list.
    void fits_a_small_screen() {
        const QScreen* screen = QApplication::primaryScreen();
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        const QRect free = screen->availableGeometry();
        QCOMPARE(free.size(), QSize(640, 450));

        ScriptedDialogs dialogs;
        MainDialog::Options options;
        options.dialogs = &dialogs;
        options.program_folder = program_.path();
        options.splash = false;
        options.exit_process = [] {};
        MainDialog dialog(options);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();

        QVERIFY2(free.contains(dialog.frameGeometry()),
                 qPrintable(QString("%1 x %2 at %3, %4").arg(dialog.frameGeometry().width()).arg(dialog.frameGeometry().height())
                                .arg(dialog.frameGeometry().x()).arg(dialog.frameGeometry().y())));
        QVERIFY(dialog.menuBar()->isVisible() && dialog.rect().contains(dialog.menuBar()->geometry()));
        QVERIFY(dialog.status_bar()->isVisible() && dialog.rect().contains(dialog.status_bar()->geometry()));
        QCOMPARE(dialog.status_bar()->geometry().bottom(), dialog.rect().bottom());

        QCOMPARE(dialog.control(DialogId::Browse)->geometry(), dialog.to_pixels(301, 60, 22, 18));
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // The log list, the lowest control, scrolled into view, down to the
        // foot of the controls' area.
        QWidget* controls = scroll->widget();
        scroll->ensureWidgetVisible(dialog.log_list(), 0, 0);
        const QPoint foot = controls->mapTo(scroll->viewport(), QPoint(0, controls->height() - 1));
        QVERIFY2(scroll->viewport()->rect().contains(foot), qPrintable(QString("%1, %2").arg(foot.x()).arg(foot.y())));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    // The offscreen platform's one screen, 1280 x 900 pixels at 96 dpi.
    const QString screens = config.filePath("screen.json");
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1280, "height": 900,)"
               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    set_app_identity();
    init_app_resources();
    use_window_fonts();
    WindowScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_scale.moc"
