// The window as the ConversionView of the command it runs: panes, busy
// animation, progress bar, log list, questions and the done message.
#include "app/main_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <algorithm>

#include "app/main_dialog_parts.h"
#include "app/sound_list.h"

namespace redisc {

QString MainDialog::pane_text(Pane pane) {
    flush_panes();
    return qs(panes_[int(pane)]);
}

void MainDialog::flush_panes() {
    for (int i = 0; i < 4; ++i) {
        if (!pane_dirty_[i]) continue;
        pane_dirty_[i] = false;
        show_pane(i);
    }
}

// A text longer than its pane is cut in the middle, so a path keeps its
// start and its file name; the tool tip holds it whole. PERCENT, whose
// width the bar's layout gives, takes its short texts as they are.
void MainDialog::show_pane(int pane) {
    QLabel* label = pane_labels_[pane];
    const QString text = qs(panes_[pane]);
    const int room = label->contentsRect().width() - 2 * label->margin();
    const QString shown =
        Pane(pane) == Pane::Percent ? text : label->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
    label->setText(shown);
    label->setToolTip(shown == text && Pane(pane) != Pane::File ? QString() : text);
}

void MainDialog::message_box(const QString& caption, const QString& text) {
    flush_panes();
    dialogs_->message(this, caption, text, QMessageBox::Information);
}

std::string MainDialog::folder_field() { return folder_edit_->text().toStdString(); }
std::string MainDialog::file_field() { return file_edit_->text().toStdString(); }

void MainDialog::set_enabled(DialogId id, bool enabled) {
    if (QWidget* widget = control(id)) widget->setEnabled(enabled);
}

void MainDialog::phase(std::string_view command, Phase phase) {
    for (const ControlChange& change : command_controls_.enter(command, phase))
        set_enabled(dialog_id(change.control), change.enabled);
}

void MainDialog::set_pane(Pane pane, const std::string& text) {
    const int i = int(pane);
    if (panes_[i] == text) return;
    panes_[i] = text;
    pane_dirty_[i] = true;
    // A command's texts arrive already thinned out (ViewMarshal).
    flush_panes();
}

void MainDialog::begin_busy() {
    busy_->show();
    busy_->start();
}

void MainDialog::end_busy() {
    busy_->stop();
    busy_->hide();
}

void MainDialog::progress_begin(std::int64_t total, ProgressStrip strip) {
    progress_end();
    const QImage image(QString(":/bitmaps/%1.png").arg(strip_bitmap(strip)));
    // The client area owns the bar; progress_end deletes it.
    bar_ = new ProgressBarWnd(client_);
    const int upper = int(std::clamp<std::int64_t>(total, 0, INT32_MAX));
    bar_->create(placeholder_, upper, image);
}

void MainDialog::progress_step() {
    if (bar_) bar_->step(true);
}

void MainDialog::progress_fill(std::int64_t position) {
    if (bar_) bar_->set_pos(int(std::clamp<std::int64_t>(position, INT32_MIN, INT32_MAX)), true);
}

void MainDialog::progress_end() {
    if (!bar_) return;
    bar_->destroy();
    delete bar_.data();
}

bool MainDialog::pump_messages() {
    // Commands run on their own thread and pump there (ViewMarshal); the
    // window's own event loop keeps it answering.
    flush_panes();
    return !quit_requested_;
}

void MainDialog::log_clear() {
    log_list_->clear();
    log_counter_ = 0;
}

void MainDialog::log_line(const std::string& text) {
    log_list_->insertItem(log_counter_++, qs(text));
    log_list_->scrollToItem(log_list_->item(log_counter_ - 1));
}

void MainDialog::show_message(const std::string& text, MessageKind, const std::string& caption) {
    message_box(caption.empty() ? QString(kAppTitle) : qs(caption), qs(text));
}

bool MainDialog::ask_ok_cancel(const std::string& text) {
    flush_panes();
    return dialogs_->ok_cancel(this, kAppTitle, qs(text));
}

void MainDialog::accept_drops() { setAcceptDrops(true); }

std::optional<std::string> MainDialog::claim_output(const std::string& output, const std::string&) {
    outputs_.push_back(output);
    return std::nullopt;
}

ReplaceAnswer MainDialog::confirm_replace(const std::string& path) {
    flush_panes();
    const QString name = QFileInfo(qs(path)).fileName();
    if (dialogs_->yes_no(this, kAppTitle, replace_question(name))) return ReplaceAnswer::Replace;
    replace_declined_ = true;
    return ReplaceAnswer::Keep;
}

std::string MainDialog::iml_path_text() { return iml_path_label_->text().toStdString(); }

void MainDialog::set_iml_path_text(const std::string& text) { iml_path_label_->setText(qs(text)); }

bool MainDialog::run_full_path() { return full_path_chosen(); }

std::optional<std::string> MainDialog::ask_iml_save_path(const std::string&) {
    if (!stored_folder_.isEmpty()) QDir::setCurrent(stored_folder_);
    const std::optional<QString> path = dialogs_->save_file(this, file_dialog_start(), iml_save_filters());
    if (path) {
        store_last_dir(*path);
        const InputFields fields = split_input_path(*path);
        save_folder_edit_->setText(fields.folder);
        save_name_edit_->setText(fields.file);
        iml_path_answer_ = 1;
        repaint();
        return (fields.folder + fields.file).toStdString();
    }
    // iso2iml says "You cancelled." itself, on every front end; the window
    // does the rest of the cancelled dialog's steps.
    iml_path_answer_ = -1;
    set_enabled(DialogId::Browse, true);
    accept_drops();
    end_busy();
    return std::nullopt;
}

std::optional<int> MainDialog::compression_level() {
    const int index = level_list_->currentIndex();
    if (index < 0) return std::nullopt;
    return index + 1;
}

std::optional<int> MainDialog::nc_option() {
    const int index = nc_list_->currentIndex();
    if (index < 0) return std::nullopt;
    return index;
}

void MainDialog::complete(const std::string& done_message) {
    update_data();
    // "@No Sound Selected" asks for silence, which is no error to note.
    const QString entry = sound_list_->currentText();
    const QString sound_path = entry == kNoSoundEntry ? QString() : sound_folder_ + entry;
    // The files the command wrote, after its own text.
    QString message = qs(done_message);
    for (const std::string& output : outputs_) message += "\nOutput: " + QDir::toNativeSeparators(qs(output));
    play_completion_sound(sound_path, message);
}

void MainDialog::play_completion_sound(const QString& sound_path, const QString& message) {
    const int code = sound_path.isEmpty() ? int(SoundPlayer::Started) : player_.play(sound_path);
    const QString text = code == 0 ? message : sound_note_message(code, message);
    flush_panes();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    message_box(kAppTitle, text);
    player_.stop();
}

// Each command starts from empty panes: nothing a pane shows is left from
// an earlier command or another input.
void MainDialog::clear_panes() {
    for (Pane pane : {Pane::File, Pane::Bytes, Pane::Status, Pane::Percent}) set_pane(pane, std::string());
}

// A command that has returned is no longer working: a phase text left in
// STATUS ("..., please Wait") by a failure, a cancel or a verdict given in a
// message box says how it ended instead.
void MainDialog::settle_status(Outcome outcome) {
    static constexpr std::string_view kWorking = ", please Wait";
    const std::string& status = panes_[int(Pane::Status)];
    if (status.empty() && outcome == Outcome::Failed) return set_pane(Pane::Status, "Failed");
    if (!status.ends_with(kWorking)) return;
    const char* ending = outcome == Outcome::Failed      ? " failed"
                         : outcome == Outcome::Cancelled ? " cancelled"
                                                         : " done";
    set_pane(Pane::Status, status.substr(0, status.size() - kWorking.size()) + ending);
}

}  // namespace redisc
