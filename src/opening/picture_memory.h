#pragma once
// The loader's memory budget: what the pictures and the decodings under way hold, shared by
// every thread, checked against what the system has available, the program's own cap and the
// allowance a caller gives one call.

#include <cstdint>
#include <memory>
#include <source_location>
#include <thread>

#include "opening/picture.h"

namespace miravel::loading {

/// The largest picture the analysis measures, in pixels.
inline constexpr std::int64_t Max_Picture_Pixels = 536'870'911;

/// Room counted for everything else one load touches beside its picture and the buffers it
/// claims (a decoder's own state, small buffers of Qt's).
inline constexpr std::int64_t Load_Margin_Bytes = 16 << 20;

/// Caps the memory all loads may take at once (the fuzzers run under a memory limit); call it
/// before any load. 0 means: only what the machine has available.
void Limit_Picture_Memory(std::int64_t bytes);

/// The cap Limit_Picture_Memory set, 0 for none.
std::int64_t Picture_Memory_Limit();

/// Lets loads on this thread wait, where memory is short, for memory that loads and pictures of
/// other threads will give back, instead of failing at once (miravel-measure's workers, which
/// each hold one picture at a time). A load fails with 7 all the same when no other thread
/// holds memory it could give back. Off by default: a thread that holds a picture while another
/// loads for it must not wait on itself.
void Wait_For_Memory_Of_Others(bool wait);

/// On this thread, the memory of the last picture it made is kept when that picture goes, for
/// its next picture (a worker measuring one picture after another then faults in and zeroes
/// no fresh pages). Every maker of pictures writes each pixel. Kept memory is given back as soon
/// as a load of any thread is short of memory. Off by default; turning it off gives the kept
/// memory back, which a thread that turned it on must do before it ends (the memory is not
/// given back by itself at the thread's end).
void Keep_Picture_Memory(bool keep);

/// While it lives, what the loads of this thread take (their pictures, as long as those live,
/// the file's bytes and the decoders' buffers while they are held, and Load_Margin_Bytes for
/// each load under way) may come to `bytes` at most, on top of the limits the machine, the
/// control group, the address space and Limit_Picture_Memory set: a load that would need more
/// fails with 7 at once, without waiting for memory of others (a worker of a batch told how
/// much it may still use). Allowances nest: every one alive on the thread counts. `bytes` <= 0
/// sets none.
class Memory_Allowance {
public:
    explicit Memory_Allowance(std::int64_t bytes);
    ~Memory_Allowance();
    Memory_Allowance(const Memory_Allowance&) = delete;
    Memory_Allowance& operator=(const Memory_Allowance&) = delete;

    /// What the loads of this allowance hold now.
    std::int64_t Used() const;

private:
    std::shared_ptr<void> account_;
    void* outer_;
};

/// Memory claimed for one picture while it is decoded, so that loads running at once on several
/// threads do not each count the same free memory. A picture New_Picture makes under the claim
/// takes its share of it along, and gives that back when the picture's last copy is gone.
class Memory_Claim {
public:
    /// Throws 7 when a width x height picture of 4 bytes a pixel plus `extra_bytes` does not fit
    /// in the memory available now beside every picture and decoding under way, or when it has
    /// more pixels than the analysis measures.
    Memory_Claim(std::int64_t width, std::int64_t height, std::int64_t extra_bytes,
                 std::source_location where);
    ~Memory_Claim();
    Memory_Claim(const Memory_Claim&) = delete;
    Memory_Claim& operator=(const Memory_Claim&) = delete;

private:
    friend Picture New_Picture(int width, int height, std::source_location where);
    std::int64_t bytes_;
    std::thread::id owner_;
    std::shared_ptr<void> account_;  // the allowance charged, if any
    Memory_Claim* outer_;
};

}  // namespace miravel::loading
