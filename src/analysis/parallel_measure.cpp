// How the bits stay those of the sequential sums: a first parallel walk estimates every
// column's (pass 1) and row's (pass 2) sum of terms; prefix sums of the estimates tell, within a
// tiny relative error, where each running sum will stand, hence the binade each column or row
// will be added in. A second parallel walk rounds every term at its predicted binade. The sums
// are then committed in order, each column or row as one block when the block rule holds at
// the exact running sum; any other column or row (a binade crossing, a tie) is added term by
// term.

#include "analysis/parallel_measure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include "analysis/ordered_sum.h"
#include "analysis/pixel_kernels.h"

namespace miravel::analysis::detail {

namespace {

// Runs job(0 .. jobs−1) on up to `threads` threads, this one included.
template <typename Job>
void Run_Parallel(int threads, std::int64_t jobs, const Job& job) {
    std::atomic<std::int64_t> next{0};
    const auto work = [&] {
        for (std::int64_t k; (k = next.fetch_add(1)) < jobs;) job(k);
    };
    std::vector<std::thread> helpers;
    const std::int64_t wanted = std::min<std::int64_t>(threads, jobs) - 1;
    for (std::int64_t t = 0; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::exception&) {
            // Fewer threads only make it slower: the jobs left are done by those running.
            break;
        }
    }
    work();
    for (auto& h : helpers) h.join();
}

// The relative error the estimates are trusted to: far above what n additions can reach.
constexpr double Margin = 1e-6;

// Marks a column or row whose running sum may cross a binade: its terms are added one by one.
constexpr double Crossing = -1;

// The binade floor a running sum going from `low` to `high` stays in, or Crossing.
double Predicted_Floor(double low, double high) {
    const double lo = low * (1 - Margin), hi = high * (1 + Margin);
    if (hi < Smallest_Block_Sum) return 0;
    if (lo < Smallest_Block_Sum) return Crossing;
    const double floor = Binade_Floor(lo);
    return hi < floor * 2 ? floor : Crossing;
}

// The floor the terms are rounded at: any for a crossing, whose rounded terms go unused.
double Kernel_Floor(double predicted) { return std::max(predicted, 0.0); }

struct Picture {
    const Pixel_View& v;
    const std::uint8_t* At(std::int64_t x, std::int64_t y) const {
        return v.bits + y * v.bytes_per_line + x * 4;
    }
};

void Visit(Statistics& s, const std::uint8_t* p) { Sharpness_Calculation(s, p[2], p[1], p[0]); }

}  // namespace

Measures Measure_In_Parallel(const Pixel_View& v, int threads, Kernel_Set kernels) {
    const Picture pic{v};
    const std::int64_t W = v.width, H = v.height, N = W * H;
    // Columns handled in strips; the last W % 4 columns (if any) are walked one by one.
    const std::int64_t W4 = W & ~std::int64_t{3};
    const std::int64_t strips = (W4 + Strip_Width - 1) / Strip_Width;
    const auto strip_count = [&](std::int64_t s) {
        return static_cast<int>(std::min<std::int64_t>(Strip_Width, W4 - s * Strip_Width));
    };
    std::vector<double> column_floor(static_cast<std::size_t>(W4), 0.0);
    std::vector<double> column_predicted(static_cast<std::size_t>(W4), Crossing);
    std::vector<Strip_Column> columns(static_cast<std::size_t>(W4));
    const auto walk_strips = [&] {
        Run_Parallel(threads, strips, [&](std::int64_t s) {
            const std::int64_t first = s * Strip_Width;
            Strip_Terms(v, first, strip_count(s), column_floor.data() + first,
                        columns.data() + first, kernels);
        });
    };

    // Pass 1, estimates: every column's distances summed plainly, and its channel totals.
    if (H > 1) walk_strips();

    // The channel totals are exact integers, so the mean luma is known before pass 1 is added.
    Statistics stats;
    double D = 0;
    Reset(stats, D);
    Channel_Totals totals;
    for (std::int64_t x = 0; x < W; ++x) totals.Add(pic.At(x, 0));
    for (std::int64_t x = 0; x < W4 && H > 1; ++x)
        totals.Add(columns[static_cast<std::size_t>(x)].sums);
    for (std::int64_t y = 1; y < H; ++y)
        for (std::int64_t x = W4; x < W; ++x) totals.Add(pic.At(x, y));
    Statistics after_pass1_sums = stats;
    after_pass1_sums.Sum_R = static_cast<double>(totals.r);
    after_pass1_sums.Sum_G = static_cast<double>(totals.g);
    after_pass1_sums.Sum_B = static_cast<double>(totals.b);
    const double m = Between_Passes(after_pass1_sums, N);

    // Where pass 1's running sum will stand at each column.
    double S_estimate = 0;
    for (std::int64_t x = 0; x < W4; ++x) {
        const double low = S_estimate + (x > 0 ? Distance(pic.At(x - 1, H - 1), pic.At(x, 0)) : 0);
        S_estimate = low + (H > 1 ? columns[static_cast<std::size_t>(x)].units : 0);
        column_predicted[static_cast<std::size_t>(x)] = Predicted_Floor(low, S_estimate);
        column_floor[static_cast<std::size_t>(x)] =
            Kernel_Floor(column_predicted[static_cast<std::size_t>(x)]);
    }

    // Pass 2, estimates, and pass 1 rounded at the predicted binades, together.
    std::vector<Row_Terms> rows(static_cast<std::size_t>(H));
    constexpr std::int64_t Rows_Per_Job = 8;
    const std::int64_t row_jobs = W > 1 ? (H + Rows_Per_Job - 1) / Rows_Per_Job : 0;
    Run_Parallel(threads, strips + row_jobs, [&](std::int64_t k) {
        if (k < strips) {
            if (H > 1) {
                const std::int64_t first = k * Strip_Width;
                Strip_Terms(v, first, strip_count(k), column_floor.data() + first,
                            columns.data() + first, kernels);
            }
            return;
        }
        const std::int64_t y0 = (k - strips) * Rows_Per_Job;
        for (std::int64_t y = y0; y < std::min(H, y0 + Rows_Per_Job); ++y)
            Row_Terms_Of(pic.At(0, y), W, m, 0, 0, rows[static_cast<std::size_t>(y)], kernels);
    });

    // Pass 1 in order.
    double& S = stats.Sharpness_Sum;
    for (std::int64_t x = 0; x < W; ++x) {
        Visit(stats, pic.At(x, 0));
        if (H == 1) continue;
        const bool in_strips = x < W4;
        const Strip_Column* c = in_strips ? &columns[static_cast<std::size_t>(x)] : nullptr;
        if (in_strips && column_predicted[static_cast<std::size_t>(x)] != Crossing &&
            Commit_Block(S, column_floor[static_cast<std::size_t>(x)], c->units,
                         c->max_residue_square)) {
        } else {
            S = Add_Column_Distances(v, x, S);
        }
        if (in_strips) {
            stats.Sum_R += static_cast<double>(c->sums.r);
            stats.Sum_G += static_cast<double>(c->sums.g);
            stats.Sum_B += static_cast<double>(c->sums.b);
        } else {
            for (std::int64_t y = 1; y < H; ++y) {
                const std::uint8_t* p = pic.At(x, y);
                stats.Sum_R += p[2];
                stats.Sum_G += p[1];
                stats.Sum_B += p[0];
            }
        }
        const std::uint8_t* last = pic.At(x, H - 1);
        stats.Prev_R = last[2];
        stats.Prev_G = last[1];
        stats.Prev_B = last[0];
    }
    Between_Passes(stats, N);

    // Where pass 2's two running sums will stand at each row.
    std::vector<double> floor_s(static_cast<std::size_t>(H)), floor_d(static_cast<std::size_t>(H));
    double S2 = S, D2 = 0;
    for (std::int64_t y = 0; y < H; ++y) {
        const Row_Terms& r = rows[static_cast<std::size_t>(y)];
        const double low_s = S2 + (y > 0 ? Distance(pic.At(W - 1, y - 1), pic.At(0, y)) : 0);
        const double low_d = D2 + Deviation_Term(m, pic.At(0, y));
        S2 = low_s + r.units_s;
        D2 = low_d + r.units_d;
        floor_s[static_cast<std::size_t>(y)] = Predicted_Floor(low_s, S2);
        floor_d[static_cast<std::size_t>(y)] = Predicted_Floor(low_d, D2);
    }

    // Pass 2 rounded at the predicted binades.
    if (W > 1)
        Run_Parallel(threads, row_jobs, [&](std::int64_t k) {
            const std::int64_t y0 = k * Rows_Per_Job;
            for (std::int64_t y = y0; y < std::min(H, y0 + Rows_Per_Job); ++y) {
                const std::size_t i = static_cast<std::size_t>(y);
                rows[i] = Row_Terms{};
                Row_Terms_Of(pic.At(0, y), W, m, Kernel_Floor(floor_s[i]), Kernel_Floor(floor_d[i]),
                             rows[i], kernels);
            }
        });

    // Pass 2 in order.
    for (std::int64_t y = 0; y < H; ++y) {
        const std::uint8_t* row = pic.At(0, y);
        D = Deviation_Term(m, row) + D;
        Visit(stats, row);
        if (W == 1) continue;
        const std::size_t i = static_cast<std::size_t>(y);
        const Row_Terms& r = rows[i];
        const bool s_done =
            floor_s[i] != Crossing && Commit_Block(S, floor_s[i], r.units_s, r.residue_square_s);
        const bool d_done =
            floor_d[i] != Crossing && Commit_Block(D, floor_d[i], r.units_d, r.residue_square_d);
        if (!s_done || !d_done) {
            double S_again = S, D_again = D;
            Channel_Totals ignored;
            Row_Rest(row, W, m, S_again, D_again, ignored, kernels);
            if (!s_done) S = S_again;
            if (!d_done) D = D_again;
        }
        stats.Sum_R += static_cast<double>(r.sums.r);
        stats.Sum_G += static_cast<double>(r.sums.g);
        stats.Sum_B += static_cast<double>(r.sums.b);
        const std::uint8_t* last = pic.At(W - 1, y);
        stats.Prev_R = last[2];
        stats.Prev_G = last[1];
        stats.Prev_B = last[0];
    }
    return Finish(stats, D, m, N);
}

}  // namespace miravel::analysis::detail
