#include "commands/command_table.h"

#include "compress/compress.h"
#include "frame/hdd_space.h"
#include "iml/iml.h"
#include "postgap/postgap.h"
#include "raw/raw.h"

namespace redisc {

namespace {
const CommandEntry kCommands[] = {
    {"iso2bin", iso2bin, true, "ISO to raw MODE2/2352 BIN with a CUE sheet (adds the postgap when missing)"},
    {"bin2iso", bin2iso, true, "raw MODE2/2352 BIN to ISO (new-NAME.iso)"},
    {"iso2cso", iso2cso, true, "PSP ISO to CSO"},
    {"cso2iso", cso2iso, true, "CSO to ISO (new-NAME.iso)"},
    {"iso2dax", iso2dax, true, "PSP ISO to DAX"},
    {"dax2iso", dax2iso, true, "DAX to ISO (new-NAME.iso)"},
    {"iso2zso", iso2zso, true, "PS2 or PSP ISO to ZSO (LZ4 blocks for the consoles' loaders)"},
    {"zso2iso", zso2iso, true, "ZSO (or CSO) to ISO (new-NAME.iso)"},
    {"iso2iml", iso2iml, true, "ISO to IML sector map with its system area file"},
    {"redisc", redisc, true, "rebuild an ISO from an IML and the extracted game files"},
    {"check-postgap", check_postgap, true, "check an ISO for its postgap and append it when missing"},
    {"add-postgap", add_postgap, true, "append a further postgap without checking"},
    {"hdd-space", check_hdd_space, false, "free space and file system of the current folder's drive"},
};
}  // namespace

const CommandEntry* command_table(std::size_t& count) {
    count = std::size(kCommands);
    return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace redisc
