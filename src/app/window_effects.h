// The window's dressing: the splash at start-up, the fade behind the About
// box and the closing animation.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace redisc {

// A topmost borderless window centred on the screen that fades in over
// 500 ms and times out after 5 s unless dismissed sooner.
class SplashWindow : public QWidget {
public:
    SplashWindow();
    // Fades out over 200 ms and deletes itself.
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap picture_;
};

// Fades `window` to a dark tint whose brightest colour is (100, 100, 100),
// until the object is destroyed; what the window shows goes on changing
// beneath it.
class FadeWindow : public QWidget {
public:
    explicit FadeWindow(QWidget* window);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// 50 frames 5 ms apart of rectangles closing in on the window's centre,
// drawn inverted over its picture with at most 6 visible at a time.
void play_closing_animation(QWidget* window);

// The splash picture: the application icon and title on white.
QPixmap splash_picture();

}  // namespace redisc
