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

#include "vartelon.h"

namespace vartelon {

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
            e.vertical = x1 == x2;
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

// Work at or above which the band index pays for its setup (points x live
// edges), and the edge count below which scanning every edge is cheaper.
constexpr std::int64_t index_work_threshold = std::int64_t{1} << 23;
constexpr std::int32_t index_min_edges = 48;
// Scanline runs shorter than this go through the point blocks.
constexpr std::int32_t scanline_min_run = 16;

// No point whose y is NaN, at or below every edge's lower end, or above every
// upper end is spanned by any edge: it is outside without any test.
inline bool unspanned(const Outline &o, float py) {
    return !(py > o.ylo_min && py <= o.yhi_max);
}

// Bands of equal height over the finite y range of the edges.  band_of is
// non-decreasing over all floats (-inf and everything up to the range's
// bottom fall in band 0, +inf and everything from its top in the last), so a
// point in an edge's span (ylo, yhi] lies in a band between band_of(ylo) and
// band_of(yhi): listing the edge in those bands never loses a crossing.
struct Bands {
    std::int32_t count = 1;
    double lo = 0, hi = 0, scale = 0;

    Bands(const Outline &o, std::int32_t wanted) {
        if (o.finite_lo < o.finite_hi && wanted > 1) {
            count = wanted;
            lo = o.finite_lo;
            hi = o.finite_hi;
            scale = count / (hi - lo);
        }
    }
    std::int32_t band_of(float v) const {
        const double d = v;
        if (!(d > lo)) return 0;
        if (!(d < hi)) return count - 1;
        const auto b = static_cast<std::int32_t>((d - lo) * scale);
        return b < count ? b : count - 1;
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
        if (e.vertical) {
            thresholds[k++] = e.xhi;
            continue;
        }
        const float xc = e.dx * (py - e.y1) / e.dy + e.x1;
        if (std::isnan(xc)) continue;
        thresholds[k++] = e.xhi < xc ? e.xhi : xc;
    }
    std::sort(thresholds, thresholds + k);

    bool ascending = !std::isnan(x[0]);
    for (std::int32_t i = 0; i + 1 < len; ++i) ascending &= x[i] <= x[i + 1];
    if (ascending) {
        // A grid row: the parity is constant between consecutive thresholds,
        // so the row is filled segment by segment.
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
        const std::int32_t min_run = options_.scanline == Use::always ? 1 : scanline_min_run;
        std::int64_t run_count = 0, in_runs = 0;
        if (options_.scanline != Use::never) count_runs(min_run, run_count, in_runs);
        build_index(in_runs == count_ ? run_count : count_);

        Buffer<Run> runs(run_count);
        Buffer<float> thresholds(run_count > 0 ? o_.count : 0);
        if (run_count > 0 && runs && thresholds) {
            collect_runs(min_run, runs.data);
            for (std::int64_t r = 0; r < run_count; ++r) scan(runs[r], thresholds.data, mask);
        } else {
            run_count = 0;
            in_runs = 0;
        }
        // The points outside long runs: the segments between them.
        const std::int64_t rest = count_ - in_runs;
        if (rest == 0) return;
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
    template <class F>
    void for_each_run(std::int32_t min_run, F f) const {
        for (std::int32_t i = 0; i < count_;) {
            const std::uint32_t b = bits_of(y_[i]);
            std::int32_t j = i + 1;
            while (j < count_ && bits_of(y_[j]) == b) ++j;
            if (j - i >= min_run) f(Run{i, j - i});
            i = j;
        }
    }
    void count_runs(std::int32_t min_run, std::int64_t &runs, std::int64_t &points) const {
        for_each_run(min_run, [&](Run r) {
            ++runs;
            points += r.len;
        });
    }
    void collect_runs(std::int32_t min_run, Run *out) const {
        std::int64_t k = 0;
        for_each_run(min_run, [&](Run r) { out[k++] = r; });
    }

    // Bands for `lookups` point groups (points, or runs when only runs are
    // left), halved until the slots fit the cap; no index when one band is
    // all that fits, unless it is forced.
    void build_index(std::int64_t lookups) {
        if (options_.index == Use::never || o_.count < 2) return;
        const bool forced = options_.index == Use::always;
        if (!forced && (o_.count < index_min_edges ||
                        std::int64_t{count_} * o_.count < index_work_threshold))
            return;
        std::int64_t wanted = std::min<std::int64_t>(o_.count, std::max<std::int64_t>(lookups / 16, 1));
        if (forced) wanted = std::max<std::int64_t>(wanted, std::min<std::int32_t>(o_.count, 8));
        wanted = std::min<std::int64_t>(wanted, std::int64_t{1} << 20);
        const std::int64_t cap =
            options_.slot_cap >= 0 ? options_.slot_cap : 4 * (std::int64_t{count_} + o_.count);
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

    // The points outside the runs, sorted by band (a counting sort, stable),
    // classified band by band against that band's edges, and scattered back.
    bool classify_banded(const Run *runs, std::int64_t run_count, std::int64_t rest,
                         std::int8_t *mask) const {
        const Bands &bands = index_->bands;
        Buffer<std::int32_t> first(std::int64_t{bands.count} + 1);
        Buffer<std::int32_t> order(rest);
        Buffer<float> bx(rest), by(rest);
        Buffer<std::int8_t> out(rest);
        if (!first || !order || !bx || !by || !out) return false;
        auto for_each_point = [&](auto f) {
            std::int32_t from = 0;
            for (std::int64_t r = 0; r <= run_count; ++r) {
                const std::int32_t to = r < run_count ? runs[r].start : count_;
                for (std::int32_t i = from; i < to; ++i) f(i);
                if (r < run_count) from = runs[r].start + runs[r].len;
            }
        };
        std::fill(first.data, first.data + bands.count + 1, 0);
        for_each_point([&](std::int32_t i) {
            if (unspanned(o_, y_[i]))
                mask[i] = 0;
            else
                ++first[bands.band_of(y_[i]) + 1];
        });
        for (std::int32_t b = 0; b < bands.count; ++b) first[b + 1] += first[b];
        const std::int32_t placed = first[bands.count];
        for_each_point([&](std::int32_t i) {
            if (unspanned(o_, y_[i])) return;
            const std::int32_t slot = first[bands.band_of(y_[i])]++;
            order[slot] = i;
            bx[slot] = x_[i];
            by[slot] = y_[i];
        });
        // first[b] now holds the end of band b, which is where band b+1 starts.
        std::int32_t from = 0;
        for (std::int32_t b = 0; b < bands.count; ++b) {
            const std::int32_t to = first[b];
            if (to > from)
                variant_.classify_points(bx.data + from, by.data + from, to - from, edges_,
                                         index_->ids(b), index_->size(b), out.data + from);
            from = to;
        }
        for (std::int32_t j = 0; j < placed; ++j) mask[order[j]] = out[j];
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
