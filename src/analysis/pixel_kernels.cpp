#include "analysis/pixel_kernels.h"

#include <algorithm>
#include <cstring>

#include "analysis/ordered_sum.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MIRAVEL_X86 1
#define MIRAVEL_AVX2 __attribute__((target("avx2")))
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

#ifdef MIRAVEL_X86

// 16 bytes of four pixels, the ignored byte cleared, widened to 16-bit lanes.
MIRAVEL_AVX2 inline __m256i Widen(const std::uint8_t* p) {
    const __m128i bytes = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                        _mm_set1_epi32(0x00FFFFFF));
    return _mm256_cvtepu8_epi16(bytes);
}

// The four distances between two sets of four widened pixels, exact IEEE square roots of the
// exact integer sums of squares.
MIRAVEL_AVX2 inline __m256d Distances(__m256i prev16, __m256i cur16) {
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
MIRAVEL_AVX2 inline __m256d Deviations(__m256i pixels16, __m256d m) {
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

// Rounds four terms at the binade floor, adding them to `units` and the squares of their
// residues to `max_res`, as Rounded_Term and Residue_Square.
MIRAVEL_AVX2 inline void Round_Into(__m256d t, __m256d floor, __m256d& units, __m256d& max_res) {
    const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(t, floor), floor);
    const __m256d residue = _mm256_sub_pd(t, rounded);
    units = _mm256_add_pd(units, rounded);
    max_res = _mm256_max_pd(max_res, _mm256_mul_pd(residue, residue));
}

MIRAVEL_AVX2 inline double Horizontal_Sum(__m256d v) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
}

MIRAVEL_AVX2 inline double Horizontal_Max(__m256d v) {
    const __m128d s = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvtsd_f64(_mm_max_sd(s, _mm_unpackhi_pd(s, s)));
}

// Adds 16-bit channel lanes (B,G,R,0 for four pixels) to per-column or total counts.
MIRAVEL_AVX2 inline void Flush_Lanes(__m256i lanes, Channel_Totals* per_pixel, bool total) {
    alignas(32) std::uint16_t v[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), lanes);
    for (int p = 0; p < 4; ++p) {
        Channel_Totals& t = per_pixel[total ? 0 : p];
        t.b += v[4 * p];
        t.g += v[4 * p + 1];
        t.r += v[4 * p + 2];
    }
}

MIRAVEL_AVX2 void Strip_Avx2(const Pixel_View& v, std::int64_t first, int count,
                             const double* floors, Strip_Column* out) {
    constexpr int Max_Groups = Strip_Width / 4;
    constexpr std::int64_t Prefetch_Rows = 12;
    const int groups = count / 4;
    __m256d units[Max_Groups], max_res[Max_Groups];
    __m256i prev[Max_Groups], lanes[Max_Groups];
    Channel_Totals sums[Strip_Width];
    __m256d f[Max_Groups];
    const std::uint8_t* base = v.bits + first * 4;
    for (int g = 0; g < groups; ++g) {
        f[g] = _mm256_loadu_pd(floors + 4 * g);
        units[g] = _mm256_setzero_pd();
        max_res[g] = _mm256_setzero_pd();
        lanes[g] = _mm256_setzero_si256();
        prev[g] = Widen(base + 16 * g);
    }
    int pending = 0;
    for (std::int64_t j = 1; j < v.height; ++j) {
        const std::uint8_t* row = base + j * v.bytes_per_line;
        // Rows lie a page or more apart: fetch ahead what the stride prefetcher would not.
        if (j + Prefetch_Rows < v.height) {
            const std::uint8_t* ahead = row + Prefetch_Rows * v.bytes_per_line;
            for (int line = 0; line < count * 4; line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(ahead + line), _MM_HINT_T0);
        }
        for (int g = 0; g < groups; ++g) {
            const __m256i cur = Widen(row + 16 * g);
            Round_Into(Distances(prev[g], cur), f[g], units[g], max_res[g]);
            lanes[g] = _mm256_add_epi16(lanes[g], cur);
            prev[g] = cur;
        }
        // 16-bit lanes hold 257 values of 255; flush well before.
        if (++pending == 256) {
            for (int g = 0; g < groups; ++g) {
                Flush_Lanes(lanes[g], sums + 4 * g, false);
                lanes[g] = _mm256_setzero_si256();
            }
            pending = 0;
        }
    }
    for (int g = 0; g < groups; ++g) {
        Flush_Lanes(lanes[g], sums + 4 * g, false);
        alignas(32) double u[4], r[4];
        _mm256_store_pd(u, units[g]);
        _mm256_store_pd(r, max_res[g]);
        for (int p = 0; p < 4; ++p) {
            out[4 * g + p].units = u[p];
            out[4 * g + p].max_residue_square = r[p];
            out[4 * g + p].sums = sums[4 * g + p];
        }
    }
}

// Accumulators of one stretch of pass 2.
struct Row_Sums {
    __m256d units_s, res_s, units_d, res_d;
    __m256i lanes;
};

MIRAVEL_AVX2 inline void Clear(Row_Sums& a) {
    a.units_s = a.res_s = a.units_d = a.res_d = _mm256_setzero_pd();
    a.lanes = _mm256_setzero_si256();
}

MIRAVEL_AVX2 inline void Row_Group(__m256i prev, __m256i cur, __m256d m, __m256d fs, __m256d fd,
                                   Row_Sums& a) {
    Round_Into(Distances(prev, cur), fs, a.units_s, a.res_s);
    Round_Into(Deviations(cur, m), fd, a.units_d, a.res_d);
    a.lanes = _mm256_add_epi16(a.lanes, cur);
}

// Pass-2 terms of `count` pixels from p on (count a multiple of 4, each pixel's previous one
// the pixel before it), eight at a time where it can: one 32-byte load of each and an unpack
// give two groups of four (pixels 0,1,4,5 and 2,3,6,7; the order is free within a block).
MIRAVEL_AVX2 inline void Row_Span(const std::uint8_t* p, std::int64_t count, __m256d m, __m256d fs,
                                  __m256d fd, Row_Sums& a) {
    const __m256i keep = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t k = 0;
    for (; k + 8 <= count; k += 8, p += 32) {
        const __m256i cur =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), keep);
        const __m256i prev =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 4)), keep);
        Row_Group(_mm256_unpacklo_epi8(prev, zero), _mm256_unpacklo_epi8(cur, zero), m, fs, fd, a);
        Row_Group(_mm256_unpackhi_epi8(prev, zero), _mm256_unpackhi_epi8(cur, zero), m, fs, fd, a);
    }
    if (k < count) Row_Group(Widen(p - 4), Widen(p), m, fs, fd, a);
}

MIRAVEL_AVX2 void Row_Avx2(const std::uint8_t* row, std::int64_t width, double m_value, double& S,
                           double& D, Channel_Totals& sums) {
    constexpr std::int64_t Block = 128;
    const __m256d m = _mm256_set1_pd(m_value);
    std::int64_t k = 1;
    while (width - k >= 4) {
        const std::int64_t count = std::min(Block, (width - k) & ~std::int64_t{3});
        const double floor_s = Binade_Floor(S), floor_d = Binade_Floor(D);
        Row_Sums a;
        Clear(a);
        Row_Span(row + k * 4, count, m, _mm256_set1_pd(floor_s), _mm256_set1_pd(floor_d), a);
        Flush_Lanes(a.lanes, &sums, true);
        const std::int64_t end = k + count;
        if (!Commit_Block(S, floor_s, Horizontal_Sum(a.units_s), Horizontal_Max(a.res_s))) {
            for (std::int64_t i = k; i < end; ++i) S = Distance(row + 4 * i - 4, row + 4 * i) + S;
        }
        if (!Commit_Block(D, floor_d, Horizontal_Sum(a.units_d), Horizontal_Max(a.res_d))) {
            for (std::int64_t i = k; i < end; ++i) D = Deviation_Term(m_value, row + 4 * i) + D;
        }
        k = end;
    }
    Row_Plain(row, k, width, m_value, S, D, sums);
}

MIRAVEL_AVX2 void Row_Terms_Avx2(const std::uint8_t* row, std::int64_t width, double m_value,
                                 double floor_s, double floor_d, Row_Terms& out) {
    const __m256d m = _mm256_set1_pd(m_value);
    const __m256d fs = _mm256_set1_pd(floor_s), fd = _mm256_set1_pd(floor_d);
    Row_Sums a;
    Clear(a);
    std::int64_t k = 1;
    while (width - k >= 4) {
        // 16-bit lanes hold 257 values of 255: 1024 pixels add 256 to each.
        const std::int64_t count = std::min<std::int64_t>(1024, (width - k) & ~std::int64_t{3});
        a.lanes = _mm256_setzero_si256();
        Row_Span(row + k * 4, count, m, fs, fd, a);
        Flush_Lanes(a.lanes, &out.sums, true);
        k += count;
    }
    out.units_s += Horizontal_Sum(a.units_s);
    out.residue_square_s = std::max(out.residue_square_s, Horizontal_Max(a.res_s));
    out.units_d += Horizontal_Sum(a.units_d);
    out.residue_square_d = std::max(out.residue_square_d, Horizontal_Max(a.res_d));
    Row_Terms_Plain(row, k, width, m_value, floor_s, floor_d, out);
}

#endif

}  // namespace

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

bool Vector_Kernels_Available() {
#ifdef MIRAVEL_X86
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

void Strip_Terms(const Pixel_View& v, std::int64_t first, int count, const double* floors,
                 Strip_Column* out) {
#ifdef MIRAVEL_X86
    if (Vector_Kernels_Available()) return Strip_Avx2(v, first, count, floors, out);
#endif
    Strip_Plain(v, first, count, floors, out);
}

void Row_Terms_Of(const std::uint8_t* row, std::int64_t width, double m, double floor_s,
                  double floor_d, Row_Terms& out) {
#ifdef MIRAVEL_X86
    if (Vector_Kernels_Available()) return Row_Terms_Avx2(row, width, m, floor_s, floor_d, out);
#endif
    Row_Terms_Plain(row, 1, width, m, floor_s, floor_d, out);
}

void Row_Rest(const std::uint8_t* row, std::int64_t width, double m, double& S, double& D,
              Channel_Totals& sums, bool vector) {
#ifdef MIRAVEL_X86
    if (vector && Vector_Kernels_Available()) return Row_Avx2(row, width, m, S, D, sums);
#endif
    Row_Plain(row, 1, width, m, S, D, sums);
}

}  // namespace miravel::analysis::detail
