// The input: chosen by Browse or dropped, an archive listed off the
// window's thread, the commands its extension enables; several files or a
// folder go to the queue.
#include "app/main_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "app/main_dialog_parts.h"
#include "app/queue_window.h"
#include "app/sound_list.h"
#include "platform/archive.h"

namespace redisc {

// The name as the user gave it: on a file system that tells case apart, a
// lower-cased name is another file.
void MainDialog::set_file_text(const QString& text) { file_edit_->setText(text); }

void MainDialog::browse() {
    if (!stored_folder_.isEmpty()) QDir::setCurrent(stored_folder_);
    log_clear();
    const std::optional<QString> path = dialogs_->open_file(this, file_dialog_start(), open_file_filters());
    if (!path) {
        dialogs_->message(this, kCancelledCaption, kCancelledText, QMessageBox::Information);
        return;
    }
    store_last_dir(*path);
    choose_input(*path, false);
}

void MainDialog::drop_files(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // A collection is the queue's: one file stays the window's own.
    if (paths.size() > 1 || QFileInfo(paths.first()).isDir()) {
        open_queue(paths);
        return;
    }
    set_enabled(DialogId::Redisc, false);
    log_clear();
    choose_input(paths.first().left(259), true);
}

void MainDialog::choose_input(const QString& path, bool from_drop) {
    cancel_listing();
    const InputFields fields = split_input_path(path);
    if (!is_archive_name(path.toStdString()) || !QFileInfo(path).isFile()) {
        take_input(fields, std::nullopt, from_drop);
        return;
    }
    // The archive's name shows while it is listed; no command may start on
    // the input before, nor on the one it replaces.
    folder_edit_->setText(fields.folder);
    set_file_text(fields.file);
    for (Control button : kCommandButtons) set_enabled(button, false);
    set_further_commands(QString());
    listing_input_ = true;
    begin_busy();
    lister_.run([this, path, fields, from_drop] {
        std::optional<ArchivePick> pick = pick_from_archive(path);
        return [this, path, fields, from_drop, pick] {
            listing_input_ = false;
            end_busy();
            take_input(fields, pick, from_drop);
        };
    });
}

void MainDialog::cancel_listing() {
    if (!listing_input_) return;
    lister_.cancel();
    listing_input_ = false;
    end_busy();
}

void MainDialog::take_input(const InputFields& fields, const std::optional<ArchivePick>& pick,
                            bool from_drop) {
    if (!from_drop) {
        folder_edit_->setText(fields.folder);
        set_file_text(input_file_text(fields, pick));
        const QString joined = folder_edit_->text() + file_edit_->text();
        repaint();
        apply_extension(path_extension(joined), false);
        return;
    }
    stored_file_ = input_file_text(fields, pick);
    stored_folder_ = fields.folder;
    set_file_text(stored_file_);
    folder_edit_->setText(fields.folder);
    const QString joined = folder_edit_->text() + file_edit_->text();
    QDir::setCurrent(QFileInfo(folder_edit_->text() + fields.file).absolutePath());
    apply_extension(path_extension(joined), true);
}

QueueWindow* MainDialog::open_queue(const QStringList& paths) {
    if (!queue_) {
        QueueWindow::Options options;
        options.dialogs = dialogs_;
        options.sound_path = [this] {
            const QString sound = sound_list_->currentText();
            return sound == kNoSoundEntry ? QString() : sound_folder_ + sound;
        };
        queue_ = new QueueWindow(this, std::move(options));
    }
    if (!paths.isEmpty()) queue_->add_paths(paths);
    queue_->show();
    queue_->raise();
    queue_->activateWindow();
    return queue_;
}

QueueWindow* MainDialog::queue_window() const { return queue_; }

QString MainDialog::input_file_text(const InputFields& fields, const std::optional<ArchivePick>& pick) {
    input_in_archive_ = pick && pick->images != 0;
    // An archive that holds no image keeps its own name, which no command takes.
    if (!input_in_archive_) return fields.file;
    if (pick->images > 1)
        log_line(fields.file.toStdString() + " holds " + std::to_string(pick->images) + " images; the window takes " +
                 pick->file.toStdString() + " (redisc-cli takes them all)");
    return pick->file;
}

bool MainDialog::input_fits(const CommandEntry& entry) const { return !input_in_archive_ || reads_archives(entry); }

void MainDialog::apply_extension(const QString& extension, bool from_drop) {
    const std::optional<std::vector<std::string_view>> enabled = commands_for_extension(extension);
    if (!enabled) {
        reject_input(from_drop ? kDropInvalidText : kBrowseInvalidText);
        return;
    }
    for (const ButtonCommand& entry : kButtonCommands) {
        const bool on = std::find(enabled->begin(), enabled->end(), entry.command) != enabled->end();
        const CommandEntry* command = find_entry(entry.command);
        set_enabled(entry.id, on && command && input_fits(*command));
    }
    set_further_commands(extension);
    if (from_drop) {
        set_enabled(DialogId::Browse, true);
        setAcceptDrops(false);
    } else {
        set_enabled(DialogId::FullPath, true);
        set_enabled(DialogId::RelativePath, true);
    }
}

void MainDialog::set_further_commands(const QString& extension) {
    // A conversion is enabled by the rows of the formats, as the buttons are
    // (a cue sheet opens as a BIN); a command no row names, by the extensions
    // its entry in the command table takes. No extension: all at rest.
    const std::optional<std::vector<std::string_view>> listed =
        extension.isEmpty() ? std::nullopt : commands_for_extension(extension);
    for (auto& [name, action] : further_actions_) {
        const CommandEntry* entry = find_command(name);
        bool fits = false;
        if (named_by_a_row(name)) {
            fits = listed && std::find(listed->begin(), listed->end(), name) != listed->end();
        } else if (entry && !extension.isEmpty()) {
            for (std::string_view ext : input_extensions(*entry))
                fits = fits || extension.compare(QLatin1String(ext.data(), static_cast<qsizetype>(ext.size())),
                                                 Qt::CaseInsensitive) == 0;
        }
        action->setEnabled(fits && entry && input_fits(*entry));
    }
}

void MainDialog::reject_input(const char* text) {
    show_message(text, MessageKind::Info, kAppTitle);
    set_file_text(QString());
    for (Control button : kCommandButtons) set_enabled(button, false);
    set_further_commands(QString());
    accept_drops();
    end_busy();
}

void MainDialog::dragEnterEvent(QDragEnterEvent* event) {
    // A drop never starts anything while a command runs.
    if (running_ || !event->mimeData()->hasUrls()) return event->ignore();
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) return event->acceptProposedAction();
    event->ignore();
}

void MainDialog::dropEvent(QDropEvent* event) {
    if (running_) return event->ignore();
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    if (paths.isEmpty()) return event->ignore();
    event->acceptProposedAction();
    drop_files(paths);
}

}  // namespace redisc
