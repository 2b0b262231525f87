// The skinned progress bar a running command shows over the "Progress Bar"
// placeholder: a child of the dialog laid exactly over the placeholder, drawn
// only from a strip of nine equal frames (track ends, track, caps, body).
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>

class ProgressBarWnd : public QWidget {
public:
    explicit ProgressBarWnd(QWidget* parent = nullptr);

    // Covers the placeholder (as a child of the placeholder's parent) with the
    // range 0..total, step 1, at position 0. The frames come from the strip
    // stretched to the client height; the caller keeps the strip. False when
    // there is no placeholder, no parent or no usable strip.
    bool create(QWidget* placeholder, int total, const QImage& strip);
    // Advances one step, held within the range; returns the previous position.
    int step(bool redraw);
    // Moves to pos held within the range; returns the previous position.
    int set_pos(int pos, bool redraw);
    // Hides the bar, ends its timer, shows the placeholder again and frees the frames.
    void destroy();

    int frame_width() const { return frame_width_; }
    int limit() const { return limit_; }
    int bar_start() const { return bar_start_; }
    int bar_end() const { return bar_end_; }
    int position() const { return position_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    struct Layout {
        int limit = 0;
        int bar_start = 0;
        int bar_end = 0;
    };

    bool created() const { return created_ && placeholder_; }
    void refresh();
    Layout compute_layout(int client_width) const;
    void store(const Layout& layout);
    int move_to(qint64 pos, bool redraw);
    void build_frames(int height);
    void compose(const Layout& layout);

    QPointer<QWidget> placeholder_;
    bool created_ = false;
    int lower_ = 0;
    int upper_ = 0;
    int step_ = 1;
    int position_ = 0;
    int start_position_ = 0;

    QImage strip_;    // the caller's strip in the display's format
    QPixmap frames_;  // the strip stretched to the client height: nine frames side by side
    int frame_width_ = 0;
    int limit_ = 0;
    int bar_start_ = 0;
    int bar_end_ = 0;

    QPixmap offscreen_;
    QRect placed_;
    QBasicTimer timer_;
};
