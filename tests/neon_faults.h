// Deliberate errors in the NEON width, for checking that the exactness
// program catches them (.ci/arm64.sh).  Force-included ahead of every kernel
// source (-include) with one VARTELON_FAULT_* macro defined: after
// <arm_neon.h>, one intrinsic the NEON primitives use is replaced by a
// near miss, so only the NEON width changes and the scalar width and the
// reference stay as they are.
#ifndef VARTELON_TESTS_NEON_FAULTS_H
#define VARTELON_TESTS_NEON_FAULTS_H

#include <arm_neon.h>

#if defined(VARTELON_FAULT_TIES)
// px == xc, or py == yhi, no longer counts.
#define vcleq_f32(a, b) vcltq_f32(a, b)

#elif defined(VARTELON_FAULT_LOWER_END)
// The lower end of the span counts as well.
#define vcgtq_f32(a, b) vcgeq_f32(a, b)

#elif defined(VARTELON_FAULT_RECIPROCAL)
// Division by a refined reciprocal estimate: two Newton steps, within an
// ulp or two of the quotient, but not the rounded quotient.
inline float32x4_t fault_divide(float32x4_t a, float32x4_t b) {
    float32x4_t r = vrecpeq_f32(b);
    r = vmulq_f32(r, vrecpsq_f32(b, r));
    r = vmulq_f32(r, vrecpsq_f32(b, r));
    return vmulq_f32(a, r);
}
#define vdivq_f32(a, b) fault_divide(a, b)

#elif defined(VARTELON_FAULT_FLUSH)
// Flush-to-zero, as with FPCR.FZ set: subnormal inputs and results of the
// abscissa's four steps count as zero.
inline float32x4_t fault_flush(float32x4_t v) {
    const uint32x4_t tiny = vcaltq_f32(v, vdupq_n_f32(0x1p-126f));
    return vbslq_f32(tiny, vdupq_n_f32(0.0f), v);
}
inline float32x4_t fault_sub(float32x4_t a, float32x4_t b) {
    return fault_flush(vsubq_f32(fault_flush(a), fault_flush(b)));
}
inline float32x4_t fault_mul(float32x4_t a, float32x4_t b) {
    return fault_flush(vmulq_f32(fault_flush(a), fault_flush(b)));
}
inline float32x4_t fault_div(float32x4_t a, float32x4_t b) {
    return fault_flush(vdivq_f32(fault_flush(a), fault_flush(b)));
}
inline float32x4_t fault_add(float32x4_t a, float32x4_t b) {
    return fault_flush(vaddq_f32(fault_flush(a), fault_flush(b)));
}
#define vsubq_f32(a, b) fault_sub(a, b)
#define vmulq_f32(a, b) fault_mul(a, b)
#define vdivq_f32(a, b) fault_div(a, b)
#define vaddq_f32(a, b) fault_add(a, b)

#elif defined(VARTELON_FAULT_LANES)
// Points loaded into the wrong lanes: 0 and 1, and 2 and 3, swapped.
#define vld1q_f32(p) vrev64q_f32((vld1q_f32)(p))

#else
#error "define one VARTELON_FAULT_* macro"
#endif

#endif
