// The block rule of ordered addition against adding term by term, on sequences built to break
// it: ties at the running sum's last bit, binade crossings, zeros, huge and tiny terms.

#include "analysis/ordered_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using miravel::analysis::detail::Add_In_Order;
using miravel::analysis::detail::Binade_Floor;
using miravel::analysis::detail::Commit_Block;

double In_Order(double sum, const std::vector<double>& terms) {
    for (double t : terms) sum = t + sum;
    return sum;
}

struct Sequence {
    std::string name;
    double start;
    std::vector<double> terms;
};

std::vector<Sequence> Sequences() {
    std::vector<Sequence> out;
    // Half a unit of 1 + 2^-52, an odd sum: the tie goes up; on 1.0 it goes down.
    out.push_back({"tie_on_odd_sum", 1.0 + 0x1p-52, std::vector<double>(200, 0x1p-53)});
    out.push_back({"tie_on_even_sum", 1.0, std::vector<double>(200, 0x1p-53)});
    {
        // Ties mixed with ordinary terms, so the parity changes along the block.
        std::vector<double> t;
        for (int k = 0; k < 500; ++k) t.push_back(k % 3 == 0 ? 0x1p-53 * 3 : 0x1p-52 * (k % 7));
        out.push_back({"ties_among_units", 1.5, t});
    }
    out.push_back({"from_zero", 0.0, std::vector<double>(300, 441.6729559300637)});
    out.push_back({"zeros_on_zero", 0.0, std::vector<double>(300, 0.0)});
    for (int e : {-996, -1074, -500}) {
        std::vector<double> t(300, 0.0);
        t[150] = std::ldexp(1.0, e);
        const std::string which = "2_to_minus_" + std::to_string(-e);
        out.push_back({"one_tiny_among_zeros_" + which, 0.0, t});
        out.push_back({"one_tiny_on_a_tiny_sum_" + which, 0x1p-1000, t});
    }
    {
        // Crosses a binade inside nearly every block.
        std::vector<double> t;
        for (int k = 0; k < 2000; ++k) t.push_back(std::ldexp(1.0, k / 40));
        out.push_back({"doubling_terms", 0.0, t});
    }
    out.push_back({"term_as_big_as_sum", 256.0, std::vector<double>(100, 256.0)});
    out.push_back({"just_below_next_binade", 0x1p20 - 64, std::vector<double>(128, 0.5)});
    out.push_back({"terms_below_half_unit", 0x1p40, std::vector<double>(500, 0x1p-14)});
    {
        std::mt19937_64 rng(7);
        std::uniform_int_distribution<int> n(0, 195075);
        std::vector<double> t;
        for (int k = 0; k < 100000; ++k) t.push_back(std::sqrt(static_cast<double>(n(rng))));
        out.push_back({"random_distances", 0.0, t});
    }
    {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> d(-200, 200);
        std::vector<double> t;
        for (int k = 0; k < 100000; ++k) {
            const double x = d(rng) * std::ldexp(1.0, -(k % 60));
            t.push_back(x * x);
        }
        out.push_back({"random_squares_of_all_sizes", 0.0, t});
    }
    return out;
}

class Ordered_Sum_Test : public ::testing::TestWithParam<Sequence> {};

TEST_P(Ordered_Sum_Test, BlocksGiveTheBitsOfAddingInOrder) {
    const Sequence& s = GetParam();
    const double expected = In_Order(s.start, s.terms);
    for (std::size_t block : {1, 3, 16, 64, 1000}) {
        EXPECT_EQ(Add_In_Order(s.start, s.terms.data(), s.terms.size(), block), expected)
            << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Adversarial, Ordered_Sum_Test, ::testing::ValuesIn(Sequences()),
                         [](const auto& info) { return info.param.name; });

TEST(Ordered_Sum, RefusesATieAndABlockThatLeavesTheBinade) {
    double sum = 1.0;
    const double floor = Binade_Floor(sum);
    EXPECT_EQ(floor, 1.0);
    // Residues are given squared: half a unit of 1.0 is 2^-53.
    EXPECT_FALSE(Commit_Block(sum, floor, 0.0, 0x1p-106));
    EXPECT_FALSE(Commit_Block(sum, floor, 1.0, 0.0));
    EXPECT_FALSE(Commit_Block(sum, 2.0, 0.25, 0.0));
    EXPECT_EQ(sum, 1.0);
    EXPECT_TRUE(Commit_Block(sum, floor, 0.5, 0x1p-108));
    EXPECT_EQ(sum, 1.5);
}

}  // namespace
