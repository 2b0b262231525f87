// What "Convert to…" writes and whom "Check for a player…" judges for,
// asked before either starts.
#include "app/main_dialog.h"

#include <QLineEdit>

#include "app/main_dialog_parts.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "formats/targets.h"

namespace redisc {

// "Convert to…": a format, or a player whose preset picks the format and its
// parameters for this input, asked before anything starts. False when the
// user cancelled.
bool MainDialog::choose_convert_target() {
    QStringList items;
    std::vector<std::string> formats;
    for (const FormatRow& row : format_rows()) {
        if (!row.writable) continue;
        items << qs(row.name);
        formats.emplace_back(row.name);
    }
    const bool cd_input = cd_layout_input((folder_edit_->text() + file_edit_->text()).toStdString());
    for (const TargetPreset& preset : target_presets()) {
        const std::string writes = describe_output(cd_input ? preset.cd : preset.image, cd_input);
        items << QString("%1 \u2014 %2: %3").arg(qs(preset.name), qs(preset.player), qs(writes));
    }
    const std::optional<QString> chosen =
        dialogs_->choose(this, "Convert to", "The format of the new image, or the player it is for:", items);
    const qsizetype index = chosen ? items.indexOf(*chosen) : -1;
    if (index < 0) return false;
    if (std::size_t(index) < formats.size())
        convert_target_ = formats[std::size_t(index)];
    else
        target_preset_ = std::string(target_presets()[std::size_t(index) - formats.size()].name);
    return true;
}

// The player to judge the image for, asked before anything starts. False
// when the user cancelled.
bool MainDialog::choose_check_player() {
    QStringList players;
    for (const TargetPreset& preset : target_presets()) players << qs(preset.name);
    const std::optional<QString> chosen =
        dialogs_->choose(this, "Check for", "The player to check the image for:", players);
    if (!chosen) return false;
    target_preset_ = chosen->toStdString();
    return true;
}

}  // namespace redisc
