// Point-in-polygon mask kernel: the even-odd (crossing-number) rule in IEEE
// single precision.  Plain C++ over raw pointers; no Python or NumPy here.
#ifndef VARTELON_KERNEL_VARTELON_H
#define VARTELON_KERNEL_VARTELON_H

#include <cstdint>

#include "crossing.h"

namespace vartelon {

// Fixed length of the mask array.  Only the first n bytes are written.
constexpr std::int32_t mask_capacity = 1048576;  // 2^20

// The plain rule, one point at a time against every edge m -> 1, 1 -> 2, ...,
// m-1 -> m.  This is the reference every faster path must reproduce bit for
// bit.  `poly` holds the m x-coordinates followed by the m y-coordinates.
// Writes mask[0 .. min(n, mask_capacity) - 1] and nothing else.
void classify_reference(std::int32_t n, const float *x, const float *y,
                        std::int32_t m, const double *poly,
                        std::int8_t *mask);

}  // namespace vartelon

// The kernel entry in the calling form the module's routine table stores:
// every argument by address; the polygon column by column (x's, then y's).
// It runs the fastest exact path for this CPU and this input (path_choice.h).
extern "C" void vartelon_(const std::int32_t *n, const float *x,
                          const float *y, const std::int32_t *m,
                          const double *poly, std::int8_t *mask);

#endif
