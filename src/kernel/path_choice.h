// The fast classifier behind vartelon_: SIMD point blocks, exact scanline
// runs of points sharing a y value, and a y-band index of the edges for large
// work, chosen per call by the size and the layout of the input.  Every path
// gives the mask of classify_reference bit for bit.
#ifndef VARTELON_KERNEL_PATH_CHOICE_H
#define VARTELON_KERNEL_PATH_CHOICE_H

#include <cstdint>

#include "simd_widths.h"

namespace vartelon {

enum class Use { automatic, never, always };

struct FastOptions {
    const SimdWidth *width = nullptr;  // nullptr: the dispatched one
    Use scanline = Use::automatic;     // always: every run, even of length 1
    Use index = Use::automatic;        // always: build the band index whatever the size
    std::int64_t slot_cap = -1;        // index slots allowed; -1: the default cap
};

void classify_fast(std::int32_t n, const float *x, const float *y,
                   std::int32_t m, const double *poly, std::int8_t *mask,
                   const FastOptions &options);

}  // namespace vartelon

#endif
