// Slab thresholds: points sorted by height into slabs, and per slab the edges
// that span it sorted by bounds on their crossing abscissas.
//
// Why the bounds hold.  For an edge whose x1, y1, x2, y2, dx = x2 - x1 and
// dy = y2 - y1 are all finite, and a height py in its span (ylo, yhi], the
// crossing abscissa xc = fl(fl(fl(dx * fl(py - y1)) / dy) + x1) is formed by
// four rounded steps, each a monotone function of the one before: the
// subtraction of the fixed y1 is non-decreasing in py; the product with the
// fixed dx and the quotient by the fixed dy are monotone, non-decreasing or
// non-increasing by their signs; the sum with the fixed x1 is non-decreasing.
// Rounding to nearest is non-decreasing too, overflow to +-inf included, so
// xc is a monotone function of py over the span.  No step is NaN there:
// |py - y1| <= |y2 - y1| holds exactly within the span, so the rounded rise
// is finite and at most |dy|, dx * rise can only overflow to an infinity
// (dx is finite), an infinity divided by the finite non-zero dy stays one,
// and an infinity plus the finite x1 too.  (A zero's sign reaches no
// comparison.)  The edge crosses the ray from (px, py) exactly when
// px <= T(py) = min(max(x1, x2), xc(py)) (T = x1 for a vertical edge), and
// the minimum with a constant keeps T monotone.
//
// A slab holds points whose py lie in [ya, yb], its actual extremes.  An
// edge spans the whole slab when ylo < ya and yb <= yhi: then ya, yb and
// every py in between lie in its span, and by monotonicity
// Tlo = min(T(ya), T(yb)) <= T(py) <= Thi = max(T(ya), T(yb)), with T(ya)
// and T(yb) formed by the same rounded steps.  A point with px <= Tlo
// crosses; one with px > Thi does not; only Tlo < px <= Thi needs T(py).
// With the spanning edges sorted by Tlo, the sure crossings of a point are
// the edges from the first Tlo >= px on (a binary search), and the unsure
// ones lie before it with Thi >= px: a running maximum of Thi over the
// sorted edges, read downwards from there, says where none is left.  (A
// criterion in arithmetic, like Tlo > px - widest width, would itself round.)
//
// Edges that only partly span a slab (an end lies within it) and edges with
// a non-finite value get the exact test, but at a finer slab: slabs are split
// into sub-slabs, level by level, with the edges left over from the coarser
// level as the finer level's edges, down to cells of a few points or until
// few edges are left, and the point blocks test what is left.  Every edge of
// a point's height is thus decided at exactly one level, exactly as the plain
// rule decides it.  Neighbouring slabs share most of their spanning edges in
// nearly the same order, so each slab's order starts from the last one's.
#include "slab_thresholds.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "band_index.h"
#include "buffer.h"
#include "crossing.h"
#include "simd_primitives.h"

namespace vartelon {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();

// A growable scratch array (buffer.h); contents are not kept on growth.
// More than limit_bytes (when >= 0) is refused as if the allocation failed.
template <class T>
struct Scratch {
    T *data = nullptr;
    std::int64_t capacity = 0;
    bool reserve(std::int64_t count, std::int64_t limit_bytes) {
        if (count <= capacity) return true;
        block_.allocate(count, limit_bytes);
        data = block_.data;
        capacity = data != nullptr ? count : 0;
        return data != nullptr;
    }
    T &operator[](std::int64_t i) const { return data[i]; }
    void release() {
        block_.release();
        data = nullptr;
        capacity = 0;
    }

  private:
    Buffer<T> block_;
};

// Do all of x1, y1, x2, y2, dx and dy have finite values?  (x2 and y2 are
// finite when xhi, ylo and yhi are and dx is: an infinite x2 makes xhi or dx
// infinite.)
inline bool bounded(const Edge &e) {
    return std::isfinite(e.x1) && std::isfinite(e.y1) && std::isfinite(e.dx) &&
           std::isfinite(e.dy) && std::isfinite(e.xhi) && std::isfinite(e.ylo) &&
           std::isfinite(e.yhi);
}

// The exactness program builds this file with VARTELON_SLAB_FAULT set to
// make one known mistake, and must then see mismatches: 1, a spanning test
// that is not strict at the bottom; 2, T without the minimum with
// max(x1, x2); 3, the unsure edges sought by Tlo > px - widest width; 4,
// the first unsure edge searched for in hi, which is not sorted, instead of
// its running maximum; 5, each sampled key taken one entry early (the
// widths whose queries search sampled keys); 6, the fused step's columns
// left in the order of its pass, not sorted (the widths with the pass).
#ifndef VARTELON_SLAB_FAULT
#define VARTELON_SLAB_FAULT 0
#endif

// T(py) of a bounded edge, py in its span.  (For a vertical one xc is x1:
// dx * rise is a zero, so is the quotient, and a zero plus x1 compares as
// x1; T needs no case of its own.)
inline float threshold(float xhi, float x1, float y1, float dx, float dy, float py) {
    const float xc = crossing_abscissa(py, x1, y1, dx, dy);
    if (VARTELON_SLAB_FAULT == 2) return xc;
    return xhi < xc ? xhi : xc;
}

// A slab's spanning edges in its order, one column per value: the bounds lo
// and hi over the slab, the values T is formed from, and the last slab of
// the level the edge spans.  Each float column has column_padding entries
// past the last edge, readable: +inf in lo, a search key, and 0 in the
// others.
struct SlabColumns {
    float *lo, *hi, *xhi, *x1, *y1, *dx, *dy;
    std::int32_t *last;
};
constexpr std::int32_t column_padding = 16;

// One edge's entry in every column, read from or written to place i.
struct ColumnEntry {
    float lo, hi, xhi, x1, y1, dx, dy;
    std::int32_t last;
    static ColumnEntry at(const SlabColumns &c, std::int32_t i) {
        return {c.lo[i], c.hi[i], c.xhi[i], c.x1[i], c.y1[i], c.dx[i], c.dy[i], c.last[i]};
    }
    void put(const SlabColumns &c, std::int32_t i) const {
        c.lo[i] = lo;
        c.hi[i] = hi;
        c.xhi[i] = xhi;
        c.x1[i] = x1;
        c.y1[i] = y1;
        c.dx[i] = dx;
        c.dy[i] = dy;
        c.last[i] = last;
    }
};

// Index of the first of keys[0 .. count-1] (ascending) that is >= v.
inline std::int32_t first_at_or_above(const float *keys, std::int32_t count, float v) {
    if (count == 0) return 0;
    const float *base = keys;
    std::int32_t len = count;
    while (len > 1) {
        const std::int32_t half = len / 2;
        base = base[half - 1] < v ? base + half : base;
        len -= half;
    }
    return static_cast<std::int32_t>(base - keys) + (*base < v ? 1 : 0);
}

// Ascending keys sampled for searches a block of eight keys at a time:
// level 0 is the keys, level l + 1 holds entries 7, 15, 23, ... of level l,
// that is level[l][j] = keys[8^l (j + 1) - 1], for as many j as that is a
// key, each level followed by at least sample_block +inf.  The top level
// has at most eight keys.  With f the index of the first key >= v, the
// keys before f being those below v, floor(f / 8^l) entries of level l are
// below v, and they come first: so the count at level l is 8 times that at
// level l + 1 plus the count among the eight entries from there on (those
// before are below v, those after it not), and at level 0 it is f.
constexpr std::int32_t sample_block = 8;
// Where in its block of the level below each sampled entry is taken from
// (one early under the injected fault 5).
constexpr std::int32_t sample_last = sample_block - (VARTELON_SLAB_FAULT == 5 ? 2 : 1);
struct SampledKeys {
    static constexpr int most_levels = 11;  // 8^11 > 2^31 keys
    const float *level[most_levels];
    int top;
};

// A live point on its way to its height bin.
struct Placed {
    float x, y;
    std::int32_t i;
};

// What a query of the current slab reads: its columns and the running
// maximum of hi.
struct SlabQuery {
    SlabColumns c;
    const float *reach;
    std::int32_t count;
    float widest;  // for the injected fault 3 only
    // lo and reach sampled, where the width's queries search them so.
    SampledKeys lo_samples, reach_samples;
};

// The slab steps compiled for one width's instruction set (each width's
// slab_steps(), slab_scan_body.inc).
struct SlabSteps {
    void (*crossings)(const SlabQuery &, const Placed *, std::int32_t, std::int8_t *);
    void (*bounds)(const SlabColumns &, std::int32_t, float, float);
    bool sampled;  // the queries search sampled keys
    // Where the CPU has it, a slab's columns formed in one pass over the
    // last slab's (merged_columns_avx2), else null.
    std::int32_t (*merged)(const SlabColumns &, std::int32_t, std::int32_t, float, float,
                           const SlabColumns &, std::int32_t, const SlabColumns &,
                           bool) = nullptr;
    bool no_moves = false;  // the fused pass's sort may move no entry
};

#define VARTELON_WIDTH_BODY "slab_scan_body.inc"
#include "per_width.inc"

#if defined(__x86_64__)
VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
// The columns of slab g, heights [a, b], in one pass over the last slab's
// `old` (count edges, its padding readable): eight edges at a time, their
// bounds over g formed (as bounds_of forms them), those that span g packed
// to the front of a vector (avx2::packed_selectors) and stored whole, and
// the entering edges `in` (fresh of them, ascending by lo, columns
// complete) merged in, each before the first kept edge of a larger lo.
// The kept edges come in the last slab's order, sorted by their old lo, and
// their new lo may be out of order in places: the count formed is
// returned, the columns then sorted by sort_columns_avx2.  Stores reach at most seven
// entries past the count, into the room of the entries after it or the
// padding, which the caller fills after.
std::int32_t merged_columns_avx2(const SlabColumns &old, std::int32_t count, std::int32_t g,
                                 float a, float b, const SlabColumns &in, std::int32_t fresh,
                                 const SlabColumns &now) {
    const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(b);
    const __m256i before_g = _mm256_set1_epi32(g - 1);
    std::int32_t at = 0, j = 0;
    float next = fresh > 0 ? in.lo[0] : infinity;  // the next entering edge's lo
    for (std::int32_t k = 0; k < count; k += 8) {
        const __m256 xhi = _mm256_loadu_ps(old.xhi + k), x1 = _mm256_loadu_ps(old.x1 + k);
        const __m256 y1 = _mm256_loadu_ps(old.y1 + k), dx = _mm256_loadu_ps(old.dx + k);
        const __m256 dy = _mm256_loadu_ps(old.dy + k);
        const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(old.last + k));
        // T = min(xhi, xc): vminps returns its second operand where either
        // is NaN, as xhi < xc ? xhi : xc does; lo and hi as bounds_of forms
        // them (ta < tb ? ta : tb and tb < ta ? ta : tb).
        __m256 ta = avx2::abscissa(va, x1, y1, dx, dy), tb = avx2::abscissa(vb, x1, y1, dx, dy);
        if (VARTELON_SLAB_FAULT != 2) {
            ta = _mm256_min_ps(xhi, ta);
            tb = _mm256_min_ps(xhi, tb);
        }
        const __m256 lo = _mm256_min_ps(ta, tb), hi = _mm256_max_ps(tb, ta);
        const unsigned lanes_left = count - k >= 8 ? 0xffu : (1u << (count - k)) - 1u;
        const unsigned kept = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                                  _mm256_cmpgt_epi32(last, before_g)))) &
                              lanes_left;
        if (kept == 0) continue;
        const unsigned later = static_cast<unsigned>(_mm256_movemask_ps(
                                   _mm256_cmp_ps(lo, _mm256_set1_ps(next), _CMP_GT_OQ))) &
                               kept;
        if (later == 0) {
            const __m256i pick = avx2::packed_selectors(kept);
            _mm256_storeu_ps(now.lo + at, _mm256_permutevar8x32_ps(lo, pick));
            _mm256_storeu_ps(now.hi + at, _mm256_permutevar8x32_ps(hi, pick));
            _mm256_storeu_ps(now.xhi + at, _mm256_permutevar8x32_ps(xhi, pick));
            _mm256_storeu_ps(now.x1 + at, _mm256_permutevar8x32_ps(x1, pick));
            _mm256_storeu_ps(now.y1 + at, _mm256_permutevar8x32_ps(y1, pick));
            _mm256_storeu_ps(now.dx + at, _mm256_permutevar8x32_ps(dx, pick));
            _mm256_storeu_ps(now.dy + at, _mm256_permutevar8x32_ps(dy, pick));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(now.last + at),
                                _mm256_permutevar8x32_epi32(last, pick));
            at += __builtin_popcount(kept);
            continue;
        }
        // Some entering edge goes among these: lane by lane.
        alignas(32) float los[8], his[8];
        _mm256_store_ps(los, lo);
        _mm256_store_ps(his, hi);
        for (unsigned lanes = kept; lanes != 0; lanes &= lanes - 1) {
            const int l = __builtin_ctz(lanes);
            while (next < los[l]) {
                ColumnEntry::at(in, j).put(now, at++);
                next = ++j < fresh ? in.lo[j] : infinity;
            }
            ColumnEntry kept_edge = ColumnEntry::at(old, k + l);
            kept_edge.lo = los[l];
            kept_edge.hi = his[l];
            kept_edge.put(now, at++);
        }
    }
    for (; j < fresh; ++j) ColumnEntry::at(in, j).put(now, at++);
    return at;
}

// The first i in [from, count) with lo[i - 1] > lo[i], or count; from >= 1.
inline std::int32_t first_unsorted_avx2(const float *lo, std::int32_t from, std::int32_t count) {
    std::int32_t i = from;
    for (; count - i >= 8; i += 8) {
        const unsigned down = static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_cmp_ps(_mm256_loadu_ps(lo + i - 1), _mm256_loadu_ps(lo + i), _CMP_GT_OQ)));
        if (down != 0) return i + __builtin_ctz(down);
    }
    for (; i < count; ++i)
        if (lo[i - 1] > lo[i]) return i;
    return count;
}

// Sorts the columns c[0 .. count-1] by lo, every column with it, where
// they are nearly in order already (merged_columns_avx2's): insertion sort
// while the moves stay few.  False, the order then not sorted, once they
// would be many (with no_moves, at the first).
bool sort_columns_avx2(const SlabColumns &c, std::int32_t count, bool no_moves) {
    if (VARTELON_SLAB_FAULT == 6) return true;
    std::int64_t budget = no_moves ? 0 : 8 * std::int64_t{count} + 64;
    for (std::int32_t i = count > 1 ? first_unsorted_avx2(c.lo, 1, count) : count; i < count;
         i = first_unsorted_avx2(c.lo, i + 1, count)) {
        const ColumnEntry moved = ColumnEntry::at(c, i);
        std::int32_t j = i;
        while (j > 0 && c.lo[j - 1] > moved.lo) {
            ColumnEntry::at(c, j - 1).put(c, j);
            --j;
        }
        moved.put(c, j);
        budget -= i - j;
        if (budget < 0) return false;
    }
    return true;
}

// The whole step: the merged columns, sorted; -1 where the sort would take
// many moves.
std::int32_t step_columns_avx2(const SlabColumns &old, std::int32_t count, std::int32_t g,
                               float a, float b, const SlabColumns &in, std::int32_t fresh,
                               const SlabColumns &now, bool no_moves) {
    const std::int32_t formed = merged_columns_avx2(old, count, g, a, b, in, fresh, now);
    return sort_columns_avx2(now, formed, no_moves) ? formed : -1;
}
VARTELON_TARGET_END
#endif

// The slab steps at the instruction set of the point blocks' width, which
// the caller has found this CPU to run: widths are told apart by their lane
// count on each architecture.  (Every x86-64 CPU with the AVX2 or AVX-512
// width has AVX2, for the fused step.)
SlabSteps slab_steps_for(const SimdWidth &width, [[maybe_unused]] int fused_step) {
#if defined(__x86_64__)
    if (width.lanes == avx512::lanes || width.lanes == avx2::lanes) {
        SlabSteps s = width.lanes == avx512::lanes ? avx512::slab_steps() : avx2::slab_steps();
        if (fused_step != 0) s.merged = step_columns_avx2;
        s.no_moves = fused_step == 1;
        return s;
    }
    if (width.lanes == sse2::lanes) return sse2::slab_steps();
#endif
#if defined(__aarch64__)
    if (width.lanes == neon::lanes) return neon::slab_steps();
#endif
    return scalar::slab_steps();
}

// A place in a slab's order: the edge's lo there and where its other values
// are, at that position of the previous slab's columns (>= 0) or, as ~j, the
// j-th edge entering at this slab.
struct Place {
    float lo;
    std::int32_t from;
};

inline bool lo_before(const Place &a, const Place &b) { return a.lo < b.lo; }

// Sorts by lo an array that is mostly in order already (the previous slab's
// order): insertion sort while the moves stay few, a full sort otherwise.
void sort_nearly_sorted(Place *a, std::int32_t count) {
    std::int64_t budget = 8 * std::int64_t{count} + 64;
    for (std::int32_t i = 1; i < count; ++i) {
        // Most entries are in place already: they are passed over without
        // being moved out and back.
        if (!(a[i - 1].lo > a[i].lo)) continue;
        const Place t = a[i];
        std::int32_t j = i;
        while (j > 0 && a[j - 1].lo > t.lo) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = t;
        budget -= i - j;
        if (budget < 0) {
            std::sort(a, a + count, lo_before);
            return;
        }
    }
}


// Which cell a height's bin lies in.  The points are sorted by a height bin
// (band_of, non-decreasing in the height) and the cells are runs of whole
// bins, so for any height t, the points of the cells before
// cell_of_bin[band_of(t)] lie in lower bins, hence below t, and those of
// the cells after it in higher bins, above t.  (A bin without points
// belongs to the next cell formed; past the last, to the count of cells.)
// A level's slabs are runs of per_slab cells from `first` to `end`.
struct CellsOfHeights {
    const Bands *bins;
    const std::int32_t *cell_of_bin;
    std::int32_t first, end, per_slab;
};

// The most edges entering at a slab for the fused step (more, as at a
// level's first slab, take the plain one): their columns, 32 bytes each.
constexpr std::int32_t fused_entering = 4096;

// The most edges whose slabs a level keeps a record of from one of its
// listings to the next (16 bytes each).
constexpr std::int64_t kept_ranges = 16384;

// One level of slabs over a set of edges: slab g holds heights [ya[g], yb[g]],
// the slabs ascending and disjoint.  Slabs are visited in ascending order;
// the edges spanning slab g, kept sorted by lo from one slab to the next,
// are those spanning g - 1 that reach on, plus those whose spanned slabs
// start at g.
class Level {
  public:
    bool build(const Edge *edges, const std::int32_t *ids, std::int32_t ne, const float *ya,
               const float *yb, std::int32_t slabs, const CellsOfHeights &cells, std::int64_t limit,
               const SlabSteps &steps) {
        limit_ = limit;
        steps_ = steps;
        edges_ = edges;
        ya_ = ya;
        yb_ = yb;
        slabs_ = slabs;
        cells_ = cells;
        // The quotient of a cell's place in the level by per_slab, d, as
        // floor(q M / 2^40) with M = ceil(2^40 / d) = (2^40 + e) / d, 0 <= e < d:
        // q M / 2^40 = q / d + q e / (d 2^40), and the excess is below 1 / d
        // while q < 2^40 / d, so the floor is q / d's.  A call has at most
        // 2^20 points and so fewer than 2^18 cells: q, d < 2^18.
        per_slab_inverse_ = ((std::uint64_t{1} << 40) + cells.per_slab - 1) / cells.per_slab;
        count_ = 0;
        if (!enter_start_.reserve(slabs + 1, limit_) || !partial_start_.reserve(slabs + 1, limit_) ||
            !cursor_.reserve(slabs, limit_) || !partial_cursor_.reserve(slabs, limit_))
            return false;
        std::fill(enter_start_.data, enter_start_.data + slabs + 1, 0);
        std::fill(partial_start_.data, partial_start_.data + slabs + 1, 0);
        // Each edge's slabs are found once, for the count and the listing
        // below (finding them reads scattered tables: at 262,144 vertices
        // that was the most of this function's time).  A large record is
        // freed once the listing is done, before the columns take their
        // room; a small one is kept for the level's next listing.
        if (!ranges_.reserve(ne, limit_)) return false;
        // Unbounded edges are left over in every slab they touch: their
        // slots are counted in 64 bits first, and too many do not fit.
        std::int64_t left_over = 0;
        for (std::int32_t i = 0; i < ne; ++i) {
            const Range r = ranges_[i] = range(edges[ids != nullptr ? ids[i] : i]);
            if (r.b0 <= r.b1) ++enter_start_[r.b0 + 1];
            if (r.b0 > r.b1) {
                left_over += r.o1 - r.o0 + 1;
                if (left_over > std::numeric_limits<std::int32_t>::max() / 2) return false;
            }
            for_each_partial(r, [&](std::int32_t g) { ++partial_start_[g + 1]; });
        }
        std::int32_t most_entering = 0;
        for (std::int32_t g = 0; g < slabs; ++g) {
            most_entering = std::max(most_entering, enter_start_[g + 1]);
            enter_start_[g + 1] += enter_start_[g];
            partial_start_[g + 1] += partial_start_[g];
        }
        const std::int32_t spanning = enter_start_[slabs];
        const std::int64_t padded = std::int64_t{spanning} + column_padding;
        if (!enter_.reserve(spanning, limit_) || !partial_.reserve(partial_start_[slabs], limit_))
            return false;
        std::copy(enter_start_.data, enter_start_.data + slabs, cursor_.data);
        std::copy(partial_start_.data, partial_start_.data + slabs, partial_cursor_.data);
        for (std::int32_t i = 0; i < ne; ++i) {
            const std::int32_t id = ids != nullptr ? ids[i] : i;
            const Range r = ranges_[i];
            if (r.b0 <= r.b1) enter_[cursor_[r.b0]++] = Entry{id, r.b1};
            for_each_partial(r, [&](std::int32_t g) { partial_[partial_cursor_[g]++] = id; });
        }
        if (ranges_.capacity > kept_ranges) ranges_.release();
        return order_.reserve(spanning, limit_) && reach_.reserve(padded, limit_) &&
               (!steps.sampled || (lo_levels_.reserve(samples_room(spanning), limit_) &&
                                   reach_levels_.reserve(samples_room(spanning), limit_))) &&
               columns_[0].reserve(padded, limit_) && columns_[1].reserve(padded, limit_) &&
               entering_.reserve(most_entering, limit_) &&
               entering_hi_.reserve(most_entering, limit_);
    }

    // Makes slab g's sorted edges current; g ascends from call to call.
    // The edges spanning g - 1 get their bounds over g where they stand (in
    // vector steps), those that end there are dropped from the order, which
    // is then sorted again (it barely changes), and the columns are copied
    // over in the new order with the edges entering at g merged in.  Where
    // the CPU has AVX2, all of that is one pass over the columns (each pass
    // of the plain step reads or writes them all, and at a line crossing
    // tens of thousands of edges they pass the second-level cache), the
    // order sorted after it; the plain step forms a level's first slab, one
    // that many edges enter, and one whose order the pass leaves far from
    // sorted.
    void step(std::int32_t g) {
        const float a = ya_[g], b = yb_[g];
        const SlabColumns old = columns_[current_].view(), now = columns_[1 - current_].view();
        std::int32_t fresh = 0;
        for (std::int32_t j = enter_start_[g]; j < enter_start_[g + 1]; ++j) {
            const Edge &e = edges_[enter_[j].edge];
            const float ta = threshold(e.xhi, e.x1, e.y1, e.dx, e.dy, a);
            const float tb = threshold(e.xhi, e.x1, e.y1, e.dx, e.dy, b);
            entering_hi_[fresh] = ta < tb ? tb : ta;
            entering_[fresh] = Place{ta < tb ? ta : tb, ~fresh};
            ++fresh;
        }
        std::sort(entering_.data, entering_.data + fresh, lo_before);
        const Entry *const entering = enter_.data + enter_start_[g];
        if (steps_.merged != nullptr && count_ > 0 && fresh <= fused_entering &&
            in_.reserve(fused_entering, limit_)) {
            // The entering edges' columns in their order, then the fused step.
            const SlabColumns in = in_.view();
            for (std::int32_t j = 0; j < fresh; ++j) put_entering(in, j, entering, j);
            const std::int32_t formed =
                steps_.merged(old, count_, g, a, b, in, fresh, now, steps_.no_moves);
            if (formed >= 0) {
                count_ = formed;
                finish(now);
                return;
            }
        }
        steps_.bounds(old, count_, a, b);
        Place *const order = order_.data;
        std::int32_t kept = 0;
        for (std::int32_t k = 0; k < count_; ++k)
            if (old.last[k] >= g) order[kept++] = Place{old.lo[k], k};
        sort_nearly_sorted(order, kept);
        // The new columns in order: each entering edge after the kept ones
        // whose lo is at or below its own (found by a search from the last
        // one's place, the entering being in ascending order too).  The kept
        // ones between are mostly runs of consecutive positions of the
        // previous columns, each copied as a block; the entering edges'
        // values come from their records.
        count_ = kept + fresh;
        std::int32_t at = 0, taken = 0;  // the next place of the new columns
        for (std::int32_t j = 0; j <= fresh; ++j) {
            const std::int32_t upto =
                j == fresh ? kept
                           : static_cast<std::int32_t>(
                                 std::upper_bound(order + taken, order + kept, entering_[j].lo,
                                                  [](float v, const Place &p) { return v < p.lo; }) -
                                 order);
            while (taken < upto) {
                const std::int32_t from = order[taken].from;
                std::int32_t end = taken + 1;
                while (end < upto && order[end].from == from + (end - taken)) ++end;
                const std::int32_t n = end - taken;
                const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(float);
                std::memcpy(now.hi + at, old.hi + from, bytes);
                std::memcpy(now.xhi + at, old.xhi + from, bytes);
                std::memcpy(now.x1 + at, old.x1 + from, bytes);
                std::memcpy(now.y1 + at, old.y1 + from, bytes);
                std::memcpy(now.dx + at, old.dx + from, bytes);
                std::memcpy(now.dy + at, old.dy + from, bytes);
                std::memcpy(now.last + at, old.last + from, n * sizeof(std::int32_t));
                for (std::int32_t t = 0; t < n; ++t) now.lo[at + t] = order[taken + t].lo;
                at += n;
                taken = end;
            }
            if (j == fresh) break;
            put_entering(now, at++, entering, j);
        }
        finish(now);
    }

    // The current slab, for the queries of its points (slab_scan_body.inc).
    SlabQuery query() const {
        return SlabQuery{columns_[current_].view(), reach_.data, count_, widest_, lo_samples_,
                         reach_samples_};
    }

    // The edges of slab g left to a finer level: those that touch the slab
    // without spanning it, and the unbounded ones.
    const std::int32_t *partial(std::int32_t g) const { return partial_.data + partial_start_[g]; }
    std::int32_t partial_count(std::int32_t g) const {
        return partial_start_[g + 1] - partial_start_[g];
    }

  private:
    struct Entry {
        std::int32_t edge, last;
    };

    // Entry i of `to` from the j-th entering edge in order of lo (entering:
    // the slab's records of them; entering_ and entering_hi_ their bounds).
    void put_entering(const SlabColumns &to, std::int32_t i, const Entry *entering,
                      std::int32_t j) const {
        const std::int32_t f = ~entering_[j].from;
        const Edge &e = edges_[entering[f].edge];
        const ColumnEntry entry{entering_[j].lo, entering_hi_[f], e.xhi, e.x1, e.y1,
                                e.dx, e.dy, entering[f].last};
        entry.put(to, i);
    }

    // The rest of a step, once the columns `now` hold the slab's count_
    // edges in order: the running maximum of hi, the padding, the sampled
    // keys; `now` becomes the current columns.
    void finish(const SlabColumns &now) {
        // Where the queries search sampled keys, the first sampled level of
        // lo and of reach (every eighth entry, sample()) is taken in the
        // running maximum's pass, while the entries are at hand: the pass
        // over the columns that forms it again was the costlier part of the
        // sampling at lines crossing tens of thousands of edges.
        const float *const reach_keys = VARTELON_SLAB_FAULT == 4 ? now.hi : reach_.data;
        float reach = -infinity;
        const auto extend = [&](std::int32_t t) {
            reach = reach < now.hi[t] ? now.hi[t] : reach;
            reach_[t] = reach;
        };
        // (Whole blocks of a fixed length, then the rest: a block's length
        // taken as min(count_, k + 8) - k instead made the pass 1.035x the
        // time at 262,144 vertices.)
        std::int32_t k = 0;
        for (; k + sample_block <= count_; k += sample_block) {
            for (std::int32_t t = k; t < k + sample_block; ++t) extend(t);
            if (steps_.sampled) {
                lo_levels_[k / sample_block] = now.lo[k + sample_last];
                reach_levels_[k / sample_block] = reach_keys[k + sample_last];
            }
        }
        for (; k < count_; ++k) extend(k);
        for (float *column : {now.hi, now.xhi, now.x1, now.y1, now.dx, now.dy})
            std::fill(column + count_, column + count_ + column_padding, 0.0f);
        // (No slab is before the first: no padding entry is kept.)
        std::fill(now.last + count_, now.last + count_ + column_padding, -1);
        // The search keys are followed by +inf, which no value exceeds.
        std::fill(now.lo + count_, now.lo + count_ + column_padding, infinity);
        std::fill(reach_.data + count_, reach_.data + count_ + column_padding, infinity);
        if (steps_.sampled) {
            lo_samples_ = sample(now.lo, lo_levels_.data);
            reach_samples_ = sample(reach_keys, reach_levels_.data);
        }
        current_ = 1 - current_;
        if (VARTELON_SLAB_FAULT == 3) {
            widest_ = 0;
            for (std::int32_t e = 0; e < count_; ++e)
                widest_ = std::max(widest_, now.hi[e] - now.lo[e]);
        }
    }

    // The levels above keys[0 .. count_-1] (followed by sample_block +inf),
    // written to `store` (room for samples_room(count_) entries), whose
    // first count_ / sample_block entries already hold the first level
    // (finish()).
    SampledKeys sample(const float *keys, float *store) const {
        SampledKeys s{};
        s.level[0] = keys;
        s.top = 0;
        std::int64_t entries = count_;  // the keys among level top's entries
        // Another level while the top has more than eight keys: while
        // count_ > 8^(top + 1).
        for (std::int64_t span = sample_block; count_ > span; span *= sample_block) {
            const float *const below = s.level[s.top];
            const std::int64_t above = entries / sample_block;
            if (s.top > 0)
                for (std::int64_t j = 0; j < above; ++j)
                    store[j] = below[sample_block * j + sample_last];
            std::fill(store + above, store + above + sample_block, infinity);
            s.level[++s.top] = store;
            store += above + sample_block;
            entries = above;
        }
        return s;
    }
    static std::int64_t samples_room(std::int64_t keys) {
        return keys / (sample_block - 1) + std::int64_t{sample_block} * SampledKeys::most_levels;
    }

    // Slabs the edge touches, [o0, o1], and spans, [b0, b1] (empty when
    // b0 > b1, always for an unbounded edge).  Touching: some height of the
    // slab lies in (ylo, yhi]; spanning: all of them do.
    struct Range {
        std::int32_t o0, o1, b0, b1;
    };
    //
    // The slabs' ends interleaved, ya[0] <= yb[0] < ya[1] <= yb[1] < ...,
    // are non-decreasing, so the count i of them at or below a height t
    // counts both ends at once: (i + 1) / 2 of the ya and i / 2 of the yb
    // lie at or below t.  The count needs no search: every point of a cell
    // before the one t's height bin belongs to lies below t, every point of
    // a later cell above it (CellsOfHeights), so the slabs before that
    // cell's slab have both ends below t, those after it both above, and
    // only the two ends of its own slab are compared with t.
    std::int32_t ends_at_or_below(float t) const {
        const std::int32_t c = cells_.cell_of_bin[cells_.bins->band_of(t)];
        if (c < cells_.first) return 0;
        if (c >= cells_.end) return 2 * slabs_;
        const std::int32_t g = static_cast<std::int32_t>(
            (static_cast<std::uint64_t>(c - cells_.first) * per_slab_inverse_) >> 40);
        return 2 * g + (ya_[g] <= t ? 1 : 0) + (yb_[g] <= t ? 1 : 0);
    }
    Range range(const Edge &e) const {
        // How many ends are at or below ylo (i) and yhi (j).
        const std::int32_t i = ends_at_or_below(e.ylo), j = ends_at_or_below(e.yhi);
        // Touched: from the first slab with yb > ylo to the last with
        // ya <= yhi; spanned: from the first with ya > ylo to the last with
        // yb <= yhi.
        Range r{i / 2, (j + 1) / 2 - 1, slabs_, -1};
        if (bounded(e)) {
            r.b0 = VARTELON_SLAB_FAULT == 1
                       ? static_cast<std::int32_t>(std::lower_bound(ya_, ya_ + slabs_, e.ylo) - ya_)
                       : (i + 1) / 2;
            r.b1 = j / 2 - 1;
        }
        return r;
    }
    template <class F>
    static void for_each_partial(const Range &r, F f) {
        if (r.b0 > r.b1) {
            for (std::int32_t g = r.o0; g <= r.o1; ++g) f(g);
            return;
        }
        for (std::int32_t g = r.o0; g < r.b0; ++g) f(g);
        for (std::int32_t g = r.b1 + 1; g <= r.o1; ++g) f(g);
    }

    const float *ya_ = nullptr, *yb_ = nullptr;
    CellsOfHeights cells_{};
    std::uint64_t per_slab_inverse_ = 0;
    std::int64_t limit_ = -1;
    SlabSteps steps_{};
    std::int32_t slabs_ = 0, count_ = 0;
    float widest_ = 0;
    Scratch<std::int32_t> enter_start_, partial_start_, cursor_, partial_cursor_, partial_;
    Scratch<Range> ranges_;
    const Edge *edges_ = nullptr;
    Scratch<Entry> enter_;
    // The columns of the current slab and of the one before, in turn.
    struct Columns {
        Scratch<float> lo, hi, xhi, x1, y1, dx, dy;
        Scratch<std::int32_t> last;
        bool reserve(std::int64_t count, std::int64_t limit) {
            return lo.reserve(count, limit) && hi.reserve(count, limit) && xhi.reserve(count, limit) &&
                   x1.reserve(count, limit) && y1.reserve(count, limit) && dx.reserve(count, limit) &&
                   dy.reserve(count, limit) && last.reserve(count, limit);
        }
        SlabColumns view() const {
            return SlabColumns{lo.data, hi.data, xhi.data, x1.data, y1.data, dx.data, dy.data, last.data};
        }
    };
    Columns columns_[2];
    // The entering edges' columns, for the fused step.
    Columns in_;
    int current_ = 0;
    Scratch<Place> order_, entering_;
    Scratch<float> reach_, entering_hi_, lo_levels_, reach_levels_;
    SampledKeys lo_samples_{}, reach_samples_{};
};

// Points per cell, the finest slabs; each level's slabs hold `split` of the
// next finer level's.
constexpr std::int32_t cell_points = 8;
constexpr std::int32_t split = 8;
constexpr int max_levels = 8;
// Edge sets this small are left to the point blocks rather than sorted at
// a finer level (measured on stars, m = 1024 to 262144: 32 to 256 within
// noise).
constexpr std::int32_t exact_below = 96;
// Points per chunk of the first counting sort.
constexpr std::int32_t chunk_points = 4096;
// Points in a top slab: each slab sorts the edges spanning it, while the
// edges whose bounds are unsure for a point grow with the slab's height;
// the two costs balance near 2 sqrt(n) (measured on stars of 4096 and 16384
// vertices against sqrt(n) and 4 sqrt(n)), and near 4 sqrt(n) where a line
// crosses tens of thousands of edges, for the plain step (a star of
// 262,144 vertices: 0.84-0.88x the time of 2 sqrt(n), 8 sqrt(n) 1.1x; at
// 16,384 vertices, about 2600 crossings, 4 sqrt(n) was level).  The fused
// step costs less per slab, and with it 2 sqrt(n) is best there too (stars
// of 65,536 and 262,144 vertices: 0.88x and 0.97x the time of 4 sqrt(n),
// 1.5 and 3 sqrt(n) within 1-2% of 2 at one or the other).
constexpr double wide_slab_crossings = 10000;
inline std::int32_t top_points(std::int32_t live, double crossings, bool fused_step) {
    const double per_root = crossings >= wide_slab_crossings && !fused_step ? 4 : 2;
    return static_cast<std::int32_t>(per_root * std::sqrt(static_cast<double>(live)));
}
// A slab with this many spanning edges or more has columns larger than the
// second-level cache, and a point reads them where its px falls: its points
// are queried in the order of x_bands bands of px, so that points near one
// another read the same part (stars on uniform points: 0.94-0.97x the time
// at 65,536 vertices, 0.77-0.93x at 262,144; with 16 or 64 bands less gain;
// every slab so ordered, the star of 16,384 vertices, about 2757 edges a
// slab, took 1.05-1.10x).
constexpr std::int32_t x_order_from_edges = 4096;
constexpr std::int32_t x_bands = 256;

class Slabs {
  public:
    Slabs(const Edge *edges, const SimdWidth &width, std::int64_t limit, std::int32_t x_order_from,
          int fused_step)
        : edges_(edges), classify_points_(width.classify_points),
          steps_(slab_steps_for(width, fused_step)),
          limit_(limit), x_order_from_(x_order_from < 0 ? x_order_from_edges : x_order_from),
          x_order_least_points_(x_order_from < 0 ? x_bands : 1) {}

    bool run(const Outline &o, double crossings, const float *x, const float *y,
             const std::int32_t *ids, const float *listed_x, const float *listed_y,
             std::int32_t count, std::int8_t *mask, std::int64_t slot_cap) {
        // Scratch: the sorted points, their parities and the cells of their
        // height bins, and the slab levels (an edge that spans slabs takes
        // 21 slots at each level it is sorted: two sets of eight columns,
        // its place in the order, the running maximum and its entry record,
        // and where the width searches sampled keys, a share of those, 22;
        // the edges entering at one slab a few more; the points of one slab
        // once more, for their order by px; and for the fused step, the
        // columns of at most fused_entering edges entering at one slab).
        const std::int64_t per_edge = steps_.sampled ? 22 : 21;
        const std::int64_t slots = 4 * std::int64_t{count} + per_edge * std::int64_t{o.count};
        if (slots > slot_cap) return false;
        // Sorted by height bin in two counting sorts: into chunks of about
        // chunk_points by the bin's high bits, with few enough chunks for
        // their write streams to stay in cache, then each chunk, a
        // cache-sized piece, by the low bits.  About a cell's points per bin.
        std::int32_t chunks = 1, shift = 0;
        while (chunks < 4096 && std::int64_t{chunks} * 2 * chunk_points <= count) chunks *= 2;
        while ((std::int64_t{chunks} << (shift + 1)) * cell_points <= count) ++shift;
        const std::int32_t per_chunk = std::int32_t{1} << shift;
        bins_ = Bands(o, chunks * per_chunk);
        const Bands &bins = bins_;
        const std::int32_t used_chunks = (bins.count + per_chunk - 1) / per_chunk;
        // Only two arrays the size of the points: they cost their first
        // touch of every page, more than the passes over them.
        Scratch<std::int32_t> first;
        Scratch<Placed> chunk;
        // Each point's chunk, formed once for both passes (chunks fit in 16
        // bits: at most 4096 and one more).
        Scratch<std::uint16_t> chunk_ids;
        if (!first.reserve(std::int64_t{used_chunks} + 2, limit_) || !placed_.reserve(count, limit_) ||
            !local_.reserve(std::int64_t{per_chunk} + 1, limit_) || !chunk_ids.reserve(count, limit_))
            return false;
        // Points no edge spans, and points with a NaN x, cross nothing: they
        // go to one more chunk past the last, which is never classified.
        // Their mask bytes are cleared here (every byte, without ids), the
        // live points' set at the end.
        const float ylo_min = o.ylo_min, yhi_max = o.yhi_max;
        // (band_of is defined for every py, NaN included, so it is formed
        // for every point and the choice made without a branch, in vector
        // steps where the points come in order.)
        auto chunk_of = [&](float px, float py) {
            const bool live = (py > ylo_min) & (py <= yhi_max) & (px == px);
            const std::int32_t c = bins.band_of(py) >> shift;
            return static_cast<std::uint16_t>(live ? c : used_chunks);
        };
        std::uint16_t *const chunk_id = chunk_ids.data;
        if (ids == nullptr) {
            std::memset(mask, 0, static_cast<std::size_t>(count));
            for (std::int32_t i = 0; i < count; ++i) chunk_id[i] = chunk_of(x[i], y[i]);
        } else {
            // (Listed points are scattered over the mask: each byte is
            // written once.)
            if (listed_x != nullptr) {
                for (std::int32_t j = 0; j < count; ++j)
                    chunk_id[j] = chunk_of(listed_x[j], listed_y[j]);
            } else {
                for (std::int32_t j = 0; j < count; ++j)
                    chunk_id[j] = chunk_of(x[ids[j]], y[ids[j]]);
            }
            for (std::int32_t j = 0; j < count; ++j)
                if (chunk_id[j] == used_chunks) mask[ids[j]] = 0;
        }
        std::int32_t *const chunk_end = first.data;
        std::fill(chunk_end, chunk_end + used_chunks + 2, 0);
        for (std::int32_t j = 0; j < count; ++j) ++chunk_end[chunk_id[j] + 1];
        Placed *const placed = placed_.data;
        std::int32_t biggest = 0;
        for (std::int32_t c = 0; c <= used_chunks; ++c) {
            if (c < used_chunks) biggest = std::max(biggest, chunk_end[c + 1]);
            chunk_end[c + 1] += chunk_end[c];
        }
        const std::int32_t live = chunk_end[used_chunks];
        if (live == 0) return true;
        if (ids == nullptr) {
            for (std::int32_t i = 0; i < count; ++i)
                placed[chunk_end[chunk_id[i]]++] = Placed{x[i], y[i], i};
        } else {
            for (std::int32_t j = 0; j < count; ++j) {
                const std::int32_t i = ids[j];
                placed[chunk_end[chunk_id[j]]++] = listed_x != nullptr
                                                       ? Placed{listed_x[j], listed_y[j], i}
                                                       : Placed{x[i], y[i], i};
            }
        }
        chunk_ids.release();
        // chunk_end[c] is now the end of chunk c.  Each chunk is sorted by
        // bin through a copy; cells are whole bins, at least cell_points
        // points each but the last.
        if (!parity_.reserve(live, limit_) || !chunk.reserve(biggest, limit_) ||
            !cell_start_.reserve(std::int64_t{live} / cell_points + used_chunks + 2, limit_) ||
            !cell_lo_.reserve(std::int64_t{live} / cell_points + used_chunks + 1, limit_) ||
            !cell_hi_.reserve(std::int64_t{live} / cell_points + used_chunks + 1, limit_) ||
            !cell_of_bin_.reserve(std::int64_t{used_chunks} * per_chunk, limit_))
            return false;
        cells_ = 0;
        std::int32_t cell_from = 0;
        float lo = infinity, hi = -infinity;
        std::int32_t *const local = local_.data;
        for (std::int32_t c = 0, start = 0; c < used_chunks; start = chunk_end[c], ++c) {
            const std::int32_t end = chunk_end[c], len = end - start;
            const std::int32_t base = c * per_chunk;
            if (len == 0) {
                std::fill(cell_of_bin_.data + base, cell_of_bin_.data + base + per_chunk, cells_);
                continue;
            }
            Placed *const in = chunk.data;
            std::copy(placed + start, placed + end, in);
            std::fill(local, local + per_chunk + 1, 0);
            for (std::int32_t k = 0; k < len; ++k) ++local[bins.band_of(in[k].y) - base + 1];
            for (std::int32_t b = 0; b < per_chunk; ++b) local[b + 1] += local[b];
            for (std::int32_t k = 0; k < len; ++k)
                placed[start + local[bins.band_of(in[k].y) - base]++] = in[k];
            // local[b] is now the end of bin b, relative to start.
            std::int32_t p = start;
            for (std::int32_t b = 0; b < per_chunk; ++b) {
                const std::int32_t bin_end = start + local[b];
                cell_of_bin_[base + b] = cells_;
                for (; p < bin_end; ++p) {
                    const float v = placed[p].y;
                    lo = v < lo ? v : lo;
                    hi = hi < v ? v : hi;
                }
                if (bin_end - cell_from >= cell_points) {
                    cell_start_[cells_] = cell_from;
                    cell_lo_[cells_] = lo;
                    cell_hi_[cells_] = hi;
                    ++cells_;
                    cell_from = bin_end;
                    lo = infinity;
                    hi = -infinity;
                }
            }
        }
        if (cell_from < live) {
            cell_start_[cells_] = cell_from;
            cell_lo_[cells_] = lo;
            cell_hi_[cells_] = hi;
            ++cells_;
        }
        cell_start_[cells_] = live;
        chunk.release();
        // Top slabs of about top_points points, each finer level `split`
        // times smaller, down to single cells.
        const bool fused = steps_.merged != nullptr;
        group_[0] = std::max<std::int32_t>(1, top_points(live, crossings, fused) / cell_points);
        levels_ = 1;
        while (levels_ < max_levels && group_[levels_ - 1] > 1) {
            group_[levels_] = std::max<std::int32_t>(1, group_[levels_ - 1] / split);
            ++levels_;
        }
        std::fill(parity_.data, parity_.data + live, 0);
        if (!descend(0, 0, cells_, nullptr, o.count)) return false;
        for (std::int32_t p = 0; p < live; ++p) mask[placed[p].i] = parity_[p];
        return true;
    }

  private:
    // Adds to the parity of the points in cells [c0, c1) the crossings of
    // the edges ids[0 .. ne-1] (all edges without ids).
    bool descend(int depth, std::int32_t c0, std::int32_t c1, const std::int32_t *ids,
                 std::int32_t ne) {
        if (ne == 0) return true;
        if (ne < exact_below || c1 - c0 <= 1 || depth == levels_) {
            const std::int32_t p0 = cell_start_[c0], p1 = cell_start_[c1];
            const std::int32_t len = p1 - p0;
            if (!px_.reserve(len, limit_) || !py_.reserve(len, limit_) || !blocks_.reserve(len, limit_)) return false;
            for (std::int32_t k = 0; k < len; ++k) {
                px_[k] = placed_[p0 + k].x;
                py_[k] = placed_[p0 + k].y;
            }
            classify_points_(px_.data, py_.data, len, edges_, ids, ne, blocks_.data);
            for (std::int32_t k = 0; k < len; ++k) parity_[p0 + k] ^= blocks_[k];
            return true;
        }
        const std::int32_t size = group_[depth];
        const std::int32_t slabs = (c1 - c0 + size - 1) / size;
        Scratch<float> &lo = slab_lo_[depth], &hi = slab_hi_[depth];
        if (!lo.reserve(slabs, limit_) || !hi.reserve(slabs, limit_)) return false;
        for (std::int32_t g = 0; g < slabs; ++g) {
            const std::int32_t a = c0 + g * size, b = std::min(c1, a + size);
            lo[g] = cell_lo_[a];
            hi[g] = cell_hi_[b - 1];
        }
        Level &level = level_[depth];
        const CellsOfHeights cells{&bins_, cell_of_bin_.data, c0, c1, size};
        if (!level.build(edges_, ids, ne, lo.data, hi.data, slabs, cells, limit_, steps_))
            return false;
        for (std::int32_t g = 0; g < slabs; ++g) {
            level.step(g);
            const std::int32_t a = c0 + g * size, b = std::min(c1, a + size);
            if (!crossings(level.query(), cell_start_[a], cell_start_[b])) return false;
            if (!descend(depth + 1, a, b, level.partial(g), level.partial_count(g))) return false;
        }
        return true;
    }

    // Adds to the parity of the points p0 .. p1-1, all in the slab of q,
    // their crossings of its spanning edges.
    bool crossings(const SlabQuery &q, std::int32_t p0, std::int32_t p1) {
        const std::int32_t len = p1 - p0;
        if (len <= 0) return true;
        const Placed *const points = placed_.data + p0;
        std::int8_t *const parity = parity_.data + p0;
        if (q.count < x_order_from_ || len < x_order_least_points_) {
            steps_.crossings(q, points, len, parity);
            return true;
        }
        // By band of px (a counting sort, which keeps the order within a
        // band), each point's place noted, and the parities put back by it.
        if (!by_x_.reserve(len, limit_) || !from_.reserve(len, limit_) ||
            !by_x_parity_.reserve(len, limit_))
            return false;
        float least = infinity, most = -infinity;
        for (std::int32_t k = 0; k < len; ++k) {
            least = points[k].x < least ? points[k].x : least;
            most = most < points[k].x ? points[k].x : most;
        }
        const Bands bands(least, most, x_bands);
        std::int32_t start[x_bands + 1] = {};
        for (std::int32_t k = 0; k < len; ++k) ++start[bands.band_of(points[k].x) + 1];
        for (std::int32_t b = 0; b < x_bands; ++b) start[b + 1] += start[b];
        for (std::int32_t k = 0; k < len; ++k) {
            const std::int32_t d = start[bands.band_of(points[k].x)]++;
            by_x_[d] = points[k];
            from_[d] = k;
        }
        std::fill(by_x_parity_.data, by_x_parity_.data + len, std::int8_t{0});
        steps_.crossings(q, by_x_.data, len, by_x_parity_.data);
        for (std::int32_t d = 0; d < len; ++d) parity[from_[d]] ^= by_x_parity_[d];
        return true;
    }

    const Edge *edges_;
    classify_points_fn classify_points_;
    SlabSteps steps_;
    std::int64_t limit_;
    // The slabs queried by px: those with this many spanning edges and
    // points or more.
    std::int32_t x_order_from_, x_order_least_points_;
    Scratch<Placed> placed_;
    Scratch<float> px_, py_, cell_lo_, cell_hi_;
    Scratch<std::int32_t> cell_start_, cell_of_bin_, local_;
    Bands bins_{0.0, 0.0, 1};  // the height bins of the point sort
    Scratch<std::int8_t> parity_, blocks_;
    // A slab's points in the order of their px bands, and their places.
    Scratch<Placed> by_x_;
    Scratch<std::int32_t> from_;
    Scratch<std::int8_t> by_x_parity_;
    std::int32_t cells_ = 0;
    int levels_ = 0;
    std::int32_t group_[max_levels] = {};
    Level level_[max_levels];
    Scratch<float> slab_lo_[max_levels], slab_hi_[max_levels];
};

}  // namespace

double mean_crossings(const Edge *edges, const Outline &o) {
    if (!(o.finite_lo < o.finite_hi)) return o.count;
    // From about 4096 edges spread along the walk, scaled to all: the
    // figure only chooses a path, and a pass over every edge would cost as
    // much as the rest of the call's setup at large m.
    const std::int32_t step = std::max<std::int32_t>(1, o.count / 4096);
    const double height = o.finite_hi - o.finite_lo;
    double sum = 0;
    std::int32_t sampled = 0;
    for (std::int32_t k = 0; k < o.count; k += step, ++sampled) {
        const double span = static_cast<double>(edges[k].yhi) - static_cast<double>(edges[k].ylo);
        sum += std::isfinite(span) ? span / height : 1.0;
    }
    return sum * o.count / sampled;
}

std::int32_t unbounded_edges(const Edge *edges, const Outline &o) {
    std::int32_t count = 0;
    for (std::int32_t k = 0; k < o.count; ++k) count += bounded(edges[k]) ? 0 : 1;
    return count;
}

bool classify_slabs(const Edge *edges, const Outline &o, double crossings, const float *x,
                    const float *y, const std::int32_t *ids, const float *listed_x,
                    const float *listed_y, std::int32_t count, std::int8_t *mask,
                    const SimdWidth &width, std::int64_t slot_cap, std::int64_t allocation_limit,
                    std::int32_t x_order_from, int fused_step) {
    if (count <= 0) return true;
    if (slot_cap < 0) slot_cap = 8 * (std::int64_t{count} + o.count);
    if (allocation_limit >= 0 && allocation_limit < static_cast<std::int64_t>(sizeof(Slabs)))
        return false;
    Slabs *slabs =
        new (std::nothrow) Slabs(edges, width, allocation_limit, x_order_from, fused_step);
    if (slabs == nullptr) return false;
    const bool done = slabs->run(o, crossings, x, y, ids, listed_x, listed_y, count, mask, slot_cap);
    delete slabs;
    return done;
}

}  // namespace vartelon
