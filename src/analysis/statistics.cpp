/*
 * Measures a picture's colour averages, brightness, contrast and sharpness as percentages, and
 * formats them as text. The picture is walked twice: column by column for the channel sums, then
 * row by row for the luma deviations from the mean found in between; the colour distances of both
 * walks go into one sharpness sum. The calls must run as columns in ascending order,
 * Between_Passes, rows in ascending order, Finish, because each step continues from the previous
 * pixel and running sums held in the shared state. Floating-point additions keep a fixed order, so
 * the faster block-wise path has to end in the sum that the pixel-by-pixel path gives.
 */
#include "analysis/statistics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "analysis/ordered_sum.h"
#include "analysis/parallel_measure.h"
#include "analysis/pixel_kernels.h"

namespace miravel::analysis {

namespace {

// A mean of 255 divided by 2.55 gives 100, and 127.5 gives 50.
constexpr double Full_Scale_Percent = 2.55;
// The largest distance, black to white, is sqrt(3 * 255^2) = 441.67..., which this divisor turns
// into 100.
constexpr double Sharpness_Full_Scale = 4.41672955930064;

// The square of a double; pow(x, 2.0) is exactly x*x, both correctly rounded.
inline double Square(double x) { return x * x; }

}  // namespace

void Reset(Statistics& stats, double& D) {
    stats.Sum_R = 0;
    stats.Sum_G = 0;
    stats.Sum_B = 0;
    stats.Average_R = 0;
    stats.Average_G = 0;
    stats.Average_B = 0;
    // Channel bytes are 0 .. 255, so -1 can stand for "no previous pixel": the first pixel visited
    // then adds no distance.
    stats.Prev_R = -1;
    stats.Prev_G = 0;
    stats.Prev_B = 0;
    D = 0;
    stats.Sharpness_Sum = 0;
}

void Sharpness_Calculation(Statistics& stats, std::int16_t r, std::int16_t G, std::int16_t B) {
    stats.Sum_R += r;
    stats.Sum_G += G;
    stats.Sum_B += B;
    if (stats.Prev_R != -1) {
        const std::int16_t dg = static_cast<std::int16_t>(stats.Prev_G - G);
        const std::int16_t dr = static_cast<std::int16_t>(stats.Prev_R - r);
        const std::int16_t db = static_cast<std::int16_t>(stats.Prev_B - B);
        // The order of the additions is the one in detail::Distance; changing it in one place only
        // could make the two paths differ in the last bits.
        stats.Sharpness_Sum =
            std::sqrt((Square(dg) + Square(dr)) + Square(db)) + stats.Sharpness_Sum;
    }
    stats.Prev_R = r;
    stats.Prev_G = G;
    stats.Prev_B = B;
}

namespace detail {

// Fixes the averages while the sums run on: pass 2 adds every channel value again, which no longer
// affects them. n must not be 0, since 0 / 0 would make the averages and m NaN.
double Between_Passes(Statistics& s, std::int64_t n) {
    const double count = static_cast<double>(n);
    s.Average_R = s.Sum_R / count;
    s.Average_G = s.Sum_G / count;
    s.Average_B = s.Sum_B / count;
    s.Prev_R = -1;
    return (s.Average_G * Weight_G + s.Average_R * Weight_R) + s.Average_B * Weight_B;
}

Measures Finish(Statistics& s, double D, double m, std::int64_t n) {
    // Twice the standard deviation of the luma. With half the pixels at 0 and half at 255, m is
    // 127.5, the deviation is 127.5, and the doubled value 255 becomes 100 percent.
    const double contrast_base = std::sqrt(D / static_cast<double>(n)) * 2;
    // The sum holds the distances of both passes, hence n + n. It is overwritten in place, so a
    // second call would divide it again.
    s.Sharpness_Sum = s.Sharpness_Sum / static_cast<double>(n + n);
    Measures out;
    out.Red = s.Average_R / Full_Scale_Percent;
    out.Green = s.Average_G / Full_Scale_Percent;
    out.Blue = s.Average_B / Full_Scale_Percent;
    out.Brightness = m / Full_Scale_Percent;
    out.Contrast = contrast_base / Full_Scale_Percent;
    out.Sharpness = s.Sharpness_Sum / Sharpness_Full_Scale;
    return out;
}

}  // namespace detail

struct Analysis::State {
    Pixel_View view;
    Statistics stats;
    double D = 0;
    double m = 0;
    detail::Kernel_Set kernels = detail::Kernel_Set::Plain;
    // Pass 1 of a strip of columns, worked out ahead on its first column and handed out column
    // by column.
    std::int64_t strip_first = 0;
    // The strip covers columns strip_first .. strip_first + strip_count - 1; the initial count of
    // 0 makes the first column work out a strip.
    std::int64_t strip_count = 0;
    // Kept beside the strip because committing a column needs the very floor its terms were
    // rounded at.
    std::array<double, detail::Strip_Width> strip_floor{};
    double column_gain = 0;  // what the last column added to the sharpness sum
    std::array<detail::Strip_Column, detail::Strip_Width> strip;

    const std::uint8_t* Pixel(std::int64_t x, std::int64_t y) const {
        return view.bits + y * view.bytes_per_line + x * 4;
    }
    void Visit(const std::uint8_t* p) { Sharpness_Calculation(stats, p[2], p[1], p[0]); }
    // Whole-number totals are exact in a double up to 2^53, so adding them at once equals adding
    // pixel by pixel.
    void Add_Sums(const detail::Channel_Totals& t) {
        stats.Sum_R += static_cast<double>(t.r);
        stats.Sum_G += static_cast<double>(t.g);
        stats.Sum_B += static_cast<double>(t.b);
    }
    void Set_Prev(const std::uint8_t* p) {
        stats.Prev_R = p[2];
        stats.Prev_G = p[1];
        stats.Prev_B = p[0];
    }
};

Analysis::Analysis(Pixel_View view) : state_(std::make_unique<State>()) {
    state_->view = view;
    state_->kernels = detail::Chosen_Kernels();
    Reset(state_->stats, state_->D);
}

// Defined here, where State is a complete type, as the unique_ptr needs in order to delete it.
Analysis::~Analysis() = default;

// Adds column i to the sums. The top pixel is visited singly, as its distance runs from the bottom
// pixel of the column before; the rest comes from the precomputed strip where possible.
void Analysis::Pass1_Column(std::int64_t i) {
    State& st = *state_;
    const Pixel_View& v = st.view;
    if (v.height <= 0) return;
    st.Visit(st.Pixel(i, 0));
    if (v.height == 1) return;
    if (st.kernels != detail::Kernel_Set::Plain) {
        double& S = st.stats.Sharpness_Sum;
        if (i < st.strip_first || i >= st.strip_first + st.strip_count) {
            st.strip_first = i;
            st.strip_count =
                std::min<std::int64_t>(detail::Strip_Width, (v.width - i) & ~std::int64_t{3});
            // Nothing is known of the columns' gain yet: a short strip, to learn it.
            if (i == 0)
                st.strip_count = std::min<std::int64_t>(st.strip_count, 4);
            // Each column is rounded for the binade the sum should stand in when it gets
            // there, guessed from the last column's gain; a wrong guess only costs a retry.
            for (std::int64_t c = 0; c < st.strip_count; ++c)
                st.strip_floor[static_cast<std::size_t>(c)] =
                    detail::Binade_Floor(S + static_cast<double>(c) * st.column_gain);
            // The strip ends a little after the column where the sum should leave its binade:
            // a guess off by a column there would have the rest of a long strip redone.
            for (std::int64_t c = 1; c < st.strip_count; ++c)
                if (st.strip_floor[static_cast<std::size_t>(c)] != st.strip_floor[0]) {
                    // Rounded up to a multiple of 4, as Strip_Terms requires: a first differing
                    // floor at c = 5 gives 8 columns, at c = 4 it gives 4.
                    st.strip_count = std::min(st.strip_count, (c + 3) & ~std::int64_t{3});
                    break;
                }
            // The count is 0 when fewer than 4 columns remain. With a width of 10 the strips start
            // at 0 and 4, and columns 8 and 9 go through the loop at the end.
            if (st.strip_count > 0)
                detail::Strip_Terms(v, i, static_cast<int>(st.strip_count), st.strip_floor.data(),
                                    st.strip.data(), st.kernels);
        }
        if (i < st.strip_first + st.strip_count) {
            const std::size_t c = static_cast<std::size_t>(i - st.strip_first);
            const detail::Strip_Column& col = st.strip[c];
            const double before = S;
            // A refused block must leave S as it was, because the fallback adds the column's
            // distances to S one by one from there. Cutting the strip at this column then makes
            // the next call start a new one.
            if (!detail::Commit_Block(S, st.strip_floor[c], col.units, col.max_residue_square)) {
                S = detail::Add_Column_Distances(v, i, S);
                // The next columns were rounded for a binade the sum is not in: redo them.
                if (c + 1 < static_cast<std::size_t>(st.strip_count) &&
                    st.strip_floor[c + 1] != detail::Binade_Floor(S))
                    st.strip_count = i - st.strip_first + 1;
            }
            st.column_gain = S - before;
            st.Add_Sums(col.sums);
            // The strip path bypasses Visit for rows 1 and below, so the bottom pixel is recorded
            // here for the next column's first distance.
            st.Set_Prev(st.Pixel(i, v.height - 1));
            return;
        }
    }
    for (std::int64_t j = 1; j < v.height; ++j) st.Visit(st.Pixel(i, j));
}

void Analysis::Between_Passes() {
    state_->m = detail::Between_Passes(state_->stats, state_->view.width * state_->view.height);
}

// Adds row j, using the mean from Between_Passes. Pixel 0 is handled singly because its previous
// pixel is the last one of the row above; Row_Rest takes pixels 1 and up, each against its left
// neighbour in memory.
void Analysis::Pass2_Row(std::int64_t j) {
    State& st = *state_;
    const Pixel_View& v = st.view;
    if (v.width <= 0) return;
    const std::uint8_t* row = st.Pixel(0, j);
    st.D = detail::Deviation_Term(st.m, row) + st.D;
    st.Visit(row);
    if (v.width == 1) return;
    detail::Channel_Totals sums;
    detail::Row_Rest(row, v.width, st.m, st.stats.Sharpness_Sum, st.D, sums, st.kernels);
    st.Add_Sums(sums);
    st.Set_Prev(st.Pixel(v.width - 1, j));
}

Measures Analysis::Finish() {
    return detail::Finish(state_->stats, state_->D, state_->m,
                          state_->view.width * state_->view.height);
}

const Statistics& Analysis::Stats() const { return state_->stats; }

double Analysis::Deviation_Sum() const { return state_->D; }

Measures Measure_Picture(Pixel_View view, int threads, Thread_Share share) {
    if (detail::Measured_In_Parallel(view, threads, detail::Chosen_Kernels()))
        return detail::Measure_In_Parallel(view, threads, share);
    // The single-threaded path; the thread share matters only to the parallel one.
    Analysis analysis(view);
    for (std::int64_t i = 0; i < view.width; ++i) analysis.Pass1_Column(i);
    analysis.Between_Passes();
    for (std::int64_t j = 0; j < view.height; ++j) analysis.Pass2_Row(j);
    return analysis.Finish();
}

std::string Format_Percent(double value, const std::string& decimal_separator) {
    // Room for any double: the largest has 309 integer digits, and sign, point and two decimals
    // bring it to 313 characters.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc{}) return "0" + decimal_separator + "00";
    std::string text(buffer, result.ptr);
    // A tiny negative value rounds to zero; the pattern never shows a sign on zero.
    if (text == "-0.00") text = "0.00";
    // to_chars ignores the locale and writes '.', so 12.5 with a comma as separator becomes
    // "12,50". NaN and infinity have no point and pass unchanged.
    const auto point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, decimal_separator);
    return text;
}

std::string Result_Text(const Measures& measures, const std::string& decimal_separator) {
    const auto f = [&](double v) { return Format_Percent(v, decimal_separator); };
    return "Красный: " + f(measures.Red) + "%, Зеленый: " + f(measures.Green) +
           "%, Голубой: " + f(measures.Blue) + "%.\r\nЯркость: " + f(measures.Brightness) +
           "%, Контрастность: " + f(measures.Contrast) + "%; Резкость: " + f(measures.Sharpness) +
           "%.";
}

}  // namespace miravel::analysis
