// The application object: its identity (where QSettings keeps "LastDir"),
// the window's resources, and the one modal run of the main dialog.
#pragma once

#include <QApplication>

namespace redisc {

inline constexpr const char* kSettingsOrganization = "Veza Zariruvu Zodozezodudav";

// Registers the window's pictures, icons and chime; safe to call twice.
void init_app_resources();
// The organisation and application names QSettings files "LastDir" under.
void set_app_identity();

class ConverterApp : public QApplication {
public:
    ConverterApp(int& argc, char** argv);
    // Runs the main dialog modally; the process ends when it returns.
    int run();
    // Runs one command through the real window with every dialog answered
    // without a person: the input is taken as if dropped, the command's
    // button is clicked, message boxes go to stdout. 0 when it completed.
    int run_unattended(const QString& command, const QString& input, int level, bool show_window,
                       int linger_ms);
};

}  // namespace redisc
