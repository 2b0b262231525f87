// The one unit pipeline of every command that compresses, decompresses or
// decodes to compare: jobs come out in order, pulled by the command's thread,
// while worker threads transform the jobs ahead of it. Three roles:
//
//   read(j, job)          the command's thread, in job order: files only;
//                         false ends the reading after this job (a unit
//                         that could not be read carries its error on)
//   transform(job, w)     a worker: buffers into buffers, no file, no view,
//                         nothing shared but the worker's own state `w`
//   next()                the command's thread: the oldest job, transformed
//
// A job carries its own failure (left by read or transform) to the caller,
// which reports it at the job's turn; so the caller sees the same jobs in
// the same order for any number of workers, and the output is the same.
//
// With one worker (or none that could start) every role runs on the calling
// thread, one job at a time. With more, jobs go in batches (so a thread
// hand-over is not paid per 2048-byte block) through a ring of batch slots
// whose size the memory budget bounds, whatever the worker count. The
// workers are joined by the destructor, whatever the outcome. An exception
// in a transform (memory running out, a library's error) ends the jobs at
// that one: next() returns nullptr and failure() says what happened.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <pthread.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace redisc {

// A fresh T (its codecs) for each of `threads` workers, at least one.
template <class T>
std::vector<std::unique_ptr<T>> one_per_worker(unsigned threads) {
    std::vector<std::unique_ptr<T>> owned;
    for (unsigned i = std::max(1u, threads); i > 0; --i) owned.push_back(std::make_unique<T>());
    return owned;
}

// One codec per worker thread, as the unit loop takes them.
template <class T>
std::vector<T*> pointers_to(const std::vector<std::unique_ptr<T>>& owned) {
    std::vector<T*> out;
    for (const std::unique_ptr<T>& p : owned) out.push_back(p.get());
    return out;
}

// A worker thread with a small stack: workers only call codecs, whose state
// lives on the heap, and a default 8 MiB stack each would make many workers
// cost address space a memory limit counts. Joined by its destructor.
class WorkerThread {
public:
    template <class Body>
    explicit WorkerThread(Body body) : body_(std::make_unique<std::function<void()>>(std::move(body))) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) throw std::runtime_error("no thread attributes");
        pthread_attr_setstacksize(&attr, kStackSize);
        const int started = pthread_create(&thread_, &attr, &WorkerThread::enter, body_.get());
        pthread_attr_destroy(&attr);
        if (started != 0) throw std::runtime_error("the system gives no more threads");
    }
    ~WorkerThread() { pthread_join(thread_, nullptr); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    static constexpr std::size_t kStackSize = std::size_t{1} << 20;
    static void* enter(void* body) {
        (*static_cast<std::function<void()>*>(body))();
        return nullptr;
    }

    std::unique_ptr<std::function<void()>> body_;
    pthread_t thread_{};
};

// How many jobs go in a batch and how many batches may be in flight.
struct UnitBatching {
    std::size_t units = 1;
    std::size_t window = 2;
};

// The memory the jobs in flight may hold, at any worker count.
inline constexpr std::size_t kPipelineBudget = std::size_t{32} << 20;

// Batches of about 128 KiB of input, and a ring of up to four batches per
// worker that can run at once (no more than the cores: further workers add
// no speed, so they add no buffers) that stays within `budget` when a job
// needs `per_unit` bytes of buffers (its input, output and stored form);
// with jobs so large that the budget holds fewer batches than workers, some
// workers wait.
inline UnitBatching batching_for(std::size_t workers, std::size_t unit_size, std::size_t per_unit,
                                 std::size_t budget = kPipelineBudget) {
    UnitBatching b;
    b.units = std::max<std::size_t>(1, (std::size_t{128} << 10) / std::max<std::size_t>(unit_size, 1));
    const std::size_t batch_bytes = std::max<std::size_t>(b.units * per_unit, 1);
    const std::size_t running = std::min<std::size_t>(workers, std::max(1u, std::thread::hardware_concurrency()));
    b.window = std::max<std::size_t>(2, std::min(4 * running, budget / batch_bytes));
    return b;
}

template <class Job, class Worker>
class OrderedPipeline {
public:
    using Read = std::function<bool(std::uint64_t, Job&)>;
    using Transform = std::function<void(Job&, Worker&)>;

    // `subject` names the file the jobs come from, for failure texts;
    // `workers` holds at least one.
    OrderedPipeline(std::uint64_t count, const std::vector<Worker*>& workers, UnitBatching batching, Read read,
                    Transform transform, std::string subject)
        : count_(count),
          workers_(workers),
          read_(std::move(read)),
          transform_(std::move(transform)),
          subject_(std::move(subject)) {
        const bool threaded = workers_.size() > 1 && count > 1;
        units_ = threaded ? batching.units : 1;
        ring_.resize(threaded ? std::max<std::size_t>(batching.window, 2) : 1);
        for (Slot& slot : ring_) slot.jobs.resize(units_);
        if (!threaded) return;
        for (Worker* worker : workers_) {
            try {
                threads_.push_back(std::make_unique<WorkerThread>([this, worker] { work(*worker); }));
            } catch (...) {
                // The system gives no more threads (or no memory for one):
                // the ones that started do the work.
                break;
            }
        }
        if (threads_.empty()) {
            units_ = 1;
            ring_.resize(1);
        }
    }

    ~OrderedPipeline() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            closing_ = true;
            queue_.clear();
        }
        queued_.notify_all();
        threads_.clear();
    }

    OrderedPipeline(const OrderedPipeline&) = delete;
    OrderedPipeline& operator=(const OrderedPipeline&) = delete;

    // The next job in order, transformed, valid until the next call; nullptr
    // after the last one, or at a job whose transform threw (see failure()).
    Job* next() {
        if (!failure_.ok()) return nullptr;
        if (held_ == nullptr || taken_ == held_->n) {
            // The batch handed out is used up: give its slot back.
            if (held_ != nullptr) {
                oldest_ = (oldest_ + 1) % ring_.size();
                --in_flight_;
                held_ = nullptr;
            }
            fill();
            if (in_flight_ == 0) return nullptr;
            Slot& slot = ring_[oldest_];
            if (threads_.empty()) {
                transform_all(slot, *workers_.front());
            } else {
                std::unique_lock<std::mutex> guard(lock_);
                finished_.wait(guard, [&] { return slot.done; });
            }
            held_ = &slot;
            taken_ = 0;
        }
        // The jobs before a failed one still come out; then the failure,
        // put in words here, where memory may be had again.
        if (taken_ == held_->failed_at) {
            failure_ = Status::failed("Error: " + subject_ + ": " + exception_text(held_->error));
            return nullptr;
        }
        return &held_->jobs[taken_++];
    }

    // Reads ahead into free slots without waiting: for the time the calling
    // thread would otherwise only wait.
    void prefetch() {
        if (!threads_.empty()) fill();
    }

    // Done, or the failure of a transform that threw; checked once next()
    // returned nullptr.
    const Status& failure() const { return failure_; }

    // Worker threads that run (0: all on the calling thread).
    std::size_t threads() const { return threads_.size(); }

private:
    struct Slot {
        std::vector<Job> jobs;
        std::uint64_t first = 0;
        std::size_t n = 0;
        std::size_t failed_at = 0;  // the job whose transform threw; n when none did
        std::exception_ptr error;
        bool done = false;
    };

    void transform_all(Slot& slot, Worker& worker) {
        slot.failed_at = slot.n;
        for (std::size_t k = 0; k < slot.n; ++k) {
            try {
                transform_(slot.jobs[k], worker);
            } catch (...) {
                // Nothing is allocated here: memory may be what ran out.
                slot.failed_at = k;
                slot.error = std::current_exception();
                return;
            }
        }
    }

    void work(Worker& worker) {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> guard(lock_);
                queued_.wait(guard, [&] { return closing_ || !queue_.empty(); });
                if (closing_) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            transform_all(*slot, worker);
            {
                std::lock_guard<std::mutex> guard(lock_);
                slot->done = true;
            }
            finished_.notify_all();
        }
    }

    // Reads ahead into every free slot.
    void fill() {
        while (in_flight_ < ring_.size() && next_read_ < count_ && !ended_) {
            Slot& slot = ring_[(oldest_ + in_flight_) % ring_.size()];
            slot.first = next_read_;
            slot.n = static_cast<std::size_t>(std::min<std::uint64_t>(units_, count_ - next_read_));
            slot.error = nullptr;
            slot.done = false;
            for (std::size_t k = 0; k < slot.n; ++k) {
                if (!read_(slot.first + k, slot.jobs[k])) {
                    slot.n = k + 1;
                    ended_ = true;
                    break;
                }
            }
            next_read_ += slot.n;
            ++in_flight_;
            if (threads_.empty()) return;  // transformed when it is pulled
            {
                std::lock_guard<std::mutex> guard(lock_);
                queue_.push_back(&slot);
            }
            queued_.notify_one();
        }
    }

    std::uint64_t count_;
    std::vector<Worker*> workers_;
    Read read_;
    Transform transform_;
    std::string subject_;
    std::size_t units_ = 1;
    std::vector<Slot> ring_;

    std::uint64_t next_read_ = 0;
    bool ended_ = false;  // a read said no more
    std::size_t oldest_ = 0;
    std::size_t in_flight_ = 0;
    Slot* held_ = nullptr;  // the batch jobs are handed out from
    std::size_t taken_ = 0;
    Status failure_ = Status::done();

    std::vector<std::unique_ptr<WorkerThread>> threads_;
    std::mutex lock_;
    std::condition_variable queued_;    // workers wait here for a slot
    std::condition_variable finished_;  // the calling thread waits here for the oldest slot
    std::deque<Slot*> queue_;
    bool closing_ = false;
};

// Pulls every job through `write` in order: the loop of the (de)compressing
// commands. A write that returns anything but done ends the run with that
// status (a failure, or cancelled once a stop was asked for).
template <class Job, class Worker, class Read, class Transform, class Write>
Status run_units(std::uint64_t count, const std::vector<Worker*>& workers, UnitBatching batching, Read&& read,
                 Transform&& transform, Write&& write, const std::string& subject) {
    OrderedPipeline<Job, Worker> pipeline(
        count, workers, batching,
        [&read](std::uint64_t j, Job& job) {
            read(j, job);
            return true;
        },
        [&transform](Job& job, Worker& worker) { transform(job, worker); }, subject);
    std::uint64_t j = 0;
    while (Job* job = pipeline.next()) {
        Status status = write(j++, *job);
        if (!status.ok()) return status;
    }
    return pipeline.failure();
}

}  // namespace redisc
