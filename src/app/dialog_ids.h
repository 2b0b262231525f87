// The main dialog's own numbering: control ids, the progress strips'
// bitmaps and the title. The phases' table names controls
// (app/controls/command_controls.h); the window maps them here.
#pragma once

#include "app/controls/command_controls.h"
#include "frame/conversion_view.h"

namespace redisc {

// The values are the dialog's own fixed control ids, not a running count, and several
// (FolderField, FileField, ProgressPlaceholder, ImlPathText, LogList, BusyAnimation) have no
// Control, so no phase change can reach them through dialog_id.
enum class DialogId : int {
    Browse = 1,
    Exit = 2,
    FolderField = 1000,
    Iso2Iml = 1001,
    FileField = 1002,
    Redisc = 1005,
    Iso2Bin = 1012,
    ProgressPlaceholder = 1013,
    Bin2Iso = 1021,
    SoundList = 1022,
    ImlPathText = 1024,
    FullPath = 1025,
    RelativePath = 1026,
    Iso2Dax = 1029,
    Dax2Iso = 1030,
    CompressionLevel = 1031,
    CheckPostgap = 1032,
    Iso2Cso = 1033,
    Cso2Iso = 1034,
    AddPostgap = 1035,
    LogList = 1040,
    NcOption = 1041,
    BusyAnimation = 1042,
};

// Maps each of Control's 17 enumerators to its widget id, one case each; a Control added without a
// case here falls through to the Browse id below.
constexpr DialogId dialog_id(Control control) {
    switch (control) {
        case Control::Browse: return DialogId::Browse;
        case Control::Exit: return DialogId::Exit;
        case Control::FullPath: return DialogId::FullPath;
        case Control::RelativePath: return DialogId::RelativePath;
        case Control::CompressionLevel: return DialogId::CompressionLevel;
        case Control::NcOption: return DialogId::NcOption;
        case Control::SoundList: return DialogId::SoundList;
        case Control::Iso2Iml: return DialogId::Iso2Iml;
        case Control::Redisc: return DialogId::Redisc;
        case Control::Iso2Bin: return DialogId::Iso2Bin;
        case Control::Bin2Iso: return DialogId::Bin2Iso;
        case Control::CheckPostgap: return DialogId::CheckPostgap;
        case Control::Iso2Dax: return DialogId::Iso2Dax;
        case Control::Dax2Iso: return DialogId::Dax2Iso;
        case Control::Iso2Cso: return DialogId::Iso2Cso;
        case Control::Cso2Iso: return DialogId::Cso2Iso;
        case Control::AddPostgap: return DialogId::AddPostgap;
    }
    // Reached only for a value outside Control's enumerators, such as an integer cast to Control.
    return DialogId::Browse;
}

// The bitmap resource of a progress strip (":/bitmaps/187.png").
constexpr int strip_bitmap(ProgressStrip strip) {
    // The number is the resource's file name: Green gives 187, so ":/bitmaps/187.png".
    switch (strip) {
        case ProgressStrip::Blue: return 186;
        case ProgressStrip::Green: return 187;
        case ProgressStrip::Violet: return 188;
        case ProgressStrip::Pink: return 189;
    }
    // Only a value outside ProgressStrip's four enumerators gets here; it falls back to the Green
    // strip's bitmap.
    return 187;
}

// REDISC_VERSION comes from the build (the VERSION file).
inline constexpr const char* kAppTitle = "zivu redisc " REDISC_VERSION;

}  // namespace redisc
