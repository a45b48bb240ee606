// The fast classifier: the prepared outline, exact scanline runs, and the
// y-band index of edges and points.
//
// Every path decides each (point, edge) pair exactly as edge_crosses does;
// the paths differ only in which pairs they skip, and they skip only pairs
// that cannot cross: edges that never cross any ray, edges whose y-span
// misses the point's band, and points no edge spans.  The parity per point
// is therefore the plain rule's.
#include "fast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "slab_thresholds.h"
#include "vartelon.h"

namespace vartelon {
namespace {

// A bound at or left of xc = fl(fl(fl(dx * d) / dy) + x1), d = fl(py - y1),
// for every py in the edge's span, or NaN.  Within the span d lies between 0
// and dy (rounding is monotone and py - y1 lies between 0 and y2 - y1), so
// q = fl(fl(dx * d) / dy) has the sign of dx or is zero, and |q| <= |dx| up
// to rounding.
// - dx > 0: q >= 0, so xc >= x1 exactly, as long as no step can give NaN:
//   finite coordinates, dx and dy rule out inf * 0, inf / inf and inf - inf
//   (an overflowing product only makes q = +inf).
// - dx < 0: with 2^-60 <= |dx|, |dy| <= 2^60 the product cannot overflow and
//   an underflow costs at most 2^-150 / |dy| <= 2^-90 in q, so
//   |q| <= |x2 - x1| (1 + u)^3 + 2^-89 (u = 2^-24) and
//   x1 + q >= x2 - 3.01 u |x2 - x1| - 2^-89.  The bound claimed is
//   x2 - 8 u |x2 - x1|, computed in double and rounded down.  The slack of
//   5 u |x2 - x1| covers the 2^-89 (|x2 - x1| >= 2^-61) and the double
//   arithmetic's error of at most 2^-52 |x2| (x1 != x2 are floats, so
//   |x2 - x1| is at least one float step of x2, more than 2^-24 |x2|).
//   A float px at or below the bound is at or below x1 + q, and rounding
//   keeps it at or below xc.
float sure_left_bound(float x1, float y1, float x2, float y2, float dx, float dy) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2) &&
          std::isfinite(dx) && std::isfinite(dy)))
        return none;
    if (dx > 0) return x1;
    const float small = 0x1p-60f, large = 0x1p60f;
    const float adx = std::fabs(dx), ady = std::fabs(dy);
    if (!(adx >= small && adx <= large && ady >= small && ady <= large)) return none;
    const double span = static_cast<double>(x1) - static_cast<double>(x2);
    const double bound = static_cast<double>(x2) - 8 * 0x1p-24 * span;
    float b = static_cast<float>(bound);
    if (static_cast<double>(b) > bound) b = std::nextafter(b, -std::numeric_limits<float>::infinity());
    return b;
}

}  // namespace

Outline prepare_edges(std::int32_t m, const double *poly, Edge *edges) {
    Outline o{0, std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity(), HUGE_VAL, -HUGE_VAL};
    const double *poly_x = poly;
    const double *poly_y = poly + m;
    float x1 = vertex_coordinate(poly_x[m - 1]);
    float y1 = vertex_coordinate(poly_y[m - 1]);
    for (std::int32_t k = 0; k < m; ++k) {
        const float x2 = vertex_coordinate(poly_x[k]);
        const float y2 = vertex_coordinate(poly_y[k]);
        const bool has_nan = std::isnan(x1) || std::isnan(y1) || std::isnan(x2) ||
                             std::isnan(y2);
        if (!has_nan && y1 != y2) {
            Edge &e = edges[o.count++];
            e.ylo = y2 < y1 ? y2 : y1;
            e.yhi = y1 < y2 ? y2 : y1;
            e.xhi = x1 < x2 ? x2 : x1;
            e.x1 = x1;
            e.y1 = y1;
            e.dx = x2 - x1;
            e.dy = y2 - y1;
            e.sure_left = x1 == x2 ? e.xhi : sure_left_bound(x1, y1, x2, y2, e.dx, e.dy);
            o.ylo_min = std::min(o.ylo_min, e.ylo);
            o.yhi_max = std::max(o.yhi_max, e.yhi);
            for (const float v : {e.ylo, e.yhi}) {
                if (std::isfinite(v)) {
                    o.finite_lo = std::min(o.finite_lo, static_cast<double>(v));
                    o.finite_hi = std::max(o.finite_hi, static_cast<double>(v));
                }
            }
        }
        x1 = x2;
        y1 = y2;
    }
    return o;
}

namespace {

// Owns one array from new (std::nothrow); empty when the allocation failed.
template <class T>
struct Buffer {
    T *data = nullptr;
    explicit Buffer(std::int64_t count) {
        if (count > 0) data = new (std::nothrow) T[static_cast<std::size_t>(count)];
    }
    ~Buffer() { delete[] data; }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    explicit operator bool() const { return data != nullptr; }
    T &operator[](std::int64_t i) const { return data[i]; }
};

// Runs of consecutive points with bitwise-equal y share every edge's
// crossing abscissa.  (+0 and -0 could share a run too, since a zero's sign
// reaches xc only as the sign of a zero xc, which no comparison sees; runs of
// identical bits need no such argument.)
inline std::uint32_t bits_of(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Work (points x live edges) at or above which the band index pays for its
// setup, and the edge count below which the point blocks scanning every edge
// are faster anyway.  Measured with AVX-512 on a circle: the index wins from
// about 1024 points x 128 edges, and on 2^20 points from about 64 edges.
constexpr std::int64_t index_work_threshold = std::int64_t{1} << 17;
constexpr std::int32_t index_min_edges = 64;
// Scanline runs shorter than this go through the point blocks, and below
// this many edges the point blocks do all the work.
constexpr std::int32_t scanline_min_run = 16;
constexpr std::int32_t scanline_min_edges = 8;
// Slab thresholds pay on scattered points once a horizontal line crosses
// this many edges, with enough points to share each slab's sort, and while
// few edges are unbounded (those take the exact test in every slab).
constexpr double slab_min_crossings = 150;
constexpr std::int64_t slab_min_points = 4096;
constexpr std::int32_t slab_max_unbounded = 16;

// No point whose y is NaN, at or below every edge's lower end, or above every
// upper end is spanned by any edge: it is outside without any test.
inline bool unspanned(const Outline &o, float py) {
    return !(py > o.ylo_min && py <= o.yhi_max);
}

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

    Bands(const Outline &o, std::int32_t wanted) {
        if (o.finite_lo < o.finite_hi && wanted > 1) {
            const float s = static_cast<float>(wanted / (o.finite_hi - o.finite_lo));
            if (s > 0 && s < std::numeric_limits<float>::infinity()) {
                count = wanted;
                lo = static_cast<float>(o.finite_lo);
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
struct EdgeIndex {
    Bands bands;
    Buffer<std::int32_t> start;
    Buffer<std::int32_t> slots;

    EdgeIndex(const Edge *edges, const Outline &o, Bands b, std::int64_t slot_count)
        : bands(b), start(std::int64_t{b.count} + 1), slots(slot_count) {
        Buffer<std::int32_t> fill(bands.count);
        if (!start || !slots || !fill) {
            complete = false;
            return;
        }
        std::fill(start.data, start.data + bands.count + 1, 0);
        for (std::int32_t k = 0; k < o.count; ++k) {
            const std::int32_t lo = bands.band_of(edges[k].ylo);
            const std::int32_t hi = bands.band_of(edges[k].yhi);
            for (std::int32_t band = lo; band <= hi; ++band) ++start[band + 1];
        }
        for (std::int32_t band = 0; band < bands.count; ++band) start[band + 1] += start[band];
        std::copy(start.data, start.data + bands.count, fill.data);
        for (std::int32_t k = 0; k < o.count; ++k) {
            const std::int32_t lo = bands.band_of(edges[k].ylo);
            const std::int32_t hi = bands.band_of(edges[k].yhi);
            for (std::int32_t band = lo; band <= hi; ++band) slots[fill[band]++] = k;
        }
    }
    bool complete = true;
    const std::int32_t *ids(std::int32_t band) const { return slots.data + start[band]; }
    std::int32_t size(std::int32_t band) const { return start[band + 1] - start[band]; }
};

// Slots needed to list every edge in each band its span touches.
std::int64_t slots_needed(const Edge *edges, const Outline &o, const Bands &bands) {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < o.count; ++k)
        total += bands.band_of(edges[k].yhi) - bands.band_of(edges[k].ylo) + 1;
    return total;
}

// Classifies one run of points x[0 .. len-1] sharing the y value py: each
// spanning edge's test reduces to px <= t, with t = xhi for a vertical edge
// and t = min(xhi, xc) otherwise (an edge whose xc is NaN never crosses).
// The thresholds are sorted once; a point's crossing count is the number of
// thresholds at or right of it.
void classify_run(const float *x, float py, std::int32_t len, const Edge *edges,
                  const std::int32_t *ids, std::int32_t ne, float *thresholds,
                  std::int8_t *out) {
    std::int32_t k = 0;
    for (std::int32_t c = 0; c < ne; ++c) {
        const Edge &e = edges[ids != nullptr ? ids[c] : c];
        if (!spans(e, py)) continue;
        if (e.dx == 0 || std::isnan(e.dx)) {  // x1 == x2, finite or infinite
            thresholds[k++] = e.xhi;
            continue;
        }
        const float xc = e.dx * (py - e.y1) / e.dy + e.x1;
        if (std::isnan(xc)) continue;
        thresholds[k++] = e.xhi < xc ? e.xhi : xc;
    }
    std::sort(thresholds, thresholds + k);

    bool ascending = !std::isnan(x[0]);
    {
        // 64 neighbour pairs at a time, in code the compiler turns into
        // vector compares, stopping at the first pair out of order (or with
        // a NaN, which no ordered comparison passes).
        constexpr std::int32_t piece = 64;
        std::int32_t i = 0;
        for (; ascending && len - 1 - i >= piece; i += piece) {
            std::uint32_t out_of_order = 0;
            for (std::int32_t j = 0; j < piece; ++j)
                out_of_order |= static_cast<std::uint32_t>(!(x[i + j] <= x[i + j + 1]));
            ascending = out_of_order == 0;
        }
        for (; ascending && i + 1 < len; ++i) ascending = x[i] <= x[i + 1];
    }
    if (ascending && k >= len / 8) {
        // A grid row crossing many edges: one merge of points and thresholds;
        // before point i come the thresholds left of it.
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < len; ++i) {
            while (j < k && thresholds[j] < x[i]) ++j;
            out[i] = static_cast<std::int8_t>((k - j) & 1);
        }
        return;
    }
    if (ascending) {
        // A grid row crossing few edges: the parity is constant between
        // consecutive thresholds, so the row is filled segment by segment.
        std::int32_t from = 0;
        for (std::int32_t j = 0; j <= k && from < len; ++j) {
            const std::int32_t to =
                j == k ? len
                       : static_cast<std::int32_t>(
                             std::upper_bound(x + from, x + len, thresholds[j]) - x);
            std::memset(out + from, (k - j) & 1, static_cast<std::size_t>(to - from));
            from = to;
        }
        return;
    }
    for (std::int32_t i = 0; i < len; ++i) {
        const float px = x[i];
        if (std::isnan(px)) {
            out[i] = 0;
            continue;
        }
        const auto left = std::lower_bound(thresholds, thresholds + k, px) - thresholds;
        out[i] = static_cast<std::int8_t>((k - left) & 1);
    }
}

// Points classified through the band index, a chunk at a time: a chunk's
// points are sorted by band (a counting sort), each band's points are
// classified against that band's edges, and the results are scattered back
// to the mask.  A chunk holds about 32 points per band, so lanes
// share their band and most edges are rejected for a whole vector at once,
// while the sort and the scatter stay within a cache-sized piece.
class BandedChunks {
  public:
    BandedChunks(const EdgeIndex &index, const Outline &o, const Edge *edges,
                 classify_points_fn classify_points, const float *x, const float *y,
                 std::int8_t *mask, std::int64_t points)
        : index_(index), o_(o), edges_(edges), classify_points_(classify_points), x_(x),
          y_(y), mask_(mask),
          capacity_(static_cast<std::int32_t>(std::min<std::int64_t>(
              points, std::max<std::int64_t>(std::int64_t{32} * index.bands.count, 4096)))),
          first_(4 * (std::int64_t{index.bands.count} + 2)), band_(capacity_), where_(capacity_),
          order_(capacity_), bx_(capacity_), by_(capacity_), out_(capacity_) {}

    bool ready() const { return first_ && band_ && where_ && order_ && bx_ && by_ && out_; }

    // Adds the points from .. to-1.  A point no edge spans goes to an extra
    // band past the last, which is never classified: its result is 0.
    void add(std::int32_t from, std::int32_t to) {
        while (from < to) {
            const std::int32_t take = std::min(to - from, capacity_ - filled_);
            const Bands bands = index_.bands;
            const float ylo_min = o_.ylo_min, yhi_max = o_.yhi_max;
            const float *const y = y_ + from;
            std::int32_t *const band = band_.data + filled_;
            std::int32_t *const where = where_.data + filled_;
            // Written without branches, whether a point is spanned being as
            // unpredictable as the points are, and in fixed-length pieces
            // the compiler turns into vector code.  (A NaN py is unspanned,
            // and band_of's first clamp turns its NaN t into 0.)
            auto code = [&](std::int32_t j) {
                const float py = y[j];
                const std::int32_t spanned = (py > ylo_min) & (py <= yhi_max);
                const std::int32_t b = bands.band_of(py);
                band[j] = b + ((bands.count - b) & (spanned - 1));
            };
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

    void flush() {
        const std::int32_t filled = filled_, bands = index_.bands.count;
        std::int32_t *const first = first_.data;
        const std::int32_t *const band = band_.data;
        const std::int32_t *const where = where_.data;
        std::int32_t *const order = order_.data;
        float *const bx = bx_.data;
        float *const by = by_.data;
        std::int8_t *const out = out_.data;
        // Counted in four interleaved tallies, so that points of one band
        // in a row do not wait on each other's increments.
        const std::int32_t stride = bands + 2;
        std::fill(first, first + 4 * stride, 0);
        std::int32_t j = 0;
        for (; filled - j >= 4; j += 4)
            for (std::int32_t t = 0; t < 4; ++t) ++first[t * stride + band[j + t] + 1];
        for (; j < filled; ++j) ++first[band[j] + 1];
        for (std::int32_t b = 0; b <= bands; ++b)
            first[b + 1] += first[b] + first[stride + b + 1] + first[2 * stride + b + 1] +
                            first[3 * stride + b + 1];
        for (std::int32_t j = 0; j < filled; ++j) {
            const std::int32_t i = where[j], slot = first[band[j]]++;
            order[slot] = i;
            bx[slot] = x_[i];
            by[slot] = y_[i];
        }
        // first[b] now holds the end of band b, where band b+1 starts.
        std::int32_t start = 0;
        for (std::int32_t b = 0; b < bands; ++b) {
            const std::int32_t end = first[b];
            if (end > start)
                classify_points_(bx + start, by + start, end - start, edges_, index_.ids(b),
                                 index_.size(b), out + start);
            start = end;
        }
        for (std::int32_t j = start; j < filled; ++j) out[j] = 0;  // the unspanned
        for (std::int32_t j = 0; j < filled; ++j) mask_[order[j]] = out[j];
        filled_ = 0;
    }

  private:
    const EdgeIndex &index_;
    const Outline &o_;
    const Edge *edges_;
    classify_points_fn classify_points_;
    const float *x_, *y_;
    std::int8_t *mask_;
    std::int32_t capacity_;
    std::int32_t filled_ = 0;
    Buffer<std::int32_t> first_, band_, where_, order_;
    Buffer<float> bx_, by_;
    Buffer<std::int8_t> out_;
};

struct Run {
    std::int32_t start, len;
};

class Classifier {
  public:
    Classifier(std::int32_t count, const float *x, const float *y, const Edge *edges,
               const Outline &o, const FastOptions &options)
        : count_(count), x_(x), y_(y), edges_(edges), o_(o), options_(options),
          variant_(options.variant != nullptr ? *options.variant : dispatched_variant()) {}

    void run(std::int8_t *mask) {
        // Runs of at least min_run points, found in one pass; with few edges
        // the point blocks beat the scanline's extra passes over the points.
        const bool scanline = options_.scanline == Use::always ||
                              (options_.scanline == Use::automatic &&
                               o_.count >= scanline_min_edges);
        const std::int32_t min_run = options_.scanline == Use::always ? 1 : scanline_min_run;
        Buffer<Run> runs(scanline ? count_ / min_run + 1 : 0);
        std::int64_t run_count = 0, in_runs = 0;
        if (runs) collect_runs(min_run, runs.data, run_count, in_runs);
        const bool slabs = use_slabs(count_ - in_runs);
        // Lookups per band: a run looks its band up once, while a band's
        // points in a chunk should fill a vector or more.
        if (!slabs || run_count > 0) build_index(in_runs == count_ ? run_count : count_ / 16);

        Buffer<float> thresholds(run_count > 0 ? o_.count : 0);
        if (run_count > 0 && thresholds) {
            for (std::int64_t r = 0; r < run_count; ++r) scan(runs[r], thresholds.data, mask);
        } else {
            run_count = 0;
            in_runs = 0;
        }
        // The points outside long runs: the segments between them.
        const std::int64_t rest = count_ - in_runs;
        if (rest == 0) return;
        if (slabs) {
            if (classify_slabbed(runs.data, run_count, rest, mask)) return;
            // Not enough memory for the slabs: the band index, if it fits.
            if (index_ == nullptr) build_index(count_ / 16);
        }
        if (use_index_for_points(rest) && classify_banded(runs.data, run_count, rest, mask))
            return;
        std::int32_t from = 0;
        for (std::int64_t r = 0; r <= run_count; ++r) {
            const std::int32_t to = r < run_count ? runs[r].start : count_;
            if (to > from)
                variant_.classify_points(x_ + from, y_ + from, to - from, edges_, nullptr,
                                         o_.count, mask + from);
            if (r < run_count) from = runs[r].start + runs[r].len;
        }
    }

  private:
    // The end of the run of y values with the bits of y[i], from i.
    std::int32_t run_end(std::int32_t i) const {
        const std::uint32_t b = bits_of(y_[i]);
        std::int32_t j = i + 1;
        // 64 at a time while all match (vector compares), then eight, then
        // one at a time.
        while (count_ - j >= 64) {
            std::uint32_t differ = 0;
            for (int k = 0; k < 64; ++k) differ |= bits_of(y_[j + k]) ^ b;
            if (differ != 0) break;
            j += 64;
        }
        while (count_ - j >= 8) {
            std::uint32_t differ = 0;
            for (int k = 0; k < 8; ++k) differ |= bits_of(y_[j + k]) ^ b;
            if (differ != 0) break;
            j += 8;
        }
        while (j < count_ && bits_of(y_[j]) == b) ++j;
        return j;
    }
    // i is always the start of a run.  When none of the 64 pairs of
    // neighbours from i on share their bits, the 64 points from i are runs of
    // one and i + 64 starts a run: skipped in one step, in code the compiler
    // turns into vector compares.
    void collect_runs(std::int32_t min_run, Run *out, std::int64_t &runs,
                      std::int64_t &points) const {
        constexpr std::int32_t skip = 64;
        for (std::int32_t i = 0; i < count_;) {
            while (count_ - i > skip) {
                std::uint32_t same = 0;
                for (std::int32_t k = 0; k < skip; ++k)
                    same |= static_cast<std::uint32_t>(bits_of(y_[i + k]) == bits_of(y_[i + k + 1]));
                if (same != 0) break;
                i += skip;
            }
            const std::int32_t j = run_end(i);
            if (j - i >= min_run) {
                out[runs++] = Run{i, j - i};
                points += j - i;
            }
            i = j;
        }
    }

    // At most `lookups` bands, halved until the slots fit the cap (4 (n + m)
    // unless set); no index when one band is all that fits, unless forced.
    void build_index(std::int64_t lookups) {
        if (options_.index == Use::never || o_.count < 2) return;
        const bool forced = options_.index == Use::always;
        if (!forced && (o_.count < index_min_edges ||
                        std::int64_t{count_} * o_.count < index_work_threshold))
            return;
        // About four edges per band on an outline that runs up and down once
        // (a band then holds the few edges crossing it plus some slack),
        // fewer bands when there are few points or runs to look up.
        std::int64_t wanted =
            std::min<std::int64_t>(o_.count / 4, std::max<std::int64_t>(lookups, 1));
        if (forced) wanted = std::max<std::int64_t>(wanted, std::min<std::int32_t>(o_.count, 8));
        wanted = std::min<std::int64_t>(wanted, std::int64_t{1} << 20);
        // Slot positions are 32-bit.
        const std::int64_t cap = std::min<std::int64_t>(
            options_.slot_cap >= 0 ? options_.slot_cap : 4 * (std::int64_t{count_} + o_.count),
            std::numeric_limits<std::int32_t>::max());
        Bands bands(o_, static_cast<std::int32_t>(wanted));
        std::int64_t slots = slots_needed(edges_, o_, bands);
        while (slots > cap && bands.count > 1) {
            bands = Bands(o_, bands.count / 2);
            slots = slots_needed(edges_, o_, bands);
        }
        if (bands.count == 1 && !forced) return;
        index_ = new (std::nothrow) EdgeIndex(edges_, o_, bands, slots);
        if (index_ != nullptr && !index_->complete) {
            delete index_;
            index_ = nullptr;
        }
    }

    bool use_slabs(std::int64_t rest) const {
        if (options_.slabs == Use::never || rest == 0) return false;
        if (options_.slabs == Use::always) return true;
        return rest >= slab_min_points && mean_crossings(edges_, o_) >= slab_min_crossings &&
               unbounded_edges(edges_, o_) <= slab_max_unbounded;
    }

    // The points outside the runs through the slab thresholds.
    bool classify_slabbed(const Run *runs, std::int64_t run_count, std::int64_t rest,
                          std::int8_t *mask) const {
        Buffer<std::int32_t> ids(run_count > 0 ? rest : 0);
        if (run_count > 0) {
            if (!ids) return false;
            std::int64_t k = 0;
            std::int32_t from = 0;
            for (std::int64_t r = 0; r <= run_count; ++r) {
                const std::int32_t to = r < run_count ? runs[r].start : count_;
                for (std::int32_t i = from; i < to; ++i) ids[k++] = i;
                if (r < run_count) from = runs[r].start + runs[r].len;
            }
        }
        return classify_slabs(edges_, o_, x_, y_, ids.data, static_cast<std::int32_t>(rest), mask,
                              variant_.classify_points, options_.slot_cap);
    }

    bool use_index_for_points(std::int64_t rest) const {
        if (index_ == nullptr) return false;
        return options_.index == Use::always || rest * o_.count >= index_work_threshold;
    }

    void scan(const Run &r, float *thresholds, std::int8_t *mask) const {
        const float py = y_[r.start];
        std::int8_t *out = mask + r.start;
        if (unspanned(o_, py)) {
            std::memset(out, 0, static_cast<std::size_t>(r.len));
        } else if (index_ != nullptr) {
            const std::int32_t band = index_->bands.band_of(py);
            classify_run(x_ + r.start, py, r.len, edges_, index_->ids(band), index_->size(band),
                         thresholds, out);
        } else {
            classify_run(x_ + r.start, py, r.len, edges_, nullptr, o_.count, thresholds, out);
        }
    }

    // The points outside the runs through the band index.
    bool classify_banded(const Run *runs, std::int64_t run_count, std::int64_t rest,
                         std::int8_t *mask) const {
        BandedChunks chunks(*index_, o_, edges_, variant_.classify_points, x_, y_, mask, rest);
        if (!chunks.ready()) return false;
        std::int32_t from = 0;
        for (std::int64_t r = 0; r <= run_count; ++r) {
            const std::int32_t to = r < run_count ? runs[r].start : count_;
            chunks.add(from, to);
            if (r < run_count) from = runs[r].start + runs[r].len;
        }
        chunks.flush();
        return true;
    }

  public:
    ~Classifier() { delete index_; }
    Classifier(const Classifier &) = delete;
    Classifier &operator=(const Classifier &) = delete;

  private:
    std::int32_t count_;
    const float *x_, *y_;
    const Edge *edges_;
    const Outline &o_;
    const FastOptions &options_;
    const Variant &variant_;
    EdgeIndex *index_ = nullptr;
};

}  // namespace

void classify_fast(std::int32_t n, const float *x, const float *y, std::int32_t m,
                   const double *poly, std::int8_t *mask, const FastOptions &options) {
    if (n <= 0) return;
    const std::int32_t count = n < mask_capacity ? n : mask_capacity;
    if (m <= 0) {
        std::memset(mask, 0, static_cast<std::size_t>(count));
        return;
    }
    // The only allocation proportional to m; without it the plain rule,
    // which needs none, does the work.
    Buffer<Edge> edges(m);
    if (!edges) {
        classify_reference(n, x, y, m, poly, mask);
        return;
    }
    const Outline outline = prepare_edges(m, poly, edges.data);
    if (outline.count == 0) {
        std::memset(mask, 0, static_cast<std::size_t>(count));
        return;
    }
    Classifier(count, x, y, edges.data, outline, options).run(mask);
}

}  // namespace vartelon
