/*
 * Builds the option table once and answers questions about it. Each entry holds the names of the
 * commands that accept the option, its --help text, its roff manual text and, for some, the words
 * or file kinds offered as its value. make_table derives several entries from shared lists of
 * command names and from format_rows, target_presets and archive_endings. option_table keeps the
 * result in a function-local static, which every lookup below searches in table order.
 * takes_option and commands_taking join this table with the command table, so which options a
 * command accepts is decided by the names listed here, not by the command entries.
 */
#include "commands/option_table.h"

#include <algorithm>

#include "commands/command_table.h"
#include "formats/formats.h"
#include "formats/targets.h"
#include "platform/archive.h"
#include "platform/path.h"

namespace redisc {

namespace {

using Names = std::vector<std::string_view>;

// Takes `names` by value, so the caller's list is left as it was, and appends `more` in order
// without removing duplicates; joined of the 12 verifying names and three more gives 15.
Names joined(Names names, const Names& more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Takes `names` by value and drops every view equal to `name`, so a name that is absent leaves the
// list unchanged; without(verifying, "bin2iso") leaves 11 names.
Names without(Names names, std::string_view name) {
    std::erase(names, name);
    return names;
}

// command_table sets `count` and returns the first entry; the names keep its order, the help
// text's.
Names every_command() {
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    Names names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(table[i].name);
    return names;
}

// The formats convert writes, as --to takes them: "iso dax cso zso chd".
std::string writable_words() {
    // A separator goes before every word but the first; a format_rows row that is not writable
    // adds nothing, and with none writable the text is empty.
    std::string words;
    for (const FormatRow& row : format_rows())
        if (row.writable) words += (words.empty() ? "" : " ") + to_lower_ascii(row.name);
    return words;
}

// "iso, dax, cso, zso or chd": the same for the manual's prose.
std::string writable_list() {
    // Two names give "a or b", three give "a, b or c", one gives the name alone and none the empty
    // text.
    std::vector<std::string> names;
    for (const FormatRow& row : format_rows())
        if (row.writable) names.push_back(to_lower_ascii(row.name));
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// The names are copied into a std::string because `preset.name` is appended with +, in the order
// target_presets lists them; these are the words offered for --for.
std::string player_words() {
    std::string words;
    for (const TargetPreset& preset : target_presets()) words += (words.empty() ? "" : " ") + std::string(preset.name);
    return words;
}

// Every ending gets a leading space, the first one too, so the text can be appended straight after
// image_file_extensions() in --against's offered files.
std::string archive_words() {
    std::string words;
    for (std::string_view ending : archive_endings()) words += " " + std::string(ending);
    return words;
}

// Each option entry is written with designated initializers, so the fields it names must follow
// OptionEntry's declaration order, and the fields it leaves out take their defaults. The --help
// text is written out by hand, while --to's manual text and offered words come from format_rows.
// Adding a command to `verifying` therefore also gives it --output, --output-dir, --force and
// --verify, and gives it --delete-input unless it is bin2iso.
std::vector<OptionEntry> make_table() {
    // A converting command can check its output against its input's content
    // (its decoding on the threads) and then remove the input; every command
    // that creates an output takes -o and --force. bin2iso keeps its input:
    // its ISO holds 2048 bytes of each 2352-byte frame.
    const Names verifying = {"iso2bin", "bin2iso", "iso2cso", "cso2iso", "iso2dax", "dax2iso",
                             "iso2zso", "zso2iso", "convert", "iso2chd", "chd2iso", "bin2chd"};
    // The commands that write an output: the converting ones plus three that never take --verify.
    // These are the commands of --output, --output-dir and --force.
    const Names creating = joined(verifying, {"chd2bin", "iso2iml", "redisc"});
    // The commands that write a CHD. --hunk, --codecs and --best share this list, so a new CHD
    // writer needs only this line.
    const Names chd = {"convert", "iso2chd", "bin2chd"};
    // Filled from the command table each time the table is made. It is the list of --recursive,
    // --jobs, --quiet, --progress, --help and --version.
    const Names every = every_command();
    // Made once, as the table is: the entries hold views of it.
    static const std::string to_manual = "convert: the format to write, " + writable_list() +
                                         "; default the extension of\nthe output named by\n.BR \\-o .";
    // The order of the rows is the order in which every lookup below searches. The first row,
    // --to, is also what option_entry returns for an id that has no row.
    return {
        {.id = CommandOption::To, .name = "to", .value = "FORMAT", .commands = {"convert"},
         .help = "convert: the format to write (iso, cso, zso, dax, chd); default\n"
                 "the extension of -o",
         .manual = to_manual,
         .offer = Offer::Words, .offered = writable_words()},
        {.id = CommandOption::For, .name = "for", .value = "PLAYER", .commands = {"convert", "check"},
         .help = "convert: the format and its parameters for a player: pcsx2,\n"
                 "nethersx2, ppsspp, opl, psp-cfw, archive (see 'targets');\n"
                 "options given beside it win, and the log says so;\n"
                 "check: the player to check for (required)",
         .manual = R"roff(convert: the format and every parameter for a player:
.B pcsx2
(CHD, lzma and zlib; a CD image as a CD CHD),
.B nethersx2
(CHD with zlib alone; a CD image as a CD CHD),
.B ppsspp
(CHD of 2048\-byte hunks with zstd),
.B opl
(ZSO padded to whole 2048\-byte sectors; a CD image as its ISO's),
.B psp\-cfw
(CSO version 1) or
.B archive
(the smallest CHD).
.B targets
lists what each sets. Options given beside it win over the preset's, and the
log says which. check: the player to check for (required).)roff",
         .offer = Offer::Words, .offered = player_words()},
        {.id = CommandOption::OnlyNeeded, .name = "only-needed", .commands = {"convert"},
         .help = "with convert --for, leave each input the player reads well\n"
                 "as it is (the log says so; counted as skipped)",
         .manual = R"roff(convert \-\-for: leave each input the player already reads well (as
.B check
judges it) as it is, saying so on the log, and count it as skipped; convert
the others. A flagged input whose output would take its own name needs
.B \-\-output\-dir
or
.BR \-o .)roff"},
        {.id = CommandOption::Level, .name = "level", .short_name = 'l', .value = "N",
         .commands = {"iso2cso", "iso2dax", "iso2zso", "convert"},
         .help = "compression level 1-9 (iso2cso, iso2dax; iso2zso: LZ4 HC\n"
                 "level N+3, and 0 for LZ4's fast compressor), 1-12 with\n"
                 "--engine libdeflate; default 9",
         .manual = R"roff(Compression level 1\-9 (iso2cso, iso2dax; iso2zso: LZ4 HC level 3 + N, and 0
for LZ4's fast compressor);
1\-12 with
.BR "\-\-engine libdeflate" ;
default 9.)roff",
         .offer = Offer::Words, .offered = "0 1 2 3 4 5 6 7 8 9 10 11 12"},
        {.id = CommandOption::Engine, .name = "engine", .value = "NAME", .commands = {"iso2cso", "iso2dax", "convert"},
         .help = "deflate engine: zlib (default) or libdeflate (faster)",
         .manual = R"roff(The deflate engine of iso2cso and iso2dax:
.B zlib
(the default; the same bytes for any thread count) or
.B libdeflate
(faster, and its files are read by every CSO and DAX reader).)roff",
         .offer = Offer::Words, .offered = "zlib libdeflate"},
        {.id = CommandOption::Threads, .name = "threads", .short_name = 't', .value = "N",
         .commands = {"iso2cso", "cso2iso", "iso2dax", "dax2iso", "iso2zso", "zso2iso", "convert", "iso2chd",
                      "chd2iso", "bin2chd", "chd2bin", "verify"},
         .help = "worker threads that compress, decompress or decode (verify\n"
                 "and --verify on a converting command); default one per core",
         .manual = R"roff(Worker threads that compress and decompress (iso2cso, cso2iso, iso2dax,
dax2iso, iso2zso, zso2iso) or decode an image (verify, and
.B \-\-verify
on any converting command); default one per core.
The done text names the threads and the engine when they are not the defaults.)roff",
         .offer = Offer::Words, .offered = "1 2 4 8"},
        {.id = CommandOption::Hunk, .name = "hunk", .value = "N", .commands = chd,
         .help = "CHD: bytes per hunk, a multiple of 2048; default 2048 for\n"
                 "PSP images, 4096 for PS2; a CD CHD (bin2chd): a multiple\n"
                 "of 2448, default 19584 (8 frames)",
         .manual = R"roff(CHD (iso2chd, bin2chd, convert): bytes per hunk, a multiple of 2048; default
2048 for PSP images, 4096 for PS2. A CD CHD (bin2chd, convert of a CUE or BIN):
a multiple of 2448, default 19584 (8 frames).)roff",
         .offer = Offer::Words, .offered = "2048 4096 8192 19584"},
        {.id = CommandOption::Codecs, .name = "codecs", .value = "LIST", .commands = chd,
         .help = "CHD: up to four of zlib, lzma, huff, flac, zstd, each hunk\n"
                 "taking the smallest; default lzma,zlib (every reader opens it);\n"
                 "a CD CHD: of cdlz, cdzl, cdfl, cdzs, default cdlz,cdzl,cdfl",
         .manual = R"roff(CHD (iso2chd, bin2chd, convert): up to four of zlib, lzma, huff, flac, zstd, each hunk
taking the smallest; default lzma,zlib, which every CHD reader opens. A CD CHD:
up to four of cdlz, cdzl, cdfl, cdzs; default cdlz,cdzl,cdfl.)roff",
         .offer = Offer::Words, .offered = "lzma,zlib zlib lzma,zlib,huff,flac zstd cdlz,cdzl,cdfl cdzs"},
        {.id = CommandOption::Best, .name = "best", .commands = chd,
         .help = "CHD: the smallest file: zlib and lzma also at their slowest\n"
                 "settings, and lzma,zlib,huff,flac unless --codecs names others",
         .manual = R"roff(CHD (iso2chd, convert): the smallest file: zlib and lzma also at their slowest
settings, and the codecs lzma,zlib,huff,flac unless \-\-codecs names others.)roff"},
        {.id = CommandOption::Parent, .name = "parent", .value = "FILE",
         .commands = {"convert", "chd2iso", "chd2bin", "verify"},
         .help = "a child CHD input's parent, when it is not in the same folder",
         .manual = R"roff(chd2iso, chd2bin, convert, verify: the parent of a child CHD input, when it is not the
CHD of the same folder whose SHA\-1 the child names.)roff",
         .offer = Offer::Files, .offered = ".chd"},
        {.id = CommandOption::Split, .name = "split", .commands = {"chd2bin"},
         .help = "chd2bin: one BIN per track (NAME (Track NN).bin)",
         .manual = R"roff(chd2bin: one BIN per track rather than one for the disc.)roff"},
        {.id = CommandOption::Nc, .name = "nc", .value = "N", .commands = {"iso2dax", "convert"},
         .help = "DAX NC option 0-4 (iso2dax): 0 all compressed, 1 8192 NC,\n"
                 "2 video NC, 3 audio NC, 4 video & audio NC; default 0",
         .manual = R"roff(DAX NC option 0\-4 (iso2dax): 0 all compressed, 1 8192 NC, 2 video NC,
3 audio NC, 4 video and audio NC; default 0.)roff",
         .offer = Offer::Words, .offered = "0 1 2 3 4"},
        {.id = CommandOption::Output, .name = "output", .short_name = 'o', .value = "FILE", .commands = creating,
         .help = "the output of a single input (iso2iml: the IML; iso2bin:\n"
                 "the BIN, its CUE beside it); a folder takes it under its\n"
                 "own name; default beside the input, named by its title",
         .manual = R"roff(The output of a single input (iso2iml: the IML, its system area file beside
it; iso2bin: the BIN, its CUE beside it); a missing folder is made, and a
folder takes the output under its own name; default beside the input.)roff",
         .offer = Offer::Files},
        {.id = CommandOption::OutputDir, .name = "output-dir", .value = "DIR", .commands = creating,
         .help = "every output in DIR (a folder's subfolders mirrored)",
         .manual = R"roff(Every output in
.I DIR
instead of beside its input; a folder input's subfolders are mirrored.)roff",
         .offer = Offer::Folders},
        {.id = CommandOption::Force, .name = "force", .commands = creating,
         .help = "replace outputs that exist already",
         .manual = "Replace outputs that exist already."},
        {.id = CommandOption::Recursive, .name = "recursive", .short_name = 'r', .commands = every,
         .help = "folders: their subfolders too",
         .manual = "Folder inputs: their subfolders too."},
        {.id = CommandOption::Jobs, .name = "jobs", .short_name = 'j', .value = "N", .commands = every,
         .help = "convert N files at once; default 1",
         .manual = R"roff(Convert
.I N
files at once; default 1.)roff",
         .offer = Offer::Words, .offered = "1 2 3 4 6 8"},
        {.id = CommandOption::ImlPath, .name = "iml-path", .value = "TEXT", .commands = {"iso2iml", "redisc", "info"},
         .help = "iso2iml, redisc, info: the IML path (game folder); default empty",
         .manual = "iso2iml, redisc, info: the IML path (the game folder); default empty.",
         .offer = Offer::Folders},
        {.id = CommandOption::Ecc, .name = "ecc", .commands = {"iso2bin"},
         .help = "iso2bin: each sector's real EDC and ECC, as a drive reads\n"
                 "them; default the constant filler of earlier BINs",
         .manual = R"roff(iso2bin: give every sector of the BIN its real EDC and ECC, as a drive reads
them, so that strict readers accept it (chdman createcd strips that parity
again). Without it each sector carries the constant filler (EDC bytes 01,
ECC bytes 02) that earlier BINs hold. bin2iso and verify of a BIN say on the
log how many data sectors fail their EDC or ECC, and the first of them;
sectors with the filler, or zeros, in their place are not counted.)roff"},
        {.id = CommandOption::Verify, .name = "verify", .commands = verifying,
         .help = "converting commands: decode the output and compare it with\n"
                 "the input before it takes its name",
         .manual = R"roff(Converting commands (iso2bin, bin2iso, iso2cso, cso2iso, iso2dax, dax2iso,
iso2zso, zso2iso, convert, iso2chd, chd2iso, bin2chd): once the output is
written, decode it and compare it with the input's content before it takes
its name. A difference ends the command with the first differing sector and
the output is not kept. iso2bin's postgap (zero sectors and the volume size
that counts them) is the one difference allowed. A CD CHD (bin2chd, convert
of a CUE or BIN) is compared track by track, every byte of each frame.)roff"},
        {.id = CommandOption::DeleteInput, .name = "delete-input", .commands = without(verifying, "bin2iso"),
         .help = "the commands --verify applies to, but bin2iso: remove the\n"
                 "input once its output is verified (--verify is implied) and\n"
                 "in place; a cue sheet goes with its BINs, a BIN with a cue\n"
                 "beside it that lays out that BIN alone; a CD image goes only\n"
                 "into a CD CHD; an archive once every entry in it is an\n"
                 "image so verified (anything else keeps it).\n"
                 "Any failure keeps the input and exits 1",
         .manual = R"roff(The commands \-\-verify applies to but bin2iso: remove the input once its output has
been verified (\-\-verify is implied) and has taken its name; the log says
what was removed. Any failure (a write, a difference, a stop, the rename, the
removal itself) keeps the input and ends with status 1. A cue sheet goes with
its BINs; a BIN goes with a cue sheet beside it that lays out that BIN alone,
and is kept when it is one file of a larger sheet. A CD image (CUE, BIN or CD
CHD) is removed only into a CD CHD, which holds every byte of its frames and
tracks: an ISO of it keeps 2048 bytes of each frame of its data track, so such
a run is refused before it writes. A CHD that another CHD beside it reads as
its parent is kept. An archive is removed after the run only when every entry
in it is an image converted and verified in that run; an entry of another kind
or a name stored twice keeps it, and the log names the entry. In a folder run
each input is removed after its own output alone.)roff"},
        {.id = CommandOption::Json, .name = "json", .commands = {"info", "verify", "check"},
         .help = "info, verify, check: one JSON object per input (one that\n"
                 "cannot be read: its file and the error)",
         .manual = R"roff(info, verify, check: one JSON object per input on standard output; the README
lists the field names (check:
.BR file ", " target ", " ok ", " problems ).
An input that cannot be read gets an object with its
.B file
and the
.BR error .)roff"},
        {.id = CommandOption::Against, .name = "against", .value = "FILE", .commands = {"verify"},
         .help = "verify: compare each input's content with FILE's",
         .manual = R"roff(verify: compare each input's decoded content with that of
.IR FILE ,
of any format; an input that differs ends with status 1, naming the first
differing sector.)roff",
         .offer = Offer::Files, .offered = image_file_extensions() + archive_words()},
        {.id = CommandOption::Dat, .name = "dat", .value = "FILE", .commands = {"verify"},
         .help = "verify: look each input up in the DAT FILE",
         .manual = R"roff(verify: look each input's size and hashes up in the disc\-database DAT
.I FILE
and print the game's name, or "no match" (status 1). A cue sheet or a CD CHD
matches the game whose BIN roms are its tracks, one each. The DAT is Logiqx
XML or clrmamepro text, told by its content. Further games that list the same
hashes follow on "also listed as" lines; the one whose serial is the disc's
own game id comes first. The DAT is read once per run.)roff",
         .offer = Offer::Files, .offered = ".dat .xml"},
        {.id = CommandOption::Quiet, .name = "quiet", .short_name = 'q', .commands = every,
         .help = "no progress line, no log lines",
         .manual = "No progress line and no log lines; only the done text and errors."},
        {.id = CommandOption::Progress, .name = "progress", .value = "json", .value_inline = true, .commands = every,
         .help = "one JSON line per progress update on stderr",
         .manual = R"roff(One JSON object per progress update on standard error, for front ends; a
file that completes ends with its line at 100.)roff"},
        {.id = CommandOption::Help, .name = "help", .short_name = 'h', .commands = every, .help = "this text",
         .manual = "The help text."},
        {.id = CommandOption::Version, .name = "version", .commands = every, .help = "the version",
         .manual = "The version."},
    };
}

}  // namespace

// The table is made on the first call only; C++ makes that initialization happen once even when
// several threads call at the same time. Later calls return the same vector, so pointers from
// find_long_option and find_short_option stay valid until the program ends.
const std::vector<OptionEntry>& option_table() {
    static const std::vector<OptionEntry> table = make_table();
    return table;
}

// A linear search by id, with at most one row expected for each id.
const OptionEntry& option_entry(CommandOption id) {
    for (const OptionEntry& option : option_table())
        if (option.id == id) return option;
    // An id with no row returns the first row rather than failing, so a caller cannot tell a miss
    // from --to.
    return option_table().front();
}

// `name` is compared exactly, with case counting, against the long name without its dashes ("to",
// "delete-input"); a name with no row gives nullptr.
const OptionEntry* find_long_option(std::string_view name) {
    for (const OptionEntry& option : option_table())
        if (option.name == name) return &option;
    return nullptr;
}

// A short_name of 0 marks an option that has no letter. The check keeps a 0 argument from matching
// one of those rows, so only -l, -t, -o, -r, -j, -q and -h can match.
const OptionEntry* find_short_option(char name) {
    for (const OptionEntry& option : option_table())
        if (option.short_name != 0 && option.short_name == name) return &option;
    return nullptr;
}

// Checks whether the command's name appears in the option's `commands` list; string_view compares
// contents, so views from different tables match. It relies on option_entry, so an id with no row
// is answered as for --to.
bool takes_option(const CommandEntry& entry, CommandOption option) {
    const Names& names = option_entry(option).commands;
    return std::find(names.begin(), names.end(), entry.name) != names.end();
}

// Also admits --threads for any command that takes --verify, because verifying decodes on threads.
// iso2bin, for example, is missing from --threads' list but is in `verifying`, so takes_option
// says no and this function says yes.
bool may_take_option(const CommandEntry& entry, CommandOption option) {
    return takes_option(entry, option) ||
           (option == CommandOption::Threads && takes_option(entry, CommandOption::Verify));
}

// Lists, in the command table's order, every command whose name is in the option's list. Two names
// give "a and b", three give "a, b and c", a single one (--split gives "chd2bin") gives the name
// alone, and no command gives the empty text.
std::string commands_taking(CommandOption option) {
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < count; ++i)
        if (takes_option(table[i], option)) names.push_back(table[i].name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

}  // namespace redisc
