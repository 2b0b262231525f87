// A command run from the window on a thread of its own, the window
// answering all the while; Stop, and leaving during a command or the queue's work.
#include "app/main_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "app/main_dialog_parts.h"
#include "app/queue_window.h"
#include "app/window_effects.h"
#include "commands/batch_runner.h"

namespace redisc {

void MainDialog::run_command(std::string_view name) {
    const CommandEntry* entry = find_entry(name);
    if (!entry || !entry->run) return;
    if (!entry->takes_input()) {
        // The free-space report: instant, about the machine rather than a
        // file, so it may run beside a command.
        ConversionContext ctx(*this);
        redisc::run_command(*entry, ctx);
        flush_panes();
        return;
    }
    // One command at a time; a second click before the first has greyed
    // its buttons does nothing.
    if (running_) return;
    if (name == "convert" && !choose_convert_target()) return;
    if (name == "check" && !choose_check_player()) return;
    const ControlStates before = control_states();
    // The menu of further commands is at rest once a command starts, as the
    // buttons are.
    set_further_commands(QString());
    clear_panes();
    outputs_.clear();
    replace_declined_ = false;
    stop_asked_ = false;
    running_file_ = file_edit_->text();
    ++running_;
    stop_->setEnabled(true);
    stop_->show();
    command_thread_->start(
        [entry](ConversionContext& ctx) { run_checked(*entry, ctx); },
        [this, entry, before](Outcome outcome) { command_ended(*entry, outcome, before); });
    // The caller (a button, the unattended run) sees the command whole.
    command_thread_->wait();
}

void MainDialog::command_ended(const CommandEntry& entry, Outcome outcome, const ControlStates& before) {
    --running_;
    stop_->hide();
    convert_target_.reset();
    target_preset_.reset();
    last_outcome_ = outcome;
    settle_status(outcome);
    // Looking at an image, declining to replace a file and stopping change
    // nothing: the same file stays chosen, its commands ready, and the
    // status no longer says work is under way.
    const bool stopped = outcome == Outcome::Cancelled && stop_asked_;
    const bool declined = outcome == Outcome::Cancelled && replace_declined_;
    if (entry.log_is_result || stopped || declined) {
        restore(before);
        if (stopped)
            set_pane(Pane::Status, "Stopped");
        else if (declined)
            set_pane(Pane::Status, "Existing file kept");
    }
    back_to_browse();
    flush_panes();
    // A quit asked for during the command: it has returned, so leave now.
    if (quit_requested_ && !(queue_ && queue_->running())) leave();
}

MainDialog::ControlStates MainDialog::control_states() const {
    ControlStates states;
    for (const auto& [id, widget] : controls_) states.controls[id] = widget->isEnabled();
    for (const auto& [name, action] : further_actions_) states.further[name] = action->isEnabled();
    return states;
}

void MainDialog::restore(const ControlStates& states) {
    for (const auto& [id, enabled] : states.controls)
        if (QWidget* widget = control(DialogId(id))) widget->setEnabled(enabled);
    for (const auto& [name, enabled] : states.further)
        if (QAction* action = command_action(name)) action->setEnabled(enabled);
    // A command that has returned takes the next file dropped, as at its end.
    accept_drops();
}

void MainDialog::stop_command() {
    if (!running_) return;
    stop_asked_ = true;
    stop_->setEnabled(false);
    command_thread_->request_stop();
}

bool MainDialog::stop_agreed(bool leaving) {
    const QString question = leaving ? QString("Stop the conversion of %1 and quit?")
                                     : QString("Stop the conversion of %1?");
    asking_stop_ = true;
    const bool yes = dialogs_->yes_no(this, kAppTitle, question.arg(running_file_));
    asking_stop_ = false;
    return yes;
}

void MainDialog::back_to_browse() {
    // The clicked button was disabled under the focus, which went on to the
    // next control (Exit, Full Path); one Enter there must not end the program.
    QPushButton* browse_button = push_button(DialogId::Browse);
    browse_button->setDefault(true);
    if (browse_button->isEnabled()) browse_button->setFocus(Qt::OtherFocusReason);
}

void MainDialog::close_and_exit() {
    if (quit_requested_ || asking_stop_) return;
    // A close pressed by mistake must not throw the work away: asked first,
    // the command working on meanwhile.
    if (running_ && !stop_agreed(true)) return;
    // The queue's files as much: its work is not thrown away by a close alone.
    const bool queue_working = queue_ && queue_->running();
    if (!running_ && queue_working && !queue_stop_agreed()) return;
    quit_requested_ = true;
    // An archive being listed is no work of the user's: it ends with the window.
    cancel_listing();
    if (queue_ && queue_->running()) {
        // Leaves once the queue has stopped cleanly, unless a command still runs.
        connect(queue_, &QueueWindow::finished, this, [this] { if (!running_) leave(); },
                Qt::SingleShotConnection);
        queue_->stop();
    }
    // The command may have ended while the question was up. Otherwise it is
    // told to stop; command_ended leaves once it has unwound and returned.
    if (running_)
        stop_command();
    else if (!queue_ || !queue_->running())
        leave();
}

bool MainDialog::queue_stop_agreed() {
    asking_stop_ = true;
    const bool yes = dialogs_->yes_no(this, kAppTitle,
                                      "Files of the queue are being converted. Stop them and quit?\n"
                                      "The file at work is left as it was and its unfinished output removed.");
    asking_stop_ = false;
    return yes;
}

void MainDialog::leave() {
    if (left_) return;
    left_ = true;
    play_closing_animation(this);
    if (options_.exit_process)
        options_.exit_process();
    else
        QCoreApplication::exit(0);
}

void MainDialog::closeEvent(QCloseEvent* event) {
    // The window stays until the program leaves, after any running command.
    event->ignore();
    close_and_exit();
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    // What a dialog does with the keys its controls leave alone: Esc is Exit,
    // Enter presses the default button.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
            case Qt::Key_Escape:
                // During a command Esc stops it, once the user agrees, and
                // never leaves (Exit may be greyed); at rest it is Exit.
                if (running_) {
                    if (!asking_stop_ && stop_agreed(false)) stop_command();
                    return;
                }
                close_and_exit();
                return;
            case Qt::Key_Return:
            case Qt::Key_Enter: {
                QPushButton* browse_button = push_button(DialogId::Browse);
                if (browse_button->isEnabled()) browse_button->click();
                return;
            }
            default:
                break;
        }
    }
    QMainWindow::keyPressEvent(event);
}

}  // namespace redisc
