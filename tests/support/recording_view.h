// A ConversionView that records every call and answers dialogs from a script,
// so a command runs without a window and its report order can be checked.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/command_controls.h"
#include "frame/conversion_view.h"

namespace redisc {

class RecordingView : public ConversionView {
public:
    RecordingView(std::string folder, std::string file);

    std::string folder_field() override;
    std::string file_field() override;
    void phase(std::string_view command, Phase phase) override;
    void set_pane(Pane pane, const std::string& text) override;
    void begin_busy() override;
    void end_busy() override;
    void progress_begin(std::int64_t total, ProgressStrip strip) override;
    void progress_step() override;
    void progress_fill(std::int64_t position) override;
    void progress_end() override;
    bool pump_messages() override;
    void log_clear() override;
    void log_line(const std::string& text) override;
    void show_message(const std::string& text, MessageKind kind, const std::string& caption) override;
    bool ask_ok_cancel(const std::string& text) override;
    void accept_drops() override;
    std::string iml_path_text() override;
    void set_iml_path_text(const std::string& text) override;
    bool run_full_path() override;
    std::optional<std::string> ask_iml_save_path(const std::string& suggested_path) override;
    ReplaceAnswer confirm_replace(const std::string& path) override;
    std::optional<int> compression_level() override;
    std::optional<int> nc_option() override;
    void complete(const std::string& done_message) override;
    bool wants_json() override { return json; }
    std::optional<std::string> verify_against() override { return against; }
    std::optional<std::string> dat_path() override { return dat; }
    bool verify_after_converting() override { return verify; }
    bool removes_input() override { return remove_input; }
    bool raw_edc_ecc() override { return edc_ecc; }

    // Every call in order, one short line each, e.g. "pane PERCENT 45%",
    // "phase Started", "progress_begin 10 189", "message Code 2011 ...".
    std::vector<std::string> calls;
    // The calls without the per-unit noise (panes BYTES and PERCENT, steps, pumps).
    std::vector<std::string> milestones() const;
    // Indices of the first call equal to `line`, or -1.
    int index_of(const std::string& line) const;

    // State as the window would show it: its controls follow the phases by
    // the window's own table.
    std::map<Control, bool> enabled;
    CommandControls controls;
    std::map<Pane, std::string> panes;
    std::vector<std::string> log;
    std::vector<std::string> messages;  // every message box text, in order
    std::string done_message;           // text of the last completion
    bool busy = false;
    bool bar_shown = false;
    std::int64_t bar_total = 0;
    std::int64_t bar_position = 0;
    int steps = 0;
    int pumps = 0;

    // Scripted answers.
    std::string folder;
    std::string file;
    std::string iml_path;
    std::deque<bool> ok_cancel_answers;           // empty: Cancel
    std::deque<std::string> full_path_answers;    // empty: cancelled
    std::optional<std::string> save_path;         // nothing: cancelled
    ReplaceAnswer replace_answer = ReplaceAnswer::Replace;
    std::optional<int> quit_after_pumps;          // the user quits at this pump
    std::optional<int> level = 9;
    std::optional<int> nc = 0;
    bool json = false;
    std::optional<std::string> against;
    std::optional<std::string> dat;
    bool verify = false;
    bool remove_input = false;
    bool edc_ecc = false;

    bool enabled_state(Control id) const;
};

const char* pane_name(Pane pane);

}  // namespace redisc
