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

/// Below this a running sum takes a block at once only when every term of it is zero (above
/// it, the squares of its half units are still normal numbers).
inline constexpr double Smallest_Block_Sum = 0x1p-400;

/// The floor F = 2^e of the binade holding `sum`; 0 for a sum below Smallest_Block_Sum (terms
/// "rounded" at floor 0 are the terms themselves, whose plain total is 0 only if all are 0).
inline double Binade_Floor(double sum) {
    if (!(sum >= Smallest_Block_Sum)) return 0;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(sum) & 0x7FF0000000000000ull);
}

/// One term's contribution at binade floor F: the term rounded to the binade's unit.
inline double Rounded_Term(double term, double floor) { return (term + floor) - floor; }

/// The square of what rounding took off a term (exact difference; its square reaches the
/// square of half a unit only when the difference is half a unit, since both are multiples of
/// the term's own unit).
inline double Residue_Square(double term, double rounded) {
    const double residue = term - rounded;
    return residue * residue;
}

/// Adds a block to `sum` when the block rule holds: `units` is the exact total of the block's
/// terms each rounded with Rounded_Term at `floor`, `max_residue_square` the largest
/// Residue_Square among them. Returns false, leaving `sum` alone, when the block must be added
/// term by term instead.
inline bool Commit_Block(double& sum, double floor, double units, double max_residue_square) {
    if (!(sum >= Smallest_Block_Sum)) return floor == 0 && units == 0;
    if (Binade_Floor(sum) != floor) return false;
    // A residue of exactly half a unit is a tie, decided by the parity of the running sum.
    const double half_unit = floor * 0x1p-53;
    if (!(max_residue_square < half_unit * half_unit)) return false;
    const double total = sum + units;
    if (!(total < floor * 2)) return false;
    sum = total;
    return true;
}

/// sum + terms[0] + terms[1] + ... in that order, added in blocks where the rule allows.
double Add_In_Order(double sum, const double* terms, std::size_t count, std::size_t block = 64);

}  // namespace miravel::analysis::detail
