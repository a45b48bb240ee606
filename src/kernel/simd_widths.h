// The SIMD widths of the point-block classifier, each compiled for its own
// instruction set, and the choice among them for this CPU.
#ifndef VARTELON_KERNEL_SIMD_WIDTHS_H
#define VARTELON_KERNEL_SIMD_WIDTHS_H

#include <cstdint>

#include "edge_table.h"

namespace vartelon {

// Classifies the points (px[j], py[j]), j < count, against edges[0 .. ne-1]
// (or, with `ids`, against edges[ids[0 .. ne-1]]) and writes the crossing
// parity, 0 or 1, to out[j].  Reads and writes nothing beyond count.
using classify_points_fn = void (*)(const float *px, const float *py,
                                    std::int32_t count, const Edge *edges,
                                    const std::int32_t *ids, std::int32_t ne,
                                    std::int8_t *out);

// Entry j of `entries` pairs the edge edges[entry_edge[j]] with group
// entry_group[j], whose points are the vectors vector_first[g] ..
// vector_first[g + 1] - 1 of px/py, `lanes` points each (a NaN py pads a
// vector); bit i of parity[v] changes for each edge that point i of vector v
// crosses, by the blocks' exact test.  Only for finite edges (as the cells
// of sure parity take).
using classify_entries_fn = void (*)(const float *px, const float *py,
                                     const std::int32_t *vector_first,
                                     const std::int32_t *entry_group,
                                     const std::int32_t *entry_edge, std::int64_t entries,
                                     const Edge *edges, unsigned *parity);

struct SimdWidth {
    const char *name;
    int lanes;
    bool (*supported)();  // may this CPU run it?
    classify_points_fn classify_points;
    // The same results, every edge through the division without a branch:
    // faster where most edges pass the range tests of some lane.
    classify_points_fn classify_dense;
    classify_entries_fn classify_entries;
    // Whether a CPU that runs the width has the POPCNT instruction as well
    // (checked with it where the baseline lacks it).
    bool popcount;
};

// Every width compiled into this build, narrowest first.
extern const SimdWidth simd_widths[];
extern const int simd_width_count;

// The widest width this CPU runs, chosen on the first call and kept for the
// process.  Results never depend on the width, only speed.
const SimdWidth &dispatched_width();

}  // namespace vartelon

#endif
