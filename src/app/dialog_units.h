// Dialog units to pixels: a horizontal unit is a quarter of the dialog font's
// average character width, a vertical unit an eighth of its height.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>

namespace redisc {

class DialogUnits {
public:
    // The units of the classic 8-point UI font at 96 dpi (6 x 13 pixels a
    // character), which the dialogs' layouts were drawn for; the window's
    // fonts are chosen to fit them.
    DialogUnits() = default;
    // The units a font gives by itself.
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        const int width = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        base_x_ = (width / 26 + 1) / 2;
        base_y_ = metrics.height();
    }
    int x(int units) const { return (units * base_x_ + 2) / 4; }
    int y(int units) const { return (units * base_y_ + 4) / 8; }
    QRect rect(const QRect& units) const {
        return QRect(x(units.x()), y(units.y()), x(units.width()), y(units.height()));
    }
    QSize size(int width, int height) const { return QSize(x(width), y(height)); }
    int base_x() const { return base_x_; }
    int base_y() const { return base_y_; }

private:
    int base_x_ = 6;
    int base_y_ = 13;
};

}  // namespace redisc
