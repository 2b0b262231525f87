// The window's controls a command touches, and which of them each step of a
// command enables or disables. The commands report phases (frame/phase.h);
// this table turns them into the window's buttons and option lists.
#pragma once

#include <string_view>
#include <vector>

#include "frame/conversion_view.h"
#include "frame/phase.h"

namespace redisc {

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
