// The queue: many files converted to one target by a batch run whose
// workers are threads of their own, so the window, its menus and its
// dialogs never hold the work up. Opened from "Convert many…", a drop of several files or
// a folder, and the program's command line.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/off_thread.h"
#include "app/queue_job.h"
#include "app/sound_player.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace redisc {

class DialogService;

class QueueWindow : public QDialog {
    Q_OBJECT

public:
    enum Column { FileColumn, KindColumn, SizeColumn, TargetColumn, StatusColumn };

    struct Options {
        DialogService* dialogs = nullptr;  // asks every question; required
        // The completion sound chosen in the main window; empty: none.
        std::function<QString()> sound_path;
    };

    QueueWindow(QWidget* parent, Options options);
    ~QueueWindow() override;

    // Files, archives (each image inside) and folders (walked with their
    // subfolders) join the queue, waiting. Archives and folders are read on
    // a thread of their own, the window working meanwhile: their rows come
    // when they are read.
    void add_paths(const QStringList& paths);
    // Archives or folders being read for add_paths.
    bool listing() const { return lister_.pending() > 0; }
    // Converts every waiting file; Stop ends the current ones cleanly and
    // leaves them and the rest waiting.
    void start();
    void stop();
    bool running() const { return in_run_; }

    // What the window shows, for the tests.
    int row_count() const { return static_cast<int>(rows_.size()); }
    RowState row_state(int row) const { return rows_.at(static_cast<std::size_t>(row))->state; }
    QString row_text(int row, Column column) const;
    // The output a done (or skipped) row names.
    QString row_output(int row) const;
    QTreeWidget* list() const { return list_; }
    QComboBox* target_list() const { return target_list_; }
    QRadioButton* beside_input() const { return beside_; }
    QRadioButton* into_folder() const { return into_folder_; }
    QLineEdit* folder_field() const { return folder_edit_; }
    QSpinBox* level_box() const { return level_; }
    QCheckBox* faster_box() const { return faster_; }
    QCheckBox* verify_box() const { return verify_; }
    QComboBox* existing_list() const { return existing_; }
    QSpinBox* jobs_box() const { return jobs_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* stop_button() const { return stop_button_; }
    QPushButton* open_folder_button() const { return open_folder_button_; }
    QString summary() const;
    QString left_out() const;
    // The options a run started now would take.
    QueueOptions current_options() const;
    // Chooses the target by its settings key ("cso", "for:pcsx2").
    bool choose_target(const QString& key);

signals:
    // The run has ended: every file done, failed, skipped, or left waiting by Stop.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Row {
        std::string path;
        std::string kind;
        std::uint64_t bytes = 0;
        RowState state = RowState::Waiting;
        QString status = "waiting";
        QString detail;  // the whole failure or note, for the tooltip
        std::string output;
        std::uint64_t output_bytes = 0;
        std::shared_ptr<QueueProgress> progress;  // while it is at work
        QTreeWidgetItem* item = nullptr;
    };

    // The files a list of paths stands for, with what their rows show.
    struct Listed {
        struct File {
            std::string path, kind;
            std::uint64_t bytes = 0;
        };
        std::vector<File> files;
        std::vector<std::string> left_out;
    };
    static Listed list_paths(const std::vector<std::string>& paths);
    void add_listed(const Listed& listed);

    void build();
    void load_settings();
    void save_settings() const;
    // A run of every waiting file, on a thread of its own.
    void start_run();
    // Rows join the run in progress; false once it has ended.
    bool enqueue(const std::vector<std::size_t>& rows);
    void job_started(const QueueRun* run, std::size_t index, std::shared_ptr<QueueProgress> progress);
    void job_finished(const QueueRun* run, std::size_t index, QueueResult result);
    void run_ended(const QueueRun* run);
    void end_run();
    void show_progress();
    void show_row(Row& row);
    void show_targets();
    void update_controls();
    void show_question(const QueueRun* run, int id, const std::string& path);
    void add_files();
    void add_folder();
    void choose_folder();
    void remove_selected();
    void open_folder();
    void set_level_range();

    Options options_;
    SoundPlayer player_;
    std::vector<std::unique_ptr<Row>> rows_;
    std::unique_ptr<QueueRun> run_;
    std::thread run_thread_;            // waits for the run's workers
    std::vector<std::size_t> run_rows_;  // the row of each file of the run, by its index in the run
    bool in_run_ = false;
    bool late_rows_ = false;  // rows added as the run was ending: the next run takes them
    bool stopped_ = false;
    bool close_when_idle_ = false;
    bool loading_ = false;
    QString summary_;

    QTreeWidget* list_ = nullptr;
    QLabel* left_out_label_ = nullptr;
    QComboBox* target_list_ = nullptr;
    QRadioButton* beside_ = nullptr;
    QRadioButton* into_folder_ = nullptr;
    QLineEdit* folder_edit_ = nullptr;
    QPushButton* folder_button_ = nullptr;
    QSpinBox* level_ = nullptr;
    QCheckBox* faster_ = nullptr;
    QCheckBox* verify_ = nullptr;
    QComboBox* existing_ = nullptr;
    QSpinBox* jobs_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QPushButton* add_files_button_ = nullptr;
    QPushButton* add_folder_button_ = nullptr;
    QPushButton* remove_button_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* open_folder_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QTimer* timer_ = nullptr;
    // Last, so that it goes first: a listing under way is cancelled and
    // waited for before the rows go.
    OffThread lister_{this};
};

}  // namespace redisc
