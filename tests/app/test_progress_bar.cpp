// The skinned progress bar and the busy animation, rendered offscreen.
#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QtTest>

#include <memory>

#include "app/busy_animation.h"
#include "app/converter_app.h"
#include "app/progress_bar_wnd.h"

namespace {

// Client width of the bar: the placeholder is two pixels wider (static edge).
constexpr int kClientWidth = 541;
// 16 rows inside the edge: the strips are drawn unstretched, so colours are exact.
constexpr int kClientHeight = 16;

// Loads strip N from the Qt resources that initTestCase registers; each strip is 90 by 16 pixels
// and holds nine frames of 10 pixels each.
QImage strip(int number) {
    QImage image(QStringLiteral(":/bitmaps/%1.png").arg(number));
    return image;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returns false so every paint still reaches the bar; the filter only counts paints and never
    // swallows one.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

class TestProgressBar : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> dialog;
    // Owned by the dialog as its Qt child, so resetting the dialog in cleanup deletes it too.
    QFrame* placeholder = nullptr;

    // The bar's pixels inside its edge, as the screen shows them.
    static QImage client_pixels(ProgressBarWnd& bar) {
        // The grab renders offscreen, and the copy trims the one-pixel edge on each side; for the
        // default placeholder of 543 by 18 this leaves 541 by 16. RGB32 makes pixel() values
        // directly comparable with converted strip pixels.
        return bar.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(1, 1, bar.width() - 2, bar.height() - 2);
    }

private slots:
    // Runs once before all tests; strip() finds no resources without it.
    void initTestCase() { redisc::init_app_resources(); }

    // Runs before each test: the dialog is 600 by 80, and the placeholder sits at (10,30) with
    // size 543 by 18.
    void init() {
        dialog = std::make_unique<QWidget>();
        dialog->resize(600, 80);
        placeholder = new QFrame(dialog.get());
        placeholder->setGeometry(10, 30, kClientWidth + 2, kClientHeight + 2);
        // A colour no strip has, to tell the placeholder from the bar.
        placeholder->setAutoFillBackground(true);
        QPalette palette = placeholder->palette();
        palette.setColor(QPalette::Window, QColor(255, 0, 255));
        placeholder->setPalette(palette);
        dialog->show();
        // Waits for exposure so later grabs and paint counts reflect a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    }

    // Each test's bar is a local whose parent becomes the dialog; it is destroyed when the test
    // returns, before this reset, so the dialog does not delete it as a child.
    void cleanup() { dialog.reset(); }

    void strips_have_nine_frames() {
        for (int number : {186, 187, 188, 189}) {
            const QImage image = strip(number);
            // 90 wide means nine 10-pixel frames, which matches frame_width() 10 below.
            QCOMPARE(image.size(), QSize(90, 16));
            QCOMPARE(image.format(), QImage::Format_Indexed8);
        }
    }

    void covers_placeholder_with_wait_cursor() {
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 150, strip(187)));
        QCOMPARE(bar.parentWidget(), dialog.get());
        QCOMPARE(bar.geometry(), placeholder->geometry());
        QVERIFY(bar.isVisible());
        QCOMPARE(bar.cursor().shape(), Qt::WaitCursor);
        QCOMPARE(bar.frame_width(), 10);
        // The limit is the client width minus one frame: 541 - 10 = 531.
        QCOMPARE(bar.limit(), kClientWidth - 10);
    }

    void half_way_after_75_of_150_steps() {
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 150, strip(187)));
        for (int i = 0; i < 75; ++i)
            QCOMPARE(bar.step(true), i);  // each step returns the position before it
        QCOMPARE(bar.position(), 75);
        // The track between the two caps is 541 - 20 = 521 pixels, so 75 * 521 / 150 = 260 after
        // integer division, plus the 10-pixel start cap gives 270.
        QCOMPARE(bar.bar_end(), 75 * (kClientWidth - 20) / 150 + 10);
        QCOMPARE(bar.bar_start(), 0);
    }

    void clamps_to_range_data() {
        QTest::addColumn<int>("steps");
        // -1000 is a sentinel meaning no set_pos call; any other value is passed to set_pos.
        QTest::addColumn<int>("set_to");  // -1000 for none
        QTest::addColumn<int>("position");
        QTest::newRow("steps beyond the total") << 160 << -1000 << 150;
        QTest::newRow("set beyond the total") << 0 << 151 << 150;
        // Even INT_MAX comes back as the total, 150.
        QTest::newRow("set far beyond") << 0 << INT_MAX << 150;
        // After 10 steps, set_pos(-5) returns the old position 10 and clamps the new one to 0.
        QTest::newRow("set below zero") << 10 << -5 << 0;
        QTest::newRow("set within") << 0 << 42 << 42;
    }

    void clamps_to_range() {
        QFETCH(int, steps);
        QFETCH(int, set_to);
        QFETCH(int, position);
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 150, strip(187)));
        for (int i = 0; i < steps; ++i)
            bar.step(true);
        if (set_to != -1000)
            QCOMPARE(bar.set_pos(set_to, true), std::min(steps, 150));
        QCOMPARE(bar.position(), position);
        // At position 150 this is 150 * 521 / 150 + 10 = 531, exactly the limit.
        const int expected_end = std::min(position * (kClientWidth - 20) / 150 + 10, bar.limit());
        QCOMPARE(bar.bar_end(), expected_end);
        if (position == 150)
            QCOMPARE(bar.bar_end(), bar.limit());  // the end cap covers the track's right end
    }

    // With a total of zero, step leaves the position at 0, but the bar is drawn full; the middle
    // pixel shows strip 189's pink.
    void total_zero_shows_full_bar() {
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 0, strip(189)));
        QCOMPARE(bar.step(true), 0);
        QCOMPARE(bar.position(), 0);
        QCOMPARE(bar.bar_end(), bar.limit());
        QCOMPARE(bar.bar_start(), 0);
        const QImage pixels = client_pixels(bar);
        QCOMPARE(QColor(pixels.pixel(kClientWidth / 2, 7)), QColor(245, 92, 169));
    }

    void caps_side_by_side_at_zero() {
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 150, strip(187)));
        QCOMPARE(bar.bar_start(), 0);
        QCOMPARE(bar.bar_end(), 10);
        // The indexed source is converted so its pixels compare equal to the grabbed RGB32 ones.
        const QImage source = strip(187).convertToFormat(QImage::Format_RGB32);
        const QImage pixels = client_pixels(bar);
        for (int y = 0; y < kClientHeight; ++y) {
            for (int x = 0; x < 10; ++x) {
                // With 16 rows nothing is stretched: client columns 0-9 come from strip columns
                // 20-29, 10-19 from 50-59, and the track from 60-69.
                QCOMPARE(pixels.pixel(x, y), source.pixel(20 + x, y));       // start cap
                QCOMPARE(pixels.pixel(10 + x, y), source.pixel(50 + x, y));  // end cap
                QCOMPARE(pixels.pixel(20 + x, y), source.pixel(60 + x, y));  // track after the bar
            }
        }
    }

    void rendered_colours_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("blue") << 186 << QColor(97, 166, 242);
        QTest::newRow("green") << 187 << QColor(97, 242, 100);
        QTest::newRow("violet") << 188 << QColor(209, 97, 242);
        QTest::newRow("pink") << 189 << QColor(245, 92, 169);
    }

    void rendered_colours() {
        QFETCH(int, number);
        QFETCH(QColor, colour);
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 100, strip(number)));
        bar.set_pos(50, true);
        // With total 100 at 50, bar_end = 50 * 521 / 100 + 10 = 270. body is 33 and track is 305,
        // and the check below confirms that 43 stays under the midpoint 135.
        const int body = bar.bar_start() + 33;  // clear of the caps and the midpoint piece
        const int track = bar.bar_end() + 35;
        QVERIFY(body + 10 < (bar.bar_start() + bar.bar_end()) / 2);
        const QImage pixels = client_pixels(bar);
        QCOMPARE(QColor(pixels.pixel(body, 7)), colour);
        QCOMPARE(QColor(pixels.pixel(body, 8)), colour);
        QCOMPARE(QColor(pixels.pixel(body, 0)), QColor(189, 189, 189));  // grey top row
        QCOMPARE(QColor(pixels.pixel(body, 14)), QColor(92, 92, 92));
        QCOMPARE(QColor(pixels.pixel(body, 15)), QColor(172, 172, 172));
        QCOMPARE(QColor(pixels.pixel(track, 0)), QColor(189, 189, 189));  // the track's grey ramp
        QCOMPARE(QColor(pixels.pixel(track, 1)), QColor(221, 221, 221));
        QCOMPARE(QColor(pixels.pixel(track, 14)), QColor(242, 242, 242));
        QCOMPARE(QColor(pixels.pixel(track, 15)), QColor(228, 228, 228));
        if (number == 187)
            QCOMPARE(QColor(pixels.pixel(body, 1)), QColor(0, 177, 35));  // the dark edge row
        // The edge: shadow at the top left, highlight at the bottom right.
        const QImage whole = bar.grab().toImage();
        QCOMPARE(QColor(whole.pixel(0, 0)), QColor(160, 160, 160));
        QCOMPARE(QColor(whole.pixel(whole.width() - 1, whole.height() - 1)), QColor(255, 255, 255));
    }

    void stretches_frames_to_client_height() {
        // 14 rows tall leaves a 12-row client, so the 16-row frames are scaled down to 12.
        placeholder->setGeometry(10, 30, kClientWidth + 2, 14);
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 10, strip(187)));
        bar.set_pos(10, true);
        const QImage pixels = client_pixels(bar);
        QCOMPARE(pixels.height(), 12);
        // Mid-height of the stretched body still is the bar's green, and the track ends grey.
        const QColor mid(pixels.pixel(kClientWidth / 2 + 33, 6));
        // Scaling blends rows, so only the green dominance is checked; the colour name is printed
        // on failure.
        QVERIFY2(mid.green() > 220 && mid.red() < 140 && mid.blue() < 140, qPrintable(mid.name()));
    }

    void repaints_only_when_layout_changes() {
        ProgressBarWnd bar;
        // One pixel of the 521-pixel track is about 192 units of 100000. After 100 steps, bar_end
        // is 100 * 521 / 100000 + 10 = 10, which is unchanged.
        QVERIFY(bar.create(placeholder, 100000, strip(187)));
        // Flushes the paints that create caused, so the counter starts on a settled bar.
        QCoreApplication::processEvents();
        PaintCounter counter;
        bar.installEventFilter(&counter);
        for (int i = 0; i < 100; ++i)  // 100 units are less than one pixel of 100000
            bar.step(true);
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 0);
        bar.set_pos(50000, true);
        // The repaint is posted rather than immediate, so QTRY waits for it.
        QTRY_VERIFY(counter.paints > 0);
        // 50000 * 521 / 100000 = 260, plus 10 gives 270.
        QCOMPARE(bar.bar_end(), 50000 * (kClientWidth - 20) / 100000 + 10);
    }

    void follows_a_moved_placeholder() {
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 10, strip(187)));
        placeholder->setGeometry(20, 40, 302, 18);
        // The geometry is checked after a step: the new client is 300 by 16, the limit is 300 -
        // 10, and the track is 300 - 20 = 280, so one of 10 steps gives 28 + 10 = 38.
        bar.step(true);
        QCOMPARE(bar.geometry(), placeholder->geometry());
        QCOMPARE(bar.limit(), 300 - 10);
        QCOMPARE(bar.bar_end(), 1 * 280 / 10 + 10);
    }

    void destroy_shows_placeholder_again() {
        ProgressBarWnd bar;
        QVERIFY(bar.create(placeholder, 10, strip(187)));
        bar.set_pos(5, true);
        const QPoint centre = placeholder->geometry().center();
        // While the bar exists it covers the magenta placeholder; after destroy the magenta shows
        // through again.
        QVERIFY(QColor(dialog->grab().toImage().pixel(centre)) != QColor(255, 0, 255));
        bar.destroy();
        QVERIFY(!bar.isVisible());
        QCOMPARE(QColor(dialog->grab().toImage().pixel(centre)), QColor(255, 0, 255));
        // A destroyed bar ignores steps.
        QCOMPARE(bar.step(true), 0);
        QCOMPARE(bar.set_pos(3, true), 0);
        // Calls after destroy return 0 and keep the last position of 5, until create starts over
        // at 0.
        QCOMPARE(bar.position(), 5);
        // And can be created again.
        QVERIFY(bar.create(placeholder, 10, strip(188)));
        QCOMPARE(bar.position(), 0);
    }

    void never_created_does_nothing() {
        ProgressBarWnd bar;
        QCOMPARE(bar.step(true), 0);
        QCOMPARE(bar.set_pos(7, true), 0);
        QCOMPARE(bar.position(), 0);
        bar.destroy();
        // Each failing create below leaves the bar uncreated, so the step after them still returns
        // 0.
        QVERIFY(!bar.create(nullptr, 10, strip(187)));
        QVERIFY(!bar.create(placeholder, 10, QImage()));
        QFrame orphan;  // a placeholder without a parent has nowhere to put the bar
        QVERIFY(!bar.create(&orphan, 10, strip(187)));
        QCOMPARE(bar.step(true), 0);
    }

    void busy_animation_loops_from_frame_zero() {
        auto* busy = new BusyAnimation(dialog.get());
        busy->setGeometry(20, 0, 350, 30);
        busy->hide();
        // The widget is hidden first so the test shows that start makes it visible.
        busy->start();
        QVERIFY(busy->isVisible());
        QVERIFY(busy->running());
        QCOMPARE(busy->frame(), 0);
        const QImage first = busy->grab().toImage();
        QTRY_VERIFY(busy->frame() >= 3);
        QVERIFY(busy->grab().toImage() != first);  // the frames differ: it moves
        // It wraps round to frame 0 and goes on: the only way its frame number falls.
        int previous = busy->frame();
        bool wrapped = false;
        QElapsedTimer clock;
        clock.start();
        // Polls every 20 ms for up to five full cycles; a frame number lower than the previous one
        // marks the wrap.
        while (!wrapped && clock.elapsed() < 5 * BusyAnimation::kFrameCount * BusyAnimation::kFrameMs) {
            QTest::qWait(20);
            wrapped = busy->frame() < previous;
            previous = busy->frame();
        }
        QVERIFY(wrapped);
        QVERIFY(busy->running());
        busy->stop();
        QVERIFY(!busy->isVisible());
        QVERIFY(!busy->running());
        busy->start();
        QCOMPARE(busy->frame(), 0);
        // A restart shows exactly the first frame's picture again.
        QCOMPARE(busy->grab().toImage(), first);
    }
};

// The moc include below is needed because a Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestProgressBar)
#include "test_progress_bar.moc"
