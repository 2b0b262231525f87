/*
 * Holds the fixed table of commands and the lookups over it, and runs a command for both front
 * ends. Each row gives a name, the function run on a ConversionContext, the input extensions as
 * one space-separated string, a one-line summary and a roff-formatted manual text; some rows carry
 * a further true. input_extensions turns a row's string into the list that plan_batch matches
 * files against. reads_archives decides whether a command takes images inside archives.
 * run_command sets up input removal and a stop check, runs the row's function, and turns any
 * escaping exception into a failure of the context.
 */
#include "commands/command_table.h"

#include <algorithm>

#include "commands/input_removal.h"
#include "formats/compress_commands.h"
#include "formats/convert.h"
#include "formats/formats.h"
#include "formats/target_check.h"
#include "formats/targets.h"
#include "frame/hdd_space.h"
#include "iml/iml.h"
#include "inspect/inspect.h"
#include "postgap/postgap.h"
#include "platform/stop_check.h"
#include "raw/raw.h"

namespace redisc {

namespace {
// The commands that read any image take every format of the rows, and a
// cue sheet for the disc whose BINs it names (a folder walk leaves those
// BINs out: they are parts of the disc, not discs of their own).
const std::string kImageFiles = image_file_extensions();
// Only info takes IML files as well as the image formats.
const std::string kImagesAndIml = kImageFiles + " .iml";
// These strings are built at start-up, in order of definition, so kImageFiles is ready before the
// two strings and the table that use it.
const std::string kConvertSummary = "any image to " + writable_format_names() + " in one pass (--to FORMAT, or -o NAME.EXT)";

// Lookup is by exact name, so each name must be unique. The extension string is empty for
// hdd-space and targets.
const CommandEntry kCommands[] = {
    {"iso2bin", iso2bin, ".iso", "ISO to raw MODE2/2352 BIN with a CUE sheet (adds the postgap when missing)",
     R"roff(ISO to raw MODE2/2352 BIN with a CUE sheet; adds the postgap when missing.)roff"},
    {"bin2iso", bin2iso, ".cue .bin", "raw MODE2/2352 BIN to ISO (new-NAME.iso)",
     R"roff(Raw MODE2/2352 BIN to ISO (new-NAME.iso); from a cue sheet, its first data
track, naming on the log the tracks left out.)roff"},
    {"iso2cso", iso2cso, ".iso", "PSP ISO to CSO",
     R"roff(PSP ISO to CSO.)roff"},
    {"cso2iso", cso2iso, ".cso .zso", "CSO to ISO (new-NAME.iso)",
     R"roff(CSO to ISO (new-NAME.iso).)roff"},
    {"iso2dax", iso2dax, ".iso", "PSP ISO to DAX",
     R"roff(PSP ISO to DAX.)roff"},
    {"dax2iso", dax2iso, ".dax", "DAX to ISO (new-NAME.iso)",
     R"roff(DAX to ISO (new-NAME.iso).)roff"},
    {"iso2zso", iso2zso, ".iso", "PS2 or PSP ISO to ZSO (LZ4 blocks for the consoles' loaders)",
     R"roff(PS2 or PSP ISO to ZSO (LZ4 blocks, as the consoles' loaders read them).)roff"},
    {"zso2iso", zso2iso, ".zso .cso", "ZSO (or CSO) to ISO (new-NAME.iso)",
     R"roff(ZSO (or CSO) to ISO (new-NAME.iso).)roff"},
    {"convert", convert, kImageFiles, kConvertSummary,
     R"roff(Any image (ISO, BIN, CSO, ZSO, DAX, CHD) to ISO, DAX, CSO, ZSO or CHD in one pass, no ISO
written in between: the format named by
.B \-\-to
or by the extension of
.BR \-o ;
the same bytes as the two named commands through an ISO. With
.B \-\-for
a player's preset picks the format and its parameters.)roff"},
    {"iso2chd", iso2chd, ".iso", "PS2 or PSP ISO to CHD (the DVD layout emulators read)",
     R"roff(PS2 or PSP ISO to CHD (version 5, DVD layout as chdman's createdvd writes it;
hunks of 2048 bytes for PSP, 4096 for PS2).)roff"},
    {"chd2iso", chd2iso, ".chd", "CHD to ISO (new-NAME.iso)",
     R"roff(CHD to ISO (new-NAME.iso): the data of a DVD-style CHD, or the 2048-byte user
data of each frame of a CD-style one.)roff"},
    {"bin2chd", bin2chd, ".cue .bin", "CUE sheet or raw MODE2/2352 BIN to CHD (the CD layout of chdman's createcd)",
     R"roff(CUE sheet or raw MODE2/2352 BIN to CHD (version 5, CD layout as chdman's
createcd writes it: 2448\-byte frames, hunks of 8 frames, one track entry per
track, codecs cdlz, cdzl and cdfl; the sync and parity of each data sector
whose parity is intact are left out and made again on reading).)roff"},
    {"chd2bin", chd2bin, ".chd", "CD CHD to BIN and CUE sheet (new-NAME.cue and .bin; --split, a BIN per track)",
     R"roff(CD CHD to BIN and CUE sheet (new\-NAME.cue and new\-NAME.bin), as chdman's
extractcd writes them; with
.B \-\-split
one BIN per track, named NAME (Track NN).bin.)roff"},
    {"iso2iml", iso2iml, ".iso", "ISO to IML sector map with its system area file",
     R"roff(ISO to IML sector map with its system area file.)roff"},
    {"redisc", redisc, ".iml", "rebuild an ISO from an IML and the extracted game files",
     R"roff(Rebuild an ISO from an IML, its system area file and the extracted game files.)roff"},
    {"check-postgap", check_postgap, ".iso", "check an ISO for its postgap and append it when missing",
     R"roff(Check an ISO for its postgap and append it when missing (in place). A file
that is not an ISO image (no primary volume descriptor at sector 16, or not a
whole number of 2048\-byte sectors) is refused and left as it was.)roff"},
    {"add-postgap", add_postgap, ".iso", "append a further postgap without checking",
     R"roff(Append a further postgap without checking (in place); ISO images only, as
check\-postgap.)roff"},
    {"hdd-space", check_hdd_space, "", "free space and file system of the current folder's drive",
     R"roff(The space the user can write (blocks kept for the administrator left out)
and the file system of the current folder's volume.)roff", true},
    {"targets", list_targets, "", "the players convert --for knows, and what each preset writes",
     R"roff(The players
.B convert \-\-for
knows, and what each preset writes for a DVD or UMD image and for a CD image.)roff", true},
    {"info", info, kImagesAndIml,
     "what an image is: format, disc and game, sizes and postgap, header and index",
     R"roff(What each image is: its format, the disc kind (PS2 CD, PS2 DVD, PSP UMD or
unknown), the game's identifier and title, the volume size against the
sectors present and whether the postgap is there; for CSO, ZSO and DAX the
header fields, blocks or frames, stored blocks or NC areas and the
compression ratio; for an IML its MEDIA, entries, system area file and the
Sources missing under the IML path. One line per field on standard output,
each input's lines written together even with
.BR \-\-jobs .
A damaged image, or a file named .cso, .zso or .dax that holds no such image,
is described and ends with status 1. A BIN that ends inside a sector is
named a cut dump.)roff", true},
    {"verify", verify, kImageFiles,
     "CRC32, MD5 and SHA-1 of an image's content; --against another image, --dat a DAT",
     R"roff(The CRC32, MD5 and SHA\-1 of each image's content, decoded in one pass
(a BIN is hashed as the BIN file itself, a cue sheet track by track as each
track's own BIN, a CD CHD as its ISO and track by track as the BINs of
.B chd2bin \-\-split
would hold them), with its size; with
.B \-\-against
compares the decoded content with another image's, with
.B \-\-dat
looks it up in a DAT. One line per hash, or one line per input with either
option. A BIN that ends inside a sector is named a cut dump beside its
hashes, and differs from a BIN that does not.)roff", true},
    {"check", check, kImageFiles,
     "whether a player (--for) reads each image well, from its header and index: ok, or why not",
     R"roff(Whether the player named by
.B \-\-for
reads each image, and reads it well, judged from its header and index alone
(nothing is decompressed): one line per file on standard output,
.I PATH\fB: ok\fR
or
.I PATH\fB:\fR
and every reason, in the player's terms (a format it does not read, a codec
its CHD reader lacks, a hunk or block size it does not take or reads slowly,
a CD\-layout CHD for PPSSPP, a child CHD, a ZSO not padded to whole sectors or
past 2 GiB without the index shift, a CSO of version 2 or of 8192\-byte blocks
for PSP firmware). A file that cannot be read is not ok, with why. A folder
stands for every image file in it, a cue sheet for the BINs it names. Several
inputs end with the line
.IR "N " "ok for " "PLAYER" ", " "M " "not ok"
on standard error. Status 1 when any file is not ok.)roff", true},
};

}  // namespace

// Splits on single spaces: ".cue .bin" finds a space at 4, keeps ".cue" and leaves ".bin", which
// has no space and is taken whole, giving {".cue", ".bin"}. An empty string gives an empty list.
std::vector<std::string_view> input_extensions(const CommandEntry& entry) {
    std::vector<std::string_view> list;
    std::string_view rest = entry.extensions;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        // A space at the very start yields an empty piece, which is skipped: " .iso" gives only
        // ".iso".
        if (space != 0) list.push_back(rest.substr(0, space));
        // substr with npos takes the rest, so the last piece has already been pushed when the loop
        // breaks.
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return list;
}

// Whether a command checks its output depends only on whether it takes the Verify option.
bool verifies_output(const CommandEntry& entry) { return takes_option(entry, CommandOption::Verify); }

bool reads_archives(const CommandEntry& entry) {
    // These four commands are listed as exceptions: iml building, rebuilding from an IML, and the
    // two postgap commands that write in place. Any other command that takes an input reads images
    // inside archives.
    static constexpr std::string_view kOnDisk[] = {"iso2iml", "redisc", "check-postgap", "add-postgap"};
    // A command with no input never reads archives, whatever its name.
    return entry.takes_input() && std::find(std::begin(kOnDisk), std::end(kOnDisk), entry.name) == std::end(kOnDisk);
}

void run_command(const CommandEntry& entry, ConversionContext& ctx) {
    // The name is set before any step below can fail.
    ctx.set_command(entry.name);
    const bool removing = ctx.view().removes_input();
    InputFiles input;
    if (removing) {
        // Removal is refused before any work for a command without the DeleteInput option, so
        // nothing is written or removed.
        if (!takes_option(entry, CommandOption::DeleteInput)) {
            ctx.fail("Error: " + std::string(entry.name) + " does not remove its input");
            return;
        }
        // The full path is the folder field, which ends with a separator, followed by the file
        // field, as split_input divides them. A non-empty refused text means the input cannot be
        // removed, and the command does not run.
        input = input_files(ctx.view().folder_field() + ctx.view().file_field());
        if (!input.refused.empty()) {
            ctx.fail(input.refused);
            return;
        }
        // The context is told which files the input consists of before the command runs.
        ctx.set_input_files(input.files);
    }
    // Long reads below the command (an archive's entry) act on a stop too.
    const ScopedStopCheck stop_check([&ctx] { return ctx.stop_requested(); });
    // The function may throw; an exception that escapes it is caught below.
    try {
        entry.run(ctx);
        // The input is removed only after a completed run; a failed or cancelled one leaves it
        // where it was.
        if (removing && ctx.outcome() == Outcome::Completed) remove_converted_input(ctx, input);
    } catch (...) {
        // The text is taken first, while the exception is still being handled.
        const std::string what = exception_text(std::current_exception());
        // If the command already set an outcome before throwing, that outcome stands and the
        // exception is dropped.
        if (ctx.outcome() != Outcome::Running) return;
        // The message names the input path, or the command's name when the context has no path.
        const std::string subject = ctx.input_path().empty() ? std::string(entry.name) : ctx.input_path();
        ctx.fail("Error: " + std::string(entry.name) + " stopped on " + subject + ": " + what);
    }
}

const CommandEntry* command_table(std::size_t& count) {
    // The pointer is to a static array, so it stays valid for the life of the program.
    count = std::size(kCommands);
    return kCommands;
}

const CommandEntry* find_command(std::string_view name) {
    // A linear search for an exact, case-sensitive match; an unknown name gives nullptr.
    for (const CommandEntry& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace redisc
