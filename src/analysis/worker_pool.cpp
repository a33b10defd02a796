#include "analysis/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_exit.h"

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

    // Takes jobs until none is left (or `stop` is set: the jobs left are the caller's); a thread
    // that comes after the last one takes nothing, so `job` is never called once the batch has
    // finished.
    void Work(const std::atomic<bool>* stop = nullptr) {
        for (std::int64_t k;
             !(stop && stop->load(std::memory_order_relaxed)) && (k = next.fetch_add(1)) < count;) {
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
        // Never destroyed: its threads wait for work until the process ends (or End), and an
        // analysis still running when static objects are destroyed keeps working.
        static Pool* const pool = [] {
            auto* made = new Pool;
            platform::End_Threads_At_Exit([] { Shared().End(); });
            return made;
        }();
        return *pool;
    }

    // Ends the helpers: those at a batch finish the job in hand (the threads waiting for the
    // batch run what is left), those starting others start no more, and every one has returned
    // when this does. Batches handed out afterwards run on their callers alone.
    void End() {
        std::vector<std::thread> ended;
        {
            std::unique_lock lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            stop_.store(true, std::memory_order_relaxed);
            wanted_ = threads_;
            // Every helper counted is made and up, so none is missed below.
            settled_.wait(lock, [this] {
                return unsettled_ == 0 && static_cast<int>(made_.size()) == threads_;
            });
            ended.swap(made_);
        }
        wake_.notify_all();
        for (std::thread& helper : ended) {
            // exit() called by a job itself: that helper cannot wait for itself.
            if (helper.get_id() == std::this_thread::get_id())
                helper.detach();
            else
                helper.join();
        }
    }

    void Submit(const std::shared_ptr<Job_Batch::Shared>& batch) {
        if (batch->helpers_allowed <= 0 || batch->count <= 0) return;
        std::unique_lock lock(mutex_);
        const int start = Want(batch->helpers_allowed, lock);
        if (!Threads_To_Come()) return;
        queue_.push_back(batch);
        const int wakes = Wakes_For(*batch, std::min(batch->helpers_allowed, threads_));
        lock.unlock();
        Start(start);
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
    }

    void Widen(const std::shared_ptr<Job_Batch::Shared>& batch, int helpers) {
        std::unique_lock lock(mutex_);
        helpers = static_cast<int>(std::min<std::int64_t>(helpers, batch->count));
        if (helpers <= batch->helpers_allowed || !batch->Jobs_Left()) return;
        const int more = helpers - batch->helpers_allowed;
        batch->helpers_allowed = helpers;
        const int start = Want(helpers, lock);
        if (!Threads_To_Come()) return;
        // It may still be queued for its first helpers: once more does no harm.
        queue_.push_back(batch);
        batch->helpers_woken = std::min(batch->helpers_woken, batch->helpers_joined);
        const int wakes = Wakes_For(*batch, std::min(more, threads_));
        lock.unlock();
        Start(start);
        for (int i = 0; i < wakes; ++i) wake_.notify_one();
    }

    int Threads() {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [this] { return unsettled_ == 0; });
        return threads_;
    }

  private:
    // A new thread may get a processor only milliseconds later on a busy or virtual machine
    // (with one, a 1 MP picture's analysis had no helper at all during its decoding in one run
    // out of ten): while none of those started has come up, each batch handed out starts one
    // more, up to this many, and the first to run starts the others.
    static constexpr int Most_Rescues = 2;

    // Raises the number of helpers the pool is to have to `wanted` (at least one fewer than the
    // processors: several analyses at once share the threads). Returns how many the caller is
    // to start once the lock is released (counted already; none while helpers are still
    // coming up or starting others: they see the new number).
    int Want(int wanted, std::unique_lock<std::mutex>&) {
        static const int processors = static_cast<int>(std::thread::hardware_concurrency());
        wanted = std::min(std::max(wanted, processors - 1), Most_Helpers);
        if (start_failed_ || stopping_) return 0;
        wanted_ = std::max(wanted_, wanted);
        if (threads_ >= wanted_) return 0;
        if (unsettled_ > 0) {
            if (up_ > 0 || rescues_ >= Most_Rescues) return 0;
            ++rescues_;
        }
        ++threads_;
        ++unsettled_;
        return 1;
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
    bool Threads_To_Come() const { return threads_ > 0 && !stopping_; }

    // Starts `count` helpers counted already (none or one).
    void Start(int count) {
        for (int i = 0; i < count; ++i) Start_Helper();
    }

    void Start_Helper() {
        try {
            std::thread helper([this] {
                Start_More();
                Loop();
            });
            const std::lock_guard lock(mutex_);
            made_.push_back(std::move(helper));
            if (stopping_) settled_.notify_all();
        } catch (const std::exception&) {
            const std::lock_guard lock(mutex_);
            --threads_;
            Start_Failed();
            Settled();
        }
    }

    // On a new helper: unless another is at it, starts others one after another while the pool
    // has fewer than it wants (threads made on several threads at once slowed the decoder
    // down), without holding the lock while a thread is made.
    void Start_More() {
        std::unique_lock lock(mutex_);
        ++up_;
        if (!starting_) {
            starting_ = true;
            while (!start_failed_ && !stopping_ && threads_ < wanted_) {
                ++threads_;
                ++unsettled_;
                lock.unlock();
                Start_Helper();
                lock.lock();
            }
            starting_ = false;
        }
        Settled();
    }

    // A helper counted in unsettled_ is up and starts no more.
    void Settled() {
        if (--unsettled_ == 0 || stopping_) settled_.notify_all();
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
        while (!stopping_) {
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
            pick->Work(&stop_);
            pick.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable settled_;  // every helper is up and none is starting others
    std::deque<std::shared_ptr<Job_Batch::Shared>> queue_;
    std::vector<std::thread> made_;  // every helper made, to be waited for by End
    int threads_ = 0;        // helpers started or being started
    int wanted_ = 0;         // helpers to have once every start has been made
    int unsettled_ = 0;      // helpers being started, or up and starting others
    bool starting_ = false;  // a helper is starting others
    int up_ = 0;             // helpers that have run
    int rescues_ = 0;        // helpers started because none of those before had run yet
    bool start_failed_ = false;
    bool stopping_ = false;           // End has begun: no helper is started or takes a batch
    std::atomic<bool> stop_{false};   // the same, for helpers at work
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

void End_Helper_Threads() {
    if (platform::Threads_End_Before_Exit()) Pool::Shared().End();
}

}  // namespace miravel::analysis::detail

