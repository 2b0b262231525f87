// The one unit pipeline on its own: jobs in order for any worker count, a
// consumer that stops early, a transform that throws, a read that ends the
// jobs, and the memory in flight bounded whatever the worker count.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "compress/pipeline.h"

namespace redisc {
namespace {

// One unit of work: the read callback stamps its position in `index` and the transform derives
// `value` from it, so the consumer can check both the order and that the transform ran on that
// very job.
struct Job {
    std::uint64_t index = 0;
    std::uint64_t value = 0;
};

// State handed to the transform; `used` is atomic because pipeline threads may bump it at once,
// and the test sums it afterwards to count transforms.
struct Worker {
    std::atomic<int> used{0};
};

// A cheap function of the index, so the consumer can tell whether a job's value was computed from
// its own index.
std::uint64_t mix(std::uint64_t j) { return j * 2654435761u ^ (j >> 3); }

// Owns the workers and the raw pointers the pipeline takes; `owned` is sized in the constructor
// and never grows, so the pointers into it stay valid for the crew's life.
struct Crew {
    explicit Crew(unsigned n) : owned(n) {
        for (Worker& w : owned) pointers.push_back(&w);
    }
    std::vector<Worker> owned;
    std::vector<Worker*> pointers;
};

TEST(Pipeline, JobsComeOutInOrderForAnyWorkerCount) {
    for (unsigned workers : {1u, 2u, 3u, 7u}) {
        Crew crew(workers);
        std::vector<std::uint64_t> reads;
        OrderedPipeline<Job, Worker> pipeline(
            5000, crew.pointers, UnitBatching{16, 6},
            [&](std::uint64_t j, Job& job) {
                // Appended without a lock: the check after the loop that this lists 0, 1, 2 … once
                // each relies on reads coming one at a time in index order.
                reads.push_back(j);
                job.index = j;
                return true;
            },
            [](Job& job, Worker& w) {
                job.value = mix(job.index);
                ++w.used;
            },
            "game.iso");
        std::uint64_t expected = 0;
        while (Job* job = pipeline.next()) {
            ASSERT_EQ(job->index, expected) << workers;
            ASSERT_EQ(job->value, mix(expected)) << workers;
            ++expected;
        }
        EXPECT_EQ(expected, 5000u) << workers;
        EXPECT_TRUE(pipeline.failure().ok());
        for (std::uint64_t j = 0; j < reads.size(); ++j) ASSERT_EQ(reads[j], j);  // read in order, once each
        // A single worker is expected to start no thread at all; more workers start one thread
        // each.
        EXPECT_EQ(pipeline.threads(), workers == 1 ? 0u : workers);
        int transformed = 0;
        for (const Worker& w : crew.owned) transformed += w.used;
        EXPECT_EQ(transformed, 5000) << "each job transformed once";
    }
}

TEST(Pipeline, AConsumerThatStopsEarlyReadsNoFurtherThanTheRingAndJoinsTheWorkers) {
    Crew crew(4);
    std::uint64_t reads = 0;
    {
        OrderedPipeline<Job, Worker> pipeline(
            100000, crew.pointers, UnitBatching{8, 5},
            [&](std::uint64_t j, Job& job) {
                ++reads;
                job.index = j;
                return true;
            },
            [](Job& job, Worker&) { job.value = mix(job.index); }, "game.iso");
        // Takes only 20 of 100000 jobs; leaving the block destroys the pipeline while workers are
        // still busy.
        for (int k = 0; k < 20; ++k) ASSERT_NE(pipeline.next(), nullptr);
    }  // joins here; a hang fails the test by its time-out
    // Reads may run ahead of the consumer by the two batching numbers multiplied: at most 20 + 5 ×
    // 8 = 60 reads out of 100000.
    EXPECT_LE(reads, 20u + 5 * 8);
}

TEST(Pipeline, ATransformThatThrowsEndsTheJobsAtItWithTheFileNamed) {
    struct Case {
        unsigned workers;
        bool bad_alloc;
    } cases[] = {{1, true}, {4, true}, {4, false}};
    // One worker and four, so the failure must come out the same with and without pipeline
    // threads.
    for (const Case& c : cases) {
        Crew crew(c.workers);
        OrderedPipeline<Job, Worker> pipeline(
            3000, crew.pointers, UnitBatching{16, 4},
            [](std::uint64_t j, Job& job) {
                job.index = j;
                return true;
            },
            [&c](Job& job, Worker&) {
                if (job.index == 1234) {
                    if (c.bad_alloc) throw std::bad_alloc();
                    throw std::runtime_error("codec state lost");
                }
                job.value = mix(job.index);
            },
            "dir/game.cso");
        std::uint64_t out = 0;
        while (Job* job = pipeline.next()) {
            ASSERT_EQ(job->index, out);
            ++out;
        }
        // Job 1234 throws, so jobs 0 to 1233 come out, 1234 of them, and none after the failed
        // one.
        EXPECT_EQ(out, 1234u) << c.workers;  // every job before the failed one, none after
        ASSERT_FALSE(pipeline.failure().ok());
        // bad_alloc is reported as "out of memory", the other exception by its own text, both
        // after "Error: " and the file name given to the pipeline.
        EXPECT_EQ(pipeline.failure().text(),
                  std::string("Error: dir/game.cso: ") + (c.bad_alloc ? "out of memory" : "codec state lost"));
        EXPECT_EQ(pipeline.next(), nullptr);
    }
}

TEST(Pipeline, AReadThatSaysNoMoreEndsTheJobsAfterIt) {
    for (unsigned workers : {1u, 3u}) {
        Crew crew(workers);
        std::uint64_t reads = 0;
        OrderedPipeline<Job, Worker> pipeline(
            1000, crew.pointers, UnitBatching{8, 4},
            [&](std::uint64_t j, Job& job) {
                ++reads;
                job.index = j;
                return j != 77;
            },
            [](Job&, Worker&) {}, "game.iso");
        std::uint64_t out = 0;
        while (pipeline.next() != nullptr) ++out;
        EXPECT_EQ(out, 78u) << workers;  // the unit that could not be read still comes out, carrying its error
        // 78 reads, 0 to 77: nothing is read past the read that returned false.
        EXPECT_EQ(reads, 78u) << workers;
    }
}

TEST(Pipeline, TheMemoryInFlightStaysWithinTheBudgetAtAnyWorkerCount) {
    // Worker counts from 1 to 256 and units from 2 KiB to 1 MiB; 5 × unit is the per-unit size the
    // in-flight figure multiplies by.
    for (std::size_t workers : {1u, 2u, 8u, 64u, 256u}) {
        for (std::size_t unit : {2048u, 8192u, 1u << 20}) {
            const UnitBatching b = batching_for(workers, unit, 5 * unit);
            const std::size_t in_flight = b.window * b.units * 5 * unit;
            // The bound is the budget, unless two windows of units, the least allowed by the check
            // below, already exceed it; then that floor is the bound.
            EXPECT_LE(in_flight, std::max<std::size_t>(kPipelineBudget, 2 * b.units * 5 * unit))
                << workers << " workers, units of " << unit;
            EXPECT_GE(b.window, 2u);
        }
    }
}

}  // namespace
}  // namespace redisc
