// The thresholds of the scanline runs listed per run height, found in passes
// over the outline's vertices in walk order.  Against a long outline most
// edges of a grid span no row at all, and a row crosses only a few: a run
// then meets only the thresholds of the edges that span its height, instead
// of every edge of a band and a search of each by its place in the edge
// table.  The lists need no edge table: the counting pass reads only the
// vertices' y, and the few edges that span some height are formed again
// from their vertices, as the table would hold them.
#ifndef VARTELON_KERNEL_HEIGHT_LISTS_H
#define VARTELON_KERNEL_HEIGHT_LISTS_H

#include <cstdint>

#include "band_index.h"
#include "buffer.h"
#include "edge_table.h"
#include "scanline_runs.h"

namespace vartelon {

class HeightLists {
  public:
    // Lists, for each distinct height y[runs[r].start] of the runs, the
    // run_threshold of every edge of the outline of m vertices (poly: m x,
    // then m y) that spans it and crosses there.  Runs of a NaN height get
    // an empty list (no edge spans one).  `complete()` is false when an
    // allocation failed or the lists (and the edges that span some height)
    // would take more than slot_cap slots; arrays above limit_bytes are
    // refused (see Buffer).
    HeightLists(std::int32_t m, const double *poly, const float *y, const Run *runs,
                std::int64_t run_count, std::int64_t slot_cap, std::int64_t limit_bytes);

    bool complete() const { return complete_; }
    // Run r's thresholds, which classify_run_thresholds may reorder (runs
    // of one height share a list, and its order is never relied on).
    float *thresholds(std::int64_t r) const { return slots_.data + start_[height_of_run_[r]]; }
    std::int32_t count(std::int64_t r) const { return filled_[height_of_run_[r]]; }

  private:
    // How many of the heights are at or below t.  The heights are sorted
    // and each bin's lie together (band_of is non-decreasing), so the
    // heights of lower bins than t's lie below t and those of higher bins
    // above it: only t's own bin is searched, without a branch where it
    // holds at most one height (about every bin, for the rows of a grid).
    std::int32_t at_or_below(float t) const {
        const Bin &bin = bin_[bins_.band_of(t)];
        if (bin.first < 0) return search_bin(bin, t);
        return bin.first + (bin.height <= t ? 1 : 0);
    }
    // The heights of lower bins, and the bin's height where it holds one
    // (NaN, which no comparison passes, where it holds none); first is
    // ~first where it holds more, to be searched.
    struct Bin {
        float height;
        std::int32_t first;
    };
    std::int32_t search_bin(const Bin &bin, float t) const;

    bool complete_ = false;
    Buffer<float> heights_;               // distinct, ascending
    Buffer<std::int32_t> height_of_run_;  // for a NaN height, the empty list
    Bands bins_{0.0, 0.0, 1};             // over the heights' range
    Buffer<Bin> bin_;                     // per bin, and one past the last
    Buffer<std::int32_t> start_, filled_;
    Buffer<float> slots_;
};

}  // namespace vartelon

#endif
