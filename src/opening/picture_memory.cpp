#include "opening/picture_memory.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "common/errors.h"
#include "platform/memory.h"

namespace miravel::loading {
namespace {

std::atomic<std::int64_t> Memory_Ceiling{0};

// What a new picture may take now: what the system has available, within our own ceiling.
std::int64_t Available_Memory() {
    std::int64_t available = platform::Available_Memory();
    if (available < 0) available = std::int64_t(1) << 40;  // unknown: let allocation decide
    const std::int64_t ceiling = Memory_Ceiling.load();
    if (ceiling > 0) available = std::min(available, ceiling);
    return available;
}

// What the loads under one allowance hold, and the allowance around it whose loads they are too.
// Changed under the budget's lock only.
struct Account : std::enable_shared_from_this<Account> {
    std::int64_t limit = 0;
    std::int64_t used = 0;
    std::shared_ptr<Account> outer;
};

// The memory of a thread's last picture, kept for its next one (Keep_Picture_Memory).
struct Kept_Memory {
    platform::Picture_Memory memory;
    std::size_t bytes = 0;
    void Release() {
        if (memory.token != nullptr) platform::Free_Picture_Memory(memory.token);
        memory = {};
        bytes = 0;
    }
};

// The memory of every picture the loader has handed out and not yet seen freed, and of every
// decoding under way, shared by all threads; and the memory threads keep for their next
// picture, which the system counts as taken: given back as soon as a load is short of memory.
struct Budget {
    std::mutex mutex;
    std::condition_variable freed;
    std::int64_t claimed = 0;
    std::int64_t held_by_waiters = 0;  // claimed by threads that wait themselves
    std::map<std::thread::id, std::int64_t> by_thread;
    std::map<std::thread::id, Kept_Memory> kept;

    // Gives every kept block back; false when there was none. Under the lock.
    bool Release_Kept() {
        if (kept.empty()) return false;
        for (auto& [thread, memory] : kept) memory.Release();
        kept.clear();
        return true;
    }
};

Budget& The_Budget() {
    static Budget* budget = new Budget;  // never destroyed: pictures may outlive main()
    return *budget;
}

// Plain values only: where thread-local objects are emulated (MinGW's Windows builds), their
// storage can be gone before their destructors run at the thread's end, so one with a
// destructor crashed the ending thread now and then; kept memory lives in the budget instead.
thread_local bool Waits_For_Others = false;
thread_local Memory_Claim* Innermost_Claim = nullptr;
thread_local Account* Innermost_Account = nullptr;

// Takes `bytes` for this thread, charged to its innermost allowance (returned) and those around
// it. Throws 7 when they do not fit.
std::shared_ptr<void> Take(std::int64_t bytes, std::source_location where) {
    std::shared_ptr<Account> account =
        Innermost_Account == nullptr ? nullptr : Innermost_Account->shared_from_this();
    Budget& budget = The_Budget();
    std::unique_lock lock(budget.mutex);
    // An allowance is the caller's word for this call alone: nobody else's memory comes back
    // to it, so there is nothing to wait for.
    for (const Account* a = account.get(); a != nullptr; a = a->outer.get())
        if (a->limit - a->used < bytes) throw Miravel_Error(Err_Out_Of_Memory, where);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        const std::int64_t available = Available_Memory();
        if (budget.claimed + bytes <= available) break;
        // Memory kept for pictures to come is the first to go, this thread's own too.
        if (budget.Release_Kept()) continue;
        const auto entry = budget.by_thread.find(self);
        const std::int64_t mine = entry == budget.by_thread.end() ? 0 : entry->second;
        // What other threads hold and will give back; the system's figure counts the part
        // they have already touched a second time, so freeing it gains up to twice as much.
        const std::int64_t freeable = budget.claimed - mine - budget.held_by_waiters;
        if (!Waits_For_Others || freeable <= 0 || bytes > available - budget.claimed + 2 * freeable)
            throw Miravel_Error(Err_Out_Of_Memory, where);
        budget.held_by_waiters += mine;
        // Others who wait on this thread's memory must look again: it is not coming back.
        budget.freed.notify_all();
        budget.freed.wait(lock);
        budget.held_by_waiters -= mine;
    }
    budget.claimed += bytes;
    budget.by_thread[self] += bytes;
    for (Account* a = account.get(); a != nullptr; a = a->outer.get()) a->used += bytes;
    return account;
}

void Give_Back(std::thread::id owner, std::int64_t bytes, const std::shared_ptr<void>& account) {
    if (bytes == 0) return;
    Budget& budget = The_Budget();
    {
        const std::lock_guard lock(budget.mutex);
        budget.claimed -= bytes;
        const auto entry = budget.by_thread.find(owner);
        if (entry != budget.by_thread.end() && (entry->second -= bytes) == 0)
            budget.by_thread.erase(entry);
        for (Account* a = static_cast<Account*>(account.get()); a != nullptr; a = a->outer.get())
            a->used -= bytes;
    }
    budget.freed.notify_all();
}

// A picture's memory and the share of the budget it holds until its last copy is gone.
struct Held_Picture {
    void* memory;
    std::int64_t bytes;
    std::thread::id owner;
    std::shared_ptr<void> account;
    unsigned char* start = nullptr;
};

// Whether this thread keeps its last picture's memory (Keep_Picture_Memory).
thread_local bool Keeps_Memory = false;

// Memory for a picture: the thread's kept block when it is large enough, else fresh.
platform::Picture_Memory Picture_Memory_For(std::size_t bytes) {
    if (Keeps_Memory) {
        Budget& budget = The_Budget();
        const std::lock_guard lock(budget.mutex);
        const auto entry = budget.kept.find(std::this_thread::get_id());
        if (entry != budget.kept.end()) {
            const Kept_Memory kept = entry->second;
            budget.kept.erase(entry);
            if (kept.bytes >= bytes) return kept.memory;
            // Too small: given back first, so the thread never holds two blocks.
            platform::Free_Picture_Memory(kept.memory.token);
        }
    }
    return platform::Allocate_Picture_Memory(bytes);
}

void Free_Held_Picture(void* info) {
    auto* held = static_cast<Held_Picture*>(info);
    if (Keeps_Memory && held->owner == std::this_thread::get_id()) {
        Budget& budget = The_Budget();
        const std::lock_guard lock(budget.mutex);
        Kept_Memory& kept = budget.kept[held->owner];
        kept.Release();
        kept.memory = {held->start, held->memory};
        kept.bytes = std::size_t(held->bytes);
    } else {
        platform::Free_Picture_Memory(held->memory);
    }
    Give_Back(held->owner, held->bytes, held->account);
    delete held;
}

}  // namespace

void Limit_Picture_Memory(std::int64_t bytes) { Memory_Ceiling.store(bytes > 0 ? bytes : 0); }

std::int64_t Picture_Memory_Limit() { return Memory_Ceiling.load(); }

void Wait_For_Memory_Of_Others(bool wait) { Waits_For_Others = wait; }

void Keep_Picture_Memory(bool keep) {
    Keeps_Memory = keep;
    if (keep) return;
    Budget& budget = The_Budget();
    const std::lock_guard lock(budget.mutex);
    const auto entry = budget.kept.find(std::this_thread::get_id());
    if (entry == budget.kept.end()) return;
    entry->second.Release();
    budget.kept.erase(entry);
}

Memory_Allowance::Memory_Allowance(std::int64_t bytes) : outer_(Innermost_Account) {
    if (bytes <= 0) return;
    auto account = std::make_shared<Account>();
    account->limit = bytes;
    if (Innermost_Account != nullptr) account->outer = Innermost_Account->shared_from_this();
    Innermost_Account = account.get();
    account_ = std::move(account);
}

Memory_Allowance::~Memory_Allowance() {
    if (account_) Innermost_Account = static_cast<Account*>(outer_);
}

std::int64_t Memory_Allowance::Used() const {
    if (!account_) return 0;
    const std::lock_guard lock(The_Budget().mutex);
    return static_cast<const Account*>(account_.get())->used;
}

Memory_Claim::Memory_Claim(std::int64_t width, std::int64_t height, std::int64_t extra_bytes,
                           std::source_location where)
    : bytes_(0), owner_(std::this_thread::get_id()), outer_(Innermost_Claim) {
    if (width <= 0 || height <= 0) throw Miravel_Error(Err_Invalid_Picture, where);
    if (width > Max_Picture_Pixels || height > Max_Picture_Pixels ||
        width * height > Max_Picture_Pixels)
        throw Miravel_Error(Err_Out_Of_Memory, where);
    const std::int64_t bytes = width * height * 4 + extra_bytes + Load_Margin_Bytes;
    account_ = Take(bytes, where);
    bytes_ = bytes;
    Innermost_Claim = this;
}

Memory_Claim::~Memory_Claim() {
    Innermost_Claim = outer_;
    Give_Back(owner_, bytes_, account_);
}

Picture New_Picture(int width, int height, std::source_location where) {
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
    // The picture keeps its share of the claim it was made under, or a claim of its own.
    const std::int64_t share = std::int64_t(bytes);
    Memory_Claim* claim = Innermost_Claim;
    std::shared_ptr<void> account;
    if (claim != nullptr && claim->bytes_ >= share) {
        claim->bytes_ -= share;
        account = claim->account_;
    } else {
        account = Take(share, where);
    }
    auto* held =
        new (std::nothrow) Held_Picture{nullptr, share, std::this_thread::get_id(), account};
    const platform::Picture_Memory memory =
        held == nullptr ? platform::Picture_Memory{} : Picture_Memory_For(bytes);
    if (memory.start == nullptr) {
        delete held;
        Give_Back(std::this_thread::get_id(), share, account);
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    held->memory = memory.token;
    held->start = memory.start;
    std::shared_ptr<void> owner;
    try {
        owner = std::shared_ptr<void>(held, Free_Held_Picture);
    } catch (const std::bad_alloc&) {
        // The deleter has already given the memory back.
        throw Miravel_Error(Err_Out_Of_Memory, where);
    }
    return Picture(std::move(owner), memory.start, width, height);
}

}  // namespace miravel::loading
