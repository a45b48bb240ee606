// The edge table: the outline's vertices rounded once, the edges that can
// cross kept with the values their test needs, and the sure-left bound of
// the point blocks.
#include "edge_table.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "crossing.h"

namespace vartelon {
namespace {

// A bound at or left of xc = fl(fl(fl(dx * d) / dy) + x1), d = fl(py - y1),
// for every py in the edge's span, or NaN.  Within the span d lies between 0
// and dy (rounding is monotone and py - y1 lies between 0 and y2 - y1), so
// q = fl(fl(dx * d) / dy) has the sign of dx or is zero, and |q| <= |dx| up
// to rounding.
// - dx > 0: q >= 0, so xc >= x1 exactly, as long as no step can give NaN:
//   finite coordinates, dx and dy rule out inf * 0, inf / inf and inf - inf
//   (an overflowing product only makes q = +inf).
// - dx < 0: with 2^-60 <= |dx|, |dy| <= 2^60 the product cannot overflow and
//   an underflow costs at most 2^-150 / |dy| <= 2^-90 in q, so
//   |q| <= |x2 - x1| (1 + u)^3 + 2^-89 (u = 2^-24) and
//   x1 + q >= x2 - 3.01 u |x2 - x1| - 2^-89.  The bound claimed is
//   x2 - 8 u |x2 - x1|, computed in double and rounded down.  The slack of
//   5 u |x2 - x1| covers the 2^-89 (|x2 - x1| >= 2^-61) and the double
//   arithmetic's error of at most 2^-52 |x2| (x1 != x2 are floats, so
//   |x2 - x1| is at least one float step of x2, more than 2^-24 |x2|).
//   A float px at or below the bound is at or below x1 + q, and rounding
//   keeps it at or below xc.
float sure_left_bound(float x1, float y1, float x2, float y2, float dx, float dy) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2) &&
          std::isfinite(dx) && std::isfinite(dy)))
        return none;
    if (dx > 0) return x1;
    const float small = 0x1p-60f, large = 0x1p60f;
    const float adx = std::fabs(dx), ady = std::fabs(dy);
    if (!(adx >= small && adx <= large && ady >= small && ady <= large)) return none;
    const double span = static_cast<double>(x1) - static_cast<double>(x2);
    const double bound = static_cast<double>(x2) - 8 * 0x1p-24 * span;
    float b = static_cast<float>(bound);
    if (static_cast<double>(b) > bound) b = std::nextafter(b, -std::numeric_limits<float>::infinity());
    return b;
}

}  // namespace

Outline prepare_edges(std::int32_t m, const double *poly, Edge *edges) {
    Outline o{0, std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(), HUGE_VAL, -HUGE_VAL};
    const double *poly_x = poly;
    const double *poly_y = poly + m;
    float x1 = vertex_coordinate(poly_x[m - 1]);
    float y1 = vertex_coordinate(poly_y[m - 1]);
    for (std::int32_t k = 0; k < m; ++k) {
        const float x2 = vertex_coordinate(poly_x[k]);
        const float y2 = vertex_coordinate(poly_y[k]);
        const bool has_nan = std::isnan(x1) || std::isnan(y1) || std::isnan(x2) ||
                             std::isnan(y2);
        if (!has_nan && y1 != y2) {
            Edge &e = edges[o.count++];
            e.ylo = y2 < y1 ? y2 : y1;
            e.yhi = y1 < y2 ? y2 : y1;
            e.xhi = x1 < x2 ? x2 : x1;
            e.x1 = x1;
            e.y1 = y1;
            e.dx = x2 - x1;
            e.dy = y2 - y1;
            e.sure_left = x1 == x2 ? e.xhi : sure_left_bound(x1, y1, x2, y2, e.dx, e.dy);
            o.ylo_min = std::min(o.ylo_min, e.ylo);
            o.yhi_max = std::max(o.yhi_max, e.yhi);
            for (const float v : {e.ylo, e.yhi}) {
                if (std::isfinite(v)) {
                    o.finite_lo = std::min(o.finite_lo, static_cast<double>(v));
                    o.finite_hi = std::max(o.finite_hi, static_cast<double>(v));
                }
            }
        }
        x1 = x2;
        y1 = y2;
    }
    return o;
}

}  // namespace vartelon
