/*
 * Builds the fixed-size About box: a title, two rich-text links whose targets come from settings
 * with built-in defaults, and a default OK button, all placed in dialog units over a banner
 * pixmap. A clicked link reaches open_link, which asks the DialogService to open it and, when that
 * fails, shows a warning carrying errno; the dialog stays open.
 */
#include "app/about_dialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <cerrno>

#include "app/dialog_font.h"
#include "app/dialog_service.h"
#include "app/dialog_units.h"

namespace redisc {

QString about_mail_target() {
    // A stored "AboutMail" value overrides the built-in default.
    return QSettings().value("AboutMail", "mailto:vantor@zivu-redisc.example").toString();
}

QString about_web_target() {
    return QSettings().value("AboutWeb", "https://brightwater-board.example/").toString();
}

AboutDialog::AboutDialog(QWidget* parent, DialogService& dialogs)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), dialogs_(dialogs) {
    setObjectName("about");
    setWindowTitle("About zivu_redisc_v5.30-[Bulid 25092008-5300]");
    setFont(about_font());
    const DialogUnits du;
    // Every size and position here is given in dialog units and turned into pixels by DialogUnits.
    setFixedSize(du.size(270, 131));
    background_ = QPixmap(":/bitmaps/banner.png");

    auto make_link = [&](const QString& text, const QString& target, QRect units, const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        // The target is HTML-escaped so a quote or ampersand from a setting cannot end the href
        // early; the visible text is inserted as is.
        label->setText(QString("<a href=\"%1\" style=\"color:#0000ee\">%2</a>").arg(target.toHtmlEscaped(), text));
        label->setTextFormat(Qt::RichText);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(du.rect(units));
        label->setToolTip(target);
        // linkActivated passes the href, which is the target itself.
        connect(label, &QLabel::linkActivated, this, &AboutDialog::open_link);
        return label;
    };
    mail_ = make_link("Vantor", about_mail_target(), QRect(218, 120, 50, 8), "ctl_1000");
    web_ = make_link("Brightwater Board", about_web_target(), QRect(0, 121, 78, 8), "ctl_1002");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("ctl_1");
    ok->setGeometry(du.rect(QRect(111, 116, 50, 14)));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Centred on the parent; without one, the window system chooses the position.
    if (parent) move(parent->geometry().center() - rect().center());
}

void AboutDialog::open_link(const QString& target) {
    // errno is cleared so the warning shows what the open attempt set, or 0 when it set nothing.
    errno = 0;
    if (dialogs_.open_url(QUrl(target))) return;
    dialogs_.message(this, windowTitle(),
                     QString("Unable to open hyperlink:\n\nUnknown error (%1) occurred.").arg(errno),
                     QMessageBox::Warning);
}

void AboutDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!background_.isNull())
        painter.drawPixmap(rect(), background_);
    else
        painter.fillRect(rect(), palette().window());
}

}  // namespace redisc
