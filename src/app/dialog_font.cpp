#include "app/dialog_font.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>

namespace redisc {

namespace {

constexpr const char* kDialogFamily = "Tahoma";
constexpr const char* kAboutFamily = "MS Sans Serif";
constexpr const char* kFontFiles[] = {"tahoma.ttf", "ms_sans_serif.ttf"};
// 8 points at 96 dpi, as the classic dialog font is sized.
constexpr int kPixelSize = 11;
constexpr int kStatusStretch = 82;

struct Loaded {
    bool done = false;
    QString folder;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

// Beside the executable in the build tree, the installed data folder, and
// Debian's own copy of the faces.
QStringList candidate_folders() {
    const QString bin = QCoreApplication::applicationDirPath();
    return {bin + "/fonts", bin + "/../share/zivu-redisc/fonts", "/usr/share/wine/fonts"};
}

}  // namespace

bool load_window_fonts() {
    Loaded& state = loaded();
    if (state.done) return !state.folder.isEmpty();
    state.done = true;
    for (const QString& folder : candidate_folders()) {
        if (!QFileInfo::exists(folder + "/" + kFontFiles[0])) continue;
        bool all = true;
        for (const char* file : kFontFiles)
            all &= QFontDatabase::addApplicationFont(folder + "/" + file) >= 0;
        if (all) {
            state.folder = QDir::cleanPath(folder);
            return true;
        }
    }
    return false;
}

QString window_font_folder() { return loaded().folder; }

QFont dialog_font() {
    QFont font(kDialogFamily);
    font.setPixelSize(kPixelSize);
    // Without the shipped face, a semi-condensed one comes nearest its widths.
    if (QFontInfo(font).family() != kDialogFamily) font.setStretch(QFont::SemiCondensed);
    return font;
}

QFont about_font() {
    QFont font(kAboutFamily);
    font.setPixelSize(kPixelSize);
    if (QFontInfo(font).family() != kAboutFamily) return dialog_font();
    return font;
}

QFont status_font() {
    QFont font = dialog_font();
    // The panes' widths are fixed in pixels, and the commands' longest
    // texts ("Rebuilding [cd] ISO done added postgap!") need 201 pixels of
    // the dialog's face in a 165-pixel pane: narrowed to 82 %, every one fits.
    font.setStretch(kStatusStretch);
    return font;
}

}  // namespace redisc
