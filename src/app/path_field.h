// A read-only path field that stays readable however long the path: the
// text drawn in the normal text colour even while the field takes no input,
// cut in the middle (the drive and folder start, the last folders and the
// name) when it does not fit, and the whole path as its tool tip.
#pragma once

#include <QLineEdit>

namespace redisc {

class PathField : public QLineEdit {
    Q_OBJECT

public:
    explicit PathField(QWidget* parent);

    // The text as the field draws it in its width.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect text_rect() const;
};

}  // namespace redisc
