/*
 * Keeps a per-thread chain of stop checks, with the innermost one current, and limits how often
 * the current one is called.
 */
#include "platform/stop_check.h"

#include <chrono>
#include <utility>

namespace redisc {

namespace {
thread_local const ScopedStopCheck* current = nullptr;
}  // namespace

ScopedStopCheck::ScopedStopCheck(std::function<bool()> asked) : asked_(std::move(asked)), outer_(current) {
    current = this;
}

ScopedStopCheck::~ScopedStopCheck() { current = outer_; }

bool stop_asked() {
    if (current == nullptr || !current->asked_) return false;
    if (current->stop_) return true;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch()).count();
    // The callback runs at most once per 20 ms, and calls in between report no stop, since a stop
    // seen earlier has already returned above.
    if (now - current->last_ < 20) return false;
    current->last_ = now;
    current->stop_ = current->asked_();
    return current->stop_;
}

}  // namespace redisc
