// Every conversion command by the name the command line uses; the window's
// buttons run the same functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/option_table.h"
#include "frame/conversion_context.h"

namespace redisc {

using CommandFn = void (*)(ConversionContext&);

struct CommandEntry {
    std::string_view name;
    CommandFn run;
    // The inputs' extensions, space-separated (".cso .zso"); empty for a
    // command that takes no input file.
    std::string_view extensions;
    std::string_view summary;  // its line in --help
    // Its entry in the manual page below its name: roff, a line each.
    std::string_view manual = {};
    bool log_is_result = false;  // its log lines are its answer (the command line prints them to stdout)

    bool takes_input() const { return !extensions.empty(); }
};

// The entry's extensions, one each (".iso").
std::vector<std::string_view> input_extensions(const CommandEntry& entry);

// True for a command that reads the images inside archives (.zip, .7z,
// tars), each an input of its own: those that read an image as a stream.
// The ones that walk an ISO's files on disk or change it in place do not.
bool reads_archives(const CommandEntry& entry);

// True for a converting command whose output can be checked against its
// input's content (--verify, the window's "Verify after converting").
bool verifies_output(const CommandEntry& entry);

// Runs the entry's command. An exception that escapes it (memory running
// out, a thread the system refuses) fails the command with a text naming the
// input, as any other failure: its temporary outputs are gone by then.
// When the view asks to remove the input, what it stands for is settled
// first (a refusal fails the command before it writes anything), and it is
// removed once the command completed with its output verified and in place.
void run_command(const CommandEntry& entry, ConversionContext& ctx);

// Every command of the command line, in the order of the help text.
const CommandEntry* command_table(std::size_t& count);
const CommandEntry* find_command(std::string_view name);

}  // namespace redisc
