#pragma once
// Adding non-negative terms to a running double sum in blocks, with exactly the rounding of
// adding them one by one in order.
//
// While a running sum S stays in one binade [F, 2F), every representable value there is a
// multiple of the binade's unit u = F * 2^-52, so S + t rounds like S + (t rounded to a multiple
// of u), except when t lies exactly half-way between two multiples (then the parity of S
// decides). A block of terms can thus be rounded to u one by one, in any order, added up
// (exactly, as multiples of u below 2F) and added to S at once, provided no term was a tie and
// the sum never left the binade; otherwise the block is added again term by term.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace miravel::analysis::detail {

/// Below this a running sum takes a block at once only when every term of it is zero.
inline constexpr double Smallest_Block_Sum = 0x1p-960;

/// The floor F = 2^e of the binade holding `sum` (Smallest_Block_Sum for a smaller sum).
inline double Binade_Floor(double sum) {
    if (!(sum >= Smallest_Block_Sum)) return Smallest_Block_Sum;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(sum) & 0x7FF0000000000000ull);
}

/// One term's contribution at binade floor F: the term rounded to the binade's unit.
inline double Rounded_Term(double term, double floor) { return (term + floor) - floor; }

/// Adds a block to `sum` when the block rule holds: `units` is the exact total of the block's
/// terms each rounded with Rounded_Term at `floor`, `max_residue` the largest |term - rounded|.
/// Returns false, leaving `sum` alone, when the block must be added term by term instead.
inline bool Commit_Block(double& sum, double floor, double units, double max_residue) {
    if (!(sum >= Smallest_Block_Sum)) return units == 0 && max_residue == 0;
    if (Binade_Floor(sum) != floor) return false;
    // A residue of exactly half a unit is a tie, decided by the parity of the running sum.
    if (!(max_residue < floor * 0x1p-53)) return false;
    const double total = sum + units;
    if (!(total < floor * 2)) return false;
    sum = total;
    return true;
}

/// sum + terms[0] + terms[1] + ... in that order, added in blocks where the rule allows.
double Add_In_Order(double sum, const double* terms, std::size_t count, std::size_t block = 64);

}  // namespace miravel::analysis::detail
