// The exact edge test of the even-odd rule, in IEEE single precision.  Every
// path of the kernel decides a (point, edge) pair with these steps or with
// vector steps that round identically.
#ifndef VARTELON_KERNEL_CROSSING_H
#define VARTELON_KERNEL_CROSSING_H

namespace vartelon {

// Vertex coordinates arrive in double precision and are rounded to single
// precision (nearest, ties to even; overflow to infinity) before any use.
inline float vertex_coordinate(double v) { return static_cast<float>(v); }

// Where the edge with start vertex (x1, y1) and rounded differences
// dx = x2 - x1, dy = y2 - y1 meets the height py:
// xc = fl(fl(fl(dx * fl(py - y1)) / dy) + x1), each step rounded to single
// precision, always from the start vertex in walk order.  For a fixed edge
// every step is monotone in py, so xc is too wherever it is not NaN.
inline float crossing_abscissa(float py, float x1, float y1, float dx, float dy) {
    const float rise = py - y1;
    const float product = dx * rise;
    const float quotient = product / dy;
    return quotient + x1;
}

// Does the edge (x1, y1) -> (x2, y2) cross the ray that leaves (px, py) in
// the +x direction?
//
// The edge spans the ray's height half-open: its lower end is excluded and
// its upper end included, so where the outline passes through the ray's height
// at a vertex and carries on, exactly one of the two edges meeting there
// counts; at a local top or bottom both or neither count.  Horizontal edges
// (and zero-length ones) fail the span test and never reach the division.
//
// Ties count as crossings (px == xc, or px == x1 on a vertical edge).  Every
// comparison is an IEEE ordered comparison, so an edge with a NaN among its
// coordinates, or a point with a NaN coordinate, never crosses.
inline bool edge_crosses(float px, float py, float x1, float y1, float x2,
                         float y2) {
    const float ylo = y2 < y1 ? y2 : y1;
    const float yhi = y1 < y2 ? y2 : y1;
    const float xhi = x1 < x2 ? x2 : x1;
    if (!(py > ylo)) return false;
    if (!(py <= yhi)) return false;
    if (!(px <= xhi)) return false;
    if (x1 == x2) return true;  // vertical edge spanning the ray's height
    return px <= crossing_abscissa(py, x1, y1, x2 - x1, y2 - y1);
}

}  // namespace vartelon

#endif
