// The chunks of the band index path: counting sort by band, the point
// blocks per band, scatter back.
#include "banded_chunks.h"

#include <algorithm>

namespace vartelon {
namespace {

// A point's band, or an extra band past the last for a point no edge spans
// (its result is 0 and it is never classified).  Written without branches,
// whether a point is spanned being as unpredictable as the points are.  (A
// NaN py is unspanned, and band_of's first clamp turns its NaN t into 0.)
struct BandCode {
    Bands bands;
    float ylo_min, yhi_max;
    std::int32_t operator()(float py) const {
        const std::int32_t spanned = (py > ylo_min) & (py <= yhi_max);
        const std::int32_t b = bands.band_of(py);
        return b + ((bands.count - b) & (spanned - 1));
    }
};

}  // namespace

BandedChunks::BandedChunks(const EdgeIndex &index, const Outline &o, const Edge *edges,
                           classify_points_fn classify_points, classify_points_fn classify_dense,
                           std::int64_t dense_most, const float *x, const float *y,
                           std::int8_t *mask, std::int32_t capacity, std::int64_t limit_bytes)
    : index_(index), o_(o), edges_(edges), classify_points_(classify_points),
      classify_dense_(classify_dense), dense_most_(dense_most), x_(x), y_(y), mask_(mask),
      capacity_(capacity), first_(4 * (std::int64_t{index.bands.count} + 2), limit_bytes),
      band_(capacity_, limit_bytes), where_(capacity_, limit_bytes),
      order_(capacity_, limit_bytes), cx_(capacity_, limit_bytes), cy_(capacity_, limit_bytes),
      bx_(capacity_, limit_bytes), by_(capacity_, limit_bytes), out_(capacity_, limit_bytes) {}

bool BandedChunks::ready() const {
    return first_ && band_ && where_ && order_ && cx_ && cy_ && bx_ && by_ && out_;
}

// Adds the points from .. to-1.
void BandedChunks::add(std::int32_t from, std::int32_t to) {
    while (from < to) {
        const std::int32_t take = std::min(to - from, capacity_ - filled_);
        const BandCode band_code{index_.bands, o_.ylo_min, o_.yhi_max};
        const float *const y = y_ + from;
        std::int32_t *const band = band_.data + filled_;
        std::int32_t *const where = where_.data + filled_;
        std::copy(x_ + from, x_ + from + take, cx_.data + filled_);
        std::copy(y, y + take, cy_.data + filled_);
        // In fixed-length pieces the compiler turns into vector code.
        auto code = [&](std::int32_t j) { band[j] = band_code(y[j]); };
        constexpr std::int32_t piece = 64;
        std::int32_t j = 0;
        for (; take - j >= piece; j += piece)
            for (std::int32_t k = 0; k < piece; ++k) code(j + k);
        for (; j < take; ++j) code(j);
        for (j = 0; take - j >= piece; j += piece)
            for (std::int32_t k = 0; k < piece; ++k) where[j + k] = from + j + k;
        for (; j < take; ++j) where[j] = from + j;
        from += take;
        filled_ += take;
        if (filled_ == capacity_) flush();
    }
}

void BandedChunks::add_listed(const std::int32_t *ids, const float *x, const float *y,
                              std::int32_t count) {
    while (count > 0) {
        const std::int32_t take = std::min(count, capacity_ - filled_);
        std::int32_t *const band = band_.data + filled_;
        std::int32_t *const where = where_.data + filled_;
        const BandCode band_code{index_.bands, o_.ylo_min, o_.yhi_max};
        for (std::int32_t j = 0; j < take; ++j) band[j] = band_code(y[j]);
        std::copy(ids, ids + take, where);
        std::copy(x, x + take, cx_.data + filled_);
        std::copy(y, y + take, cy_.data + filled_);
        ids += take;
        x += take;
        y += take;
        count -= take;
        filled_ += take;
        if (filled_ == capacity_) flush();
    }
}

void BandedChunks::flush() {
    const std::int32_t filled = filled_, bands = index_.bands.count;
    // Band b lists the edges slots[band_start[b] .. band_start[b+1]-1].
    const std::int32_t *const band_start = index_.start.data, *const slots = index_.slots.data;
    std::int32_t *const first = first_.data;
    const std::int32_t *const band = band_.data;
    const std::int32_t *const where = where_.data;
    std::int32_t *const order = order_.data;
    float *const bx = bx_.data;
    float *const by = by_.data;
    std::int8_t *const out = out_.data;
    // Locals, so that the byte stores below (which may alias anything) do
    // not make the compiler reload the members at every point.
    const float *const xs = cx_.data, *const ys = cy_.data;
    std::int8_t *const mask = mask_;
    // Counted in four interleaved tallies, so that points of one band
    // in a row do not wait on each other's increments.
    const std::int32_t stride = bands + 2;
    std::fill(first, first + 4 * stride, 0);
    std::int32_t counted = 0;
    for (; filled - counted >= 4; counted += 4)
        for (std::int32_t t = 0; t < 4; ++t) ++first[t * stride + band[counted + t] + 1];
    for (; counted < filled; ++counted) ++first[band[counted] + 1];
    for (std::int32_t b = 0; b <= bands; ++b)
        first[b + 1] += first[b] + first[stride + b + 1] + first[2 * stride + b + 1] +
                        first[3 * stride + b + 1];
    for (std::int32_t j = 0; j < filled; ++j) {
        const std::int32_t slot = first[band[j]]++;
        order[slot] = where[j];
        bx[slot] = xs[j];
        by[slot] = ys[j];
    }
    // first[b] now holds the end of band b, where band b+1 starts.
    std::int32_t start = 0;
    for (std::int32_t b = 0; b < bands; ++b) {
        const std::int32_t end = first[b];
        if (end > start) {
            const std::int32_t size = band_start[b + 1] - band_start[b];
            (size <= dense_most_ ? classify_dense_ : classify_points_)(
                bx + start, by + start, end - start, edges_, slots + band_start[b], size, out + start);
        }
        start = end;
    }
    for (std::int32_t j = start; j < filled; ++j) out[j] = 0;  // the unspanned
    for (std::int32_t j = 0; j < filled; ++j) mask[order[j]] = out[j];
    filled_ = 0;
}

}  // namespace vartelon
