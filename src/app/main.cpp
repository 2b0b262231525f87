// zivu-redisc: the desktop window, with the files it was given (one as if
// dropped, several or a folder in the queue). With --run it converts one
// file through the real window without a person, for benchmarks and
// screenshots.
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/converter_app.h"

namespace {
// Writes the help text to stderr; it serves both --help, which exits 0, and an argument that
// cannot be taken, which exits 2.
void usage() {
    std::fprintf(stderr,
                 "usage: zivu-redisc [FILE...]\n"
                 "       zivu-redisc --run COMMAND FILE [--level N] [--force] [--hidden] [--linger MS]\n"
                 "  FILE...     one image: taken as if dropped on the window; several, or a folder:\n"
                 "              the queue of \"Convert many...\" opens with them\n"
                 "  --run       take FILE as if dropped on the window and click COMMAND's button or menu\n"
                 "              item (iso2bin, bin2iso, iso2cso, cso2iso, iso2dax, dax2iso, iso2iml, redisc,\n"
                 "              check-postgap, add-postgap, and the further commands of the menu); message\n"
                 "              boxes are printed and answered OK\n"
                 "  --level N   compression level 1-9 (default 9)\n"
                 "  --force     answer Yes when an output exists already (default: No, nothing replaced)\n"
                 "  --hidden    do not show the window (offscreen benchmarks)\n"
                 "  --linger MS keep the window open MS milliseconds after the command\n");
}
}  // namespace

int main(int argc, char** argv) {
    QString command, input;
    QStringList files;
    int level = 9, linger = 0;
    bool run = false, hidden = false, force = false;
    // Each option that takes values consumes them by advancing i. An option lacking its values
    // falls to the dash test below, so "--run x" with no file exits 2.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // For example "--run iso2cso game.iso" sets command to iso2cso and input to game.iso,
        // leaving i on the file.
        if (!std::strcmp(arg, "--run") && i + 2 < argc) {
            run = true;
            command = QString::fromLocal8Bit(argv[++i]);
            input = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--level") && i + 1 < argc) {
            // atoi yields 0 for text that is not a number; the value is passed on unchecked.
            level = std::atoi(argv[++i]);
        } else if (!std::strcmp(arg, "--linger") && i + 1 < argc) {
            linger = std::atoi(argv[++i]);
        } else if (!std::strcmp(arg, "--force")) {
            force = true;
        } else if (!std::strcmp(arg, "--hidden")) {
            hidden = true;
        } else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            usage();
            return 0;
        } else if (!std::strcmp(arg, "--")) {
            // Everything after "--" is a file, even a name beginning with '-'.
            for (++i; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);
        } else if (run || arg[0] == '-') {
            usage();
            return 2;
        } else {
            files << QString::fromLocal8Bit(arg);
        }
    }
    redisc::ConverterApp app(argc, argv);
    // The window is shown unless --hidden was given; the files list is ignored in this mode.
    if (run) return app.run_unattended(command, input, level, !hidden, linger, force);
    // An empty list opens the window with no input chosen.
    return app.run(files);
}
