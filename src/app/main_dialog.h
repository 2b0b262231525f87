// The main window: every control of the converter's dialog at its place, the
// four status panes, the busy animation, the progress bar area and the log
// list. It is the ConversionView of every command its buttons run.
#pragma once

#include "app/controls/command_controls.h"
#include "app/dialog_ids.h"

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_service.h"
#include "app/dialog_units.h"
#include "app/input_selection.h"
#include "app/off_thread.h"
#include "app/progress_bar_wnd.h"
#include "app/sound_player.h"
#include "app/view_marshal.h"
#include "commands/command_table.h"
#include "frame/conversion_context.h"
#include "frame/conversion_view.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QStyle;
class BusyAnimation;

namespace redisc {

class QueueWindow;

// The command button that runs a command of the table; Browse for none.
DialogId command_button(std::string_view command);

class MainDialog : public QMainWindow, public ConversionView {
    Q_OBJECT

public:
    struct Options {
        // Asked every modal question; the desktop's dialogs when null.
        DialogService* dialogs = nullptr;
        // The program's folder (SoundFolder); the executable's when empty.
        QString program_folder;
        // Leaves the program after the closing animation; when empty, the
        // application's event loop ends with code 0.
        std::function<void()> exit_process;
        // The splash window at start-up.
        bool splash = true;
        // The commands the buttons and the menu of further commands run; the
        // command table when empty.
        std::vector<CommandEntry> commands;
    };

    explicit MainDialog(Options options);
    ~MainDialog() override;

    // ConversionView
    std::string folder_field() override;
    std::string file_field() override;
    void set_enabled(Control control, bool enabled) { set_enabled(dialog_id(control), enabled); }
    void set_enabled(DialogId id, bool enabled);
    void phase(std::string_view command, Phase phase) override;
    void set_pane(Pane pane, const std::string& text) override;
    void begin_busy() override;
    void end_busy() override;
    void progress_begin(std::int64_t total, ProgressStrip strip) override;
    void progress_step() override;
    void progress_fill(std::int64_t position) override;
    void progress_end() override;
    bool pump_messages() override;
    void log_clear() override;
    void log_line(const std::string& text) override;
    void show_message(const std::string& text, MessageKind kind, const std::string& caption) override;
    bool ask_ok_cancel(const std::string& text) override;
    void accept_drops() override;
    std::string iml_path_text() override;
    void set_iml_path_text(const std::string& text) override;
    bool run_full_path() override;
    std::optional<std::string> ask_iml_save_path(const std::string& suggested_name) override;
    std::optional<std::string> claim_output(const std::string& output, const std::string& input) override;
    ReplaceAnswer confirm_replace(const std::string& path) override;
    std::optional<int> compression_level() override;
    Engine compression_engine() override;
    bool verify_after_converting() override;
    bool raw_edc_ecc() override;
    std::optional<std::string> convert_target() override { return convert_target_; }
    std::optional<std::string> target_preset() override { return target_preset_; }
    std::optional<int> nc_option() override;
    void complete(const std::string& done_message) override;

    // Input selection: the browse button and a drop of local files. Several
    // files, or a folder, go to the queue.
    void browse();
    void drop_files(const QStringList& paths);
    // The queue window, opened or brought up, with `paths` added to it.
    QueueWindow* open_queue(const QStringList& paths = {});
    QueueWindow* queue_window() const;
    QAction* convert_many_action() const { return convert_many_; }

    // Runs one command as its button or menu item does: on a thread of its
    // own, the window answering all the while; returns once it has ended.
    void run_command(std::string_view name);
    // The Stop button: the running command stops (its temporary outputs are
    // removed) and the window stays, with the same file chosen.
    void stop_command();

    // Options and window commands.
    void full_path();
    void relative_path();
    void toggle_always_on_top();
    void show_about();
    void check_hdd_space();
    void sound_selected();

    // Plays the chosen sound while the done message is shown; stops it when
    // the box is closed. An empty path plays nothing and adds no note.
    void play_completion_sound(const QString& sound_path, const QString& message);

    // Exit and the close box (and Esc at rest). With no command running: the
    // closing animation, then the program leaves. During a command the user
    // is asked first (No keeps it working); on Yes the command is told to
    // stop and the program leaves once it has returned.
    void close_and_exit();

    // What the window shows, for the unattended mode and the tests.
    QWidget* control(DialogId id) const;
    QString pane_text(Pane pane);
    QAction* always_on_top_action() const { return always_on_top_; }
    QAction* about_action() const { return about_; }
    QAction* hdd_space_action() const { return hdd_space_; }
    QAction* faster_compression_action() const { return faster_compression_; }
    QAction* verify_outputs_action() const { return verify_outputs_; }
    QAction* raw_edc_ecc_action() const { return raw_edc_ecc_; }
    // The menu of the commands that have no button; null when there are none.
    QMenu* further_commands_menu() const { return further_menu_; }
    // The menu item of a command without a button; null for any other.
    QAction* command_action(std::string_view name) const;
    QComboBox* sound_list() const { return sound_list_; }
    QListWidget* log_list() const { return log_list_; }
    QStatusBar* status_bar() const { return status_bar_; }
    QLabel* pane_label(Pane pane) const { return pane_labels_[int(pane)]; }
    ProgressBarWnd* progress_bar() const { return bar_; }
    BusyAnimation* busy_animation() const { return busy_; }
    QPushButton* stop_button() const { return stop_; }
    QString sound_folder() const { return sound_folder_; }
    bool command_running() const { return running_ > 0; }
    // An archive chosen or dropped is being listed.
    bool listing_input() const { return listing_input_; }
    bool quit_requested() const { return quit_requested_; }
    Outcome last_outcome() const { return last_outcome_; }
    int iml_path_answer() const { return iml_path_answer_; }
    // A rectangle of the dialog in dialog units, in pixels.
    QRect to_pixels(int x, int y, int width, int height) const;
    const DialogUnits& units() const { return units_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_controls();
    void build_tab_order();
    void build_menu();
    void build_status_bar();
    void init_dialog();
    QPushButton* add_button(DialogId id, const QString& text, QRect du, const QString& icon);
    QWidget* add_group(const QString& title, QRect du);
    QPushButton* push_button(DialogId id) const;
    const CommandEntry* find_entry(std::string_view name) const;
    void apply_extension(const QString& extension, bool from_drop);
    // A path chosen or dropped as the input: an archive is listed off the
    // window's thread first (a compressed tar is decompressed whole for it),
    // the window busy meanwhile; a later choice or drop supersedes it.
    void choose_input(const QString& path, bool from_drop);
    void take_input(const InputFields& fields, const std::optional<ArchivePick>& pick,
                    bool from_drop);
    void cancel_listing();
    // The file field for a chosen path: the file, or the image the window
    // takes inside an archive (the log says when it holds more).
    QString input_file_text(const InputFields& fields, const std::optional<ArchivePick>& pick);
    // Whether the input may run `entry`: an image inside an archive only
    // the commands that read archives.
    bool input_fits(const CommandEntry& entry) const;
    // Enables the further commands an input of this extension takes.
    void set_further_commands(const QString& extension);
    void reject_input(const char* text);
    void set_file_text(const QString& text);
    void update_data();
    void flush_panes();
    void fill_sound_list();
    void message_box(const QString& caption, const QString& text);
    bool full_path_chosen();
    void apply_always_on_top();
    void back_to_browse();
    bool choose_convert_target();
    bool choose_check_player();
    void clear_panes();
    void settle_status(Outcome outcome);
    void build_shortcuts();
    void fit_to_screen();
    void show_pane(int pane);
    void leave();

    // The enabled state of every control and menu item.
    struct ControlStates {
        std::map<int, bool> controls;
        std::map<std::string, bool, std::less<>> further;
    };
    ControlStates control_states() const;
    void restore(const ControlStates& states);
    void command_ended(const CommandEntry& entry, Outcome outcome, const ControlStates& before);
    // Asks whether to stop the running command (and leave); No is the default.
    bool stop_agreed(bool leaving);
    // Asks whether to stop the queue's work and leave; No is the default.
    bool queue_stop_agreed();

    Options options_;
    std::unique_ptr<DialogService> own_dialogs_;
    DialogService* dialogs_ = nullptr;
    SoundPlayer player_;
    std::unique_ptr<QStyle> style_;

    QWidget* client_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QSize natural_size_;  // the dialog's own size: menu bar, controls and status bar
    bool screen_watched_ = false;
    QStatusBar* status_bar_ = nullptr;
    std::array<QLabel*, 4> pane_labels_{};
    std::array<std::string, 4> panes_{};
    std::array<bool, 4> pane_dirty_{};
    std::map<int, QWidget*> controls_;
    // Which controls the running command's phases enable.
    CommandControls command_controls_;
    QLineEdit* folder_edit_ = nullptr;
    QLineEdit* file_edit_ = nullptr;
    QLineEdit* save_folder_edit_ = nullptr;
    QLineEdit* save_name_edit_ = nullptr;
    QLabel* iml_path_label_ = nullptr;
    QComboBox* sound_list_ = nullptr;
    QComboBox* level_list_ = nullptr;
    QComboBox* nc_list_ = nullptr;
    QListWidget* log_list_ = nullptr;
    QFrame* placeholder_ = nullptr;
    BusyAnimation* busy_ = nullptr;
    // A child of the client area while a command shows it; deleted by progress_end.
    QPointer<ProgressBarWnd> bar_;
    QPushButton* stop_ = nullptr;
    QAction* always_on_top_ = nullptr;
    QAction* about_ = nullptr;
    QAction* hdd_space_ = nullptr;
    QAction* faster_compression_ = nullptr;
    QAction* verify_outputs_ = nullptr;
    QAction* raw_edc_ecc_ = nullptr;
    QMenu* further_menu_ = nullptr;
    QAction* convert_many_ = nullptr;
    QPointer<QueueWindow> queue_;
    std::optional<std::string> convert_target_;  // the format chosen for the convert running
    std::optional<std::string> target_preset_;   // or the player chosen, whose preset picks it
    std::map<std::string, QAction*, std::less<>> further_actions_;
    QPixmap banner_;
    DialogUnits units_;

    // The window's stored copies of the controls' values.
    QString stored_folder_;
    QString stored_file_;
    int sound_index_ = -1;
    int level_index_ = -1;
    int nc_index_ = -1;
    int iml_path_answer_ = 1;
    int log_counter_ = 0;
    QString sound_folder_;

    bool input_in_archive_ = false;  // the file field names an image inside an archive
    int running_ = 0;  // commands in progress
    std::unique_ptr<CommandThread> command_thread_;
    QString running_file_;              // the input of the command running
    std::vector<std::string> outputs_;  // the files it creates, for the done message
    bool replace_declined_ = false;
    bool stop_asked_ = false;
    bool asking_stop_ = false;
    bool quit_requested_ = false;
    bool left_ = false;
    Outcome last_outcome_ = Outcome::Running;
    bool listing_input_ = false;  // an archive chosen is being listed
    // Last, so that it goes first: a listing under way is cancelled and
    // waited for before the window's parts go.
    OffThread lister_{this};
};

}  // namespace redisc
