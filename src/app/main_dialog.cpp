#include "app/main_dialog.h"

#include <QSettings>

#include "formats/formats.h"
#include "inspect/inspect.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleFactory>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "app/about_dialog.h"
#include "app/busy_animation.h"
#include "app/dialog_font.h"
#include "app/input_selection.h"
#include "app/progress_bar_wnd.h"
#include "app/sound_list.h"
#include "app/window_effects.h"

namespace redisc {

namespace {

constexpr const char* kFasterCompressionKey = "FasterCompression";
constexpr const char* kVerifyOutputsKey = "VerifyAfterConverting";
constexpr const char* kRawEdcEccKey = "RealEdcEcc";

// The menu's words for the commands that have no button; the others show
// their command name.
QString further_command_caption(std::string_view name) {
    if (name == "info") return "Image information";
    if (name == "verify") return "Verify";
    if (name == "convert") return "Convert to\u2026";
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The window repaints and answers input at most this often while a command
// runs; the panes take every text in between.
constexpr auto kPumpInterval = std::chrono::milliseconds(15);

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The client area: the banner behind every control.
class ClientArea : public QWidget {
public:
    ClientArea(QWidget* parent, const QPixmap& banner) : QWidget(parent), banner_(banner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        if (!banner_.isNull()) painter.drawPixmap(0, 0, banner_);
    }

private:
    const QPixmap& banner_;
};

struct ButtonDef {
    DialogId id;
    const char* text;
    QRect units;
    const char* icon;
    const char* tip;
};

const ButtonDef kButtons[] = {
    {DialogId::Browse, "", {301, 60, 22, 18}, "browse", "Open an Image File"},
    {DialogId::Redisc, "redisc", {10, 84, 46, 20}, "redisc", "redisc"},
    {DialogId::Exit, "Exit", {337, 60, 39, 18}, "exit", nullptr},
    {DialogId::Iso2Iml, "iso2iml", {63, 85, 46, 20}, "iso2iml", "iso2iml"},
    {DialogId::Iso2Bin, "iso2bin", {110, 84, 46, 20}, "iso2bin", "iso2bin"},
    {DialogId::Bin2Iso, "bin2iso", {160, 84, 46, 20}, "bin2iso", "bin2iso"},
    {DialogId::FullPath, "Full Path", {283, 156, 44, 18}, "full_path",
     "[iso2iml]-> \"\\Game_Folder\\SYSTEM.CNF\" | [redisc]-> \"SYSTEM.CNF\""},
    {DialogId::RelativePath, "Relative Path", {332, 156, 46, 18}, "relative_path",
     "[iso2iml]-> \"SYSTEM.CNF\" | [redisc]-> \"\\Game_Folder\\SYSTEM.CNF\""},
    {DialogId::Iso2Dax, "iso2dax", {10, 105, 46, 20}, "iso2dax", "iso2dax"},
    {DialogId::Dax2Iso, "dax2iso", {60, 105, 46, 20}, "dax2iso", "dax2iso"},
    {DialogId::CheckPostgap, "check + Add postgap", {212, 84, 92, 20}, "check_postgap",
     "Write a 150 block postgap at the end of the track"},
    {DialogId::Iso2Cso, "iso2cso", {110, 105, 46, 20}, "iso2cso", "iso2cso"},
    {DialogId::Cso2Iso, "cso2iso", {160, 106, 46, 20}, "cso2iso", "cso2iso"},
    {DialogId::AddPostgap, "++ Add postgap", {212, 106, 92, 20}, "add_postgap",
     "Write a 150 block postgap at the end of the track"},
};

// Which command of the table each command button runs.
struct ButtonCommand {
    DialogId id;
    const char* command;
};
const ButtonCommand kButtonCommands[] = {
    {DialogId::Iso2Iml, "iso2iml"},     {DialogId::Redisc, "redisc"},
    {DialogId::Iso2Bin, "iso2bin"},     {DialogId::Bin2Iso, "bin2iso"},
    {DialogId::Iso2Dax, "iso2dax"},     {DialogId::Dax2Iso, "dax2iso"},
    {DialogId::CheckPostgap, "check-postgap"}, {DialogId::Iso2Cso, "iso2cso"},
    {DialogId::Cso2Iso, "cso2iso"},     {DialogId::AddPostgap, "add-postgap"},
};

// The keyboard walks the controls as they are read: rows top to bottom,
// each row left to right.
constexpr DialogId kTabOrder[] = {
    DialogId::Browse,       DialogId::Exit,                                           // y 60
    DialogId::Redisc,       DialogId::Iso2Iml, DialogId::Iso2Bin, DialogId::Bin2Iso,  // y 84
    DialogId::CheckPostgap,
    DialogId::Iso2Dax,      DialogId::Dax2Iso, DialogId::Iso2Cso, DialogId::Cso2Iso,  // y 105
    DialogId::AddPostgap,
    DialogId::NcOption,     DialogId::CompressionLevel, DialogId::SoundList,           // y 134
    DialogId::FullPath,     DialogId::RelativePath,                                   // y 156
    DialogId::LogList,                                                                 // y 231
};

const char* kPaneIndicators[] = {"FILE", "BYTES", "STATUS", "PERCENT"};
// The text widths of panes 0 to 2; pane 3 takes the rest.
const int kPaneWidths[] = {250, 100, 165};
// Each pane's edge and the room between it and its text, on either side.
constexpr int kPaneMargin = 2;

// Push buttons with narrow margins: the captions of the small command
// buttons fit beside their icons.
class DialogStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_ButtonMargin) return 2;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    // A drop-down list's text starts right inside its frame, as in the
    // classic dialogs, which leaves the longest entries their room.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control == CC_ComboBox && sub == SC_ComboBoxEditField && option->direction == Qt::LeftToRight)
            rect.setLeft(std::min(rect.left(), option->rect.left() + kComboFrame));
        return rect;
    }

private:
    static constexpr int kComboFrame = 2;
};

QStyle* group_style() {
    static QStyle* style = QStyleFactory::create("Windows");
    return style;
}

}  // namespace

DialogId command_button(std::string_view command) {
    for (const ButtonCommand& entry : kButtonCommands)
        if (command == entry.command) return entry.id;
    return DialogId::Browse;
}

MainDialog::MainDialog(Options options) : QMainWindow(nullptr), options_(std::move(options)) {
    if (options_.dialogs) {
        dialogs_ = options_.dialogs;
    } else {
        own_dialogs_ = std::make_unique<QtDialogService>();
        dialogs_ = own_dialogs_.get();
    }
    if (options_.commands.empty()) {
        std::size_t count = 0;
        const CommandEntry* table = command_table(count);
        options_.commands.assign(table, table + count);
    }
    setObjectName("main_dialog");
    setWindowTitle("zivu_redisc_v5.30");
    // Title, system menu and close box only: no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(dialog_font());
    style_ = std::make_unique<DialogStyle>();
    build_controls();
    build_tab_order();
    build_menu();
    build_status_bar();
    init_dialog();
}

MainDialog::~MainDialog() {
    if (bar_) bar_->destroy();
    // The controls go before the style they are drawn with.
    delete client_;
}

QRect MainDialog::to_pixels(int x, int y, int width, int height) const {
    return units_.rect(QRect(x, y, width, height));
}

QPushButton* MainDialog::add_button(DialogId id, const QString& text, QRect du, const QString& icon) {
    auto* button = new QPushButton(text, client_);
    button->setGeometry(units_.rect(du));
    button->setIcon(QIcon(":/icons/" + icon + ".png"));
    button->setIconSize(QSize(16, 16));
    button->setStyle(style_.get());
    // As in a dialog: Enter presses the button that has the focus.
    button->setAutoDefault(true);
    controls_[int(id)] = button;
    button->setObjectName(QString("ctl_%1").arg(int(id)));
    return button;
}

QWidget* MainDialog::add_group(const QString& title, QRect du) {
    auto* group = new QGroupBox(title, client_);
    // The classic style draws the title on the frame's top line, so the
    // controls placed inside the box sit within its frame.
    if (QStyle* classic = group_style()) group->setStyle(classic);
    group->setGeometry(units_.rect(du));
    return group;
}

QPushButton* MainDialog::push_button(DialogId id) const { return qobject_cast<QPushButton*>(control(id)); }

void MainDialog::build_controls() {
    banner_ = QPixmap(":/bitmaps/banner.png");
    if (!banner_.isNull())
        banner_ = banner_.scaled(575, 330, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    client_ = new ClientArea(this, banner_);
    client_->setObjectName("client");

    // Group boxes first, so every control lies above them.
    add_group("Folder Path", {10, 53, 194, 28});
    add_group("IML/ISO File", {203, 53, 93, 28});
    add_group("Progress Bar", {10, 203, 361, 26});
    add_group("Sound Options", {267, 126, 108, 25});
    add_group("iso2iml and redisc Options : Select IML Path", {10, 152, 269, 24});
    add_group("DAX/CSO Compression Level", {140, 126, 125, 24});
    add_group("DAX NC Options", {10, 126, 128, 24});

    auto add_edit = [&](DialogId id, QRect du) {
        auto* edit = new QLineEdit(client_);
        edit->setGeometry(units_.rect(du));
        edit->setReadOnly(true);
        edit->setEnabled(false);
        edit->setObjectName(QString("ctl_%1").arg(int(id)));
        controls_[int(id)] = edit;
        return edit;
    };
    folder_edit_ = add_edit(DialogId::FolderField, {10, 63, 193, 12});
    file_edit_ = add_edit(DialogId::FileField, {203, 63, 92, 12});
    save_folder_edit_ = new QLineEdit(client_);
    save_folder_edit_->setGeometry(units_.rect({118, 7, 40, 14}));
    save_folder_edit_->setObjectName("ctl_1019");
    save_folder_edit_->hide();
    save_name_edit_ = new QLineEdit(client_);
    save_name_edit_->setGeometry(units_.rect({165, 6, 40, 14}));
    save_name_edit_->setObjectName("ctl_1020");
    save_name_edit_->hide();

    placeholder_ = new QFrame(client_);
    placeholder_->setObjectName("ctl_1013");
    placeholder_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    placeholder_->setLineWidth(1);
    placeholder_->setGeometry(units_.rect({10, 214, 361, 9}));
    controls_[int(DialogId::ProgressPlaceholder)] = placeholder_;

    iml_path_label_ = new QLabel(client_);
    iml_path_label_->setObjectName("ctl_1024");
    iml_path_label_->setFrameStyle(QFrame::Box | QFrame::Plain);
    iml_path_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    iml_path_label_->setAutoFillBackground(true);
    iml_path_label_->setGeometry(units_.rect({11, 161, 266, 10}));
    controls_[int(DialogId::ImlPathText)] = iml_path_label_;

    auto add_list = [&](DialogId id, QRect du) {
        auto* list = new QComboBox(client_);
        list->setStyle(style_.get());
        QRect pixels = units_.rect(du);
        pixels.setHeight(list->sizeHint().height());
        list->setGeometry(pixels);
        list->setObjectName(QString("ctl_%1").arg(int(id)));
        controls_[int(id)] = list;
        return list;
    };
    sound_list_ = add_list(DialogId::SoundList, {269, 134, 104, 12});
    level_list_ = add_list(DialogId::CompressionLevel, {142, 134, 121, 12});
    nc_list_ = add_list(DialogId::NcOption, {12, 134, 123, 12});
    insert_sorted(*sound_list_, kNoSoundEntry);
    for (const char* level : {"1  Default", "2", "3", "4", "5", "6", "7", "8", "9 slower but better compression"})
        insert_sorted(*level_list_, level);
    nc_list_->addItems({"All Compressed", "8192 NC", "Video NC", "Audio NC", "Video & Audio NC"});
    connect(sound_list_, &QComboBox::currentIndexChanged, this, [this](int) { sound_selected(); });

    log_list_ = new QListWidget(client_);
    log_list_->setObjectName("ctl_1040");
    log_list_->setGeometry(units_.rect({0, 231, 381, 40}));
    log_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    controls_[int(DialogId::LogList)] = log_list_;

    busy_ = new BusyAnimation(client_);
    busy_->setObjectName("ctl_1042");
    busy_->setGeometry(units_.rect({58, 26, 235, 20}));
    busy_->hide();
    controls_[int(DialogId::BusyAnimation)] = busy_;

    for (const ButtonDef& def : kButtons) {
        QPushButton* button = add_button(def.id, def.text, def.units, def.icon);
        if (def.tip) button->setToolTip(def.tip);
    }
    // "Full Path" and "Relative Path" are the narrowest buttons for their
    // captions: a smaller icon and a condensed face keep the whole caption.
    for (DialogId id : {DialogId::FullPath, DialogId::RelativePath}) {
        QPushButton* option = push_button(id);
        QFont narrow = option->font();
        narrow.setPixelSize(10);
        narrow.setStretch(QFont::Condensed);
        option->setFont(narrow);
        option->setIconSize(QSize(12, 12));
    }
    QPushButton* browse_button = push_button(DialogId::Browse);
    browse_button->setDefault(true);
    browse_button->setIconSize(QSize(20, 20));
    connect(browse_button, &QPushButton::clicked, this, &MainDialog::browse);
    connect(push_button(DialogId::Exit), &QPushButton::clicked, this, &MainDialog::close_and_exit);
    connect(push_button(DialogId::FullPath), &QPushButton::clicked, this, &MainDialog::full_path);
    connect(push_button(DialogId::RelativePath), &QPushButton::clicked, this, &MainDialog::relative_path);
    for (const ButtonCommand& entry : kButtonCommands) {
        const std::string_view name = entry.command;
        connect(push_button(entry.id), &QPushButton::clicked, this, [this, name] { run_command(name); });
    }
    // The "++ Add postgap" button starts disabled in the dialog itself.
    control(DialogId::AddPostgap)->setEnabled(false);
}

void MainDialog::build_tab_order() {
    QWidget* previous = nullptr;
    for (DialogId id : kTabOrder) {
        QWidget* next = control(id);
        if (previous) setTabOrder(previous, next);
        previous = next;
    }
}

void MainDialog::build_menu() {
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);
    // Each menu's window carries its title, so tools that read the desktop's
    // windows (screen readers, the window's X11 test) can tell them apart.
    auto add_menu = [bar](const char* title) {
        QMenu* menu = bar->addMenu(title);
        menu->setWindowTitle(title);
        return menu;
    };
    QMenu* options = add_menu("Options");
    hdd_space_ = options->addAction("Check HDD Space");
    connect(hdd_space_, &QAction::triggered, this, &MainDialog::check_hdd_space);
    // Kept in the settings; off, the zlib engine writes the same bytes as always.
    verify_outputs_ = options->addAction("Verify after converting");
    verify_outputs_->setObjectName("verify_outputs");
    verify_outputs_->setCheckable(true);
    verify_outputs_->setChecked(QSettings().value(kVerifyOutputsKey, false).toBool());
    connect(verify_outputs_, &QAction::toggled, this, [](bool on) { QSettings().setValue(kVerifyOutputsKey, on); });
    faster_compression_ = options->addAction("Faster compression (libdeflate)");
    faster_compression_->setObjectName("faster_compression");
    faster_compression_->setCheckable(true);
    faster_compression_->setChecked(QSettings().value(kFasterCompressionKey, false).toBool());
    connect(faster_compression_, &QAction::toggled, this,
            [](bool on) { QSettings().setValue(kFasterCompressionKey, on); });
    // Off, iso2bin writes the filler that earlier BINs hold.
    raw_edc_ecc_ = options->addAction("Real EDC/ECC in BIN sectors");
    raw_edc_ecc_->setObjectName("raw_edc_ecc");
    raw_edc_ecc_->setCheckable(true);
    raw_edc_ecc_->setChecked(QSettings().value(kRawEdcEccKey, false).toBool());
    connect(raw_edc_ecc_, &QAction::toggled, this, [](bool on) { QSettings().setValue(kRawEdcEccKey, on); });

    // Commands of the table that have no button of their own, enabled by the
    // input as the buttons are.
    for (const CommandEntry& entry : options_.commands) {
        if (!entry.takes_input() || command_button(entry.name) != DialogId::Browse) continue;
        if (!further_menu_) {
            further_menu_ = add_menu("Commands");
            further_menu_->setToolTipsVisible(true);
        }
        QAction* action = further_menu_->addAction(further_command_caption(entry.name));
        // A conversion between two formats shows their icon, as the buttons do.
        const QString icon = ":/icons/" + qs(entry.name) + ".png";
        if (QFile::exists(icon)) action->setIcon(QIcon(icon));
        action->setObjectName(QString("command_") + qs(entry.name));
        action->setToolTip(qs(entry.summary));
        action->setEnabled(false);
        const std::string_view name = entry.name;
        connect(action, &QAction::triggered, this, [this, name] { run_command(name); });
        further_actions_.emplace(std::string(entry.name), action);
    }

    QMenu* help = add_menu("Help");
    about_ = help->addAction("About");
    always_on_top_ = help->addAction("Always on Top");
    always_on_top_->setCheckable(true);
    connect(about_, &QAction::triggered, this, &MainDialog::show_about);
    connect(always_on_top_, &QAction::triggered, this, [this](bool) { apply_always_on_top(); });
}

bool MainDialog::verify_after_converting() { return verify_outputs_ && verify_outputs_->isChecked(); }

bool MainDialog::raw_edc_ecc() { return raw_edc_ecc_ && raw_edc_ecc_->isChecked(); }

Engine MainDialog::compression_engine() {
    return faster_compression_ && faster_compression_->isChecked() ? Engine::Libdeflate : Engine::Zlib;
}

void MainDialog::build_status_bar() {
    status_bar_ = new QStatusBar(this);
    status_bar_->setObjectName("status_bar");
    status_bar_->setSizeGripEnabled(false);
    status_bar_->setAutoFillBackground(true);
    QPalette palette = status_bar_->palette();
    palette.setColor(QPalette::Window, QColor(180, 180, 180));
    status_bar_->setPalette(palette);
    // The four panes side by side, two pixels apart, as a classic status bar
    // sets them; the bar's own spacing would leave too little for PERCENT.
    auto* panes = new QWidget(status_bar_);
    panes->setFont(status_font());
    auto* row = new QHBoxLayout(panes);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(kPaneIndicators[i], panes);
        label->setObjectName(QString("pane_%1").arg(kPaneIndicators[i]));
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setMargin(kPaneMargin);
        const int edges = 2 * (label->frameWidth() + kPaneMargin);
        // The pane widths are the room for the text, as a classic status bar
        // counts them; the edges come on top.
        if (i < 3) {
            label->setFixedWidth(kPaneWidths[i] + edges);
        } else {
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            label->setMinimumWidth(edges);
        }
        row->addWidget(label, i < 3 ? 0 : 1);
        pane_labels_[i] = label;
    }
    status_bar_->addWidget(panes, 1);
    setStatusBar(status_bar_);
}

void MainDialog::init_dialog() {
    setWindowIcon(QIcon(":/icons/app.png"));

    // The dialog's client area: the controls' area with the status bar at its
    // foot, the menu bar above it.
    const QSize client_size = units_.size(381, 283);
    for (QLabel* label : pane_labels_) label->clear();
    const int status_height = status_bar_->sizeHint().height();
    status_bar_->setFixedHeight(status_height);
    client_->setFixedSize(client_size.width(), client_size.height() - status_height);
    setCentralWidget(client_);
    layout()->activate();
    setFixedSize(client_size.width(), sizeHint().height());

    set_file_text(QString());
    update_data();

    QString folder = options_.program_folder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                       : options_.program_folder;
    folder = QDir::toNativeSeparators(folder);
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    folder_edit_->setText(folder);
    sound_folder_ = folder;

    write_builtin_sound(sound_folder_);

    SplashWindow* splash = options_.splash ? new SplashWindow : nullptr;

    setWindowFlag(Qt::WindowStaysOnTopHint, false);

    for (Control button : kCommandButtons) set_enabled(button, false);
    set_further_commands(QString());
    log_clear();
    accept_drops();
    busy_->hide();

    QDir::setCurrent(sound_folder_);
    fill_sound_list();
    level_list_->setCurrentIndex(8);
    nc_list_->setCurrentIndex(0);

    if (splash) splash->dismiss();

    about_->setIcon(QIcon(":/bitmaps/226.png"));
    hdd_space_->setIcon(QIcon(":/bitmaps/229.png"));
    control(DialogId::Browse)->setFocus();
}

void MainDialog::fill_sound_list() {
    sound_list_->setCurrentIndex(sound_list_->findText(kNoSoundEntry));
    for (const QString& entry : sound_entries(sound_folder_)) insert_sorted(*sound_list_, entry);
    if (sound_list_->count() > 1) sound_list_->setCurrentIndex(1);
}

QWidget* MainDialog::control(DialogId id) const {
    auto it = controls_.find(int(id));
    return it == controls_.end() ? nullptr : it->second;
}

QAction* MainDialog::command_action(std::string_view name) const {
    auto it = further_actions_.find(name);
    return it == further_actions_.end() ? nullptr : it->second;
}

const CommandEntry* MainDialog::find_entry(std::string_view name) const {
    for (const CommandEntry& entry : options_.commands)
        if (entry.name == name) return &entry;
    return nullptr;
}

QString MainDialog::pane_text(Pane pane) {
    flush_panes();
    return pane_labels_[int(pane)]->text();
}

// The name as the user gave it: on a file system that tells case apart, a
// lower-cased name is another file.
void MainDialog::set_file_text(const QString& text) { file_edit_->setText(text); }

void MainDialog::update_data() {
    stored_folder_ = folder_edit_->text();
    stored_file_ = file_edit_->text();
    sound_index_ = sound_list_->currentIndex();
    level_index_ = level_list_->currentIndex();
    nc_index_ = nc_list_->currentIndex();
}

void MainDialog::flush_panes() {
    for (int i = 0; i < 4; ++i) {
        if (!pane_dirty_[i]) continue;
        pane_dirty_[i] = false;
        pane_labels_[i]->setText(qs(panes_[i]));
    }
}

void MainDialog::message_box(const QString& caption, const QString& text) {
    flush_panes();
    dialogs_->message(this, caption, text, QMessageBox::Information);
}

// ---- ConversionView ----

std::string MainDialog::folder_field() { return folder_edit_->text().toStdString(); }
std::string MainDialog::file_field() { return file_edit_->text().toStdString(); }

void MainDialog::set_enabled(DialogId id, bool enabled) {
    if (QWidget* widget = control(id)) widget->setEnabled(enabled);
}

void MainDialog::set_pane(Pane pane, const std::string& text) {
    const int i = int(pane);
    if (panes_[i] == text) return;
    panes_[i] = text;
    pane_dirty_[i] = true;
    if (!running_) flush_panes();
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
    const auto now = std::chrono::steady_clock::now();
    if (now - last_pump_ >= kPumpInterval) {
        last_pump_ = now;
        flush_panes();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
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

ReplaceAnswer MainDialog::confirm_replace(const std::string& path) {
    flush_panes();
    const QString name = QFileInfo(qs(path)).fileName();
    return dialogs_->yes_no(this, kAppTitle, replace_question(name)) ? ReplaceAnswer::Replace : ReplaceAnswer::Keep;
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
    const QString sound_path = sound_folder_ + sound_list_->currentText();
    play_completion_sound(sound_path, qs(done_message));
}

void MainDialog::play_completion_sound(const QString& sound_path, const QString& message) {
    const int code = player_.play(sound_path);
    const QString text = code == 0 ? message : sound_note_message(code, message);
    flush_panes();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    message_box(kAppTitle, text);
    player_.stop();
}

// ---- Commands ----

void MainDialog::run_command(std::string_view name) {
    const CommandEntry* entry = find_entry(name);
    if (!entry || !entry->run) return;
    // The menu of further commands is at rest once a command starts, as the
    // buttons are; every command ends with both at rest.
    if (name == "convert") {
        // The format to write, asked before anything starts.
        QStringList formats;
        for (const FormatRow& row : format_rows())
            if (row.writable) formats << QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size()));
        const std::optional<QString> chosen =
            dialogs_->choose(this, "Convert to", "The format of the new image:", formats);
        if (!chosen) return;
        convert_target_ = chosen->toStdString();
    }
    if (entry->takes_input()) set_further_commands(QString());
    ++running_;
    ConversionContext ctx(*this);
    install_output_verifier(ctx);
    redisc::run_command(*entry, ctx);
    convert_target_.reset();
    --running_;
    if (entry->takes_input()) {
        last_outcome_ = ctx.outcome();
        back_to_browse();
    }
    flush_panes();
    // A quit asked for during the command: it has returned, so leave now.
    if (quit_requested_ && !running_) leave();
}

void MainDialog::back_to_browse() {
    // The clicked button was disabled under the focus, which went on to the
    // next control (Exit, Full Path); one Enter there must not end the program.
    QPushButton* browse_button = push_button(DialogId::Browse);
    browse_button->setDefault(true);
    if (browse_button->isEnabled()) browse_button->setFocus(Qt::OtherFocusReason);
}

void MainDialog::check_hdd_space() { run_command("hdd-space"); }

// ---- Input selection ----

void MainDialog::browse() {
    if (!stored_folder_.isEmpty()) QDir::setCurrent(stored_folder_);
    log_clear();
    const std::optional<QString> path = dialogs_->open_file(this, file_dialog_start(), open_file_filters());
    if (!path) {
        dialogs_->message(this, kCancelledCaption, kCancelledText, QMessageBox::Information);
        return;
    }
    store_last_dir(*path);
    const InputFields fields = split_input_path(*path);
    folder_edit_->setText(fields.folder);
    set_file_text(input_file_text(*path, fields));
    const QString joined = folder_edit_->text() + file_edit_->text();
    repaint();
    apply_extension(path_extension(joined), false);
}

void MainDialog::drop_files(const QStringList& paths) {
    if (paths.isEmpty()) return;
    set_enabled(DialogId::Redisc, false);
    const QString path = paths.first().left(259);
    log_clear();
    const InputFields fields = split_input_path(path);
    stored_file_ = input_file_text(path, fields);
    stored_folder_ = fields.folder;
    set_file_text(stored_file_);
    folder_edit_->setText(fields.folder);
    const QString joined = folder_edit_->text() + file_edit_->text();
    QDir::setCurrent(QFileInfo(folder_edit_->text() + fields.file).absolutePath());
    apply_extension(path_extension(joined), true);
}

QString MainDialog::input_file_text(const QString& path, const InputFields& fields) {
    const std::optional<ArchivePick> pick = pick_from_archive(path);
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

// ---- Options and window commands ----

bool MainDialog::full_path_chosen() {
    const QString current = iml_path_label_->text();
    const std::optional<QString> folder = dialogs_->folder(this, "Select folder", current);
    if (!folder) return false;
    iml_path_label_->setText(QDir::toNativeSeparators(*folder));
    return true;
}

void MainDialog::full_path() { full_path_chosen(); }

void MainDialog::relative_path() { iml_path_label_->clear(); }

void MainDialog::toggle_always_on_top() { always_on_top_->trigger(); }

void MainDialog::apply_always_on_top() {
    // The flag goes to the live window (the window manager's "above" state),
    // never through setWindowFlags, which would hide and re-create the window:
    // position and size stay, and the window stays up.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, always_on_top_->isChecked());
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle()) window->setFlags(flags);
    update_data();
}

void MainDialog::show_about() {
    auto fade = std::make_unique<FadeWindow>(this);
    repaint();
    AboutDialog about(this, *dialogs_);
    dialogs_->exec(about);
    fade.reset();
    activateWindow();
}

void MainDialog::sound_selected() {
    QDir::setCurrent(sound_folder_);
    update_data();
}

// ---- Closing ----

void MainDialog::close_and_exit() {
    if (quit_requested_) return;
    quit_requested_ = true;
    // During a command, pump_messages() now answers false; run_command leaves
    // once the command has unwound and returned.
    if (!running_) leave();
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
