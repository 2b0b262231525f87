// The window's typefaces. The dialogs were laid out in units of the classic
// 8-point UI font; the program ships freely licensed faces with its metrics
// (installed beside it, see src/app/fonts/README) and registers them at start.
#pragma once

#include <QFont>
#include <QString>

namespace redisc {

// Registers the shipped faces with the application; safe to call twice.
// False when they were not found, and the window makes do with the
// desktop's fonts.
bool load_window_fonts();

// The folder the shipped faces were loaded from; empty when none was found.
QString window_font_folder();

// The main dialog's face: Tahoma at 11 pixels (8 points at 96 dpi).
QFont dialog_font();
// The About box's face: MS Sans Serif at 11 pixels.
QFont about_font();
// The status panes' face: the dialog's, narrowed so the panes' longest
// texts fit the pane widths.
QFont status_font();

}  // namespace redisc
