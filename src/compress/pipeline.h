// The unit loop of every compressing and decompressing command, in three
// roles:
//
//   read(j, job)          the command's thread, in unit order: files only
//   transform(job, w)     a worker: buffers into buffers, no file, no view,
//                         nothing shared but the worker's own codecs `w`
//   write(j, job)         the command's thread, in unit order: files and
//                         every view call of unit j, one unit at a time
//
// A job carries its own failure (left by read or transform) to its write,
// which reports it at the unit's turn; a write that returns anything but
// done ends the run with that status (a failure, or cancelled once
// pump_messages says so). So the view sees the same calls in the same order
// for any number of workers, and the output is the same bytes.
//
// With one worker every role runs on the calling thread, one unit at a
// time. With more, the units go in batches (so a thread hand-over is not
// paid per 2048-byte block) through a ring of batch slots: the command's
// thread reads ahead into free slots, the workers transform queued slots,
// and the command's thread writes the oldest slot once it is done. The ring
// bounds the memory in flight; the workers are joined before run_units
// returns, whatever the outcome.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "frame/status.h"

namespace redisc {

// How many units go in a batch and how many batches may be in flight.
struct UnitBatching {
    std::size_t units = 1;
    std::size_t window = 2;
};

// Batches of about 128 KiB of input, and a ring of up to four batches per
// worker that stays below `budget` bytes when a unit needs `per_unit` bytes
// of buffers (its input, output and stored form); with units so large that
// the budget holds fewer batches than workers, some workers wait.
inline UnitBatching batching_for(std::size_t workers, std::size_t unit_size, std::size_t per_unit,
                                 std::size_t budget = std::size_t{32} << 20) {
    UnitBatching b;
    b.units = std::max<std::size_t>(1, (std::size_t{128} << 10) / std::max<std::size_t>(unit_size, 1));
    const std::size_t batch_bytes = std::max<std::size_t>(b.units * per_unit, 1);
    b.window = std::max<std::size_t>(2, std::min(4 * workers, budget / batch_bytes));
    return b;
}

template <class Job, class Worker, class Read, class Transform, class Write>
Status run_units(std::uint64_t count, const std::vector<Worker*>& workers, UnitBatching batching, Read&& read,
                 Transform&& transform, Write&& write) {
    if (workers.size() <= 1 || count <= batching.units) {
        Job job;
        for (std::uint64_t j = 0; j < count; ++j) {
            read(j, job);
            transform(job, *workers.front());
            Status status = write(j, job);
            if (!status.ok()) return status;
        }
        return Status::done();
    }

    struct Slot {
        std::vector<Job> jobs;
        std::uint64_t first = 0;
        std::size_t n = 0;
        bool done = false;
    };
    std::vector<Slot> ring(std::max<std::size_t>(batching.window, 2));
    for (Slot& slot : ring) slot.jobs.resize(batching.units);
    std::mutex lock;
    std::condition_variable queued;   // workers wait here for a slot
    std::condition_variable finished;  // the command's thread waits here for the oldest slot
    std::deque<Slot*> queue;
    bool closing = false;

    // Joins the workers on every way out; a slot already taken is finished
    // first, the queued ones are dropped.
    struct Crew {
        std::vector<std::thread> threads;
        std::mutex& lock;
        std::condition_variable& queued;
        std::deque<Slot*>& queue;
        bool& closing;
        ~Crew() {
            {
                std::lock_guard<std::mutex> guard(lock);
                closing = true;
                queue.clear();
            }
            queued.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } crew{{}, lock, queued, queue, closing};
    for (Worker* worker : workers) {
        crew.threads.emplace_back([&, worker] {
            for (;;) {
                Slot* slot = nullptr;
                {
                    std::unique_lock<std::mutex> guard(lock);
                    queued.wait(guard, [&] { return closing || !queue.empty(); });
                    if (closing) return;
                    slot = queue.front();
                    queue.pop_front();
                }
                for (std::size_t k = 0; k < slot->n; ++k) transform(slot->jobs[k], *worker);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    slot->done = true;
                }
                finished.notify_one();
            }
        });
    }

    std::uint64_t next_read = 0;
    std::size_t oldest = 0;
    std::size_t in_flight = 0;
    while (in_flight != 0 || next_read < count) {
        // Read ahead into every free slot.
        while (in_flight < ring.size() && next_read < count) {
            Slot& slot = ring[(oldest + in_flight) % ring.size()];
            slot.first = next_read;
            slot.n = static_cast<std::size_t>(std::min<std::uint64_t>(batching.units, count - next_read));
            slot.done = false;
            for (std::size_t k = 0; k < slot.n; ++k) read(slot.first + k, slot.jobs[k]);
            next_read += slot.n;
            ++in_flight;
            {
                std::lock_guard<std::mutex> guard(lock);
                queue.push_back(&slot);
            }
            queued.notify_one();
        }
        Slot& slot = ring[oldest];
        {
            std::unique_lock<std::mutex> guard(lock);
            finished.wait(guard, [&] { return slot.done; });
        }
        for (std::size_t k = 0; k < slot.n; ++k) {
            Status status = write(slot.first + k, slot.jobs[k]);
            if (!status.ok()) return status;
        }
        oldest = (oldest + 1) % ring.size();
        --in_flight;
    }
    return Status::done();
}

}  // namespace redisc
