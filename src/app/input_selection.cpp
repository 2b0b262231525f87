/*
 * Decides what the window accepts as input, using the format rows from formats.h. Commands are
 * looked up by extension; pick_from_archive looks inside an archive for images that those rows
 * name. The Open dialog's type list is built from the same rows, so a new row with commands
 * changes what is accepted, what is found inside archives, and what the dialog offers. Paths are
 * split into the window's folder and file fields, and the last folder used is stored as "LastDir"
 * in QSettings, which also decides where the file dialogs start.
 */
#include "app/input_selection.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <algorithm>

#include "formats/archive_images.h"
#include "formats/formats.h"
#include "platform/archive.h"

namespace redisc {

// Returns nullopt when no row matches the extension, or when the matching row has no commands.
std::optional<std::vector<std::string_view>> commands_for_extension(const QString& extension) {
    // An IML is no image format: the rebuild is its only command.
    if (extension.compare(QLatin1String(".iml"), Qt::CaseInsensitive) == 0)
        return std::vector<std::string_view>{"redisc"};
    if (const FormatRow* row = format_of_extension(extension.toStdString()); row && !row->commands.empty())
        return row->commands;
    return std::nullopt;
}

// True when at least one format row lists `command`; the ".iml" rebuild above comes from no row.
bool named_by_a_row(std::string_view command) {
    for (const FormatRow& row : format_rows())
        if (std::find(row.commands.begin(), row.commands.end(), command) != row.commands.end()) return true;
    return false;
}

// Extension including its dot, only from the last path segment: "/a/c.tar.gz" gives ".gz", while
// "/a.b/c" gives nothing because the last dot comes before the last slash.
QString path_extension(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot);
}

// "/home/u/x.iso" gives the folder "/home/u/" with its trailing separator and the file "x.iso";
// separators are made native.
InputFields split_input_path(const QString& path) {
    const QFileInfo info(path);
    QString folder = QDir::toNativeSeparators(info.absolutePath());
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    return {folder, info.fileName()};
}

std::optional<ArchivePick> pick_from_archive(const QString& path) {
    const QFileInfo info(path);
    // Nullopt means the path is not an archive; a pick with no images (below) means it is one, but
    // listing failed or found no image.
    if (!is_archive_name(path.toStdString()) || !info.isFile()) return std::nullopt;
    // Every image a row of the formats names, as the window takes them.
    std::vector<std::string_view> extensions;
    for (const FormatRow& row : format_rows())
        if (!row.commands.empty()) extensions.push_back(row.extension);
    std::vector<std::string> images;
    std::string unused;
    ArchivePick pick;
    if (!archive_images(path.toStdString(), extensions, images, unused) || images.empty()) return pick;
    pick.images = static_cast<int>(images.size());
    // The entry's part of its ARCHIVE/ENTRY path, after the archive's own name.
    const std::string& first = images.front();
    const std::string archive = path.toStdString();
    // The entry path starts with the archive's full path, so for "/d/a.zip" and "/d/a.zip/x.iso"
    // the file field becomes "a.zip/x.iso".
    pick.file = info.fileName() + QString::fromStdString(first.substr(archive.size()));
    return pick;
}

QList<FileFilter> open_file_filters() {
    // Every input the window takes shows under the first type.
    QString every = "*.iml";
    for (const FormatRow& row : format_rows()) {
        if (row.commands.empty()) continue;
        every += ";*" + QString::fromLatin1(row.extension.data(), row.extension.size());
        for (std::string_view also : row.also_opens) every += ";*" + QString::fromLatin1(also.data(), also.size());
    }
    // Two fixed types come first, then one per row that has its own type, such as ".dax" giving
    // "dax Files(*.dax)", and "All files" comes last.
    QList<FileFilter> filters = {{"iml/iso/dax Files(*.iml/iso/bin/dax/cso)", every}, {"iml Files(*.iml)", "*.iml"}};
    for (const FormatRow& row : format_rows()) {
        // A BIN is opened through the first type, not a type of its own.
        if (row.commands.empty() || !row.own_file_type) continue;
        const QString ext = QString::fromLatin1(row.extension.data(), row.extension.size());
        const QString word = ext.mid(1);
        filters.push_back({word + " Files(*" + ext + ")", "*" + ext});
    }
    filters.push_back({"All files (*.*)", "*"});
    return filters;
}

QList<FileFilter> iml_save_filters() {
    return {
        {"iml Files (*.iml)", "*.iml"},
        {"All files (*.*)", "*"},
    };
}

// Read under the organisation and application names set by set_app_identity; "./" when nothing is
// stored.
QString last_dir() { return QSettings().value("LastDir", "./").toString(); }

void store_last_dir(const QString& path) { QSettings().setValue("LastDir", path); }

// A stored folder, or "./" when empty, is used as it is; any other stored path, for example the
// file "/d/x.iso", gives its parent "/d".
QString file_dialog_start() {
    const QString last = last_dir();
    const QFileInfo info(last);
    if (last.isEmpty() || info.isDir()) return last.isEmpty() ? QString("./") : last;
    return info.path();
}

}  // namespace redisc
