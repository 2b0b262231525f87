// The window's controls a command touches, and which of them each step of a
// command enables or disables. The commands report phases (frame/phase.h);
// this table turns them into the window's buttons and option lists.
#pragma once

#include <string_view>
#include <vector>

#include "frame/phase.h"

namespace redisc {

// What the commands' phases enable and disable: the command buttons and the
// options they read. dialog_ids.h says which widget each one is.
enum class Control {
    Browse,
    Exit,
    FullPath,
    RelativePath,
    CompressionLevel,
    NcOption,
    SoundList,
    Iso2Iml,
    Redisc,
    Iso2Bin,
    Bin2Iso,
    CheckPostgap,
    Iso2Dax,
    Dax2Iso,
    Iso2Cso,
    Cso2Iso,
    AddPostgap,
};

// The ten command buttons, in the order the window disables them.
inline constexpr Control kCommandButtons[] = {
    Control::Iso2Iml, Control::Redisc,  Control::Iso2Bin,      Control::Bin2Iso,
    Control::CheckPostgap, Control::Iso2Dax, Control::Dax2Iso, Control::Iso2Cso,
    Control::Cso2Iso, Control::AddPostgap,
};

// The name of a control: "CompressionLevel".
const char* control_name(Control control);

struct ControlChange {
    Control control;
    bool enabled;
};

// Follows one command at a time through its phases.
class CommandControls {
public:
    // The changes, in order, that `phase` of the command named `command`
    // makes to the controls.
    std::vector<ControlChange> enter(std::string_view command, Phase phase);

private:
    // The command's last step short of its end: Started, Asking or Writing.
    Phase step_ = Phase::Started;
};

}  // namespace redisc
