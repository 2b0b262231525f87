// The busy animation shown while a command runs: a row of cells that a green
// light sweeps across, with a fading trail, over a small turning disc. Painted
// in code, so it carries no frames of its own; it loops from frame 0.
#pragma once

#include <QBasicTimer>
#include <QWidget>

class BusyAnimation : public QWidget {
public:
    static constexpr int kFrameCount = 24;
    static constexpr int kFrameMs = 50;

    explicit BusyAnimation(QWidget* parent);

    // Shows the animation and plays it from frame 0, repeating without end.
    void start();
    // Stops and hides it.
    void stop();

    int frame() const { return frame_; }
    bool running() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int frame_ = 0;
    QBasicTimer timer_;
};
