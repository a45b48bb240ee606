// Few edges at few heights, cut into layers: the edges' end heights, sorted,
// cut the plane into horizontal layers, and every edge spans a layer whole
// or not at all.  The point blocks then look each point's layer up and test
// it against the few edges of that layer alone.
#ifndef VARTELON_KERNEL_LAYER_TABLE_H
#define VARTELON_KERNEL_LAYER_TABLE_H

#include <cmath>
#include <cstdint>

#include "edge_table.h"

namespace vartelon {

// fl(px - fl(fl(fl(py - base) * slope) + line)), with slope = fl(dx / dy)
// and line the float nearest the abscissa of the edge's line at height
// `base` (line_at): the side of the point against the edge's line, measured
// in x from a height shared by all the edges instead of from each start
// vertex, so that a point's rise is formed once for all its edges.
inline float layer_estimate(float slope, float line, float base, float px, float py) {
    const float rise = py - base;
    const float run = rise * slope;
    const float at = run + line;
    return px - at;
}

// The same with the line's product and sum fused, rounded once: the AVX2
// width's form (line_through), within the same margin.
inline float layer_estimate_fused(float slope, float line, float base, float px, float py) {
    const float rise = py - base;
    const float at = std::fma(rise, slope, line);
    return px - at;
}

// x1 + (height - y1) dx / dy, formed in double and rounded once.
float line_at(const Edge &e, float height);

// The margin of layer_estimate (and of layer_estimate_fused) for the edge,
// for the points it spans with |py - base| <= reach: an estimate below
// -margin proves that such a point crosses, above margin that it does not.
// +inf where none is claimed.
float layer_margin(const Edge &e, double reach);

// The layers of the edges: with the distinct end heights h[0] < ... <
// h[heights-1], a point whose py exceeds exactly s of them lies in layer s.
// Layers 0 (at or below every end, or NaN) and `heights` (above every end)
// are spanned by no edge; layer s in between is (h[s-1], h[s]], and an edge
// spans py there exactly when it spans the whole layer, that is when its
// ends lie at or below h[s-1] and at or above h[s] (its ends are among the
// heights, so none lies inside a layer).
//
// Per layer, `slots` entries, one per edge spanning it (its slope and
// line_at(base)) and the rest blank: slope 0 and line -inf, whose
// layer_estimate is +inf for any finite px and py.  A layer that no edge
// spans holds blanks only, and `slots` is even, so whatever the blanks give
// for a non-finite py they give an even number of times.
//
// Layer s is entry (8 - s) % 8 of each table: the point blocks count a
// lane's heights below py down from 0, one all-ones mask at a time, and look
// up with the count's three low bits.  With 8 heights, layers 0 and 8 share
// entry 0, both blank.
struct LayerTable {
    static constexpr int most_heights = 8;
    static constexpr int most_slots = 4;
    std::int32_t heights;  // 2 .. most_heights
    std::int32_t slots;    // 2 or most_slots
    float base;            // the height every rise is measured from
    float margin;          // the largest layer_margin of the entries
    float height[most_heights];
    alignas(32) float slope[most_slots][8];
    alignas(32) float line[most_slots][8];
};

// The entry of layer s.
constexpr int layer_entry(int s) { return (8 - s) & 7; }

// Forms the table for edges[0 .. ne-1] (or edges[ids[0 .. ne-1]]) when they
// have at most most_heights distinct end heights, at most most_slots edges
// span any layer, and the margin is at most `margin_cap`; returns false
// otherwise.
bool build_layer_table(const Edge *edges, const std::int32_t *ids, std::int32_t ne,
                       float margin_cap, LayerTable &table);

}  // namespace vartelon

#endif
