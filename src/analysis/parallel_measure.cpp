// How the bits stay those of the sequential sums. While rows arrive, helper threads estimate
// every column's (pass 1) and row's (pass 2) sum of terms band by band: plain sums of the
// distances, and for the luma deviations, which need the mean luma of the whole picture, the
// row's sums of luma and of squared luma, from which the deviation sum follows once the mean is
// known. After the last row, prefix sums of the estimates tell, within a small error, where each
// running sum will stand, hence the binade each column or row will be added in; one parallel
// walk over the picture rounds every term at its predicted binade. The sums are then committed
// in order, each column or row as one block when the block rule holds at the exact running sum;
// any other column or row (a binade crossing, a tie, a wrong estimate) is added term by term.
//
// Pass 1 is guessed ahead, too: once a quarter of the rows is in, the columns' binades are
// guessed from them, and from then on the helpers round every column's terms at its guess (the
// rows already in as well). A column guessed right needs no walk at the end; a wrong guess
// costs only the walk of its group of 4 columns. Pass 2's distances need no mean luma either:
// each band's rows are rounded at binades guessed when the band is handed out, from the bands
// estimated by then, so that the walk at the end has only the deviations left in the rows
// guessed right.

#include "analysis/parallel_measure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <vector>

#include "analysis/ordered_sum.h"
#include "analysis/worker_pool.h"
#include "platform/processors.h"

namespace miravel::analysis {

namespace {

using detail::Channel_Totals;
using detail::Kernel_Set;
using detail::Row_Terms;
using detail::Strip_Column;
using detail::Strip_Width;

// The relative error the estimates are trusted to: far above what n additions can reach.
constexpr double Margin = 1e-6;

// Marks a column or row whose running sum may cross a binade: its terms are added one by one.
constexpr double Crossing = -1;

// The binade floor a running sum going from `low` to `high` stays in, or Crossing; `error`
// bounds how far the estimates may be off besides the relative margin.
double Predicted_Floor(double low, double high, double error = 0) {
    const double lo = (low - error) * (1 - Margin), hi = (high + error) * (1 + Margin);
    if (hi < detail::Smallest_Block_Sum) return 0;
    if (lo < detail::Smallest_Block_Sum) return Crossing;
    const double floor = detail::Binade_Floor(lo);
    return hi < floor * 2 ? floor : Crossing;
}

// The floor the terms are rounded at: any for a crossing, whose rounded terms go unused.
double Kernel_Floor(double predicted) { return std::max(predicted, 0.0); }

// Counts a thread in `working` while it lives.
struct Working {
    explicit Working(std::atomic<int>& count) : count_(count) { count_.fetch_add(1, std::memory_order_relaxed); }
    ~Working() { count_.fetch_sub(1, std::memory_order_relaxed); }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;
    std::atomic<int>& count_;
};

// Rows of pass 2 in one job.
constexpr std::int64_t Rows_Per_Job = 8;

// While rows arrive, this many helpers estimate them: one keeps pace with a decoder (the
// estimates cost about half of what decoding does), and takes the least from the decoder and
// from other work when the processors are busy.
constexpr int Streaming_Helpers = 1;

// Helpers preparing the frame ahead of the writer. Faulting in fresh memory can be slower than
// a decoder writes: on a virtual machine whose host backs each page on first touch, about 1 GB/s
// on one thread (200 MP: 0.9 s for the 800 MB frame, as long as decoding it), about 3 GB/s on 3.
constexpr int Preparing_Helpers = 3;

// At most this many columns get their terms stored for adding in order; any others are walked
// again at the end.
constexpr std::size_t Most_Stored_Columns = 64;

}  // namespace

namespace {

Measures Measure_Sequentially(const Pixel_View& v) {
    Analysis analysis(v);
    for (std::int64_t i = 0; i < v.width; ++i) analysis.Pass1_Column(i);
    analysis.Between_Passes();
    for (std::int64_t j = 0; j < v.height; ++j) analysis.Pass2_Row(j);
    return analysis.Finish();
}

}  // namespace

struct Streamed_Measure::State {
    Pixel_View v;
    int threads = 1;
    Thread_Share share = Thread_Share::All;
    int (*free_source)(int own) = nullptr;
    // Helpers at work on a job of the estimates now.
    std::atomic<int> working{0};
    Kernel_Set kernels = Kernel_Set::Plain;
    bool parallel = false;
    std::int64_t W = 0, H = 0;
    std::int64_t W4 = 0;  // the columns in strips; the last W % 4 are walked one by one
    std::int64_t strips = 0;
    std::int64_t given = 0;  // rows handed to the helpers so far
    std::int64_t band_rows = 64;
    bool wait_for_helpers = false;
    double lag_limit = 0.25;
    std::atomic<bool> abandoned{false};
    // The work handed out while rows arrive, in order.
    struct Band {
        std::int64_t y0 = 0, y1 = 0;  // the rows estimated (none for the guess's catching up)
        bool whole = false;           // every row at once, to every helper: never behind
        std::vector<double> pass1;    // per job: the sum of its pass-1 estimates
        std::unique_ptr<detail::Job_Batch> jobs;
    };
    std::vector<std::unique_ptr<Band>> bands;
    // The bands at the front that have ended, and what their estimates add up to: pass 1's
    // vertical distances, pass 2's row sums of distances with the steps between rows.
    std::size_t bands_counted = 0;
    std::int64_t rows_counted = 0;
    double pass1_counted = 0, pass2_counted = 0;
    std::atomic<bool> written{false};  // every row is final: no more preparing
    std::unique_ptr<detail::Job_Batch> preparing;

    // Per column (in strips): the estimate, then the terms rounded at the predicted floor.
    std::unique_ptr<std::mutex[]> strip_locks;
    std::vector<double> column_units, column_residue, column_floor, column_predicted;
    // Pass 1 guessed ahead: from row `guessed_from` on, every band's strips are rounded at the
    // columns' guessed floors (the rows above by a catching-up batch); 0 until guessed.
    std::int64_t guessed_from = 0;
    std::vector<double> guess_floor, guess_units, guess_residue;
    // The columns after the strips: the estimates of their vertical distances.
    std::vector<double> tail_estimate;
    std::mutex tail_lock;
    // Per row: the estimates (with mean luma 0, so units_d is the sum of squared lumas), then
    // the terms rounded at the predicted floors; the row's first pixel; the distance from the
    // last pixel of the row above to its first.
    std::vector<Row_Terms> rows;
    std::vector<std::uint32_t> first_pixel;
    std::vector<double> row_junction;
    // Pass 2's distances are rounded while rows arrive, each row's at the floor guessed for it
    // when it was handed out (0 before there was anything to guess from: plain sums).
    std::vector<double> row_guess;

    const std::uint8_t* At(std::int64_t x, std::int64_t y) const {
        return v.bits + y * v.bytes_per_line + x * 4;
    }
    // How many of `most` threads to take now, `own` of the runnable ones this analysis's.
    int Threads_Now(int most, int own) const {
        if (share != Thread_Share::Free) return most;
        const int free = free_source != nullptr ? free_source(own) : platform::Free_Processors(own);
        return std::clamp(free, 1, std::max(most, 1));
    }
    int Strip_Count(std::int64_t s) const {
        return static_cast<int>(std::min<std::int64_t>(Strip_Width, W4 - s * Strip_Width));
    }
    // Rows y0−1 .. y1−1 (from row 0 when y0 is 0): the view whose terms are those of rows
    // max(y0, 1) .. y1−1.
    Pixel_View Band_View(std::int64_t y0, std::int64_t y1) const {
        const std::int64_t top = std::max<std::int64_t>(y0 - 1, 0);
        return {At(0, top), W, y1 - top, v.bytes_per_line};
    }

    double Estimate_Strip(std::int64_t s, std::int64_t y0, std::int64_t y1);
    double Guessed_Strip(std::int64_t s, std::int64_t y0, std::int64_t y1, bool estimate);
    void Guess_Pass1();
    void Guess_Rows(std::int64_t y0, std::int64_t y1);
    double Estimate_Tail(std::int64_t y0, std::int64_t y1);
    void Estimate_Rows(std::int64_t y0, std::int64_t y1);
    void Hand_Out(std::int64_t y0, std::int64_t y1, int helpers);
    Measures Finish();
};

// Returns the sum of the estimates (as do Guessed_Strip and Estimate_Tail).
double Streamed_Measure::State::Estimate_Strip(std::int64_t s, std::int64_t y0, std::int64_t y1) {
    const Pixel_View band = Band_View(y0, y1);
    if (band.height < 2) return 0;
    const std::int64_t first = s * Strip_Width;
    const int count = Strip_Count(s);
    static const double zero_floors[Strip_Width] = {};
    Strip_Column out[Strip_Width];
    detail::Strip_Terms(band, first, count, zero_floors, out, kernels);
    double sum = 0;
    const std::lock_guard lock(strip_locks[static_cast<std::size_t>(s)]);
    for (int c = 0; c < count; ++c) {
        column_units[static_cast<std::size_t>(first + c)] += out[c].units;
        sum += out[c].units;
    }
    return sum;
}

// Strip s's terms of rows y0 .. y1−1 rounded at the guessed floors; they serve as estimates
// too when `estimate`.
double Streamed_Measure::State::Guessed_Strip(std::int64_t s, std::int64_t y0, std::int64_t y1,
                                              bool estimate) {
    const Pixel_View band = Band_View(y0, y1);
    if (band.height < 2) return 0;
    const std::int64_t first = s * Strip_Width;
    const int count = Strip_Count(s);
    Strip_Column out[Strip_Width];
    detail::Strip_Terms(band, first, count, guess_floor.data() + first, out, kernels);
    double sum = 0;
    const std::lock_guard lock(strip_locks[static_cast<std::size_t>(s)]);
    for (int c = 0; c < count; ++c) {
        const std::size_t x = static_cast<std::size_t>(first + c);
        if (estimate) column_units[x] += out[c].units;
        guess_units[x] += out[c].units;
        guess_residue[x] = std::max(guess_residue[x], out[c].max_residue_square);
        sum += out[c].units;
    }
    return sum;
}

// Guesses where pass 1's running sum will stand at each column from the rows estimated so far
// (every batch handed out has ended), and has the rows above rounded at the guesses.
void Streamed_Measure::State::Guess_Pass1() {
    const double scale = static_cast<double>(H - 1) / static_cast<double>(given - 1);
    guess_floor.assign(static_cast<std::size_t>(W4), 0.0);
    guess_units.assign(static_cast<std::size_t>(W4), 0.0);
    guess_residue.assign(static_cast<std::size_t>(W4), 0.0);
    double S = 0;
    for (std::int64_t x = 0; x < W4; ++x) {
        const double gain = column_units[static_cast<std::size_t>(x)] * scale;
        guess_floor[static_cast<std::size_t>(x)] = detail::Binade_Floor(S + gain / 2);
        S += gain;
    }
    guessed_from = given;
    constexpr std::int64_t rows_per_job = 256;
    const std::int64_t stretches = (guessed_from + rows_per_job - 1) / rows_per_job;
    auto band = std::make_unique<Band>();
    band->jobs = std::make_unique<detail::Job_Batch>(
        stretches * strips, std::min(threads - 1, Streaming_Helpers), [this](std::int64_t k) {
            if (abandoned.load(std::memory_order_relaxed)) return;
            const Working counted(working);
            const std::int64_t y0 = (k / strips) * rows_per_job;
            Guessed_Strip(k % strips, y0, std::min(guessed_from, y0 + rows_per_job), false);
        });
    bands.push_back(std::move(band));
}

// Guesses the floors pass 2's running sum of distances will be added at in rows y0 .. y1−1,
// from the estimates of the bands ended so far: pass 1's total extrapolated to every row, then
// pass 2's sums so far and, beyond them, their average per row.
void Streamed_Measure::State::Guess_Rows(std::int64_t y0, std::int64_t y1) {
    while (bands_counted < bands.size()) {
        const Band& band = *bands[bands_counted];
        if (band.y1 > band.y0) {
            if (!band.jobs->Done()) break;
            for (const double sum : band.pass1) pass1_counted += sum;
            for (std::int64_t y = band.y0; y < band.y1; ++y)
                pass2_counted += rows[static_cast<std::size_t>(y)].units_s +
                                 row_junction[static_cast<std::size_t>(y)];
            rows_counted = band.y1;
        }
        ++bands_counted;
    }
    if (rows_counted < 2) return;
    // Pass 1 has H−1 terms in each column and one step between columns, W−1 in all.
    const double per_term = pass1_counted / static_cast<double>((rows_counted - 1) * W);
    const double pass1 = per_term * static_cast<double>((H - 1) * W + W - 1);
    const double per_row = pass2_counted / static_cast<double>(rows_counted);
    for (std::int64_t y = y0; y < y1; ++y) {
        const double before = pass1 + pass2_counted + static_cast<double>(y - rows_counted) * per_row;
        row_guess[static_cast<std::size_t>(y)] = detail::Binade_Floor(before + per_row / 2);
    }
}

double Streamed_Measure::State::Estimate_Tail(std::int64_t y0, std::int64_t y1) {
    std::vector<double> sums(static_cast<std::size_t>(W - W4), 0.0);
    for (std::int64_t y = std::max<std::int64_t>(y0, 1); y < y1; ++y)
        for (std::int64_t x = W4; x < W; ++x)
            sums[static_cast<std::size_t>(x - W4)] += detail::Distance(At(x, y - 1), At(x, y));
    double sum = 0;
    const std::lock_guard lock(tail_lock);
    for (std::size_t c = 0; c < sums.size(); ++c) {
        tail_estimate[c] += sums[c];
        sum += sums[c];
    }
    return sum;
}

void Streamed_Measure::State::Estimate_Rows(std::int64_t y0, std::int64_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::size_t i = static_cast<std::size_t>(y);
        const std::uint8_t* row = At(0, y);
        detail::Row_Terms_Of(row, W, 0.0, row_guess[i], 0, rows[i], kernels);
        first_pixel[i] = std::uint32_t{row[0]} | std::uint32_t{row[1]} << 8 |
                         std::uint32_t{row[2]} << 16;
        if (y > 0) row_junction[i] = detail::Distance(At(W - 1, y - 1), row);
    }
}

void Streamed_Measure::State::Hand_Out(std::int64_t y0, std::int64_t y1, int helpers) {
    const std::int64_t tail_jobs = W > W4 ? 1 : 0;
    const std::int64_t row_jobs = (y1 - y0 + Rows_Per_Job - 1) / Rows_Per_Job;
    const bool guessed = guessed_from > 0;
    Guess_Rows(y0, y1);
    auto band = std::make_unique<Band>();
    band->y0 = y0;
    band->y1 = y1;
    band->pass1.assign(static_cast<std::size_t>(strips + tail_jobs), 0.0);
    double* const pass1 = band->pass1.data();
    band->jobs = std::make_unique<detail::Job_Batch>(
        strips + tail_jobs + row_jobs, helpers,
        [this, y0, y1, tail_jobs, guessed, pass1](std::int64_t k) {
            if (abandoned.load(std::memory_order_relaxed)) return;
            const Working counted(working);
            if (k < strips) {
                pass1[k] = guessed ? Guessed_Strip(k, y0, y1, true) : Estimate_Strip(k, y0, y1);
            } else if (k < strips + tail_jobs) {
                pass1[k] = Estimate_Tail(y0, y1);
            } else {
                const std::int64_t r0 = y0 + (k - strips - tail_jobs) * Rows_Per_Job;
                Estimate_Rows(r0, std::min(y1, r0 + Rows_Per_Job));
            }
        });
    bands.push_back(std::move(band));
}

Measures Streamed_Measure::State::Finish() {
    // The preparers stop at their next stretch; one still at work (or waiting for a processor)
    // is not waited for here: it only touches the frame's pages, and the end waits for it.
    written = true;
    // Helpers that fell far behind the decoder mean processors taken by other work: the rest is
    // then done on this thread the way of one thread, which needs no estimates, before waiting
    // for any helper still in a job (its estimates go unused).
    std::int64_t behind = 0;
    for (const auto& band : bands)
        if (!band->whole && !band->jobs->Done()) behind += band->y1 - band->y0;
    if (static_cast<double>(behind) > static_cast<double>(H) * lag_limit) {
        abandoned = true;
        const Measures measures = Measure_Sequentially(v);
        bands.clear();
        return measures;
    }
    // Whatever the few helpers have not done yet, all take on now: all there are processors
    // for, those still at work counted as this analysis's own.
    const int threads_now = Threads_Now(threads, 1 + working.load(std::memory_order_relaxed));
    for (auto& band : bands) band->jobs->Widen(threads_now - 1);
    for (auto& band : bands) band->jobs->Finish();
    bands.clear();
    const std::int64_t N = W * H;

    // The channel totals are exact integers, and so is the sum of pass 1 at every step.
    Channel_Totals totals;
    for (std::int64_t y = 0; y < H; ++y) {
        const std::size_t i = static_cast<std::size_t>(y);
        totals.Add(rows[i].sums);
        const std::uint8_t px[3] = {static_cast<std::uint8_t>(first_pixel[i]),
                                    static_cast<std::uint8_t>(first_pixel[i] >> 8),
                                    static_cast<std::uint8_t>(first_pixel[i] >> 16)};
        totals.Add(px);
    }
    Statistics stats;
    double D = 0;
    Reset(stats, D);
    stats.Sum_R = static_cast<double>(totals.r);
    stats.Sum_G = static_cast<double>(totals.g);
    stats.Sum_B = static_cast<double>(totals.b);
    const double m = detail::Between_Passes(stats, N);

    // Where pass 1's running sum will stand at each column; which columns are added term by
    // term (the columns after the strips, and those whose sum may cross a binade).
    std::vector<double> column_junction(static_cast<std::size_t>(W), 0.0);
    for (std::int64_t x = 1; x < W; ++x)
        column_junction[static_cast<std::size_t>(x)] = detail::Distance(At(x - 1, H - 1), At(x, 0));
    std::vector<std::int64_t> stored;  // columns whose terms are kept, in order
    std::vector<int> slot(static_cast<std::size_t>(W), -1);
    const auto store = [&](std::int64_t x) {
        if (H < 2 || stored.size() >= Most_Stored_Columns) return;
        slot[static_cast<std::size_t>(x)] = static_cast<int>(stored.size());
        stored.push_back(x);
    };
    double S_estimate = 0;
    for (std::int64_t x = 0; x < W; ++x) {
        const std::size_t i = static_cast<std::size_t>(x);
        const double low = S_estimate + column_junction[i];
        if (x < W4) {
            S_estimate = low + column_units[i];
            column_predicted[i] = Predicted_Floor(low, S_estimate);
            column_floor[i] = Kernel_Floor(column_predicted[i]);
            if (column_predicted[i] == Crossing) store(x);
        } else {
            S_estimate = low + tail_estimate[static_cast<std::size_t>(x - W4)];
            store(x);
        }
    }
    // Columns guessed right are done, and so are those whose sum may cross a binade (their
    // terms are added one by one); the others are walked again, in runs of whole groups of 4.
    const auto guessed_right = [&](std::size_t x) {
        return guessed_from > 0 && column_predicted[x] == guess_floor[x];
    };
    std::vector<char> walk_again(static_cast<std::size_t>(W4 / 4), 0);
    for (std::size_t x = 0; x < static_cast<std::size_t>(W4); ++x)
        if (column_predicted[x] != Crossing && !guessed_right(x)) walk_again[x / 4] = 1;
    for (std::size_t x = 0; x < static_cast<std::size_t>(W4); ++x) {
        const bool keep = !walk_again[x / 4] && guessed_right(x);
        column_units[x] = keep ? guess_units[x] : 0.0;
        column_residue[x] = keep ? guess_residue[x] : 0.0;
    }

    // Where pass 2's two running sums will stand at each row. A row's deviation sum is
    // (W−1)·m² − 2m·Σluma + Σluma² up to the roundings of the terms, bounded generously.
    std::vector<double> floor_s(static_cast<std::size_t>(H)), floor_d(static_cast<std::size_t>(H));
    std::vector<double> first_deviation(static_cast<std::size_t>(H));
    double S2 = S_estimate, D2 = 0, D_error = 0;
    const double rest = static_cast<double>(W - 1);
    for (std::int64_t y = 0; y < H; ++y) {
        const std::size_t i = static_cast<std::size_t>(y);
        const Row_Terms& r = rows[i];
        const std::uint8_t px[3] = {static_cast<std::uint8_t>(first_pixel[i]),
                                    static_cast<std::uint8_t>(first_pixel[i] >> 8),
                                    static_cast<std::uint8_t>(first_pixel[i] >> 16)};
        first_deviation[i] = detail::Deviation_Term(m, px);
        const double low_s = S2 + (y > 0 ? row_junction[i] : 0);
        S2 = low_s + r.units_s;
        floor_s[i] = Predicted_Floor(low_s, S2);
        const double luma = static_cast<double>(r.sums.r) * detail::Weight_R +
                            static_cast<double>(r.sums.g) * detail::Weight_G +
                            static_cast<double>(r.sums.b) * detail::Weight_B;
        const double square = rest * m * m, cross = 2 * m * luma;
        const double low_d = D2 + first_deviation[i];
        D2 = low_d + std::max(0.0, (square - cross) + r.units_d);
        D_error += (square + cross + r.units_d) * 1e-9 + rest * 1e-9;
        floor_d[i] = Predicted_Floor(low_d, D2, D_error);
    }

    // Every term rounded at its predicted binade, band by band so that each band's rows are
    // read from memory once for both passes.
    std::vector<double> terms(stored.size() * static_cast<std::size_t>(std::max<std::int64_t>(H - 1, 0)));
    const std::int64_t walk_rows = std::clamp<std::int64_t>((2 << 20) / (4 * W), 16, 256);
    const std::int64_t band_count = (H + walk_rows - 1) / walk_rows;
    const std::int64_t row_jobs = W > 1 ? (walk_rows + Rows_Per_Job - 1) / Rows_Per_Job : 0;
    const std::int64_t stored_jobs = stored.empty() ? 0 : 1;
    const std::int64_t per_band = (H > 1 ? strips : 0) + stored_jobs + row_jobs;
    if (per_band > 0) detail::Run_Jobs(threads_now, band_count * per_band, [&](std::int64_t k) {
        const std::int64_t y0 = (k / per_band) * walk_rows, y1 = std::min(H, y0 + walk_rows);
        std::int64_t j = k % per_band;
        if (H > 1 && j < strips) {
            const Pixel_View band = Band_View(y0, y1);
            if (band.height < 2) return;
            const std::int64_t end = j * Strip_Width + Strip_Count(j);
            for (std::int64_t first = j * Strip_Width; first < end;) {
                if (!walk_again[static_cast<std::size_t>(first / 4)]) {
                    first += 4;
                    continue;
                }
                std::int64_t last = first + 4;
                while (last < end && walk_again[static_cast<std::size_t>(last / 4)]) last += 4;
                const int count = static_cast<int>(last - first);
                Strip_Column out[Strip_Width];
                detail::Strip_Terms(band, first, count, column_floor.data() + first, out, kernels);
                const std::lock_guard lock(strip_locks[static_cast<std::size_t>(j)]);
                for (int c = 0; c < count; ++c) {
                    const std::size_t x = static_cast<std::size_t>(first + c);
                    column_units[x] += out[c].units;
                    column_residue[x] = std::max(column_residue[x], out[c].max_residue_square);
                }
                first = last;
            }
            return;
        }
        if (H > 1) j -= strips;
        if (j < stored_jobs) {
            for (std::size_t c = 0; c < stored.size(); ++c) {
                double* t = terms.data() + c * static_cast<std::size_t>(H - 1);
                for (std::int64_t y = std::max<std::int64_t>(y0, 1); y < y1; ++y)
                    t[y - 1] = detail::Distance(At(stored[c], y - 1), At(stored[c], y));
            }
            return;
        }
        j -= stored_jobs;
        const std::int64_t r0 = y0 + j * Rows_Per_Job;
        for (std::int64_t y = r0; y < std::min(y1, r0 + Rows_Per_Job); ++y) {
            const std::size_t i = static_cast<std::size_t>(y);
            // A row whose distances were rounded at the right floor needs only its deviations.
            if (floor_s[i] != Crossing && floor_s[i] == row_guess[i]) {
                rows[i].units_d = rows[i].residue_square_d = 0;
                detail::Row_Deviations_Of(At(0, y), W, m, Kernel_Floor(floor_d[i]), rows[i], kernels);
                continue;
            }
            rows[i] = Row_Terms{};
            detail::Row_Terms_Of(At(0, y), W, m, Kernel_Floor(floor_s[i]), Kernel_Floor(floor_d[i]),
                                 rows[i], kernels);
        }
    });

    // Pass 1 in order.
    double& S = stats.Sharpness_Sum;
    for (std::int64_t x = 0; x < W && H > 1; ++x) {
        const std::size_t i = static_cast<std::size_t>(x);
        S = column_junction[i] + S;
        if (slot[i] >= 0) {
            S = detail::Add_In_Order(S, terms.data() + static_cast<std::size_t>(slot[i]) * (H - 1),
                                     static_cast<std::size_t>(H - 1));
        } else if (x >= W4 || column_predicted[i] == Crossing ||
                   !detail::Commit_Block(S, column_floor[i], column_units[i], column_residue[i])) {
            S = detail::Add_Column_Distances(v, x, S);
        }
    }
    // A single row: pass 1 is the row's steps from column to column.
    if (H == 1)
        for (std::int64_t x = 1; x < W; ++x) S = column_junction[static_cast<std::size_t>(x)] + S;

    // Pass 2 in order.
    for (std::int64_t y = 0; y < H; ++y) {
        const std::size_t i = static_cast<std::size_t>(y);
        D = first_deviation[i] + D;
        if (y > 0) S = row_junction[i] + S;
        if (W == 1) continue;
        const Row_Terms& r = rows[i];
        const bool s_done =
            floor_s[i] != Crossing && detail::Commit_Block(S, floor_s[i], r.units_s, r.residue_square_s);
        const bool d_done =
            floor_d[i] != Crossing && detail::Commit_Block(D, floor_d[i], r.units_d, r.residue_square_d);
        if (!s_done || !d_done) {
            double S_again = S, D_again = D;
            Channel_Totals ignored;
            detail::Row_Rest(At(0, y), W, m, S_again, D_again, ignored, kernels);
            if (!s_done) S = S_again;
            if (!d_done) D = D_again;
        }
    }
    return detail::Finish(stats, D, m, N);
}

Streamed_Measure::Streamed_Measure(Pixel_View frame, int threads, Thread_Share share)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.v = frame;
    st.threads = threads;
    st.share = share;
    st.free_source = detail::Free_Processors_Source;
    st.kernels = detail::Chosen_Kernels();
    st.band_rows = std::max<std::int64_t>(1, detail::Streaming_Band_Rows);
    st.wait_for_helpers = detail::Streaming_Waits;
    st.lag_limit = detail::Streaming_Lag_Limit;
    st.parallel = detail::Measured_In_Parallel(frame, threads, st.kernels);
    if (st.parallel && share == Thread_Share::Free) {
        // No processor to spare: the way of one thread, with no helper to wait for.
        st.threads = st.Threads_Now(threads, 1);
        st.parallel = detail::Measured_In_Parallel(frame, st.threads, st.kernels);
    }
    if (!st.parallel) return;
    st.W = frame.width;
    st.H = frame.height;
    st.W4 = st.W & ~std::int64_t{3};
    st.strips = (st.W4 + Strip_Width - 1) / Strip_Width;
    st.strip_locks = std::make_unique<std::mutex[]>(static_cast<std::size_t>(st.strips));
    const std::size_t W4 = static_cast<std::size_t>(st.W4), H = static_cast<std::size_t>(st.H);
    st.column_units.assign(W4, 0.0);
    st.column_residue.assign(W4, 0.0);
    st.column_floor.assign(W4, 0.0);
    st.column_predicted.assign(W4, Crossing);
    st.tail_estimate.assign(static_cast<std::size_t>(st.W - st.W4), 0.0);
    st.rows.assign(H, Row_Terms{});
    st.first_pixel.assign(H, 0);
    st.row_junction.assign(H, 0.0);
    st.row_guess.assign(H, 0.0);
}

Streamed_Measure::~Streamed_Measure() {
    state_->abandoned = true;
    state_->written = true;
    state_->preparing.reset();
    state_->bands.clear();
}

void Streamed_Measure::Prepare_Ahead(
    std::function<void(const std::uint8_t* start, std::size_t bytes)> prepare) {
    State& st = *state_;
    if (!st.parallel || st.preparing) return;
    // Stretches of a large page each.
    static constexpr std::int64_t Stretch = 2 << 20;
    const std::int64_t bytes = st.H * st.v.bytes_per_line;
    st.preparing = std::make_unique<detail::Job_Batch>(
        (bytes + Stretch - 1) / Stretch, std::clamp(st.threads - 2, 1, Preparing_Helpers),
        [&st, bytes, prepare = std::move(prepare)](std::int64_t k) {
            if (st.written.load(std::memory_order_relaxed)) return;
            const std::int64_t from = k * Stretch;
            prepare(st.v.bits + from, static_cast<std::size_t>(std::min(Stretch, bytes - from)));
        });
}

void Streamed_Measure::Rows_Ready(std::int64_t rows) {
    State& st = *state_;
    if (!st.parallel) return;
    rows = std::min(rows, st.H);
    // All rows at once: every helper at work, at once.
    if (st.given == 0 && rows == st.H) {
        st.Hand_Out(0, rows, st.threads - 1);
        st.bands.back()->whole = true;
        st.given = rows;
        return;
    }
    if (rows - st.given < st.band_rows && rows < st.H) return;
    if (rows <= st.given) return;
    // A quarter of the rows in and estimated, and at least half still to come: time to guess
    // pass 1's binades (the rows above are rounded again while the rest arrive).
    if (rows < st.H && st.given * 2 <= st.H && st.guessed_from == 0 && st.H > 1 && st.given * 4 >= st.H && st.given > 1 &&
        std::all_of(st.bands.begin(), st.bands.end(), [](const auto& b) { return b->jobs->Done(); }))
        st.Guess_Pass1();
    st.Hand_Out(st.given, rows, std::min(st.threads - 1, Streaming_Helpers));
    st.given = rows;
    if (st.wait_for_helpers) st.bands.back()->jobs->Finish();
}

Measures Streamed_Measure::Finish() {
    State& st = *state_;
    if (!st.parallel) return Measure_Sequentially(st.v);
    Rows_Ready(st.H);
    return st.Finish();
}

namespace detail {

bool Measured_In_Parallel(const Pixel_View& v, int threads, Kernel_Set kernels) {
    return threads > 1 && v.width * v.height >= Parallel_Minimum_Pixels &&
           v.width >= Parallel_Minimum_Side && v.height >= Parallel_Minimum_Side &&
           kernels != Kernel_Set::Plain;
}

Measures Measure_In_Parallel(const Pixel_View& v, int threads, Thread_Share share) {
    Streamed_Measure measure(v, threads, share);
    measure.Rows_Ready(v.height);
    return measure.Finish();
}

}  // namespace detail

}  // namespace miravel::analysis
