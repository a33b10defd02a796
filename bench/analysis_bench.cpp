// Speed of the analysis core on photo-like pictures of 1, 12 and 48 megapixels, reported in
// megapixels per second: the whole picture at once (1 and several threads), what is left after
// the last row when rows are handed in as they are decoded, the window's column-by-column,
// row-by-row drive, and each pass's kernels alone with each set of vector kernels.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "analysis/parallel_measure.h"
#include "analysis/pixel_kernels.h"
#include "analysis/statistics.h"
#include "platform/memory.h"

namespace {

using miravel::analysis::Pixel_View;

// Smooth gradients with texture and sensor-like noise, like a decoded photograph, in the kind
// of memory the loader gives a picture (huge pages where the system has them: pass 1 walks down
// columns, a row or more apart, so the page size shows in its speed).
struct Picture {
    std::int64_t width, height;
    miravel::platform::Picture_Memory memory;
    Picture(std::int64_t w, std::int64_t h)
        : width(w), height(h),
          memory(miravel::platform::Allocate_Picture_Memory(static_cast<std::size_t>(w * h * 4))) {
        if (memory.start == nullptr) std::abort();
    }
    ~Picture() { miravel::platform::Free_Picture_Memory(memory.token); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    std::uint8_t* bytes() const { return memory.start; }
    Pixel_View View() const { return {bytes(), width, height, width * 4}; }
};

const Picture& Photo_Like(std::int64_t megapixels) {
    static std::map<std::int64_t, std::unique_ptr<Picture>> cache;
    auto& slot = cache[megapixels];
    if (slot) return *slot;
    // 4:3 frames: 1 Mpx 1152x864, 12 Mpx 4000x3000, 48 Mpx 8000x6000.
    const std::int64_t w = megapixels == 1 ? 1152 : megapixels == 12 ? 4000 : 8000;
    const std::int64_t h = w * 3 / 4;
    slot = std::make_unique<Picture>(w, h);
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-4, 4);
    for (std::int64_t y = 0; y < h; ++y) {
        std::uint8_t* row = slot->bytes() + y * w * 4;
        for (std::int64_t x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            const double texture = 20 * std::sin(x * 0.11) * std::cos(y * 0.07);
            const auto c = [&](double base) {
                return static_cast<std::uint8_t>(
                    std::clamp(static_cast<int>(base + texture) + noise(rng), 0, 255));
            };
            row[4 * x + 0] = c(60 + 120 * v);
            row[4 * x + 1] = c(90 + 80 * u * v + 40 * std::sin(6 * u));
            row[4 * x + 2] = c(150 + 90 * std::cos(3 * u + 2 * v));
            row[4 * x + 3] = 0xFF;
        }
    }
    return *slot;
}

void Report(benchmark::State& state, const Picture& p) {
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(p.width * p.height) / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Measure_Picture(benchmark::State& state) {
    const Picture& p = Photo_Like(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(miravel::analysis::Measure_Picture(p.View(), threads));
    Report(state, p);
}

void BM_Columns_And_Rows(benchmark::State& state) {
    const Picture& p = Photo_Like(state.range(0));
    for (auto _ : state) {
        miravel::analysis::Analysis a(p.View());
        for (std::int64_t i = 0; i < p.width; ++i) a.Pass1_Column(i);
        a.Between_Passes();
        for (std::int64_t j = 0; j < p.height; ++j) a.Pass2_Row(j);
        benchmark::DoNotOptimize(a.Finish());
    }
    Report(state, p);
}

// What is left after the last row when the rows were handed in as a decoder writes them, 16
// at a time, and the helpers kept pace: the time from the last row to the measures.
void BM_Left_After_Last_Row(benchmark::State& state) {
    const Picture& p = Photo_Like(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        miravel::analysis::detail::Streaming_Waits = true;
        miravel::analysis::Streamed_Measure measure(p.View(), threads);
        for (std::int64_t y = 16; y < p.height + 16; y += 16) measure.Rows_Ready(y);
        miravel::analysis::detail::Streaming_Waits = false;
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(measure.Finish());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    Report(state, p);
}

using miravel::analysis::detail::Kernel_Set;

// The kernel set of the benchmark's second argument (0 baseline, 1 AVX2, 2 AVX-512), or false
// when this processor lacks it.
bool Kernels_Of(benchmark::State& state, Kernel_Set& kernels) {
    kernels = state.range(1) == 0   ? Kernel_Set::Baseline
              : state.range(1) == 1 ? Kernel_Set::Avx2
                                    : Kernel_Set::Avx512;
    if (miravel::analysis::detail::Available_Kernels() >= kernels) return true;
    state.SkipWithError("this processor lacks the kernel set");
    return false;
}

// Pass 1's kernel alone: the strip walks down every column, rounded at one binade's floor.
void BM_Pass1_Strips(benchmark::State& state) {
    const Picture& p = Photo_Like(state.range(0));
    Kernel_Set kernels;
    if (!Kernels_Of(state, kernels)) return;
    namespace detail = miravel::analysis::detail;
    std::array<double, detail::Strip_Width> floors;
    floors.fill(0x1p26);
    std::array<detail::Strip_Column, detail::Strip_Width> out;
    for (auto _ : state) {
        for (std::int64_t x = 0; x + 4 <= p.width; x += detail::Strip_Width) {
            const int count =
                static_cast<int>(std::min<std::int64_t>(detail::Strip_Width, (p.width - x) & ~3));
            detail::Strip_Terms(p.View(), x, count, floors.data(), out.data(), kernels);
            benchmark::DoNotOptimize(out);
        }
    }
    Report(state, p);
}

// Pass 2's kernel alone: every row's distances and deviations added to sums that start inside a
// binade, as after pass 1.
void BM_Pass2_Rows(benchmark::State& state) {
    const Picture& p = Photo_Like(state.range(0));
    Kernel_Set kernels;
    if (!Kernels_Of(state, kernels)) return;
    for (auto _ : state) {
        double S = 0x1.8p26, D = 0x1.8p35;
        miravel::analysis::detail::Channel_Totals sums;
        for (std::int64_t y = 0; y < p.height; ++y)
            miravel::analysis::detail::Row_Rest(p.bytes() + y * p.width * 4, p.width, 120.5, S,
                                                D, sums, kernels);
        benchmark::DoNotOptimize(S + D);
    }
    Report(state, p);
}

const int Processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

}  // namespace

BENCHMARK(BM_Measure_Picture)
    ->ArgNames({"Mpx", "threads"})
    ->ArgsProduct({{1, 12, 48}, {1}})
    ->ArgsProduct({{1, 12, 48}, {Processors}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Left_After_Last_Row)
    ->ArgNames({"Mpx", "threads"})
    ->ArgsProduct({{1, 12, 48}, {2, 4, Processors}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Columns_And_Rows)
    ->ArgNames({"Mpx"})
    ->Arg(1)
    ->Arg(12)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Pass1_Strips)
    ->ArgNames({"Mpx", "kernels"})
    ->ArgsProduct({{12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass2_Rows)
    ->ArgNames({"Mpx", "kernels"})
    ->ArgsProduct({{12}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
