// The batch runner under both front ends: inputs that join a run at work,
// a stop, and an input that breaks outside its command. What each front end
// prints and converts is checked through it in test_cli and the queue's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "commands/batch_runner.h"

using namespace redisc;

namespace {

// A front whose inputs do what the test says, in place of a command.
struct ScriptedFront : BatchRunner::Front {
    std::function<JobResult(std::size_t)> act = [](std::size_t) { return JobResult::Converted; };
    std::mutex mutex;
    std::vector<std::string> ran;     // the inputs, in the order they started
    std::vector<std::string> broken;  // what input_broke was told

    JobResult run_input(std::size_t index, const BatchItem& item) override {
        {
            std::lock_guard lock(mutex);
            ran.push_back(item.input);
        }
        return act(index);
    }
    void input_broke(std::size_t, const std::string& text) override {
        std::lock_guard lock(mutex);
        broken.push_back(text);
    }
};

std::vector<BatchItem> items(std::initializer_list<const char*> names) {
    std::vector<BatchItem> list;
    for (const char* name : names) list.push_back({name, {}, false});
    return list;
}

}  // namespace

// The queue adds files while its run works: they are taken in their turn by
// the same run; once the run has ended, a file added belongs to another.
TEST(BatchRunner, InputsAddedDuringTheRunAreTakenInTheirTurn) {
    ScriptedFront front;
    std::promise<void> first_started;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    front.act = [&](std::size_t index) {
        if (index == 0) {
            first_started.set_value();
            going.wait();
        }
        return index == 1 ? JobResult::Skipped : JobResult::Converted;
    };
    BatchRunner runner(front, 2);
    ASSERT_EQ(runner.add(items({"a.iso"})), std::optional<std::size_t>(0));
    std::thread waiting([&] { runner.run(); });
    first_started.get_future().wait();
    EXPECT_EQ(runner.add(items({"b.iso", "c.iso"})), std::optional<std::size_t>(1));
    go.set_value();
    waiting.join();

    ASSERT_EQ(front.ran.size(), 3u);
    EXPECT_EQ(front.ran[0], "a.iso");
    const BatchTally tally = runner.tally();
    EXPECT_EQ(tally.converted, 2);
    EXPECT_EQ(tally.skipped, 1);
    EXPECT_EQ(tally.not_started, 0);
    EXPECT_EQ(runner.result(1), JobResult::Skipped);
    EXPECT_EQ(runner.add(items({"d.iso"})), std::nullopt);
    EXPECT_EQ(runner.size(), 3u);
}

// Stop, asked by the window's button or by a signal the runner polls: the
// input at work ends as it does, and no further input starts.
TEST(BatchRunner, StopLeavesTheRestNotStarted) {
    for (const bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "by signal" : "by request");
        ScriptedFront front;
        std::atomic<bool> signalled{false};
        BatchRunner runner(front, 1, [&] { return signalled.load(); });
        front.act = [&](std::size_t index) {
            if (index == 1) {
                if (by_signal) signalled = true;
                else runner.request_stop();
                return JobResult::Cancelled;
            }
            return JobResult::Converted;
        };
        runner.add(items({"a.iso", "b.iso", "c.iso", "d.iso"}));
        runner.run();
        EXPECT_EQ(front.ran, (std::vector<std::string>{"a.iso", "b.iso"}));
        const BatchTally tally = runner.tally();
        EXPECT_EQ(tally.converted, 1);
        EXPECT_EQ(tally.cancelled, 1);
        EXPECT_EQ(tally.not_started, 2);
        EXPECT_TRUE(runner.stop_requested());
    }
}

// Memory running out outside the command: that input fails with the
// reason, the others go on, with several jobs as with one.
TEST(BatchRunner, AnInputThatBreaksFailsAndTheRunGoesOn) {
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE(jobs);
        ScriptedFront front;
        front.act = [](std::size_t index) -> JobResult {
            if (index == 1) throw std::bad_alloc();
            return JobResult::Converted;
        };
        BatchRunner runner(front, jobs);
        runner.add(items({"a.iso", "b.iso", "c.iso"}));
        runner.count_failure();  // a name that stood for nothing
        runner.run();
        ASSERT_EQ(front.broken.size(), 1u);
        EXPECT_EQ(front.broken[0].rfind("Error: b.iso: ", 0), 0u) << front.broken[0];
        const BatchTally tally = runner.tally();
        EXPECT_EQ(tally.converted, 2);
        EXPECT_EQ(tally.failed, 2);
        EXPECT_EQ(runner.result(1), JobResult::Failed);
    }
}
