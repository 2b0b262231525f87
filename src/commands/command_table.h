// Every conversion command by the name the command line uses; the window's
// buttons run the same functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "frame/conversion_context.h"

namespace redisc {

using CommandFn = void (*)(ConversionContext&);

struct CommandEntry {
    std::string_view name;
    CommandFn run;
    // The inputs' extensions, space-separated (".cso .zso"); empty for a
    // command that takes no input file.
    std::string_view extensions;
    std::string_view summary;
    bool log_is_result = false;  // its log lines are its answer (the command line prints them to stdout)

    bool takes_input() const { return !extensions.empty(); }
};

// The entry's extensions, one each (".iso").
std::vector<std::string_view> input_extensions(const CommandEntry& entry);

// The options that change what a command does. A command takes those that
// apply to it and refuses the others, so no option is taken silently.
enum class CommandOption : unsigned {
    Level,    // -l: compressing with deflate or LZ4 HC
    Engine,   // --engine: compressing with deflate
    Threads,  // -t: (de)compressing or decoding an image on worker threads
    Nc,       // --nc: DAX areas stored uncompressed
    Output,   // -o, --output-dir: a command that creates its output
    Force,    // --force: replacing an existing output
    Verify,   // --verify: an output that holds the input's content
    Json,     // --json
    Against,  // --against
    Dat,      // --dat
    ImlPath,  // --iml-path
    To,       // --to: the format convert writes
    Hunk,     // --hunk: bytes per CHD hunk
    Codecs,   // --codecs: the codecs of a CHD
    Best,     // --best: the smallest CHD
    Parent,   // --parent: a child CHD input's parent
    Ecc,      // --ecc: a BIN's sectors with their EDC and ECC
    Split,    // --split: chd2bin's one BIN per track
    For,      // --for: convert's preset for a player, the player check judges for
    DeleteInput,  // --delete-input: an input removed once its output holds it whole
    OnlyNeeded,  // --only-needed: convert only what the player does not read well
};

// True when `entry` takes `option`.
bool takes_option(const CommandEntry& entry, CommandOption option);
// The commands that take `option`, in table order ("iso2cso, iso2dax and iso2zso").
std::string commands_taking(CommandOption option);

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
