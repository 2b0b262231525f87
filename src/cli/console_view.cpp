#include "cli/console_view.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "frame/conversion_context.h"
#include "platform/fs_path.h"
#include "platform/native.h"
#include "platform/output_file.h"
#include "platform/path.h"

namespace redisc {

ConsoleView::ConsoleView(std::string folder, std::string file, const ConsoleOptions& options, JobProgress job,
                         ProgressBoard& board, std::FILE* out, std::FILE* err, std::FILE* in)
    : folder_(std::move(folder)),
      file_(std::move(file)),
      options_(options),
      board_(board),
      job_id_(board.add(std::move(job))),
      out_(out),
      err_(err),
      in_(in),
      iml_path_(options.iml_path) {}

ConsoleView::~ConsoleView() {
    write_answer();
    board_.remove(job_id_);
}

std::string ConsoleView::naming_input(const std::string& text) const {
    const std::string input = folder_ + file_;
    std::string named = text;
    if (options_.name_input && !file_.empty() && text.find(input) == std::string::npos) named = input + ": " + text;
    // The text may be several lines of ours; the names in it are one line
    // each, whatever they hold (an output's name is the input's title).
    for (const std::string& name : {input, folder_, file_title(file_)}) {
        const std::string shown = visible_text(name, false);
        if (name.empty() || shown == name) continue;
        for (std::size_t at = named.find(name); at != std::string::npos; at = named.find(name, at + shown.size()))
            named.replace(at, name.size(), shown);
    }
    return named;
}

bool ConsoleView::write_answer() {
    if (answer_.empty()) return true;
    answer_.pop_back();  // the last line end; print adds one
    const bool written = board_.print(out_, answer_);
    answer_.clear();
    if (!written) {
        answer_lost_ = true;
        board_.told_write_error(out_);
        board_.print(err_, "Error writing the answer for " + folder_ + file_ + " to standard output: " +
                               std::strerror(board_.write_error(out_)));
    }
    return written;
}

void ConsoleView::set_pane(Pane pane, const std::string& text) {
    // The percent pane speaks for commands that show no bar.
    if (pane != Pane::Percent || bar_shown_) return;
    const int percent = std::atoi(text.c_str());
    board_.update(job_id_, percent / 100.0);
}

void ConsoleView::progress_begin(std::int64_t total, ProgressStrip) {
    bar_shown_ = true;
    bar_total_ = total;
    bar_position_ = 0;
}

// A known point for the tests of killed runs: with REDISC_TEST_STOP_AT_FIRST_UNIT
// set, the process stops itself once the first unit is done, its outputs
// begun, and waits there for the test's signal.
void ConsoleView::stop_for_test_once() {
    if (stopped_for_test_) return;
    stopped_for_test_ = true;
    if (std::getenv("REDISC_TEST_STOP_AT_FIRST_UNIT") != nullptr) stop_self();
}

void ConsoleView::progress_step() {
    stop_for_test_once();
    ++bar_position_;
    report_fraction();
}

void ConsoleView::progress_fill(std::int64_t position) {
    if (position > 0) stop_for_test_once();
    bar_position_ = position;
    report_fraction();
}

void ConsoleView::report_fraction() {
    if (bar_total_ <= 0) return;
    board_.update(job_id_, static_cast<double>(bar_position_) / static_cast<double>(bar_total_));
}

void ConsoleView::progress_end() { bar_shown_ = false; }

bool ConsoleView::pump_messages() { return stop_signal() == 0; }

void ConsoleView::log_line(const std::string& text) {
    // One call is one line: a line end within it comes from a name and is shown as "\n".
    if (options_.log_is_result) {
        answer_ += visible_text(text, false) + "\n";
        return;
    }
    if (!options_.quiet) board_.print(err_, visible_text(text, false));
}

void ConsoleView::show_message(const std::string& text, MessageKind kind, const std::string&) {
    write_answer();
    board_.print(kind == MessageKind::Failure ? err_ : out_, naming_input(text));
}

bool ConsoleView::ask_ok_cancel(const std::string& text) {
    board_.print(err_, text);
    if (!is_terminal(in_)) {
        board_.print(err_, "(cancelled: no terminal to answer; give the folder with --iml-path)");
        return false;
    }
    std::fprintf(err_, "Type the game folder and press Enter, or press Enter alone to cancel: ");
    std::fflush(err_);
    char line[4096];
    if (!std::fgets(line, sizeof line, in_)) return false;
    std::string answer(line);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    if (answer.empty()) return false;
    pending_folder_ = answer;
    return true;
}

bool ConsoleView::run_full_path() {
    if (pending_folder_.empty()) return false;
    iml_path_ = pending_folder_;
    pending_folder_.clear();
    return true;
}

std::optional<std::string> ConsoleView::ask_iml_save_path(const std::string& suggested_path) {
    const std::string& path = suggested_path;
    std::error_code ec;
    // The window's save dialog asks before replacing; here --force says it.
    if (std::filesystem::exists(std::filesystem::symlink_status(fs_path(path), ec)) &&
        confirm_replace(path) != ReplaceAnswer::Replace) {
        board_.print(err_, refused_replace_text(path));
        return std::nullopt;
    }
    return path;
}

ReplaceAnswer ConsoleView::confirm_replace(const std::string&) {
    if (options_.force) return ReplaceAnswer::Replace;
    refused_replace_ = true;
    return ReplaceAnswer::Refuse;
}

void ConsoleView::complete(const std::string& done_message) {
    // Where the log lines are the answer, standard output carries them alone.
    if (options_.log_is_result) {
        if (write_answer() && !options_.quiet) board_.print(err_, naming_input(done_message));
        return;
    }
    // How the work was done, when the user chose other than the defaults.
    std::string how;
    if (options_.threads_shown && options_.threads != 0 && options_.threads != std::thread::hardware_concurrency())
        how = std::to_string(options_.threads) + (options_.threads == 1 ? " thread" : " threads");
    if (options_.engine == Engine::Libdeflate) how += std::string(how.empty() ? "" : ", ") + "libdeflate";
    board_.print(out_, naming_input(how.empty() ? done_message : done_message + " (" + how + ")"));
}

}  // namespace redisc
