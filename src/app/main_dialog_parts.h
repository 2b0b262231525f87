// What the parts of the main window share: the command buttons and the
// commands they run (the layout connects them, the input enables them).
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <string_view>

#include "app/dialog_ids.h"

class QStyle;

namespace redisc {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }
inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Which command of the table each command button runs.
struct ButtonCommand {
    DialogId id;
    const char* command;
};
inline constexpr ButtonCommand kButtonCommands[] = {
    {DialogId::Iso2Iml, "iso2iml"},     {DialogId::Redisc, "redisc"},
    {DialogId::Iso2Bin, "iso2bin"},     {DialogId::Bin2Iso, "bin2iso"},
    {DialogId::Iso2Dax, "iso2dax"},     {DialogId::Dax2Iso, "dax2iso"},
    {DialogId::CheckPostgap, "check-postgap"}, {DialogId::Iso2Cso, "iso2cso"},
    {DialogId::Cso2Iso, "cso2iso"},     {DialogId::AddPostgap, "add-postgap"},
};

// The dialog's own style for its push buttons and drop-down lists.
std::unique_ptr<QStyle> make_dialog_style();

}  // namespace redisc
