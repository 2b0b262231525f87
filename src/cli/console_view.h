// The command line's view of a conversion: messages and log lines printed,
// progress handed to the shared ProgressBoard, dialogs answered from the
// options (redisc's missing-file prompt from a terminal when there is one).
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cli/progress.h"
#include "commands/output_claims.h"
#include "frame/conversion_view.h"
#include "platform/stop_signal.h"

namespace redisc {

struct ConsoleOptions {
    int level = 9;
    int nc = 0;
    std::optional<std::string> output;         // the output the user named (for iso2iml: the IML)
    std::optional<std::string> output_folder;  // where outputs go instead of beside the input
    std::string iml_path;                      // the IML path text of Full Path
    bool quiet = false;                        // no progress line, no log lines
    bool force = false;                        // replace existing outputs
    bool log_is_result = false;  // the log lines are the command's answer: stdout, even when quiet
    unsigned threads = 0;        // worker threads for compression; 0: one per core
    bool threads_shown = false;  // the command (de)compresses on them, so its done text names them
    Engine engine = Engine::Zlib;
    bool json = false;                  // info, verify: one JSON object per input
    std::optional<std::string> against;  // verify: the image to compare with
    std::optional<std::string> dat;      // verify: the DAT to look inputs up in
    bool verify = false;                // converting commands: check the output before it takes its name
    bool delete_input = false;          // converting commands: remove the input once its output holds it
    bool edc_ecc = false;               // iso2bin: real EDC and ECC in the BIN's sectors
    OutputClaims* claims = nullptr;     // the run's outputs, shared by its inputs
    std::optional<std::string> target;  // convert: the format to write
    std::optional<std::string> preset;  // convert: the player whose preset picks it; check: the player (--for)
    bool only_needed = false;           // convert: leave what the player reads well as it is
    std::optional<std::uint32_t> hunk_bytes;  // CHD
    std::optional<std::string> codecs;        // CHD
    bool best = false;                        // CHD: the smallest file
    std::optional<std::string> parent;        // CHD: a child's parent
    bool split = false;                       // chd2bin: one BIN per track
    bool name_input = false;  // one of several inputs: texts that do not name the input get it in front
};

class ConsoleView : public ConversionView {
public:
    // `job` describes the input for the progress line; the view reports it on `board`.
    ConsoleView(std::string folder, std::string file, const ConsoleOptions& options, JobProgress job,
                ProgressBoard& board, std::FILE* out = stdout, std::FILE* err = stderr, std::FILE* in = stdin);
    ~ConsoleView() override;

    std::string folder_field() override { return folder_; }
    std::string file_field() override { return file_; }
    void set_pane(Pane pane, const std::string& text) override;
    void begin_busy() override {}
    void end_busy() override {}
    void progress_begin(std::int64_t total, ProgressStrip) override;
    void progress_step() override;
    void progress_fill(std::int64_t position) override;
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
    std::optional<std::string> ask_iml_save_path(const std::string& suggested_path) override;
    std::optional<std::string> output_override() override { return options_.output; }
    std::optional<std::string> output_folder() override { return options_.output_folder; }
    ReplaceAnswer confirm_replace(const std::string& path) override;
    std::optional<std::string> claim_output(const std::string& output, const std::string& input) override {
        return options_.claims ? options_.claims->claim(output, input) : std::nullopt;
    }
    std::optional<int> compression_level() override { return options_.level; }
    unsigned worker_threads() override { return options_.threads; }
    Engine compression_engine() override { return options_.engine; }
    std::optional<int> nc_option() override { return options_.nc; }
    void complete(const std::string& done_message) override;
    bool wants_json() override { return options_.json; }
    std::optional<std::string> verify_against() override { return options_.against; }
    std::optional<std::string> dat_path() override { return options_.dat; }
    bool verify_after_converting() override { return options_.verify; }
    bool removes_input() override { return options_.delete_input; }
    bool raw_edc_ecc() override { return options_.edc_ecc; }
    std::optional<std::string> convert_target() override { return options_.target; }
    std::optional<std::string> target_preset() override { return options_.preset; }
    bool only_needed() override { return options_.only_needed; }
    std::optional<std::uint32_t> hunk_bytes() override { return options_.hunk_bytes; }
    std::optional<std::string> chd_codecs() override { return options_.codecs; }
    bool chd_best() override { return options_.best; }
    std::optional<std::string> chd_parent() override { return options_.parent; }
    bool split_tracks() override { return options_.split; }

    // True when an existing output was not replaced (no --force).
    bool refused_replace() const { return refused_replace_; }
    // Writes the answer gathered so far (the log lines of a command whose
    // log is its result) in one piece, so answers of inputs run at once
    // never mix. False, with a message on the error stream, when standard
    // output refused it.
    bool write_answer();
    // True once an answer could not be written.
    bool answer_lost() const { return answer_lost_; }

private:
    void report_fraction();
    void stop_for_test_once();
    // `text` with the input in front when it is one of several and the text does not name it.
    std::string naming_input(const std::string& text) const;

    std::string folder_;
    std::string file_;
    ConsoleOptions options_;
    ProgressBoard& board_;
    int job_id_;
    std::FILE* out_;
    std::FILE* err_;
    std::FILE* in_;
    std::string iml_path_;
    std::string pending_folder_;
    // The bar's range and position; without a bar the percent pane stands in.
    std::int64_t bar_total_ = 0;
    std::int64_t bar_position_ = 0;
    bool bar_shown_ = false;
    bool refused_replace_ = false;
    bool stopped_for_test_ = false;
    std::string answer_;
    bool answer_lost_ = false;
};

}  // namespace redisc
