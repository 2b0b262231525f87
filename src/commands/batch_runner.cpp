/*
 * Carries out a batch of inputs. run_job wraps one command run in a context that has the output
 * verifier installed and reduces it to a JobRun, and job_result maps that to a JobResult.
 * BatchRunner hands its items, in order, to worker threads that call the front end's run_input and
 * record each result and the tally. One mutex guards the items, results, next_, busy_, stop_,
 * ended_ and the tally; a worker releases it while its job runs, and wake_ rouses waiting workers
 * when items are added, a job ends, a stop is asked for or the run ends. remove_archives reads the
 * results after run().
 */
#include "commands/batch_runner.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "commands/command_table.h"
#include "commands/input_removal.h"
#include "formats/archive_images.h"
#include "platform/status.h"
#include "inspect/inspect.h"
#include "platform/archive.h"
#include "platform/fs_path.h"

namespace redisc {

void run_checked(const CommandEntry& command, ConversionContext& ctx) {
    // The verifier is installed before the command runs, so an output is already checked by the
    // time it is written and named.
    install_output_verifier(ctx);
    run_command(command, ctx);
}

JobRun run_job(const CommandEntry& command, ConversionView& view) {
    ConversionContext ctx(view);
    run_checked(command, ctx);
    // Outcome and judgement are read only after the command has returned, so they are the final
    // ones.
    return {ctx.outcome(), ctx.judgement()};
}

JobResult job_result(const JobRun& run) {
    switch (run.outcome) {
        case Outcome::Completed:
            // A completed run is split by its judgement: Fine or Flagged when the command judged
            // the input, and Converted when it gave no judgement (None falls out of the inner
            // switch).
            switch (run.judgement) {
                case Judgement::Fine: return JobResult::Fine;
                case Judgement::Flagged: return JobResult::Flagged;
                case Judgement::None: break;
            }
            return JobResult::Converted;
        case Outcome::Cancelled: return JobResult::Cancelled;
        // Failed, and a context still Running (the command returned without completing or
        // failing), both end as Failed.
        case Outcome::Failed:
        case Outcome::Running: break;
    }
    return JobResult::Failed;
}

void BatchTally::add(JobResult result) {
    switch (result) {
        case JobResult::Converted: ++converted; break;
        case JobResult::Failed: ++failed; break;
        case JobResult::Skipped: ++skipped; break;
        case JobResult::Cancelled: ++cancelled; break;
        case JobResult::Fine: ++fine; break;
        case JobResult::Flagged: ++flagged; break;
    }
}

BatchRunner::BatchRunner(Front& front, int jobs, std::function<bool()> stop_asked)
    : front_(front), jobs_(jobs), stop_asked_(std::move(stop_asked)) {}

std::optional<std::size_t> BatchRunner::add(const std::vector<BatchItem>& items) {
    {
        // Checked before claiming, so a run that has already ended registers none of these inputs
        // in the claims.
        std::lock_guard lock(mutex_);
        if (ended_) return std::nullopt;
    }
    // Every input still to come is an input of the run before any output
    // is claimed: no output may replace one.
    for (const BatchItem& item : items) claims_.add_input(item.input);
    std::lock_guard lock(mutex_);
    // A run that ended meanwhile has nobody left to take them.
    if (ended_) return std::nullopt;
    // New items take the indices after those already held: with 5 items present and 3 added, first
    // is 5 and they become 5, 6 and 7.
    const std::size_t first = items_.size();
    items_.insert(items_.end(), items.begin(), items.end());
    // An item that is never run reads as Failed through result(); tally() counts it as not_started
    // instead.
    results_.resize(items_.size(), JobResult::Failed);
    wake_.notify_all();
    return first;
}

void BatchRunner::request_stop() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
}

bool BatchRunner::stop_requested() const {
    {
        std::lock_guard lock(mutex_);
        if (stop_) return true;
    }
    // The callback is called outside the lock.
    return stop_asked_ && stop_asked_();
}

void BatchRunner::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Checked on every pass, so a stop keeps any further item from starting while the loop
        // still waits for the jobs at work.
        const bool stopping = stop_ || (stop_asked_ && stop_asked_());
        if (!stopping && next_ < items_.size()) {
            const std::size_t index = next_++;
            // A copy, because another thread's add may grow items_ and move its elements once the
            // lock is released.
            const BatchItem item = items_[index];
            // Counted before unlocking, so another worker cannot see nothing at work and end the
            // run while this job is still running.
            ++busy_;
            lock.unlock();
            JobResult result = JobResult::Failed;
            try {
                result = front_.run_input(index, item);
            } catch (...) {
                // Memory running out outside the command: this input fails, the run goes on.
                front_.input_broke(index, "Error: " + item.input + ": " + exception_text(std::current_exception()));
            }
            lock.lock();
            --busy_;
            results_[index] = result;
            tally_.add(result);
            wake_.notify_all();
            continue;
        }
        // Nothing to take and nothing at work: the run is over, and an input
        // added later belongs to another run.
        if (busy_ == 0) {
            ended_ = true;
            wake_.notify_all();
            return;
        }
        // An input added meanwhile, or the last at work ending, wakes this worker.
        wake_.wait(lock);
    }
}

void BatchRunner::run() {
    // With one job, or a count of zero or below, the calling thread does the work and no thread is
    // started.
    if (jobs_ <= 1) return work();
    std::vector<std::thread> pool;
    // Every thread runs the same loop and takes from the shared next_, so each item is taken by
    // exactly one worker.
    for (int t = 0; t < jobs_; ++t) pool.emplace_back([this] { work(); });
    for (std::thread& t : pool) t.join();
}

void BatchRunner::count_failure() {
    std::lock_guard lock(mutex_);
    tally_.add(JobResult::Failed);
}

BatchTally BatchRunner::tally() const {
    std::lock_guard lock(mutex_);
    BatchTally tally = tally_;
    // Items never taken: 10 items with next_ at 7 after a stop give 3.
    tally.not_started = static_cast<int>(items_.size() - next_);
    return tally;
}

JobResult BatchRunner::result(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return results_.at(index);
}

const BatchItem& BatchRunner::item(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return items_.at(index);
}

std::size_t BatchRunner::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void BatchRunner::remove_archives(const std::vector<std::string_view>& extensions,
                                  const std::function<void(const std::string& text, bool failure)>& line) {
    // After a stop nothing is removed, whatever was converted.
    if (stop_requested()) return;
    namespace fs = std::filesystem;
    // An archive named twice (g.zip, ./g.zip) is one archive, named as first given.
    struct Held {
        std::string archive;
        std::vector<std::string> images;  // verified in this run
    };
    std::map<std::string, Held> held;  // by the archive's own path
    for (std::size_t k = 0; k < items_.size(); ++k) {
        const std::optional<ArchivePath> inside = split_archive_path(items_[k].input);
        if (!inside) continue;
        std::error_code ec;
        const fs::path own = fs::canonical(fs_path(inside->archive), ec);
        // The canonical path is the key when it can be resolved; otherwise the archive text as
        // given is used.
        Held& h = held[ec ? inside->archive : path_text(own)];
        // The first spelling seen names the archive in every later listing and message.
        if (h.archive.empty()) h.archive = inside->archive;
        // Only converted images count, each named with the kept spelling so that it matches the
        // listing of the archive's images.
        if (results_[k] == JobResult::Converted) h.images.push_back(archive_entry_path(h.archive, inside->entry));
    }
    bool all_removed = true;
    for (const auto& [key, h] : held) {
        std::vector<std::string> images;
        std::string note, error;
        // The images the command reads in the archive are listed again and handed to
        // remove_archive_after with the converted ones; if the listing fails, that archive fails
        // with its error.
        const Status status = archive_images(h.archive, extensions, images, error)
                                  ? remove_archive_after(h.archive, images, h.images, note)
                                  : Status::failed("Error: " + error);
        if (!note.empty()) line(note, false);
        if (!status.ok()) {
            line(status.text(), true);
            all_removed = false;
        }
    }
    // One failure is counted for all archives that stayed, however many there were.
    if (!all_removed) count_failure();
}

}  // namespace redisc
