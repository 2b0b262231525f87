// The About box: title, the two links and OK over our own background.
#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;

namespace redisc {

class DialogService;

// The two link targets are settings ("AboutMail", "AboutWeb") with defaults of ours.
QString about_mail_target();
QString about_web_target();

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(QWidget* parent, DialogService& dialogs);

    QLabel* mail_link() const { return mail_; }
    QLabel* web_link() const { return web_; }
    // Opens a link target; on failure the warning box, the dialog stays open.
    void open_link(const QString& target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DialogService& dialogs_;
    QLabel* mail_ = nullptr;
    QLabel* web_ = nullptr;
    QPixmap background_;
};

}  // namespace redisc
