// Runs of mixed cells: the points the cells of sure parity leave, each
// tested against the few edges that reach its own stretch of mixed cells in
// its row, with the parity of the sure cell that ends the stretch.
//
// Why this is the plain rule's parity: take a point p = (px, py) in a
// maximal run of mixed cells of row r, from column c0 up to the sure cell
// of column c1 (or up to the grid's right end, c1 = the column count), and
// q = (xa[c1], py), the first float of column c1 at the same height (x =
// +inf at the grid's end).  A spanning edge crosses p's ray exactly where
// px <= T(py), T = min(xhi, xc(py)) (T = xhi for a vertical edge), and
// q's where xa[c1] <= T(py), T depending on py alone; so with px < xa[c1]
// the parities of p and q differ by the count of spanning edges with
// px <= T(py) < xa[c1].  q lies in the box of cell (r, c1), whose parity is
// sure (or q is at +inf, crossing nothing: T <= xhi is finite for the finite
// edges the cells take).  An edge of that count has T(py) in a column from
// p's to c1 - 1, so within the run; and py lies in its span and in row r,
// where T(py) lies within the edge's reach over the row, whose columns are
// all mixed and contiguous: the edge's entry for row r lies in the run.
// Every edge listed for the run has T(py) < xa[c1] wherever it spans a
// height of the row, by the same reach.  So the count is that of the listed
// edges that span py and pass px <= T(py): the plain rule's test over the
// run's edges, the point blocks' test.  A point no edge spans, or with a
// NaN coordinate, crosses no edge at all.
#ifndef VARTELON_KERNEL_MIXED_RUNS_H
#define VARTELON_KERNEL_MIXED_RUNS_H

#include <cstdint>

#include "band_index.h"
#include "buffer.h"
#include "edge_table.h"
#include "simd_widths.h"
#include "sure_cells.h"

namespace vartelon {

// The bits set in v.  A baseline x86-64 build has no POPCNT instruction
// and would call the library for __builtin_popcountll: there, `hardware`
// asks for the instruction, which only code compiled for it (inlined into a
// function of the popcnt target) may do, and the arithmetic is used
// otherwise.
template <bool hardware>
inline std::int32_t bits_set(std::uint64_t v) {
#if defined(__POPCNT__) || defined(__aarch64__)
    return __builtin_popcountll(v);
#else
    if (hardware) return __builtin_popcountll(v);
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<std::int32_t>((v * 0x0101010101010101u) >> 56);
#endif
}

class MixedRuns {
  public:
    // From the cells and the cells their edges touched (recorded while the
    // cells were built).  `fault` 1 or 2 injects a known mistake for the
    // exactness tests (see FastOptions::mixed_runs_fault); 0 in use.
    // Refused (complete false) when an array does not fit.
    // (The recorded edges are taken over from `touched`.)  `popcount`: the
    // CPU has the POPCNT instruction, for the ranks.
    MixedRuns(const SureCells &cells, EdgeCells &touched, const Outline &o,
              std::int64_t limit_bytes, bool popcount, int fault = 0);

    bool complete = true;
    std::int32_t count = 0;      // the runs
    Buffer<std::uint8_t> base;   // per run, the parity at its right end

    // mask[ids[j]] for the points (x[j], y[j]), j < points, each of a mixed
    // cell (or of no run): each run's points are gathered into vectors of
    // `lanes` and classify_entries takes the entries in walk order, the
    // edge table's, so that every edge record is read in order once for
    // each run it reaches.  False, with nothing written, when the arrays do
    // not fit.
    bool classify(const std::int32_t *ids, const float *x, const float *y, std::int32_t points,
                  const Edge *edges, classify_entries_fn classify_entries, int lanes,
                  std::int64_t limit_bytes, std::int8_t *mask) const;

    // The edges a point of a mixed cell meets, on average over the mixed
    // cells of the rows between the first and the last.
    double edges_per_cell() const { return edges_per_cell_; }

  private:
    // The run of a point in a mixed cell, or `count` for one that no edge
    // spans or that has a NaN coordinate.  The run of cell (r, c) is the
    // number of runs that start before row r, plus those that start in row
    // r at or left of c, less one: a rank in the bitmap of the runs' first
    // cells, kept small enough for the nearest caches.
    template <bool hardware>
    std::int32_t code(float px, float py) const {
        const std::int32_t spanned = (py > ylo_min_) & (py <= yhi_max_) & (px == px);
        const std::int32_t k = rank<hardware>(rows_.band_of(py) * row_bits_ + cols_.band_of(px));
        return k + ((count - k) & (spanned - 1));
    }

    // The rank of a mixed cell given by its key (as EdgeCells records it).
    template <bool hardware>
    std::int32_t rank(std::int32_t key) const {
        const std::int32_t word = key >> 6;
        const std::uint64_t upto = first_cells_[word] & (~std::uint64_t{0} >> (63 - (key & 63)));
        return runs_before_[word] + bits_set<hardware>(upto) - 1;
    }

    // The loops over many keys, with and without the instruction: run[j]
    // gets the rank of cell[j], and the result is nonzero when one ranks
    // before the first run; the points' codes go to run[j] and are counted
    // in counts[code + 1].
    template <bool hardware>
    std::int32_t rank_cells(const std::int32_t *cell, std::int64_t n, std::int32_t *run) const;
    template <bool hardware>
    void code_points(const float *x, const float *y, std::int32_t n, std::int32_t *run,
                     std::int32_t *counts) const;
    std::int32_t rank_cells_popcnt(const std::int32_t *cell, std::int64_t n,
                                   std::int32_t *run) const;
    void code_points_popcnt(const float *x, const float *y, std::int32_t n, std::int32_t *run,
                            std::int32_t *counts) const;

    Bands rows_, cols_;
    float ylo_min_, yhi_max_;
    std::int32_t row_bits_ = 0;  // EdgeCells::row_bits of the columns
    double edges_per_cell_ = 0;
    bool popcount_ = false;
    Buffer<std::uint64_t> first_cells_;  // per row, a bit per column: a run starts there
    Buffer<std::int32_t> runs_before_;   // per word of those, the runs started before it
    // Per entry, in walk order, the edge and its run (`count` for none).
    std::int64_t entries_ = 0;
    Buffer<std::int32_t> entry_edge_, entry_run_;
};

}  // namespace vartelon

#endif
