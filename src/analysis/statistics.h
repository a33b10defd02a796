#pragma once
// The arithmetic core of the analysis: the per-pixel accumulator, the six measures and the
// result text. Standard C++ only; nothing here knows of Qt or widgets.

#include <cstdint>
#include <string>

namespace miravel::analysis {

/// The statistics record of one analysis, in the record's field order.
struct Statistics {
    double Sum_R = 0, Sum_G = 0, Sum_B = 0;
    std::int16_t Prev_R = -1, Prev_G = 0, Prev_B = 0;
    double Average_R = 0, Average_G = 0, Average_B = 0;
    double Sharpness_Sum = 0;
};

/// Sets the record and the luma deviation sum D to their reset values, in the reset order.
void Reset(Statistics& stats, double& D);

/// The accumulator: one call per visited pixel.
void Sharpness_Calculation(Statistics& stats, std::int16_t r, std::int16_t G, std::int16_t B);

/// The six measures, each in percent of full scale.
struct Measures {
    double Red = 0, Green = 0, Blue = 0, Brightness = 0, Contrast = 0, Sharpness = 0;
};

/// A picture in memory: 32-bit pixels stored as the bytes blue, green, red, ignored; rows top
/// to bottom, each `bytes_per_line` long.
struct Pixel_View {
    const std::uint8_t* bits = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytes_per_line = 0;
};

/// The result text: two lines joined by CR LF, numbers as "0.00" with the given decimal
/// separator (UTF-8).
std::string Result_Text(const Measures& measures, const std::string& decimal_separator);

}  // namespace miravel::analysis
