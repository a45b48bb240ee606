// The point-block classifier compiled once per SIMD width, and the choice of
// the widest one this CPU runs.
//
// The block body (point_block_body.inc) is included once per width, inside
// that width's namespace and target region, over the width's primitives
// (simd_primitives.h).  Each width having its own namespace and target
// region, no code built for a wider instruction set can be shared with, or
// picked by the linker for, a narrower one.  The choice reads the CPU
// feature bits glibc maintains (which also account for the operating system
// saving the wider registers); nothing runs when the library is loaded.
#include "simd_widths.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "layer_table.h"
#include "simd_primitives.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)  // glibc 2.33 and later
#include <sys/platform/x86.h>
#define VARTELON_CPU_FEATURES 1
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

#define VARTELON_WIDTH_BODY "point_block_body.inc"
#include "per_width.inc"

#if defined(__x86_64__)
#if defined(VARTELON_CPU_FEATURES)
// (Every CPU with these has POPCNT too, which the widths count on; it is
// checked all the same.  The AVX2 width uses fused multiply-adds as well.)
bool has_avx2() {
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(POPCNT);
}
bool has_avx512() { return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(POPCNT); }
#else
// Without glibc's feature bits the wider widths are never chosen.
bool has_avx2() { return false; }
bool has_avx512() { return false; }
#endif

#endif  // __x86_64__

}  // namespace

// The baseline's own POPCNT, where it has one.
#if defined(__POPCNT__) || defined(__aarch64__)
constexpr bool native_popcount = true;
#else
constexpr bool native_popcount = false;
#endif

const SimdWidth simd_widths[] = {
    {"scalar", scalar::lanes, always, scalar::classify_points, scalar::classify_points_dense,
     scalar::classify_entries, native_popcount},
#if defined(__x86_64__)
    {"sse2", sse2::lanes, always, sse2::classify_points, sse2::classify_points_dense,
     sse2::classify_entries, native_popcount},
    {"avx2", avx2::lanes, has_avx2, avx2::classify_points, avx2::classify_points_dense,
     avx2::classify_entries, true},
    {"avx512", avx512::lanes, has_avx512, avx512::classify_points, avx512::classify_points_dense,
     avx512::classify_entries, true},
#endif
#if defined(__aarch64__)
    // Advanced SIMD is part of every AArch64 CPU.
    {"neon", neon::lanes, always, neon::classify_points, neon::classify_points_dense,
     neon::classify_entries, true},
#endif
};
const int simd_width_count = static_cast<int>(sizeof simd_widths / sizeof simd_widths[0]);

namespace {
// Constant-initialised; set on the first kernel call.  Racing first calls
// store the same choice.
std::atomic<const SimdWidth *> chosen{nullptr};
}  // namespace

const SimdWidth &dispatched_width() {
    const SimdWidth *w = chosen.load(std::memory_order_acquire);
    if (w == nullptr) {
        w = &simd_widths[0];
        for (int i = 1; i < simd_width_count; ++i)
            if (simd_widths[i].supported()) w = &simd_widths[i];
        chosen.store(w, std::memory_order_release);
    }
    return *w;
}

}  // namespace vartelon
