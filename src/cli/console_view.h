// The console front end's view: messages to stdout (failures to stderr), one
// progress line on a terminal, dialogs answered from the command line.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "frame/conversion_view.h"

namespace redisc {

struct ConsoleOptions {
    int level = 9;
    int nc = 0;
    std::optional<std::string> output;  // the output the user named (for iso2iml: the IML)
    std::string iml_path;               // the IML path text of Full Path
    bool quiet = false;                 // no progress line, no log lines
    bool force = false;                 // replace existing outputs
    bool log_is_result = false;         // the log lines are the command's answer: stdout, even when quiet
};

// Ctrl-C and SIGTERM ask the running command to stop: it unwinds, removing
// its unfinished output, and the program exits with 128 + the signal.
void install_stop_signals();
// The signal that asked to stop, or 0.
int stop_signal();

class ConsoleView : public ConversionView {
public:
    // `label` prefixes the progress line (the command and, for batches, the position).
    ConsoleView(std::string folder, std::string file, const ConsoleOptions& options, std::string label,
                std::FILE* out = stdout, std::FILE* err = stderr, std::FILE* in = stdin);
    ~ConsoleView() override;

    std::string folder_field() override { return folder_; }
    std::string file_field() override { return file_; }
    void set_enabled(ControlId, bool) override {}
    void set_pane(Pane pane, const std::string& text) override;
    void begin_busy() override {}
    void end_busy() override {}
    void progress_begin(std::int64_t, ProgressStrip) override {}
    void progress_step() override {}
    void progress_fill(std::int64_t) override {}
    void progress_end() override;
    bool pump_messages() override;
    void log_clear() override {}
    void log_line(const std::string& text) override;
    void show_message(const std::string& text, MessageKind kind, const std::string& caption) override;
    bool ask_ok_cancel(const std::string& text) override;
    void accept_drops() override {}
    std::string iml_path_text() override { return iml_path_; }
    void set_iml_path_text(const std::string& text) override { iml_path_ = text; }
    bool run_full_path() override;
    std::optional<std::string> ask_iml_save_path(const std::string& suggested_name) override;
    std::optional<std::string> output_override() override { return options_.output; }
    ReplaceAnswer confirm_replace(const std::string&) override {
        return options_.force ? ReplaceAnswer::Replace : ReplaceAnswer::Refuse;
    }
    std::optional<int> compression_level() override { return options_.level; }
    std::optional<int> nc_option() override { return options_.nc; }
    void complete(const std::string& done_message) override;

private:
    void draw_progress(bool force);
    void clear_progress();

    std::string folder_;
    std::string file_;
    ConsoleOptions options_;
    std::string label_;
    std::FILE* out_;
    std::FILE* err_;
    std::FILE* in_;
    bool show_progress_;
    bool line_drawn_ = false;
    std::string iml_path_;
    std::string pending_folder_;
    std::string status_, percent_, bytes_;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace redisc
