#include "app/main_dialog.h"

#include <QSettings>

#include "formats/convert.h"
#include "formats/formats.h"
#include "formats/targets.h"
#include "commands/batch_runner.h"
#include "platform/archive.h"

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
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "app/about_dialog.h"
#include "app/busy_animation.h"
#include "app/dialog_font.h"
#include "app/input_selection.h"
#include "app/path_field.h"
#include "app/progress_bar_wnd.h"
#include "app/queue_window.h"
#include "app/sound_list.h"
#include "app/window_effects.h"

namespace redisc {

namespace {

constexpr const char* kFasterCompressionKey = "FasterCompression";
constexpr const char* kVerifyOutputsKey = "VerifyAfterConverting";
constexpr const char* kRawEdcEccKey = "RealEdcEcc";

// The menu's words for the commands that have no button, with their Alt
// letters; the others show their command name.
QString further_command_caption(std::string_view name) {
    if (name == "info") return "Image &information";
    if (name == "verify") return "&Verify";
    if (name == "convert") return "&Convert to\u2026";
    if (name == "check") return "Check for a &player\u2026";
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The Stop button's icon: a red square, as media players show it.
QIcon stop_icon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(120, 20, 20));
    painter.setBrush(QColor(200, 40, 40));
    painter.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    return QIcon(pixmap);
}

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
    command_thread_ = std::make_unique<CommandThread>(*this);
    build_controls();
    build_tab_order();
    build_menu();
    build_shortcuts();
    build_status_bar();
    init_dialog();
}

MainDialog::~MainDialog() {
    // A command still running stops here, before the controls it reports to go.
    command_thread_.reset();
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
        auto* edit = new PathField(client_);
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

    // Shown while a command runs, above Exit and beside the busy animation.
    stop_ = new QPushButton("Stop", client_);
    stop_->setObjectName("stop");
    stop_->setGeometry(units_.rect({337, 28, 39, 18}));
    stop_->setIcon(stop_icon());
    stop_->setIconSize(QSize(16, 16));
    stop_->setStyle(style_.get());
    stop_->setToolTip("Stop the command; its unfinished output is removed and the file stays chosen");
    stop_->hide();
    connect(stop_, &QPushButton::clicked, this, &MainDialog::stop_command);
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
    // Alt and the underlined letter open a menu; Esc then closes the menu
    // alone, where without the mnemonic it would have been the dialog's Exit.
    auto add_menu = [bar](const char* title) {
        QMenu* menu = bar->addMenu(title);
        menu->setWindowTitle(QString(title).remove('&'));
        return menu;
    };
    QMenu* options = add_menu("&Options");
    hdd_space_ = options->addAction("Check &HDD Space");
    connect(hdd_space_, &QAction::triggered, this, &MainDialog::check_hdd_space);
    // Kept in the settings; off, the zlib engine writes the same bytes as always.
    verify_outputs_ = options->addAction("&Verify after converting");
    verify_outputs_->setObjectName("verify_outputs");
    verify_outputs_->setCheckable(true);
    verify_outputs_->setChecked(QSettings().value(kVerifyOutputsKey, false).toBool());
    connect(verify_outputs_, &QAction::toggled, this, [](bool on) { QSettings().setValue(kVerifyOutputsKey, on); });
    faster_compression_ = options->addAction("&Faster compression (libdeflate)");
    faster_compression_->setObjectName("faster_compression");
    faster_compression_->setCheckable(true);
    faster_compression_->setChecked(QSettings().value(kFasterCompressionKey, false).toBool());
    connect(faster_compression_, &QAction::toggled, this,
            [](bool on) { QSettings().setValue(kFasterCompressionKey, on); });
    // Off, iso2bin writes the filler that earlier BINs hold.
    raw_edc_ecc_ = options->addAction("&Real EDC/ECC in BIN sectors");
    raw_edc_ecc_->setObjectName("raw_edc_ecc");
    raw_edc_ecc_->setCheckable(true);
    raw_edc_ecc_->setChecked(QSettings().value(kRawEdcEccKey, false).toBool());
    connect(raw_edc_ecc_, &QAction::toggled, this, [](bool on) { QSettings().setValue(kRawEdcEccKey, on); });

    // Commands of the table that have no button of their own, enabled by the
    // input as the buttons are.
    for (const CommandEntry& entry : options_.commands) {
        if (!entry.takes_input() || command_button(entry.name) != DialogId::Browse) continue;
        if (!further_menu_) {
            further_menu_ = add_menu("&Commands");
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
    // The queue takes its own files: always at hand.
    if (!further_menu_) further_menu_ = add_menu("&Commands");
    further_menu_->addSeparator();
    convert_many_ = further_menu_->addAction("Convert many\u2026");
    convert_many_->setObjectName("convert_many");
    convert_many_->setToolTip("many images to one format or player, one after another");
    connect(convert_many_, &QAction::triggered, this, [this] { open_queue(); });

    QMenu* help = add_menu("&Help");
    about_ = help->addAction("&About");
    always_on_top_ = help->addAction("Always on &Top");
    always_on_top_->setCheckable(true);
    connect(about_, &QAction::triggered, this, &MainDialog::show_about);
    connect(always_on_top_, &QAction::triggered, this, [this](bool) { apply_always_on_top(); });
}

// F10 opens the menu bar's first menu, as on the desktops' other programs;
// Ctrl+O is the browse button, while it is enabled.
void MainDialog::build_shortcuts() {
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this, [this] {
        const QList<QAction*> menus = menuBar()->actions();
        if (!menus.isEmpty()) menuBar()->setActiveAction(menus.first());
    });
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, [this] {
        QPushButton* browse_button = push_button(DialogId::Browse);
        if (browse_button->isEnabled()) browse_button->click();
    });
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
    // The controls scroll only where the screen is too small for them (a
    // high scale factor); otherwise the area is exactly theirs.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("client_scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidget(client_);
    setCentralWidget(scroll_);
    natural_size_ = QSize(client_size.width(), menuBar()->heightForWidth(client_size.width()) + client_size.height());
    fit_to_screen();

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

// The dialog's size where the screen's free area holds it with its frame;
// else what that area leaves, the controls scrolling between the menu bar
// and the status bar, which stay in view.
void MainDialog::fit_to_screen() {
    QSize size = natural_size_;
    if (const QScreen* on = screen()) {
        QSize frame = frameGeometry().size() - geometry().size();
        if (frame.isEmpty()) {
            // Not framed yet: a title bar and borders as large as the style's.
            const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
            frame = QSize(2 * border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * border);
        }
        const QSize room = on->availableGeometry().size() - frame;
        if (size.height() > room.height()) size.rwidth() += scroll_->verticalScrollBar()->sizeHint().width();
        if (size.width() > room.width()) size.rheight() += scroll_->horizontalScrollBar()->sizeHint().height();
        size = size.boundedTo(room);
    }
    if (size != this->size() || minimumSize() != size) setFixedSize(size);
}

void MainDialog::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!screen_watched_ && windowHandle()) {
        screen_watched_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, &MainDialog::fit_to_screen);
    }
    QTimer::singleShot(0, this, &MainDialog::fit_to_screen);
}

void MainDialog::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The window manager's frame is known once it has placed the window.
    fit_to_screen();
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
    return qs(panes_[int(pane)]);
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

// ---- Commands ----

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
    if (name == "check") {
        // The player to judge the image for, asked before anything starts.
        QStringList players;
        for (const TargetPreset& preset : target_presets()) players << qs(preset.name);
        const std::optional<QString> chosen =
            dialogs_->choose(this, "Check for", "The player to check the image for:", players);
        if (!chosen) return;
        target_preset_ = chosen->toStdString();
    }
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

// "Convert to…": a format, or a player whose preset picks the format and its
// parameters for this input, asked before anything starts. False when the
// user cancelled.
bool MainDialog::choose_convert_target() {
    QStringList items;
    std::vector<std::string> formats;
    for (const FormatRow& row : format_rows()) {
        if (!row.writable) continue;
        items << qs(row.name);
        formats.emplace_back(row.name);
    }
    const bool cd_input = cd_layout_input((folder_edit_->text() + file_edit_->text()).toStdString());
    for (const TargetPreset& preset : target_presets()) {
        const std::string writes = describe_output(cd_input ? preset.cd : preset.image, cd_input);
        items << QString("%1 \u2014 %2: %3").arg(qs(preset.name), qs(preset.player), qs(writes));
    }
    const std::optional<QString> chosen =
        dialogs_->choose(this, "Convert to", "The format of the new image, or the player it is for:", items);
    const qsizetype index = chosen ? items.indexOf(*chosen) : -1;
    if (index < 0) return false;
    if (std::size_t(index) < formats.size())
        convert_target_ = formats[std::size_t(index)];
    else
        target_preset_ = std::string(target_presets()[std::size_t(index) - formats.size()].name);
    return true;
}

void MainDialog::back_to_browse() {
    // The clicked button was disabled under the focus, which went on to the
    // next control (Exit, Full Path); one Enter there must not end the program.
    QPushButton* browse_button = push_button(DialogId::Browse);
    browse_button->setDefault(true);
    if (browse_button->isEnabled()) browse_button->setFocus(Qt::OtherFocusReason);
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

// The free space where the input lies (and the outputs go): the folder
// shown in the folder field, which the file just chosen set.
void MainDialog::check_hdd_space() {
    const QString folder = folder_edit_->text();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) QDir::setCurrent(folder);
    run_command("hdd-space");
}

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
