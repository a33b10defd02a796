// The analysis's helper threads as a Windows process ends: they are ended and waited for before
// the system ends what is left (a helper ended by the system while it held a lock kept the
// process from ever ending under wine), and what is measured afterwards still gets done.

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "analysis/worker_pool.h"

namespace {

using miravel::analysis::detail::End_Helper_Threads;
using miravel::analysis::detail::Helper_Threads_Started;
using miravel::analysis::detail::Run_Jobs;

// The threads of this process as the system lists them; -1 when it cannot tell.
int Threads_Of_This_Process() {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    ::CloseHandle(snapshot);
    return count;
}

// Waits a bounded time for the thread count to reach `wanted` (a thread that has returned may
// be listed a moment longer); the last count seen.
int Threads_Settled_At(int wanted) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int count = Threads_Of_This_Process();
    while (count != wanted && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = Threads_Of_This_Process();
    }
    return count;
}

TEST(Helper_Exit, EndedHelpersAreGoneAndLaterBatchesRunOnTheirCaller) {
    const int before = Threads_Of_This_Process();
    ASSERT_GT(before, 0);
    constexpr int Threads = 8;
    constexpr std::int64_t Jobs = 2000;
    const auto runs = std::make_unique<std::atomic<int>[]>(Jobs);
    Run_Jobs(Threads, Jobs, [&](std::int64_t k) { runs[static_cast<std::size_t>(k)].fetch_add(1); });
    const int helpers = Helper_Threads_Started();
    ASSERT_GE(helpers, Threads - 1);
    EXPECT_GE(Threads_Of_This_Process(), before + helpers);

    End_Helper_Threads();
    EXPECT_EQ(Threads_Settled_At(before), before) << "helpers still there after they were ended";
    // Ending twice (at exit after a program's own call) waits for nothing more.
    End_Helper_Threads();

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    Run_Jobs(Threads, Jobs, [&](std::int64_t k) {
        runs[static_cast<std::size_t>(k)].fetch_add(1);
        if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    });
    int wrong = 0;
    for (std::int64_t k = 0; k < Jobs; ++k)
        if (runs[static_cast<std::size_t>(k)].load() != 2) ++wrong;
    EXPECT_EQ(wrong, 0) << "jobs not run exactly once in each batch";
    EXPECT_EQ(elsewhere.load(), 0) << "a helper took jobs after the helpers had ended";
    EXPECT_EQ(Threads_Of_This_Process(), before);
}

// A helper in the middle of a long batch when the helpers are ended finishes its job in hand;
// the batch's caller runs the rest.
TEST(Helper_Exit, ABatchUnderWayWhenTheHelpersEndIsFinishedByItsCaller) {
    constexpr std::int64_t Jobs = 400;
    const auto runs = std::make_unique<std::atomic<int>[]>(Jobs);
    std::atomic<bool> ending{false};
    std::thread ender;
    Run_Jobs(6, Jobs, [&](std::int64_t k) {
        if (k == 20 && !ending.exchange(true)) ender = std::thread([] { End_Helper_Threads(); });
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        runs[static_cast<std::size_t>(k)].fetch_add(1);
    });
    ASSERT_TRUE(ender.joinable());
    ender.join();
    int wrong = 0;
    for (std::int64_t k = 0; k < Jobs; ++k)
        if (runs[static_cast<std::size_t>(k)].load() != 1) ++wrong;
    EXPECT_EQ(wrong, 0) << "jobs not run exactly once";
}

}  // namespace
