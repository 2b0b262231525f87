// Work that may take long (an archive listed: a compressed tar is
// decompressed whole to list it) done on a thread of its own, so the window
// goes on drawing and taking input meanwhile; its result comes back on the
// window's thread.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace redisc {

class OffThread {
public:
    // What the work hands back: run on the receiver's thread.
    using Then = std::function<void()>;

    explicit OffThread(QObject* receiver) : receiver_(receiver) {}
    // Cancels the work under way and waits for it: a listing ends within one
    // read of its archive.
    ~OffThread();
    OffThread(const OffThread&) = delete;
    OffThread& operator=(const OffThread&) = delete;

    // Runs `work` on a thread of its own, the archives it reads stopped by
    // cancel(); what it returns runs on the receiver's thread unless the work
    // was cancelled meanwhile.
    void run(std::function<Then()> work);
    // Cancels every work under way: none hands its result back.
    void cancel();
    // Work under way, its result not yet handed back.
    int pending() const { return pending_; }

    // For tests: runs on the worker before each work.
    static void set_start_hook(std::function<void()> hook);

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void join_ended();

    QObject* receiver_;
    std::vector<Task> tasks_;
    int pending_ = 0;
};

}  // namespace redisc
