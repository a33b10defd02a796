// The accumulator, the six measures and the result text: the documented cases, and the fast
// code against the plain reading of the definition, bit for bit.

#include "analysis/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/parallel_measure.h"
#include "analysis/pixel_kernels.h"
#include "analysis/worker_pool.h"
#include "oracle.h"

namespace {

using miravel::analysis::Analysis;
using miravel::analysis::Measure_Picture;
using miravel::analysis::Measures;
using miravel::analysis::Result_Text;
using miravel::analysis::Statistics;
using miravel::test::Oracle;
using miravel::test::Test_Picture;

struct Rgb {
    int r, g, b;
};

// The list must hold at least w × h colours. Entry y × w + x goes to column x of row y, so in a
// picture 3 wide the fourth colour starts the second row.
Test_Picture Picture_Of(std::int64_t w, std::int64_t h, const std::vector<Rgb>& rows_top_down) {
    Test_Picture p(w, h);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const Rgb& c = rows_top_down[static_cast<std::size_t>(y * w + x)];
            p.Set(x, y, c.r, c.g, c.b);
        }
    return p;
}

// Compares with ==, without tolerance, since one differing last bit already means that the
// additions were done in another way. It returns a bool so that the caller can report one failure
// per step instead of one per field.
bool Same(const Statistics& a, const Statistics& b) {
    return a.Sum_R == b.Sum_R && a.Sum_G == b.Sum_G && a.Sum_B == b.Sum_B && a.Prev_R == b.Prev_R &&
           a.Prev_G == b.Prev_G && a.Prev_B == b.Prev_B && a.Average_R == b.Average_R &&
           a.Average_G == b.Average_G && a.Average_B == b.Average_B &&
           a.Sharpness_Sum == b.Sharpness_Sum;
}

// Drives an analysis column by column and row by row, as the window does; with an oracle, the
// record must match it after every single call.
Measures Run_By_Columns_And_Rows(const miravel::analysis::Pixel_View& v,
                                 Statistics* after1 = nullptr, Statistics* after2 = nullptr,
                                 double* D = nullptr,
                                 const miravel::test::Oracle_Result* oracle = nullptr) {
    // The calls keep a fixed order: the columns from the left, Between_Passes once, the rows from
    // the top, then Finish. Both passes feed the same running sums, so a column or row out of turn
    // would change the rounding and the previous pixel.
    Analysis a(v);
    for (std::int64_t i = 0; i < v.width; ++i) {
        a.Pass1_Column(i);
        if (oracle && !Same(a.Stats(), oracle->after_column[static_cast<std::size_t>(i)])) {
            ADD_FAILURE() << "record differs after column " << i;
            // Once one step differs, the later ones would most likely differ too. Dropping the
            // oracle leaves a single report that names the first bad column or row, and switches
            // off the checks in pass 2 as well.
            oracle = nullptr;
        }
    }
    if (after1) *after1 = a.Stats();
    a.Between_Passes();
    for (std::int64_t j = 0; j < v.height; ++j) {
        a.Pass2_Row(j);
        if (oracle && !Same(a.Stats(), oracle->after_row[static_cast<std::size_t>(j)])) {
            ADD_FAILURE() << "record differs after row " << j;
            oracle = nullptr;
        }
    }
    if (D) *D = a.Deviation_Sum();
    const Measures m = a.Finish();
    // Read after Finish because the oracle's after_pass2 holds the sharpness already divided by
    // 2N. Read earlier, it would be compared with the raw sum.
    if (after2) *after2 = a.Stats();
    return m;
}

void Expect_Same(const Measures& a, const Measures& b, const std::string& what) {
    EXPECT_EQ(a.Red, b.Red) << what;
    EXPECT_EQ(a.Green, b.Green) << what;
    EXPECT_EQ(a.Blue, b.Blue) << what;
    EXPECT_EQ(a.Brightness, b.Brightness) << what;
    EXPECT_EQ(a.Contrast, b.Contrast) << what;
    EXPECT_EQ(a.Sharpness, b.Sharpness) << what;
}

void Expect_Same(const Statistics& a, const Statistics& b, const std::string& what) {
    EXPECT_EQ(a.Sum_R, b.Sum_R) << what;
    EXPECT_EQ(a.Sum_G, b.Sum_G) << what;
    EXPECT_EQ(a.Sum_B, b.Sum_B) << what;
    EXPECT_EQ(a.Prev_R, b.Prev_R) << what;
    EXPECT_EQ(a.Prev_G, b.Prev_G) << what;
    EXPECT_EQ(a.Prev_B, b.Prev_B) << what;
    EXPECT_EQ(a.Average_R, b.Average_R) << what;
    EXPECT_EQ(a.Average_G, b.Average_G) << what;
    EXPECT_EQ(a.Average_B, b.Average_B) << what;
    EXPECT_EQ(a.Sharpness_Sum, b.Sharpness_Sum) << what;
}

// The picture measured while it is written into a frame of other bytes, `rows_per_call` rows at
// a time, each band worked on before the next rows are written.
Measures Measure_As_Written(const Test_Picture& p, int threads, std::int64_t rows_per_call) {
    Test_Picture frame(p.width, p.height, p.bytes_per_line - 4 * p.width);
    // The filler differs from byte to byte: 11, 48, 85 and so on, wrapping at 256, so byte 7 is
    // 270 - 256 = 14. A row read before it was copied in would most likely bring wrong sums.
    for (std::size_t i = 0; i < frame.bytes.size(); ++i)
        frame.bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // A global switch, turned on before the measure is built and off again before Finish, so that
    // later tests do not inherit it.
    miravel::analysis::detail::Streaming_Waits = true;
    miravel::analysis::Streamed_Measure measure(frame.View(), threads);
    for (std::int64_t y = 0; y < p.height; y += rows_per_call) {
        // The last call may bring fewer rows. With 7 rows and 2 per call the ends are 2, 4, 6 and
        // 7.
        const std::int64_t end = std::min(p.height, y + rows_per_call);
        std::copy(p.bytes.begin() + y * p.bytes_per_line, p.bytes.begin() + end * p.bytes_per_line,
                  frame.bytes.begin() + y * p.bytes_per_line);
        // The argument is the number of rows written so far, counted from the top, and not the
        // size of this step. The copy has to come first, because helpers may read those rows as
        // soon as they are announced.
        measure.Rows_Ready(end);
    }
    miravel::analysis::detail::Streaming_Waits = false;
    return measure.Finish();
}

// Every way of running the analysis gives the oracle's bits, the record along the way included.
void Expect_Matches_Oracle(const Test_Picture& p, const std::string& what) {
    const auto expected = Oracle(p.View());
    using miravel::analysis::detail::Kernel_Set;
    for (const Kernel_Set kernels :
         {Kernel_Set::Avx512, Kernel_Set::Avx2, Kernel_Set::Baseline, Kernel_Set::Plain}) {
        // A set this processor lacks falls back to the next slower one, already tested here.
        if (kernels > miravel::analysis::detail::Available_Kernels()) continue;
        miravel::analysis::detail::Kernel_Cap = kernels;
        const std::string how = what + (kernels == Kernel_Set::Avx512     ? " (AVX-512 kernels)"
                                        : kernels == Kernel_Set::Avx2     ? " (AVX2 kernels)"
                                        : kernels == Kernel_Set::Baseline ? " (baseline kernels)"
                                                                          : " (plain kernels)");
        SCOPED_TRACE(how);
        Statistics after1, after2;
        double D = 0;
        Expect_Same(Run_By_Columns_And_Rows(p.View(), &after1, &after2, &D, &expected),
                    expected.measures, how + " by columns and rows");
        Expect_Same(after1, expected.after_pass1, how + " record after pass 1");
        Expect_Same(after2, expected.after_pass2, how + " record after pass 2");
        EXPECT_EQ(D, expected.D) << how;
        for (int threads : {1, 3, 8})
            Expect_Same(Measure_Picture(p.View(), threads), expected.measures,
                        how + " with " + std::to_string(threads) + " threads");
        // The several-thread path even where it would not be chosen for its size.
        const std::int64_t usual_pixels = miravel::analysis::detail::Parallel_Minimum_Pixels;
        const std::int64_t usual_side = miravel::analysis::detail::Parallel_Minimum_Side;
        const std::int64_t usual_band = miravel::analysis::detail::Streaming_Band_Rows;
        miravel::analysis::detail::Parallel_Minimum_Pixels = 0;
        miravel::analysis::detail::Parallel_Minimum_Side = 1;
        Expect_Same(Measure_Picture(p.View(), 5), expected.measures, how + " in parallel");
        // Rows handed out as they are written: one by one, and in bands of several calls.
        for (const auto& [band, per_call] : {std::pair{1, 1}, std::pair{5, 2}}) {
            miravel::analysis::detail::Streaming_Band_Rows = band;
            Expect_Same(Measure_As_Written(p, 4, per_call), expected.measures,
                        how + " as written, bands of " + std::to_string(band));
        }
        miravel::analysis::detail::Streaming_Band_Rows = usual_band;
        miravel::analysis::detail::Parallel_Minimum_Pixels = usual_pixels;
        miravel::analysis::detail::Parallel_Minimum_Side = usual_side;
    }
    miravel::analysis::detail::Kernel_Cap = Kernel_Set::Avx512;
}

// --- The documented cases -------------------------------------------------------------------

struct Documented_Case {
    const char* name;
    std::int64_t width, height;
    std::vector<Rgb> pixels;
    const char* text;
};

const Rgb Black{0, 0, 0}, White{255, 255, 255}, Grey{128, 128, 128};

// The percentages can be checked by hand. In colours_3x2 the reds add up to 255 + 255 + 128 = 638,
// which is 106.33 per pixel, and divided by 2.55 that is 41.70. The name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
std::vector<Documented_Case> Documented_Cases() {
    return {
        {"grey_2x2",
         2,
         2,
         {Grey, Grey, Grey, Grey},
         "Красный: 50.20%, Зеленый: 50.20%, Голубой: 50.20%.\r\n"
         "Яркость: 50.20%, Контрастность: 0.00%; Резкость: 0.00%."},
        {"black_white_2x1",
         2,
         1,
         {Black, White},
         "Красный: 50.00%, Зеленый: 50.00%, Голубой: 50.00%.\r\n"
         "Яркость: 50.00%, Контрастность: 100.00%; Резкость: 50.00%."},
        {"black_over_white_1x2",
         1,
         2,
         {Black, White},
         "Красный: 50.00%, Зеленый: 50.00%, Голубой: 50.00%.\r\n"
         "Яркость: 50.00%, Контрастность: 100.00%; Резкость: 50.00%."},
        {"colours_3x2",
         3,
         2,
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {255, 255, 255}, {128, 64, 32}},
         "Красный: 41.70%, Зеленый: 37.52%, Голубой: 35.42%.\r\n"
         "Яркость: 38.53%, Контрастность: 66.00%; Резкость: 61.02%."},
        {"black_3x3", 3, 3, std::vector<Rgb>(9, Black),
         "Красный: 0.00%, Зеленый: 0.00%, Голубой: 0.00%.\r\n"
         "Яркость: 0.00%, Контрастность: 0.00%; Резкость: 0.00%."},
        {"white_3x3", 3, 3, std::vector<Rgb>(9, White),
         "Красный: 100.00%, Зеленый: 100.00%, Голубой: 100.00%.\r\n"
         "Яркость: 100.00%, Контрастность: 0.00%; Резкость: 0.00%."},
        {"one_pixel",
         1,
         1,
         {{10, 200, 30}},
         "Красный: 3.92%, Зеленый: 78.43%, Голубой: 11.76%.\r\n"
         "Яркость: 48.55%, Контрастность: 0.00%; Резкость: 0.00%."},
    };
}

class Documented_Test : public ::testing::TestWithParam<Documented_Case> {};

TEST_P(Documented_Test, GivesTheDocumentedTextAndTheOraclesBits) {
    const Documented_Case& c = GetParam();
    const Test_Picture p = Picture_Of(c.width, c.height, c.pixels);
    // The text is fixed by hand and does not come from the oracle, so this also catches a mistake
    // that the oracle and the fast code might share.
    EXPECT_EQ(Result_Text(Measure_Picture(p.View()), "."), c.text);
    Expect_Matches_Oracle(p, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, Documented_Test, ::testing::ValuesIn(Documented_Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Documented_Values, GreyContrastIsARoundingResidueThatPrintsAsZero) {
    const Test_Picture p = Picture_Of(2, 2, {Grey, Grey, Grey, Grey});
    const Measures m = Measure_Picture(p.View());
    // The mean adds the weighted channels in one order and the deviation takes them off in
    // another, so the rounding errors do not quite cancel. The test pins this residue down: code
    // that gave a clean zero would not match the oracle's bits.
    EXPECT_GT(m.Contrast, 0.0);
    EXPECT_LT(m.Contrast, 1e-13);
    EXPECT_EQ(m.Sharpness, 0.0);
}

TEST(Documented_Values, BlackWhiteSharpnessIsJustBelowFifty) {
    for (auto [w, h] : {std::pair{2, 1}, std::pair{1, 2}}) {
        const Test_Picture p = Picture_Of(w, h, {Black, White});
        // Each pass has one step of sqrt(3 × 255²), about 441.67. Two steps over 2 × 2 visits give
        // 220.84, and dividing by 4.41672955930064 gives 50 but for the rounding. Both shapes
        // visit black, then white, in both passes, so they share the exact double.
        EXPECT_EQ(Measure_Picture(p.View()).Sharpness, 49.99999999999997) << w << "x" << h;
    }
}

TEST(Documented_Values, TheFirstPixelOfEachPassAddsNoDistance) {
    // Pass 1 ends on white, pass 2 starts on black: that step is not counted.
    const Test_Picture p = Picture_Of(2, 1, {Black, White});
    Analysis a(p.View());
    a.Pass1_Column(0);
    EXPECT_EQ(a.Stats().Sharpness_Sum, 0.0);
    a.Pass1_Column(1);
    const double one_step = std::sqrt(3.0 * 255 * 255);
    EXPECT_EQ(a.Stats().Sharpness_Sum, one_step);
    a.Between_Passes();
    // The sentinel is back before pass 2. Had white stayed as the previous pixel, the black that
    // opens the row would add a third step to the sum checked below.
    EXPECT_EQ(a.Stats().Prev_R, -1);
    a.Pass2_Row(0);
    EXPECT_EQ(a.Stats().Sharpness_Sum, one_step + one_step);
}

TEST(Accumulator, ZeroChannelsAreValuesNotTheSentinel) {
    Statistics s;
    // Starts away from zero so that the check below proves that Reset clears the sum handed to it.
    double D = 5;
    miravel::analysis::Reset(s, D);
    EXPECT_EQ(s.Prev_R, -1);
    EXPECT_EQ(D, 0.0);
    miravel::analysis::Sharpness_Calculation(s, 0, 0, 0);
    EXPECT_EQ(s.Prev_R, 0);
    EXPECT_EQ(s.Sharpness_Sum, 0.0);
    // From (0, 0, 0) to (0, 4, 3) the distance is sqrt(16 + 9) = 5. If a red of 0 were taken for
    // "no previous pixel", the sum would stay 0.
    miravel::analysis::Sharpness_Calculation(s, 0, 4, 3);
    EXPECT_EQ(s.Sharpness_Sum, 5.0);
    EXPECT_EQ(s.Sum_G, 4.0);
    EXPECT_EQ(s.Sum_B, 3.0);
    EXPECT_EQ(s.Prev_G, 4);
    EXPECT_EQ(s.Prev_B, 3);
}

// --- The result text ------------------------------------------------------------------------

struct Text_Case {
    const char* name;
    double value;
    const char* separator;
    const char* expected;
};

class Result_Text_Test : public ::testing::TestWithParam<Text_Case> {};

TEST_P(Result_Text_Test, FormatsEachNumberAsZeroPointZeroZero) {
    const Text_Case& c = GetParam();
    // Red carries the value under test and the other five stay fixed, which shows that the
    // separator reaches every number. 99.999 rounds up to 100.00 and 0.004 down to 0.00, while the
    // commas between the entries do not change.
    Measures m{c.value, 1.5, 2, 99.999, 100, 0.004};
    const std::string sep = c.separator;
    const std::string expected = std::string("Красный: ") + c.expected + "%, Зеленый: 1" + sep +
                                 "50%, Голубой: 2" + sep + "00%.\r\nЯркость: 100" + sep +
                                 "00%, Контрастность: 100" + sep + "00%; Резкость: 0" + sep +
                                 "00%.";
    EXPECT_EQ(Result_Text(m, sep), expected);
}

// The negative residue has to lose its sign: plain two-digit formatting of -1e-15 would print
// "-0.00". 9.999 gains a digit as it rounds up.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Result_Text_Test,
    ::testing::Values(Text_Case{"point", 41.7032, ".", "41.70"},
                      Text_Case{"comma", 41.7032, ",", "41,70"},
                      // 0.125 is exact in binary: a true half, rounded to even.
                      Text_Case{"exact_half_to_even", 0.125, ".", "0.12"},
                      Text_Case{"exact_half_up_to_even", 0.375, ",", "0,38"},
                      // 1.005 is stored a little below 1.005.
                      Text_Case{"decimal_half_stored_below", 1.005, ".", "1.00"},
                      Text_Case{"residue", 1.2538989454590004e-14, ",", "0,00"},
                      Text_Case{"negative_residue", -1e-15, ".", "0.00"},
                      Text_Case{"hundred", 100.0, ".", "100.00"},
                      Text_Case{"rounds_up_to_ten", 9.999, ",", "10,00"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The fast code against the oracle -------------------------------------------------------

using Generator = std::function<void(Test_Picture&, std::mt19937_64&)>;

struct Named_Generator {
    const char* name;
    Generator fill;
};

std::vector<Named_Generator> Generators() {
    return {
        {"noise",
         [](Test_Picture& p, std::mt19937_64& rng) {
             for (auto& b : p.bytes) b = static_cast<std::uint8_t>(rng());
         }},
        {"photo_like",
         [](Test_Picture& p, std::mt19937_64& rng) {
             std::uniform_int_distribution<int> noise(-3, 3);
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) {
                     const auto c = [&](double v) {
                         return std::clamp(static_cast<int>(v) + noise(rng), 0, 255);
                     };
                     p.Set(x, y, c(128 + 100 * std::sin(x * 0.05 + y * 0.02)),
                           c(128 + 90 * std::cos(y * 0.07)), c(60 + 0.1 * (x + y)),
                           static_cast<int>(rng() & 255));
                 }
         }},
        {"uniform_colour",
         [](Test_Picture& p, std::mt19937_64& rng) {
             const int r = rng() & 255, g = rng() & 255, b = rng() & 255;
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) p.Set(x, y, r, g, b);
         }},
        {"black",
         [](Test_Picture& p, std::mt19937_64&) {
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) p.Set(x, y, 0, 0, 0, 0x5A);
         }},
        {"checkerboard",
         [](Test_Picture& p, std::mt19937_64&) {
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) {
                     const int v = ((x + y) & 1) ? 255 : 0;
                     p.Set(x, y, v, v, v);
                 }
         }},
        {"near_grey",
         [](Test_Picture& p, std::mt19937_64& rng) {
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) {
                     const int v = 127 + static_cast<int>(rng() % 2);
                     p.Set(x, y, v, v, v);
                 }
         }},
        // Quiet columns then busy ones: each column's gain guessed from the last is far off.
        {"flat_then_busy",
         [](Test_Picture& p, std::mt19937_64& rng) {
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) {
                     const bool busy = x >= p.width / 3 && (x / 7) % 2 == 0;
                     const int v = busy ? static_cast<int>(rng() & 255) : 40;
                     p.Set(x, y, v, busy ? 255 - v : 40, 40);
                 }
         }},
        {"flat_with_rare_edges",
         [](Test_Picture& p, std::mt19937_64& rng) {
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) {
                     const bool edge = rng() % 97 == 0;
                     p.Set(x, y, edge ? 255 : 3, edge ? 0 : 3, 3);
                 }
         }},
        // Neighbours a level or two apart, now and then a few more: small distances, and groups
        // of pixels with and without a larger one side by side.
        {"small_steps",
         [](Test_Picture& p, std::mt19937_64& rng) {
             for (std::int64_t y = 0; y < p.height; ++y)
                 for (std::int64_t x = 0; x < p.width; ++x) {
                     const auto c = [&] {
                         return 100 + static_cast<int>(rng() % 3) + ((rng() & 63) == 0 ? 3 : 0);
                     };
                     const int r = c(), g = c(), b = c();
                     p.Set(x, y, r, g, b);
                 }
         }},
    };
}

struct Shape {
    std::int64_t width, height;
};

// Single rows and columns have steps in one direction only, and 129, 131, 255 and 257 lie just
// beside powers of two, so work done in blocks of such a size leaves a short remainder.
const Shape Shapes[] = {{1, 1},     {1, 7},     {7, 1},   {2, 2},     {3, 5},
                        {1, 1000},  {1000, 1},  {5, 129}, {131, 3},   {4, 300},
                        {129, 130}, {257, 255}, {131, 2}, {133, 131}, {640, 480}};

class Oracle_Test : public ::testing::TestWithParam<Named_Generator> {};

TEST_P(Oracle_Test, FastCodeGivesTheOraclesBitsOnEveryShape) {
    // One seeded generator runs through all the shapes, so their contents differ from each other
    // while a failing run can be repeated.
    std::mt19937_64 rng(12345);
    for (const Shape& s : Shapes)
        for (std::int64_t padding : {0, 12}) {
            Test_Picture p(s.width, s.height, padding);
            GetParam().fill(p, rng);
            Expect_Matches_Oracle(p, std::string(GetParam().name) + " " + std::to_string(s.width) +
                                         "x" + std::to_string(s.height) + " padding " +
                                         std::to_string(padding));
        }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Oracle_Test, ::testing::ValuesIn(Generators()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two colours whose distance, sqrt(208² + 238²), ends in the bit that is half the unit of the
// sums between 2^21 and 2^22 (and sqrt(187² + 202²) likewise for 2^20): a checkerboard of them
// walks the sharpness sum through those binades with a tie at almost every step.
TEST(Oracle_Ties, StepsThatTieAtTheSumsLastBitRoundAsInOrder) {
    struct Tie {
        Rgb a, b;
        std::int64_t width, height;
    };
    // The sizes bring the sum to the ties. 100 × 80 steps of about 316 make 2.5 million in pass 1,
    // past 2^21 = 2097152, and pass 2 goes on beyond 2^22. 61 × 50 steps of about 275 reach 2^20
    // during pass 2.
    for (const Tie& t :
         {Tie{{208, 238, 9}, {0, 0, 9}, 100, 80}, Tie{{187, 202, 0}, {0, 0, 0}, 61, 50},
          Tie{{187, 202, 0}, {0, 0, 0}, 1, 3000}, Tie{{187, 202, 0}, {0, 0, 0}, 3000, 1}}) {
        Test_Picture p(t.width, t.height);
        for (std::int64_t y = 0; y < t.height; ++y)
            for (std::int64_t x = 0; x < t.width; ++x) {
                const Rgb& c = ((x + y) & 1) ? t.a : t.b;
                // One step in each column, and some in each row, that is no tie, so the parity
                // of the sum's last bit changes along the way.
                const int nudge = y > (x * 13) % t.height ? 2 : static_cast<int>(x & 1);
                // In the 100 × 80 picture, column 1 adds 1 to blue down to row 13 and 2 from row
                // 14 on, so the step between those two rows is sqrt(99908 + 1) and not the tying
                // distance.
                p.Set(x, y, c.r, c.g, c.b + nudge);
            }
        Expect_Matches_Oracle(
            p, "tie checkerboard " + std::to_string(t.width) + "x" + std::to_string(t.height));
    }
}

TEST(Concurrency, MeasuringPicturesStartsNoThreadsAfterTheFirst) {
    // The usual size limits apply here, so the picture has to be big enough for helpers to be used
    // at all. At 1100 × 1030 it has over 1.1 million pixels.
    Test_Picture p(1100, 1030);
    std::mt19937_64 rng(5);
    Generators()[1].fill(p, rng);
    const Measures expected = Oracle(p.View()).measures;
    Expect_Same(Measure_Picture(p.View(), 4), expected, "first");
    // Read after the first measurement, since that one may start helpers and earlier tests may
    // have done so already. The five repeats below must leave the count where it is.
    const int started = miravel::analysis::detail::Helper_Threads_Started();
    EXPECT_GE(started, 1);
    for (int k = 0; k < 5; ++k) Expect_Same(Measure_Picture(p.View(), 4), expected, "again");
    EXPECT_EQ(miravel::analysis::detail::Helper_Threads_Started(), started);
}

// Rows handed in faster than the helpers take them, the second half all at the end: whether the
// helpers' work is used or, as when they fall behind on a busy machine, dropped for the way of
// one thread, the oracle's bits.
TEST(Concurrency, RowsHandedInFasterThanTheHelpersGiveTheOraclesBits) {
    std::mt19937_64 rng(8);
    const auto generators = Generators();
    for (const double lag_limit : {0.0, 0.25, 1.0})
        for (int k = 0; k < 4; ++k) {
            Test_Picture p(1100 + 3 * k, 1030);
            generators[static_cast<std::size_t>(k)].fill(p, rng);
            // The limit is changed around the constructor alone, so it has to take effect there.
            // It is back at 0.25 before the first rows are announced.
            miravel::analysis::detail::Streaming_Lag_Limit = lag_limit;
            miravel::analysis::Streamed_Measure measure(p.View(), 2 + k);
            miravel::analysis::detail::Streaming_Lag_Limit = 0.25;
            // Announces rows up to 512 of 1030 without pausing and leaves the rest to Finish. The
            // picture is complete from the start, so no announcement can come too early.
            for (std::int64_t y = 16; y < p.height / 2; y += 16) measure.Rows_Ready(y);
            Expect_Same(measure.Finish(), Oracle(p.View()).measures,
                        "picture " + std::to_string(k) + " lag limit " + std::to_string(lag_limit));
        }
}

TEST(Concurrency, AnAnalysisGivenUpMidwayLeavesNothingWorkingOnItsFrame) {
    std::mt19937_64 rng(6);
    Test_Picture p(1200, 1100);
    Generators()[0].fill(p, rng);
    for (int round = 0; round < 3; ++round) {
        // Freed right after the analysis is gone: the address sanitizer sees any late look.
        auto frame = std::make_unique<std::vector<std::uint8_t>>(p.bytes);
        {
            // The inner scope ends the measure without a call to Finish. Its destructor must
            // therefore stop or wait out the helpers before it returns, because the frame is freed
            // straight after.
            miravel::analysis::Streamed_Measure measure(
                {frame->data(), p.width, p.height, p.bytes_per_line}, 8);
            for (std::int64_t y = 64; y < p.height / 2; y += 64) measure.Rows_Ready(y);
        }
        frame.reset();
    }
    // Shows that helpers left over from the abandoned runs still serve a new picture correctly.
    Expect_Same(Measure_Picture(p.View(), 8), Oracle(p.View()).measures, "after");
}

TEST(Concurrency, TheFramesMemoryIsPreparedAheadInStretchesFromTheTop) {
    std::mt19937_64 rng(7);
    // Rows padded far beyond their pixels: a frame of many stretches.
    Test_Picture p(1100, 1030, 12000);
    Generators()[1].fill(p, rng);
    // The mutex, the condition and the list are declared before the measure and so destroyed after
    // it. Helpers that still call back while the measure is being torn down find them alive.
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> stretches;
    miravel::analysis::Streamed_Measure measure(p.View(), 4);
    // May run on several helper threads at once, so the list is changed under the lock. The
    // notification lets the waiting test add up the stretches again.
    measure.Prepare_Ahead([&](const std::uint8_t* start, std::size_t bytes) {
        const std::lock_guard lock(mutex);
        stretches.emplace_back(start, bytes);
        seen.notify_all();
    });
    const auto end = p.bytes.data() + p.bytes_per_line * p.height;
    const auto whole = static_cast<std::size_t>(end - p.bytes.data());
    // Reads the list without locking, so the caller must hold the mutex. The wait below does so
    // whenever it tests its condition.
    const auto prepared = [&] {
        std::size_t sum = 0;
        for (const auto& stretch : stretches) sum += stretch.second;
        return sum;
    };
    {
        // The writer comes later than the preparers here, so they go through it all.
        std::unique_lock lock(mutex);
        // The condition is tested before the first sleep, so stretches reported earlier are not
        // missed. Twenty seconds is just a bound against hanging: the result is ignored, and the
        // coverage checks further down decide.
        seen.wait_for(lock, std::chrono::seconds(20), [&] { return prepared() >= whole; });
    }
    for (std::int64_t y = 100; y < p.height; y += 100) measure.Rows_Ready(y);
    Expect_Same(measure.Finish(), Oracle(p.View()).measures, "prepared");
    const std::lock_guard lock(mutex);
    ASSERT_FALSE(stretches.empty());
    // Several helpers may prepare at once: each stretch is told once, none far ahead of those
    // told before it, and together they cover the frame without a gap or an overlap.
    std::size_t stretch = 0;
    // The largest stretch serves as the unit of distance, since the one at the end of the frame
    // may be shorter.
    for (const auto& told : stretches) stretch = std::max(stretch, told.second);
    EXPECT_GE(stretches.size(), 8u);
    // Told strictly in order, entry i would start no further than i stretches from the top. The
    // extra three leave room for helpers that overtake each other between taking a stretch and
    // reporting it.
    for (std::size_t i = 0; i < stretches.size(); ++i)
        EXPECT_LE(static_cast<std::size_t>(stretches[i].first - p.bytes.data()), (i + 3) * stretch)
            << "stretch told " << i;
    auto sorted = stretches;
    // Pairs sort by address first, which turns the order of reporting into the order in memory.
    // Each stretch must then begin where the one before ended: a later start is a gap, an earlier
    // one an overlap.
    std::sort(sorted.begin(), sorted.end());
    const std::uint8_t* next = p.bytes.data();
    for (const auto& [start, bytes] : sorted) {
        EXPECT_EQ(start, next);
        EXPECT_GT(bytes, 0u);
        next = start + bytes;
    }
    EXPECT_EQ(next, end);
}

// Each kernel set's vertical distances one by one (a strip's terms at floor 0 are their plain
// sums, and each column here has one): every sum of squares a pair of pixels can give below 16,
// in groups whose sums are all that small and in a group that also holds a larger one, must be
// the correctly rounded root, as std::sqrt gives it.
TEST(Kernels, SmallDistancesAreTheCorrectlyRoundedRoots) {
    using miravel::analysis::detail::Kernel_Set;
    // Steps of blue, green and red from the row above, and the sum of their squares.
    struct Step {
        int b, g, r;
    };
    const std::vector<Step> steps = {
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 1, 1}, {2, 2, 0},
        {3, 0, 0}, {3, 1, 0}, {3, 1, 1}, {2, 2, 2}, {3, 2, 0}, {3, 2, 1}, {0, 2, 2}, {1, 0, 1},
        {0, 0, 1}, {2, 2, 1}, {0, 3, 2}, {1, 2, 3}, {0, 4, 0}, {1, 1, 3}, {0, 0, 2}, {2, 0, 3}};
    Test_Picture p(static_cast<std::int64_t>(steps.size()), 2);
    for (std::size_t c = 0; c < steps.size(); ++c) {
        const auto x = static_cast<std::int64_t>(c);
        p.Set(x, 0, 100, 100, 100);
        // Up and down alike: the sums of squares are what matter.
        const int sign = c % 2 == 0 ? 1 : -1;
        p.Set(x, 1, 100 + sign * steps[c].r, 100 - sign * steps[c].g, 100 + steps[c].b);
    }
    const int count = static_cast<int>(steps.size());
    std::vector<double> floors(static_cast<std::size_t>(count), 0.0);
    for (const Kernel_Set kernels : {Kernel_Set::Avx512, Kernel_Set::Avx2, Kernel_Set::Baseline}) {
        if (kernels > miravel::analysis::detail::Available_Kernels()) continue;
        std::vector<miravel::analysis::detail::Strip_Column> out(static_cast<std::size_t>(count));
        miravel::analysis::detail::Strip_Terms(p.View(), 0, count, floors.data(), out.data(), kernels);
        for (std::size_t c = 0; c < steps.size(); ++c) {
            const Step& t = steps[c];
            const double expected = std::sqrt(static_cast<double>(t.b * t.b + t.g * t.g + t.r * t.r));
            EXPECT_EQ(out[c].units, expected) << "kernels " << static_cast<int>(kernels) << ", column " << c;
        }
    }
}

// A system whose free processors a test sets: the answers as an analysis starts and once every
// row is in, and what it was asked.
struct Scripted_Processors {
    static inline std::vector<int> answers;
    static inline std::vector<int> asked_own;
    static int Free(int own) {
        asked_own.push_back(own);
        return answers[std::min(asked_own.size(), answers.size()) - 1];
    }
};

// Taking free processors only: with none free as it starts, the analysis goes the way of one
// thread (no helper prepares the frame, nothing asked at the end); with some, it asks again once
// every row is in, counting itself, also for a picture handed in whole (whose helpers, given
// every row at the last one, are not behind on the rows). Either way the oracle's bits; taking
// all never asks.
TEST(Concurrency, AnAnalysisTakingFreeProcessorsOnlyAsksAtStartAndEndAndKeepsTheBits) {
    using miravel::analysis::Thread_Share;
    std::mt19937_64 rng(12);
    Test_Picture p(1100, 1030, 4);
    Generators()[1].fill(p, rng);
    const Measures expected = Oracle(p.View()).measures;
    const struct {
        Thread_Share share;
        int at_start, at_end;
        std::size_t asks;
    } cases[] = {
        {Thread_Share::Free, 1, 8, 1},
        {Thread_Share::Free, 0, 8, 1},
        {Thread_Share::Free, 8, 1, 2},
        {Thread_Share::Free, 3, 2, 2},
        {Thread_Share::Free, 100, 100, 2},
        {Thread_Share::All, 1, 1, 0},
    };
    for (const auto& c : cases) {
        const std::string how = (c.share == Thread_Share::Free ? "free " : "all ") +
                                std::to_string(c.at_start) + " then " + std::to_string(c.at_end);
        Scripted_Processors::answers = {c.at_start, c.at_end};
        miravel::analysis::detail::Free_Processors_Source = &Scripted_Processors::Free;
        const auto check_asks = [&](const std::string& what) {
            ASSERT_EQ(Scripted_Processors::asked_own.size(), c.asks) << what;
            for (std::size_t k = 0; k < c.asks; ++k)
                EXPECT_GE(Scripted_Processors::asked_own[k], 1) << what << ", ask " << k;
            if (c.asks > 0) {
                EXPECT_EQ(Scripted_Processors::asked_own[0], 1) << what;
            }
            Scripted_Processors::asked_own.clear();
        };
        Scripted_Processors::asked_own.clear();
        std::atomic<int> prepared{0};
        {
            // Each band worked on before the next: the helpers are never behind.
            miravel::analysis::detail::Streaming_Waits = true;
            miravel::analysis::Streamed_Measure measure(p.View(), 8, c.share);
            miravel::analysis::detail::Streaming_Waits = false;
            measure.Prepare_Ahead([&](const std::uint8_t*, std::size_t) { prepared.fetch_add(1); });
            for (std::int64_t y = 64; y < p.height; y += 64) measure.Rows_Ready(y);
            Expect_Same(measure.Finish(), expected, how);
        }
        check_asks(how + ", while written");
        Expect_Same(Measure_Picture(p.View(), 8, c.share), expected, how + ", whole picture");
        check_asks(how + ", whole picture");
        miravel::analysis::detail::Free_Processors_Source = nullptr;
        if (c.at_start <= 1 && c.share == Thread_Share::Free) {
            EXPECT_EQ(prepared.load(), 0) << how << ": a helper prepared the frame";
        }
    }
}

// A helper that prepares the frame and then cannot get a processor (here: held up) does not
// hold up the measures: Finish gives them while it is still at its stretch, and only the end of
// the analysis waits for it.
TEST(Concurrency, FinishDoesNotWaitForAHelperStillPreparingTheFrame) {
    std::mt19937_64 rng(13);
    Test_Picture p(1100, 1030);
    Generators()[1].fill(p, rng);
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, gave_up = false;
    Measures got;
    {
        miravel::analysis::Streamed_Measure measure(p.View(), 4);
        measure.Prepare_Ahead([&](const std::uint8_t*, std::size_t) {
            std::unique_lock lock(mutex);
            if (entered) return;
            entered = true;
            changed.notify_all();
            // A bound only so that a fault fails instead of hanging.
            gave_up = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }))
                << "no helper prepared the frame";
        }
        got = measure.Finish();
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    EXPECT_FALSE(gave_up) << "Finish waited for the helper preparing the frame";
    Expect_Same(got, Oracle(p.View()).measures, "held-up preparer");
}

TEST(Concurrency, SeveralPicturesMeasuredAtOnceEachGiveTheirOwnBits) {
    // Filled completely before any thread starts, because growing the vector moves the pictures
    // that the threads read.
    std::vector<Test_Picture> pictures;
    std::mt19937_64 rng(99);
    const auto generators = Generators();
    for (int k = 0; k < 8; ++k) {
        pictures.emplace_back(300 + 17 * k, 200 + 5 * k, 4 * (k % 2));
        generators[static_cast<std::size_t>(k) % generators.size()].fill(pictures.back(), rng);
    }
    // Sized in advance so that each thread writes an element of its own, with no lock and no
    // reallocation.
    std::vector<Measures> got(pictures.size());
    std::vector<std::thread> workers;
    // k is captured by value because the loop goes on changing it while the threads run. The
    // thread counts go round 1, 2 and 3, so single-threaded and helped measurements overlap.
    for (std::size_t k = 0; k < pictures.size(); ++k)
        workers.emplace_back([&, k] { got[k] = Measure_Picture(pictures[k].View(), 1 + k % 3); });
    // The joins must come before the comparisons, which read what the threads wrote into got.
    for (auto& w : workers) w.join();
    for (std::size_t k = 0; k < pictures.size(); ++k)
        Expect_Same(got[k], Oracle(pictures[k].View()).measures, "picture " + std::to_string(k));
}

}  // namespace
