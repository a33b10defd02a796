/*
 * Adds terms to a running sum a block at a time, replaying a refused block term by term.
 */
#include "analysis/ordered_sum.h"

#include <algorithm>
#include <cmath>

namespace miravel::analysis::detail {

// `block` must be above 0, or start never advances; 150 terms at 64 go as 64, 64 and 22.
double Add_In_Order(double sum, const double* terms, std::size_t count, std::size_t block) {
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t end = std::min(count, start + block);
        // Taken anew for each block, as the one before may have raised the binade.
        const double floor = Binade_Floor(sum);
        double units = 0, max_residue_square = 0;
        for (std::size_t k = start; k < end; ++k) {
            const double rounded = Rounded_Term(terms[k], floor);
            units += rounded;
            max_residue_square = std::max(max_residue_square, Residue_Square(terms[k], rounded));
        }
        if (Commit_Block(sum, floor, units, max_residue_square)) continue;
        // The refusal left sum untouched, so no term is counted twice.
        for (std::size_t k = start; k < end; ++k) sum = terms[k] + sum;
    }
    return sum;
}

}  // namespace miravel::analysis::detail
