// The per-command frame: input names, BaseName, and the reporting operations a
// command runs through. It owns no window; it only calls its ConversionView.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/conversion_view.h"
#include "platform/status.h"
#include "platform/work_progress.h"

namespace redisc {

class File;
class OutputFile;
class ConversionContext;

enum class Outcome { Running, Completed, Failed, Cancelled };
// What a command that judges its input found of it (check, and convert
// --only-needed before it converts): fine as it is, or not. A judgement is
// a completed command's answer, never a failure.
enum class Judgement { None, Fine, Flagged };

// "%d%%" of done * 100 / total; a total of 0 reads as complete.
std::string percent_text(std::uint64_t done, std::uint64_t total);
// "%s bytes" with the count in decimal.
std::string bytes_text(std::uint64_t count);
// BaseName: the file name cut at its first '.' within its first 30 characters.
std::string derive_base_name(const std::string& source_file);

// What a converting command's output must hold: the input's content, save
// for the differences the command makes on purpose.
struct OutputCheck {
    std::string input_path;   // the file converted
    std::string output_path;  // where the output's bytes are now (its temporary name)
    std::string shown_path;   // the output's final name, for messages
    // iso2bin: this many zero bytes complete the input's partial last sector.
    std::uint32_t padded_bytes = 0;
    // iso2bin's postgap: this many zero sectors follow the input's content,
    // and the volume size of the primary descriptor reads `volume_sectors`.
    std::uint64_t added_zero_sectors = 0;
    std::optional<std::uint32_t> volume_sectors;
    // A CD CHD made of a cue sheet's tracks (or a bare BIN's one): compared
    // track by track as their BINs hold them, every byte of each frame,
    // rather than as the data track's 2048-byte sectors.
    bool disc_frames = false;
};

// What a check of an output found. `whole_input` says that it compared
// every byte the input holds (an image's whole content, every frame of a
// cue sheet's files), not a part of it (the user data of a raw CD image's
// data track): only then does the output stand for the input.
struct OutputVerdict {
    Status status;
    bool whole_input = false;
};

// Decodes an output in one streaming pass and compares it with the input's
// content: Done when they agree, Failed naming the first differing sector,
// Cancelled when the user quit. Installed by a front end (the frame does not
// read images itself).
using OutputVerifier = std::function<OutputVerdict(ConversionContext&, const OutputCheck&)>;

// An output that verify_output found to hold its input.
struct VerifiedOutput {
    std::string input_path;
    std::string output_path;  // its final name
    bool whole_input = false;
};

// The long work below the commands reports through it (WorkProgress).
class ConversionContext final : public WorkProgress {
public:
    explicit ConversionContext(ConversionView& view);
    ConversionContext(const ConversionContext&) = delete;
    ConversionContext& operator=(const ConversionContext&) = delete;

    void read_source();
    void base_name();

    const std::string& source_folder() const { return source_folder_; }
    const std::string& source_file() const { return source_file_; }
    const std::string& input_path() const { return input_path_; }
    const std::string& base() const { return base_name_; }

    // The name of the running command ("iso2cso"), which its phases carry.
    void set_command(std::string_view name) { command_ = name; }
    const std::string& command() const { return command_; }
    // Tells the view the command reached `phase`. The end phases are
    // reported by conclude, fail, cancel and end_command.
    void report(Phase phase);


    void set_pane(Pane pane, const std::string& text);
    void set_percent(std::uint64_t done, std::uint64_t total) override;
    void set_bytes(std::uint64_t count);
    void begin_busy();
    void end_busy();
    void progress_begin(std::int64_t total, ProgressStrip strip);
    void progress_step();
    void progress_fill(std::int64_t position);
    void progress_end();  // does nothing when no bar is shown
    // Whether the user asked to stop, asked of the view now (the window
    // repaints and answers input meanwhile). True from then on for the rest
    // of the command: the body then returns Status::cancelled() and the
    // command unwinds through the failure path.
    bool stop_requested() override;
    bool stopped() const override { return stop_requested_; }
    void log_clear();
    void log_line(const std::string& text) override;
    void show_message(const std::string& text, MessageKind kind = MessageKind::Info,
                      const std::string& caption = {});
    bool ask_ok_cancel(const std::string& text);
    void accept_drops();

    // The path of the command's output: `prefix`, the input's file title and
    // `extension` ("new-", ".iso"), beside the input or in the folder the user
    // chose for outputs; or the file the user named. Every command that
    // creates a file names its output here.
    std::string output_path(std::string_view prefix, std::string_view extension);

    // Before an output is created: refused when it is the input itself, one
    // of the files the input stands for (set_input_files), or the output of
    // another input of this run; then, unless the caller asks itself later,
    // may_replace.
    Status claim_output(const std::string& path, bool ask_replace = true);
    // The files the input stands for beyond itself (a cue sheet's BINs), set
    // before the command runs when they are to be removed after it.
    void set_input_files(std::vector<std::string> files) { input_files_ = std::move(files); }

    // Before an output is created: Done when `path` holds no file or the user
    // agreed to replace it, Cancelled when the user said No, Failed with
    // refused_replace_text when the front end replaces nothing unasked.
    Status may_replace(const std::string& path);

    std::string iml_path_mode();
    std::optional<int> compression_level();
    std::optional<int> nc_option();
    // The view's worker threads, one per core when it leaves the choice (0).
    unsigned worker_threads();
    Engine compression_engine();

    void set_output_verifier(OutputVerifier verifier) { verifier_ = std::move(verifier); }
    // Called by a converting command once its output is written and before it
    // is committed: when the user asked for it (the view's
    // verify_after_converting), decodes the output and compares it with the
    // input's content. Done when nothing was asked or they agree; a failure
    // or cancel is the command's to return, and the output is then discarded.
    Status verify_output(const std::string& input_path, const OutputFile& output, OutputCheck check = {});
    // The outputs verify_output found to hold their input, in order.
    const std::vector<VerifiedOutput>& verified_outputs() const { return verified_; }
    // Every output this command claimed (claim_output), in order.
    const std::vector<std::string>& claimed_outputs() const { return claimed_; }

    // Ends the command by its body's status: nothing more for Done, the
    // failure path with the status's text for Failed, the failure path without
    // a message for Cancelled. The one place a command's failure is reported.
    void conclude(const Status& status);
    // Steps a command adds to its failure path, run after the common ones
    // (emptying the log, giving an option list back); not run on a cancel.
    // Replaces earlier steps.
    void on_failure(std::function<void()> steps) { failure_extra_ = std::move(steps); }

    // The failure path: the message, the Failed phase, drops accepted,
    // busy animation hidden and the bar removed, then the command's own steps.
    // The body's files are closed as it returns (partial outputs are the
    // output files' business, never the frame's).
    void fail(const std::string& text);
    // fail() with "Error reading <path>: <reason>" or "Error writing ...",
    // taken from the file's sticky error.
    void fail_io(const File& file);
    // The failure path without a message, for a command the user cancelled.
    void cancel();

    void finish(const std::string& done_message);
    // The end of a completed command: drops accepted, the busy animation
    // hidden, PERCENT 0%, the Completed phase, the bar removed.
    void end_command();
    // The end of a converting command whose output is in place: PERCENT
    // full, the done text in STATUS and in the completion, the output in
    // FILE and its size in BYTES, then end_command.
    void report_done(const std::string& done, const std::string& file_pane, std::uint64_t bytes);

    Outcome outcome() const { return outcome_; }
    // For commands whose end is a verdict rather than finish/end_command.
    void set_outcome(Outcome outcome) { outcome_ = outcome; }
    Judgement judgement() const { return judgement_; }
    void set_judgement(Judgement judgement) { judgement_ = judgement; }
    bool progress_active() const { return progress_active_; }
    // The total of the bar shown last.
    std::int64_t progress_total() const { return progress_total_; }
    ConversionView& view() { return view_; }

private:
    void failure_steps(Phase phase);
    void report_failure(const std::string& text, Phase phase);

    ConversionView& view_;
    std::string command_;
    std::string source_folder_;
    std::string source_file_;
    std::string input_path_;
    std::string base_name_;
    bool progress_active_ = false;
    std::int64_t progress_total_ = 0;
    bool stop_requested_ = false;
    Outcome outcome_ = Outcome::Running;
    Judgement judgement_ = Judgement::None;
    std::function<void()> failure_extra_;
    OutputVerifier verifier_;
    std::vector<VerifiedOutput> verified_;
    std::vector<std::string> claimed_;
    std::vector<std::string> input_files_;
};

// Text of an existing output the command line does not replace unasked.
std::string refused_replace_text(const std::string& output_path);
// Text of a refused output that would replace the command's own input.
std::string output_is_input_text(const std::string& output_path);
// Text of a refused output that would replace a file the input stands for.
std::string output_is_input_file_text(const std::string& output_path, const std::string& input_path);
// Text of an output that another input of the same run writes already.
std::string output_claimed_text(const std::string& output_path, const std::string& first_input);
// Text of an output that would replace a file another input of the same run reads.
std::string output_is_run_input_text(const std::string& output_path, const std::string& other_input);

}  // namespace redisc
