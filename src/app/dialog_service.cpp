#include "app/dialog_service.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <cstdio>

namespace redisc {

QString qt_filter_string(const QList<FileFilter>& filters) {
    QStringList lines;
    for (const FileFilter& filter : filters) {
        QString patterns = filter.patterns;
        patterns.replace(';', ' ');
        lines << filter.text + " (" + patterns + ")";
    }
    return lines.join(";;");
}

namespace {
QFileDialog::Options file_dialog_options() {
    // Our own dialog keeps the filter texts exactly as given.
    return QFileDialog::HideNameFilterDetails | QFileDialog::DontUseNativeDialog;
}
}  // namespace

void QtDialogService::message(QWidget* parent, const QString& caption, const QString& text,
                              QMessageBox::Icon icon) {
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

bool QtDialogService::ok_cancel(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
    return box.exec() == QMessageBox::Ok;
}

std::optional<QString> QtDialogService::open_file(QWidget* parent, const QString& start,
                                                  const QList<FileFilter>& filters) {
    QString path = QFileDialog::getOpenFileName(parent, QString(), start, qt_filter_string(filters), nullptr,
                                                file_dialog_options());
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtDialogService::save_file(QWidget* parent, const QString& start,
                                                  const QList<FileFilter>& filters) {
    QString path = QFileDialog::getSaveFileName(parent, QString(), start, qt_filter_string(filters), nullptr,
                                                file_dialog_options());
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtDialogService::folder(QWidget* parent, const QString& title, const QString& start) {
    QString path = QFileDialog::getExistingDirectory(parent, title, start,
                                                     QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

int QtDialogService::exec(QDialog& dialog) { return dialog.exec(); }

bool QtDialogService::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

void UnattendedDialogService::message(QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

bool UnattendedDialogService::ok_cancel(QWidget*, const QString&, const QString& text) {
    std::printf("%s\n(answered Cancel)\n", text.toUtf8().constData());
    std::fflush(stdout);
    return false;
}

std::optional<QString> UnattendedDialogService::open_file(QWidget*, const QString&, const QList<FileFilter>&) {
    return std::nullopt;
}

std::optional<QString> UnattendedDialogService::save_file(QWidget*, const QString&, const QList<FileFilter>&) {
    if (save_answer.isEmpty()) return std::nullopt;
    return save_answer;
}

std::optional<QString> UnattendedDialogService::folder(QWidget*, const QString&, const QString&) {
    return std::nullopt;
}

int UnattendedDialogService::exec(QDialog&) { return QDialog::Accepted; }

bool UnattendedDialogService::open_url(const QUrl&) { return false; }

}  // namespace redisc
