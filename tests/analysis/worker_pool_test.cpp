// The shared helper threads: how they start and share out the jobs.

#include "analysis/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

}  // namespace
