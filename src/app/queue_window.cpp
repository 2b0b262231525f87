/*
 * Lists disc images for conversion and runs them as one queue, showing each file's progress,
 * result and a summary. Paths from the buttons or a drop go through add_paths, which lists them at
 * once or, for folders and archives, through lister_, into add_listed, which makes a Row per new
 * file. Start builds a QueueRun from the current options, enqueues the Waiting rows and runs the
 * batch runner on run_thread_. The run's hooks post back to the window's thread, where
 * job_started, job_finished, show_question and run_ended drop anything from a run other than run_.
 * A timer polls the running rows' QueueProgress, and loading_ keeps the settings from being
 * written while they are being loaded.
 */
#include "app/queue_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/dialog_ids.h"
#include "app/dialog_service.h"
#include "app/input_selection.h"
#include "formats/formats.h"
#include "frame/status.h"
#include "platform/archive.h"
#include "platform/path.h"

namespace redisc {

namespace {

// The queue's settings, apart from the window's own.
constexpr const char* kGroup = "Queue";
// Holds a QueueTarget::key() string, the item data of target_list_, such as "cso" or "for:pcsx2".
constexpr const char* kTargetKey = "Target";
constexpr const char* kIntoFolderKey = "IntoFolder";
constexpr const char* kFolderKey = "OutputFolder";
// From 1 to 9, or up to 12 when the faster engine is chosen.
constexpr const char* kLevelKey = "Level";
constexpr const char* kFasterKey = "FasterCompression";
constexpr const char* kVerifyKey = "VerifyAfterConverting";
// Stored as one of kExistingKeys rather than as the combo's index.
constexpr const char* kExistingKey = "ExistingOutputs";
// The value of jobs_, which current_options also uses to share the cores among the files.
constexpr const char* kJobsKey = "FilesAtOnce";

// How often the rows of the files at work are redrawn.
constexpr int kRefreshMs = 250;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Uses the C locale, so the decimal point does not depend on the user's locale, and binary units
// with one decimal.
QString size_text(std::uint64_t bytes) {
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeIecFormat);
}

// Rounds to whole seconds first, then shows h:mm:ss from an hour up and m:ss below it. For
// example, 3725 s gives "1:02:05" and 125.4 s gives "2:05".
QString duration_text(double seconds) {
    const long long s = std::llround(seconds);
    if (s >= 3600)
        return QString("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar('0')).arg(s % 60, 2, 10, QChar('0'));
    return QString("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
}

// The words of the existing-output choice, in the order of ExistingOutput.
const char* const kExistingCaptions[] = {"ask", "skip the file", "replace it"};
// The words written to the settings, by the same index as the captions and as ExistingOutput (Ask,
// Skip, Replace). This shared order is what lets current_options cast the combo's index straight
// to ExistingOutput.
const char* const kExistingKeys[] = {"ask", "skip", "replace"};

// An extension that no format row knows gives a null row and so counts as not compressed.
bool compressed_kind(const std::string& path) {
    const FormatRow* row = format_by_extension(path);
    return row && row->compressed;
}

// Joins with semicolons, leading star each row's extension and each name it also opens, so the
// dialog's first filter matches every image the format rows know. The second filter matches every
// file.
QList<FileFilter> image_filters() {
    QString patterns;
    for (const FormatRow& row : format_rows()) {
        patterns += QString(patterns.isEmpty() ? "" : ";") + "*" + QString::fromUtf8(row.extension.data(), qsizetype(row.extension.size()));
        for (std::string_view also : row.also_opens)
            patterns += ";*" + QString::fromUtf8(also.data(), qsizetype(also.size()));
    }
    return {{"Disc images", patterns}, {"All files", "*"}};
}

// The part of a file's work done, as a bar behind its status text.
constexpr int kFractionRole = Qt::UserRole + 1;

// Draws a progress bar with the status text on it, but only while the row carries kFractionRole.
// Otherwise it paints the cell as usual. job_finished clears the role, which brings a finished row
// back to plain text.
class StatusDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QVariant fraction = index.data(kFractionRole);
        if (!fraction.isValid()) return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionProgressBar bar;
        // Shrinks the bar one pixel inside the cell on each side so that neighbouring rows' bars
        // do not touch.
        bar.rect = option.rect.adjusted(1, 1, -1, -1);
        bar.state = option.state | QStyle::State_Horizontal;
        bar.minimum = 0;
        // A scale of 1000 gives the bar tenths of a percent. For example, a fraction of 0.4567
        // gives 456.
        bar.maximum = 1000;
        bar.progress = int(fraction.toDouble() * 1000);
        bar.text = index.data(Qt::DisplayRole).toString();
        bar.textVisible = true;
        bar.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
    }
};

}  // namespace

// build must come before load_settings, which fills the widgets that build makes, and
// update_controls comes last so the buttons match the loaded state. With WA_DeleteOnClose set, a
// close that is accepted also deletes the window.
QueueWindow::QueueWindow(QWidget* parent, Options options) : QDialog(parent), options_(std::move(options)) {
    setObjectName("queue_window");
    setWindowTitle("Convert many \u2013 zivu redisc");
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    build();
    load_settings();
    update_controls();
}

QueueWindow::~QueueWindow() {
    // Leaving with files at work: each stops as Stop stops it, its
    // unfinished output removed, before the window goes.
    if (run_) run_->request_stop();
    // The run's thread captures this and posts to it, so the window must not go before the thread
    // ends. A std::thread still joinable at destruction would also end the program.
    if (run_thread_.joinable()) run_thread_.join();
}

void QueueWindow::build() {
    auto* layout = new QVBoxLayout(this);

    auto* adding = new QHBoxLayout;
    add_files_button_ = new QPushButton("Add files\u2026", this);
    add_folder_button_ = new QPushButton("Add folder\u2026", this);
    remove_button_ = new QPushButton("Remove", this);
    // Without auto-default these buttons would take Enter when they have focus and compete with
    // Start as the default.
    for (QPushButton* button : {add_files_button_, add_folder_button_, remove_button_}) {
        button->setAutoDefault(false);
        adding->addWidget(button);
    }
    adding->addStretch(1);
    layout->addLayout(adding);
    connect(add_files_button_, &QPushButton::clicked, this, &QueueWindow::add_files);
    connect(add_folder_button_, &QPushButton::clicked, this, &QueueWindow::add_folder);
    connect(remove_button_, &QPushButton::clicked, this, &QueueWindow::remove_selected);

    list_ = new QTreeWidget(this);
    list_->setObjectName("queue_list");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setHeaderLabels({"File", "Kind", "Size", "Target", "Status"});
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(FileColumn, 260);
    list_->setColumnWidth(KindColumn, 60);
    list_->setColumnWidth(SizeColumn, 80);
    list_->setColumnWidth(TargetColumn, 110);
    list_->setMinimumSize(760, 220);
    // Parented to list_, so it is freed with the list. Only the Status column gets the bar.
    list_->setItemDelegateForColumn(StatusColumn, new StatusDelegate(list_));
    layout->addWidget(list_, 1);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &QueueWindow::update_controls);

    left_out_label_ = new QLabel(this);
    left_out_label_->setWordWrap(true);
    left_out_label_->hide();
    layout->addWidget(left_out_label_);

    auto* options = new QGroupBox("Options", this);
    auto* form = new QFormLayout(options);
    target_list_ = new QComboBox(options);
    target_list_->setObjectName("queue_target");
    const std::vector<QueueTarget> targets = queue_targets();
    // insertSeparator(i) puts the separator at the combo's end, just before the first preset.
    // Because the separator takes an index, the combo's indices no longer match those of targets,
    // so targets are found by their data (findData), never by index.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // The players' presets after the formats, set apart.
        if (i > 0 && !targets[i].preset.empty() && targets[i - 1].preset.empty()) target_list_->insertSeparator(int(i));
        // The item data is the target's key, which the settings store and which choose_target and
        // current_options read back.
        target_list_->addItem(qs(target_caption(targets[i])), qs(targets[i].key()));
    }
    form->addRow("Convert to:", target_list_);

    auto* where = new QHBoxLayout;
    beside_ = new QRadioButton("beside each input", options);
    into_folder_ = new QRadioButton("in the folder", options);
    folder_edit_ = new QLineEdit(options);
    // Read-only, so the folder is set only through choose_folder and the dialog's answer.
    folder_edit_->setReadOnly(true);
    folder_button_ = new QPushButton("Choose\u2026", options);
    folder_button_->setAutoDefault(false);
    beside_->setChecked(true);
    where->addWidget(beside_);
    where->addWidget(into_folder_);
    where->addWidget(folder_edit_, 1);
    where->addWidget(folder_button_);
    form->addRow("Outputs:", where);

    auto* how = new QHBoxLayout;
    level_ = new QSpinBox(options);
    // Starts at the zlib range; load_settings widens it to 12 if the faster engine was stored.
    level_->setRange(1, 9);
    level_->setValue(9);
    faster_ = new QCheckBox("Faster compression (libdeflate)", options);
    verify_ = new QCheckBox("Verify after converting", options);
    how->addWidget(level_);
    how->addWidget(faster_);
    how->addWidget(verify_);
    how->addStretch(1);
    form->addRow("Level:", how);

    auto* existing = new QHBoxLayout;
    existing_ = new QComboBox(options);
    for (const char* caption : kExistingCaptions) existing_->addItem(caption);
    jobs_ = new QSpinBox(options);
    // At least 2, so the choice exists even when hardware_concurrency returns 0 (unknown) or 1.
    jobs_->setRange(1, int(std::max(2u, std::thread::hardware_concurrency())));
    jobs_->setValue(1);
    jobs_->setToolTip("One file at a time uses every core");
    existing->addWidget(existing_);
    existing->addSpacing(16);
    existing->addWidget(new QLabel("Files at once:", options));
    existing->addWidget(jobs_);
    existing->addStretch(1);
    form->addRow("Existing outputs:", existing);
    layout->addWidget(options);

    summary_label_ = new QLabel(this);
    summary_label_->setObjectName("queue_summary");
    summary_label_->setWordWrap(true);
    layout->addWidget(summary_label_);

    auto* buttons = new QHBoxLayout;
    open_folder_button_ = new QPushButton("Open folder", this);
    start_button_ = new QPushButton("Start", this);
    stop_button_ = new QPushButton("Stop", this);
    close_button_ = new QPushButton("Close", this);
    // Start is left out so that it can be the default button.
    for (QPushButton* button : {open_folder_button_, stop_button_, close_button_}) button->setAutoDefault(false);
    // Enter starts the queue wherever the focus is, save on another button.
    start_button_->setDefault(true);
    buttons->addWidget(open_folder_button_);
    buttons->addStretch(1);
    buttons->addWidget(start_button_);
    buttons->addWidget(stop_button_);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
    connect(start_button_, &QPushButton::clicked, this, &QueueWindow::start);
    connect(stop_button_, &QPushButton::clicked, this, &QueueWindow::stop);
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
    connect(open_folder_button_, &QPushButton::clicked, this, &QueueWindow::open_folder);

    // The user's choices are kept as they are made.
    auto changed = [this] {
        // load_settings sets the widgets one by one, and each fires this. Saving then would write
        // a half-loaded state, such as an empty folder, over the stored one.
        if (loading_) return;
        save_settings();
        // Refreshes the Target column of the waiting rows for the newly chosen options.
        show_targets();
    };
    connect(target_list_, &QComboBox::currentIndexChanged, this, changed);
    // The two radio buttons are exclusive, so any switch between them toggles beside_, and this
    // one connection covers both.
    connect(beside_, &QRadioButton::toggled, this, changed);
    // clicked fires only on the user's click, not on setChecked. With no folder yet, it asks for
    // one, and if the user cancels, the choice falls back to beside each input.
    connect(into_folder_, &QRadioButton::clicked, this, [this] {
        if (folder_edit_->text().isEmpty()) choose_folder();
        if (folder_edit_->text().isEmpty()) beside_->setChecked(true);
    });
    connect(folder_button_, &QPushButton::clicked, this, &QueueWindow::choose_folder);
    connect(level_, &QSpinBox::valueChanged, this, changed);
    // Setting the range first lets the spin box clamp the level, so a 12 becomes 9 when the faster
    // engine is turned off, before the choices are saved.
    connect(faster_, &QCheckBox::toggled, this, [this, changed] {
        set_level_range();
        changed();
    });
    connect(verify_, &QCheckBox::toggled, this, changed);
    connect(existing_, &QComboBox::currentIndexChanged, this, changed);
    connect(jobs_, &QSpinBox::valueChanged, this, changed);

    // Runs only during a run: start starts it and end_run stops it.
    timer_ = new QTimer(this);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &QueueWindow::show_progress);
    start_button_->setFocus();
}

// Lowering the maximum clamps a higher current value, and the spin box reports that change through
// valueChanged.
void QueueWindow::set_level_range() {
    // libdeflate has levels up to 12; zlib, 9.
    level_->setMaximum(faster_->isChecked() ? 12 : 9);
}

void QueueWindow::load_settings() {
    loading_ = true;
    QSettings settings;
    settings.beginGroup(kGroup);
    // A stored key that the list no longer offers, or none stored, falls back to ISO.
    if (!choose_target(settings.value(kTargetKey, "iso").toString())) choose_target("iso");
    folder_edit_->setText(settings.value(kFolderKey).toString());
    folder_edit_->setToolTip(folder_edit_->text());
    // Into a folder only when one is stored, so the folder choice never stands with an empty path.
    const bool into = settings.value(kIntoFolderKey, false).toBool() && !folder_edit_->text().isEmpty();
    (into ? into_folder_ : beside_)->setChecked(true);
    // The engine is set before the level so that a stored level above 9 is not clamped by the zlib
    // range.
    faster_->setChecked(settings.value(kFasterKey, false).toBool());
    set_level_range();
    level_->setValue(settings.value(kLevelKey, 9).toInt());
    verify_->setChecked(settings.value(kVerifyKey, false).toBool());
    const QString existing = settings.value(kExistingKey, "ask").toString();
    // A word that matches none of the keys leaves the combo at index 0, "ask".
    for (int i = 0; i < int(std::size(kExistingKeys)); ++i)
        if (existing == kExistingKeys[i]) existing_->setCurrentIndex(i);
    jobs_->setValue(settings.value(kJobsKey, 1).toInt());
    loading_ = false;
}

void QueueWindow::save_settings() const {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(kTargetKey, target_list_->currentData().toString());
    settings.setValue(kIntoFolderKey, into_folder_->isChecked());
    settings.setValue(kFolderKey, folder_edit_->text());
    settings.setValue(kLevelKey, level_->value());
    settings.setValue(kFasterKey, faster_->isChecked());
    settings.setValue(kVerifyKey, verify_->isChecked());
    // The clamp keeps the index inside kExistingKeys even when the combo reports -1.
    settings.setValue(kExistingKey, kExistingKeys[std::clamp(existing_->currentIndex(), 0, 2)]);
    settings.setValue(kJobsKey, jobs_->value());
}

bool QueueWindow::choose_target(const QString& key) {
    const int index = target_list_->findData(key);
    if (index < 0) return false;
    target_list_->setCurrentIndex(index);
    return true;
}

// The target falls back to QueueOptions' ISO when the current data does not parse. The folder is
// used only when chosen and not empty, made clean and given the trailing separator that
// QueueOptions expects.
QueueOptions QueueWindow::current_options() const {
    QueueOptions options;
    if (const std::optional<QueueTarget> target = QueueTarget::from_key(target_list_->currentData().toString().toStdString()))
        options.target = *target;
    if (into_folder_->isChecked() && !folder_edit_->text().isEmpty())
        options.output_folder = with_trailing_separator(QDir::cleanPath(folder_edit_->text()).toStdString());
    options.level = level_->value();
    options.engine = faster_->isChecked() ? Engine::Libdeflate : Engine::Zlib;
    options.verify = verify_->isChecked();
    options.existing = static_cast<ExistingOutput>(std::clamp(existing_->currentIndex(), 0, 2));
    // Files at once share the cores.
    const unsigned jobs = static_cast<unsigned>(jobs_->value());
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One file at a time gets 0, meaning one thread per core. Otherwise the cores are split
    // evenly, with at least one each. For example, 8 cores and 3 files give 8/3 = 2 threads per
    // file, and 16 files on 8 cores give 0, raised to 1.
    options.threads = jobs <= 1 ? 0 : std::max(1u, cores / jobs);
    return options;
}

// Touches no widget, so it can run off the window's thread as add_paths needs. The kind and byte
// count of each file are read here rather than when its row is drawn.
QueueWindow::Listed QueueWindow::list_paths(const std::vector<std::string>& paths) {
    const QueueInputs inputs = queue_inputs(paths);
    Listed listed;
    listed.left_out = inputs.left_out;
    for (const std::string& file : inputs.files) listed.files.push_back({file, input_kind(file), input_bytes(file)});
    return listed;
}

void QueueWindow::add_paths(const QStringList& paths) {
    std::vector<std::string> given;
    bool slow = false;
    for (const QString& path : paths) {
        given.push_back(path.toStdString());
        // A folder is walked and an archive listed (a compressed tar is
        // decompressed whole for it), for itself or an entry named in it,
        // off the window's thread.
        const QFileInfo info(path);
        // Folders, archive files and paths that name an entry inside an archive can take long to
        // list. Any one of them sends the whole list through lister_.
        slow = slow || info.isDir() || (info.isFile() && is_archive_name(given.back())) ||
               split_archive_path(given.back());
    }
    // Plain files are listed and added at once, on the window's thread.
    if (!slow) return add_listed(list_paths(given));
    // given is captured by value because this function returns before the listing does. The
    // listing returns a second function, and only that function, calling add_listed, adds the
    // rows.
    lister_.run([this, given] {
        Listed listed = list_paths(given);
        return [this, listed = std::move(listed)] { add_listed(listed); };
    });
    // Shown until add_listed puts summary_ back. The busy cursor marks the list while the listing
    // goes on.
    summary_label_->setText("Reading " + (paths.size() == 1 ? QFileInfo(paths.first()).fileName() : QString("the files")) +
                            "\u2026");
    list_->setCursor(Qt::BusyCursor);
}

void QueueWindow::add_listed(const Listed& listed) {
    // The summary and cursor come back only once listing() reports that nothing more is being
    // read.
    if (!listing()) {
        list_->unsetCursor();
        summary_label_->setText(summary_);
    }
    const bool fresh = rows_.empty();
    std::vector<std::string> added;
    std::vector<std::size_t> added_rows;
    for (const Listed::File& found : listed.files) {
        const std::string& file = found.path;
        // A path already in the list, whatever its state, is not added again. This also holds
        // within one listing, since rows_ grows as the loop goes.
        const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const auto& row) { return row->path == file; });
        if (known) continue;
        auto row = std::make_unique<Row>();
        row->path = file;
        row->kind = found.kind;
        row->bytes = found.bytes;
        row->item = new QTreeWidgetItem(list_);
        // An image inside an archive shows the archive's name before its own.
        const std::optional<ArchivePath> in = split_archive_path(file);
        // For an entry inside an archive, shows the archive's file name, a slash and the entry's
        // name. The tooltip keeps the full path.
        row->item->setText(FileColumn, in ? QFileInfo(qs(in->archive)).fileName() + "/" + qs(in->entry)
                                          : QFileInfo(qs(file)).fileName());
        row->item->setToolTip(FileColumn, qs(file));
        row->item->setText(KindColumn, qs(row->kind));
        row->item->setText(SizeColumn, size_text(row->bytes));
        row->item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        rows_.push_back(std::move(row));
        added.push_back(file);
        added_rows.push_back(rows_.size() - 1);
    }
    // Compressed images start with ISO as their target: Enter turns each
    // into its ISO beside it.
    if (fresh && !added.empty() && std::all_of(added.begin(), added.end(), compressed_kind)) {
        // loading_ keeps the changed handler from saving here. The ISO choice reaches the settings
        // when start saves them.
        loading_ = true;
        choose_target("iso");
        loading_ = false;
    }
    QStringList notes;
    for (const std::string& note : listed.left_out) notes << qs(note);
    // Shows only the latest listing's left-out notes, replacing those of earlier additions.
    left_out_label_->setText(notes.isEmpty() ? QString() : "Left out: " + notes.join("; "));
    left_out_label_->setVisible(!notes.isEmpty());
    // Every row is redrawn, not only the new ones.
    for (const std::unique_ptr<Row>& row : rows_) show_row(*row);
    show_targets();
    update_controls();
    // A run in progress takes the new files in its turn.
    if (running() && !stopped_ && !added_rows.empty() && !enqueue(added_rows)) late_rows_ = true;
}

// Does nothing while a run is going. With no Waiting row it only explains why, and otherwise it
// saves the options before they are locked for the run.
void QueueWindow::start() {
    if (running()) return;
    const bool waiting = std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row->state == RowState::Waiting; });
    if (!waiting) {
        summary_ = rows_.empty() ? "Add files or folders to convert, or drop them here." : "No file is waiting.";
        summary_label_->setText(summary_);
        return;
    }
    save_settings();
    stopped_ = false;
    summary_.clear();
    summary_label_->clear();
    start_run();
    timer_->start();
    update_controls();
}

// Joins any previous thread before run_ replaces the old QueueRun. Each hook captures the raw run
// pointer and posts to the window's thread with a queued call. The handlers compare that pointer
// with run_ and drop posts from a run that has been replaced.
void QueueWindow::start_run() {
    if (run_thread_.joinable()) run_thread_.join();
    run_ = std::make_unique<QueueRun>(current_options(), jobs_->value());
    QueueRun* run = run_.get();
    run->post_question = [this, run](int id, const std::string& path) {
        QMetaObject::invokeMethod(this, [this, run, id, path] { show_question(run, id, path); }, Qt::QueuedConnection);
    };
    run->started = [this, run](std::size_t index, std::shared_ptr<QueueProgress> progress) {
        QMetaObject::invokeMethod(
            this, [this, run, index, progress = std::move(progress)] { job_started(run, index, progress); },
            Qt::QueuedConnection);
    };
    run->finished = [this, run](std::size_t index, QueueResult result) {
        QMetaObject::invokeMethod(
            this, [this, run, index, result = std::move(result)]() mutable { job_finished(run, index, std::move(result)); },
            Qt::QueuedConnection);
    };
    // run_rows_ maps the run's item index to a row of rows_: item i of the run is
    // rows_[run_rows_[i]], because enqueue appends rows in the order it adds items.
    run_rows_.clear();
    late_rows_ = false;
    in_run_ = true;
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->state == RowState::Waiting) waiting.push_back(i);
    enqueue(waiting);
    // Posted once every file's result is: the window sees the run end after them.
    run_thread_ = std::thread([this, run] {
        run->runner().run();
        QMetaObject::invokeMethod(this, [this, run] { run_ended(run); }, Qt::QueuedConnection);
    });
}

// run_rows_ grows only when the runner accepted the items, which keeps its indices aligned with
// the runner's.
bool QueueWindow::enqueue(const std::vector<std::size_t>& rows) {
    std::vector<BatchItem> items;
    for (std::size_t row : rows) items.push_back({rows_[row]->path, {}, false});
    if (!run_->runner().add(items)) return false;
    run_rows_.insert(run_rows_.end(), rows.begin(), rows.end());
    return true;
}

void QueueWindow::job_started(const QueueRun* run, std::size_t index, std::shared_ptr<QueueProgress> progress) {
    if (run != run_.get()) return;
    // at() throws rather than reading out of range if an index and the mapping disagree.
    Row& row = *rows_.at(run_rows_.at(index));
    row.state = RowState::Running;
    row.status = "starting";
    row.detail.clear();
    // The progress is shared with the worker, so the timer can still read it after the worker has
    // let go of it.
    row.progress = std::move(progress);
    show_row(row);
    update_controls();
}

void QueueWindow::job_finished(const QueueRun* run, std::size_t index, QueueResult result) {
    if (run != run_.get()) return;
    Row& row = *rows_.at(run_rows_.at(index));
    row.state = result.state;
    row.output = result.output;
    row.output_bytes = result.output_bytes;
    QStringList notes;
    for (const std::string& note : result.notes) notes << qs(note);
    switch (result.state) {
        case RowState::Done: {
            QString ratio;
            if (row.bytes != 0)
                ratio = QString(", %1 % of the input").arg(100.0 * double(row.output_bytes) / double(row.bytes), 0, 'f', 1);
            row.status = "done: " + size_text(row.output_bytes) + ratio;
            row.detail = qs(row.output) + (notes.isEmpty() ? QString() : "\n" + notes.join("\n"));
            break;
        }
        case RowState::Failed:
            row.status = "failed: " + qs(result.text);
            row.detail = qs(result.text);
            break;
        case RowState::Skipped:
            row.status = "skipped: " + qs(result.text);
            // The tooltip shows the result's output path when one is given, otherwise the reason
            // the file was skipped.
            row.detail = result.output.empty() ? qs(result.text) : qs(result.output);
            break;
        case RowState::Waiting:
            // A file left waiting, for example by Stop, keeps its reason in parentheses and can
            // run again on the next Start.
            row.status = result.text.empty() ? QString("waiting") : "waiting (" + qs(result.text) + ")";
            row.detail.clear();
            break;
        case RowState::Running: break;
    }
    row.progress.reset();
    // An empty QVariant makes StatusDelegate paint the plain status text again.
    row.item->setData(StatusColumn, kFractionRole, QVariant());
    show_row(row);
    update_controls();
}

void QueueWindow::run_ended(const QueueRun* run) {
    if (run != run_.get()) return;
    // The thread posts this as its last step, so it has finished its work, and the join only
    // collects it.
    run_thread_.join();
    // Files added as the run was ending join a run of their own.
    if (late_rows_ && !stopped_) return start_run();
    // Cleared before end_run, whose close() may come back into closeEvent.
    in_run_ = false;
    end_run();
    update_controls();
}

void QueueWindow::end_run() {
    timer_->stop();
    int done = 0, failed = 0, skipped = 0, waiting = 0;
    long long saved = 0;
    for (const std::unique_ptr<Row>& row : rows_) {
        switch (row->state) {
            case RowState::Done:
                ++done;
                // Input minus output, summed over the finished files. A negative total means the
                // outputs grew.
                saved += static_cast<long long>(row->bytes) - static_cast<long long>(row->output_bytes);
                break;
            case RowState::Failed: ++failed; break;
            case RowState::Skipped: ++skipped; break;
            case RowState::Waiting: ++waiting; break;
            case RowState::Running: break;
        }
    }
    summary_ = QString("%1%2 done, %3 failed, %4 skipped")
                   .arg(stopped_ ? "Stopped: " : "")
                   .arg(done)
                   .arg(failed)
                   .arg(skipped);
    if (waiting != 0) summary_ += QString(", %1 waiting").arg(waiting);
    if (done != 0)
        summary_ += saved >= 0 ? "; " + size_text(std::uint64_t(saved)) + " saved"
                               : "; the outputs are " + size_text(std::uint64_t(-saved)) + " larger than their inputs";
    summary_label_->setText(summary_);
    // One sound for the whole queue, when it ran to its end.
    if (!stopped_ && options_.sound_path) {
        const QString sound = options_.sound_path();
        if (!sound.isEmpty()) player_.play(sound);
    }
    emit finished();
    // closeEvent sets this when the user agreed to stop and close, so the window closes once the
    // run has wound down.
    if (close_when_idle_) close();
}

// Acts once per run. The summary reads "Stopping…" until end_run writes the counts, and the
// header's ask_replace answers No once the stop was asked for.
void QueueWindow::stop() {
    if (!running() || stopped_) return;
    stopped_ = true;
    run_->request_stop();
    summary_label_->setText("Stopping\u2026");
    update_controls();
}

// For example, a fraction of 0.25 on a 2,000,000,000-byte input after 10 s of the phase gives "25
// %, 50.0 MB/s, 0:30 left", since the time left is 10 × 0.75 / 0.25 = 30 s. The rate and the time
// left wait for 0.2 s and 0.5 s of the phase so that the first moments give no wild figures.
void QueueWindow::show_progress() {
    for (const std::unique_ptr<Row>& row : rows_) {
        if (row->state != RowState::Running || !row->progress) continue;
        const QueueProgress& progress = *row->progress;
        const double fraction = progress.fraction();
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.phase_started()).count();
        QString text = QString("%1 %").arg(int(fraction * 100));
        // rfind at position 0 is a starts-with test on the phase text.
        if (progress.phase().rfind("Verifying", 0) == 0) text = "verifying " + text;
        if (row->bytes != 0 && elapsed >= 0.2)
            text += QString(", %1 MB/s").arg(fraction * double(row->bytes) / elapsed / 1e6, 0, 'f', 1);
        if (fraction > 0 && elapsed >= 0.5) text += ", " + duration_text(elapsed * (1 - fraction) / fraction) + " left";
        row->status = text;
        row->item->setData(StatusColumn, kFractionRole, fraction);
        show_row(*row);
    }
}

// The tooltip shows the detail when there is one, otherwise the status itself.
void QueueWindow::show_row(Row& row) {
    row.item->setText(StatusColumn, row.status);
    row.item->setToolTip(StatusColumn, row.detail.isEmpty() ? row.status : row.detail);
}

void QueueWindow::show_targets() {
    const std::optional<QueueTarget> target =
        QueueTarget::from_key(target_list_->currentData().toString().toStdString());
    for (const std::unique_ptr<Row>& row : rows_) {
        // A file at work or finished keeps the target it had.
        if (row->state != RowState::Waiting || !target) continue;
        // "?" marks a file whose output format is not known for this target. A preset adds its
        // name in parentheses, such as "(pcsx2)".
        const FormatRow* format = output_format(row->path, *target);
        QString text = format ? QString::fromUtf8(format->name.data(), qsizetype(format->name.size())) : QString("?");
        if (!target->preset.empty()) text += " (" + qs(target->preset) + ")";
        row->item->setText(TargetColumn, text);
    }
}

void QueueWindow::update_controls() {
    const bool busy = running();
    const bool waiting = std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row->state == RowState::Waiting; });
    const bool done = std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row->state == RowState::Done; });
    start_button_->setEnabled(!busy && waiting);
    stop_button_->setEnabled(busy && !stopped_);
    // Removing rows is blocked while running because run_rows_ holds indices into rows_, which
    // erasing would shift.
    remove_button_->setEnabled(!busy && !list_->selectedItems().isEmpty());
    // Open folder needs at least one finished output to point at.
    open_folder_button_->setEnabled(done);
    // A run's options are fixed while it works.
    for (QWidget* option : std::initializer_list<QWidget*>{target_list_, beside_, into_folder_, folder_button_, level_,
                                                           faster_, verify_, existing_, jobs_})
        option->setEnabled(!busy);
}

// A question from a replaced run is dropped. The answer goes back by its id to the worker waiting
// in ask_replace.
void QueueWindow::show_question(const QueueRun* run, int id, const std::string& path) {
    if (run != run_.get()) return;
    const bool yes = options_.dialogs->yes_no(this, kAppTitle, replace_question(QFileInfo(qs(path)).fileName()));
    // The run it was asked for may have ended meanwhile (Stop answers No).
    if (run == run_.get()) run_->answer(id, yes);
}

void QueueWindow::add_files() {
    // A cancelled dialog adds nothing. Otherwise the first chosen path is remembered for the next
    // dialog.
    const std::optional<QStringList> paths = options_.dialogs->open_files(this, file_dialog_start(), image_filters());
    if (!paths) return;
    store_last_dir(paths->first());
    add_paths(*paths);
}

void QueueWindow::add_folder() {
    const std::optional<QString> folder =
        options_.dialogs->folder(this, "Add a folder of images", QFileInfo(last_dir()).absolutePath());
    if (folder) add_paths({*folder});
}

void QueueWindow::choose_folder() {
    const std::optional<QString> folder = options_.dialogs->folder(this, "Folder for the outputs", folder_edit_->text());
    if (!folder) return;
    // Shown with native separators; current_options turns it back through QDir::cleanPath.
    folder_edit_->setText(QDir::toNativeSeparators(*folder));
    folder_edit_->setToolTip(folder_edit_->text());
    // Saved here directly, since checking a radio button that is already checked fires no toggled
    // signal.
    into_folder_->setChecked(true);
    save_settings();
}

void QueueWindow::remove_selected() {
    if (running()) return;
    for (auto it = rows_.begin(); it != rows_.end();) {
        if ((*it)->item->isSelected()) {
            // Deleting the item takes it out of the tree. The Row is then erased with its
            // unique_ptr.
            delete (*it)->item;
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    update_controls();
}

void QueueWindow::open_folder() {
    QString folder = folder_edit_->text();
    // Without a chosen output folder, opens the folder of the last finished file in list order.
    if (!into_folder_->isChecked() || folder.isEmpty()) {
        for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
            if ((*it)->state == RowState::Done) {
                folder = QFileInfo(qs((*it)->output)).absolutePath();
                break;
            }
    }
    if (!folder.isEmpty()) options_.dialogs->open_url(QUrl::fromLocalFile(folder));
}

QString QueueWindow::row_text(int row, Column column) const {
    // row counts rows_ in list order, and at() throws for an index out of range.
    return rows_.at(static_cast<std::size_t>(row))->item->text(column);
}

QString QueueWindow::row_output(int row) const { return qs(rows_.at(static_cast<std::size_t>(row))->output); }

QString QueueWindow::summary() const { return summary_; }

QString QueueWindow::left_out() const { return left_out_label_->text(); }

void QueueWindow::closeEvent(QCloseEvent* event) {
    if (!running()) {
        event->accept();
        return;
    }
    // While a run goes, the event is always refused. The window closes only later, from end_run.
    event->ignore();
    // Closing during the work asks first; No, the default, keeps it going.
    if (close_when_idle_) return;
    if (!options_.dialogs->yes_no(this, kAppTitle,
                                  "Files are being converted. Stop them and close the queue?\n"
                                  "The file at work is left as it was and its unfinished output removed."))
        return;
    close_when_idle_ = true;
    stop();
}

// Escape goes through close(), so closing during a run asks first instead of the dialog going
// straight away.
void QueueWindow::reject() { close(); }

// Accepts the drag when at least one of its URLs is a local file.
void QueueWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) return event->ignore();
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) return event->acceptProposedAction();
    event->ignore();
}

void QueueWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    // Remote URLs are left out, and a drop with no local file is refused.
    if (paths.isEmpty()) return event->ignore();
    event->acceptProposedAction();
    add_paths(paths);
}

}  // namespace redisc
