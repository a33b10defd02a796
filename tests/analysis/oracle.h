/*
 * Builds small pictures in memory and measures them slowly, as a reference for other code. Oracle
 * walks a Pixel_View twice: down the columns from left to right, then along the rows from the top.
 * One record of sums, previous pixel and distances runs through both passes, and the averages
 * taken between them feed the deviations summed in the second. Copies of the record after every
 * column and row let a test find the first step where another implementation parts from it.
 */
#pragma once
// The measures computed by the plainest possible reading of their definition: one running sum
// per quantity, every pixel visited in the analysis order, nothing reordered. The fast code
// must give exactly these doubles.

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/statistics.h"

namespace miravel::test {

struct Oracle_Result {
    analysis::Measures measures;
    analysis::Statistics after_pass1;
    analysis::Statistics after_pass2;
    // Squared deviations of brightness from its mean, summed over pass 2 and kept as they are
    // before the division by the pixel count.
    double D = 0;
    // The record after each column of pass 1 and each row of pass 2.
    std::vector<analysis::Statistics> after_column, after_row;
};

/// An in-memory picture in the 32-bit layout, with a row stride that may exceed 4 × width.
struct Test_Picture {
    std::int64_t width = 0, height = 0, bytes_per_line = 0;
    std::vector<std::uint8_t> bytes;

    // The buffer's size uses bytes_per_line, which is ready by then because members are
    // initialised in the order of their declaration.
    Test_Picture(std::int64_t w, std::int64_t h, std::int64_t padding_bytes = 0)
        : width(w),
          height(h),
          bytes_per_line(4 * w + padding_bytes),
          bytes(static_cast<std::size_t>(bytes_per_line * h), 0xA5) {}
    std::uint8_t* At(std::int64_t x, std::int64_t y) {
        return bytes.data() + y * bytes_per_line + x * 4;
    }
    void Set(std::int64_t x, std::int64_t y, int r, int g, int b, int ignored = 0xFF) {
        std::uint8_t* p = At(x, y);
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        p[3] = static_cast<std::uint8_t>(ignored);
    }
    analysis::Pixel_View View() const { return {bytes.data(), width, height, bytes_per_line}; }
};

inline Oracle_Result Oracle(const analysis::Pixel_View& v) {
    analysis::Statistics s;
    s.Sum_R = s.Sum_G = s.Sum_B = 0;
    s.Average_R = s.Average_G = s.Average_B = 0;
    s.Prev_R = -1;
    s.Prev_G = s.Prev_B = 0;
    double D = 0;
    s.Sharpness_Sum = 0;
    // pow(x, 2.0) is the correctly rounded square, which is x * x.
    const auto sq = [](double x) { return x * x; };
    const auto visit = [&](std::int16_t r, std::int16_t G, std::int16_t B) {
        s.Sum_R += r;
        s.Sum_G += G;
        s.Sum_B += B;
        // No channel byte can be -1, so it marks the start of a pass, where there is no previous
        // pixel to measure from.
        if (s.Prev_R != -1) {
            const std::int16_t dg = static_cast<std::int16_t>(s.Prev_G - G);
            const std::int16_t dr = static_cast<std::int16_t>(s.Prev_R - r);
            const std::int16_t db = static_cast<std::int16_t>(s.Prev_B - B);
            s.Sharpness_Sum = std::sqrt((sq(dg) + sq(dr)) + sq(db)) + s.Sharpness_Sum;
        }
        s.Prev_R = r;
        s.Prev_G = G;
        s.Prev_B = B;
    };
    const auto pixel = [&](std::int64_t x, std::int64_t y) {
        return v.bits + y * v.bytes_per_line + x * 4;
    };
    Oracle_Result out;
    for (std::int64_t i = 0; i < v.width; ++i) {
        for (std::int64_t j = 0; j < v.height; ++j) {
            const std::uint8_t* p = pixel(i, j);
            visit(p[2], p[1], p[0]);
        }
        out.after_column.push_back(s);
    }
    out.after_pass1 = s;
    const std::int64_t N = v.width * v.height;
    s.Average_R = s.Sum_R / static_cast<double>(N);
    s.Average_G = s.Sum_G / static_cast<double>(N);
    s.Average_B = s.Sum_B / static_cast<double>(N);
    const double m = s.Average_G * 0.587 + s.Average_R * 0.299 + s.Average_B * 0.114;
    s.Prev_R = -1;
    for (std::int64_t j = 0; j < v.height; ++j) {
        for (std::int64_t k = 0; k < v.width; ++k) {
            const std::uint8_t* p = pixel(k, j);
            // The weighted channels come off in the order red, green, blue, while m adds green
            // first. Regrouping either line can change the last bits of D.
            const double d = ((m - p[2] * 0.299) - p[1] * 0.587) - p[0] * 0.114;
            D = sq(d) + D;
            visit(p[2], p[1], p[0]);
        }
        out.after_row.push_back(s);
    }
    // For black beside white, m is 127.5 and D is 2 × 127.5² = 32512.5, so this gives 255 and a
    // contrast of 100.
    const double contrast_base = std::sqrt(D / static_cast<double>(N)) * 2;
    s.Sharpness_Sum = s.Sharpness_Sum / static_cast<double>(N + N);
    out.measures.Red = s.Average_R / 2.55;
    out.measures.Green = s.Average_G / 2.55;
    out.measures.Blue = s.Average_B / 2.55;
    out.measures.Brightness = m / 2.55;
    out.measures.Contrast = contrast_base / 2.55;
    out.measures.Sharpness = s.Sharpness_Sum / 4.41672955930064;
    // Copied after the division by 2N, so Sharpness_Sum is a mean here, while the last after_row
    // entry still holds the raw sum.
    out.after_pass2 = s;
    out.D = D;
    return out;
}

}  // namespace miravel::test
