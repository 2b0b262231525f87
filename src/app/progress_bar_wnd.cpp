/*
 * Draws a skinned progress bar as a child widget laid over a placeholder, built from a strip of
 * nine equal frames cut side by side. create takes the placeholder's geometry and the strip.
 * move_to keeps the position within the range. refresh runs on each move asked to redraw and on a
 * half-second timer; it follows the placeholder when it moves or resizes and repaints only when
 * the layout changes. paintEvent composes the bar off screen from that layout, copies it in, then
 * draws the one-pixel edge.
 */
#include "progress_bar_wnd.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

namespace {

// The strip's width is divided by this count, so a 90-pixel strip gives frames 10 pixels wide;
// columns left over by the division are never drawn.
constexpr int kFrames = 9;
// Between position changes, the bar checks the placeholder's geometry at this pace.
constexpr int kTimerMs = 500;
// The one-pixel static edge around the client area.
constexpr int kEdge = 1;

// The frames' order in the strip, left to right: compose takes frame n from x = n times the frame
// width.
enum Frame { TrackLeftEnd, TrackBeforeBar, StartCap, MidPiece, Body, EndCap, TrackAfterBar, Track, TrackRightEnd };

// Rounds toward minus infinity rather than toward zero: x = 10, e = 4 gives 8, and x = -5, e = 4
// gives -8 where plain division would give -4.
int floor_to_multiple(int x, int e) {
    int q = x / e;
    if (x % e != 0 && x < 0) --q;
    return q * e;
}

}  // namespace

ProgressBarWnd::ProgressBarWnd(QWidget* parent) : QWidget(parent) {
    hide();
}

bool ProgressBarWnd::create(QWidget* placeholder, int total, const QImage& strip) {
    if (created_)
        destroy();
    // A strip narrower than nine pixels would give frames zero pixels wide.
    if (!placeholder || !placeholder->parentWidget() || strip.isNull() || strip.width() < kFrames)
        return false;

    setParent(placeholder->parentWidget());
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setCursor(Qt::WaitCursor);
    setWindowTitle(QString());
    placed_ = placeholder->geometry();
    setGeometry(placed_);

    strip_ = strip.convertToFormat(QImage::Format_RGB32);
    frame_width_ = strip_.width() / kFrames;
    // Frames are stretched to the height inside the edge, the height paintEvent draws into.
    build_frames(placed_.height() - 2 * kEdge);

    placeholder_ = placeholder;
    created_ = true;
    lower_ = 0;
    upper_ = total;
    step_ = 1;
    position_ = 0;
    start_position_ = 0;

    raise();
    show();
    timer_.start(kTimerMs, this);
    store(compute_layout(placed_.width() - 2 * kEdge));
    update();
    return true;
}

int ProgressBarWnd::step(bool redraw) {
    return move_to(qint64(position_) + step_, redraw);
}

int ProgressBarWnd::set_pos(int pos, bool redraw) {
    return move_to(pos, redraw);
}

// Takes a 64-bit position so position_ plus step cannot overflow int at the top of the range; a
// position below start_position_ is raised to it, so the bar only grows from its start.
int ProgressBarWnd::move_to(qint64 pos, bool redraw) {
    if (!created())
        return 0;
    const int previous = position_;
    if (pos > upper_)
        pos = upper_;
    if (pos < lower_)
        pos = lower_;
    if (pos < start_position_)
        pos = start_position_;
    position_ = int(pos);
    if (redraw)
        refresh();
    return previous;
}

void ProgressBarWnd::destroy() {
    timer_.stop();
    hide();
    // The placeholder is repainted so what the bar covered is drawn again.
    if (placeholder_)
        placeholder_->update();
    created_ = false;
    placeholder_ = nullptr;
    strip_ = QImage();
    frames_ = QPixmap();
    offscreen_ = QPixmap();
}

void ProgressBarWnd::build_frames(int height) {
    if (height <= 0 || strip_.isNull()) {
        frames_ = QPixmap();
        return;
    }
    // Same width, client height; smooth stretching keeps the ramps even.
    frames_ = QPixmap::fromImage(
        strip_.scaled(strip_.width(), height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Maps the position to pixels; the track between the two end frames is span = width minus two
// frames. With width 200, frames 10 wide, range 0..100 and position 50: span 180, limit 190, end
// 90 + 10 = 100, start 0.
ProgressBarWnd::Layout ProgressBarWnd::compute_layout(int client_width) const {
    const int e = frame_width_;
    const qint64 span = qint64(client_width) - 2 * e;
    // A range without length (a total of 0) has nothing left to do: its bar
    // runs from the track's start to its end.
    const bool empty = upper_ <= lower_;
    auto scale = [&](int x) -> qint64 { return (qint64(x) - lower_) * span / (qint64(upper_) - lower_); };
    Layout layout;
    layout.limit = client_width - e;
    // The end sits one frame past the scaled position so the end cap follows the start cap; limit
    // keeps it off the right end frame.
    qint64 end = (empty ? span : scale(position_)) + e;
    if (end > layout.limit)
        end = layout.limit;
    qint64 start = empty ? 0 : scale(start_position_);
    // Keeps the start at least one frame before the end, so the start cap lies wholly before the
    // end cap.
    if (start > end - e)
        start = end - e;
    layout.bar_end = int(end);
    layout.bar_start = int(start);
    return layout;
}

void ProgressBarWnd::store(const Layout& layout) {
    limit_ = layout.limit;
    bar_start_ = layout.bar_start;
    bar_end_ = layout.bar_end;
}

void ProgressBarWnd::refresh() {
    if (!created() || !isVisible())
        return;
    const QRect target = placeholder_->geometry();
    // A moved or resized placeholder is followed and repainted at once; one smaller than 3 pixels
    // either way is not followed.
    if (target != placed_ && target.width() >= 3 && target.height() >= 3) {
        setGeometry(target);
        placed_ = target;
        store(compute_layout(target.width() - 2 * kEdge));
        update();
        return;
    }
    const Layout layout = compute_layout(width() - 2 * kEdge);
    // Unchanged pixels are not repainted, so the timer's polls cost nothing while the bar stands
    // still.
    if (layout.limit != limit_ || layout.bar_end != bar_end_ || layout.bar_start != bar_start_) {
        store(layout);
        update();
    }
}

void ProgressBarWnd::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        refresh();
    else
        QWidget::timerEvent(event);
}

// Tiles track and body frames from the right one frame apart, then lays the single pieces over
// them; order matters, as each later piece covers the tile beneath it.
void ProgressBarWnd::compose(const Layout& layout) {
    const int e = frame_width_;
    const int h = frames_.height();
    QPainter p(&offscreen_);
    auto draw = [&](Frame frame, int x) { p.drawPixmap(x, 0, frames_, int(frame) * e, 0, e, h); };

    const int limit = layout.limit, start = layout.bar_start, end = layout.bar_end;
    // From the last whole frame step at or below limit, tiles right of end are track, those from
    // end down to start are body, and those down to x = e are track again.
    int x = floor_to_multiple(limit, e);
    for (; x > end; x -= e)
        draw(Track, x);
    for (; x >= start; x -= e)
        draw(Body, x);
    for (; x >= e; x -= e)
        draw(Track, x);
    draw(MidPiece, (start + end) / 2);
    if (start > e)
        draw(TrackBeforeBar, start - e);
    if (end < limit - e)
        draw(TrackAfterBar, end + e);
    // The end frames and caps come last so they sit on top of every tile.
    draw(TrackLeftEnd, 0);
    draw(TrackRightEnd, limit);
    draw(StartCap, start);
    draw(EndCap, end);
}

void ProgressBarWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect client = rect().adjusted(kEdge, kEdge, -kEdge, -kEdge);
    if (created() && !client.isEmpty() && frame_width_ > 0) {
        // The client height follows the geometry, so the stretched frames and the off-screen
        // pixmap are remade to match before composing.
        if (frames_.height() != client.height())
            build_frames(client.height());
        if (offscreen_.size() != client.size())
            offscreen_ = QPixmap(client.size());
        const Layout layout = compute_layout(client.width());
        store(layout);
        compose(layout);
        // One transfer of the composed bar: no flicker.
        painter.drawPixmap(client.topLeft(), offscreen_);
    }
    // Static edge: shadow on the top and left, highlight on the bottom and right.
    const QRect r = rect();
    painter.setPen(QColor(160, 160, 160));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(QColor(255, 255, 255));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}
