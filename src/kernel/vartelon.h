// Point-in-polygon mask kernel: the even-odd (crossing-number) rule in IEEE
// single precision.  Plain C++ over raw pointers; no Python or NumPy here.
#ifndef VARTELON_KERNEL_VARTELON_H
#define VARTELON_KERNEL_VARTELON_H

#include <cstdint>

namespace vartelon {

// Fixed length of the mask array.  Only the first n bytes are written.
constexpr std::int32_t mask_capacity = 1048576;  // 2^20

// Does the edge (x1, y1) -> (x2, y2) cross the ray that leaves (px, py) in
// the +x direction?
//
// The edge spans the ray's height half-open: its lower end is excluded and
// its upper end included, so where the outline passes through the ray's height
// at a vertex and carries on, exactly one of the two edges meeting there
// counts; at a local top or bottom both or neither count.  Horizontal edges
// (and zero-length ones) fail the span test and never reach the division.
//
// The crossing abscissa is always computed from the edge's start vertex in
// walk order, each step rounded to single precision.  Ties count as
// crossings (px == xc, or px == x1 on a vertical edge).  Every comparison is
// an IEEE ordered comparison, so an edge with a NaN among its coordinates, or
// a point with a NaN coordinate, never crosses.
inline bool edge_crosses(float px, float py, float x1, float y1, float x2,
                         float y2) {
    const float ylo = y2 < y1 ? y2 : y1;
    const float yhi = y1 < y2 ? y2 : y1;
    const float xhi = x1 < x2 ? x2 : x1;
    if (!(py > ylo)) return false;
    if (!(py <= yhi)) return false;
    if (!(px <= xhi)) return false;
    if (x1 == x2) return true;  // vertical edge spanning the ray's height
    const float dx = x2 - x1;
    const float dy = py - y1;
    const float product = dx * dy;
    const float quotient = product / (y2 - y1);
    const float xc = quotient + x1;
    return px <= xc;
}

// Vertex coordinates arrive in double precision and are rounded to single
// precision (nearest, ties to even; overflow to infinity) before any use.
inline float vertex_coordinate(double v) { return static_cast<float>(v); }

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
extern "C" void vartelon_(const std::int32_t *n, const float *x,
                          const float *y, const std::int32_t *m,
                          const double *poly, std::int8_t *mask);

#endif
