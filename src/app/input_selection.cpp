#include "app/input_selection.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace redisc {

std::optional<std::vector<ControlId>> buttons_for_extension(const QString& extension) {
    using enum ControlId;
    if (extension == ".iso") return std::vector{Iso2Iml, Iso2Bin, Iso2Dax, CheckPostgap, Iso2Cso};
    if (extension == ".iml") return std::vector{Redisc};
    if (extension == ".bin") return std::vector{Bin2Iso};
    if (extension == ".dax") return std::vector{Dax2Iso};
    if (extension == ".cso") return std::vector{Cso2Iso};
    return std::nullopt;
}

QString path_extension(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot);
}

InputFields split_input_path(const QString& path) {
    const QFileInfo info(path);
    QString folder = QDir::toNativeSeparators(info.absolutePath());
    if (!folder.endsWith(QDir::separator())) folder += QDir::separator();
    return {folder, info.fileName()};
}

QList<FileFilter> open_file_filters() {
    return {
        {"iml/iso/dax Files(*.iml/iso/bin/dax/cso)", "*.iml;*.iso;*.bin;*.dax;*.cso"},
        {"iml Files(*.iml)", "*.iml"},
        {"iso Files(*.iso)", "*.iso"},
        {"dax Files(*.dax)", "*.dax"},
        {"cso Files(*.cso)", "*.cso"},
        {"All files (*.*)", "*"},
    };
}

QList<FileFilter> iml_save_filters() {
    return {
        {"iml Files (*.iml)", "*.iml"},
        {"All files (*.*)", "*"},
    };
}

QString last_dir() { return QSettings().value("LastDir", "./").toString(); }

void store_last_dir(const QString& path) { QSettings().setValue("LastDir", path); }

}  // namespace redisc
