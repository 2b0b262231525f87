/*
 * Parses redisc-cli's command line into console options and a command, checks that every named
 * option applies to that command, then expands the inputs into a batch plan. Each planned item
 * then goes through run_item and run_one on its own ConsoleView, with a BatchRunner spreading the
 * items over up to --jobs workers. The ProgressBoard made in run_cli is shared by all jobs and
 * carries every line written to the error stream. It also keeps any write failure on standard
 * output, so checked_output can turn that into status 1 after the run. The exit status comes from
 * the runner's tally, or is 128 plus the stop signal when a stop was asked.
 */
#include "cli/cli.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/console_view.h"
#include "cli/progress.h"
#include "commands/batch.h"
#include "commands/batch_runner.h"
#include "commands/command_table.h"
#include "formats/formats.h"
#include "formats/targets.h"
#include "frame/conversion_context.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/native.h"
#include "platform/path.h"
#include "platform/stop_check.h"


namespace redisc {

namespace {

namespace fs = std::filesystem;

// Statuses 0, 1 and 2 as the help text lists them; the stopped statuses 130 and 143 come from
// stopped_status instead.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Upper bounds passed to parse_int for --jobs and --threads, both far inside its seven-digit
// limit.
constexpr int kMaxJobs = 64;
constexpr int kMaxThreads = 256;

// The command and option lists come from command_table and option_table, the same tables that
// find_command and find_long_option search, so the help names what the parser accepts.
void print_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: redisc-cli COMMAND INPUT... [options]\n"
                 "Converts PS2 and PSP disc images. Outputs are written beside each input.\n"
                 "An INPUT that is a folder stands for every file in it that fits the command.\n"
                 "An INPUT that is an archive (.zip, .7z, .tar, .tar.gz, .tar.xz, .tar.bz2, .tar.zst)\n"
                 "stands for every image inside it, read in place, never extracted; ARCHIVE/ENTRY\n"
                 "names one (game.7z/Game.iso). Outputs go beside the archive. iso2iml, redisc and\n"
                 "the postgap commands need the image on disk.\n\n"
                 "Commands:\n");
    std::size_t count = 0;
    const CommandEntry* table = command_table(count);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(out, "  %-14s %.*s\n", std::string(table[i].name).c_str(),
                     static_cast<int>(table[i].summary.size()), table[i].summary.data());
    std::fprintf(out, "\nOptions:\n");
    // Each row becomes "  -x, --long VALUE", or six spaces before the long form when there is no
    // short name, so the long forms line up; a value_inline option is shown joined by "=".
    for (const OptionEntry& option : option_table()) {
        std::string names = option.short_name != 0 ? std::string("  -") + option.short_name + ", " : "      ";
        names += option.long_form();
        if (option.takes_value()) names += (option.value_inline ? "=" : " ") + std::string(option.value);
        // The text's further lines under its first.
        std::string_view help = option.help;
        // The loop runs at least once, so an option with empty help still prints its names.
        // Example: help "a\nb" prints the names beside "a", then "b" under a blank name column,
        // and stops once help is empty.
        for (bool first = true; first || !help.empty(); first = false) {
            const std::string_view line = help.substr(0, help.find('\n'));
            // The min keeps remove_prefix in bounds on a last line that has no trailing newline.
            help.remove_prefix(std::min(help.size(), line.size() + 1));
            std::fprintf(out, "%-21s  %.*s\n", first ? names.c_str() : "", static_cast<int>(line.size()), line.data());
        }
    }
    std::fprintf(out,
                 "\n"
                 "Outputs are written under a hidden temporary name (.NAME.part) and take their\n"
                 "name only once whole. Ctrl-C or SIGTERM stops the command and removes it.\n"
                 "Several inputs end with a summary line: converted, failed, skipped (output exists);\n"
                 "for check: ok and not ok. Their done texts and messages name the input. An\n"
                 "option that does not apply to the command is refused. Text output shows\n"
                 "control characters as escapes (\\n, \\x1b).\n\n"
                 "Exit status: 0 every input completed, 1 any failed (check: any not ok) or\n"
                 "standard output refused what was written, 2 usage error, 130 or 143 stopped by\n"
                 "Ctrl-C or SIGTERM.\n");
}

// Every usage refusal goes through here, so each one prints the same hint and gives status 2.
int usage_error(std::FILE* err, const std::string& text) {
    std::fprintf(err, "redisc-cli: %s\nTry 'redisc-cli --help'.\n", text.c_str());
    return kExitUsage;
}

// Accepts plain decimal digits only, with no sign or spaces, and at most seven of them, so v * 10
// cannot overflow an int (9999999 is the largest). Example: "64" in 1..64 gives 64, "065" gives
// 65, and "" or "-1" fail. On failure value is left untouched.
bool parse_int(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 7) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// The window's two fields for an input path (split_input): its folder
// (absolute) and its file name as it exists. The name given is the file;
// only when no such file exists does a name that differs in case alone
// stand for it, and several such names are refused. An image inside an
// archive is named as given. Empty on failure, with the reason in `error`.
std::optional<InputSplit> input_fields(const std::string& input, std::string& error) {
    std::error_code ec;
    // The input is made absolute first, so the folder field is absolute even for a relative name.
    fs::path path = fs::absolute(fs_path(input), ec);
    if (ec) {
        error = input + ": " + ec.message();
        return std::nullopt;
    }
    // An ARCHIVE/ENTRY path skips the case search, and its entry keeps the name as given.
    if (split_archive_path(path_text(path))) return split_input(path_text(path));
    std::vector<std::string> matches;
    // The case search runs only when nothing, not even a dangling link, exists at the path,
    // because symlink_status does not follow links.
    if (!fs::exists(fs::symlink_status(path, ec))) matches = case_matches(path_text(path));
    if (matches.size() > 1) {
        error = path_text(path) + " does not exist, and several files differ from it in case alone:";
        for (const std::string& m : matches) error += " \"" + file_name(m) + "\"";
        error += "; name one of them";
        return std::nullopt;
    }
    // A single case match replaces the given name; with no match the path stays as given.
    if (matches.size() == 1) path = fs_path(matches.front());
    return split_input(path_text(path));
}

// Example: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for SIGTERM, the statuses the help text
// promises.
int stopped_status() { return 128 + stop_signal(); }

// Makes `folder` and the folders above it that are missing; `made` gets
// those it made, the outermost first.
bool make_folders(fs::path folder, std::vector<fs::path>& made, std::error_code& ec) {
    // A path ending in a separator has an empty filename; taking its parent makes the walk start
    // at the real folder name.
    if (!folder.has_filename()) folder = folder.parent_path();
    std::vector<fs::path> missing;
    // Walks upward while each level is missing, innermost first. It stops at the first existing
    // ancestor, or at a root, where parent_path equals the path itself.
    for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // The walk ended on a symlink_status result; its error must not be taken as
    // create_directories' own.
    ec.clear();
    fs::create_directories(folder, ec);
    if (ec) return false;
    // The folders are recorded only on success, reversed so the outermost comes first. Example:
    // for /a/b/c with only /a existing, missing is [/a/b/c, /a/b] and made gains /a/b then /a/b/c.
    // Unmake removes them from the back, innermost first.
    made.insert(made.end(), missing.rbegin(), missing.rend());
    return true;
}

// What the summary line counts.
enum class Summary { Converting, Inspecting, Checking };

// `player`: the one judged for (check, convert --only-needed), or empty.
std::string summary_text(const BatchTally& tally, Summary kind, const std::string& player) {
    // Builds the batch's final line. Example for Converting with 3 converted, 1 failed, 0 skipped
    // and no player: "3 converted, 1 failed, 0 skipped (output exists)". Cancelled and not-started
    // counts are added only when nonzero.
    std::string text;
    switch (kind) {
        case Summary::Checking:
            // Nothing failed to run: a file not ok is the answer.
            text = std::to_string(tally.fine) + " ok for " + player + ", " + std::to_string(tally.flagged) + " not ok";
            // Here failed counts inputs that could not be checked at all, kept apart from the
            // flagged ones.
            if (tally.failed != 0) text += ", " + std::to_string(tally.failed) + " failed";
            break;
        case Summary::Inspecting:
            text = std::to_string(tally.converted) + " done, " + std::to_string(tally.failed) + " failed";
            break;
        case Summary::Converting:
            text = std::to_string(tally.converted) + " converted, " + std::to_string(tally.failed) + " failed, " +
                   std::to_string(tally.skipped) + " skipped (output exists)";
            if (!player.empty()) text += ", " + std::to_string(tally.fine) + " skipped (fine for " + player + " already)";
            break;
    }
    if (tally.cancelled != 0) text += ", " + std::to_string(tally.cancelled) + " cancelled";
    if (tally.not_started != 0) text += ", " + std::to_string(tally.not_started) + " not started";
    return text;
}

// Shared by every job of one run. run_item copies options for each input before changing where the
// output goes, so jobs never alter each other's options.
struct RunContext {
    const CommandEntry& command;
    ConsoleOptions options;
    ProgressBoard& board;
    std::FILE* out;
    std::FILE* err;
    std::FILE* in;
};

// Runs the command for one input on a new ConsoleView and turns its outcome into a JobResult. The
// label is copied first because job is moved into the view.
JobResult run_one(RunContext& run, const std::string& folder, const std::string& file, const ConsoleOptions& options,
                  JobProgress job) {
    const std::string label = job.label;
    ConsoleView view(folder, file, options, std::move(job), run.board, run.out, run.err, run.in);
    const JobRun ran = run_job(run.command, view);
    // An answer that could not be written is not an answer given.
    if (!view.write_answer() || view.answer_lost()) return JobResult::Failed;
    switch (ran.outcome) {
        case Outcome::Cancelled: run.board.print(run.err, visible_text(label + ": cancelled", false)); break;
        case Outcome::Failed:
            // A failure that came from refusing to replace an existing output counts as Skipped,
            // the "skipped (output exists)" of the summary.
            if (view.refused_replace()) return JobResult::Skipped;
            break;
        // A job that returned while still Running is reported on the error stream; its result is
        // still left to job_result.
        case Outcome::Running:
            run.board.print(run.err, visible_text(label + ": ended without completing", false));
            break;
        case Outcome::Completed: break;
    }
    return job_result(ran);
}

// Resolves one batch item to its folder and file, prepares where its output goes, sets the
// progress label and byte total, then runs it. index is 1-based and count is the number of planned
// items.
JobResult run_item(RunContext& run, const BatchItem& item, int index, int count) {
    std::string error;
    const auto fields = input_fields(item.input, error);
    if (!fields) {
        run.board.print(run.err, visible_text("redisc-cli: " + error, false));
        return JobResult::Failed;
    }
    const std::string& folder = fields->folder;
    const std::string& file = fields->file;
    // Every command reads its input: one that is not a regular file (a FIFO,
    // a device) is named here, before any command could wait on it.
    if (const std::optional<std::string> why = not_regular_reason(folder + file)) {
        run.board.print(run.err, visible_text("redisc-cli: " + folder + file + " is " + *why, false));
        return JobResult::Failed;
    }
    ConsoleOptions options = run.options;
    // The folders -o made, taken back when nothing was written into them.
    std::vector<fs::path> made;
    // Declared before the first -o folder is made, so every return from here on runs the
    // destructor. fs::remove fails on a folder that is not empty, and that ends the loop, so the
    // folder that could not be removed and those above it stay.
    struct Unmake {
        std::vector<fs::path>& made;
        bool keep = false;
        ~Unmake() {
            std::error_code ec;
            if (!keep)
                for (auto it = made.rbegin(); it != made.rend() && fs::remove(*it, ec); ++it) {
                }
        }
    } unmake{made};
    if (options.output) {
        std::error_code ec;
        const fs::path named = fs_path(*options.output);
        // The error_code overload of is_directory gives false for a missing path, so a missing
        // name without a trailing separator is taken as a file name.
        if (fs::is_directory(named, ec) || !named.has_filename()) {
            // A folder named by -o (one that exists, or any name ending in a
            // separator) takes the output under its own name, as cp does.
            if (!make_folders(named, made, ec)) {
                run.board.print(run.err, visible_text("redisc-cli: cannot make the folder " + path_text(named) + ": " + ec.message(), false));
                return JobResult::Failed;
            }
            options.output_folder = with_trailing_separator(path_text(named));
            options.output.reset();
        } else if (!named.parent_path().empty()) {
            if (!make_folders(named.parent_path(), made, ec)) {
                run.board.print(run.err, visible_text("redisc-cli: cannot make the folder " + path_text(named.parent_path()) +
                                             ": " + ec.message(), false));
                return JobResult::Failed;
            }
        }
    }
    // A folder that the plan gives this item replaces any folder chosen by -o. The folders made
    // here are not recorded in made, so Unmake never removes them.
    if (!item.output_folder.empty()) {
        std::error_code ec;
        fs::create_directories(fs_path(item.output_folder), ec);
        if (ec) {
            run.board.print(run.err, visible_text("redisc-cli: cannot make the folder " + item.output_folder + ": " + ec.message(), false));
            return JobResult::Failed;
        }
        options.output_folder = item.output_folder;
    }
    JobProgress job;
    job.file = file;
    // With a single item, index and count stay 0 and the label has no counter. Example: item 2 of
    // 5 for iso2zso on game.iso is labelled "[2/5] iso2zso game.iso".
    job.index = count > 1 ? index : 0;
    job.count = count > 1 ? count : 0;
    job.label = std::string(run.command.name) + " " + file;
    if (count > 1) job.label = "[" + std::to_string(index) + "/" + std::to_string(count) + "] " + job.label;
    std::error_code ec;
    // For an archive entry, the size and error found here are replaced by those from opening the
    // entry.
    std::uintmax_t size = fs::file_size(fs_path(folder + file), ec);
    if (const std::optional<ArchivePath> in = split_archive_path(folder + file)) {
        ArchiveStream entry;
        std::string unused;
        // The open's message is dropped; a failed open only sets ec to io_error, which leaves
        // total_bytes unset.
        ec = entry.open(in->archive, in->entry, unused) ? std::error_code() : std::make_error_code(std::errc::io_error);
        size = entry.size();
        // Extraction leaves the last of the copies; so does every read here.
        if (!ec && entry.copies() > 1 && !options.quiet)
            run.board.print(run.err, visible_text(in->archive + " holds " + entry.path().substr(in->archive.size() + 1) +
                                                      " " + std::to_string(entry.copies()) +
                                                      " times: the last is read, as extracting the archive gives it",
                                                  false));
    }
    // An IML is a few KiB that says nothing of the work; its bytes are left out.
    if (!ec && size >= (1u << 20)) job.total_bytes = size;
    const JobResult result = run_one(run, folder, file, options, std::move(job));
    // The -o folders are kept only when the job converted; any other result lets Unmake take them
    // back.
    unmake.keep = result == JobResult::Converted;
    return result;
}

// Standard output that refused an answer, a done text or the summary, or
// fails its last flush, makes the run a failure, said on the error stream.
int checked_output(int status, ProgressBoard& board, std::FILE* out, std::FILE* err) {
    // A write error the board already recorded comes before the flush and ferror checks, so the
    // first cause is the one reported. errno is reset so that a stale value cannot pass as the
    // flush's reason, and EIO fills in when no reason is set.
    int error = board.write_error(out);
    errno = 0;
    if (std::fflush(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (std::ferror(out) != 0 && error == 0) error = EIO;
    if (error == 0) return status;
    // Said already where an input's answer was lost.
    if (!board.told_write_error(out))
        std::fprintf(err, "redisc-cli: error writing standard output: %s\n", std::strerror(error));
    std::fflush(err);
    // A usage or stopped status is kept as it is; only success becomes 1.
    return status == kExitOk ? kExitFailed : status;
}

// Reads every argument before looking up the command, then checks the options against that
// command. It then either runs a command that takes no input once in the current folder, or plans
// and runs a batch. It returns the status that checked_output adjusts.
int run_arguments(int argc, char** argv, ProgressBoard& board, std::FILE* out, std::FILE* err, std::FILE* in) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ConsoleOptions options;
    std::vector<std::string> positional;
    std::optional<std::string> output_dir;
    bool recursive = false;
    int jobs = 1;
    ProgressMode progress = ProgressMode::Line;
    std::vector<std::pair<CommandOption, std::string>> given;  // the options named, by their long names

    // Path values are made absolute while parsing, against the folder current at that moment.
    auto absolute = [](const std::string& text, std::string& target) -> bool {
        std::error_code ec;
        const fs::path path = fs::absolute(fs_path(text), ec);
        if (ec) return false;
        target = path_text(path);
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        // Only long options split at "=": "--level=5" gives arg "--level" and the inline value
        // "5". A short option such as "-l" takes its value from the next argument.
        if (arg.rfind("--", 0) == 0) {
            std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // After "--" every argument is positional, even one that starts with a dash.
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        const OptionEntry* option = arg.rfind("--", 0) == 0             ? find_long_option(std::string_view(arg).substr(2))
                                    : arg.size() == 2 && arg[0] == '-' ? find_short_option(arg[1])
                                                                       : nullptr;
        // An unknown word that starts with "-" and has more than one character is refused; a lone
        // "-" is kept as a positional input.
        if (option == nullptr) {
            if (arg.size() > 1 && arg[0] == '-') return usage_error(err, "unknown option '" + arg + "'");
            positional.push_back(arg);
            continue;
        }
        // A flag is on by being named; "--force=no" must not force.
        if (inline_value && !option->takes_value())
            return usage_error(err, arg + " takes no value (given '" + arg + "=" + *inline_value + "')");
        std::optional<std::string> value = inline_value;
        // A value that is not inline is taken from the next argument, even one that looks like an
        // option: "--level --quiet" gives the value "--quiet", which parse_int then refuses. When
        // there are no arguments left, value stays empty and the option's own check refuses it. A
        // value_inline option only ever gets its value after "=".
        if (option->takes_value() && !option->value_inline && !value && i + 1 < args.size()) value = args[++i];
        const std::string text = value.value_or("");
        std::string path;
        switch (option->id) {
            case CommandOption::Help: {
                // Written in one piece, so that a refusal keeps the system's reason
                // (the help is longer than the stream's buffer).
                const std::optional<std::string> help = written_to_memory([](std::FILE* f) { print_help(f); });
                if (!help) return kExitFailed;
                errno = 0;
                const bool written = std::fwrite(help->data(), 1, help->size(), out) == help->size() && std::fflush(out) == 0;
                const int error = errno != 0 ? errno : EIO;
                if (written) return kExitOk;
                std::fprintf(err, "redisc-cli: error writing standard output: %s\n", std::strerror(error));
                // Clearing the error flag keeps checked_output's ferror test from reporting this
                // failure a second time.
                std::clearerr(out);
                return kExitFailed;
            }
            case CommandOption::Version:
                std::fprintf(out, "redisc-cli (zivu redisc) %s\n", REDISC_VERSION);
                return kExitOk;
            case CommandOption::Quiet: options.quiet = true; break;
            case CommandOption::Level:
                // Checked against the engine once every option is read.
                if (!value || !parse_int(text, 0, 12, options.level))
                    return usage_error(err, "--level takes a whole number from 1 to 9 (12 with --engine libdeflate)");
                break;
            case CommandOption::Engine:
                if (!value || (text != "zlib" && text != "libdeflate"))
                    return usage_error(err, "--engine takes zlib or libdeflate");
                options.engine = text == "zlib" ? Engine::Zlib : Engine::Libdeflate;
                break;
            case CommandOption::Threads: {
                int threads = 0;
                if (!value || !parse_int(text, 1, kMaxThreads, threads))
                    return usage_error(err, "--threads takes a whole number from 1 to " + std::to_string(kMaxThreads));
                options.threads = static_cast<unsigned>(threads);
                break;
            }
            case CommandOption::Nc:
                if (!value || !parse_int(text, 0, 4, options.nc))
                    return usage_error(err, "--nc takes a whole number from 0 to 4");
                break;
            case CommandOption::Output:
                if (!value || text.empty() || !absolute(text, path)) return usage_error(err, "--output takes a file name");
                options.output = path;
                break;
            case CommandOption::OutputDir:
                if (!value || text.empty() || !absolute(text, path)) return usage_error(err, "--output-dir takes a folder");
                output_dir = path;
                break;
            case CommandOption::Force: options.force = true; break;
            case CommandOption::Recursive: recursive = true; break;
            case CommandOption::Jobs:
                if (!value || !parse_int(text, 1, kMaxJobs, jobs))
                    return usage_error(err, "--jobs takes a whole number from 1 to " + std::to_string(kMaxJobs));
                break;
            case CommandOption::Progress:
                if (!value || text != "json") return usage_error(err, "--progress takes =json");
                progress = ProgressMode::Json;
                break;
            case CommandOption::Verify: options.verify = true; break;
            case CommandOption::DeleteInput:
                options.delete_input = true;
                // Because verify is set here and not through given, it is never checked against
                // the command, and it still lets --threads pass that check.
                options.verify = true;  // the input goes only once its output is checked
                break;
            case CommandOption::Ecc: options.edc_ecc = true; break;
            case CommandOption::Json: options.json = true; break;
            case CommandOption::Against:
                if (!value || text.empty() || !absolute(text, path))
                    return usage_error(err, "--against takes an image file");
                options.against = path;
                break;
            case CommandOption::Dat:
                if (!value || text.empty() || !absolute(text, path)) return usage_error(err, "--dat takes a DAT file");
                options.dat = path;
                break;
            case CommandOption::To:
                if (!value) return usage_error(err, "--to takes a format convert writes: " + writable_format_names());
                // A name that is known but not writable gets the same refusal as an unknown name.
                if (!format_by_name(text) || !format_by_name(text)->writable)
                    return usage_error(err, "--to takes a format convert writes: " + writable_format_names() +
                                                " (given '" + text + "')");
                options.target = text;
                break;
            case CommandOption::For:
                if (!value || !find_target(text))
                    return usage_error(err, "--for takes a player: " + target_names() + " ('redisc-cli targets' says "
                                            "what each writes)" + (text.empty() ? "" : "; given '" + text + "'"));
                options.preset = text;
                break;
            case CommandOption::OnlyNeeded: options.only_needed = true; break;
            case CommandOption::Hunk: {
                int bytes = 0;
                // Example: 4096 and 4896 (2 × 2448) pass, 3000 fails; the allowed range is 2048 to
                // 1 << 20 = 1048576.
                if (!value || !parse_int(text, 2048, 1 << 20, bytes) || (bytes % 2048 != 0 && bytes % 2448 != 0))
                    return usage_error(err, "--hunk takes the bytes of a CHD hunk: a multiple of 2048 (of 2448 for a "
                                            "CD CHD) up to 1048576");
                options.hunk_bytes = static_cast<std::uint32_t>(bytes);
                break;
            }
            case CommandOption::Codecs:
                if (!value || text.empty())
                    return usage_error(err, "--codecs takes up to four of zlib, lzma, huff, flac, zstd (\"lzma,zlib\")");
                // Only emptiness is checked here; the codec names are not parsed at this point.
                options.codecs = text;
                break;
            case CommandOption::Best: options.best = true; break;
            case CommandOption::Split: options.split = true; break;
            case CommandOption::Parent:
                if (!value || text.empty() || !absolute(text, path))
                    return usage_error(err, "--parent takes the parent CHD of a child CHD input");
                options.parent = path;
                break;
            case CommandOption::ImlPath:
                if (!value) return usage_error(err, "--iml-path takes a folder (or an empty text)");
                // Unlike the other path options, an empty value is accepted and the text is kept
                // without being made absolute.
                options.iml_path = text;
                break;
        }
        // An option given twice is recorded twice, and its later value replaces the earlier one in
        // options.
        given.push_back({option->id, option->long_form()});
    }

    // This runs after every option is read, so --level 12 and --engine libdeflate may come in
    // either order.
    if (options.level > 9 && options.engine != Engine::Libdeflate)
        return usage_error(err, "--level takes a whole number from 1 to 9 (12 with --engine libdeflate)");
    if (positional.empty()) return usage_error(err, "no command given");
    const CommandEntry* command = find_command(positional[0]);
    if (!command) return usage_error(err, "unknown command '" + positional[0] + "'");
    // Level 0 is LZ4's fast compressor: ZSO only (convert checks its target).
    if (options.level == 0 && command->name != "iso2zso" && command->name != "convert")
        return usage_error(err, "--level 0 (LZ4's fast compressor) is for ZSO only: iso2zso, or convert --to zso");
    std::vector<std::string> inputs(positional.begin() + 1, positional.end());
    // This is checked again after planning, where a single input may stand for several files.
    if (options.output && (inputs.size() > 1 || output_dir))
        return usage_error(err, "--output names one output, so it takes one input and no --output-dir");
    for (const std::string& input : inputs)
        if (input.empty()) return usage_error(err, "an input file name is empty");
    options.log_is_result = command->log_is_result;
    // iso2bin and bin2iso take threads only for --verify, which reads their plain files as they are.
    options.threads_shown = takes_option(*command, CommandOption::Threads);
    for (const auto& [option, name] : given) {
        // The output check decodes on the threads of any converting command.
        if (takes_option(*command, option) || (option == CommandOption::Threads && options.verify)) continue;
        std::string text = std::string(name) + " is an option of " + commands_taking(option);
        if (option == CommandOption::Threads) text += " (and of any converting command with --verify)";
        text += ", not of " + std::string(command->name);
        if (option == CommandOption::DeleteInput && command->name == "bin2iso")
            text += " (an ISO holds 2048 bytes of each 2352-byte frame of the BIN; convert --to chd holds it whole)";
        return usage_error(err, text);
    }
    // The check and --only-needed judge for one player: it must be named.
    const std::string players = target_names() + " ('redisc-cli targets' says what each writes)";
    if (command->name == "check" && !options.preset)
        return usage_error(err, "check needs the player to check for: --for " + players);
    if (options.only_needed && !options.preset)
        return usage_error(err, "--only-needed needs the player to check for: --for " + players);
    // The line is for a person at a terminal; quiet or piped runs get none.
    if (progress == ProgressMode::Line && (options.quiet || !is_terminal(err)))
        progress = ProgressMode::None;
    // The progress mode is set only after every usage check has passed.
    board.set_mode(progress);

    // A command that takes no input runs once in the current folder with an empty file name,
    // outside the batch runner, so it prints no summary.
    if (!command->takes_input()) {
        if (!inputs.empty()) return usage_error(err, std::string(command->name) + " takes no input file");
        std::error_code ec;
        const fs::path current = fs::current_path(ec);
        if (ec) {
            std::fprintf(err, "redisc-cli: the current folder cannot be read: %s\n", ec.message().c_str());
            return kExitFailed;
        }
        RunContext run{*command, options, board, out, err, in};
        JobProgress job;
        job.label = std::string(command->name);
        const JobResult r = run_one(run, with_trailing_separator(path_text(current)), "", options, std::move(job));
        // A stop takes precedence over the job's own result.
        if (stop_signal() != 0) return stopped_status();
        return r == JobResult::Converted ? kExitOk : kExitFailed;
    }
    if (inputs.empty()) return usage_error(err, std::string(command->name) + " needs at least one input file");

    // Listing a compressed tar reads it whole: a stop asked meanwhile ends it.
    const BatchPlan plan = [&] {
        // The stop check exists only while the lambda runs, so it covers planning and nothing
        // after it.
        const ScopedStopCheck stop_check([] { return stop_signal() != 0; });
        return plan_batch(inputs, input_extensions(*command), recursive, output_dir,
                          {reads_archives(*command), std::string(command->name)});
    }();
    // A stop during planning ends the run before any input is run.
    if (stop_signal() != 0) return stopped_status();
    // Plan errors count here too, so a folder that gives one file and one error is also refused.
    if (options.output && plan.items.size() + plan.errors.size() > 1)
        return usage_error(err, "--output names one output, and " + inputs.front() + " stands for " +
                                    std::to_string(plan.items.size()) + " files");
    // Each input's lines go through its own ConsoleView; what the run itself says goes beside the errors.
    struct ConsoleBatch : BatchRunner::Front {
        RunContext* run = nullptr;
        int count = 0;
        JobResult run_input(std::size_t index, const BatchItem& item) override {
            return run_item(*run, item, static_cast<int>(index) + 1, count);
        }
        void input_broke(std::size_t, const std::string& text) override {
            run->board.print(run->err, visible_text(text, false));
        }
    } front;
    const int count = static_cast<int>(plan.items.size());
    // Workers are capped at the item count, with at least one. Example: --jobs 8 with 3 items runs
    // 3 workers, and an empty plan runs 1.
    BatchRunner runner(front, std::min(jobs, std::max(count, 1)), [] { return stop_signal() != 0; });
    // Each plan error is printed and counted as a failure before any item runs, so it appears in
    // the tally and in the exit status.
    for (const std::string& problem : plan.errors) {
        board.print(err, visible_text("redisc-cli: " + problem, false));
        runner.count_failure();
    }
    // A lone input found by scanning a folder still counts as a batch, so its messages name the
    // input and a summary follows.
    const bool batch = plan.items.size() + plan.errors.size() > 1 ||
                       std::any_of(plan.items.begin(), plan.items.end(), [](const BatchItem& b) { return b.from_folder; });
    runner.add(plan.items);
    options.claims = &runner.claims();
    options.name_input = batch;
    // RunContext holds its own copy of options, so it is made only after claims and name_input are
    // set.
    RunContext run{*command, options, board, out, err, in};
    // front keeps a pointer to run, a local that lives until runner.run() has returned.
    front.run = &run;
    front.count = count;
    runner.run();
    // Archives are considered for removal only after every item has run.
    if (options.delete_input)
        runner.remove_archives(input_extensions(*command), [&](const std::string& text, bool failure) {
            if (failure || !options.quiet) board.print(err, visible_text(text, false));
        });
    // A file named on the line whose output exists: an error there, where a folder's is passed over.
    bool named_refused = false;
    for (std::size_t k = 0; k < runner.size(); ++k)
        named_refused = named_refused || (runner.result(k) == JobResult::Skipped && !runner.item(k).from_folder);
    const BatchTally tally = runner.tally();
    // Where stdout carries the answers (info, verify, check), the summary goes beside the errors.
    const Summary kind = command->name == "check" ? Summary::Checking
                         : command->log_is_result ? Summary::Inspecting
                                                  : Summary::Converting;
    // A player is named only for check or --only-needed; otherwise the name is empty, which drops
    // the "fine for" part of a converting summary.
    const TargetPreset* judged = options.preset && (kind == Summary::Checking || options.only_needed)
                                     ? find_target(*options.preset)
                                     : nullptr;
    // A single input that was named directly gets no summary line.
    if (batch)
        board.print(command->log_is_result ? err : out, summary_text(tally, kind, judged ? std::string(judged->name) : ""));
    if (stop_signal() != 0) return stopped_status();
    // Skipped folder items and inputs that were not started do not change the status.
    return tally.failed != 0 || tally.cancelled != 0 || tally.flagged != 0 || named_refused ? kExitFailed : kExitOk;
}

}  // namespace

// The board starts in None mode until run_arguments sets the real mode. Every status passes
// through checked_output, including usage errors and the help.
int run_cli(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* in) {
    ProgressBoard board(err, ProgressMode::None);
    const int status = run_arguments(argc, argv, board, out, err, in);
    return checked_output(status, board, out, err);
}

}  // namespace redisc
