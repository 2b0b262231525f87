#include "app/controls/command_controls.h"

#include <optional>

namespace redisc {

const char* control_name(Control control) {
    switch (control) {
        case Control::Browse: return "Browse";
        case Control::Exit: return "Exit";
        case Control::FullPath: return "FullPath";
        case Control::RelativePath: return "RelativePath";
        case Control::CompressionLevel: return "CompressionLevel";
        case Control::NcOption: return "NcOption";
        case Control::SoundList: return "SoundList";
        case Control::Iso2Iml: return "Iso2Iml";
        case Control::Redisc: return "Redisc";
        case Control::Iso2Bin: return "Iso2Bin";
        case Control::Bin2Iso: return "Bin2Iso";
        case Control::CheckPostgap: return "CheckPostgap";
        case Control::Iso2Dax: return "Iso2Dax";
        case Control::Dax2Iso: return "Dax2Iso";
        case Control::Iso2Cso: return "Iso2Cso";
        case Control::Cso2Iso: return "Cso2Iso";
        case Control::AddPostgap: return "AddPostgap";
    }
    return "?";
}

namespace {

struct Row {
    std::string_view command;  // empty: every command, before the command's own rows
    Phase phase;
    // Only when the command's last step before this phase was this one.
    std::optional<Phase> after;
    std::vector<ControlChange> changes;
};

std::vector<ControlChange> all(std::initializer_list<Control> controls, bool enabled) {
    std::vector<ControlChange> changes;
    for (Control control : controls) changes.push_back({control, enabled});
    return changes;
}

// Browse and the ten command buttons off while a command works.
std::vector<ControlChange> locked() {
    std::vector<ControlChange> changes{{Control::Browse, false}};
    for (Control button : kCommandButtons) changes.push_back({button, false});
    return changes;
}

// At rest after a command: Browse on, the command buttons off until a file
// is chosen again.
std::vector<ControlChange> at_rest() {
    std::vector<ControlChange> changes{{Control::Browse, true}};
    for (Control button : kCommandButtons) changes.push_back({button, false});
    return changes;
}

const std::vector<Row>& rows() {
    using C = Control;
    using P = Phase;
    static const std::vector<Row> table = {
        {"", P::Started, {}, locked()},
        {"", P::Completed, {}, at_rest()},
        {"", P::Present, {}, at_rest()},
        {"", P::Failed, {}, at_rest()},
        {"", P::Cancelled, {}, at_rest()},
        {"", P::Refused, {}, {{C::Browse, true}}},

        // Exit waits for the BIN and its CUE to be whole.
        {"iso2bin", P::Started, {}, {{C::Exit, false}}},
        {"iso2bin", P::Completed, {}, {{C::Exit, true}}},
        {"iso2bin", P::Failed, {}, {{C::Exit, true}}},
        {"iso2bin", P::Cancelled, {}, {{C::Exit, true}}},

        // The level is read once; it is given back when the command completes.
        {"iso2cso", P::Started, {}, {{C::CompressionLevel, false}}},
        {"iso2cso", P::Completed, {}, {{C::CompressionLevel, true}}},
        {"iso2zso", P::Started, {}, {{C::CompressionLevel, false}}},
        {"iso2zso", P::Completed, {}, {{C::CompressionLevel, true}}},
        {"cso2iso", P::Started, {}, {{C::CompressionLevel, false}}},
        {"cso2iso", P::Completed, {}, {{C::CompressionLevel, true}}},
        {"zso2iso", P::Started, {}, {{C::CompressionLevel, false}}},
        {"zso2iso", P::Completed, {}, {{C::CompressionLevel, true}}},
        {"convert", P::Completed, {}, {{C::CompressionLevel, true}}},
        {"iso2chd", P::Completed, {}, {{C::CompressionLevel, true}}},
        {"chd2iso", P::Completed, {}, {{C::CompressionLevel, true}}},

        // The NC option comes back on a failure too.
        {"iso2dax", P::Started, {}, all({C::CompressionLevel, C::NcOption}, false)},
        {"iso2dax", P::Completed, {}, all({C::CompressionLevel, C::NcOption}, true)},
        {"iso2dax", P::Failed, {}, {{C::NcOption, true}}},
        {"dax2iso", P::Completed, {}, {{C::NcOption, true}}},
        {"dax2iso", P::Failed, {}, {{C::NcOption, true}}},

        // The postgap is there already: adding it anyway is offered.
        {"check-postgap", P::Present, {}, {{C::AddPostgap, true}}},

        // The IML path buttons are off while the IML is written and on once
        // it was; off when the command ended before it wrote, unless the
        // user cancelled the save dialog.
        {"iso2iml", P::Writing, {}, all({C::FullPath, C::RelativePath}, false)},
        {"iso2iml", P::Failed, P::Started, all({C::FullPath, C::RelativePath}, false)},
        {"iso2iml", P::Cancelled, P::Started, all({C::FullPath, C::RelativePath}, false)},
        {"iso2iml", P::Failed, P::Asking, all({C::FullPath, C::RelativePath}, false)},
        {"iso2iml", P::Completed, P::Writing, all({C::FullPath, C::RelativePath}, true)},
        {"iso2iml", P::Failed, P::Writing, all({C::FullPath, C::RelativePath}, true)},
        {"iso2iml", P::Cancelled, P::Writing, all({C::FullPath, C::RelativePath}, true)},

        // The rebuild reads the path mode once; it comes back when the ISO is whole.
        {"redisc", P::Writing, {}, all({C::Browse, C::FullPath, C::RelativePath}, false)},
        {"redisc", P::Completed, {}, all({C::FullPath, C::RelativePath}, true)},
    };
    return table;
}

bool ends(Phase phase) {
    return phase != Phase::Started && phase != Phase::Asking && phase != Phase::Writing;
}

}  // namespace

std::vector<ControlChange> CommandControls::enter(std::string_view command, Phase phase) {
    if (phase == Phase::Started) step_ = Phase::Started;
    std::vector<ControlChange> changes;
    // Rows for every command first, then the command's own ones.
    const int passes = command.empty() ? 1 : 2;
    for (int pass = 0; pass < passes; ++pass)
        for (const Row& row : rows()) {
            const std::string_view name = pass == 0 ? std::string_view{} : command;
            if (row.phase != phase || row.command != name) continue;
            if (row.after && *row.after != step_) continue;
            changes.insert(changes.end(), row.changes.begin(), row.changes.end());
        }
    step_ = ends(phase) ? Phase::Started : phase;
    return changes;
}

}  // namespace redisc
