// One run of a command over many inputs, the command line's batch and the
// window's queue alike: a pool of jobs takes the inputs in their order, each
// input's output is checked before it takes its name, no two inputs write
// one output nor does an output replace a file an input of the run stands
// for, what became of each input is tallied, and an archive whose images
// were removed goes once every image in it came back from the outputs. The
// front ends differ only in their view of a job and in the thread they wait on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/batch.h"
#include "commands/output_claims.h"
#include "frame/conversion_context.h"

namespace redisc {

struct CommandEntry;

// Runs `command` over `ctx` as each front end runs it: when the view asks
// for a check, the output is decoded and compared with its input before it
// takes its name.
void run_checked(const CommandEntry& command, ConversionContext& ctx);

// A context over `view`, run_checked, and how the command ended.
struct JobRun {
    Outcome outcome = Outcome::Running;
    Judgement judgement = Judgement::None;
};
JobRun run_job(const CommandEntry& command, ConversionView& view);

// What became of one input. Fine and Flagged: a judged input (check, and
// convert --only-needed's inputs left as they are), not ok being an answer
// rather than a failure.
enum class JobResult { Converted, Failed, Skipped, Cancelled, Fine, Flagged };

// The result of a command that ended as `run`: a completed one converted, or
// judged; a failure or a cancel as itself; one that returned without
// completing or failing did not do its work, and failed.
JobResult job_result(const JobRun& run);

struct BatchTally {
    int converted = 0;
    int failed = 0;
    int skipped = 0;
    int cancelled = 0;
    int fine = 0;
    int flagged = 0;
    int not_started = 0;  // stopped before their turn came

    void add(JobResult result);
};

class BatchRunner {
public:
    // The front end's part of a run.
    class Front {
    public:
        virtual ~Front() = default;
        // On a worker: runs input `index` (its view and its texts, run_job
        // for the command) and says what became of it.
        virtual JobResult run_input(std::size_t index, const BatchItem& item) = 0;
        // On a worker: input `index` ended outside its command (memory
        // running out); it failed, `text` saying why.
        virtual void input_broke(std::size_t index, const std::string& text) = 0;
    };

    // `jobs` inputs at once; `stop_asked`, when given, stops the run as
    // request_stop() does (a signal, which cannot call it).
    BatchRunner(Front& front, int jobs, std::function<bool()> stop_asked = {});
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Any thread: the items join the run after those added before, each an
    // input of the run (no output may replace it) before any of them is
    // taken. The index of the first; nothing once the run has ended.
    std::optional<std::size_t> add(const std::vector<BatchItem>& items);

    // Takes the inputs until none is left and none runs, or a stop was
    // asked for and the inputs at work have ended: `jobs` threads of its
    // own, or the calling thread for one job. Once.
    void run();

    // Any thread: no further input starts; the command at work sees the stop
    // through its view, which asks stop_requested().
    void request_stop();
    bool stop_requested() const;

    // The outputs claimed so far and the files the inputs stand for.
    OutputClaims& claims() { return claims_; }

    // An input that failed before it could run (a name that stands for nothing).
    void count_failure();
    // After run(): what became of the inputs, and of each.
    BatchTally tally() const;
    JobResult result(std::size_t index) const;
    const BatchItem& item(std::size_t index) const;
    std::size_t size() const;

    // After run(), for inputs removed once converted: each archive read
    // from goes once every image in it that the command reads (by
    // `extensions`) was converted and verified in the run; `line` gets what
    // became of each (`failure` when it could not be removed: the tally
    // counts one failure for them all). Nothing once a stop was asked for.
    void remove_archives(const std::vector<std::string_view>& extensions,
                         const std::function<void(const std::string& text, bool failure)>& line);

private:
    void work();

    Front& front_;
    int jobs_;
    std::function<bool()> stop_asked_;
    OutputClaims claims_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<BatchItem> items_;
    std::vector<JobResult> results_;
    std::size_t next_ = 0;  // the first input not taken
    int busy_ = 0;          // inputs at work
    bool ended_ = false;
    bool stop_ = false;
    BatchTally tally_;
};

}  // namespace redisc
