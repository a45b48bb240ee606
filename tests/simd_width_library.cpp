// The classifier at a SIMD width named by the caller, for the tests and the
// benchmark that compare widths on one machine.  Built into a shared library
// of its own from the kernel's sources with the module's flags; never
// installed.  Plain C functions, so that ctypes can call them.
#include <cstdint>
#include <cstring>

#include "path_choice.h"
#include "simd_widths.h"

#define WIDTH_LIBRARY_API extern "C" __attribute__((visibility("default")))

namespace {

const vartelon::SimdWidth *width_at(int i) {
    return i >= 0 && i < vartelon::simd_width_count ? &vartelon::simd_widths[i] : nullptr;
}

}  // namespace

// The number of widths compiled in.
WIDTH_LIBRARY_API int width_count() { return vartelon::simd_width_count; }

// The name of width i, narrowest first; nullptr when there is no width i.
WIDTH_LIBRARY_API const char *width_name(int i) {
    const vartelon::SimdWidth *w = width_at(i);
    return w != nullptr ? w->name : nullptr;
}

// 1 when this CPU runs width i, 0 when it does not, -1 when there is no width i.
WIDTH_LIBRARY_API int width_supported(int i) {
    const vartelon::SimdWidth *w = width_at(i);
    return w == nullptr ? -1 : w->supported() ? 1 : 0;
}

// The width the kernel entry vartelon_ runs with on this CPU.
WIDTH_LIBRARY_API const char *dispatched_width() { return vartelon::dispatched_width().name; }

// What vartelon_ computes, every path choice as there, with the point blocks
// of the width named.  Returns 0; or -1, writing nothing, when no width of
// that name is compiled in or this CPU does not run it.
WIDTH_LIBRARY_API int classify_at_width(const char *name, std::int32_t n, const float *x,
                                        const float *y, std::int32_t m, const double *poly,
                                        std::int8_t *mask) {
    for (int i = 0; i < vartelon::simd_width_count; ++i) {
        const vartelon::SimdWidth &w = vartelon::simd_widths[i];
        if (name == nullptr || std::strcmp(w.name, name) != 0) continue;
        if (!w.supported()) return -1;
        vartelon::FastOptions options;
        options.width = &w;
        vartelon::classify_fast(n, x, y, m, poly, mask, options);
        return 0;
    }
    return -1;
}
