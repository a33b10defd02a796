#pragma once
// The per-pixel work of the analysis, in the terms of the accumulator: colour distances between
// neighbours, squared luma deviations and channel totals. The plain versions are the
// definition; the vector versions give the same bits, faster.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/statistics.h"

namespace miravel::analysis::detail {

inline constexpr double Weight_R = 0.299;
inline constexpr double Weight_G = 0.587;
inline constexpr double Weight_B = 0.114;

/// The distance the accumulator adds when it steps from pixel `prev` to pixel `cur` (bytes B,G,R).
inline double Distance(const std::uint8_t* prev, const std::uint8_t* cur) {
    const std::int16_t dg = static_cast<std::int16_t>(prev[1] - cur[1]);
    const std::int16_t dr = static_cast<std::int16_t>(prev[2] - cur[2]);
    const std::int16_t db = static_cast<std::int16_t>(prev[0] - cur[0]);
    // pow(x, 2.0) is the correctly rounded square, which is x * x.
    const double g2 = static_cast<double>(dg) * dg;
    const double r2 = static_cast<double>(dr) * dr;
    const double b2 = static_cast<double>(db) * db;
    return std::sqrt((g2 + r2) + b2);
}

/// The squared deviation of a pixel's luma from the mean luma m.
inline double Deviation_Term(double m, const std::uint8_t* p) {
    const double d = ((m - p[2] * Weight_R) - p[1] * Weight_G) - p[0] * Weight_B;
    return d * d;
}

/// S plus the vertical distances of column x (rows 1 .. H−1), added in order.
double Add_Column_Distances(const Pixel_View& v, std::int64_t x, double S);

/// Exact channel totals of some pixels.
struct Channel_Totals {
    std::uint64_t r = 0, g = 0, b = 0;
    void Add(const std::uint8_t* p) {
        r += p[2];
        g += p[1];
        b += p[0];
    }
    void Add(const Channel_Totals& o) {
        r += o.r;
        g += o.g;
        b += o.b;
    }
};

/// Pass-1 terms of one column of a strip, below its first row.
struct Strip_Column {
    double units = 0;  // the column's vertical distances, each rounded at the strip's floor
    double max_residue_square = 0;  // the largest Residue_Square of its distances
    Channel_Totals sums;            // the column's channel totals, rows 1 .. H−1
};

/// The widest strip Strip_Terms handles, in columns.
inline constexpr int Strip_Width = 256;

/// The sets of kernels, slowest first: the plain definition, the vector kernels on x86-64's
/// baseline (SSE2), on AVX2 and on AVX-512 (F and BW). All give the same bits.
enum class Kernel_Set { Plain, Baseline, Avx2, Avx512 };

/// The fastest set this processor runs, or a slower one the environment variable
/// MIRAVEL_KERNELS names ("plain", "baseline", "avx2"; read once), for comparisons on one
/// machine.
Kernel_Set Available_Kernels();

/// Set on a thread to cap the kernels of the analyses it starts (tests, benchmarks).
inline thread_local Kernel_Set Kernel_Cap = Kernel_Set::Avx512;

/// The set an analysis started on this thread uses.
inline Kernel_Set Chosen_Kernels() { return std::min(Available_Kernels(), Kernel_Cap); }

/// Pass 1 for the columns first .. first+count−1 (count a multiple of 4, at most Strip_Width),
/// walking the rows top to bottom: the vertical distances of column first+c rounded at
/// floors[c] (a floor of 0 gives their plain sum, as an estimate).
void Strip_Terms(const Pixel_View& v, std::int64_t first, int count, const double* floors,
                 Strip_Column* out, Kernel_Set kernels);

/// Pass-2 terms of one row, for its pixels 1 .. width−1.
struct Row_Terms {
    // Distances to the left neighbour rounded at floor_s, and their largest Residue_Square.
    double units_s = 0, residue_square_s = 0;
    // Squared luma deviations rounded at floor_d, and their largest Residue_Square.
    double units_d = 0, residue_square_d = 0;
    Channel_Totals sums;
};

/// The pass-2 terms of `row` rounded at the given floors, for adding as one block each (floors
/// of 0 give plain sums, as estimates).
void Row_Terms_Of(const std::uint8_t* row, std::int64_t width, double m, double floor_s,
                  double floor_d, Row_Terms& out, Kernel_Set kernels);

/// Pass 2 for the pixels 1 .. width−1 of `row` (each one's previous pixel is its left
/// neighbour): adds their distances to S and their squared deviations to D, in order, and their
/// channel values to `sums`.
void Row_Rest(const std::uint8_t* row, std::int64_t width, double m, double& S, double& D,
              Channel_Totals& sums, Kernel_Set kernels);

/// After pass 1: the averages, Prev_R back to -1; returns the mean luma m.
double Between_Passes(Statistics& s, std::int64_t n);

/// After pass 2: the six measures (Sharpness_Sum becomes its mean).
Measures Finish(Statistics& s, double D, double m, std::int64_t n);

/// The deviation half of Row_Terms_Of: adds the squared luma deviations of `row`'s pixels
/// 1 .. width−1, rounded at floor_d, to out.units_d, and their largest Residue_Square to
/// out.residue_square_d (for a row whose distances are already rounded).
void Row_Deviations_Of(const std::uint8_t* row, std::int64_t width, double m, double floor_d,
                       Row_Terms& out, Kernel_Set kernels);

}  // namespace miravel::analysis::detail
