// The edge table: the outline's vertices rounded once, the edges that can
// cross kept with the values their test needs, and the sure-left bounds and
// side margins of the point blocks.
#include "edge_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "buffer.h"
#include "crossing.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vartelon {
namespace {

// The neighbouring float below and above a finite v, by its bits (the
// library's nextafter is a call per edge).
inline float step_down(float v) {
    if (v == 0) return -std::numeric_limits<float>::denorm_min();
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    b = v > 0 ? b - 1 : b + 1;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
inline float step_up(float v) { return -step_down(-v); }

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
//   x2 - 8 u |x2 - x1|, computed in double, rounded to float and lowered
//   by one float step.  The slack of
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
    // One float step down whether or not the conversion rounded up: a
    // lower bound stays one, and a branch on the rounding would be as
    // unpredictable as the coordinates.
    return step_down(static_cast<float>(bound));
}

// The margin of side_estimate, for an edge with finite |x1|, |x2| <= 2^60
// and 2^-60 <= |dy| <= 2^60; +inf otherwise.  u = 2^-24.
//
// Let r = fl(py - y1), shared by xc and the estimate, and X = x1 + Q with
// Q = dx r / dy (exact).  In the span r lies between 0 and dy (rounding is
// monotone and py - y1 lies between 0 and y2 - y1), so |r| <= |dy| and
// |Q| <= |dx| <= 2^61.  A rounded step is within u of the exact result,
// relative, plus at most 2^-150 for a product or quotient in the subnormal
// range (a sum or difference that small is exact); the bounds on the
// coordinates keep every step below far from overflow, and |dy| >= 2^-60
// bounds what the underflows cost.
// 1. xc = fl(fl(fl(dx r) / dy) + x1) = fl(Q' + x1) with
//    |Q' - Q| <= (2u + u^2) |Q| + 2^-150 (1 + u) / |dy| + 2^-150, so
//    |xc - X| <= Mx = 3.0001 u |dx| + u |x1| + 2^-89.
//    Also X lies between x1 and x1 + dx, and x1 + dx is within
//    u |x2 - x1| <= 1.0001 u |dx| of x2, so X <= xhi + 1.0001 u |dx|.
// 2. The estimate's line L = fl(fl(r slope) + x1): slope is within
//    u |dx / dy| + 2^-150 of dx / dy, so r slope is within u |Q| + 2^-90 of Q
//    and t = fl(r slope) within (2u + u^2) |Q| + 2^-89.9 of it; then
//    |L - X| <= Me = 3.0001 u |dx| + u |x1| + 2^-89.8.
// 3. side = fl(px - L) has the sign of px - L, and |px - L| >= |side| / (1 + u)
//    (or >= 2^127 where side overflows to an infinity).  If side < -T with
//    T >= (1 + u) (Me + Mx), then px < L - (Me + Mx) <= X - Mx, which is at
//    or below xc and below xhi (Mx >= 1.0001 u |dx|): it crosses.  If
//    side > T, then px > X + Mx >= xc: it does not.  A vertical edge
//    (dx = 0, slope +-0, L = x1) crosses where px <= x1 = xhi, which the same
//    two cases decide.  A NaN px makes side NaN, which is neither.
// The margin claimed, 8 u |dx| + 3 u |x1| + 2^-87, is above
// (1 + u) (6.0002 u |dx| + 2 u |x1| + 2^-88.3); it is formed in double (each
// step within 2^-52 relative, far inside the slack), rounded to float and
// raised by one float step.
float side_margin(float x1, float x2, float dx, float dy) {
    const float none = std::numeric_limits<float>::infinity();
    const float small = 0x1p-60f, large = 0x1p60f;
    const float ady = std::fabs(dy);
    if (!(std::fabs(x1) <= large && std::fabs(x2) <= large && ady >= small && ady <= large))
        return none;
    const double u = 0x1p-24;
    const double t = 8 * u * std::fabs(static_cast<double>(dx)) +
                     3 * u * std::fabs(static_cast<double>(x1)) + 0x1p-87;
    // One float step up whatever the rounding (see sure_left_bound).
    return step_up(static_cast<float>(t));
}

}  // namespace

// Let px <= L, L the bound returned, e an edge of the set spanning py, and
// t = fl(8 u widest + 2^-87) >= 8 u widest >= 8 u |dx|, all in double, and
// r = fl(lo_x - t), so that L <= r (the float of r lowered by a step).
// - px <= L <= lo_x <= min(x1, x2) <= xhi: the range tests hold.
// - dx = 0: a vertical edge crosses once they do.
// - dx > 0: xc >= x1 >= lo_x >= px (see sure_left_bound).
// - dx < 0: xc >= fl(x1 + q) with x1 + q >= x2 - 3.01 u |x2 - x1| - 2^-89
//   (see sure_left_bound, whose conditions hold), and |x2 - x1| <=
//   (1 + u) |dx|: it is enough that r <= x2 - 3.02 u |dx| - 2^-89.  From
//   r <= lo_x - t + 2^-53 (|lo_x| + t) and lo_x <= x2 it is enough that
//   (x2 - lo_x) + 4.97 u |dx| >= 2^-53 |lo_x| + 2^-89.  If |lo_x| <= 2 |x2|,
//   2^-53 |lo_x| <= 2^-52 |x2| < 2^-26 |dx| (x1 != x2 are floats, |x2 - x1|
//   is above 2^-24 |x2|), and 2^-89 < 4 u |dx| (|dx| >= 2^-60).  Otherwise
//   lo_x < 0 and x2 - lo_x >= |lo_x| / 2, above both terms but 2^-89, which
//   4.97 u |dx| covers.  Then px <= r <= x1 + q, and rounding keeps px at or
//   below xc.
float sure_left_of_edges(float lo_x, float widest) {
    const double t = 8 * 0x1p-24 * static_cast<double>(widest) + 0x1p-87;
    const float bound = static_cast<float>(static_cast<double>(lo_x) - t);
    if (!std::isfinite(bound) || !std::isfinite(lo_x) || !std::isfinite(widest))
        return std::numeric_limits<float>::quiet_NaN();
    return step_down(bound);
}

namespace {

// sure_left, slope and margin of a prepared edge.
inline void form_block_bounds(Edge &e) {
    e.sure_left = e.x1 == e.x2 ? e.xhi : sure_left_bound(e.x1, e.y1, e.x2, e.y2, e.dx, e.dy);
    // dy is never zero (distinct floats never subtract to zero); an
    // infinite or NaN slope only comes with an edge that has no margin.
    e.slope = e.dx / e.dy;
    e.margin = side_margin(e.x1, e.x2, e.dx, e.dy);
}

#if defined(__SSE2__)
// Four edges at once for the table without bounds: the edges ending at
// vertices k .. k+3, from the start vertex (x1, y1) of the first, each
// value formed by the same rounded step as in the edge-by-edge loop below
// (the conversions round as static_cast does; min and max take the same
// operand on ties: minps(a, b) is a < b ? a : b).  Written, and true, only
// when all four can cross (no NaN, not horizontal); otherwise the loop
// takes them one at a time.  Summary values go to the vector extremes.
struct FourEdges {
    __m128 ylo_min, yhi_max, infinite;

    static __m128 rounded(const double *v) {
        return _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(v)), _mm_cvtpd_ps(_mm_loadu_pd(v + 2)));
    }
    // (prev in lane 0, then the first three of v)
    static __m128 after(float prev, __m128 v) {
        const __m128 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4));
        return _mm_move_ss(shifted, _mm_set_ss(prev));
    }
    // Streaming stores where the table is far larger than the caches and
    // its memory mostly fresh from the system (see prepare_geometry).
    bool stream;

    void transposed(__m128 a, __m128 b, __m128 c, __m128 d, float *out) const {
        _MM_TRANSPOSE4_PS(a, b, c, d);
        // Edge j's record starts 12 floats after edge j-1's; `out` is at
        // the quad of the record that a, b, c and d fill (aligned to 16
        // bytes, as every record is, for the streaming stores).
        if (stream) {
            _mm_stream_ps(out, a);
            _mm_stream_ps(out + 12, b);
            _mm_stream_ps(out + 24, c);
            _mm_stream_ps(out + 36, d);
        } else {
            _mm_storeu_ps(out, a);
            _mm_storeu_ps(out + 12, b);
            _mm_storeu_ps(out + 24, c);
            _mm_storeu_ps(out + 36, d);
        }
    }
    bool add(const double *poly_x, const double *poly_y, float x1, float y1, Edge *out) {
        const __m128 x2 = rounded(poly_x), y2 = rounded(poly_y);
        const __m128 xa = after(x1, x2), ya = after(y1, y2);
        const __m128 nan = _mm_or_ps(_mm_cmpunord_ps(xa, ya), _mm_cmpunord_ps(x2, y2));
        const __m128 dead = _mm_or_ps(nan, _mm_cmpeq_ps(ya, y2));
        if (_mm_movemask_ps(dead) != 0) return false;
        const __m128 ylo = _mm_min_ps(y2, ya), yhi = _mm_max_ps(y2, ya);
        const __m128 xhi = _mm_max_ps(x2, xa);
        const __m128 vertical = _mm_cmpeq_ps(xa, x2);
        const __m128 none = _mm_set1_ps(std::numeric_limits<float>::quiet_NaN());
        const __m128 sure_left =
            _mm_or_ps(_mm_and_ps(vertical, xhi), _mm_andnot_ps(vertical, none));
        const __m128 dx = _mm_sub_ps(x2, xa), dy = _mm_sub_ps(y2, ya);
        const __m128 slope = _mm_setzero_ps();
        const __m128 margin = _mm_set1_ps(std::numeric_limits<float>::infinity());
        static_assert(sizeof(Edge) == 48, "an edge is three quads of floats");
        float *const f = reinterpret_cast<float *>(out);
        transposed(ylo, yhi, xhi, sure_left, f);
        transposed(xa, ya, dx, dy, f + 4);
        transposed(slope, margin, x2, y2, f + 8);
        ylo_min = _mm_min_ps(ylo_min, ylo);
        yhi_max = _mm_max_ps(yhi_max, yhi);
        const float inf = std::numeric_limits<float>::infinity();
        infinite = _mm_or_ps(infinite, _mm_or_ps(_mm_cmpeq_ps(ylo, _mm_set1_ps(-inf)),
                                                 _mm_cmpeq_ps(yhi, _mm_set1_ps(inf))));
        return true;
    }
};
#endif

// The edges of vertices first .. first+count-1, with the point blocks'
// bounds formed in the same pass (with_bounds) or left unclaimed.
template <bool with_bounds>
Outline prepare_geometry(std::int32_t m, const double *poly, std::int32_t first,
                         std::int32_t count, Edge *edges) {
    // Accumulated in locals: the edges' float stores could otherwise alias
    // the summary's floats and keep it in memory.
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::int32_t live = 0;
    float ylo_min = inf, yhi_max = -inf;
    bool any_infinite = false;
    const double *poly_x = poly;
    const double *poly_y = poly + m;
    const std::int32_t before = first > 0 ? first - 1 : m - 1;
    float x1 = vertex_coordinate(poly_x[before]);
    float y1 = vertex_coordinate(poly_y[before]);
    // Whether the start vertex has a NaN, carried from one edge to the next.
    bool nan1 = std::isnan(x1) || std::isnan(y1);
    const std::int32_t end = first + count;
#if defined(__SSE2__)
    // Without bounds, four at a time while all four can cross (the common
    // case), and after four that could not, four one at a time.  A table
    // as large as the arrays that get a mapping of their own (see
    // scratch_allocate) is far larger than the caches, and its memory is
    // mostly fresh from the system, cleared page by page at the first
    // touch: ordinary stores would read each line back from memory before
    // overwriting it, and streaming ones write it whole (the cells, which
    // read the table next, fetch it in order).
    FourEdges four{_mm_set1_ps(inf), _mm_set1_ps(-inf), _mm_setzero_ps(),
                   !with_bounds && static_cast<std::size_t>(count) * sizeof(Edge) >=
                                       scratch_mapped_from};
    std::int32_t singly = 0;
#endif
    for (std::int32_t k = first; k < end; ++k) {
#if defined(__SSE2__)
        if (!with_bounds && singly == 0 && end - k >= 4) {
            if (!nan1 && four.add(poly_x + k, poly_y + k, x1, y1, edges + live)) {
                live += 4;
                x1 = vertex_coordinate(poly_x[k + 3]);
                y1 = vertex_coordinate(poly_y[k + 3]);
                k += 3;
                continue;
            }
            singly = 4;
        }
        if (singly > 0) --singly;
#endif
        const float x2 = vertex_coordinate(poly_x[k]);
        const float y2 = vertex_coordinate(poly_y[k]);
        const bool nan2 = std::isnan(x2) || std::isnan(y2);
        if (!(nan1 || nan2) && y1 != y2) {
            Edge e = unbounded_edge(x1, y1, x2, y2);
            if (with_bounds) form_block_bounds(e);
            edges[live++] = e;
            ylo_min = std::min(ylo_min, e.ylo);
            yhi_max = std::max(yhi_max, e.yhi);
            any_infinite |= (e.ylo == -inf) | (e.yhi == inf);
        }
        x1 = x2;
        y1 = y2;
        nan1 = nan2;
    }
#if defined(__SSE2__)
    // (Streaming stores are weakly ordered: the fence puts them before
    // every later access, as the table's readers expect.)
    if (four.stream) _mm_sfence();
    if (!with_bounds) {
        // (The extremes of the four-at-a-time edges folded in: equal
        // values may differ in a zero's sign, which no comparison sees.)
        alignas(16) float lo[4], hi[4];
        _mm_store_ps(lo, four.ylo_min);
        _mm_store_ps(hi, four.yhi_max);
        for (int j = 0; j < 4; ++j) {
            ylo_min = std::min(ylo_min, lo[j]);
            yhi_max = std::max(yhi_max, hi[j]);
        }
        any_infinite |= _mm_movemask_ps(four.infinite) != 0;
    }
#endif
    // The finite y range: the extremes themselves unless an end is infinite
    // (ylo < yhi, so only ylo can be -inf and only yhi +inf), and then
    // sought again among the finite ends.
    double finite_lo = HUGE_VAL, finite_hi = -HUGE_VAL;
    if (!any_infinite) {
        if (live > 0) {
            finite_lo = ylo_min;
            finite_hi = yhi_max;
        }
    } else {
        for (std::int32_t k = 0; k < live; ++k) {
            for (const float v : {edges[k].ylo, edges[k].yhi}) {
                if (std::isfinite(v)) {
                    finite_lo = std::min(finite_lo, static_cast<double>(v));
                    finite_hi = std::max(finite_hi, static_cast<double>(v));
                }
            }
        }
    }
    return Outline{live, ylo_min, yhi_max, finite_lo, finite_hi};
}

}  // namespace

void add_block_bounds(Edge *edges, std::int32_t count) {
    for (std::int32_t k = 0; k < count; ++k) form_block_bounds(edges[k]);
}

Outline prepare_edges_unbounded(std::int32_t m, const double *poly, Edge *edges) {
    return prepare_geometry<false>(m, poly, 0, m, edges);
}

Outline prepare_edges(std::int32_t m, const double *poly, Edge *edges) {
    return prepare_edges(m, poly, 0, m, edges);
}

Outline prepare_edges(std::int32_t m, const double *poly, std::int32_t first,
                      std::int32_t count, Edge *edges) {
    return prepare_geometry<true>(m, poly, first, count, edges);
}

}  // namespace vartelon
