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
#include <optional>

#include "band_index.h"
#include "banded_chunks.h"
#include "buffer.h"
#include "edge_pieces.h"
#include "edge_table.h"
#include "height_lists.h"
#include "mixed_runs.h"
#include "monotone_chains.h"
#include "scanline_runs.h"
#include "slab_thresholds.h"
#include "sure_cells.h"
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
// Scanline runs shorter than this go through the point blocks.  Runs are
// looked for only where samples of the points show neighbours sharing y:
// on scattered points the search is a pass over every y that finds nothing
// (a tenth of the whole call against a few dozen edges).
constexpr std::int32_t scanline_min_run = 16;
// Slab thresholds pay on scattered points once a horizontal line crosses
// this many edges, with enough points to share each slab's sort, and while
// few edges are unbounded (those take the exact test in every slab).
constexpr double slab_min_crossings = 150;
constexpr std::int64_t slab_min_points = 4096;
constexpr std::int32_t slab_max_unbounded = 16;
// The slabs take about 22 four-byte slots an edge and 4 a point, held
// within 8 (n + m) slots while the points are many for the edges.  Where a
// line crosses this share of the edges at least, and the band index would
// test this many pairs of a point and a crossing edge per edge, they may
// take as many as 32-bit positions reach: there the band index, which tests
// every edge a line crosses for each point, costs far more than the slabs'
// levels (uniform points against stars, a line crossing 16% of the edges:
// 2^18 points against 262,144 vertices took 2.97 s in the band index and
// 0.10 s in the slabs, 2^16 against 65,536 188 ms and 18 ms, 4096 against
// 65,536 or 262,144, 650 pairs per edge, 15 and 61 ms against 9.7 and 39;
// combs of 256 and 1024 teeth, a line crossing 0.72% and 1.44% of the
// edges, with 2^16 points 27 and 103 ms against 14 and 37, with 2^18
// points at 1024 teeth 300 ms against 47).  Spirals of 80 and 160 turns, a
// line crossing 0.12-0.25% of the edges, took 1.2-2.6 times as long in the
// slabs as in the band index with 2^16 to 2^18 points.
constexpr double slab_wide_share = 1.0 / 256;
constexpr double slab_wide_pairs_per_edge = 400;
// The blocks' bounds pay for their pass over the edges from about this many
// spanning pairs per edge (measured on coastlines, 43,000 points left by the
// cells of sure parity: at 16,384 edges, 50 pairs per edge, level; at
// 262,144, 14 per edge, 0.88x the time without the bounds).
constexpr double bounds_min_pairs_per_edge = 64;
// A band's blocks go without branches (SimdWidth::classify_dense) while
// the band holds at most this many times as many edges as cross a line on
// average: then most of its edges pass the range tests of some lane of a
// block, and the branches that skip the others only mispredict.  Measured
// on 2^20 uniform points, the points of mixed cells through the band index
// (a vector or two a band): with a bound of 3, coastlines of 1024 to
// 262,144 vertices (about 2 edges a band per crossing) 0.90-0.96x the time,
// a star of 1024 0.92x; raised to 8, against 3, the circle of 16,384
// vertices (about 6 edges a band per crossing) 0.86-0.87x with AVX-512 and
// 0.90x with AVX2, of 1024 0.92x, coastlines 0.92-0.94x on an AMD EPYC
// (level on an Intel Xeon but for the circle); a circle's bands of 262,144
// vertices (96 edges per crossing) forced through the branch-free blocks,
// 1.03x.
constexpr double dense_edges_per_crossing = 8;
// Scanline runs take their thresholds from lists per height, instead of
// from the edges of their bands, from this many edges per run on: a band
// then holds many edges, mostly spanning no run (measured on grids of 1024
// rows, 2^20 points, against the bands: circle, star and coastline of
// 262,144 vertices 0.66-0.73x, 1.03x and 0.85-0.86x the time, of 16,384
// 1.01x, 0.75x and 0.88x; of 1024 vertices 0.99-1.03x, 1.01-1.07x and
// 1.02x, and of 64 up to 1.09x, the lists' own setup).
constexpr std::int64_t height_lists_min_edges_per_run = 16;
// The points of mixed cells go through the monotone chains instead of the
// band index where a chain's piece of a row of the cells holds at least
// this many edges on average (measured on circles, 2^20 uniform points, 512
// rows: at 256 edges a piece, 262,144 vertices, 0.76-0.83x the time; at
// 128, 0.71-0.80x; at 64 level, at 32 1.07x, at 1 (1024 vertices) 1.17x;
// coastlines, a piece or two edges long, 1.7-2.8x).
constexpr double chain_min_edges_per_piece = 96;
// The runs of mixed cells take the points of mixed cells where those meet
// at most this many times the edges they would meet in the band index's
// bands: a lane's test in a run costs less than one in a band's blocks,
// whose vectors hold the band's few points each.  The cells' edges are
// recorded for the runs from this many crossings of a line and this many
// edges on, where the runs took 0.47-0.93x the time of the band index on
// every outline measured (coastlines of 16,384 to 262,144 vertices, Koch
// snowflakes of 12,288 to 196,608, spirals of 10 to 40 turns; 2^16 to
// 2^20 uniform points; the most edges met, per point, 2.7 times the
// bands'), and the recording costs 7-14% where the runs then do not take
// the points.  Below them, with 2,048 to 4,096 edges, the runs took
// 0.90-1.07x the time; a circle crosses a line twice.
constexpr double mixed_runs_share = 3.0;
constexpr double mixed_runs_min_crossings = 8;
constexpr std::int32_t mixed_runs_min_edges = 8192;
// Cells of sure parity pay for their grid from this many scattered points
// on; the grid has at most this many cells (a byte each, in cache).
constexpr std::int64_t sure_cells_min_points = 4096;
constexpr std::int64_t sure_cells_most = std::int64_t{1} << 18;
constexpr double sure_cells_forced_side = 64;
// Before the slabs (measured on stars of 1024 to 262,144 vertices, 2^20
// uniform points): a grid of 512 rows took 0.64x the time at 1024 vertices,
// 64 to 128 rows 0.85x at 16,384, and no grid paid at 262,144.  With fewer
// points, at most a step for every sure_cells_points_per_row_step points:
// against the star of 16,384 vertices, with 2^14 to 2^17 points, no grid
// took 0.53-0.71x the time of the one of 2^17 steps, with 2^18 0.97x; at
// 1024 vertices, 2^14 and 2^16 points, a coarser grid 0.86x and 0.95x.
constexpr double sure_cells_row_steps = double{1 << 17};
constexpr double sure_cells_points_per_row_step = 4;
constexpr double sure_cells_least_side_before_slabs = 32;

// Whether any of 64 neighbour pairs at sixteen places spread over y share
// their y.  (Points in runs only somewhere else lose the runs' speed, never
// their results.)
bool sampled_runs(const float *y, std::int32_t count) {
    constexpr std::int32_t window = 64, places = 16;
    if (count <= window) return true;
    for (std::int32_t q = 0; q < places; ++q) {
        const std::int32_t from =
            static_cast<std::int32_t>(std::int64_t{count - window - 1} * q / (places - 1));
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

// The slots the band index (or the lists per height instead) may take:
// 4 (n + m) unless set, and at most what 32-bit slot positions reach.
std::int64_t slot_cap_for(const FastOptions &options, std::int32_t count, std::int32_t edges) {
    return std::min<std::int64_t>(
        options.slot_cap >= 0 ? options.slot_cap : 4 * (std::int64_t{count} + edges),
        std::numeric_limits<std::int32_t>::max());
}

// Whether the lists of thresholds per height are to be tried for run_count
// runs against an outline of `edges` edges.
bool height_lists_wanted(const FastOptions &options, std::int64_t edges, std::int64_t run_count) {
    if (options.height_lists != Use::automatic) return options.height_lists == Use::always;
    return options.index != Use::always && edges >= height_lists_min_edges_per_run * run_count;
}

// The runs through the thresholds listed per height of the outline of m
// vertices, a chunk of heights at a time, each chunk's lists in at most cap
// slots; false, with nothing written, when one height's list alone would
// not fit or the lists' arrays cannot be had.
bool scan_by_heights(std::int32_t m, const double *poly, const float *x, const float *y,
                     const Run *runs, std::int64_t run_count, std::int64_t cap,
                     const FastOptions &options, int lanes, std::int8_t *mask) {
    HeightLists lists(m, poly, y, runs, run_count, cap, lanes, options.allocation_limit);
    if (!lists.complete()) return false;
    if (options.paths_taken != nullptr) *options.paths_taken |= path_scanline | path_height_lists;
    for (std::int32_t c = 0; c < lists.chunks(); ++c) {
        lists.fill(c);
        for (std::int64_t r = 0; r < run_count; ++r)
            if (lists.in_chunk(r, c))
                classify_run_thresholds(x + runs[r].start, runs[r].len, lists.thresholds(r),
                                        lists.count(r), mask + runs[r].start, lanes);
    }
    return true;
}

class Classifier {
  public:
    // scattered: samples of the points found no runs (sampled_runs); the
    // runs[0 .. run_count-1] hold in_runs points, and heights_tried says
    // whether the lists per height were already tried for them, in vain.
    Classifier(std::int32_t count, const float *x, const float *y, std::int32_t m,
               const double *poly, Edge *edges, const Outline &o, bool scattered,
               const Run *runs, std::int64_t run_count, std::int64_t in_runs,
               bool heights_tried, const FastOptions &options, const SimdWidth &width)
        : count_(count), x_(x), y_(y), m_(m), poly_(poly), edges_(edges), o_(o),
          scattered_(scattered), runs_(runs), run_count_(run_count), in_runs_(in_runs),
          heights_tried_(heights_tried),
          crossings_(mean_crossings(edges, o)), options_(options), width_(width),
          limit_(options.allocation_limit) {}

    void run(std::int8_t *mask) {
        const Run *const runs = runs_;
        std::int64_t run_count = run_count_, in_runs = in_runs_;
        const bool slabs = use_slabs(count_ - in_runs);
        if (run_count > 0 && !(by_heights_pay(run_count) &&
                               scan_by_heights(m_, poly_, x_, y_, runs, run_count,
                                               index_slot_cap(), options_, width_.lanes,
                                               mask))) {
            // Lookups per band: a run looks its band up once, while a
            // band's points in a chunk should fill a vector or more.
            // Without runs the index waits for the cells of sure parity,
            // which leave it fewer points.
            build_index(in_runs == count_ ? run_count : count_ / 16);
            // A run meets the edges of its band, or all of them without an
            // index.
            Buffer<float> thresholds(most_edges_per_run(), limit_);
            if (thresholds) {
                note(path_scanline);
                for (std::int64_t r = 0; r < run_count; ++r) scan(runs[r], thresholds.data, mask);
            } else {
                run_count = 0;
                in_runs = 0;
            }
        }
        // The points outside long runs: the segments between them.
        const std::int64_t rest = count_ - in_runs;
        if (rest == 0) return;
        // The points in cells of sure parity are settled at once; the
        // slabs or the band index take the others.
        // Listed with their coordinates, so that the paths after read them
        // in order instead of a cache line of x and y each.
        std::int64_t unsure = -1;
        Buffer<unsigned char> unsure_lists;
        ListedPoints unsure_points{};
        const std::int32_t side = sure_cells_side(rest, slabs);
        // The monotone chains, when they are to take the points the cells
        // leave, are formed while the cells walk the edges, in the cells'
        // rows.
        std::optional<ChainPieces> chains;
        if (side > 0 && !slabs && chains_pay(side))
            chains.emplace(Bands(o_, side), o_.count, index_slot_cap(), limit_, width_.lanes,
                           options_.chains_fault);
        // Otherwise the runs of mixed cells may take them, from the cells
        // each edge touches, recorded on the way too.
        std::optional<MixedRuns> mixed_runs;
        const bool runs_wanted = side > 0 && !slabs && !chains && mixed_runs_wanted();
        if (side > 0) {
            // From the heap, not a mapping of huge pages: only the few
            // unsure points' entries are written, and a huge page costs
            // the clearing of all of it at its first touch.  The indices
            // and the two coordinates are three lists in one array: three
            // blocks freed together passed glibc's trimming threshold and
            // went back to the system, to be faulted in again by the next
            // call (1.1x the time at m = 1024 for 2^20 points).
            const std::int64_t room = rest + settle_padding;
            unsure_lists.allocate(3 * 4 * room, limit_, false);
            if (unsure_lists) {
                unsigned char *const at = unsure_lists.data;
                unsure_points = ListedPoints{reinterpret_cast<std::int32_t *>(at),
                                             reinterpret_cast<float *>(at + 4 * room),
                                             reinterpret_cast<float *>(at + 8 * room)};
                unsure = settle_sure(runs, run_count, side, unsure_points, mask,
                                     chains ? &*chains : nullptr,
                                     runs_wanted ? &mixed_runs : nullptr);
            }
        }
        if (slabs) {
            add_bounds();
            if (unsure >= 0 ? classify_slabs_listed(unsure_points, unsure, rest, mask)
                            : classify_slabbed(runs, run_count, rest, mask))
                return;
            // Not enough memory for the slabs: the band index, if it fits.
        }
        if (unsure > 0 && chains &&
            chains->classify(edges_, unsure_points.ids, unsure_points.x, unsure_points.y,
                             static_cast<std::int32_t>(unsure), mask)) {
            note(path_chains);
            return;
        }
        if (unsure > 0 && mixed_runs && mixed_runs_pay(mixed_runs->edges_per_cell(), unsure) &&
            classify_runs(*mixed_runs, unsure_points, unsure, mask))
            return;
        if (index_ == nullptr) build_index(unsure >= 0 ? unsure / 16 : count_ / 16);
        const std::int64_t left = unsure >= 0 ? unsure : rest;
        if (left > 0 && bounds_pay(left)) add_bounds();
        if (unsure >= 0) {
            if (unsure > 0) classify_listed(unsure_points, unsure, mask);
            return;
        }
        if (use_index_for_points(rest) && classify_banded(runs, run_count, rest, mask))
            return;
        note(path_blocks);
        between_runs(runs, run_count, [&](std::int32_t from, std::int32_t to) {
            if (to > from)
                width_.classify_points(x_ + from, y_ + from, to - from, edges_, nullptr,
                                       o_.count, mask + from);
        });
    }

    ~Classifier() { delete index_; }
    Classifier(const Classifier &) = delete;
    Classifier &operator=(const Classifier &) = delete;

  private:
    // Calls f(from, to) for each stretch of points between the runs (and
    // before the first and after the last), empty ones included.
    template <class F>
    void between_runs(const Run *runs, std::int64_t run_count, F f) const {
        std::int32_t from = 0;
        for (std::int64_t r = 0; r < run_count; ++r) {
            f(from, runs[r].start);
            from = runs[r].start + runs[r].len;
        }
        f(from, count_);
    }

    // The sure-left bounds and side margins, formed once, when the point
    // blocks are to run and they pay (the table leaves them unclaimed until
    // then).
    void add_bounds() {
        if (bounded_) return;
        bounded_ = true;
        add_block_bounds(edges_, o_.count);
        if (options_.margin_shift > 0)
            for (std::int32_t k = 0; k < o_.count; ++k)
                edges_[k].margin = std::ldexp(edges_[k].margin, -options_.margin_shift);
        if (options_.sure_left_fault == 1)
            for (std::int32_t k = 0; k < o_.count; ++k) edges_[k].sure_left = edges_[k].xhi;
    }

    // Whether the bounds pay for their pass over the edges when `points`
    // points remain for the blocks: they spare divisions of the pairs of a
    // point and an edge spanning its height, about points x mean crossings
    // in all, and a vector of lanes shares each division.  (Unclaimed
    // bounds only send every spanning pair to the division: the results are
    // the same either way.)
    bool bounds_pay(std::int64_t points) const {
        return options_.margin_shift > 0 || options_.sure_left_fault > 0 ||
               pairs_per_edge_at_least(points, bounds_min_pairs_per_edge);
    }

    // Whether `points` points would meet at least `per_edge` times as many
    // edges crossing their line as the outline has edges.
    bool pairs_per_edge_at_least(std::int64_t points, double per_edge) const {
        return static_cast<double>(points) * std::max(1.0, crossings_) >=
               per_edge * static_cast<double>(o_.count);
    }

    void note(unsigned path) const {
        if (options_.paths_taken != nullptr) *options_.paths_taken |= path;
    }

    // At most `lookups` bands, halved until the slots fit index_slot_cap()
    // and the index fits in memory; no index when one band is all that
    // fits, unless forced.
    void build_index(std::int64_t lookups) {
        if (!index_pays()) return;
        const bool forced = options_.index == Use::always;
        // About four edges per band on an outline that runs up and down once
        // (a band then holds the few edges crossing it plus some slack),
        // fewer bands when there are few points or runs to look up.
        std::int64_t wanted =
            std::min<std::int64_t>(o_.count / 4, std::max<std::int64_t>(lookups, 1));
        if (forced) wanted = std::max<std::int64_t>(wanted, std::min<std::int32_t>(o_.count, 8));
        wanted = std::min<std::int64_t>(wanted, std::int64_t{1} << 20);
        const std::int64_t cap = index_slot_cap();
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

    std::int64_t index_slot_cap() const { return slot_cap_for(options_, count_, o_.count); }

    // Whether the band index is to be built at all.
    bool index_pays() const {
        if (options_.index == Use::never || o_.count < 2) return false;
        return options_.index == Use::always ||
               (o_.count >= index_min_edges &&
                std::int64_t{count_} * o_.count >= index_work_threshold);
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
        return rest >= slab_min_points && crossings_ >= slab_min_crossings &&
               unbounded_edges(edges_, o_) <= slab_max_unbounded;
    }

    // The points ids[0 .. count-1] (0 .. count-1 without ids) through the
    // slab thresholds, in at most slot_cap slots (-1: the default cap for
    // their count).
    bool classify_slabs_of(const std::int32_t *ids, const float *lx, const float *ly,
                           std::int64_t count, std::int64_t slot_cap, std::int8_t *mask) const {
        const std::int32_t x_order_from =
            options_.slab_x_order == Use::always  ? 0
            : options_.slab_x_order == Use::never ? std::numeric_limits<std::int32_t>::max()
                                                  : -1;
        const int fused_step = options_.slab_fused_step == Use::always  ? 1
                               : options_.slab_fused_step == Use::never ? 0
                                                                        : -1;
        if (!classify_slabs(edges_, o_, crossings_, x_, y_, ids, lx, ly,
                            static_cast<std::int32_t>(count), mask, width_, slot_cap, limit_,
                            x_order_from, fused_step))
            return false;
        note(path_slabs);
        return true;
    }

    // The slots the slabs may take for the `rest` points outside the runs:
    // the options' cap, or 8 (points + m), or for an outline that a line
    // crosses often for its edges, with many pairs per edge, what 32-bit
    // positions reach (see slab_wide_share).
    std::int64_t slab_slot_cap(std::int64_t rest, std::int64_t points) const {
        if (options_.slot_cap >= 0) return options_.slot_cap;
        if (crossings_ >= slab_wide_share * o_.count &&
            pairs_per_edge_at_least(rest, slab_wide_pairs_per_edge))
            return std::numeric_limits<std::int32_t>::max();
        return 8 * (points + o_.count);
    }

    // The points the cells of sure parity listed, out of `rest`, through
    // the slab thresholds with the slots the whole call may take.
    bool classify_slabs_listed(const ListedPoints &listed, std::int64_t count, std::int64_t rest,
                               std::int8_t *mask) const {
        return classify_slabs_of(listed.ids, listed.x, listed.y, count,
                                 slab_slot_cap(rest, count_), mask);
    }

    // The points outside the runs through the slab thresholds.
    bool classify_slabbed(const Run *runs, std::int64_t run_count, std::int64_t rest,
                          std::int8_t *mask) const {
        Buffer<std::int32_t> ids(run_count > 0 ? rest : 0, limit_);
        if (run_count > 0) {
            if (!ids) return false;
            std::int64_t k = 0;
            between_runs(runs, run_count, [&](std::int32_t from, std::int32_t to) {
                for (std::int32_t i = from; i < to; ++i) ids[k++] = i;
            });
        }
        return classify_slabs_of(ids.data, nullptr, nullptr, rest, slab_slot_cap(rest, rest),
                                 mask);
    }

    // Whether the monotone chains in `bands` bands are to take the points
    // the cells of sure parity leave.
    bool chains_pay(std::int32_t bands) const {
        if (options_.chains == Use::never) return false;
        if (options_.chains == Use::always) return true;
        // (Automatic, not where the band index is forced.)
        return options_.index != Use::always &&
               edges_per_chain_piece(edges_, o_, bands, crossings_) >= chain_min_edges_per_piece;
    }

    // Whether the runs of mixed cells are to be recorded while the cells
    // are built (automatic, not where the band index is forced).
    bool mixed_runs_wanted() const {
        if (options_.mixed_runs == Use::never) return false;
        return options_.mixed_runs == Use::always ||
               (options_.index != Use::always && crossings_ >= mixed_runs_min_crossings &&
                o_.count >= mixed_runs_min_edges);
    }

    // Whether the runs, where a point of a mixed cell meets `per_point`
    // edges on average, pay against the band index, where each of `points`
    // would meet about the edges crossing a line and its share of the rest
    // in a band (the index not yet built).
    bool mixed_runs_pay(double per_point, std::int64_t points) const {
        if (options_.mixed_runs == Use::always) return true;
        const double bands = std::max<double>(
            1.0, std::min<double>(o_.count / 4, static_cast<double>(points) / 16));
        const double in_bands = crossings_ + o_.count / bands;
        return per_point <= mixed_runs_share * in_bands;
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
                         thresholds, out, width_.lanes);
        } else {
            classify_run(x_ + r.start, py, r.len, edges_, nullptr, o_.count, thresholds, out,
                         width_.lanes);
        }
    }

    // Whether the runs are to take their thresholds from the lists per
    // height: not where those were tried already.
    bool by_heights_pay(std::int64_t run_count) const {
        return !heights_tried_ && height_lists_wanted(options_, o_.count, run_count);
    }

    // The most edges a band may hold for its blocks to go without branches.
    std::int64_t dense_most() const {
        if (options_.dense_blocks == Use::never) return -1;
        if (options_.dense_blocks == Use::always) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(dense_edges_per_crossing * crossings_);
    }

    // Calls add(chunks) with chunks of the band index for `points` points,
    // of the preferred size (about 32 points for each band) or, when that
    // does not fit in memory, smaller ones, and flushes them; false when
    // none fit.
    template <class Add>
    bool in_chunks(std::int64_t points, std::int8_t *mask, Add add) const {
        std::int64_t capacity = std::min<std::int64_t>(
            points, std::max<std::int64_t>(std::int64_t{32} * index_->bands.count, 4096));
        for (;;) {
            BandedChunks chunks(*index_, o_, edges_, width_.classify_points,
                                width_.classify_dense, dense_most(), x_, y_, mask,
                                static_cast<std::int32_t>(capacity), limit_);
            if (chunks.ready()) {
                note(path_index);
                add(chunks);
                chunks.flush();
                return true;
            }
            if (capacity / 2 < min_chunk_points) return false;
            capacity /= 2;
        }
    }

    // The listed points through the runs of mixed cells; false when their
    // arrays do not fit.
    bool classify_runs(const MixedRuns &runs, const ListedPoints &listed, std::int64_t count,
                       std::int8_t *mask) {
        if (bounds_pay(count)) add_bounds();
        if (!runs.classify(listed.ids, listed.x, listed.y, static_cast<std::int32_t>(count), edges_,
                           width_.classify_entries, width_.lanes, limit_, mask))
            return false;
        note(path_mixed_runs);
        return true;
    }

    // The points outside the runs through the band index.
    bool classify_banded(const Run *runs, std::int64_t run_count, std::int64_t rest,
                         std::int8_t *mask) const {
        return in_chunks(rest, mask, [&](BandedChunks &chunks) {
            between_runs(runs, run_count,
                         [&](std::int32_t from, std::int32_t to) { chunks.add(from, to); });
        });
    }

    // The side of the grid of cells of sure parity for the `rest` points
    // outside the runs, 0 for none.  About 32 sqrt(m) cells: the outline's
    // share of the cells, and so of the points, falls as the side grows,
    // while a smaller grid is built sooner and looked up in a nearer cache.
    // (Forced, the grid is as fine as for thousands of points whatever
    // their number, to put many cells close to the outline.)  Before the
    // slabs the cells only take the points far from a dense outline (a
    // star's core and outside), and each row costs a step of every edge
    // crossing it: at most sure_cells_row_steps / mean crossings rows (fewer
    // for fewer points), and none when that leaves too coarse a grid.
    std::int32_t sure_cells_side(std::int64_t rest, bool slabs) const {
        if (!index_pays() || options_.sure_cells == Use::never ||
            (options_.sure_cells != Use::always && rest < sure_cells_min_points))
            return 0;
        const double side_for_outline = 32 * std::sqrt(static_cast<double>(o_.count));
        const double side_for_points = options_.sure_cells == Use::always
                                           ? sure_cells_forced_side
                                           : std::sqrt(static_cast<double>(rest) / 4);
        const double side_most = std::sqrt(static_cast<double>(sure_cells_most));
        double side = std::min({side_for_outline, side_for_points, side_most});
        if (slabs && options_.sure_cells != Use::always) {
            const double steps = std::min(
                sure_cells_row_steps, static_cast<double>(rest) / sure_cells_points_per_row_step);
            side = std::min(side, steps / std::max(1.0, crossings_));
            if (side < sure_cells_least_side_before_slabs) return 0;
        }
        return std::max<std::int32_t>(2, static_cast<std::int32_t>(side));
    }

    // The points outside the runs in cells of sure parity, a grid of `side`
    // x `side`, get their cell's parity; the others are listed in `unsure`
    // (room for rest + settle_padding), and their count returned, or -1
    // with nothing written when the cells cannot be had.
    std::int64_t settle_sure(const Run *runs, std::int64_t run_count, std::int32_t side,
                             const ListedPoints &unsure, std::int8_t *mask, ChainPieces *chains,
                             std::optional<MixedRuns> *mixed_runs) const {
        // Most edges touch one cell, some a few.
        std::optional<EdgeCells> touched;
        if (mixed_runs != nullptr) touched.emplace(o_.count + o_.count / 4 + 64, limit_);
        const SureCells cells(edges_, o_, side, side, limit_, width_.lanes,
                              options_.sure_cells_fault, chains, touched ? &*touched : nullptr);
        if (!cells.complete) return -1;
        note(path_sure_cells);
        if (touched) {
            mixed_runs->emplace(cells, *touched, o_, limit_, width_.popcount,
                                options_.mixed_runs_fault);
            if (!(*mixed_runs)->complete) mixed_runs->reset();
        }
        std::int64_t found = 0;
        between_runs(runs, run_count, [&](std::int32_t from, std::int32_t to) {
            found += settle_points(
                cells, x_, y_, from, to, mask,
                ListedPoints{unsure.ids + found, unsure.x + found, unsure.y + found}, width_.lanes);
        });
        return found;
    }

    // The listed points, through the band index when it was built and the
    // chunks fit, through the point blocks over every edge otherwise.
    void classify_listed(const ListedPoints &listed, std::int64_t count, std::int8_t *mask) const {
        if (index_ != nullptr && in_chunks(count, mask, [&](BandedChunks &chunks) {
                chunks.add_listed(listed.ids, listed.x, listed.y, static_cast<std::int32_t>(count));
            }))
            return;
        const std::int32_t *const ids = listed.ids;
        note(path_blocks);
        constexpr std::int32_t piece = 256;
        float px[piece], py[piece];
        std::int8_t out[piece];
        for (std::int64_t first = 0; first < count; first += piece) {
            const std::int32_t len = static_cast<std::int32_t>(std::min<std::int64_t>(piece, count - first));
            std::copy(listed.x + first, listed.x + first + len, px);
            std::copy(listed.y + first, listed.y + first + len, py);
            width_.classify_points(px, py, len, edges_, nullptr, o_.count, out);
            for (std::int32_t j = 0; j < len; ++j) mask[ids[first + j]] = out[j];
        }
    }

    // Below this many points a chunk no longer fills a vector per band.
    static constexpr std::int64_t min_chunk_points = 256;

    std::int32_t count_;
    const float *x_, *y_;
    std::int32_t m_;
    const double *poly_;  // the vertices the edges were prepared from
    Edge *edges_;
    const Outline &o_;
    const bool scattered_;
    const Run *runs_;
    const std::int64_t run_count_, in_runs_;
    const bool heights_tried_;
    const double crossings_;  // mean_crossings of the outline
    bool bounded_ = false;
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
    const bool scattered = !sampled_runs(y, count);
    // Runs of at least min_run points, found in one pass.  Where every
    // point lies in one, the lists of thresholds per height may take them
    // all from the vertices, without the edge table.  (Before the table,
    // its live edges are not known: m stands for them.)
    const bool scanline = options.scanline == Use::always ||
                          (options.scanline == Use::automatic && !scattered);
    const std::int32_t min_run = options.scanline == Use::always ? 1 : scanline_min_run;
    Buffer<Run> runs(scanline ? count / min_run + 1 : 0, options.allocation_limit);
    std::int64_t run_count = 0, in_runs = 0;
    if (runs) run_count = find_runs(y, count, min_run, runs.data, in_runs, width.lanes);
    const bool heights_tried =
        run_count > 0 && in_runs == count && height_lists_wanted(options, m, run_count);
    if (heights_tried && scan_by_heights(m, poly, x, y, runs.data, run_count,
                                         slot_cap_for(options, count, m), options, width.lanes,
                                         mask))
        return;
    Buffer<Edge> edges(m, options.allocation_limit, scattered);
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
    Classifier(count, x, y, m, poly, edges.data, outline, scattered, runs.data, run_count, in_runs,
               heights_tried, options, width)
        .run(mask);
}

}  // namespace vartelon
