// The y-band index: the edges listed in bands of equal height, so a point
// meets only the edges whose span touches its band.  The index only narrows
// the edges; the edge test decides.
#ifndef VARTELON_KERNEL_BAND_INDEX_H
#define VARTELON_KERNEL_BAND_INDEX_H

#include <cstdint>
#include <limits>

#include "buffer.h"
#include "edge_table.h"

namespace vartelon {

// Bands of equal height over the finite y range of the edges.  band_of is
// non-decreasing over all floats that are not NaN (each step below is a
// rounded operation or a clamp, and those never reverse an order; -inf and
// everything below the range fall in band 0, +inf and everything above it in
// the last), so a point in an edge's span (ylo, yhi] lies in a band between
// band_of(ylo) and band_of(yhi): listing the edge in those bands never loses
// a crossing.
struct Bands {
    std::int32_t count = 1;
    float lo = 0, scale = 0, last = 0;

    Bands(const Outline &o, std::int32_t wanted) : Bands(o.finite_lo, o.finite_hi, wanted) {}
    // Over [lo, hi] instead.
    Bands(double range_lo, double range_hi, std::int32_t wanted) {
        if (range_lo < range_hi && wanted > 1) {
            const float s = static_cast<float>(wanted / (range_hi - range_lo));
            if (s > 0 && s < std::numeric_limits<float>::infinity()) {
                count = wanted;
                lo = static_cast<float>(range_lo);
                scale = s;
                last = static_cast<float>(count - 1);
            }
        }
    }
    // A finite positive scale keeps t from being NaN for any v but NaN; a NaN
    // t (from a NaN v, or an infinite v times the scale 0 of a single band)
    // is turned into 0 by the first clamp, so the conversion is always
    // defined.
    std::int32_t band_of(float v) const {
        float t = (v - lo) * scale;
        t = 0.0f < t ? t : 0.0f;
        t = t < last ? t : last;
        return static_cast<std::int32_t>(t);
    }
};

// Edges listed per band: band b holds slots[start[b] .. start[b+1]-1].
// `complete` is false when an allocation failed or the listing would take
// more than slot_cap slots; the index is then unusable.
struct EdgeIndex {
    Bands bands;
    Buffer<std::int32_t> start;
    Buffer<std::int32_t> slots;
    bool complete = true;

    // Arrays above limit_bytes are refused (see Buffer).
    EdgeIndex(const Edge *edges, const Outline &o, Bands b, std::int64_t slot_cap,
              std::int64_t limit_bytes);
    const std::int32_t *ids(std::int32_t band) const { return slots.data + start[band]; }
    std::int32_t size(std::int32_t band) const { return start[band + 1] - start[band]; }
};

}  // namespace vartelon

#endif
