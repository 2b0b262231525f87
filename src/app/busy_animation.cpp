/*
 * Paints the busy animation in code: a QBasicTimer advances frame_ every kFrameMs through
 * kFrameCount frames, and each paint draws the whole picture from frame_ alone. start() rewinds to
 * frame 0 and shows the widget; stop() halts the timer and hides it, leaving the frame where it
 * was.
 */
#include "busy_animation.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kCellOff(206, 212, 222);
const QColor kCellEdge(150, 160, 176);
const QColor kLight(46, 190, 72);
constexpr int kTrail = 5;

// Linear mix rounded per channel: t=0 gives a, t=1 gives b, t=0.6 is sixty percent of the way.
QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor(int(std::lround(a.red() + (b.red() - a.red()) * t)),
                  int(std::lround(a.green() + (b.green() - a.green()) * t)),
                  int(std::lround(a.blue() + (b.blue() - a.blue()) * t)));
}

}  // namespace

BusyAnimation::BusyAnimation(QWidget* parent) : QWidget(parent) {
    // The dialog's banner shows around the cells.
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
}

void BusyAnimation::start() {
    frame_ = 0;
    show();
    timer_.start(kFrameMs, this);
    update();
}

void BusyAnimation::stop() {
    timer_.stop();
    hide();
}

void BusyAnimation::timerEvent(QTimerEvent* event) {
    // Timers other than the animation's own go to the base class.
    if (event->timerId() != timer_.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Wraps 23 back to 0, giving one loop every 1.2 seconds.
    frame_ = (frame_ + 1) % kFrameCount;
    update();
}

void BusyAnimation::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    // Below 4 pixels there is no room for the disc, so nothing is painted.
    if (h < 4 || width() < 4)
        return;

    // The disc at the left turns one full turn per loop.
    const double d = h - 4.0;
    const QRectF disc(2, 2, d, d);
    p.setPen(QPen(kCellEdge, 1));
    p.setBrush(QColor(236, 240, 246));
    p.drawEllipse(disc);
    // Qt angles run counter-clockwise from three o'clock; starting at 90 minus angle with a -70
    // sweep draws a 70-degree wedge from twelve o'clock clockwise at frame 0, moved 15 degrees
    // further each frame.
    const double angle = 360.0 * frame_ / kFrameCount;
    QPainterPath sector;
    sector.moveTo(disc.center());
    sector.arcTo(disc.adjusted(1, 1, -1, -1), 90 - angle, -70);
    sector.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kLight);
    p.drawPath(sector);
    p.setBrush(QColor(250, 250, 252));
    p.setPen(QPen(kCellEdge, 1));
    p.drawEllipse(disc.center(), d * 0.16, d * 0.16);

    // The cells: the light's head moves one cell at a time, its trail fades.
    const double left = disc.right() + 8;
    const double pitch = std::max(8.0, h * 0.5);
    // At least 4 cells even if they overflow; for h=20 and width 200: d=16, left=26, pitch=10,
    // cells=17.
    const int cells = std::max(4, int((width() - left - 2) / pitch));
    const double cell_h = h * 0.45;
    const double top = (h - cell_h) / 2;
    // head runs from 0 to cells+kTrail-1 over a loop, so the trail leaves the last cell before
    // wrapping; with 17 cells, frame 12 gives head 11.
    const int head = frame_ * (cells + kTrail) / kFrameCount;
    for (int i = 0; i < cells; ++i) {
        const int behind = head - i;
        // The head cell glows fully and each cell behind it loses a fifth: 1, 0.8, 0.6, 0.4, 0.2;
        // cells ahead of it stay off.
        const double glow = (behind >= 0 && behind < kTrail) ? 1.0 - double(behind) / kTrail : 0.0;
        p.setPen(QPen(kCellEdge, 1));
        p.setBrush(blend(kCellOff, kLight, glow));
        // Each cell is 3 pixels narrower than the pitch, which leaves the gap between cells.
        p.drawRoundedRect(QRectF(left + i * pitch, top, pitch - 3, cell_h), 2, 2);
    }
}
