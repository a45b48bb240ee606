// Points classified through the band index, a chunk at a time: a chunk's
// points are sorted by band (a counting sort), each band's points are
// classified against that band's edges by the point blocks, and the results
// are scattered back to the mask.  A chunk holds about 32 points per band,
// so lanes share their band and most edges are rejected for a whole vector
// at once, while the sort and the scatter stay within a cache-sized piece.
// (The caller sizes the chunks.)
#ifndef VARTELON_KERNEL_BANDED_CHUNKS_H
#define VARTELON_KERNEL_BANDED_CHUNKS_H

#include <cstdint>

#include "band_index.h"
#include "buffer.h"
#include "edge_table.h"
#include "simd_widths.h"

namespace vartelon {

class BandedChunks {
  public:
    // Room for `capacity` points at a time; arrays above limit_bytes are
    // refused (see Buffer).  A band of at most dense_most edges goes
    // through classify_dense, the others through classify_points.
    BandedChunks(const EdgeIndex &index, const Outline &o, const Edge *edges,
                 classify_points_fn classify_points, classify_points_fn classify_dense,
                 std::int64_t dense_most, const float *x, const float *y, std::int8_t *mask,
                 std::int32_t capacity, std::int64_t limit_bytes);

    // Whether every buffer was allocated; nothing may be added otherwise.
    bool ready() const;

    // Adds the points from .. to-1, classifying full chunks as they fill.
    void add(std::int32_t from, std::int32_t to);

    // Adds the points ids[0 .. count-1], at (x[j], y[j]), classifying full
    // chunks as they fill.
    void add_listed(const std::int32_t *ids, const float *x, const float *y, std::int32_t count);

    // Classifies the points added since the last full chunk.
    void flush();

  private:
    const EdgeIndex &index_;
    const Outline &o_;
    const Edge *edges_;
    classify_points_fn classify_points_, classify_dense_;
    std::int64_t dense_most_;
    const float *x_, *y_;
    std::int8_t *mask_;
    std::int32_t capacity_;
    std::int32_t filled_ = 0;
    Buffer<std::int32_t> first_, band_, where_, order_;
    Buffer<float> cx_, cy_, bx_, by_;  // the added points' coordinates, then sorted
    Buffer<std::int8_t> out_;
};

}  // namespace vartelon

#endif
