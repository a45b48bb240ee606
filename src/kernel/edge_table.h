// The outline prepared once per call for the fast paths: every edge that can
// ever cross, with the values the edge test needs already rounded and formed.
#ifndef VARTELON_KERNEL_EDGE_TABLE_H
#define VARTELON_KERNEL_EDGE_TABLE_H

#include <cstdint>
#include <limits>

namespace vartelon {

// One edge in walk order, start vertex (x1, y1).  ylo/yhi/xhi are the bounds
// of the three range tests; dx = x2 - x1 and dy = y2 - y1 are the rounded
// differences the crossing abscissa is formed from, exactly as the plain rule
// forms them for every point.
//
// sure_left is a bound proven to lie at or left of the rounded abscissa xc
// for every point the edge spans: a point with px <= sure_left that passes
// the range tests crosses without the division.  It is xhi for a vertical
// edge (which crosses once the range tests hold) and NaN where no such bound
// is claimed; see prepare_edges.
//
// slope = fl(dx / dy) and margin, a bound on the rounding of the side
// estimate below: for a point the edge spans, side_estimate < -margin proves
// px <= min(xhi, xc) (it crosses) and side_estimate > margin proves px > xc
// (it does not), without the division.  Only points within the margin need
// xc itself.  The margin is +inf where no such bound is claimed; see
// add_block_bounds.
//
// x2 is the end vertex's abscissa and y2 its ordinate, kept so that the
// bounds can be formed after the rest of the table (add_block_bounds), when
// the point blocks turn out to be needed at all, and so that the blocks can
// tell whether consecutive edges share their vertices.
struct alignas(16) Edge {
    float ylo, yhi, xhi, sure_left;
    float x1, y1, dx, dy;
    float slope, margin, x2, y2;
};

// fl(px - fl(fl(fl(py - y1) * slope) + x1)): the signed distance in x of the
// point from the edge's line, up to rounding, where xc rounds the exact
// x1 + dx fl(py - y1) / dy.  The same rise fl(py - y1) as xc's, and a
// product by the rounded slope in place of its product and quotient.  The
// SIMD widths form it with the same steps.
inline float side_estimate(const Edge &e, float px, float py) {
    const float rise = py - e.y1;
    const float run = rise * e.slope;
    const float line = run + e.x1;
    return px - line;
}

// The edge (x1, y1) -> (x2, y2) of rounded vertices, as the table without
// bounds holds it: no sure-left bound but for a vertical edge (xhi; at an
// infinite x its dx is NaN, and so is the abscissa), slope 0, margin +inf.
// Only for an edge that can cross: no NaN coordinate, y1 != y2.
inline Edge unbounded_edge(float x1, float y1, float x2, float y2) {
    Edge e;
    e.ylo = y2 < y1 ? y2 : y1;
    e.yhi = y1 < y2 ? y2 : y1;
    e.xhi = x1 < x2 ? x2 : x1;
    e.sure_left = x1 == x2 ? e.xhi : std::numeric_limits<float>::quiet_NaN();
    e.x1 = x1;
    e.y1 = y1;
    e.dx = x2 - x1;
    e.dy = y2 - y1;
    e.slope = 0;
    e.margin = std::numeric_limits<float>::infinity();
    e.x2 = x2;
    e.y2 = y2;
    return e;
}

// Summary of the prepared outline.
struct Outline {
    std::int32_t count;  // live edges
    float ylo_min;       // smallest ylo: no point at or below it is spanned
    float yhi_max;       // largest yhi: no point above it is spanned
    double finite_lo;    // finite range of the live edges' y values
    double finite_hi;    // (finite_lo > finite_hi when there is none)
};

// Rounds the m vertices to single precision and stores in `edges` (room for
// m) the edges m -> 1, 1 -> 2, ..., m-1 -> m that can cross some ray.  Edges
// with a NaN coordinate never cross (every comparison with NaN is false, and
// a NaN x reaches the abscissa test as NaN), nor do horizontal ones (the
// half-open span is empty): they get no slot.  Order is kept.
Outline prepare_edges(std::int32_t m, const double *poly, Edge *edges);

// The same for the edges that end at vertices first .. first+count-1 alone
// (room for count in `edges`): the outline a piece at a time.
Outline prepare_edges(std::int32_t m, const double *poly, std::int32_t first,
                      std::int32_t count, Edge *edges);

// prepare_edges without the sure-left bounds, slopes and side margins, which
// only the point blocks use: every edge gets slope 0 and margin +inf, and
// sure_left NaN but for a vertical edge (no bound claimed), until
// add_block_bounds forms them.  Scanline runs need none of them, and the
// blocks give the same results without them (a vertical edge's sure_left,
// xhi, is kept: at an infinite x its dx and abscissa are NaN), only slower,
// so a call whose points all lie in runs, or whose points are few for its
// edges, need not pay for them.
Outline prepare_edges_unbounded(std::int32_t m, const double *poly, Edge *edges);

// Forms sure_left, slope and margin for the first `count` prepared edges:
// the same values prepare_edges forms in its own pass.
void add_block_bounds(Edge *edges, std::int32_t count);

// The span test alone, as the plain rule does it.
inline bool spans(const Edge &e, float py) { return py > e.ylo && py <= e.yhi; }

// Whether an edge lets sure_left_of_edges bound it: finite x1, y1, x2, y2,
// dx and dy, |dx| <= 2^60 and, unless dx = 0, |dx| >= 2^-60, and
// 2^-60 <= |dy| <= 2^60.  (Finite ylo and yhi make y1 and y2 finite.)
inline bool sure_left_claimable(float x1, float x2, float dx, float dy, float ylo, float yhi) {
    const float small = 0x1p-60f, large = 0x1p60f;
    const float adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    return (x1 - x1 == 0.0f) & (x2 - x2 == 0.0f) & (ylo - ylo == 0.0f) & (yhi - yhi == 0.0f) &
           (adx <= large) & ((dx == 0.0f) | (adx >= small)) & (ady >= small) & (ady <= large);
}

// A bound at or left of the rounded abscissa of every edge of a set, at
// every height each spans, from the smallest x1 or x2 among them (lo_x) and
// their largest |dx| (widest), where every edge of the set is
// sure_left_claimable; NaN where it would not be finite.  A point at or
// left of it crosses every edge of the set that spans its height.
float sure_left_of_edges(float lo_x, float widest);

}  // namespace vartelon

#endif
