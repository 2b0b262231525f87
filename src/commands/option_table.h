// Every option of the command line as one row: its names, its value, the
// commands that take it, its line in --help and its entry in the manual page,
// and what the shell completion offers for its value. The parser, --help,
// the manual page and the completion are all read from these rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace redisc {

struct CommandEntry;

// Each option by what it sets, in the order of the help text.
enum class CommandOption : unsigned {
    To,           // --to: the format convert writes
    For,          // --for: convert's preset for a player, the player check judges for
    OnlyNeeded,   // --only-needed: convert only what the player does not read well
    Level,        // -l: compressing with deflate or LZ4 HC
    Engine,       // --engine: compressing with deflate
    Threads,      // -t: (de)compressing or decoding an image on worker threads
    Hunk,         // --hunk: bytes per CHD hunk
    Codecs,       // --codecs: the codecs of a CHD
    Best,         // --best: the smallest CHD
    Parent,       // --parent: a child CHD input's parent
    Split,        // --split: chd2bin's one BIN per track
    Nc,           // --nc: DAX areas stored uncompressed
    Output,       // -o: a command that creates its output
    OutputDir,    // --output-dir: the same
    Force,        // --force: replacing an existing output
    Recursive,    // -r
    Jobs,         // -j
    ImlPath,      // --iml-path
    Ecc,          // --ecc: a BIN's sectors with their EDC and ECC
    Verify,       // --verify: an output that holds the input's content
    DeleteInput,  // --delete-input: an input removed once its output holds it whole
    Json,         // --json
    Against,      // --against
    Dat,          // --dat
    Quiet,        // -q
    Progress,     // --progress=json
    Help,         // -h
    Version,      // --version
};

// What the shell completion offers for an option's value.
enum class Offer {
    Nothing,  // a flag, or a value nothing can be offered for
    Files,    // files by their endings, and folders to walk into
    Folders,
    Words,    // a fixed list
};

struct OptionEntry {
    CommandOption id;
    std::string_view name;  // the long name without its dashes: "level"
    char short_name = 0;    // 'l', or none
    // The value's name in texts ("N"); empty for a flag, which a value given
    // to it ("--force=no") makes a usage error.
    std::string_view value = {};
    bool value_inline = false;  // the value only as --NAME=VALUE, shown so: "--progress=json"
    // The commands that take it; the others refuse it, so no option is taken silently.
    std::vector<std::string_view> commands = {};
    // Its text in --help, a line each, the further lines indented under the first.
    std::string_view help = {};
    // Its entry in the manual page below the tag line: roff, a line each.
    std::string_view manual = {};
    Offer offer = Offer::Nothing;
    // Files: the endings offered (".dat .xml"; empty for any file). Words: the words.
    std::string offered = {};

    bool takes_value() const { return !value.empty(); }
    // "--level".
    std::string long_form() const { return "--" + std::string(name); }
};

// Every option, in the order of the help text.
const std::vector<OptionEntry>& option_table();
const OptionEntry& option_entry(CommandOption id);
// The option of a long name without its dashes ("level"), or of a short name; nullptr for none.
const OptionEntry* find_long_option(std::string_view name);
const OptionEntry* find_short_option(char name);

// True when `entry` takes `option`.
bool takes_option(const CommandEntry& entry, CommandOption option);
// True when `entry` takes `option` on some command line: -t too where
// --verify decodes the output on the threads.
bool may_take_option(const CommandEntry& entry, CommandOption option);
// The commands that take `option`, in table order ("iso2cso, iso2dax and iso2zso").
std::string commands_taking(CommandOption option);

}  // namespace redisc
