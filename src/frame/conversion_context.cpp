/*
 * Gives each command one frame over its ConversionView: it reads the input fields into a folder,
 * file name and path, forwards progress, log and message calls to the view, and names, claims and
 * verifies outputs before they are written. Its flags `progress_active_`, `stop_requested_` and
 * `outcome_` carry state across those calls. read_source must run before base_name and
 * output_path, since both use what it stores. A command ends through exactly one of conclude,
 * fail, cancel or end_command; each of them sets the outcome and reports the end phase.
 */
#include "frame/conversion_context.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file.h"
#include "platform/fs_path.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {

// Every Phase enumerator has a case; "?" is returned only for a value outside the enumeration.
const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::Started: return "Started";
        case Phase::Asking: return "Asking";
        case Phase::Writing: return "Writing";
        case Phase::Completed: return "Completed";
        case Phase::Present: return "Present";
        case Phase::Failed: return "Failed";
        case Phase::Refused: return "Refused";
        case Phase::Cancelled: return "Cancelled";
    }
    return "?";
}

namespace {
// The window's fields hold at most 2047 characters.
constexpr std::size_t kFieldLimit = 2047;
// derive_base_name looks at no more than this many leading characters of the file name.
constexpr std::size_t kBaseNameLimit = 30;

}  // namespace

// done 50 of total 200 gives 25%; done 300 of 200 would give 150 and is clamped to 100%.
std::string percent_text(std::uint64_t done, std::uint64_t total) {
    std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    if (percent > 100) percent = 100;
    return std::to_string(percent) + "%";
}

std::string bytes_text(std::uint64_t count) { return std::to_string(count) + " bytes"; }

// "Game v1.1.iso" gives "Game v1". A 40-character name with no '.' is cut to its first 30
// characters. ".hidden" gives an empty string.
std::string derive_base_name(const std::string& source_file) {
    std::string head = source_file.substr(0, kBaseNameLimit);
    std::size_t dot = head.find('.');
    return dot == std::string::npos ? head : head.substr(0, dot);
}

std::string refused_replace_text(const std::string& output_path) {
    return output_path + " exists; nothing was written (use --force to replace it)";
}

std::string output_is_input_text(const std::string& output_path) {
    return "Error: the output " + output_path + " is the input file itself; nothing was written";
}

std::string output_is_input_file_text(const std::string& output_path, const std::string& input_path) {
    return "Error: the output " + output_path + " is a file of the input " + input_path + "; nothing was written";
}

std::string output_claimed_text(const std::string& output_path, const std::string& first_input) {
    return "Error: " + output_path + " is the output of " + first_input +
           " in this run already; this input was not converted";
}

std::string output_is_run_input_text(const std::string& output_path, const std::string& other_input) {
    return "Error: " + output_path + " is an input of this run (" + other_input +
           "), and no output replaces one; this input was not converted";
}

ConversionContext::ConversionContext(ConversionView& view) : view_(view) {}

// input_path_ is a plain join of the two fields, so it relies on the folder field ending with its
// separator, as the view promises.
void ConversionContext::read_source() {
    source_folder_ = view_.folder_field().substr(0, kFieldLimit);
    source_file_ = view_.file_field().substr(0, kFieldLimit);
    input_path_ = source_folder_ + source_file_;
}

// This overwrites source_file_ with the BaseName, while input_path_ keeps the full name read
// earlier, so source_file() and input_path() differ from here on.
void ConversionContext::base_name() {
    base_name_ = derive_base_name(source_file_);
    source_file_ = base_name_;
}

void ConversionContext::report(Phase phase) { view_.phase(command_, phase); }

void ConversionContext::set_pane(Pane pane, const std::string& text) { view_.set_pane(pane, text); }

void ConversionContext::set_percent(std::uint64_t done, std::uint64_t total) {
    view_.set_pane(Pane::Percent, percent_text(done, total));
}

void ConversionContext::set_bytes(std::uint64_t count) { view_.set_pane(Pane::Bytes, bytes_text(count)); }

void ConversionContext::begin_busy() { view_.begin_busy(); }
void ConversionContext::end_busy() { view_.end_busy(); }

void ConversionContext::progress_begin(std::int64_t total, ProgressStrip strip) {
    view_.progress_begin(total, strip);
    progress_active_ = true;
    progress_total_ = total;
}

void ConversionContext::progress_step() { view_.progress_step(); }
void ConversionContext::progress_fill(std::int64_t position) { view_.progress_fill(position); }

void ConversionContext::progress_end() {
    if (!progress_active_) return;
    progress_active_ = false;
    view_.progress_end();
}

// The flag is sticky: once a pump returns false, later calls report a stop even if the pump would
// answer true again.
bool ConversionContext::stop_requested() {
    if (!view_.pump_messages()) stop_requested_ = true;
    return stop_requested_;
}
void ConversionContext::log_clear() { view_.log_clear(); }
void ConversionContext::log_line(const std::string& text) { view_.log_line(text); }

void ConversionContext::show_message(const std::string& text, MessageKind kind, const std::string& caption) {
    view_.show_message(text, kind, caption);
}

bool ConversionContext::ask_ok_cancel(const std::string& text) { return view_.ask_ok_cancel(text); }
void ConversionContext::accept_drops() { view_.accept_drops(); }

// The name is chosen in order: the user's named file, then the output folder, then the input's own
// folder. With prefix "new-" and extension ".iso", the result is "new-" followed by the input's
// file title and ".iso".
std::string ConversionContext::output_path(std::string_view prefix, std::string_view extension) {
    if (std::optional<std::string> named = view_.output_override()) return *named;
    // The file title, not BaseName: names that agree in their first 30
    // characters or hold a '.' ("Game v1.1") stay apart.
    std::string name = std::string(prefix) + file_title(input_path_) + std::string(extension);
    // A title from inside a file (an archive's entry) may hold what this
    // system refuses in a name.
    if (std::string allowed = allowed_file_name(name); allowed != name) {
        log_line("The output name " + name + " is not allowed here: written as " + allowed);
        name = std::move(allowed);
    }
    if (std::optional<std::string> folder = view_.output_folder()) return *folder + name;
    return source_folder_ + name;
}

// The path is recorded before any check, so a refused output still appears in claimed_outputs. The
// same_file checks use the path as given; only the run-wide claim gets the lexically normal form,
// so "a/./b.iso" and "a/b.iso" count as one output there.
Status ConversionContext::claim_output(const std::string& path, bool ask_replace) {
    claimed_.push_back(path);
    if (same_file(path, input_path_)) return Status::failed(output_is_input_text(path));
    for (const std::string& file : input_files_)
        if (same_file(path, file)) return Status::failed(output_is_input_file_text(path, input_path_));
    const std::string normal = path_text(fs_path(path).lexically_normal());
    if (std::optional<std::string> refused = view_.claim_output(normal, input_path_)) return Status::failed(*refused);
    return ask_replace ? may_replace(path) : Status::done();
}

Status ConversionContext::may_replace(const std::string& path) {
    std::error_code ec;
    // A link that points nowhere is replaced like a file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(fs_path(path), ec))) return Status::done();
    // Keep maps to a cancel. Refuse falls through to the failure below.
    switch (view_.confirm_replace(path)) {
        case ReplaceAnswer::Replace: return Status::done();
        case ReplaceAnswer::Keep: return Status::cancelled();
        case ReplaceAnswer::Refuse: break;
    }
    return Status::failed(refused_replace_text(path));
}

std::string ConversionContext::iml_path_mode() { return view_.iml_path_text(); }
std::optional<int> ConversionContext::compression_level() { return view_.compression_level(); }
std::optional<int> ConversionContext::nc_option() { return view_.nc_option(); }

// hardware_concurrency may return 0 when the core count is unknown, so the answer is never below
// 1.
unsigned ConversionContext::worker_threads() {
    const unsigned chosen = view_.worker_threads();
    if (chosen != 0) return chosen;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

Engine ConversionContext::compression_engine() { return view_.compression_engine(); }

// Removing the input triggers the check as well as the verify option. The verifier reads the
// temporary file but names the final one in its messages. Only a passing check is added to
// verified_.
Status ConversionContext::verify_output(const std::string& input_path, const OutputFile& output, OutputCheck check) {
    // Removing the input asks for the check whether or not the user did.
    if (!view_.verify_after_converting() && !view_.removes_input()) return Status::done();
    // Asked for and not possible is a failure, never a silent pass.
    if (!verifier_) return Status::failed("Error: " + output.final_path() + " cannot be verified here; it was not kept");
    check.input_path = input_path;
    check.output_path = output.temporary_path();
    check.shown_path = output.final_path();
    OutputVerdict verdict = verifier_(*this, check);
    if (verdict.status.ok()) verified_.push_back({input_path, output.final_path(), verdict.whole_input});
    return std::move(verdict.status);
}

// progress_end is last and does nothing when no bar was begun, so this path also fits failures
// that happen before any progress was shown.
void ConversionContext::failure_steps(Phase phase) {
    report(phase);
    accept_drops();
    end_busy();
    progress_end();
}

// A failure flagged as happening before the work started is reported as Refused rather than
// Failed.
void ConversionContext::conclude(const Status& status) {
    switch (status.kind()) {
        case Status::Kind::Done: break;
        case Status::Kind::Failed: report_failure(status.text(), status.failed_before_start() ? Phase::Refused : Phase::Failed); break;
        case Status::Kind::Cancelled: cancel(); break;
    }
}

void ConversionContext::fail(const std::string& text) { report_failure(text, Phase::Failed); }

// The extra steps are taken out before they run, so each registration runs at most once, and a
// later failure in the same command finds none.
void ConversionContext::report_failure(const std::string& text, Phase phase) {
    view_.show_message(text, MessageKind::Failure, {});
    outcome_ = Outcome::Failed;
    failure_steps(phase);
    if (failure_extra_) std::exchange(failure_extra_, nullptr)();
}

void ConversionContext::fail_io(const File& file) { fail(io_error_text(file)); }

// Unlike report_failure, this shows no message and leaves the steps set by on_failure unrun.
void ConversionContext::cancel() {
    outcome_ = Outcome::Cancelled;
    failure_steps(Phase::Cancelled);
}

// The view's complete returns only after the user has closed the completion, so the busy animation
// stays until then.
void ConversionContext::finish(const std::string& done_message) {
    view_.complete(done_message);
    view_.end_busy();
}

// The order matters: File and Bytes are set after the completion is closed, and end_command then
// resets Percent from 100% to 0%.
void ConversionContext::report_done(const std::string& done, const std::string& file_pane, std::uint64_t bytes) {
    set_pane(Pane::Percent, "100%");
    set_pane(Pane::Status, done);
    finish(done);
    set_pane(Pane::File, file_pane);
    set_bytes(bytes);
    end_command();
}

// The outcome becomes Completed only after the Completed phase and the bar's removal have been
// reported.
void ConversionContext::end_command() {
    accept_drops();
    end_busy();
    set_pane(Pane::Percent, "0%");
    report(Phase::Completed);
    progress_end();
    outcome_ = Outcome::Completed;
}

}  // namespace redisc
