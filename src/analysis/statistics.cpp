#include "analysis/statistics.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace miravel::analysis {

namespace {

constexpr double Weight_R = 0.299;
constexpr double Weight_G = 0.587;
constexpr double Weight_B = 0.114;
constexpr double Full_Scale_Percent = 2.55;
constexpr double Sharpness_Full_Scale = 4.41672955930064;

// The square of a double; pow(x, 2.0) is exactly x*x, both correctly rounded.
inline double Square(double x) { return x * x; }

// The luma deviation of one pixel from the mean luma, in the order the measure fixes.
inline double Deviation(double m, std::int16_t r, std::int16_t g, std::int16_t b) {
    return ((m - r * Weight_R) - g * Weight_G) - b * Weight_B;
}

}  // namespace

void Reset(Statistics& stats, double& D) {
    stats.Sum_R = 0;
    stats.Sum_G = 0;
    stats.Sum_B = 0;
    stats.Average_R = 0;
    stats.Average_G = 0;
    stats.Average_B = 0;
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
        stats.Sharpness_Sum =
            std::sqrt((Square(dg) + Square(dr)) + Square(db)) + stats.Sharpness_Sum;
    }
    stats.Prev_R = r;
    stats.Prev_G = G;
    stats.Prev_B = B;
}

struct Analysis::State {
    Pixel_View view;
    Statistics stats;
    double D = 0;
    double m = 0;
};

Analysis::Analysis(Pixel_View view) : state_(new State{}) {
    state_->view = view;
    Reset(state_->stats, state_->D);
}

Analysis::~Analysis() { delete state_; }

void Analysis::Pass1_Column(std::int64_t i) {
    const Pixel_View& v = state_->view;
    for (std::int64_t j = 0; j < v.height; ++j) {
        const std::uint8_t* p = v.bits + j * v.bytes_per_line + i * 4;
        Sharpness_Calculation(state_->stats, p[2], p[1], p[0]);
    }
}

void Analysis::Between_Passes() {
    Statistics& s = state_->stats;
    const double n = static_cast<double>(state_->view.width * state_->view.height);
    s.Average_R = s.Sum_R / n;
    s.Average_G = s.Sum_G / n;
    s.Average_B = s.Sum_B / n;
    state_->m = (s.Average_G * Weight_G + s.Average_R * Weight_R) + s.Average_B * Weight_B;
    s.Prev_R = -1;
}

void Analysis::Pass2_Row(std::int64_t j) {
    const Pixel_View& v = state_->view;
    const std::uint8_t* row = v.bits + j * v.bytes_per_line;
    for (std::int64_t k = 0; k < v.width; ++k) {
        const std::uint8_t* p = row + k * 4;
        state_->D = Square(Deviation(state_->m, p[2], p[1], p[0])) + state_->D;
        Sharpness_Calculation(state_->stats, p[2], p[1], p[0]);
    }
}

Measures Analysis::Finish() {
    Statistics& s = state_->stats;
    const std::int64_t n = state_->view.width * state_->view.height;
    const double contrast_base = std::sqrt(state_->D / static_cast<double>(n)) * 2;
    s.Sharpness_Sum = s.Sharpness_Sum / static_cast<double>(n + n);
    Measures out;
    out.Red = s.Average_R / Full_Scale_Percent;
    out.Green = s.Average_G / Full_Scale_Percent;
    out.Blue = s.Average_B / Full_Scale_Percent;
    out.Brightness = state_->m / Full_Scale_Percent;
    out.Contrast = contrast_base / Full_Scale_Percent;
    out.Sharpness = s.Sharpness_Sum / Sharpness_Full_Scale;
    return out;
}

const Statistics& Analysis::Stats() const { return state_->stats; }

Measures Measure_Picture(Pixel_View view, int /*threads*/) {
    Analysis analysis(view);
    for (std::int64_t i = 0; i < view.width; ++i) analysis.Pass1_Column(i);
    analysis.Between_Passes();
    for (std::int64_t j = 0; j < view.height; ++j) analysis.Pass2_Row(j);
    return analysis.Finish();
}

namespace {

// "0.00": exactly two decimals, correctly rounded from the double's exact value, any locale.
std::string Format_Percent(double value, const std::string& decimal_separator) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc{}) return "0" + decimal_separator + "00";
    std::string text(buffer, result.ptr);
    // A tiny negative value rounds to zero; the pattern never shows a sign on zero.
    if (text == "-0.00") text = "0.00";
    const auto point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, decimal_separator);
    return text;
}

}  // namespace

std::string Result_Text(const Measures& measures, const std::string& decimal_separator) {
    const auto f = [&](double v) { return Format_Percent(v, decimal_separator); };
    return "Красный: " + f(measures.Red) + "%, Зеленый: " + f(measures.Green) +
           "%, Голубой: " + f(measures.Blue) + "%.\r\nЯркость: " + f(measures.Brightness) +
           "%, Контрастность: " + f(measures.Contrast) + "%; Резкость: " +
           f(measures.Sharpness) + "%.";
}

}  // namespace miravel::analysis
