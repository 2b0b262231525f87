// Whether the user of the command running on this thread asked it to stop,
// for waits below the command that can take long between its own checks
// (an archive's entry decompressed to reach or to spill it). The command
// installs the check for as long as it runs; a thread without one is never
// asked to stop.
#pragma once

#include <cstdint>
#include <functional>

namespace redisc {

class ScopedStopCheck {
public:
    explicit ScopedStopCheck(std::function<bool()> asked);
    ~ScopedStopCheck();
    ScopedStopCheck(const ScopedStopCheck&) = delete;
    ScopedStopCheck& operator=(const ScopedStopCheck&) = delete;

private:
    std::function<bool()> asked_;
    const ScopedStopCheck* outer_;
    // The check is asked at most every few milliseconds; once it said stop, it stays so.
    mutable std::int64_t last_ = 0;
    mutable bool stop_ = false;
    friend bool stop_asked();
};

// True once the check of this thread's command says the user asked to stop.
// Cheap enough to ask at every read: the check itself runs every 20 ms at most.
bool stop_asked();

}  // namespace redisc
