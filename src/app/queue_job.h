// The queue's work without its window: which files a list of paths stands
// for, what each becomes under the queue's one target, and one file
// converted by convert on the calling thread (a worker of the queue) through
// a view that never waits on the window, save for a question the user must
// answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/batch_runner.h"
#include "commands/output_claims.h"
#include "frame/conversion_view.h"

namespace redisc {

struct FormatRow;

// The queue's one target: a format convert writes, or a player's preset.
struct QueueTarget {
    std::string format;  // "cso", as --to takes it; empty for a preset
    std::string preset;  // "pcsx2", as --for takes it; empty for a format

    // How the settings keep it: "cso" or "for:pcsx2".
    std::string key() const;
    static std::optional<QueueTarget> from_key(std::string_view key);
    bool operator==(const QueueTarget&) const = default;
};

// Every target the queue offers: the formats convert writes, then the presets.
std::vector<QueueTarget> queue_targets();
// "CSO", or "pcsx2: PCSX2 on a desktop".
std::string target_caption(const QueueTarget& target);
// The format `input` becomes: a preset writes a raw CD image (cue sheet or
// BIN) otherwise than a DVD or UMD image. Null for a target we do not know.
const FormatRow* output_format(const std::string& input, const QueueTarget& target);

// What a list of dropped or named paths stands for: each file that is a disc
// image by its extension, and every such file in a folder and its subfolders.
// A BIN that a listed cue sheet reads is left to the cue sheet.
struct QueueInputs {
    std::vector<std::string> files;      // absolute paths, in the order given (a folder's in name order)
    std::vector<std::string> left_out;   // "path: why", for the user
};
QueueInputs queue_inputs(const std::vector<std::string>& paths);

// The kind of an input by the format rows ("CSO"; "BIN/CUE" for a cue sheet),
// and the bytes the image holds (a cue sheet's: its BINs').
std::string input_kind(const std::string& path);
std::uint64_t input_bytes(const std::string& path);

enum class ExistingOutput { Ask, Skip, Replace };

// The options of one run of the queue, the same for each of its files.
struct QueueOptions {
    QueueTarget target{"iso", {}};
    std::optional<std::string> output_folder;  // with its trailing separator; nothing: beside each input
    int level = 9;
    Engine engine = Engine::Zlib;
    bool verify = false;
    ExistingOutput existing = ExistingOutput::Ask;
    unsigned threads = 0;  // worker threads of each file; 0: one per core
};

// Where one file's work stands, written by its worker and read by the window.
class QueueProgress {
public:
    // 0 to 1 of the current pass; the pass restarts when the work's phase
    // (converting, verifying) changes.
    double fraction() const;
    std::chrono::steady_clock::time_point phase_started() const;
    std::string phase() const;

    void begin_bar(std::int64_t total);
    void set_position(std::int64_t position);
    void step();
    void set_percent(int percent);
    void set_phase(const std::string& text);

private:
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> position_{0};
    std::atomic<int> percent_{0};
    mutable std::mutex mutex_;
    std::string phase_;
    std::chrono::steady_clock::time_point phase_started_ = std::chrono::steady_clock::now();
};

enum class RowState { Waiting, Running, Done, Failed, Skipped };

struct QueueResult {
    RowState state = RowState::Failed;
    std::string text;             // the failure, or why the file was skipped or left waiting
    std::string output;           // the file written
    std::uint64_t output_bytes = 0;
    std::vector<std::string> notes;  // the command's log lines and messages
};

// What the files of one run share: the batch runner (Stop, the outputs
// claimed so far), the options, and the replace question, which goes to the
// window's thread and back. As the runner's front it runs each file on a
// worker and hands its progress and its result to the window's hooks.
class QueueRun : public BatchRunner::Front {
public:
    QueueRun(QueueOptions options, int jobs);

    // Set before run(); each is called on a worker. post_question shows the
    // question for `id` on the window's thread, which answers it through
    // answer(); `started` hands over the progress of file `index` of the
    // run as it starts, `finished` its result.
    std::function<void(int id, const std::string& path)> post_question;
    std::function<void(std::size_t index, std::shared_ptr<QueueProgress> progress)> started;
    std::function<void(std::size_t index, QueueResult result)> finished;

    // The run: its files join it by add(), and run() converts them.
    BatchRunner& runner() { return runner_; }
    const QueueOptions& options() const { return options_; }

    void request_stop();
    bool stop_requested() const { return runner_.stop_requested(); }

    // On a worker: asks whether `path` may be replaced, one question at a
    // time, and waits for the answer; No once Stop was asked for.
    bool ask_replace(const std::string& path);
    void answer(int id, bool yes);

    // The outputs of the run and the files its inputs read (OutputClaims).
    OutputClaims& claims() { return runner_.claims(); }

    JobResult run_input(std::size_t index, const BatchItem& item) override;
    void input_broke(std::size_t index, const std::string& text) override;

private:
    const QueueOptions options_;
    BatchRunner runner_;
    std::mutex question_turn_;
    std::mutex mutex_;
    std::condition_variable answered_;
    int next_id_ = 0;
    std::map<int, bool> answers_;
};

// Converts `input` as `convert --to FORMAT` or `convert --for PLAYER` does on
// the command line, on the calling thread. Stop leaves it waiting, its
// unfinished output removed.
QueueResult run_queue_job(const std::string& input, const QueueOptions& options, QueueRun& run,
                          QueueProgress& progress);

}  // namespace redisc
