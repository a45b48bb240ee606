// The layer table of a few edges, and the margin of its side estimate.
#include "layer_table.h"

#include <cmath>
#include <initializer_list>
#include <limits>

// The exactness program builds this file with VARTELON_LAYER_FAULT set to
// make one known mistake, and must then see mismatches: 1, margins 2^20
// times too small; 2, an edge that starts or ends at a layer's lower
// height left out of that layer; 3, the lines taken at the start vertex's
// height instead of at the base.
#ifndef VARTELON_LAYER_FAULT
#define VARTELON_LAYER_FAULT 0
#endif

namespace vartelon {

float line_at(const Edge &e, float height) {
    const double run = static_cast<double>(e.dx) / static_cast<double>(e.dy);
    const double rise = static_cast<double>(height) - static_cast<double>(e.y1);
    return static_cast<float>(static_cast<double>(e.x1) + rise * run);
}

// For an edge with finite |x1|, |x2| <= 2^60 and 2^-60 <= |dy| <= 2^60 (so
// |dx| <= 2^61 and q = dx / dy, exact, has |q| <= 2^121), a point it spans
// and reach D >= |py - base| with D <= 2^60 and D |q| <= 2^100; u = 2^-24.
// A rounded step is within u of the exact result, relative, plus at most
// 2^-150 for a product or quotient in the subnormal range (a sum or
// difference that small is exact), and the bounds keep every step far from
// overflow.  With r = fl(py - y1), X = x1 + r q, the exact line
// Xl = x1 + (py - y1) q, and |py - y1| <= |y2 - y1| <= 1.0001 |dy|:
// 1. As in side_margin: |xc - X| <= Mx = 3.0001 u |dx| + u |x1| + 2^-89 and
//    X <= xhi + 1.0001 u |dx|; and |X - Xl| <= |q| |r - (py - y1)|
//    <= 1.0001 u |dx|.
// 2. d = fl(py - base) is within u D of py - base, and slope within
//    u |q| + 2^-150 of q, so d slope is within (2u + u^2) D |q| +
//    2^-150 D (1 + u) of (py - base) q, and t = fl(d slope) within
//    3.0001 u D |q| + 2^-88.9 of it.
// 3. line = line_at(base) is within 1.0001 u (|x1| + D |q| + 1.0001 |dx|)
//    + 2^-150 of the exact line at base, x1 + (base - y1) q, whose size
//    that bounds (|base - y1| <= D + 1.0001 |dy|): the double steps cost
//    at most 2^-51 of it, the rounding u.
// 4. L = fl(t + line) rounds a sum within a little of Xl, whose size is at
//    most |x1| + 1.0001 |dx|, so |L - Xl| <= 4.0003 u D |q| + 2.0002 u |x1|
//    + 2.0004 u |dx| + 2^-88.8, and |L - X| <= Me = that + 1.0001 u |dx|.
//    The fused form L = fl(d slope + line) (layer_estimate_fused) rounds
//    once the exact sum of d slope, within (2u + u^2) D |q| + 2^-149.9 D
//    of (py - base) q, and line: a sum nearer Xl than t + line is bound to
//    be, of the same size, so the same bounds hold for it.
// 5. side = fl(px - L) has the sign of px - L, and |px - L| >= |side| / (1 + u)
//    (or >= 2^127 where side overflows to an infinity).  If side < -T with
//    T >= (1 + u) (Me + Mx), then px < L - (Me + Mx) <= X - Mx, at or below
//    xc and below xhi: it crosses.  If side > T, then px > X + Mx >= xc: it
//    does not.  A vertical edge (q = 0) has slope +-0, line = x1 and
//    L = x1, where px <= x1 = xhi decides it, as the two cases do.  A NaN
//    px makes side NaN, which is neither.
// The margin claimed, 5 u D |q| + 4 u |x1| + 8 u |dx| + 2^-87, is above
// (1 + u) (4.0003 u D |q| + 3.0002 u |x1| + 6.0006 u |dx| + 2^-87.9); it is
// formed in double (each step within 2^-52 relative, far inside the
// slack), rounded to float and raised by one float step.
float layer_margin(const Edge &e, double reach) {
    const float none = std::numeric_limits<float>::infinity();
    const double large = 0x1p60;
    const double x1 = e.x1, x2 = e.x2, dx = e.dx, ady = std::fabs(static_cast<double>(e.dy));
    if (!(std::fabs(x1) <= large && std::fabs(x2) <= large && ady >= 0x1p-60 && ady <= large &&
          reach >= 0 && reach <= large))
        return none;
    const double q = std::fabs(dx) / ady;
    if (!(reach * q <= 0x1p100)) return none;
    const double u = 0x1p-24;
    const double t = 5 * u * reach * q + 4 * u * std::fabs(x1) + 8 * u * std::fabs(dx) + 0x1p-87;
    if (VARTELON_LAYER_FAULT == 1) return static_cast<float>(t * 0x1p-20);
    return std::nextafter(static_cast<float>(t), none);
}

bool build_layer_table(const Edge *edges, const std::int32_t *ids, std::int32_t ne,
                       float margin_cap, LayerTable &table) {
    constexpr int most_heights = LayerTable::most_heights;
    constexpr int most_slots = LayerTable::most_slots;
    if (ne <= 0) return false;
    // The distinct end heights, ascending (insertion into a short list).
    float height[most_heights];
    int heights = 0;
    for (std::int32_t k = 0; k < ne; ++k) {
        const Edge &e = ids != nullptr ? edges[ids[k]] : edges[k];
        for (const float v : {e.ylo, e.yhi}) {
            if (!std::isfinite(v)) return false;
            int at = 0;
            while (at < heights && height[at] < v) ++at;
            if (at < heights && height[at] == v) continue;
            if (heights == most_heights) return false;
            for (int j = heights; j > at; --j) height[j] = height[j - 1];
            height[at] = v;
            ++heights;
        }
    }
    // Rises from the middle height, so that no point of a layer lies far
    // from the base.
    const float base = static_cast<float>(0.5 * (static_cast<double>(height[0]) +
                                                 static_cast<double>(height[heights - 1])));
    // The edges spanning each layer between two heights, and the largest
    // margin among them.
    int slot_count[most_heights] = {};
    const Edge *slot_edge[most_heights][most_slots];
    int slots = 0;
    float margin = 0;
    for (std::int32_t k = 0; k < ne; ++k) {
        const Edge &e = ids != nullptr ? edges[ids[k]] : edges[k];
        for (int s = 1; s < heights; ++s) {
            const bool spans_layer = VARTELON_LAYER_FAULT == 2
                                         ? e.ylo < height[s - 1] && e.yhi >= height[s]
                                         : e.ylo <= height[s - 1] && e.yhi >= height[s];
            if (!spans_layer) continue;
            if (slot_count[s] == most_slots) return false;
            slot_edge[s][slot_count[s]++] = &e;
            slots = slot_count[s] > slots ? slot_count[s] : slots;
            // The layer's farthest point from the base, a little over (the
            // double differences of floats may round).
            const double reach =
                std::fmax(std::fabs(static_cast<double>(height[s - 1]) - base),
                          std::fabs(static_cast<double>(height[s]) - base)) * (1 + 0x1p-50);
            const float m = layer_margin(e, reach);
            if (!(m <= margin_cap)) return false;
            margin = m > margin ? m : margin;
        }
    }
    table.heights = heights;
    table.slots = slots <= 2 ? 2 : most_slots;
    table.base = base;
    table.margin = margin;
    for (int j = 0; j < most_heights; ++j) table.height[j] = height[j < heights ? j : heights - 1];
    const float blank_line = -std::numeric_limits<float>::infinity();
    for (int entry = 0; entry < 8; ++entry) {
        for (int j = 0; j < most_slots; ++j) {
            table.slope[j][entry] = 0;
            table.line[j][entry] = blank_line;
        }
    }
    for (int s = 1; s < heights; ++s) {
        const int entry = layer_entry(s);
        for (int j = 0; j < slot_count[s]; ++j) {
            // fl(dx / dy), as the edge table's slope, formed here: the
            // table's own margins hold for it whether or not the edge's
            // block bounds are formed.  (A margin was claimed, so dy is
            // finite and non-zero, and dx finite.)
            table.slope[j][entry] = slot_edge[s][j]->dx / slot_edge[s][j]->dy;
            table.line[j][entry] =
                line_at(*slot_edge[s][j], VARTELON_LAYER_FAULT == 3 ? slot_edge[s][j]->y1 : base);
        }
    }
    return true;
}

}  // namespace vartelon
