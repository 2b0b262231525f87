#include "app/off_thread.h"

#include <QMetaObject>
#include <mutex>

#include "platform/stop_check.h"

namespace redisc {

namespace {
std::mutex g_hook_mutex;
std::function<void()> g_start_hook;
}  // namespace

void OffThread::set_start_hook(std::function<void()> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_start_hook = std::move(hook);
}

OffThread::~OffThread() {
    cancel();
    for (Task& task : tasks_)
        if (task.thread.joinable()) task.thread.join();
}

void OffThread::run(std::function<Then()> work) {
    join_ended();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ++pending_;
    std::thread thread([this, cancelled, ended, work = std::move(work)] {
        Then then;
        {
            // A listing asks this at every read of the archive's file.
            ScopedStopCheck stop([cancelled] { return cancelled->load(); });
            std::function<void()> hook;
            {
                std::lock_guard lock(g_hook_mutex);
                hook = g_start_hook;
            }
            if (hook) hook();
            try {
                then = work();
            } catch (...) {
                // Memory running out while listing: the work hands back nothing.
            }
        }
        // Posted before the thread is marked ended: the receiver, alive until
        // this object joins the thread, takes the event or drops it with itself.
        QMetaObject::invokeMethod(
            receiver_,
            [this, cancelled, then = std::move(then)] {
                --pending_;
                if (!cancelled->load() && then) then();
            },
            Qt::QueuedConnection);
        ended->store(true);
    });
    tasks_.push_back({std::move(thread), std::move(cancelled), std::move(ended)});
}

void OffThread::cancel() {
    for (Task& task : tasks_) task.cancelled->store(true);
}

void OffThread::join_ended() {
    std::erase_if(tasks_, [](Task& task) {
        if (!task.ended->load()) return false;
        task.thread.join();
        return true;
    });
}

}  // namespace redisc
