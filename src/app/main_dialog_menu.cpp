// The menus and what they set: the options kept in the settings, the
// commands without a button, the IML path, the sound, About and Always on Top.
#include "app/main_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QWindow>

#include "app/about_dialog.h"
#include "app/main_dialog_parts.h"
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

}  // namespace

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

void MainDialog::fill_sound_list() {
    sound_list_->setCurrentIndex(sound_list_->findText(kNoSoundEntry));
    for (const QString& entry : sound_entries(sound_folder_)) insert_sorted(*sound_list_, entry);
    if (sound_list_->count() > 1) sound_list_->setCurrentIndex(1);
}

// The free space where the input lies (and the outputs go): the folder
// shown in the folder field, which the file just chosen set.
void MainDialog::check_hdd_space() {
    const QString folder = folder_edit_->text();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) QDir::setCurrent(folder);
    run_command("hdd-space");
}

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

}  // namespace redisc
