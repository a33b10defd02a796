#pragma once
// Helper threads shared by every analysis of the process: started once, on first need (the caller
// starts one and the first helper to run starts the others), and kept until the process ends,
// so measuring a picture never starts a thread. Where helpers still running at the end can keep
// the process from ending (Windows: see platform/process_exit.h) they are ended as it ends.

#include <cstdint>
#include <functional>
#include <memory>

namespace miravel::analysis::detail {

/// Jobs 0 .. count−1 of one piece of work, handed to the shared helper threads.
class Job_Batch {
  public:
    /// Hands the jobs to up to `helpers` helper threads and returns at once; none of them has
    /// to have run yet. `job` must not throw.
    Job_Batch(std::int64_t count, int helpers, std::function<void(std::int64_t)> job);
    /// Waits for the jobs to end (running the ones not yet taken on this thread).
    ~Job_Batch();
    Job_Batch(const Job_Batch&) = delete;
    Job_Batch& operator=(const Job_Batch&) = delete;

    /// Runs the jobs no helper has taken on this thread, then waits until every job has ended.
    /// A helper thread that is slow to get a processor delays this by one job at most.
    void Finish();

    /// Lets up to `helpers` helper threads take the jobs still left (a batch handed to a few
    /// while something else ran, now waited for).
    void Widen(int helpers);

    /// Whether every job has ended, without waiting.
    bool Done() const;

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

/// Runs job(0 .. count−1) on this thread and up to `threads` − 1 helper threads.
void Run_Jobs(int threads, std::int64_t count, const std::function<void(std::int64_t)>& job);

/// How many helper threads the process has started so far, once those being started are (for
/// tests: measuring many pictures must not raise it beyond what the largest request needed).
int Helper_Threads_Started();

/// Where helpers left running could keep the process from ending, ends them (the jobs they have
/// not taken are run by the threads waiting for them; batches handed out later run on their
/// callers alone); nothing elsewhere. It runs by itself as the process ends through exit() or a
/// return from main: a program ending by std::_Exit calls it first.
void End_Helper_Threads();

}  // namespace miravel::analysis::detail
