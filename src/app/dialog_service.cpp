/*
 * Two DialogService backends: QtDialogService shows real Qt message boxes, non-native file
 * dialogs, the folder picker and a list picker, while UnattendedDialogService prints each
 * question's text to stdout and answers from its `choice`, `save_answer` and `replace` fields.
 * Every Qt message box goes through run_box, which calls fit_caption so the box is at least as
 * wide as caption_width says before it is shown. The single- and multi-file dialogs share one
 * run_file_dialog, which turns a cancelled dialog or an empty selection into nullopt.
 * qt_filter_string converts FileFilter lists into the ";;"-joined filter string that QFileDialog
 * reads.
 */
#include "app/dialog_service.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QSpacerItem>
#include <cstdio>

namespace redisc {

// For example, {"iml Files", "*.iml;*.iso"} becomes "iml Files (*.iml *.iso)", and entries are
// joined by ";;"; an empty list gives an empty string.
QString qt_filter_string(const QList<FileFilter>& filters) {
    QStringList lines;
    for (const FileFilter& filter : filters) {
        QString patterns = filter.patterns;
        // Qt separates the patterns of one filter with spaces, so each ';' of FileFilter's form is
        // turned into a space.
        patterns.replace(';', ' ');
        lines << filter.text + " (" + patterns + ")";
    }
    return lines.join(";;");
}

// For "x.iml" the question reads "x.iml already exists. Replace it?".
QString replace_question(const QString& name) { return name + " already exists. Replace it?"; }

namespace {

// A title bar's icon and its three buttons with their padding, at 96 dpi.
constexpr int kTitleBarRoom = 112;

// HideNameFilterDetails shows each filter without the " (patterns)" part that qt_filter_string
// appends.
QFileDialog::Options file_dialog_options() {
    // Our own dialog keeps the filter texts exactly as given.
    return QFileDialog::HideNameFilterDetails | QFileDialog::DontUseNativeDialog;
}

// A file dialog that opens in `folder` with no file name proposed.
std::optional<QStringList> run_file_dialog(QWidget* parent, QFileDialog::AcceptMode mode, QFileDialog::FileMode files,
                                           const QString& folder, const QList<FileFilter>& filters) {
    // The caption is empty, and `folder` is the directory the dialog opens in.
    QFileDialog dialog(parent, QString(), folder, qt_filter_string(filters));
    dialog.setOptions(file_dialog_options());
    dialog.setAcceptMode(mode);
    dialog.setFileMode(files);
    dialog.selectFile(QString());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QStringList paths = dialog.selectedFiles();
    // Empty paths are dropped, so an accepted dialog with nothing selected counts as cancelled.
    paths.removeAll(QString());
    if (paths.isEmpty()) return std::nullopt;
    return paths;
}

std::optional<QString> run_file_dialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& folder,
                                       const QList<FileFilter>& filters) {
    // Opening requires a file that exists; saving accepts any name, including one that does not
    // exist yet.
    const QFileDialog::FileMode files = mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile;
    const std::optional<QStringList> paths = run_file_dialog(parent, mode, files, folder, filters);
    if (!paths) return std::nullopt;
    // Both modes chosen above pick a single file, so the first path is the only one.
    return paths->first();
}

int run_box(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    // The box lives on the stack for the length of exec; its result is the StandardButton that was
    // pressed.
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(default_button);
    // Done before exec, so the spacer is already in the layout when the box sizes itself on
    // showing.
    fit_caption(box);
    return box.exec();
}

}  // namespace

// Returns the caption's advance in that face plus 112 pixels for the icon and buttons; an empty
// caption gives 112.
int caption_width(const QString& caption) {
    // Title bars set the caption in a bold face, often larger than the
    // dialog's; measure it in a bold 9-point sans serif.
    QFont title(QStringLiteral("Sans Serif"));
    title.setPointSize(9);
    title.setBold(true);
    return QFontMetrics(title).horizontalAdvance(caption) + kTitleBarRoom;
}

void fit_caption(QMessageBox& box) {
    // A box whose layout is not a grid keeps the width it chooses itself.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    // The box sizes itself to its layout's minimum width when shown; a
    // spacer across the grid raises that minimum.
    grid->addItem(new QSpacerItem(caption_width(box.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void QtDialogService::message(QWidget* parent, const QString& caption, const QString& text,
                              QMessageBox::Icon icon) {
    run_box(parent, icon, caption, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Any result other than Ok, Cancel included, gives false.
bool QtDialogService::ok_cancel(QWidget* parent, const QString& caption, const QString& text) {
    return run_box(parent, QMessageBox::Information, caption, text, QMessageBox::Ok | QMessageBox::Cancel,
                   QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtDialogService::yes_no(QWidget* parent, const QString& caption, const QString& text) {
    // No is the default: one Enter keeps the existing file.
    return run_box(parent, QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> QtDialogService::open_file(QWidget* parent, const QString& start,
                                                  const QList<FileFilter>& filters) {
    return run_file_dialog(parent, QFileDialog::AcceptOpen, start, filters);
}

std::optional<QString> QtDialogService::save_file(QWidget* parent, const QString& start,
                                                  const QList<FileFilter>& filters) {
    return run_file_dialog(parent, QFileDialog::AcceptSave, start, filters);
}

std::optional<QStringList> QtDialogService::open_files(QWidget* parent, const QString& start,
                                                       const QList<FileFilter>& filters) {
    return run_file_dialog(parent, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles, start, filters);
}

// getExistingDirectory returns an empty path when cancelled, which becomes nullopt here.
std::optional<QString> QtDialogService::folder(QWidget* parent, const QString& title, const QString& start) {
    QString path = QFileDialog::getExistingDirectory(parent, title, start,
                                                     QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtDialogService::choose(QWidget* parent, const QString& caption, const QString& label,
                                               const QStringList& items) {
    bool ok = false;
    // Item 0 is preselected and the list is not editable, so only one of `items` can come back; an
    // empty list or a cancel gives nullopt.
    const QString item = QInputDialog::getItem(parent, caption, label, items, 0, false, &ok);
    if (!ok || item.isEmpty()) return std::nullopt;
    return item;
}

int QtDialogService::exec(QDialog& dialog) { return dialog.exec(); }

bool QtDialogService::open_url(const QUrl& url) { return QDesktopServices::openUrl(url); }

// The caption and icon are dropped; fflush sends each line out at once, even when stdout is a
// buffered pipe.
void UnattendedDialogService::message(QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
    std::printf("%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

// Every OK/Cancel question is answered Cancel, after its text is printed.
bool UnattendedDialogService::ok_cancel(QWidget*, const QString&, const QString& text) {
    std::printf("%s\n(answered Cancel)\n", text.toUtf8().constData());
    std::fflush(stdout);
    return false;
}

// Prints the question and the answer that `replace` gives, then returns that flag.
bool UnattendedDialogService::yes_no(QWidget*, const QString&, const QString& text) {
    std::printf("%s\n(answered %s)\n", text.toUtf8().constData(), replace ? "Yes" : "No");
    std::fflush(stdout);
    return replace;
}

// Always cancelled; open_files, which is not overridden, asks this method and so is cancelled as
// well.
std::optional<QString> UnattendedDialogService::open_file(QWidget*, const QString&, const QList<FileFilter>&) {
    return std::nullopt;
}

// In run_unattended, save_answer is the input's folder and base name with ".iml", so "/d/game.iso"
// is saved as "/d/game.iml".
std::optional<QString> UnattendedDialogService::save_file(QWidget*, const QString&, const QList<FileFilter>&) {
    if (save_answer.isEmpty()) return std::nullopt;
    return save_answer;
}

std::optional<QString> UnattendedDialogService::folder(QWidget*, const QString&, const QString&) {
    return std::nullopt;
}

// Answered only when `choice` matches one of `items` exactly: with items "a", "b" and choice "b"
// it prints "label a, b" then "(answered b)"; any other choice prints "(answered Cancel)" and
// returns nullopt.
std::optional<QString> UnattendedDialogService::choose(QWidget*, const QString&, const QString& label,
                                                       const QStringList& items) {
    const bool answered = items.contains(choice);
    std::printf("%s %s\n(answered %s)\n", label.toUtf8().constData(), items.join(", ").toUtf8().constData(),
                answered ? choice.toUtf8().constData() : "Cancel");
    std::fflush(stdout);
    if (!answered) return std::nullopt;
    return choice;
}

// The dialog is never shown; Accepted is returned as if it had been closed normally.
int UnattendedDialogService::exec(QDialog&) { return QDialog::Accepted; }

// No link is opened, and the caller is told none was taken.
bool UnattendedDialogService::open_url(const QUrl&) { return false; }

}  // namespace redisc
