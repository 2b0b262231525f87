// The main window's life: made with its parts, the dialog's first state,
// and the controls and menu items found by their ids and names.
#include "app/main_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollArea>
#include <QStatusBar>

#include "app/dialog_font.h"
#include "app/main_dialog_parts.h"
#include "app/window_effects.h"

namespace redisc {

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
    style_ = make_dialog_style();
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

void MainDialog::update_data() {
    stored_folder_ = folder_edit_->text();
    stored_file_ = file_edit_->text();
    sound_index_ = sound_list_->currentIndex();
    level_index_ = level_list_->currentIndex();
    nc_index_ = nc_list_->currentIndex();
}

}  // namespace redisc
