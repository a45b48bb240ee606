// The choice of path per call: scanline runs for long runs of equal y, the
// band index for large work, the point blocks over every edge otherwise.
// Where an allocation fails, the next cheaper path that fits runs instead:
// fewer bands or smaller chunks for the index, and without room for the edge
// table the point blocks over the edges in pieces on the stack.
//
// Every path decides each (point, edge) pair exactly as edge_crosses does;
// the paths differ only in which pairs they skip, and they skip only pairs
// that cannot cross: edges that never cross any ray, edges whose y-span
// misses the point's band, and points no edge spans.  The parity per point
// is therefore the plain rule's.
#include "path_choice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "band_index.h"
#include "banded_chunks.h"
#include "buffer.h"
#include "edge_pieces.h"
#include "edge_table.h"
#include "scanline_runs.h"
#include "slab_thresholds.h"
#include "vartelon.h"

namespace vartelon {
namespace {

// Work (points x live edges) at or above which the band index pays for its
// setup, and the edge count below which the point blocks scanning every edge
// are faster anyway.  Measured with AVX-512 on a circle: the index wins from
// about 1024 points x 128 edges.  On 2^20 uniform points with AVX2, circles
// and stars, the index was level with the blocks at 24-28 edges, 0.74x their
// time at 32 and 0.52x at 48.
constexpr std::int64_t index_work_threshold = std::int64_t{1} << 17;
constexpr std::int32_t index_min_edges = 32;
// Scanline runs shorter than this go through the point blocks.  Below this
// many edges the runs are looked for only where samples of the points show
// neighbours sharing y: against so few edges the search would cost more than
// the point blocks save on points without runs.
constexpr std::int32_t scanline_min_run = 16;
constexpr std::int32_t scanline_min_edges = 8;
// Slab thresholds pay on scattered points once a horizontal line crosses
// this many edges, with enough points to share each slab's sort, and while
// few edges are unbounded (those take the exact test in every slab).
constexpr double slab_min_crossings = 150;
constexpr std::int64_t slab_min_points = 4096;
constexpr std::int32_t slab_max_unbounded = 16;

// Whether any of 64 neighbour pairs at four places in y share their y.
bool sampled_runs(const float *y, std::int32_t count) {
    constexpr std::int32_t window = 64;
    if (count <= window) return true;
    for (std::int32_t q = 0; q < 4; ++q) {
        const std::int32_t from = static_cast<std::int32_t>(std::int64_t{count - window - 1} * q / 3);
        for (std::int32_t k = from; k < from + window; ++k)
            if (y[k] == y[k + 1]) return true;
    }
    return false;
}

// No point whose y is NaN, at or below every edge's lower end, or above every
// upper end is spanned by any edge: it is outside without any test.
inline bool unspanned(const Outline &o, float py) {
    return !(py > o.ylo_min && py <= o.yhi_max);
}

class Classifier {
  public:
    Classifier(std::int32_t count, const float *x, const float *y, Edge *edges,
               const Outline &o, const FastOptions &options, const SimdWidth &width)
        : count_(count), x_(x), y_(y), edges_(edges), o_(o), options_(options), width_(width),
          limit_(options.allocation_limit) {}

    void run(std::int8_t *mask) {
        // Runs of at least min_run points, found in one pass.
        const bool scanline = options_.scanline == Use::always ||
                              (options_.scanline == Use::automatic &&
                               (o_.count >= scanline_min_edges || sampled_runs(y_, count_)));
        const std::int32_t min_run = options_.scanline == Use::always ? 1 : scanline_min_run;
        Buffer<Run> runs(scanline ? count_ / min_run + 1 : 0, limit_);
        std::int64_t run_count = 0, in_runs = 0;
        if (runs) run_count = find_runs(y_, count_, min_run, runs.data, in_runs);
        const bool slabs = use_slabs(count_ - in_runs);
        // Lookups per band: a run looks its band up once, while a band's
        // points in a chunk should fill a vector or more.
        if (!slabs || run_count > 0) build_index(in_runs == count_ ? run_count : count_ / 16);

        // A run meets the edges of its band, or all of them without an index.
        Buffer<float> thresholds(run_count > 0 ? most_edges_per_run() : 0, limit_);
        if (run_count > 0 && thresholds) {
            note(path_scanline);
            for (std::int64_t r = 0; r < run_count; ++r) scan(runs[r], thresholds.data, mask);
        } else {
            run_count = 0;
            in_runs = 0;
        }
        // The points outside long runs: the segments between them.
        const std::int64_t rest = count_ - in_runs;
        if (rest == 0) return;
        add_bounds();
        if (slabs) {
            if (classify_slabbed(runs.data, run_count, rest, mask)) return;
            // Not enough memory for the slabs: the band index, if it fits.
            if (index_ == nullptr) build_index(count_ / 16);
        }
        if (use_index_for_points(rest) && classify_banded(runs.data, run_count, rest, mask))
            return;
        note(path_blocks);
        std::int32_t from = 0;
        for (std::int64_t r = 0; r <= run_count; ++r) {
            const std::int32_t to = r < run_count ? runs[r].start : count_;
            if (to > from)
                width_.classify_points(x_ + from, y_ + from, to - from, edges_, nullptr,
                                       o_.count, mask + from);
            if (r < run_count) from = runs[r].start + runs[r].len;
        }
    }

    ~Classifier() { delete index_; }
    Classifier(const Classifier &) = delete;
    Classifier &operator=(const Classifier &) = delete;

  private:
    // The sure-left bounds and side margins, formed once the point blocks
    // are to run (the table leaves them unclaimed until then).
    void add_bounds() {
        add_block_bounds(edges_, o_.count);
        if (options_.margin_shift > 0)
            for (std::int32_t k = 0; k < o_.count; ++k)
                edges_[k].margin = std::ldexp(edges_[k].margin, -options_.margin_shift);
    }

    void note(unsigned path) const {
        if (options_.paths_taken != nullptr) *options_.paths_taken |= path;
    }

    // At most `lookups` bands, halved until the slots fit the cap (4 (n + m)
    // unless set) and the index fits in memory; no index when one band is
    // all that fits, unless forced.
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
        for (;;) {
            if (bands.count == 1 && !forced) return;
            // A single band lists every edge once, whatever the cap.
            const std::int64_t band_cap =
                bands.count == 1 ? std::numeric_limits<std::int32_t>::max() : cap;
            index_ = new (std::nothrow) EdgeIndex(edges_, o_, bands, band_cap, limit_);
            if (index_ != nullptr && index_->complete) return;
            delete index_;
            index_ = nullptr;
            if (bands.count == 1) return;
            // Over the cap or out of memory: fewer bands need fewer slots.
            bands = Bands(o_, bands.count / 2);
        }
    }

    std::int32_t most_edges_per_run() const {
        if (index_ == nullptr) return o_.count;
        std::int32_t most = 0;
        for (std::int32_t b = 0; b < index_->bands.count; ++b)
            most = std::max(most, index_->size(b));
        return most;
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
        Buffer<std::int32_t> ids(run_count > 0 ? rest : 0, limit_);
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
        if (!classify_slabs(edges_, o_, x_, y_, ids.data, static_cast<std::int32_t>(rest), mask,
                            width_, options_.slot_cap, limit_))
            return false;
        note(path_slabs);
        return true;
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

    // The points outside the runs through the band index, in chunks of the
    // preferred size or, when that does not fit in memory, smaller ones.
    bool classify_banded(const Run *runs, std::int64_t run_count, std::int64_t rest,
                         std::int8_t *mask) const {
        std::int64_t capacity = std::min<std::int64_t>(
            rest, std::max<std::int64_t>(std::int64_t{32} * index_->bands.count, 4096));
        for (;;) {
            BandedChunks chunks(*index_, o_, edges_, width_.classify_points, x_, y_, mask,
                                static_cast<std::int32_t>(capacity), limit_);
            if (chunks.ready()) {
                note(path_index);
                std::int32_t from = 0;
                for (std::int64_t r = 0; r <= run_count; ++r) {
                    const std::int32_t to = r < run_count ? runs[r].start : count_;
                    chunks.add(from, to);
                    if (r < run_count) from = runs[r].start + runs[r].len;
                }
                chunks.flush();
                return true;
            }
            if (capacity / 2 < min_chunk_points) break;
            capacity /= 2;
        }
        return false;
    }

    // Below this many points a chunk no longer fills a vector per band.
    static constexpr std::int64_t min_chunk_points = 256;

    std::int32_t count_;
    const float *x_, *y_;
    Edge *edges_;
    const Outline &o_;
    const FastOptions &options_;
    const SimdWidth &width_;
    std::int64_t limit_;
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
    const SimdWidth &width = options.width != nullptr ? *options.width : dispatched_width();
    // The only allocation proportional to m; without it the edges are
    // prepared a piece at a time on the stack.  Scattered points reach the
    // edges in no order (through the band index or the slabs), and huge
    // pages then spare misses of the TLB; rows of a grid walk them in order.
    Buffer<Edge> edges(m, options.allocation_limit, !sampled_runs(y, count));
    if (!edges) {
        if (options.paths_taken != nullptr) *options.paths_taken |= path_edge_pieces;
        classify_in_edge_pieces(count, x, y, m, poly, mask, width);
        return;
    }
    const Outline outline = prepare_edges_unbounded(m, poly, edges.data);
    if (outline.count == 0) {
        std::memset(mask, 0, static_cast<std::size_t>(count));
        return;
    }
    Classifier(count, x, y, edges.data, outline, options, width).run(mask);
}

}  // namespace vartelon
