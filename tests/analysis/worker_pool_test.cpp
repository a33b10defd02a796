// The shared helper threads: how they start and share out the jobs.

#include "analysis/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using miravel::analysis::detail::Helper_Threads_Started;
using miravel::analysis::detail::Job_Batch;

// Batches handed out from several threads at once while the helpers are still being started,
// one of them widened beyond the processors while its first job holds it up: every job runs
// exactly once, and the pool ends with the threads the largest request needed, no more.
TEST(Worker_Pool, BatchesHandedOutWhileHelpersStartRunEachJobOnceAndStartNoExtraThreads) {
    const int processors = static_cast<int>(std::thread::hardware_concurrency());
    const int before = Helper_Threads_Started();
    const int widest = processors + 5;
    constexpr int Callers = 8;
    constexpr std::int64_t Jobs = 3000;
    const auto runs = std::make_unique<std::atomic<int>[]>(Callers * Jobs);
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < Callers; ++c)
        callers.emplace_back([&, c] {
            const bool held = c == Callers - 1;
            Job_Batch batch(Jobs, 1 + c % 3, [&, c, held](std::int64_t k) {
                while (held && !go.load()) std::this_thread::yield();
                runs[static_cast<std::size_t>(c * Jobs + k)].fetch_add(1);
            });
            if (held) {
                batch.Widen(widest);
                go = true;
            }
            batch.Finish();
        });
    for (std::thread& t : callers) t.join();

    int wrong = 0;
    for (std::int64_t i = 0; i < Callers * Jobs; ++i)
        if (runs[static_cast<std::size_t>(i)].load() != 1) ++wrong;
    EXPECT_EQ(wrong, 0) << "jobs not run exactly once";
    EXPECT_EQ(Helper_Threads_Started(), std::max({before, processors - 1, widest}));
}

// The thread handing out a batch wakes only a few sleeping helpers itself; those wake more. A
// batch that needs every helper it allows at once (each job waits until all are in) still gets
// them all, after the helpers have gone to sleep on an earlier batch.
TEST(Worker_Pool, HelpersAsleepAllJoinABatchThatAllowsThemAll) {
    constexpr int Helpers = 6;
    miravel::analysis::detail::Run_Jobs(Helpers + 1, 100, [](std::int64_t) {});
    ASSERT_GE(Helper_Threads_Started(), Helpers);
    // Long enough for the helpers to be waiting for work again; nothing is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::atomic<int> inside{0};
    std::atomic<int> saw_all{0};
    Job_Batch batch(Helpers + 1, Helpers, [&](std::int64_t) {
        inside.fetch_add(1);
        // A bound only so that a fault fails instead of hanging.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (inside.load() < Helpers + 1 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        if (inside.load() == Helpers + 1) saw_all.fetch_add(1);
    });
    batch.Finish();
    EXPECT_EQ(saw_all.load(), Helpers + 1) << "not every helper joined the batch";
}

}  // namespace
