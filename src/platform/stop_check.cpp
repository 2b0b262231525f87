#include "platform/stop_check.h"

#include <utility>

namespace redisc {

namespace {
thread_local const ScopedStopCheck* current = nullptr;
}  // namespace

ScopedStopCheck::ScopedStopCheck(std::function<bool()> asked) : asked_(std::move(asked)), outer_(current) {
    current = this;
}

ScopedStopCheck::~ScopedStopCheck() { current = outer_; }

bool stop_asked() { return current != nullptr && current->asked_ && current->asked_(); }

}  // namespace redisc
