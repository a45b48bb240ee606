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
    // Prepares the lists, for each distinct height y[runs[r].start] of the
    // runs, of the run_threshold of every edge of the outline of m vertices
    // (poly: m x, then m y, which must outlive the lists) that spans it and
    // crosses there: the heights are cut into chunks whose lists fit in
    // slot_cap slots together, and fill(c) lists chunk c's.  Runs of a NaN
    // height get an empty list (no edge spans one), in every chunk.
    // `complete()` is false when an allocation failed or one height's list
    // alone would take more than slot_cap slots; arrays above limit_bytes
    // are refused (see Buffer).  `lanes` is the SIMD width's, whose
    // instruction set places the vertices where it can.
    HeightLists(std::int32_t m, const double *poly, const float *y, const Run *runs,
                std::int64_t run_count, std::int64_t slot_cap, int lanes,
                std::int64_t limit_bytes);

    bool complete() const { return complete_; }
    std::int32_t chunks() const { return chunks_; }
    // Lists the thresholds of chunk c's heights, in place of the last
    // chunk's.
    void fill(std::int32_t c);
    // Whether run r takes its list from chunk c (a run of a NaN height, its
    // empty one, from chunk 0).
    bool in_chunk(std::int64_t r, std::int32_t c) const {
        const std::int32_t h = height_of_run_[r];
        return h == chunk_first_[chunks_] ? c == 0
                                          : h >= chunk_first_[c] && h < chunk_first_[c + 1];
    }
    // Run r's thresholds, for a run in the chunk filled last, which
    // classify_run_thresholds may reorder (runs of one height share a list,
    // and its order is never relied on).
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
    // An edge that spans some height, by its end vertex, and its places.
    struct Spanning {
        std::int32_t end, i, j;
    };
    Buffer<Spanning> spanning_;
    std::int32_t listed_ = 0;
    std::int32_t m_ = 0;
    const double *poly_x_ = nullptr, *poly_y_ = nullptr;
    Buffer<std::int32_t> counts_;       // per height, the lists' lengths
    Buffer<std::int32_t> chunk_first_;  // per chunk, its first height; then the count
    std::int32_t chunks_ = 0;
    Buffer<std::int32_t> start_, filled_;
    Buffer<float> slots_;
};

}  // namespace vartelon

#endif
