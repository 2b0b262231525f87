#include "commands/command_table.h"

#include <algorithm>

#include "commands/input_removal.h"
#include "compress/compress.h"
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
const std::string kImagesAndIml = kImageFiles + " .iml";
const std::string kConvertSummary = "any image to " + writable_format_names() + " in one pass (--to FORMAT, or -o NAME.EXT)";

const CommandEntry kCommands[] = {
    {"iso2bin", iso2bin, ".iso", "ISO to raw MODE2/2352 BIN with a CUE sheet (adds the postgap when missing)"},
    {"bin2iso", bin2iso, ".cue .bin", "raw MODE2/2352 BIN to ISO (new-NAME.iso)"},
    {"iso2cso", iso2cso, ".iso", "PSP ISO to CSO"},
    {"cso2iso", cso2iso, ".cso .zso", "CSO to ISO (new-NAME.iso)"},
    {"iso2dax", iso2dax, ".iso", "PSP ISO to DAX"},
    {"dax2iso", dax2iso, ".dax", "DAX to ISO (new-NAME.iso)"},
    {"iso2zso", iso2zso, ".iso", "PS2 or PSP ISO to ZSO (LZ4 blocks for the consoles' loaders)"},
    {"zso2iso", zso2iso, ".zso .cso", "ZSO (or CSO) to ISO (new-NAME.iso)"},
    {"convert", convert, kImageFiles, kConvertSummary},
    {"iso2chd", iso2chd, ".iso", "PS2 or PSP ISO to CHD (the DVD layout emulators read)"},
    {"chd2iso", chd2iso, ".chd", "CHD to ISO (new-NAME.iso)"},
    {"bin2chd", bin2chd, ".cue .bin", "CUE sheet or raw MODE2/2352 BIN to CHD (the CD layout of chdman's createcd)"},
    {"chd2bin", chd2bin, ".chd", "CD CHD to BIN and CUE sheet (new-NAME.cue and .bin; --split, a BIN per track)"},
    {"iso2iml", iso2iml, ".iso", "ISO to IML sector map with its system area file"},
    {"redisc", redisc, ".iml", "rebuild an ISO from an IML and the extracted game files"},
    {"check-postgap", check_postgap, ".iso", "check an ISO for its postgap and append it when missing"},
    {"add-postgap", add_postgap, ".iso", "append a further postgap without checking"},
    {"hdd-space", check_hdd_space, "", "free space and file system of the current folder's drive", true},
    {"targets", list_targets, "", "the players convert --for knows, and what each preset writes", true},
    {"info", info, kImagesAndIml,
     "what an image is: format, disc and game, sizes and postgap, header and index", true},
    {"verify", verify, kImageFiles,
     "CRC32, MD5 and SHA-1 of an image's content; --against another image, --dat a DAT", true},
    {"check", check, kImageFiles,
     "whether a player (--for) reads each image well, from its header and index: ok, or why not", true},
};

constexpr unsigned bit(CommandOption option) { return 1u << static_cast<unsigned>(option); }

constexpr unsigned kLevel = bit(CommandOption::Level);
constexpr unsigned kEngine = bit(CommandOption::Engine);
constexpr unsigned kThreads = bit(CommandOption::Threads);
constexpr unsigned kNc = bit(CommandOption::Nc);
constexpr unsigned kOutput = bit(CommandOption::Output);
constexpr unsigned kForce = bit(CommandOption::Force);
constexpr unsigned kVerify = bit(CommandOption::Verify);
constexpr unsigned kJson = bit(CommandOption::Json);
constexpr unsigned kAgainst = bit(CommandOption::Against);
constexpr unsigned kDat = bit(CommandOption::Dat);
constexpr unsigned kImlPath = bit(CommandOption::ImlPath);
constexpr unsigned kTo = bit(CommandOption::To);
constexpr unsigned kChd = bit(CommandOption::Hunk) | bit(CommandOption::Codecs) | bit(CommandOption::Best);
constexpr unsigned kParent = bit(CommandOption::Parent);
constexpr unsigned kEcc = bit(CommandOption::Ecc);
constexpr unsigned kSplit = bit(CommandOption::Split);
constexpr unsigned kFor = bit(CommandOption::For);
constexpr unsigned kDelete = bit(CommandOption::DeleteInput);
constexpr unsigned kOnlyNeeded = bit(CommandOption::OnlyNeeded);

// Which command takes which option. A converting command creates its output
// (-o, --force), can check it (--verify, whose decoding runs on the threads)
// and then remove its input; the engine and NC areas belong to the commands
// that deflate. bin2iso keeps its input: its ISO holds 2048 bytes of each
// 2352-byte frame.
constexpr unsigned kCreates = kOutput | kForce;
constexpr unsigned kConverts = kCreates | kVerify | kDelete;
const struct {
    std::string_view command;
    unsigned options;
} kOptions[] = {
    {"iso2bin", kConverts | kEcc},
    {"bin2iso", kCreates | kVerify},
    {"iso2cso", kConverts | kLevel | kEngine | kThreads},
    {"cso2iso", kConverts | kThreads},
    {"iso2dax", kConverts | kLevel | kEngine | kThreads | kNc},
    {"dax2iso", kConverts | kThreads},
    {"iso2zso", kConverts | kLevel | kThreads},
    {"zso2iso", kConverts | kThreads},
    {"convert", kConverts | kLevel | kEngine | kThreads | kNc | kTo | kChd | kParent | kFor | kOnlyNeeded},
    {"iso2chd", kConverts | kThreads | kChd},
    {"chd2iso", kConverts | kThreads | kParent},
    {"bin2chd", kConverts | kThreads | kChd},
    {"chd2bin", kCreates | kThreads | kParent | kSplit},
    {"iso2iml", kCreates | kImlPath},
    {"redisc", kCreates | kImlPath},
    {"check-postgap", 0},
    {"add-postgap", 0},
    {"hdd-space", 0},
    {"targets", 0},
    {"info", kJson | kImlPath},
    {"verify", kThreads | kJson | kAgainst | kDat | kParent},
    {"check", kJson | kFor},
};
}  // namespace

bool takes_option(const CommandEntry& entry, CommandOption option) {
    for (const auto& row : kOptions)
        if (row.command == entry.name) return (row.options & bit(option)) != 0;
    return false;
}

std::string commands_taking(CommandOption option) {
    std::vector<std::string_view> names;
    for (const auto& row : kOptions)
        if ((row.options & bit(option)) != 0) names.push_back(row.command);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return text;
}

std::vector<std::string_view> input_extensions(const CommandEntry& entry) {
    std::vector<std::string_view> list;
    std::string_view rest = entry.extensions;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        if (space != 0) list.push_back(rest.substr(0, space));
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return list;
}

bool verifies_output(const CommandEntry& entry) { return takes_option(entry, CommandOption::Verify); }

bool reads_archives(const CommandEntry& entry) {
    static constexpr std::string_view kOnDisk[] = {"iso2iml", "redisc", "check-postgap", "add-postgap"};
    return entry.takes_input() && std::find(std::begin(kOnDisk), std::end(kOnDisk), entry.name) == std::end(kOnDisk);
}

void run_command(const CommandEntry& entry, ConversionContext& ctx) {
    const bool removing = ctx.view().removes_input();
    InputFiles input;
    if (removing) {
        if (!takes_option(entry, CommandOption::DeleteInput)) {
            ctx.fail("Error: " + std::string(entry.name) + " does not remove its input");
            return;
        }
        input = input_files(ctx.view().folder_field() + ctx.view().file_field());
        if (!input.refused.empty()) {
            ctx.fail(input.refused);
            return;
        }
        ctx.set_input_files(input.files);
    }
    // Long reads below the command (an archive's entry) act on a stop too.
    const ScopedStopCheck stop_check([&ctx] { return !ctx.pump_messages(); });
    try {
        entry.run(ctx);
        if (removing && ctx.outcome() == Outcome::Completed) remove_converted_input(ctx, input);
    } catch (...) {
        const std::string what = exception_text(std::current_exception());
        if (ctx.outcome() != Outcome::Running) return;
        const std::string subject = ctx.input_path().empty() ? std::string(entry.name) : ctx.input_path();
        ctx.fail("Error: " + std::string(entry.name) + " stopped on " + subject + ": " + what);
    }
}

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
