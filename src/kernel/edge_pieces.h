// The path that allocates nothing: the edge table built a fixed piece at a
// time on the stack, and every point classified by the point blocks against
// each piece in turn, the crossing parities of the pieces combined by XOR.
// It runs when not even the edge table can be allocated.
#ifndef VARTELON_KERNEL_EDGE_PIECES_H
#define VARTELON_KERNEL_EDGE_PIECES_H

#include <cstdint>

#include "simd_widths.h"

namespace vartelon {

// Writes mask[0 .. count-1]: the parity of every point against all m edges.
void classify_in_edge_pieces(std::int32_t count, const float *x, const float *y,
                             std::int32_t m, const double *poly, std::int8_t *mask,
                             const SimdWidth &width);

}  // namespace vartelon

#endif
