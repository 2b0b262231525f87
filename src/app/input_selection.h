// What input selection needs besides the window: the extension table, the
// split of a chosen path into the two fields, the dialogs' type lists and the
// remembered last file.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "app/dialog_service.h"
#include "frame/conversion_view.h"

namespace redisc {

// The commands an input extension (".iso", dot included, compared without
// regard to case) enables, by their names in the command table, buttons and
// further commands alike; nothing for an extension the window does not take.
std::optional<std::vector<std::string_view>> commands_for_extension(const QString& extension);
// Whether a row of the formats names the command: such a command is enabled
// by those rows alone; the others (those that take any image) by their entry.
bool named_by_a_row(std::string_view command);

// The extension of a path as the window tests it: from the last '.' of the
// final component, dot included; empty when there is none.
QString path_extension(const QString& path);

// A chosen file cut into the folder field (with its trailing separator) and
// the file field (name and extension, in the case the file system has it).
struct InputFields {
    QString folder;
    QString file;
};
InputFields split_input_path(const QString& path);

// An archive chosen (a .zip, .7z or tar, by its name): the image inside it
// the window takes, the first in name order, as the file field's text
// ("game.7z/Game.iso"), and how many images it holds (none when it holds
// none or cannot be read). Nothing for a path that is no archive.
struct ArchivePick {
    QString file;
    int images = 0;
};
std::optional<ArchivePick> pick_from_archive(const QString& path);

QList<FileFilter> open_file_filters();
QList<FileFilter> iml_save_filters();

// "LastDir": the full path of the file last chosen in either file dialog.
QString last_dir();
void store_last_dir(const QString& path);
// Where both file dialogs open: the folder of "LastDir", with no file name
// proposed; "./" when nothing was chosen yet.
QString file_dialog_start();

inline const char* kBrowseInvalidText = "invalid iso or iml or bin or csofile.";
inline const char* kDropInvalidText = "invalid iso or iml or bin or cso file.";
inline const char* kCancelledText = "You cancelled.";
inline const char* kCancelledCaption = "No File Chosen";

}  // namespace redisc
