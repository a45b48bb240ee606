// The per-target primitives of the point blocks, all in one place: for each
// SIMD width a namespace with the lane types and the operations the shared
// block body (point_block_body.inc) is written in, inside that width's
// target region.  Included by simd_widths.cpp and slab_thresholds.cpp.
//
// Each width defines
//   V                      the lane type, `lanes` floats
//   V load(const float *)  unaligned load;   V splat(float)  broadcast
//   unsigned in_span(V px, V py, V ylo, V yhi, V xhi)
//                          py > ylo && py <= yhi && px <= xhi, per lane
//   V abscissa(V py, V x1, V y1, V dx, V dy)
//                          crossing_abscissa, step by step, per lane
//   unsigned at_or_left(V px, V xc)   px <= xc, per lane
//   unsigned above(V a, V b)          a > b, per lane
//   V difference(V a, V b), V product(V a, V b), V sum(V a, V b)
//                          a - b, a * b, a + b
//   V line_through(V d, V slope, V line)
//                          d * slope + line: one rounding where the width has
//                          a fused multiply-add (AVX2), two (of the product,
//                          then of the sum) elsewhere; the layer filter's
//                          margin holds for either (see layer_margin)
//   V magnitude(V a)       |a|
//   V smaller(V a, V b)    a < b ? a : b (so b where either is NaN)
// where a mask has bit j set for lane j, and lane masks that stay in
// registers:
//   Mask                   one flag per lane
//   Mask greater(V a, V b) a > b, per lane
//   Mask sign_of(V a)      the lanes whose sign bit is set (-0 and NaNs
//                          with the bit included)
//   Mask empty_mask(), mask_xor(Mask, Mask), mask_and(Mask, Mask)
//   unsigned mask_bits(Mask)   the flags, bit j for lane j.
// and a lookup in 8-entry tables by a per-lane count:
//   Layers                 a count per lane
//   Layers no_layers()     0
//   Layers step_layers(Layers c, Mask m)
//                          c - 1 where m (a mask from greater) is set
//   Index index_of(Layers c)   the count's three low bits, ready to look up
//   Table load_table(const float *table)
//                          an 8-entry table (32-byte aligned), held for lookups
//   V lookup(const Table &table, Index i)
//                          table[i], per lane
//   Table load_short_table(const float *table), V lookup_short(const Table &, Index)
//                          the same for counts 0 to -4 alone (entries 0 and
//                          4 to 7): where a width has a cheaper lookup among
//                          four entries, it holds entries 0, 5, 6 and 7 and
//                          looks up by the count's two low bits (entry 4,
//                          then read as 0, must equal entry 0); elsewhere
//                          load_table and lookup
// and binary searches in step, one per lane of a group:
//   search_group           the group's size
//   search_reads_tops      whether the search below reads its tops (only
//                          then are they worth forming)
//   sampled_slab_search    whether the slabs' queries search their keys
//                          sampled, eight keys a step, instead of by the
//                          search below
//   void first_at_or_above_pair(const float *a, const float *b, std::int32_t count,
//                               const SearchTops &tops, const float *v,
//                               std::int32_t *out_a, std::int32_t *out_b)
//                          out_a[j], j < search_group: the index of the first
//                          of a[0 .. count-1] (ascending) >= v[j], or count;
//                          out_b[j] the same in b, their probes interleaved
//                          (tops: search_tops of a, b and count, or not
//                          ready)
// Every comparison is ordered (false on NaN) and every step an exactly
// rounded IEEE operation, so a lane gets the same answer as edge_crosses for
// the same point and edge.
#ifndef VARTELON_KERNEL_SIMD_PRIMITIVES_H
#define VARTELON_KERNEL_SIMD_PRIMITIVES_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "band_index.h"
#include "crossing.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

// A target region: every function defined between the pair is compiled for
// the instruction set t ("avx2", ...), whatever the build's baseline.
#define VARTELON_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define VARTELON_TARGET_BEGIN(t) \
    VARTELON_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define VARTELON_TARGET_END VARTELON_PRAGMA(clang attribute pop)
#else
#define VARTELON_TARGET_BEGIN(t) VARTELON_PRAGMA(GCC push_options) VARTELON_PRAGMA(GCC target(t))
#define VARTELON_TARGET_END VARTELON_PRAGMA(GCC pop_options)
#endif

// The AVX2 width's instruction set: AVX2 and the fused multiply-adds that
// came with it (every CPU with AVX2 that vendors shipped has both; the
// width is chosen only where both are present).  With -ffp-contract=off
// the compiler forms no fused step of its own: only line_through asks for
// one.
#define VARTELON_AVX2_TARGET "avx2,fma"

namespace vartelon {
namespace {

// Binary searches for a group of values in step, in two arrays of one
// length, one probe of each per round, so that their chains of loads
// overlap instead of waiting on one another: out_a[j] is the index of the
// first of a[0 .. count-1] (ascending) that is >= v[j], count if none is,
// and out_b[j] the same in b.  Every width but AVX-512 uses it as its
// first_at_or_above_pair.
template <int group>
inline void first_at_or_above_each_pair(const float *a, const float *b, std::int32_t count,
                                        const float *v, std::int32_t *out_a,
                                        std::int32_t *out_b) {
    std::int32_t base_a[group] = {}, base_b[group] = {};
    if (count == 0) {
        for (int j = 0; j < group; ++j) out_a[j] = out_b[j] = 0;
        return;
    }
    std::int32_t len = count;
    while (len > 1) {
        const std::int32_t half = len / 2;
        for (int j = 0; j < group; ++j) {
            base_a[j] += a[base_a[j] + half - 1] < v[j] ? half : 0;
            base_b[j] += b[base_b[j] + half - 1] < v[j] ? half : 0;
        }
        len -= half;
    }
    for (int j = 0; j < group; ++j) {
        out_a[j] = base_a[j] + (a[base_a[j]] < v[j] ? 1 : 0);
        out_b[j] = base_b[j] + (b[base_b[j]] < v[j] ? 1 : 0);
    }
}

// The keys the first five rounds of an in-step search over a[0 .. count-1]
// and b[0 .. count-1] can probe (count >= 32): every round's length and
// half are the same for all values, so round t probes one of 2^t keys of
// each array, which SearchTops::a[2^t .. 2^(t+1) - 1] holds (b likewise), a
// value at node j going on to node 2j when the key there is not below it and
// to 2j + 1 (its base moved up by half) when it is.  The AVX-512 width's
// gathering search looks those keys up in registers instead, with the same
// outcome; formed once per set of arrays, not per group of values.
struct SearchTops {
    static constexpr int rounds = 5;
    alignas(64) float a[1 << rounds];
    alignas(64) float b[1 << rounds];
    std::int32_t len_after[rounds + 1] = {};  // the length left after r rounds
    bool ready = false;                       // count >= 2^rounds: the keys are formed
};
inline void search_tops(const float *a, const float *b, std::int32_t count, SearchTops &tops) {
    constexpr int rounds = SearchTops::rounds;
    tops.ready = count >= (1 << rounds);
    if (!tops.ready) return;
    std::int32_t base[2 << rounds];
    base[1] = 0;
    tops.a[0] = tops.b[0] = 0;
    std::int32_t len = count;
    tops.len_after[0] = len;
    for (int t = 0; t < rounds; ++t) {
        const std::int32_t half = len / 2;
        for (int node = 1 << t; node < 2 << t; ++node) {
            tops.a[node] = a[base[node] + half - 1];
            tops.b[node] = b[base[node] + half - 1];
            base[2 * node] = base[node];
            base[2 * node + 1] = base[node] + half;
        }
        len -= half;
        tops.len_after[t + 1] = len;
    }
}

// One lane: the plain edge test written as the vector code is.
namespace scalar {
using V = float;
constexpr int lanes = 1;
inline V load(const float *p) { return *p; }
inline V splat(float v) { return v; }
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    return (py > ylo && py <= yhi && px <= xhi) ? 1u : 0u;
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) { return crossing_abscissa(py, x1, y1, dx, dy); }
inline unsigned at_or_left(V px, V xc) { return px <= xc ? 1u : 0u; }
inline V difference(V a, V b) { return a - b; }
inline V product(V a, V b) { return a * b; }
inline unsigned above(V a, V b) { return a > b ? 1u : 0u; }
inline V sum(V a, V b) { return a + b; }
inline V line_through(V d, V slope, V line) { return sum(product(d, slope), line); }
inline V magnitude(V a) { return std::fabs(a); }
inline V smaller(V a, V b) { return a < b ? a : b; }
// A flag in bit 31, as a vector lane's sign bit.
using Mask = std::uint32_t;
inline Mask greater(V a, V b) { return a > b ? 0xffffffffu : 0u; }
inline Mask sign_of(V a) {
    Mask bits;
    std::memcpy(&bits, &a, sizeof bits);
    return bits;
}
inline Mask empty_mask() { return 0; }
inline Mask mask_xor(Mask a, Mask b) { return a ^ b; }
inline Mask mask_and(Mask a, Mask b) { return a & b; }
inline unsigned mask_bits(Mask m) { return m >> 31; }
using Layers = std::uint32_t;
using Index = std::uint32_t;
inline Layers no_layers() { return 0; }
inline Layers step_layers(Layers c, Mask m) { return c + m; }
inline Index index_of(Layers c) { return c & 7u; }
using Table = const float *;
inline Table load_table(const float *table) { return table; }
inline V lookup(const Table &table, Index i) { return table[i]; }
inline Table load_short_table(const float *table) { return load_table(table); }
inline V lookup_short(const Table &table, const Index &i) { return lookup(table, i); }
constexpr int search_group = 8;
constexpr bool search_reads_tops = false;
constexpr bool sampled_slab_search = false;
inline void first_at_or_above_pair(const float *a, const float *b, std::int32_t count,
                                   const SearchTops &, const float *v, std::int32_t *out_a,
                                   std::int32_t *out_b) {
    first_at_or_above_each_pair<search_group>(a, b, count, v, out_a, out_b);
}
}  // namespace scalar

#if defined(__x86_64__)

// The x86-64 baseline.
namespace sse2 {
using V = __m128;
constexpr int lanes = 4;
inline V load(const float *p) { return _mm_loadu_ps(p); }
inline V splat(float v) { return _mm_set1_ps(v); }
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    const V span = _mm_and_ps(_mm_cmpgt_ps(py, ylo), _mm_cmple_ps(py, yhi));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(span, _mm_cmple_ps(px, xhi))));
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) {
    return _mm_add_ps(_mm_div_ps(_mm_mul_ps(dx, _mm_sub_ps(py, y1)), dy), x1);
}
inline unsigned at_or_left(V px, V xc) {
    return static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(px, xc)));
}
inline V difference(V a, V b) { return _mm_sub_ps(a, b); }
inline V product(V a, V b) { return _mm_mul_ps(a, b); }
inline unsigned above(V a, V b) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(a, b))); }
inline V sum(V a, V b) { return _mm_add_ps(a, b); }
inline V line_through(V d, V slope, V line) { return sum(product(d, slope), line); }
inline V magnitude(V a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
inline V smaller(V a, V b) { return _mm_min_ps(a, b); }
// A flag in each lane's sign bit.
using Mask = __m128;
inline Mask greater(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline Mask sign_of(V a) { return a; }
inline Mask empty_mask() { return _mm_setzero_ps(); }
inline Mask mask_xor(Mask a, Mask b) { return _mm_xor_ps(a, b); }
inline Mask mask_and(Mask a, Mask b) { return _mm_and_ps(a, b); }
inline unsigned mask_bits(Mask m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
using Layers = __m128i;
inline Layers no_layers() { return _mm_setzero_si128(); }
inline Layers step_layers(Layers c, Mask m) { return _mm_add_epi32(c, _mm_castps_si128(m)); }
// SSE2 has no variable lane permutation: the lanes one at a time.
struct Index {
    int lane[4];
};
inline Index index_of(Layers c) {
    alignas(16) std::int32_t count[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(count), c);
    return Index{{count[0] & 7, count[1] & 7, count[2] & 7, count[3] & 7}};
}
using Table = const float *;
inline Table load_table(const float *table) { return table; }
inline V lookup(const Table &table, const Index &i) {
    return _mm_setr_ps(table[i.lane[0]], table[i.lane[1]], table[i.lane[2]], table[i.lane[3]]);
}
inline Table load_short_table(const float *table) { return load_table(table); }
inline V lookup_short(const Table &table, const Index &i) { return lookup(table, i); }
constexpr int search_group = 8;
constexpr bool search_reads_tops = false;
constexpr bool sampled_slab_search = false;
inline void first_at_or_above_pair(const float *a, const float *b, std::int32_t count,
                                   const SearchTops &, const float *v, std::int32_t *out_a,
                                   std::int32_t *out_b) {
    first_at_or_above_each_pair<search_group>(a, b, count, v, out_a, out_b);
}
}  // namespace sse2

// For each 8-bit set of lanes, the lanes in it in ascending order, four
// bits each from the lowest: the selectors that pack those lanes to the
// front of a vector (avx2::packed_selectors unpacks them).
struct PackedLanes {
    std::uint32_t of[256];
};
constexpr PackedLanes packed_lanes_table() {
    PackedLanes t{};
    for (unsigned lanes = 0; lanes < 256; ++lanes) {
        unsigned at = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if ((lanes >> lane) & 1u) t.of[lanes] |= lane << (4 * at++);
    }
    return t;
}
constexpr PackedLanes packed_lanes = packed_lanes_table();

VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
namespace avx2 {
using V = __m256;
constexpr int lanes = 8;
// The selectors, for vpermd and vpermps, that pack the lanes set in `set`
// (8 bits) to the front of a vector, in ascending order.
inline __m256i packed_selectors(unsigned set) {
    return _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(packed_lanes.of[set])),
                          _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28)),
        _mm256_set1_epi32(15));
}
inline V load(const float *p) { return _mm256_loadu_ps(p); }
inline V splat(float v) { return _mm256_set1_ps(v); }
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    const V span = _mm256_and_ps(_mm256_cmp_ps(py, ylo, _CMP_GT_OQ),
                                 _mm256_cmp_ps(py, yhi, _CMP_LE_OQ));
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_and_ps(span, _mm256_cmp_ps(px, xhi, _CMP_LE_OQ))));
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) {
    return _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(dx, _mm256_sub_ps(py, y1)), dy), x1);
}
inline unsigned at_or_left(V px, V xc) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(px, xc, _CMP_LE_OQ)));
}
inline V difference(V a, V b) { return _mm256_sub_ps(a, b); }
inline V product(V a, V b) { return _mm256_mul_ps(a, b); }
inline unsigned above(V a, V b) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, b, _CMP_GT_OQ)));
}
inline V sum(V a, V b) { return _mm256_add_ps(a, b); }
inline V line_through(V d, V slope, V line) { return _mm256_fmadd_ps(d, slope, line); }
inline V magnitude(V a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
inline V smaller(V a, V b) { return _mm256_min_ps(a, b); }
// A flag in each lane's sign bit.
using Mask = __m256;
inline Mask greater(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline Mask sign_of(V a) { return a; }
inline Mask empty_mask() { return _mm256_setzero_ps(); }
inline Mask mask_xor(Mask a, Mask b) { return _mm256_xor_ps(a, b); }
inline Mask mask_and(Mask a, Mask b) { return _mm256_and_ps(a, b); }
inline unsigned mask_bits(Mask m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
using Layers = __m256i;
using Index = __m256i;
inline Layers no_layers() { return _mm256_setzero_si256(); }
inline Layers step_layers(Layers c, Mask m) { return _mm256_add_epi32(c, _mm256_castps_si256(m)); }
// vpermps reads the three low bits of each index.
inline Index index_of(Layers c) { return c; }
using Table = __m256;
inline Table load_table(const float *table) { return _mm256_load_ps(table); }
inline V lookup(const Table &table, Index i) { return _mm256_permutevar8x32_ps(table, i); }
// Four entries in each half, for vpermilps, which reads the two low bits
// of each index within the lane's half: on AMD's Zen 3 it issues about
// 2.5 times as often as the lane-crossing vpermps.
inline Table load_short_table(const float *table) {
    return _mm256_setr_ps(table[0], table[5], table[6], table[7], table[0], table[5], table[6],
                          table[7]);
}
inline V lookup_short(const Table &table, Index i) { return _mm256_permutevar_ps(table, i); }
// The searches one lane at a time, as at the narrower widths: on AMD's
// Zen 3 a gathering form like the AVX-512 width's (its first rounds from
// registers) took 1.03-1.06 times as long at the slabs' stars, the gathers
// waiting longer than their loads one by one.  The slabs' queries search
// their keys sampled instead, eight keys compared a step: 0.88-0.94 times
// the time of these at the stars.
constexpr int search_group = lanes;
constexpr bool search_reads_tops = false;
constexpr bool sampled_slab_search = true;
inline void first_at_or_above_pair(const float *a, const float *b, std::int32_t count,
                                   const SearchTops &, const float *v, std::int32_t *out_a,
                                   std::int32_t *out_b) {
    first_at_or_above_each_pair<search_group>(a, b, count, v, out_a, out_b);
}
// Bands::band_of for eight values: (v - lo) * scale, then max(t, 0) and
// min(t, last) in the operand order that gives 0 for a NaN t, as
// band_of's selects do, and truncation.
inline __m256i bands_of(const Bands &b, V v) {
    V t = _mm256_mul_ps(_mm256_sub_ps(v, _mm256_set1_ps(b.lo)), _mm256_set1_ps(b.scale));
    t = _mm256_max_ps(t, _mm256_setzero_ps());
    t = _mm256_min_ps(t, _mm256_set1_ps(b.last));
    return _mm256_cvttps_epi32(t);
}
}  // namespace avx2
VARTELON_TARGET_END

VARTELON_TARGET_BEGIN("avx512f")
namespace avx512 {
using V = __m512;
constexpr int lanes = 16;
inline V load(const float *p) { return _mm512_loadu_ps(p); }
inline V splat(float v) { return _mm512_set1_ps(v); }
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    __mmask16 k = _mm512_cmp_ps_mask(py, ylo, _CMP_GT_OQ);
    k = _mm512_mask_cmp_ps_mask(k, py, yhi, _CMP_LE_OQ);
    return _mm512_mask_cmp_ps_mask(k, px, xhi, _CMP_LE_OQ);
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) {
    return _mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(dx, _mm512_sub_ps(py, y1)), dy), x1);
}
inline unsigned at_or_left(V px, V xc) { return _mm512_cmp_ps_mask(px, xc, _CMP_LE_OQ); }
inline V difference(V a, V b) { return _mm512_sub_ps(a, b); }
inline V product(V a, V b) { return _mm512_mul_ps(a, b); }
inline unsigned above(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
inline V sum(V a, V b) { return _mm512_add_ps(a, b); }
inline V line_through(V d, V slope, V line) { return sum(product(d, slope), line); }
inline V magnitude(V a) { return _mm512_abs_ps(a); }
inline V smaller(V a, V b) { return _mm512_min_ps(a, b); }
// A flag per lane in a mask register.
using Mask = __mmask16;
inline Mask greater(V a, V b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
inline Mask sign_of(V a) {
    return _mm512_test_epi32_mask(_mm512_castps_si512(a), _mm512_set1_epi32(INT32_MIN));
}
inline Mask empty_mask() { return 0; }
inline Mask mask_xor(Mask a, Mask b) { return static_cast<Mask>(a ^ b); }
inline Mask mask_and(Mask a, Mask b) { return static_cast<Mask>(a & b); }
inline unsigned mask_bits(Mask m) { return m; }
using Layers = __m512i;
using Index = __m512i;
inline Layers no_layers() { return _mm512_setzero_si512(); }
inline Layers step_layers(Layers c, Mask m) {
    return _mm512_mask_sub_epi32(c, m, c, _mm512_set1_epi32(1));
}
inline Index index_of(Layers c) { return _mm512_and_si512(c, _mm512_set1_epi32(7)); }
// The table in the low half of the register; indices stay below 8.
using Table = __m512;
inline Table load_table(const float *table) {
    return _mm512_castps256_ps512(_mm256_load_ps(table));
}
inline V lookup(const Table &table, Index i) { return _mm512_permutexvar_ps(i, table); }
inline Table load_short_table(const float *table) { return load_table(table); }
inline V lookup_short(const Table &table, const Index &i) { return lookup(table, i); }
// Each round gathers every lane's probe; a lane adds half where its
// probe is below its value.
constexpr int search_group = lanes;
constexpr bool search_reads_tops = true;
constexpr bool sampled_slab_search = false;
inline void first_at_or_above_pair(const float *a, const float *b, std::int32_t count,
                                   const SearchTops &tops, const float *v, std::int32_t *out_a,
                                   std::int32_t *out_b) {
    __m512i base_a = _mm512_setzero_si512(), base_b = _mm512_setzero_si512();
    if (count > 0) {
        const __m512 value = _mm512_loadu_ps(v);
        std::int32_t len = count;
        if (tops.ready) {
            // The first five rounds from registers (SearchTops): the 32
            // keys of each array in two, looked up by the node's five bits.
            len = tops.len_after[5];
            const __m512 low_a = _mm512_load_ps(tops.a), high_a = _mm512_load_ps(tops.a + 16);
            const __m512 low_b = _mm512_load_ps(tops.b), high_b = _mm512_load_ps(tops.b + 16);
            const __m512i one = _mm512_set1_epi32(1);
            __m512i node_a = one, node_b = one;
            for (std::int32_t round = 0, left = count; round < 5; ++round) {
                const std::int32_t half = left / 2;
                const __m512i step = _mm512_set1_epi32(half);
                const __mmask16 below_a = _mm512_cmp_ps_mask(
                    _mm512_permutex2var_ps(low_a, node_a, high_a), value, _CMP_LT_OQ);
                const __mmask16 below_b = _mm512_cmp_ps_mask(
                    _mm512_permutex2var_ps(low_b, node_b, high_b), value, _CMP_LT_OQ);
                base_a = _mm512_mask_add_epi32(base_a, below_a, base_a, step);
                base_b = _mm512_mask_add_epi32(base_b, below_b, base_b, step);
                node_a = _mm512_add_epi32(node_a, node_a);
                node_b = _mm512_add_epi32(node_b, node_b);
                node_a = _mm512_mask_add_epi32(node_a, below_a, node_a, one);
                node_b = _mm512_mask_add_epi32(node_b, below_b, node_b, one);
                left -= half;
            }
        }
        while (len > 1) {
            const std::int32_t half = len / 2;
            const __m512i step = _mm512_set1_epi32(half);
            const __m512 probe_a = _mm512_i32gather_ps(base_a, a + (half - 1), 4);
            const __m512 probe_b = _mm512_i32gather_ps(base_b, b + (half - 1), 4);
            base_a = _mm512_mask_add_epi32(base_a, _mm512_cmp_ps_mask(probe_a, value, _CMP_LT_OQ),
                                           base_a, step);
            base_b = _mm512_mask_add_epi32(base_b, _mm512_cmp_ps_mask(probe_b, value, _CMP_LT_OQ),
                                           base_b, step);
            len -= half;
        }
        const __m512i one = _mm512_set1_epi32(1);
        const __m512 probe_a = _mm512_i32gather_ps(base_a, a, 4);
        const __m512 probe_b = _mm512_i32gather_ps(base_b, b, 4);
        base_a = _mm512_mask_add_epi32(base_a, _mm512_cmp_ps_mask(probe_a, value, _CMP_LT_OQ),
                                       base_a, one);
        base_b = _mm512_mask_add_epi32(base_b, _mm512_cmp_ps_mask(probe_b, value, _CMP_LT_OQ),
                                       base_b, one);
    }
    _mm512_storeu_si512(out_a, base_a);
    _mm512_storeu_si512(out_b, base_b);
}
}  // namespace avx512
VARTELON_TARGET_END

#endif  // __x86_64__

#if defined(__aarch64__)

// Advanced SIMD, the AArch64 baseline.  Its single-precision operations are
// IEEE operations rounded to nearest, the division vdivq_f32 included, and
// they keep subnormals as long as FPCR.FZ is clear, as Linux starts every
// process (nothing here changes it).  Its compares are ordered: FCMGT and
// FCMGE give false when either side is NaN.  (32-bit ARM has neither: its
// Advanced SIMD always flushes subnormals to zero and has no division, so
// it keeps the scalar width.)
namespace neon {
using V = float32x4_t;
constexpr int lanes = 4;
inline V load(const float *p) { return vld1q_f32(p); }
inline V splat(float v) { return vdupq_n_f32(v); }
// Lane j all ones or all zeros to bit j.
inline unsigned lane_bits(uint32x4_t m) {
    const uint32x4_t weight = {1u, 2u, 4u, 8u};
    return vaddvq_u32(vandq_u32(m, weight));
}
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    const uint32x4_t span = vandq_u32(vcgtq_f32(py, ylo), vcleq_f32(py, yhi));
    return lane_bits(vandq_u32(span, vcleq_f32(px, xhi)));
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) {
    return vaddq_f32(vdivq_f32(vmulq_f32(dx, vsubq_f32(py, y1)), dy), x1);
}
inline unsigned at_or_left(V px, V xc) { return lane_bits(vcleq_f32(px, xc)); }
inline V difference(V a, V b) { return vsubq_f32(a, b); }
inline V product(V a, V b) { return vmulq_f32(a, b); }
inline unsigned above(V a, V b) { return lane_bits(vcgtq_f32(a, b)); }
inline V sum(V a, V b) { return vaddq_f32(a, b); }
inline V line_through(V d, V slope, V line) { return sum(product(d, slope), line); }
inline V magnitude(V a) { return vabsq_f32(a); }
// FMIN would give NaN where either is NaN: a select keeps a < b ? a : b.
inline V smaller(V a, V b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
// A flag in each lane's sign bit.
using Mask = uint32x4_t;
inline Mask greater(V a, V b) { return vcgtq_f32(a, b); }
inline Mask sign_of(V a) { return vreinterpretq_u32_f32(a); }
inline Mask empty_mask() { return vdupq_n_u32(0); }
inline Mask mask_xor(Mask a, Mask b) { return veorq_u32(a, b); }
inline Mask mask_and(Mask a, Mask b) { return vandq_u32(a, b); }
inline unsigned mask_bits(Mask m) {
    // The sign bit spread over the lane, then as lane_bits.
    return lane_bits(vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(m), 31)));
}
using Layers = uint32x4_t;
// Byte positions in a 32-byte table, for TBL.
using Index = uint8x16_t;
inline Layers no_layers() { return vdupq_n_u32(0); }
inline Layers step_layers(Layers c, Mask m) { return vaddq_u32(c, m); }
inline Index index_of(Layers c) {
    // Lane j's entry e to bytes 4e .. 4e + 3 of its lane.
    const uint32x4_t first = vmulq_n_u32(vshlq_n_u32(vandq_u32(c, vdupq_n_u32(7)), 2), 0x01010101u);
    return vreinterpretq_u8_u32(vaddq_u32(first, vdupq_n_u32(0x03020100u)));
}
using Table = uint8x16x2_t;
inline Table load_table(const float *table) {
    return Table{{vreinterpretq_u8_f32(vld1q_f32(table)), vreinterpretq_u8_f32(vld1q_f32(table + 4))}};
}
inline V lookup(const Table &table, Index i) { return vreinterpretq_f32_u8(vqtbl2q_u8(table, i)); }
inline Table load_short_table(const float *table) { return load_table(table); }
inline V lookup_short(const Table &table, const Index &i) { return lookup(table, i); }
constexpr int search_group = 8;
constexpr bool search_reads_tops = false;
constexpr bool sampled_slab_search = false;
inline void first_at_or_above_pair(const float *a, const float *b, std::int32_t count,
                                   const SearchTops &, const float *v, std::int32_t *out_a,
                                   std::int32_t *out_b) {
    first_at_or_above_each_pair<search_group>(a, b, count, v, out_a, out_b);
}
}  // namespace neon

#endif  // __aarch64__

}  // namespace
}  // namespace vartelon

#endif
