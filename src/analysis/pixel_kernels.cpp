#include "analysis/pixel_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "analysis/ordered_sum.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MIRAVEL_X86 1
#endif

namespace miravel::analysis::detail {

namespace {

// Pass 2 over pixels [from, to) of a row, term by term.
void Row_Plain(const std::uint8_t* row, std::int64_t from, std::int64_t to, double m, double& S,
               double& D, Channel_Totals& sums) {
    for (std::int64_t k = from; k < to; ++k) {
        const std::uint8_t* p = row + k * 4;
        D = Deviation_Term(m, p) + D;
        S = Distance(p - 4, p) + S;
        sums.Add(p);
    }
}

void Row_Terms_Plain(const std::uint8_t* row, std::int64_t from, std::int64_t to, double m,
                     double floor_s, double floor_d, Row_Terms& out) {
    for (std::int64_t k = from; k < to; ++k) {
        const std::uint8_t* p = row + k * 4;
        const double t = Distance(p - 4, p);
        const double rs = Rounded_Term(t, floor_s);
        out.units_s += rs;
        out.residue_square_s = std::max(out.residue_square_s, Residue_Square(t, rs));
        const double q = Deviation_Term(m, p);
        const double rd = Rounded_Term(q, floor_d);
        out.units_d += rd;
        out.residue_square_d = std::max(out.residue_square_d, Residue_Square(q, rd));
        out.sums.Add(p);
    }
}

void Strip_Plain(const Pixel_View& v, std::int64_t first, int count, const double* floors,
                 Strip_Column* out) {
    for (int c = 0; c < count; ++c) {
        const double floor = floors[c];
        Strip_Column col;
        for (std::int64_t j = 1; j < v.height; ++j) {
            const std::uint8_t* p = v.bits + j * v.bytes_per_line + (first + c) * 4;
            const double t = Distance(p - v.bytes_per_line, p);
            const double rounded = Rounded_Term(t, floor);
            col.units += rounded;
            col.max_residue_square = std::max(col.max_residue_square, Residue_Square(t, rounded));
            col.sums.Add(p);
        }
        out[c] = col;
    }
}

}  // namespace

namespace {

// The deviation half of Row_Terms_Plain, for pixels [from, to) of a row.
void Row_Deviations_Plain(const std::uint8_t* row, std::int64_t from, std::int64_t to, double m,
                          double floor_d, Row_Terms& out) {
    for (std::int64_t k = from; k < to; ++k) {
        const double q = Deviation_Term(m, row + k * 4);
        const double rd = Rounded_Term(q, floor_d);
        out.units_d += rd;
        out.residue_square_d = std::max(out.residue_square_d, Residue_Square(q, rd));
    }
}

}  // namespace

#ifdef MIRAVEL_X86

// x86-64's baseline: SSE2, two doubles a register. Four pixels are two halves of two each.
namespace baseline {
namespace {

// Every root the distances need: the squared distance of two pixels is an integer of at most
// 3 * 255^2, and sqrt of it is one correctly rounded double, so looking it up gives the same
// bits. Built on first use.
constexpr int Largest_Square_Sum = 3 * 255 * 255;
const double* Root_Table() {
    static const std::vector<double> roots = [] {
        std::vector<double> t(Largest_Square_Sum + 1);
        for (int n = 0; n <= Largest_Square_Sum; ++n) t[static_cast<std::size_t>(n)] = std::sqrt(static_cast<double>(n));
        return t;
    }();
    return roots.data();
}

// A group is two pixels: their 16-bit lanes B,G,R,0,B,G,R,0, or two doubles.
using Px = __m128i;
using Dv = __m128d;
constexpr int Group = 2;
// A strip's walk: groups under way before one is rounded, and rows per step (the best of those
// measured on a Zen 2 processor).
constexpr int Round_Lag = 1;
constexpr int Strip_Rows = 4;

const double* Roots = nullptr;
std::once_flag Roots_Once;

// Before any baseline kernel runs on a thread.
void Ready() {
    std::call_once(Roots_Once, [] { Roots = Root_Table(); });
}

// 8 bytes of two pixels, the ignored byte cleared, widened to 16-bit lanes.
inline Px Widen(const std::uint8_t* p) {
    const __m128i bytes = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                        _mm_set1_epi32(0x00FFFFFF));
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
// Two groups in one load: pixels 0,1 and 2,3.
inline void Widen2(const std::uint8_t* p, Px& a, Px& b) {
    const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_set1_epi32(0x00FFFFFF));
    a = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
    b = _mm_unpackhi_epi8(bytes, _mm_setzero_si128());
}
inline Px Add_Lanes(Px a, Px b) { return _mm_add_epi16(a, b); }
inline Px Zero_Lanes() { return _mm_setzero_si128(); }
inline void Store_Lanes(Px l, std::uint16_t* v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(v), l);
}

// Two distances, looked up by the exact integer sums of squares (SSE2's square root takes
// twice as long per value as a lookup).
inline Dv Distances(Px prev16, Px cur16) {
    const __m128i diff = _mm_sub_epi16(prev16, cur16);
    const __m128i squares = _mm_madd_epi16(diff, diff);  // per pixel: b²+g², r²
    // Both sums of squares in the low 64 bits, taken out in one move.
    const __m128i n = _mm_add_epi32(_mm_shuffle_epi32(squares, _MM_SHUFFLE(3, 1, 2, 0)),
                                    _mm_shuffle_epi32(squares, _MM_SHUFFLE(2, 0, 3, 1)));
    std::uint64_t both;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&both), n);
    return _mm_loadh_pd(_mm_load_sd(Roots + static_cast<std::uint32_t>(both)), Roots + (both >> 32));
}

// Two squared luma deviations, operation for operation as Deviation_Term.
inline Dv Deviations(Px pixels16, Dv m) {
    // A 16-bit value v under the exponent bits of 2^52 is the double 2^52 + v.
    const __m128i magic = _mm_set1_epi64x(0x4330000000000000ll);
    const __m128i low16 = _mm_set1_epi64x(0xFFFF);
    const __m128d two52 = _mm_set1_pd(0x1p52);
    const auto value = [&](__m128i bits) {
        return _mm_sub_pd(_mm_castsi128_pd(_mm_or_si128(bits, magic)), two52);
    };
    const __m128d b = value(_mm_and_si128(pixels16, low16));
    const __m128d g = value(_mm_and_si128(_mm_srli_epi64(pixels16, 16), low16));
    const __m128d r = value(_mm_srli_epi64(pixels16, 32));
    const __m128d d =
        _mm_sub_pd(_mm_sub_pd(_mm_sub_pd(m, _mm_mul_pd(r, _mm_set1_pd(Weight_R))),
                              _mm_mul_pd(g, _mm_set1_pd(Weight_G))),
                   _mm_mul_pd(b, _mm_set1_pd(Weight_B)));
    return _mm_mul_pd(d, d);
}
inline Dv Splat(double x) { return _mm_set1_pd(x); }
inline Dv Zero_D() { return _mm_setzero_pd(); }
inline Dv Load_D(const double* p) { return _mm_loadu_pd(p); }
inline void Store_D(Dv x, double* p) { _mm_storeu_pd(p, x); }

// Rounds two terms at the binade floor, adding them to `units` and the squares of their
// residues to `max_res`, as Rounded_Term and Residue_Square.
inline void Round_Into(Dv t, Dv floor, Dv& units, Dv& max_res) {
    const __m128d rounded = _mm_sub_pd(_mm_add_pd(t, floor), floor);
    const __m128d residue = _mm_sub_pd(t, rounded);
    units = _mm_add_pd(units, rounded);
    max_res = _mm_max_pd(max_res, _mm_mul_pd(residue, residue));
}

inline double Horizontal_Sum(Dv v) { return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v))); }
inline double Horizontal_Max(Dv v) { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }

}  // namespace

#include "analysis/vector_kernels.inc"

}  // namespace baseline

// AVX2: four doubles a register.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
namespace {

// A group is four pixels: their 16-bit lanes B,G,R,0 four times, or four doubles.
using Px = __m256i;
using Dv = __m256d;
constexpr int Group = 4;
// As for the baseline kernels, measured likewise.
constexpr int Round_Lag = 3;
constexpr int Strip_Rows = 2;

// 16 bytes of four pixels, the ignored byte cleared, widened to 16-bit lanes.
inline Px Widen(const std::uint8_t* p) {
    const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_set1_epi32(0x00FFFFFF));
    return _mm256_cvtepu8_epi16(bytes);
}
// Two groups in one load: pixels 0,1,4,5 and 2,3,6,7.
inline void Widen2(const std::uint8_t* p, Px& a, Px& b) {
    const __m256i bytes = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                           _mm256_set1_epi32(0x00FFFFFF));
    a = _mm256_unpacklo_epi8(bytes, _mm256_setzero_si256());
    b = _mm256_unpackhi_epi8(bytes, _mm256_setzero_si256());
}
inline Px Add_Lanes(Px a, Px b) { return _mm256_add_epi16(a, b); }
inline Px Zero_Lanes() { return _mm256_setzero_si256(); }
inline void Store_Lanes(Px l, std::uint16_t* v) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), l);
}

// The four distances between two sets of four widened pixels, exact IEEE square roots of the
// exact integer sums of squares.
inline Dv Distances(Px prev16, Px cur16) {
    const __m256i diff = _mm256_sub_epi16(prev16, cur16);
    const __m256i squares = _mm256_madd_epi16(diff, diff);  // per pixel: b²+g², r²
    const __m256i n = _mm256_add_epi32(squares, _mm256_srli_epi64(squares, 32));
    // The integer sum in the low half, 2^52 in the high half: a double of value 2^52 + n.
    const __m256i biased = _mm256_blend_epi32(n, _mm256_set1_epi64x(0x4330000000000000ll), 0xAA);
    const __m256d magic = _mm256_set1_pd(0x1p52);
    return _mm256_sqrt_pd(_mm256_sub_pd(_mm256_castsi256_pd(biased), magic));
}

// Four squared luma deviations, operation for operation as Deviation_Term, from four widened
// pixels (each 64-bit lane one pixel: blue, green, red, 0 as 16-bit values).
inline Dv Deviations(Px pixels16, Dv m) {
    // A 16-bit value v under the exponent bits of 2^52 is the double 2^52 + v.
    const __m256i magic = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256d two52 = _mm256_set1_pd(0x1p52);
    const __m256d b =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_blend_epi16(pixels16, magic, 0xEE)), two52);
    const __m256d g = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_blend_epi16(_mm256_srli_epi64(pixels16, 16), magic, 0xEE)),
        two52);
    const __m256d r = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(pixels16, 32), magic)), two52);
    const __m256d d =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_sub_pd(m, _mm256_mul_pd(r, _mm256_set1_pd(Weight_R))),
                                    _mm256_mul_pd(g, _mm256_set1_pd(Weight_G))),
                      _mm256_mul_pd(b, _mm256_set1_pd(Weight_B)));
    return _mm256_mul_pd(d, d);
}

inline Dv Splat(double x) { return _mm256_set1_pd(x); }
inline Dv Zero_D() { return _mm256_setzero_pd(); }
inline Dv Load_D(const double* p) { return _mm256_loadu_pd(p); }
inline void Store_D(Dv x, double* p) { _mm256_storeu_pd(p, x); }

// Rounds four terms at the binade floor, adding them to `units` and the squares of their
// residues to `max_res`, as Rounded_Term and Residue_Square.
inline void Round_Into(Dv t, Dv floor, Dv& units, Dv& max_res) {
    const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(t, floor), floor);
    const __m256d residue = _mm256_sub_pd(t, rounded);
    units = _mm256_add_pd(units, rounded);
    max_res = _mm256_max_pd(max_res, _mm256_mul_pd(residue, residue));
}

inline double Horizontal_Sum(Dv v) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}
inline double Horizontal_Max(Dv v) {
    const __m128d s = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_max_sd(s, _mm_unpackhi_pd(s, s)));
}

}  // namespace

#include "analysis/vector_kernels.inc"

}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// AVX-512 (F and BW): eight doubles a register. A strip's count may hold a last half group of
// four columns, which the AVX2 kernel takes.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
// GCC 12's AVX-512 headers make their "undefined" registers from themselves, which its own
// warning takes for a value used before it is set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
namespace avx512 {
namespace {

// A group is eight pixels: their 16-bit lanes B,G,R,0 eight times, or eight doubles.
using Px = __m512i;
using Dv = __m512d;
constexpr int Group = 8;
// Measured as for the other sets, on a Zen 5 processor.
constexpr int Round_Lag = 2;
constexpr int Strip_Rows = 2;

// 32 bytes of eight pixels, the ignored byte cleared, widened to 16-bit lanes.
inline Px Widen(const std::uint8_t* p) {
    const __m256i bytes = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                           _mm256_set1_epi32(0x00FFFFFF));
    return _mm512_cvtepu8_epi16(bytes);
}
// Two groups in one load: pixels 0,1,4,5,8,9,12,13 and 2,3,6,7,10,11,14,15.
inline void Widen2(const std::uint8_t* p, Px& a, Px& b) {
    const __m512i bytes = _mm512_and_si512(_mm512_loadu_si512(p), _mm512_set1_epi32(0x00FFFFFF));
    a = _mm512_unpacklo_epi8(bytes, _mm512_setzero_si512());
    b = _mm512_unpackhi_epi8(bytes, _mm512_setzero_si512());
}
inline Px Add_Lanes(Px a, Px b) { return _mm512_add_epi16(a, b); }
inline Px Zero_Lanes() { return _mm512_setzero_si512(); }
inline void Store_Lanes(Px l, std::uint16_t* v) { _mm512_storeu_si512(v, l); }

// The eight distances between two sets of eight widened pixels, exact IEEE square roots of the
// exact integer sums of squares. Neighbours in smooth photos (sky, skin, a backdrop) differ by a
// level or two: where every sum of a group is below 16 the roots are looked up instead (most
// groups of such a photo; few of a grainy one, which pay a compare), the same doubles.
inline Dv Distances(Px prev16, Px cur16) {
    const __m512i diff = _mm512_sub_epi16(prev16, cur16);
    const __m512i squares = _mm512_madd_epi16(diff, diff);  // per pixel: b²+g², r²
    const __m512i n = _mm512_add_epi32(squares, _mm512_srli_epi64(squares, 32));
    // The sums sit in the low halves (the even 32-bit lanes), which index the table too.
    if (_mm512_mask_cmplt_epu32_mask(0x5555, n, _mm512_set1_epi32(16)) == 0x5555) {
        // The correctly rounded roots of 0 .. 15.
        const __m512d low = _mm512_setr_pd(0x0.0p+0, 0x1.0000000000000p+0, 0x1.6a09e667f3bcdp+0,
                                           0x1.bb67ae8584caap+0, 0x1.0000000000000p+1,
                                           0x1.1e3779b97f4a8p+1, 0x1.3988e1409212ep+1,
                                           0x1.52a7fa9d2f8eap+1);
        const __m512d high = _mm512_setr_pd(0x1.6a09e667f3bcdp+1, 0x1.8000000000000p+1,
                                            0x1.94c583ada5b53p+1, 0x1.a887293fd6f34p+1,
                                            0x1.bb67ae8584caap+1, 0x1.cd82b446159f3p+1,
                                            0x1.deeea11683f49p+1, 0x1.efbdeb14f4edap+1);
        return _mm512_permutex2var_pd(low, n, high);
    }
    // The integer sum in the low half, 2^52 in the high half: a double of value 2^52 + n.
    const __m512i biased =
        _mm512_mask_blend_epi32(0xAAAA, n, _mm512_set1_epi64(0x4330000000000000ll));
    return _mm512_sqrt_pd(_mm512_sub_pd(_mm512_castsi512_pd(biased), _mm512_set1_pd(0x1p52)));
}

// Eight squared luma deviations, operation for operation as Deviation_Term, from eight widened
// pixels (each 64-bit lane one pixel: blue, green, red, 0 as 16-bit values).
inline Dv Deviations(Px pixels16, Dv m) {
    // A 16-bit value v under the exponent bits of 2^52 is the double 2^52 + v.
    const __m512i magic = _mm512_set1_epi64(0x4330000000000000ll);
    const __m512d two52 = _mm512_set1_pd(0x1p52);
    const __m512d b =
        _mm512_sub_pd(_mm512_castsi512_pd(_mm512_mask_blend_epi16(0xEEEEEEEE, pixels16, magic)), two52);
    const __m512d g = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_mask_blend_epi16(0xEEEEEEEE, _mm512_srli_epi64(pixels16, 16), magic)),
        two52);
    const __m512d r = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(pixels16, 32), magic)), two52);
    const __m512d d =
        _mm512_sub_pd(_mm512_sub_pd(_mm512_sub_pd(m, _mm512_mul_pd(r, _mm512_set1_pd(Weight_R))),
                                    _mm512_mul_pd(g, _mm512_set1_pd(Weight_G))),
                      _mm512_mul_pd(b, _mm512_set1_pd(Weight_B)));
    return _mm512_mul_pd(d, d);
}

inline Dv Splat(double x) { return _mm512_set1_pd(x); }
inline Dv Zero_D() { return _mm512_setzero_pd(); }
inline Dv Load_D(const double* p) { return _mm512_loadu_pd(p); }
inline void Store_D(Dv x, double* p) { _mm512_storeu_pd(p, x); }

// Rounds eight terms at the binade floor, adding them to `units` and the squares of their
// residues to `max_res`, as Rounded_Term and Residue_Square.
inline void Round_Into(Dv t, Dv floor, Dv& units, Dv& max_res) {
    const __m512d rounded = _mm512_sub_pd(_mm512_add_pd(t, floor), floor);
    const __m512d residue = _mm512_sub_pd(t, rounded);
    units = _mm512_add_pd(units, rounded);
    max_res = _mm512_max_pd(max_res, _mm512_mul_pd(residue, residue));
}

// The units of a block are multiples of one unit far below 2^53 of them: exact in any order.
inline double Horizontal_Sum(Dv v) {
    const __m256d half = _mm256_add_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(half), _mm256_extractf128_pd(half, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}
inline double Horizontal_Max(Dv v) {
    const __m256d half = _mm256_max_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
    const __m128d s = _mm_max_pd(_mm256_castpd256_pd128(half), _mm256_extractf128_pd(half, 1));
    return _mm_cvtsd_f64(_mm_max_sd(s, _mm_unpackhi_pd(s, s)));
}

}  // namespace

#include "analysis/vector_kernels.inc"

}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

#endif

double Add_Column_Distances(const Pixel_View& v, std::int64_t x, double S) {
    // Each row is a page or more away: ask for the rows ahead before they are needed.
    constexpr std::int64_t Ahead = 16;
    const std::uint8_t* p = v.bits + x * 4;
    for (std::int64_t y = 1; y < v.height; ++y) {
        if (y + Ahead < v.height) __builtin_prefetch(p + (y + Ahead) * v.bytes_per_line);
        S = Distance(p + (y - 1) * v.bytes_per_line, p + y * v.bytes_per_line) + S;
    }
    return S;
}

Kernel_Set Available_Kernels() {
    static const Kernel_Set available = [] {
#ifdef MIRAVEL_X86
        Kernel_Set best = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                              ? Kernel_Set::Avx512
                          : __builtin_cpu_supports("avx2") ? Kernel_Set::Avx2
                                                           : Kernel_Set::Baseline;
#else
        Kernel_Set best = Kernel_Set::Plain;
#endif
        const char* asked = std::getenv("MIRAVEL_KERNELS");
        if (asked != nullptr && std::strcmp(asked, "plain") == 0) best = Kernel_Set::Plain;
        if (asked != nullptr && std::strcmp(asked, "baseline") == 0)
            best = std::min(best, Kernel_Set::Baseline);
        if (asked != nullptr && std::strcmp(asked, "avx2") == 0) best = std::min(best, Kernel_Set::Avx2);
        return best;
    }();
    return available;
}

void Strip_Terms(const Pixel_View& v, std::int64_t first, int count, const double* floors,
                 Strip_Column* out, Kernel_Set kernels) {
#ifdef MIRAVEL_X86
    switch (kernels) {
        case Kernel_Set::Avx512: {
            const int whole = count & ~7;
            if (whole > 0) avx512::Strip_Vector(v, first, whole, floors, out);
            if (whole < count) avx2::Strip_Vector(v, first + whole, count - whole, floors + whole, out + whole);
            return;
        }
        case Kernel_Set::Avx2: return avx2::Strip_Vector(v, first, count, floors, out);
        case Kernel_Set::Baseline:
            baseline::Ready();
            return baseline::Strip_Vector(v, first, count, floors, out);
        case Kernel_Set::Plain: break;
    }
#endif
    (void)kernels;
    Strip_Plain(v, first, count, floors, out);
}

void Row_Terms_Of(const std::uint8_t* row, std::int64_t width, double m, double floor_s,
                  double floor_d, Row_Terms& out, Kernel_Set kernels) {
#ifdef MIRAVEL_X86
    switch (kernels) {
        case Kernel_Set::Avx512: return avx512::Row_Terms_Vector(row, width, m, floor_s, floor_d, out);
        case Kernel_Set::Avx2: return avx2::Row_Terms_Vector(row, width, m, floor_s, floor_d, out);
        case Kernel_Set::Baseline:
            baseline::Ready();
            return baseline::Row_Terms_Vector(row, width, m, floor_s, floor_d, out);
        case Kernel_Set::Plain: break;
    }
#endif
    (void)kernels;
    Row_Terms_Plain(row, 1, width, m, floor_s, floor_d, out);
}

void Row_Rest(const std::uint8_t* row, std::int64_t width, double m, double& S, double& D,
              Channel_Totals& sums, Kernel_Set kernels) {
#ifdef MIRAVEL_X86
    switch (kernels) {
        case Kernel_Set::Avx512: return avx512::Row_Vector(row, width, m, S, D, sums);
        case Kernel_Set::Avx2: return avx2::Row_Vector(row, width, m, S, D, sums);
        case Kernel_Set::Baseline:
            baseline::Ready();
            return baseline::Row_Vector(row, width, m, S, D, sums);
        case Kernel_Set::Plain: break;
    }
#endif
    (void)kernels;
    Row_Plain(row, 1, width, m, S, D, sums);
}

void Row_Deviations_Of(const std::uint8_t* row, std::int64_t width, double m, double floor_d,
                       Row_Terms& out, Kernel_Set kernels) {
#ifdef MIRAVEL_X86
    switch (kernels) {
        case Kernel_Set::Avx512: return avx512::Row_Deviations_Vector(row, width, m, floor_d, out);
        case Kernel_Set::Avx2: return avx2::Row_Deviations_Vector(row, width, m, floor_d, out);
        case Kernel_Set::Baseline: return baseline::Row_Deviations_Vector(row, width, m, floor_d, out);
        case Kernel_Set::Plain: break;
    }
#endif
    (void)kernels;
    Row_Deviations_Plain(row, 1, width, m, floor_d, out);
}

}  // namespace miravel::analysis::detail
