// The application object: its identity (where QSettings keeps "LastDir"),
// the window's resources and fonts, and the one run of the main window.
#pragma once

#include <QApplication>

namespace redisc {

class MainDialog;

inline constexpr const char* kSettingsOrganization = "Veza Zariruvu Zodozezodudav";

// Registers the window's pictures, icons and chime; safe to call twice.
void init_app_resources();
// The organisation and application names QSettings files "LastDir" under.
void set_app_identity();
// Registers the shipped faces and makes the dialog's face the application's,
// so message boxes and file dialogs speak with the window's voice.
void use_window_fonts();

// Shows the main window and runs the application's event loop until the
// window leaves (Exit, Esc, the close box); the program's exit code.
int run_main_window(MainDialog& window);

class ConverterApp : public QApplication {
public:
    ConverterApp(int& argc, char** argv);
    // Runs the main window; the process ends when it returns. One file is
    // taken as if dropped on the window; several files, or a folder, open
    // the queue with them.
    int run(const QStringList& files = {});
    // Runs one command through the real window with every dialog answered
    // without a person: the input is taken as if dropped, the command's
    // button (or menu item) is clicked, message boxes go to stdout. An
    // existing output is replaced only when `replace` is set. 0 when the
    // command completed.
    int run_unattended(const QString& command, const QString& input, int level, bool show_window, int linger_ms,
                       bool replace);
};

}  // namespace redisc
