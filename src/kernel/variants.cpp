// The point-block classifier compiled once per instruction set, and the
// choice of the widest one this CPU runs.
//
// Each width gets its own namespace, and on x86-64 its own target region, so
// no code built for a wider instruction set can be shared with, or picked by
// the linker for, a narrower one.  The choice reads the CPU feature bits
// glibc maintains (which also account for the operating system saving the
// wider registers); nothing runs when the library is loaded.
#include "variants.h"

#include <atomic>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)  // glibc 2.33 and later
#include <sys/platform/x86.h>
#define VARTELON_CPU_FEATURES 1
#endif
#endif
#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace vartelon {
namespace {

// bytes[b][j] is bit j of b: a mask's bits spread to bytes in memory order,
// whatever the byte order of the machine's integers.
struct SpreadBits {
    std::uint8_t bytes[256][8];
};

constexpr SpreadBits make_spread_bits() {
    SpreadBits table{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned j = 0; j < 8; ++j) table.bytes[b][j] = static_cast<std::uint8_t>((b >> j) & 1u);
    return table;
}

constexpr SpreadBits spread_bits = make_spread_bits();

bool always() { return true; }

// One lane: the plain edge test written as the vector code is.
namespace scalar {
using V = float;
constexpr int lanes = 1;
inline V load(const float *p) { return *p; }
inline V splat(float v) { return v; }
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    return (py > ylo && py <= yhi && px <= xhi) ? 1u : 0u;
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) { return dx * (py - y1) / dy + x1; }
inline unsigned at_or_left(V px, V xc) { return px <= xc ? 1u : 0u; }
#include "point_blocks.inc"
}  // namespace scalar

#if defined(__x86_64__)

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
#include "point_blocks.inc"
}  // namespace sse2

#pragma GCC push_options
#pragma GCC target("avx2")
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif
namespace avx2 {
using V = __m256;
constexpr int lanes = 8;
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
#include "point_blocks.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#endif
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f")
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#endif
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
#include "point_blocks.inc"
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#endif
#pragma GCC pop_options

#if defined(VARTELON_CPU_FEATURES)
bool has_avx2() { return CPU_FEATURE_ACTIVE(AVX2); }
bool has_avx512() { return CPU_FEATURE_ACTIVE(AVX512F); }
#else
// Without glibc's feature bits the wider variants are never chosen.
bool has_avx2() { return false; }
bool has_avx512() { return false; }
#endif

#endif  // __x86_64__

#if defined(__aarch64__)

// Advanced SIMD, part of every AArch64 CPU.  Its single-precision operations
// are IEEE operations rounded to nearest, vdivq_f32 included, with subnormals
// kept as long as FPCR.FZ is clear, which is how Linux starts every process
// (and nothing here changes it).  The compares are ordered: FCMGT and FCMGE
// give false when either side is NaN.
namespace neon {
using V = float32x4_t;
constexpr int lanes = 4;
inline V load(const float *p) { return vld1q_f32(p); }
inline V splat(float v) { return vdupq_n_f32(v); }
// Lane j's all-ones or all-zeros to bit j.
inline unsigned bits(uint32x4_t m) {
    const uint32x4_t weight = {1u, 2u, 4u, 8u};
    return vaddvq_u32(vandq_u32(m, weight));
}
inline unsigned in_span(V px, V py, V ylo, V yhi, V xhi) {
    const uint32x4_t span = vandq_u32(vcgtq_f32(py, ylo), vcleq_f32(py, yhi));
    return bits(vandq_u32(span, vcleq_f32(px, xhi)));
}
inline V abscissa(V py, V x1, V y1, V dx, V dy) {
    return vaddq_f32(vdivq_f32(vmulq_f32(dx, vsubq_f32(py, y1)), dy), x1);
}
inline unsigned at_or_left(V px, V xc) { return bits(vcleq_f32(px, xc)); }
#include "point_blocks.inc"
}  // namespace neon

#endif  // __aarch64__

}  // namespace

const Variant variants[] = {
    {"scalar", scalar::lanes, always, scalar::classify_points},
#if defined(__x86_64__)
    {"sse2", sse2::lanes, always, sse2::classify_points},
    {"avx2", avx2::lanes, has_avx2, avx2::classify_points},
    {"avx512", avx512::lanes, has_avx512, avx512::classify_points},
#endif
#if defined(__aarch64__)
    {"neon", neon::lanes, always, neon::classify_points},
#endif
};
const int variant_count = static_cast<int>(sizeof variants / sizeof variants[0]);

namespace {
// Constant-initialised; set on the first kernel call.  Racing first calls
// store the same choice.
std::atomic<const Variant *> chosen{nullptr};
}  // namespace

const Variant &dispatched_variant() {
    const Variant *v = chosen.load(std::memory_order_acquire);
    if (v == nullptr) {
        v = &variants[0];
        for (int i = 0; i < variant_count; ++i)
            if (variants[i].supported()) v = &variants[i];
        chosen.store(v, std::memory_order_release);
    }
    return *v;
}

}  // namespace vartelon
