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
    int helpers_woken = 0;   // under the pool's lock: wakes sent for this batch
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
        const bool start_one = Want(batch->helpers_allowed, lock);
        if (!Threads_To_Come()) return;
        queue_.push_back(batch);
        const int wakes = Wakes_For(*batch, std::min(batch->helpers_allowed, threads_));
        lock.unlock();
        if (start_one) Start_Starter();
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
    }

    void Widen(const std::shared_ptr<Job_Batch::Shared>& batch, int helpers) {
        std::unique_lock lock(mutex_);
        helpers = static_cast<int>(std::min<std::int64_t>(helpers, batch->count));
        if (helpers <= batch->helpers_allowed || !batch->Jobs_Left()) return;
        const int more = helpers - batch->helpers_allowed;
        batch->helpers_allowed = helpers;
        const bool start_one = Want(helpers, lock);
        if (!Threads_To_Come()) return;
        // It may still be queued for its first helpers: once more does no harm.
        queue_.push_back(batch);
        batch->helpers_woken = std::min(batch->helpers_woken, batch->helpers_joined);
        const int wakes = Wakes_For(*batch, std::min(more, threads_));
        lock.unlock();
        if (start_one) Start_Starter();
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
    }

    int Threads() {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return !starting_; });
        return threads_;
    }

  private:
    // Raises the number of helpers the pool is to have to `wanted` (at least one fewer than the
    // processors: several analyses at once share the threads). The threads are started by the
    // first of them, so that the caller does not wait for them to be made; returns whether
    // that one is still to be started, by the caller, once the lock is released (it is
    // counted already).
    bool Want(int wanted, std::unique_lock<std::mutex>&) {
        static const int processors = static_cast<int>(std::thread::hardware_concurrency());
        wanted = std::min(std::max(wanted, processors - 1), Most_Helpers);
        if (start_failed_ || wanted <= wanted_) return false;
        wanted_ = wanted;
        if (starting_) return false;  // the thread starting them sees the new number
        starting_ = true;
        ++threads_;
        return true;
    }

    // How many sleeping helpers to wake for `batch` now, of the `wanted`: at most two, and each
    // helper that joins it wakes up to two more. A wake costs the waker up to tens of
    // microseconds on a virtual machine (more when the woken thread takes its processor), so the
    // thread handing out the jobs wakes a few and goes to work.
    static int Wakes_For(Job_Batch::Shared& batch, int wanted) {
        const int wakes = std::clamp(std::min(wanted, batch.helpers_allowed) - batch.helpers_woken, 0, 2);
        batch.helpers_woken += wakes;
        return wakes;
    }

    // Whether a helper is there or on its way; if not, the callers run every job themselves.
    bool Threads_To_Come() const { return threads_ > 0; }

    void Start_Starter() {
        try {
            std::thread([this] {
                Start_Rest();
                Loop();
            }).detach();
        } catch (const std::exception&) {
            const std::lock_guard lock(mutex_);
            --threads_;
            Start_Failed();
            starting_ = false;
            started_.notify_all();
        }
    }

    // On the first helper: starts the others, one after another, without holding the lock
    // while a thread is made.
    void Start_Rest() {
        std::unique_lock lock(mutex_);
        while (!start_failed_ && threads_ < wanted_) {
            lock.unlock();
            bool started = true;
            try {
                std::thread([this] { Loop(); }).detach();
            } catch (const std::exception&) {
                started = false;
            }
            lock.lock();
            // A new thread looks at the queue before it first waits.
            if (started)
                ++threads_;
            else
                Start_Failed();
        }
        starting_ = false;
        started_.notify_all();
    }

    // Fewer threads only make it slower: the callers run what no helper takes. With none at
    // all, nobody would ever take a batch off the queue.
    void Start_Failed() {
        start_failed_ = true;
        wanted_ = threads_;
        if (threads_ == 0) queue_.clear();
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
            const int wakes = pick->Jobs_Left() ? Wakes_For(*pick, threads_) : 0;
            lock.unlock();
            for (int i = 0; i < wakes; ++i) wake_.notify_one();
            pick->Work();
            pick.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable started_;  // the thread starting helpers has ended
    std::deque<std::shared_ptr<Job_Batch::Shared>> queue_;
    int threads_ = 0;        // helpers started (or being started by the caller)
    int wanted_ = 0;         // helpers to have once every start has been made
    bool starting_ = false;  // the first helper is starting the others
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

