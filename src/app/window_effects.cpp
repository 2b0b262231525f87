/*
 * Paints the window's dressing with plain Qt widgets: a splash picture drawn once into a pixmap
 * for SplashWindow, a translucent child tint over a live window, and a closing animation drawn
 * over a still picture of the window. The splash fades run from the event loop through
 * QPropertyAnimation and a timer; the closing animation blocks instead, repainting synchronously
 * between short sleeps.
 */
#include "app/window_effects.h"
#include "app/dialog_ids.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <deque>

#include "frame/conversion_view.h"

namespace redisc {

QPixmap splash_picture() {
    QPixmap picture(525, 100);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, 525, 0);
    band.setColorAt(0, QColor(97, 166, 242));
    band.setColorAt(1, QColor(209, 97, 242));
    painter.fillRect(QRect(0, 88, 525, 12), band);
    const QPixmap icon = QPixmap(":/icons/app.png");
    // A missing icon resource leaves its 64-pixel square white; the text is drawn either way.
    if (!icon.isNull()) painter.drawPixmap(QRect(16, 14, 64, 64), icon);
    QFont title("Tahoma");
    title.setPixelSize(30);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(QRect(96, 10, 420, 44), Qt::AlignLeft | Qt::AlignVCenter, "zivu redisc");
    QFont line("Tahoma");
    line.setPixelSize(14);
    painter.setFont(line);
    painter.setPen(QColor(92, 92, 92));
    painter.drawText(QRect(98, 52, 420, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     QString(kAppTitle) + "  -  PS2 and PSP disc images");
    return picture;
}

SplashWindow::SplashWindow()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(splash_picture()) {
    // Any close, from the 5 s timer or from dismiss(), deletes the window; the timer has this as
    // its context, so it is dropped if the window goes first.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(picture_.size());
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    // Starts transparent so the fade in begins from nothing.
    setWindowOpacity(0.0);
    show();
    auto* fade_in = new QPropertyAnimation(this, "windowOpacity", this);
    fade_in->setDuration(500);
    fade_in->setEndValue(1.0);
    fade_in->start(QAbstractAnimation::DeleteWhenStopped);
    QTimer::singleShot(5000, this, &QWidget::close);
}

void SplashWindow::dismiss() {
    auto* fade_out = new QPropertyAnimation(this, "windowOpacity", this);
    fade_out->setDuration(200);
    fade_out->setEndValue(0.0);
    connect(fade_out, &QPropertyAnimation::finished, this, &QWidget::close);
    fade_out->start(QAbstractAnimation::DeleteWhenStopped);
}

void SplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
    painter.setPen(QColor(160, 160, 160));
    // Shrunk by one pixel so the one-pixel border lies inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

FadeWindow::FadeWindow(QWidget* window) : QWidget(window) {
    setObjectName("fade");
    setGeometry(window->rect());
    show();
    raise();
}

void FadeWindow::paintEvent(QPaintEvent*) {
    // A tint over the live window, not a picture of it: a command working
    // behind the About box still shows its progress. Black at 155/255 over
    // a colour c leaves c * 100 / 255, white becoming RGB(100, 100, 100).
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 155));
}

namespace {
class ClosingOverlay : public QWidget {
public:
    // Grabbed before the overlay is shown, so the picture does not hold the overlay itself.
    explicit ClosingOverlay(QWidget* window) : QWidget(window), picture_(window->grab()) {
        setGeometry(window->rect());
        show();
        raise();
    }
    std::deque<QRect> frames;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawPixmap(0, 0, picture_);
        // XOR inverts what lies beneath, so the frames show on light and dark parts alike.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(QPen(Qt::white, 1));
        for (const QRect& frame : frames) painter.drawRect(frame);
    }

private:
    QPixmap picture_;
};
}  // namespace

void play_closing_animation(QWidget* window) {
    constexpr int kFrames = 50;
    constexpr int kVisible = 6;
    constexpr int kDelayMs = 5;
    // A hidden window is skipped; the overlay lives on the stack and is removed when the call
    // returns.
    if (!window->isVisible()) return;
    ClosingOverlay overlay(window);
    const QRect whole = window->rect();
    const QPoint centre = whole.center();
    for (int i = 0; i < kFrames; ++i) {
        const double f = 1.0 - double(i) / kFrames;
        // Frame i is scaled by 1 - i/50: for an 800 by 600 window, frame 0 is the whole window and
        // frame 49 is 16 by 12, both centred.
        QRect frame(0, 0, int(whole.width() * f), int(whole.height() * f));
        frame.moveCenter(centre);
        overlay.frames.push_back(frame);
        if (overlay.frames.size() > kVisible) overlay.frames.pop_front();
        // repaint() paints at once, as no event loop runs between frames; the loop holds the GUI
        // thread for at least 250 ms.
        overlay.repaint();
        QThread::msleep(kDelayMs);
    }
}

}  // namespace redisc
