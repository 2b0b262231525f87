/*
 * A ConversionView for tests: each override adds one short line to `calls` and copies its effect
 * into public fields. Those fields are panes, log, messages, the progress bar, the busy flag and
 * the enabled state of the controls. Dialogs and options return answers that the test has put in
 * fields beforehand, some of them queues that each call consumes in order. Tests then check the
 * recorded order through milestones and index_of.
 */
#include "support/recording_view.h"

#include "platform/path.h"

#include <algorithm>

namespace redisc {

// Gives the word that follows "pane " in `calls`; milestones matches on its prefix.
const char* pane_name(Pane pane) {
    switch (pane) {
        case Pane::File: return "FILE";
        case Pane::Bytes: return "BYTES";
        case Pane::Status: return "STATUS";
        case Pane::Percent: return "PERCENT";
    }
    return "?";
}

RecordingView::RecordingView(std::string folder_text, std::string file_text)
    : folder(std::move(folder_text)), file(std::move(file_text)) {
    // Resting: browse and the option controls enabled, the ten commands disabled.
    for (Control id : {Control::Browse, Control::Exit, Control::FullPath, Control::RelativePath,
                         Control::CompressionLevel, Control::NcOption, Control::SoundList})
        enabled[id] = true;
    // Runs after the loop that enables controls, so a command button that is also in that list
    // ends up disabled.
    for (Control id : kCommandButtons) enabled[id] = false;
}

std::string RecordingView::folder_field() {
    calls.push_back("read folder");
    return folder;
}

std::string RecordingView::file_field() {
    calls.push_back("read file");
    return file;
}

void RecordingView::phase(std::string_view command, Phase phase) {
    calls.push_back(std::string("phase ") + phase_name(phase));
    // Only the controls that the table returns for this command and phase change; every other
    // control keeps its state.
    for (const ControlChange& change : controls.enter(command, phase)) enabled[change.control] = change.enabled;
}

void RecordingView::set_pane(Pane pane, const std::string& text) {
    calls.push_back(std::string("pane ") + pane_name(pane) + " " + text);
    panes[pane] = text;
}

void RecordingView::begin_busy() {
    calls.push_back("begin_busy");
    busy = true;
}

void RecordingView::end_busy() {
    calls.push_back("end_busy");
    busy = false;
}

void RecordingView::progress_begin(std::int64_t total, ProgressStrip strip) {
    static const char* const kStrips[] = {"blue", "green", "violet", "pink"};
    // Indexed by the strip's enum value, so this array must follow ProgressStrip's order.
    calls.push_back("progress_begin " + std::to_string(total) + " " + kStrips[static_cast<int>(strip)]);
    bar_shown = true;
    bar_total = total;
    bar_position = 0;
}

void RecordingView::progress_step() {
    calls.push_back("step");
    ++steps;
    // Capped at the total: three steps with a total of 2 leave the position at 2.
    bar_position = std::min(bar_position + 1, bar_total);
}

void RecordingView::progress_fill(std::int64_t position) {
    calls.push_back("progress_fill " + std::to_string(position));
    // A fill of 15 with a total of 10 gives 10, and a fill of -3 gives 0.
    bar_position = std::clamp<std::int64_t>(position, 0, bar_total);
}

void RecordingView::progress_end() {
    calls.push_back("progress_end");
    bar_shown = false;
}

bool RecordingView::pump_messages() {
    calls.push_back("pump");
    ++pumps;
    // With quit_after_pumps set to 3, pumps 1 and 2 return true, and the third and every later
    // pump return false.
    return !(quit_after_pumps && pumps >= *quit_after_pumps);
}

void RecordingView::log_clear() {
    calls.push_back("log_clear");
    log.clear();
}

void RecordingView::log_line(const std::string& text) {
    calls.push_back("log " + text);
    log.push_back(text);
}

void RecordingView::show_message(const std::string& text, MessageKind kind, const std::string& caption) {
    // The caption is not recorded; only the Failure kind is told apart from the others.
    calls.push_back((kind == MessageKind::Failure ? "failure " : "message ") + text);
    messages.push_back(text);
}

ReplaceAnswer RecordingView::confirm_replace(const std::string& path) {
    calls.push_back("replace? " + path);
    return replace_answer;
}

bool RecordingView::ask_ok_cancel(const std::string& text) {
    calls.push_back("ask " + text);
    messages.push_back(text);
    // An empty queue answers Cancel.
    if (ok_cancel_answers.empty()) return false;
    bool answer = ok_cancel_answers.front();
    ok_cancel_answers.pop_front();
    return answer;
}

void RecordingView::accept_drops() { calls.push_back("accept_drops"); }

std::string RecordingView::iml_path_text() {
    calls.push_back("read iml path");
    return iml_path;
}

void RecordingView::set_iml_path_text(const std::string& text) {
    calls.push_back("set iml path " + text);
    iml_path = text;
}

bool RecordingView::run_full_path() {
    calls.push_back("full_path");
    if (full_path_answers.empty()) return false;
    // Each answer replaces iml_path. Once the queue is empty the call returns false and leaves
    // iml_path as it was.
    iml_path = full_path_answers.front();
    full_path_answers.pop_front();
    return true;
}

std::optional<std::string> RecordingView::ask_iml_save_path(const std::string& suggested_path) {
    // Only the file name is recorded, so the line does not depend on the test's temporary folder.
    calls.push_back("save_dialog " + file_name(suggested_path));
    return save_path;
}

// These two option reads add nothing to `calls`.
std::optional<int> RecordingView::compression_level() { return level; }
std::optional<int> RecordingView::nc_option() { return nc; }

void RecordingView::complete(const std::string& message) {
    calls.push_back("complete " + message);
    done_message = message;
    // Completions also go into `messages`, alongside the message boxes.
    messages.push_back(message);
}

std::vector<std::string> RecordingView::milestones() const {
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        // rfind(prefix, 0) == 0 tests for a prefix, so every BYTES and PERCENT pane update is
        // dropped.
        if (call == "step" || call == "pump" || call.rfind("pane BYTES", 0) == 0 ||
            call.rfind("pane PERCENT", 0) == 0)
            continue;
        out.push_back(call);
    }
    return out;
}

int RecordingView::index_of(const std::string& line) const {
    auto it = std::find(calls.begin(), calls.end(), line);
    // Only the first matching call counts, so a repeated line gives its earliest index.
    return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

bool RecordingView::enabled_state(Control id) const {
    auto it = enabled.find(id);
    // A control that was never set reads as disabled.
    return it != enabled.end() && it->second;
}

}  // namespace redisc
