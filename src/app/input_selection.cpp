#include "app/input_selection.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace redisc {

std::optional<std::vector<std::string_view>> commands_for_extension(const QString& extension) {
    struct Rule {
        const char* extension;
        std::vector<std::string_view> commands;
    };
    static const Rule kRules[] = {
        {".iso", {"iso2iml", "iso2bin", "iso2dax", "check-postgap", "iso2cso", "iso2zso"}},
        {".iml", {"redisc"}},
        {".bin", {"bin2iso"}},
        {".dax", {"dax2iso"}},
        {".cso", {"cso2iso"}},
        // A ZSO has the CSO layout; cso2iso reads it as well.
        {".zso", {"cso2iso", "zso2iso"}},
    };
    for (const Rule& rule : kRules)
        if (extension.compare(QLatin1String(rule.extension), Qt::CaseInsensitive) == 0) return rule.commands;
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
        // Every input the window takes shows under the first type, ZSO too.
        {"iml/iso/dax Files(*.iml/iso/bin/dax/cso)", "*.iml;*.iso;*.bin;*.dax;*.cso;*.zso"},
        {"iml Files(*.iml)", "*.iml"},
        {"iso Files(*.iso)", "*.iso"},
        {"dax Files(*.dax)", "*.dax"},
        {"cso Files(*.cso)", "*.cso"},
        {"zso Files(*.zso)", "*.zso"},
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

QString file_dialog_start() {
    const QString last = last_dir();
    const QFileInfo info(last);
    if (last.isEmpty() || info.isDir()) return last.isEmpty() ? QString("./") : last;
    return info.path();
}

}  // namespace redisc
