// The unit loop of every compressing and decompressing command, in three
// roles:
//
//   read(j, job)          the command's thread, in unit order: files only
//   transform(job, w)     buffers into buffers: no file, no view, nothing
//                         shared but the worker's own codecs `w`
//   write(j, job)         the command's thread, in unit order: files and
//                         every view call of unit j, one unit at a time
//
// A job carries its own failure (left by read or transform) to its write,
// which reports it at the unit's turn; a write that returns anything but
// done ends the run with that status (a failure, or cancelled once
// pump_messages says so).
//
// Each role runs on the calling thread here, one unit at a time. Spreading
// transforms over workers keeps these roles and this order: the command's
// thread reads ahead by a bounded window of jobs, the workers transform
// them, and the command's thread writes them back in unit order.
#pragma once

#include <cstdint>
#include <utility>

#include "frame/status.h"

namespace redisc {

template <class Job, class Worker, class Read, class Transform, class Write>
Status run_units(std::uint64_t count, Worker& worker, Read&& read, Transform&& transform, Write&& write) {
    Job job;
    for (std::uint64_t j = 0; j < count; ++j) {
        read(j, job);
        transform(job, worker);
        Status status = write(j, job);
        if (!status.ok()) return status;
    }
    return Status::done();
}

}  // namespace redisc
