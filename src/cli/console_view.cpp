#include "cli/console_view.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <system_error>

#include "frame/conversion_context.h"

namespace redisc {

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void on_stop_signal(int signal) { g_stop_signal = signal; }
}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // A second Ctrl-C ends the program at once, as a terminal user expects.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() { return g_stop_signal; }

ConsoleView::ConsoleView(std::string folder, std::string file, const ConsoleOptions& options, std::string label,
                         std::FILE* out, std::FILE* err, std::FILE* in)
    : folder_(std::move(folder)),
      file_(std::move(file)),
      options_(options),
      label_(std::move(label)),
      out_(out),
      err_(err),
      in_(in),
      show_progress_(!options.quiet && ::isatty(::fileno(err)) == 1),
      iml_path_(options.iml_path) {}

ConsoleView::~ConsoleView() { clear_progress(); }

void ConsoleView::set_pane(Pane pane, const std::string& text) {
    switch (pane) {
        case Pane::Status: status_ = text; break;
        case Pane::Percent: percent_ = text; break;
        case Pane::Bytes: bytes_ = text; break;
        case Pane::File: break;
    }
}

bool ConsoleView::pump_messages() {
    draw_progress(false);
    return stop_signal() == 0;
}

void ConsoleView::draw_progress(bool force) {
    if (!show_progress_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    std::fprintf(err_, "\r%s  %4s  %s  %s\x1b[K", label_.c_str(), percent_.c_str(), bytes_.c_str(), status_.c_str());
    std::fflush(err_);
    line_drawn_ = true;
}

void ConsoleView::clear_progress() {
    if (!line_drawn_) return;
    std::fprintf(err_, "\r\x1b[K");
    std::fflush(err_);
    line_drawn_ = false;
}

void ConsoleView::progress_end() { clear_progress(); }

void ConsoleView::log_line(const std::string& text) {
    if (options_.log_is_result) {
        clear_progress();
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
        return;
    }
    if (options_.quiet) return;
    clear_progress();
    std::fprintf(err_, "%s\n", text.c_str());
    std::fflush(err_);
}

void ConsoleView::show_message(const std::string& text, MessageKind kind, const std::string&) {
    clear_progress();
    std::FILE* stream = kind == MessageKind::Failure ? err_ : out_;
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

bool ConsoleView::ask_ok_cancel(const std::string& text) {
    clear_progress();
    std::fprintf(err_, "%s\n", text.c_str());
    if (::isatty(::fileno(in_)) != 1) {
        std::fprintf(err_, "(cancelled: no terminal to answer; give the folder with --iml-path)\n");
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

std::optional<std::string> ConsoleView::ask_iml_save_path(const std::string& suggested_name) {
    std::string path = options_.output ? *options_.output : folder_ + suggested_name;
    std::error_code ec;
    // The window's save dialog asks before replacing; here --force says it.
    if (!options_.force && std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        clear_progress();
        std::fprintf(err_, "%s\n", refused_replace_text(path).c_str());
        return std::nullopt;
    }
    return path;
}

void ConsoleView::complete(const std::string& done_message) {
    clear_progress();
    std::fprintf(out_, "%s\n", done_message.c_str());
    std::fflush(out_);
}

}  // namespace redisc
