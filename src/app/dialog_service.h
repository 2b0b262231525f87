// Every modal question the window asks goes through a DialogService, so the
// window can be driven by a script (the tests, the unattended --run mode) as
// well as by a person.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <optional>

class QDialog;
class QWidget;

namespace redisc {

// One entry of a file dialog's type list: the text the user sees and the
// patterns, separated by ';' ("*.iml;*.iso").
struct FileFilter {
    QString text;
    QString patterns;
};

class DialogService {
public:
    virtual ~DialogService() = default;

    virtual void message(QWidget* parent, const QString& caption, const QString& text,
                         QMessageBox::Icon icon) = 0;
    // OK and Cancel; true for OK.
    virtual bool ok_cancel(QWidget* parent, const QString& caption, const QString& text) = 0;
    // Yes and No, No the default; true for Yes.
    virtual bool yes_no(QWidget* parent, const QString& caption, const QString& text) = 0;
    // File dialogs and the folder picker: the chosen path, nothing when cancelled.
    virtual std::optional<QString> open_file(QWidget* parent, const QString& start,
                                             const QList<FileFilter>& filters) = 0;
    virtual std::optional<QString> save_file(QWidget* parent, const QString& start,
                                             const QList<FileFilter>& filters) = 0;
    // Several existing files at once; nothing when cancelled. A service
    // that has no such dialog asks for one file.
    virtual std::optional<QStringList> open_files(QWidget* parent, const QString& start,
                                                  const QList<FileFilter>& filters) {
        const std::optional<QString> one = open_file(parent, start, filters);
        if (!one) return std::nullopt;
        return QStringList{*one};
    }
    virtual std::optional<QString> folder(QWidget* parent, const QString& title, const QString& start) = 0;
    // One of `items`, chosen from a list; nothing when cancelled.
    virtual std::optional<QString> choose(QWidget* parent, const QString& caption, const QString& label,
                                          const QStringList& items) = 0;
    // Runs a dialog of our own (About) modally; its result code.
    virtual int exec(QDialog& dialog) = 0;
    // Opens a link with the desktop's handler; false when none took it.
    virtual bool open_url(const QUrl& url) = 0;
};

// The real dialogs of the desktop.
class QtDialogService : public DialogService {
public:
    void message(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon) override;
    bool ok_cancel(QWidget* parent, const QString& caption, const QString& text) override;
    bool yes_no(QWidget* parent, const QString& caption, const QString& text) override;
    std::optional<QString> open_file(QWidget* parent, const QString& start,
                                     const QList<FileFilter>& filters) override;
    std::optional<QString> save_file(QWidget* parent, const QString& start,
                                     const QList<FileFilter>& filters) override;
    std::optional<QStringList> open_files(QWidget* parent, const QString& start,
                                          const QList<FileFilter>& filters) override;
    std::optional<QString> folder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QString> choose(QWidget* parent, const QString& caption, const QString& label,
                                  const QStringList& items) override;
    int exec(QDialog& dialog) override;
    bool open_url(const QUrl& url) override;
};

// Unattended answers: every message box is printed to stdout and answered
// OK, every question Cancel (the replace question as `replace` says), every
// file or folder dialog cancelled, About closed at once. Used to run one
// command through the real window.
class UnattendedDialogService : public DialogService {
public:
    void message(QWidget* parent, const QString& caption, const QString& text, QMessageBox::Icon icon) override;
    bool ok_cancel(QWidget* parent, const QString& caption, const QString& text) override;
    bool yes_no(QWidget* parent, const QString& caption, const QString& text) override;
    std::optional<QString> open_file(QWidget* parent, const QString& start,
                                     const QList<FileFilter>& filters) override;
    std::optional<QString> save_file(QWidget* parent, const QString& start,
                                     const QList<FileFilter>& filters) override;
    std::optional<QString> folder(QWidget* parent, const QString& title, const QString& start) override;
    std::optional<QString> choose(QWidget* parent, const QString& caption, const QString& label,
                                  const QStringList& items) override;
    int exec(QDialog& dialog) override;
    bool open_url(const QUrl& url) override;

    // Answer of a choice from a list (convert's format); empty: cancelled.
    QString choice;
    // Answer of the IML save dialog; empty: cancelled.
    QString save_answer;
    // Answer of the replace question (an output that exists already).
    bool replace = false;
};

// The question before a command replaces an existing output.
QString replace_question(const QString& name);

// Widens a message box so its title bar can show the caption whole: at
// least the caption's width in a title bar's bold face, with room for the
// title bar's icon and buttons.
void fit_caption(QMessageBox& box);
// The width fit_caption gives a box at least.
int caption_width(const QString& caption);

// "text (*.a *.b)" lines for QFileDialog, with the details hidden so the user
// sees the text alone.
QString qt_filter_string(const QList<FileFilter>& filters);

}  // namespace redisc
