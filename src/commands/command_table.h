// Every conversion command by the name the command line uses; the window's
// buttons run the same functions.
#pragma once

#include <string_view>

#include "frame/conversion_context.h"

namespace redisc {

using CommandFn = void (*)(ConversionContext&);

struct CommandEntry {
    std::string_view name;
    CommandFn run;
    bool takes_input;     // false: runs once, with no input file
    std::string_view summary;
    bool log_is_result = false;  // its log lines are its answer (the command line prints them to stdout)
};

// Every command of the command line, in the order of the help text.
const CommandEntry* command_table(std::size_t& count);
const CommandEntry* find_command(std::string_view name);

}  // namespace redisc
