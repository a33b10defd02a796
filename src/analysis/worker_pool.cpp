#include "analysis/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace miravel::analysis::detail {

struct Job_Batch::Shared {
    std::function<void(std::int64_t)> job;
    std::int64_t count = 0;
    int helpers_allowed = 0;
    int helpers_joined = 0;  // under the pool's lock
    std::atomic<std::int64_t> next{0};
    std::atomic<std::int64_t> done{0};
    std::mutex mutex;
    std::condition_variable all_done;

    bool Jobs_Left() const { return next.load(std::memory_order_relaxed) < count; }

    // Takes jobs until none is left; a thread that comes after the last one takes nothing, so
    // `job` is never called once the batch has finished.
    void Work() {
        for (std::int64_t k; (k = next.fetch_add(1)) < count;) {
            job(k);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                const std::lock_guard lock(mutex);
                all_done.notify_all();
            }
        }
    }
};

namespace {

// Far more than any processor count; a request beyond it shares the threads there are.
constexpr int Most_Helpers = 256;

class Pool {
  public:
    static Pool& Shared() {
        // Never destroyed: its threads wait for work until the process ends, and an analysis
        // still running when static objects are destroyed keeps working.
        static Pool* const pool = new Pool;
        return *pool;
    }

    void Submit(const std::shared_ptr<Job_Batch::Shared>& batch) {
        if (batch->helpers_allowed <= 0 || batch->count <= 0) return;
        std::unique_lock lock(mutex_);
        Start_Up_To(std::min(batch->helpers_allowed, Most_Helpers), lock);
        if (threads_ == 0) return;
        queue_.push_back(batch);
        const int wakes = std::min(batch->helpers_allowed, threads_);
        lock.unlock();
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
    }

    void Widen(const std::shared_ptr<Job_Batch::Shared>& batch, int helpers) {
        std::unique_lock lock(mutex_);
        helpers = static_cast<int>(std::min<std::int64_t>(helpers, batch->count));
        if (helpers <= batch->helpers_allowed || !batch->Jobs_Left()) return;
        const int more = helpers - batch->helpers_allowed;
        batch->helpers_allowed = helpers;
        Start_Up_To(std::min(helpers, Most_Helpers), lock);
        // It may still be queued for its first helpers: once more does no harm.
        queue_.push_back(batch);
        const int wakes = std::min(more, threads_);
        lock.unlock();
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
    }

    int Threads() {
        const std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    void Start_Up_To(int wanted, std::unique_lock<std::mutex>&) {
        // Several analyses at once share the threads: as many as the processors, from the start.
        static const int processors = static_cast<int>(std::thread::hardware_concurrency());
        wanted = std::min(std::max(wanted, processors - 1), Most_Helpers);
        while (threads_ < wanted && !start_failed_) {
            try {
                std::thread([this] { Loop(); }).detach();
                ++threads_;
            } catch (const std::exception&) {
                // Fewer threads only make it slower: the callers run what no helper takes.
                start_failed_ = true;
            }
        }
    }

    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::shared_ptr<Job_Batch::Shared> pick;
            while (!queue_.empty() && !pick) {
                auto& front = queue_.front();
                if (front->Jobs_Left() && front->helpers_joined < front->helpers_allowed) {
                    pick = front;
                    if (++pick->helpers_joined == pick->helpers_allowed) queue_.pop_front();
                } else {
                    queue_.pop_front();
                }
            }
            if (!pick) {
                wake_.wait(lock);
                continue;
            }
            lock.unlock();
            pick->Work();
            pick.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Job_Batch::Shared>> queue_;
    int threads_ = 0;
    bool start_failed_ = false;
};

}  // namespace

Job_Batch::Job_Batch(std::int64_t count, int helpers, std::function<void(std::int64_t)> job)
    : shared_(std::make_shared<Shared>()) {
    shared_->job = std::move(job);
    shared_->count = std::max<std::int64_t>(count, 0);
    shared_->helpers_allowed = static_cast<int>(std::min<std::int64_t>(helpers, shared_->count));
    Pool::Shared().Submit(shared_);
}

Job_Batch::~Job_Batch() { Finish(); }

void Job_Batch::Finish() {
    shared_->Work();
    std::unique_lock lock(shared_->mutex);
    shared_->all_done.wait(lock, [&] {
        return shared_->done.load(std::memory_order_acquire) == shared_->count;
    });
}

void Job_Batch::Widen(int helpers) { Pool::Shared().Widen(shared_, helpers); }

bool Job_Batch::Done() const {
    return shared_->done.load(std::memory_order_acquire) == shared_->count;
}

void Run_Jobs(int threads, std::int64_t count, const std::function<void(std::int64_t)>& job) {
    if (threads <= 1 || count <= 1) {
        for (std::int64_t k = 0; k < count; ++k) job(k);
        return;
    }
    Job_Batch batch(count, threads - 1, [&job](std::int64_t k) { job(k); });
    batch.Finish();
}

int Helper_Threads_Started() { return Pool::Shared().Threads(); }

}  // namespace miravel::analysis::detail
