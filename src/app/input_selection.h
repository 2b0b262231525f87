// What input selection needs besides the window: the extension table, the
// split of a chosen path into the two fields, the dialogs' type lists and the
// remembered last file.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <vector>

#include "app/dialog_service.h"
#include "frame/conversion_view.h"

namespace redisc {

// The command buttons an input extension (".iso", dot included, compared
// exactly) enables; nothing for an extension the window does not convert.
std::optional<std::vector<ControlId>> buttons_for_extension(const QString& extension);

// The extension of a path as the window tests it: from the last '.' of the
// final component, dot included; empty when there is none.
QString path_extension(const QString& path);

// A chosen file cut into the folder field (with its trailing separator) and
// the file field (name and extension).
struct InputFields {
    QString folder;
    QString file;
};
InputFields split_input_path(const QString& path);

QList<FileFilter> open_file_filters();
QList<FileFilter> iml_save_filters();

// "LastDir": the full path of the file last chosen in either file dialog.
QString last_dir();
void store_last_dir(const QString& path);

inline const char* kBrowseInvalidText = "invalid iso or iml or bin or csofile.";
inline const char* kDropInvalidText = "invalid iso or iml or bin or cso file.";
inline const char* kCancelledText = "You cancelled.";
inline const char* kCancelledCaption = "No File Chosen";

}  // namespace redisc
