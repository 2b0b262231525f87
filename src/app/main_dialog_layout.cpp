// The dialog's controls at their places: geometry in dialog units, the
// buttons' captions, icons and tips, the keyboard's order, the status bar's
// panes, and the size the screen leaves the window.
#include "app/main_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMoveEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>
#include <algorithm>

#include "app/busy_animation.h"
#include "app/dialog_font.h"
#include "app/main_dialog_parts.h"
#include "app/path_field.h"
#include "app/sound_list.h"

namespace redisc {

namespace {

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

std::unique_ptr<QStyle> make_dialog_style() { return std::make_unique<DialogStyle>(); }

DialogId command_button(std::string_view command) {
    for (const ButtonCommand& entry : kButtonCommands)
        if (command == entry.command) return entry.id;
    return DialogId::Browse;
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

}  // namespace redisc
