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
    // Lets the user's side answer input. False once the user asked to stop,
    // and from then on: the work then ends as cancelled.
    virtual bool pump_messages() = 0;
    // Whether a stop was asked, without asking again.
    virtual bool stop_requested() const = 0;
    // `done` of `total` units are through.
    virtual void set_percent(std::uint64_t done, std::uint64_t total) = 0;
    // A line of the command's log.
    virtual void log_line(const std::string& text) = 0;
};

}  // namespace redisc
