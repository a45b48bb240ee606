// The fast classifier behind vartelon_: SIMD point blocks, exact scanline
// runs of points sharing a y value, a y-band index of the edges for large
// work, and slab thresholds for outlines a horizontal line crosses often,
// chosen per call by the size and the layout of the input.  Every path
// gives the mask of classify_reference bit for bit.
#ifndef VARTELON_KERNEL_PATH_CHOICE_H
#define VARTELON_KERNEL_PATH_CHOICE_H

#include <cstdint>

#include "simd_widths.h"

namespace vartelon {

enum class Use { automatic, never, always };

// The paths a call took, as bits of FastOptions::paths_taken.
enum : unsigned {
    path_blocks = 1u << 0,       // point blocks over every edge
    path_scanline = 1u << 1,     // scanline runs
    path_index = 1u << 2,        // band index, points in chunks
    path_edge_pieces = 1u << 3,  // point blocks over edge pieces on the stack
    path_slabs = 1u << 4,        // slab thresholds
    path_sure_cells = 1u << 5,   // cells of sure parity before the band index
    path_height_lists = 1u << 6, // scanline runs from thresholds listed per height
    path_chains = 1u << 7,       // monotone chains per band, points of mixed cells
    path_mixed_runs = 1u << 8,   // runs of mixed cells, points of mixed cells
};

struct FastOptions {
    const SimdWidth *width = nullptr;  // nullptr: the dispatched one
    Use scanline = Use::automatic;     // always: every run, even of length 1
    Use index = Use::automatic;        // always: build the band index whatever the size
    Use slabs = Use::automatic;        // always: slab thresholds for every point not in a run
    // always: each slab's points queried in the order of their px, whatever
    // its edges and points; never: in the order of their heights.
    Use slab_x_order = Use::automatic;
    // The slabs' fused step (where the CPU has AVX2): automatic; never, the
    // plain step at every width; always, the fused pass with no move left to
    // its sort, so that the plain step forms again every slab the pass
    // leaves out of order.
    Use slab_fused_step = Use::automatic;
    Use sure_cells = Use::automatic;   // always: cells of sure parity whenever the index runs
    Use dense_blocks = Use::automatic; // always: every band's blocks without branches
    // Scanline runs from their heights' lists of thresholds: automatic,
    // whenever they fit and the band index is not forced; always, whenever
    // they fit.
    Use height_lists = Use::automatic;
    // The points the cells of sure parity leave, through the monotone
    // chains per band instead of the band index: automatic, where the
    // chains' pieces are long and the band index is not forced; always,
    // whenever they fit.
    Use chains = Use::automatic;
    // The points the cells of sure parity leave, through the runs of mixed
    // cells instead of the band index: automatic, for outlines of many
    // edges that cross a line often, where the points meet not too many
    // more edges than in the bands and the band index is not forced; always,
    // whenever they fit (and the chains do not take the points).
    Use mixed_runs = Use::automatic;
    std::int64_t slot_cap = -1;        // index and slab slots allowed; -1: the default caps
    // Scratch arrays larger than this many bytes are refused as if memory
    // had run out; -1: no limit but the allocator's.
    std::int64_t allocation_limit = -1;
    unsigned *paths_taken = nullptr;   // when set, the paths taken are OR-ed in
    // An injected fault, for the exactness tests to show they catch one:
    // the point blocks' side margins divided by 2^margin_shift.  0: none.
    int margin_shift = 0;
    // Another, for the blocks' sure-left bounds: 1 raises each to the
    // edge's xhi, as if every lane that passes the range tests crossed.
    int sure_left_fault = 0;
    // Another, for the cells of sure parity: 1 leaves out the meetings of
    // edges at a height inside a row, 2 takes an edge's reach over a row
    // from the abscissa at the row's lower end alone.  0: none.
    int sure_cells_fault = 0;
    // Another, for the monotone chains: 1 lets a chain go on where a rising
    // edge meets a falling one, 2 takes a piece's smallest x1 or x2 as the
    // bound left of its edges' abscissas, without the margin.  0: none.
    int chains_fault = 0;
    // Another, for the runs of mixed cells: 1 lists an edge for the first
    // row it reaches alone, 2 takes a run's parity from the sure cell left
    // of it instead of right.  0: none.
    int mixed_runs_fault = 0;
};

void classify_fast(std::int32_t n, const float *x, const float *y,
                   std::int32_t m, const double *poly, std::int8_t *mask,
                   const FastOptions &options);

}  // namespace vartelon

#endif
