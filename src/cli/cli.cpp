#include "cli/cli.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "cli/console_view.h"
#include "frame/conversion_context.h"
#include "platform/path.h"

#ifndef REDISC_VERSION
#define REDISC_VERSION "5.3.0"
#endif

namespace redisc {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void print_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: redisc-cli COMMAND INPUT... [options]\n"
                 "Converts PS2 and PSP disc images. Outputs are written beside each input.\n\n"
                 "Commands:\n");
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(out, "  %-14s %.*s\n", std::string(table[i].name).c_str(),
                     static_cast<int>(table[i].summary.size()), table[i].summary.data());
    std::fprintf(out,
                 "\nOptions:\n"
                 "  -l, --level N      compression level 1-9 (iso2cso, iso2dax); default 9\n"
                 "      --nc N         DAX NC option 0-4 (iso2dax): 0 all compressed, 1 8192 NC,\n"
                 "                     2 video NC, 3 audio NC, 4 video & audio NC; default 0\n"
                 "  -o, --output FILE  the output of a single input (iso2iml: the IML; iso2bin:\n"
                 "                     the BIN, its CUE beside it); default beside the input\n"
                 "      --force        replace outputs that exist already\n"
                 "      --iml-path TEXT  iso2iml, redisc: the IML path (game folder); default empty\n"
                 "  -q, --quiet        no progress line, no log lines\n"
                 "  -h, --help         this text\n"
                 "      --version      the version\n\n"
                 "Outputs are written under a hidden temporary name (.NAME.part) and take their\n"
                 "name only once whole. Ctrl-C or SIGTERM stops the command and removes it.\n\n"
                 "Exit status: 0 every input completed, 1 any failed, 2 usage error,\n"
                 "130 or 143 stopped by Ctrl-C or SIGTERM.\n");
}

int usage_error(std::FILE* err, const std::string& text) {
    std::fprintf(err, "redisc-cli: %s\nTry 'redisc-cli --help'.\n", text.c_str());
    return kExitUsage;
}

bool parse_int(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 3) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// The window's two fields for an input path: its folder (absolute, with a
// trailing separator) and its file name as it exists. The name given is the
// file; only when no such file exists does a name that differs in case alone
// stand for it, and several such names are refused. Empty on failure, with
// the reason in `error`.
std::optional<std::pair<std::string, std::string>> input_fields(const std::string& input, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(input), ec);
    if (ec) {
        error = input + ": " + ec.message();
        return std::nullopt;
    }
    std::vector<std::string> matches;
    if (!fs::exists(fs::symlink_status(path, ec))) matches = case_matches(path.string());
    if (matches.size() > 1) {
        error = path.string() + " does not exist, and several files differ from it in case alone:";
        for (const std::string& m : matches) error += " \"" + file_name(m) + "\"";
        error += "; name one of them";
        return std::nullopt;
    }
    if (matches.size() == 1) path = matches.front();
    return std::pair{with_trailing_separator(path.parent_path().string()), path.filename().string()};
}

int stopped_status() { return 128 + stop_signal(); }

int run_one(const CommandEntry& command, const std::string& folder, const std::string& file,
            const ConsoleOptions& options, const std::string& label, std::FILE* out, std::FILE* err,
            std::FILE* in) {
    ConsoleView view(folder, file, options, label, out, err, in);
    ConversionContext ctx(view);
    command.run(ctx);
    switch (ctx.outcome()) {
        case Outcome::Completed: return kExitOk;
        case Outcome::Cancelled:
            std::fprintf(err, "%s: cancelled\n", label.c_str());
            return stop_signal() != 0 ? stopped_status() : kExitFailed;
        case Outcome::Failed: return kExitFailed;
        case Outcome::Running: break;
    }
    // A command that returned without completing or failing did not do its work.
    std::fprintf(err, "%s: ended without completing\n", label.c_str());
    return kExitFailed;
}

}  // namespace

int run_cli(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* in) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ConsoleOptions options;
    std::vector<std::string> positional;

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        if (arg.rfind("--", 0) == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&](std::string& target) -> bool {
            if (inline_value) {
                target = *inline_value;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            target = args[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            print_help(out);
            return kExitOk;
        } else if (arg == "--version") {
            std::fprintf(out, "redisc-cli (zivu redisc) %s\n", REDISC_VERSION);
            return kExitOk;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-l" || arg == "--level") {
            if (!value(text) || !parse_int(text, 1, 9, options.level))
                return usage_error(err, "--level takes a whole number from 1 to 9");
        } else if (arg == "--nc") {
            if (!value(text) || !parse_int(text, 0, 4, options.nc))
                return usage_error(err, "--nc takes a whole number from 0 to 4");
        } else if (arg == "-o" || arg == "--output") {
            if (!value(text) || text.empty()) return usage_error(err, "--output takes a file name");
            std::error_code ec;
            const std::filesystem::path named = std::filesystem::absolute(text, ec);
            if (ec) return usage_error(err, "--output " + text + ": " + ec.message());
            options.output = named.string();
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--iml-path") {
            if (!value(text)) return usage_error(err, "--iml-path takes a folder (or an empty text)");
            options.iml_path = text;
        } else if (arg == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error(err, "unknown option '" + arg + "'");
        } else {
            positional.push_back(arg);
        }
    }

    if (positional.empty()) return usage_error(err, "no command given");
    const CommandEntry* command = find_command(positional[0]);
    if (!command) return usage_error(err, "unknown command '" + positional[0] + "'");
    std::vector<std::string> inputs(positional.begin() + 1, positional.end());
    if (options.output && inputs.size() > 1)
        return usage_error(err, "--output names one output, so it takes one input");
    for (const std::string& input : inputs)
        if (input.empty()) return usage_error(err, "an input file name is empty");
    options.log_is_result = command->log_is_result;

    if (!command->takes_input) {
        if (!inputs.empty()) return usage_error(err, std::string(command->name) + " takes no input file");
        std::error_code ec;
        const std::filesystem::path current = std::filesystem::current_path(ec);
        if (ec) {
            std::fprintf(err, "redisc-cli: the current folder cannot be read: %s\n", ec.message().c_str());
            return kExitFailed;
        }
        return run_one(*command, with_trailing_separator(current.string()), "", options, std::string(command->name),
                       out, err, in);
    }
    if (inputs.empty()) return usage_error(err, std::string(command->name) + " needs at least one input file");

    int status = kExitOk;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string error;
        const auto fields = input_fields(inputs[i], error);
        if (!fields) {
            std::fprintf(err, "redisc-cli: %s\n", error.c_str());
            status = kExitFailed;
            continue;
        }
        const auto& [folder, file] = *fields;
        std::string label = std::string(command->name) + " " + file;
        if (inputs.size() > 1) label = "[" + std::to_string(i + 1) + "/" + std::to_string(inputs.size()) + "] " + label;
        const int result = run_one(*command, folder, file, options, label, out, err, in);
        if (stop_signal() != 0) return stopped_status();  // the rest of a batch is not started
        if (result != kExitOk) status = kExitFailed;
    }
    return status;
}

}  // namespace redisc
