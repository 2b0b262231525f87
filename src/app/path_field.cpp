#include "app/path_field.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace redisc {

namespace {
// The room between the field's edge and its text, as a line edit leaves it.
constexpr int kTextMargin = 2;
}  // namespace

PathField::PathField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textChanged, this, [this](const QString& text) { setToolTip(text); });
}

QRect PathField::text_rect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    return contents.adjusted(kTextMargin, 0, -kTextMargin, 0);
}

QString PathField::shown_text() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, text_rect().width());
}

void PathField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    // The field takes no input, but what it shows is the user's file: drawn
    // as text, never greyed.
    painter.setPen(palette().color(QPalette::Active, QPalette::Text));
    painter.drawText(text_rect(), Qt::AlignLeft | Qt::AlignVCenter, shown_text());
}

}  // namespace redisc
