// What long work below the commands (the ISO walk, the NC analysis) tells of
// its progress and asks of its user, without knowing the window or the
// console: the running command answers through its own context.
#pragma once

#include <cstdint>
#include <string>

namespace redisc {

class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    // Whether the user asked to stop, asked now (the user's side answers
    // input meanwhile). True from then on: the work then ends as cancelled.
    virtual bool stop_requested() = 0;
    // Whether a stop was asked for already, without asking again.
    virtual bool stopped() const = 0;
    // `done` of `total` units are through.
    virtual void set_percent(std::uint64_t done, std::uint64_t total) = 0;
    // A line of the command's log.
    virtual void log_line(const std::string& text) = 0;
};

}  // namespace redisc
