#pragma once
// The whole analysis of one picture spread over several threads, with the same bits as the
// analysis column by column and row by row; it can start while the picture's rows are still
// being decoded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "analysis/pixel_kernels.h"
#include "analysis/statistics.h"

namespace miravel::analysis {

/// The analysis of a picture whose rows are written top to bottom while it runs: whatever can
/// be worked out from the rows already written is, on helper threads, while the writer goes on,
/// and Finish does the rest. Same bits as Measure_Picture. Small pictures, one thread or the
/// plain kernels: everything is done by Finish, on one thread.
class Streamed_Measure {
  public:
    /// `frame`'s memory must stay allocated until this object is gone; its rows need not be
    /// written yet. The analysis uses up to `threads` threads, the writer's included (with
    /// Thread_Share::Free, no more than the processors free as it starts and at Finish).
    Streamed_Measure(Pixel_View frame, int threads, Thread_Share share = Thread_Share::All);
    /// Waits for the work still running on the frame (if Finish was not called, the rest is
    /// dropped).
    ~Streamed_Measure();
    Streamed_Measure(const Streamed_Measure&) = delete;
    Streamed_Measure& operator=(const Streamed_Measure&) = delete;

    /// Has a few helpers run `prepare` over the frame's memory in stretches taken from the top,
    /// ahead of the writer (to fault its pages in, say, so that the writer does not wait for
    /// them); stops at Finish. `prepare` must leave the memory's contents alone, not throw, and
    /// may run on several stretches at once.
    void Prepare_Ahead(std::function<void(const std::uint8_t* start, std::size_t bytes)> prepare);
    /// Rows 0 .. rows−1 are final: they will not change any more. Returns at once.
    void Rows_Ready(std::int64_t rows);
    /// Once every row is final: the six measures.
    Measures Finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace miravel::analysis

namespace miravel::analysis::detail {

/// Smaller pictures are measured on one thread, where threads would cost more than they save
/// (a thread's own setting, so tests can send small pictures this way too).
inline thread_local std::int64_t Parallel_Minimum_Pixels = 1 << 18;

/// Pictures narrower or lower than this are measured on one thread too: the several-thread path
/// keeps about 100 bytes for every column and every row, each under 5 % of the picture from
/// 512 on.
inline thread_local std::int64_t Parallel_Minimum_Side = 512;

/// Rows gathered while rows arrive before they are handed to the helpers (a thread's own
/// setting, so tests can hand out small pictures in several bands).
inline thread_local std::int64_t Streaming_Band_Rows = 64;

/// Set on a thread for tests: Rows_Ready returns only once the rows it handed out have been
/// worked on, so any look at a later row would see what the frame held before.
inline thread_local bool Streaming_Waits = false;

/// The share of the rows the helpers may still owe at the last row; beyond it (other work has
/// the processors) the rest is measured on the finishing thread alone (a thread's own setting).
inline thread_local double Streaming_Lag_Limit = 0.25;

/// Set on a thread for tests: how many processors other work leaves free (given how many
/// runnable threads are the analysis's own) for the analyses it starts with Thread_Share::Free;
/// none asks the system (platform::Free_Processors).
inline thread_local int (*Free_Processors_Source)(int own) = nullptr;

/// Whether a picture of this size goes the several-thread way with these threads and kernels.
bool Measured_In_Parallel(const Pixel_View& v, int threads, Kernel_Set kernels);

/// Measures the picture on up to `threads` threads with the kernels chosen for this thread.
Measures Measure_In_Parallel(const Pixel_View& v, int threads, Thread_Share share = Thread_Share::All);

}  // namespace miravel::analysis::detail
