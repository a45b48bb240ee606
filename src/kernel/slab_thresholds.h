// Slabs of points sorted by height, each with the edges that span it ordered
// by bounds on their crossing abscissas: for outlines that a horizontal line
// crosses many times, a point then meets a binary search and a few exact
// tests instead of every edge of its height.
#ifndef VARTELON_KERNEL_SLAB_THRESHOLDS_H
#define VARTELON_KERNEL_SLAB_THRESHOLDS_H

#include <cstdint>

#include "edge_table.h"
#include "simd_widths.h"

namespace vartelon {

// About how many edges a horizontal line at a uniformly random height within
// the edges' finite y range crosses: the sum of the edges' heights over that
// range, estimated from a sample of the edges.  Edges with an infinite end
// count as crossing every line.
double mean_crossings(const Edge *edges, const Outline &o);

// How many live edges have a non-finite x1, y1, x2, y2, dx or dy: those take
// the exact test against every point of every slab they touch.
std::int32_t unbounded_edges(const Edge *edges, const Outline &o);

// Classifies the points i = ids[0 .. count-1] (or 0 .. count-1 without ids)
// against the live edges and writes mask[i], the plain rule's byte; point
// ids[j] is at (listed_x[j], listed_y[j]) where those are given, at
// (x[i], y[i]) otherwise.
// `crossings` is the outline's mean_crossings, which sizes the slabs.  The
// exact tests left over at the finest slabs go through the point blocks of
// `width`, and the slabs' unsure edges are tested at the same width.  Scratch memory is allocated within the call,
// at most about slot_cap four-byte slots at once (-1: 8 (n + m)), and no
// array above allocation_limit bytes (-1: no limit); returns false, having
// written any subset of those mask bytes, when it does not fit or an
// allocation fails.  Slabs with x_order_from spanning edges or more have
// their points queried in the order of their px (-1: where that pays; 0:
// every slab).  fused_step: each slab's sorted edges formed in one pass
// over the last slab's where the CPU has AVX2 (-1), by the plain step at
// every width (0), or by the fused pass with no move left to its sort, so
// that the plain step forms again every slab that the pass leaves out of
// order (1, for the tests).
bool classify_slabs(const Edge *edges, const Outline &o, double crossings, const float *x,
                    const float *y, const std::int32_t *ids, const float *listed_x,
                    const float *listed_y, std::int32_t count, std::int8_t *mask,
                    const SimdWidth &width, std::int64_t slot_cap,
                    std::int64_t allocation_limit = -1, std::int32_t x_order_from = -1,
                    int fused_step = -1);

}  // namespace vartelon

#endif
