#pragma once
// The whole analysis of one picture spread over several threads, with the same bits as the
// analysis column by column and row by row.

#include <cstdint>

#include "analysis/pixel_kernels.h"
#include "analysis/statistics.h"

namespace miravel::analysis::detail {

/// Smaller pictures are measured on one thread, where threads would cost more than they save
/// (a thread's own setting, so tests can send small pictures this way too).
inline thread_local std::int64_t Parallel_Minimum_Pixels = 1 << 20;

/// Pictures narrower or lower than this are measured on one thread too: the several-thread path
/// keeps 56 bytes for every column and 72 for every row, each under 2 % of the picture from
/// 1024 on.
inline thread_local std::int64_t Parallel_Minimum_Side = 1024;

/// Measures the picture on up to `threads` threads with the given kernels.
Measures Measure_In_Parallel(const Pixel_View& v, int threads, Kernel_Set kernels);

}  // namespace miravel::analysis::detail
