#pragma once
// The arithmetic core of the analysis: the per-pixel accumulator, the six measures and the
// result text. Standard C++ only; nothing here knows of Qt or widgets.

#include <cstdint>
#include <memory>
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

/// One analysis of a picture, driven one column (pass 1) or one row (pass 2) at a time, so the
/// window can yield to its event loop in between. Gives the same bits as visiting every pixel
/// with Sharpness_Calculation in the analysis order.
class Analysis {
  public:
    explicit Analysis(Pixel_View view);
    ~Analysis();
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    /// Pass 1, column i (counted from 0), rows top to bottom.
    void Pass1_Column(std::int64_t i);
    /// After the last column: the averages, the mean luma, and Prev_R back to -1.
    void Between_Passes();
    /// Pass 2, row j (counted from 0), columns left to right.
    void Pass2_Row(std::int64_t j);
    /// After the last row: the six measures.
    Measures Finish();
    /// The statistics record as it stands (exact after every column and row).
    const Statistics& Stats() const;
    /// The luma deviation sum D as it stands.
    double Deviation_Sum() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/// How many of the threads it is given an analysis takes.
enum class Thread_Share {
    /// All of them.
    All,
    /// No more than the processors other work leaves free, as it starts and again once every
    /// row is in: a helper that cannot get a processor only holds up the threads that wait for
    /// it, the one that decodes among them.
    Free,
};

/// The whole analysis of a picture at once, on up to `threads` threads; the same bits as
/// Analysis. Several threads may each measure their own picture at the same time.
Measures Measure_Picture(Pixel_View view, int threads = 1, Thread_Share share = Thread_Share::All);

/// A measure as the result text shows it: "0.00", exactly two decimals correctly rounded, with
/// the given decimal separator (UTF-8).
std::string Format_Percent(double value, const std::string& decimal_separator);

/// The result text: two lines joined by CR LF, numbers as "0.00" with the given decimal
/// separator (UTF-8).
std::string Result_Text(const Measures& measures, const std::string& decimal_separator);

}  // namespace miravel::analysis
