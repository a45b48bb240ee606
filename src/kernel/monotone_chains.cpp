// Monotone chains per band.
//
// Why a search finds the one edge of a chain that can cross.  Edge k + 1
// continues the chain of edge k when both rise or both fall and k + 1 starts
// at the height where k ends (y2 of k equals y1 of k + 1: horizontal edges
// between them, which never count, have no slot in the table).  Along a
// rising chain the spans (ylo, yhi] are then (h0, h1], (h1, h2], ... with
// h0 < h1 < h2 < ..., and along a falling one the same read backwards: they
// are disjoint, so at most one edge of the chain spans a height py, and it
// is the last edge with ylo < py of a rising chain (the next one has
// ylo = its yhi >= py), the first with ylo < py of a falling one.  That
// edge alone gets the exact test; every other edge of the chain fails the
// span test for py, and so would not cross.  (Where no edge has ylo < py,
// or py lies above the chain, the edge found fails the span test itself.)
//
// The bands: an edge's heights lie in bands band_of(ylo) .. band_of(yhi),
// and consecutive edges of a chain share the band of their common height,
// so a chain passes through its bands in order, and the edges of one chain
// that touch a band are consecutive: one piece, first .. last, per chain and
// band.  A point of band b is spanned only by edges that touch b (band_of
// is non-decreasing), so the pieces of its band hold every edge that can
// cross its ray, each edge once.
//
// A piece's edges span one run of heights together, (ylo, yhi] of the
// piece, the union of theirs.  A point right of every edge's xhi crosses
// none; one at or left of sure_left_of_edges of the piece (edge_table.cpp
// proves it) crosses the one edge spanning its height, if py lies in that
// run, and nothing otherwise: neither needs the search.
#include "monotone_chains.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "crossing.h"
#include "simd_primitives.h"

namespace vartelon {
namespace {

// Floats' bits as integers in the floats' order (non-NaN; -0 just below
// +0), and back: the magnitude's bits flipped for a sign, which the same
// step undoes.  And a float's magnitude as an integer in its order (NaN
// above +inf).
constexpr std::int32_t ordered_most = 0x7fffffff;
inline std::int32_t flip_order(std::int32_t b) { return b ^ ((b >> 31) & 0x7fffffff); }
inline float from_ordered(std::int32_t k) {
    const std::int32_t b = flip_order(k);
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
inline std::int32_t magnitude_bits(float v) {
    std::int32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b & 0x7fffffff;
}

}  // namespace

// The extremes of a run of edges' values as integers in order: the
// smallest x1 or x2, the largest xhi, the smallest ylo, the largest yhi, and
// for sure_left_claimable the largest magnitude of x1, x2, ylo and yhi, the
// largest and smallest nonzero |dx|, and the smallest and largest |dy|.
struct Extremes {
    std::int32_t lo_x, top, low, high, coordinates, widest, narrowest, flattest, steepest;
};

// A step of edges scanned (chain_scan_body.inc).
struct ChainStepScan {
    static constexpr std::int32_t most = 64;
    std::int32_t lo_band[most], hi_band[most];
    bool split, breaks;
    Extremes extremes;
};

namespace {

#define VARTELON_WIDTH_BODY "chain_scan_body.inc"
#include "per_width.inc"

using scan_step_fn = void (*)(const Bands &, const ChainPieces::Columns &, std::int32_t, int,
                              ChainStepScan &);
// The scan at the instruction set of the point blocks' width, told apart
// by its lane count (as the slab steps are).
scan_step_fn scan_step_for(int lanes) {
#if defined(__x86_64__)
    if (lanes == avx512::lanes) return avx512::scan_step;
    if (lanes == avx2::lanes) return avx2::scan_step;
    if (lanes == sse2::lanes) return sse2::scan_step;
#endif
#if defined(__aarch64__)
    if (lanes == neon::lanes) return neon::scan_step;
#endif
    return scalar::scan_step;
}

// Does edge k + 1 continue the chain of edge k, from k's y2 and direction?
// (With `fault` 1, also where one rises and the other falls.)
inline bool continues(bool rising, float y2, bool next_rising, float next_y1, int fault = 0) {
    return (rising == next_rising || fault == 1) && y2 == next_y1;
}

// The edge of piece first .. last that can span v (see the top): where a
// test on ylo < v first fails along the piece (for a falling chain, where
// ylo >= v first fails), by halving the piece.
std::int32_t bisected(const float *ylo, bool rising, std::int32_t first, std::int32_t last,
                      float v) {
    std::int32_t at = first, len = last - first + 1;
    while (len > 1) {
        const std::int32_t half = len / 2;
        if (rising ? ylo[at + half - 1] < v : ylo[at + half - 1] >= v) at += half;
        len -= half;
    }
    // at is now the last place the test may hold; past it when it does.  A
    // rising chain's edge is the one before (or first), a falling chain's
    // that one (or last).
    if (rising) return ylo[at] < v ? at : (at > first ? at - 1 : first);
    return ylo[at] >= v && at < last ? at + 1 : at;
}

// How far from its guess a point's edge is sought by steps before the piece
// is halved instead.
constexpr std::int32_t walk_most = 16;

// found[j] = bisected(ylo, rising, first, last, py[j]) for j < count, the
// piece's edges spanning (low, high] together.  Along a piece ylo is
// strictly monotone (rising: the last edge with ylo < v, or first if none;
// falling: the first with ylo < v, or last if none), so the edge is found
// by steps from a guess, the place v would have if the piece's edges were
// spread evenly over its heights, and a step stops where the test changes:
// the same edge whatever the guess.  Finely sampled curves have edges of
// nearly even heights within a band, so the guess is most often a step or
// two away; a longer walk goes to the halving.
void candidates(const float *ylo, bool rising, std::int32_t first, std::int32_t last,
                float low, float high, const float *py, std::int32_t count,
                std::int32_t *found) {
    const std::int32_t len = last - first + 1;
    // (Any value, even NaN or infinite, gives a guess within the piece.)
    const float scale = static_cast<float>(len) / (high - low);
    const float most = static_cast<float>(len - 1);
    for (std::int32_t j = 0; j < count; ++j) {
        const float v = py[j];
        float t = (v - low) * scale;
        t = t >= 0 ? t : 0;
        t = t <= most ? t : most;
        const std::int32_t off = static_cast<std::int32_t>(t);
        std::int32_t g = rising ? first + off : last - off, walked = 0;
        if (rising) {
            while (g > first && !(ylo[g] < v) && walked < walk_most) --g, ++walked;
            while (g < last && ylo[g + 1] < v && walked < walk_most) ++g, ++walked;
        } else {
            while (g < last && !(ylo[g] < v) && walked < walk_most) ++g, ++walked;
            while (g > first && ylo[g - 1] < v && walked < walk_most) --g, ++walked;
        }
        found[j] = walked < walk_most ? g : bisected(ylo, rising, first, last, v);
    }
}

}  // namespace

ChainPieces::Reach ChainPieces::reach_of(float x1, float x2, float xhi, float dx, float dy,
                                         float ylo, float yhi) {
    return Reach{x2 < x1 ? x2 : x1, dx < 0 ? -dx : dx, xhi, ylo, yhi,
                 sure_left_claimable(x1, x2, dx, dy, ylo, yhi)};
}

double edges_per_chain_piece(const Edge *edges, const Outline &o, std::int32_t bands,
                             double crossings) {
    if (o.count < 2) return 1;
    // Chain breaks among about 4096 neighbour pairs spread along the walk.
    const std::int32_t step = std::max<std::int32_t>(1, (o.count - 1) / 4096);
    std::int32_t breaks = 0, sampled = 0;
    for (std::int32_t k = 0; k + 1 < o.count; k += step, ++sampled)
        breaks += continues(edges[k].dy > 0, edges[k].y2, edges[k + 1].dy > 0, edges[k + 1].y1)
                      ? 0
                      : 1;
    // Pieces: one per chain and band it passes, about a crossing's worth
    // per band plus one more where a chain starts.
    const double chains = 1.0 + static_cast<double>(breaks) * (o.count - 1) / sampled;
    const double pieces = std::max(1.0, crossings) * bands + chains;
    return (static_cast<double>(o.count) + crossings * bands) / pieces;
}

ChainPieces::ChainPieces(const Bands &bands, std::int32_t edge_count, std::int64_t slot_cap,
                         std::int64_t limit_bytes, int lanes, int fault)
    : bands_(bands), edge_count_(edge_count), slot_cap_(slot_cap), limit_(limit_bytes),
      fault_(fault), scan_step_(scan_step_for(lanes)),
      start_(std::int64_t{bands.count} + 1, limit_bytes), ylo_(edge_count, limit_bytes) {
    // Room for the pieces grows as they come (most outlines have a few per
    // band), up to slot_cap.
    room_ = std::min<std::int64_t>(slot_cap, 4 * std::int64_t{bands.count} + 1024);
    walked_.allocate(room_, limit_, false);
    fits_ = start_ && ylo_ && walked_;
    if (fits_) std::fill(start_.data, start_.data + bands_.count + 1, 0);
}

void ChainPieces::emit(std::int32_t band, std::int32_t first, std::int32_t last,
                       const Reach &reach) {
    if (!fits_) return;
    if (total_ == room_) {
        const std::int64_t more = std::min<std::int64_t>(slot_cap_, 2 * room_);
        Buffer<Piece> wider(more > room_ ? more : 0, limit_, false);
        if (!wider) {
            fits_ = false;
            return;
        }
        std::copy(walked_.data, walked_.data + total_, wider.data);
        walked_.swap(wider);
        room_ = more;
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float left = reach.claimable ? sure_left_of_edges(reach.lo_x, reach.widest) : nan;
    if (fault_ == 2) left = reach.lo_x;
    walked_[total_++] = Piece{band, first, last, rising_, left, reach.xhi, reach.ylo, reach.yhi};
    ++start_[band + 1];
}

void ChainPieces::add(std::int32_t k0, std::int32_t len, const Columns &c) {
    if (!fits_ || k0 != added_ || len > edge_count_ - added_) {
        fits_ = false;
        return;
    }
    // The bands of both ends first, in a loop the compiler can turn into
    // vector steps; then whether anything happens in the step's edges: a
    // chain starting, or an edge's ends in two bands.  A run of edges where
    // nothing happens lies in the open piece, within its band, and only
    // widens its reach.
    //
    // A step where something happens is taken again in quarters, each
    // scanned on its own: the quiet ones merge as whole steps do, and only
    // the quarters where it happens go edge by edge.  (Along a finely
    // sampled curve a band boundary falls in one step of a few.)
    constexpr std::int32_t step = ChainStepScan::most, quarter = step / 4;
    ChainStepScan scan;
    const std::int32_t *const lo_band = scan.lo_band, *const hi_band = scan.hi_band;
    std::int32_t quarters_end = 0;  // the end of the step taken in quarters
    for (std::int32_t j0 = 0; j0 < len;) {
        std::int32_t n = std::min(j0 < quarters_end ? quarter : step, len - j0);
        const Columns at{c.ylo + j0, c.yhi + j0, c.xhi + j0, c.x1 + j0, c.y1 + j0,
                         c.x2 + j0, c.y2 + j0, c.dx + j0, c.dy + j0};
        const float *const ylo = at.ylo, *const yhi = at.yhi, *const xhi = at.xhi,
                           *const x1 = at.x1, *const x2 = at.x2, *const dx = at.dx,
                           *const dy = at.dy, *const y1 = at.y1, *const y2 = at.y2;
        const auto quiet_scan = [&] {
            scan_step_(bands_, at, n, fault_, scan);
            return open_ && continues(rising_, end_, dy[0] > 0, y1[0], fault_) && !scan.split &&
                   !scan.breaks;
        };
        bool quiet = quiet_scan();
        if (!quiet && n > quarter) {
            quarters_end = j0 + n;
            n = quarter;
            quiet = quiet_scan();
        }
        std::copy(ylo, ylo + n, ylo_.data + k0 + j0);
        j0 += n;
        if (quiet) {
            const Extremes &x = scan.extremes;
            // sure_left_claimable of every edge, from the extremes.
            const std::int32_t small = magnitude_bits(0x1p-60f), large = magnitude_bits(0x1p60f),
                               finite = magnitude_bits(std::numeric_limits<float>::max());
            const bool claimable = x.coordinates <= finite && x.widest <= large &&
                                   x.narrowest >= small && x.flattest >= small &&
                                   x.steepest <= large;
            reach_.merge(Reach{from_ordered(x.lo_x), from_ordered(x.widest), from_ordered(x.top),
                               from_ordered(x.low), from_ordered(x.high), claimable});
            added_ = k0 + j0;
            end_ = y2[n - 1];
            continue;
        }
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int32_t k = k0 + j0 - n + j;
            const Reach own = reach_of(x1[j], x2[j], xhi[j], dx[j], dy[j], ylo[j], yhi[j]);
            const bool rising = dy[j] > 0;
            if (!open_ || !continues(rising_, end_, rising, y1[j], fault_)) {
                close_chain();
                open_ = true;
                rising_ = rising;
                from_ = k;
                band_ = rising ? lo_band[j] : hi_band[j];
                reach_ = own;
            } else {
                reach_.merge(own);
            }
            added_ = k + 1;
            // Along the chain the bands go one way: the edge's far end in
            // another band closes the piece there, the bands strictly
            // between hold this edge alone, and its far band opens the next.
            const std::int32_t far = rising_ ? hi_band[j] : lo_band[j];
            if (far != band_) {
                emit(band_, from_, k, reach_);
                if (rising_)
                    for (std::int32_t b = band_ + 1; b < far; ++b) emit(b, k, k, own);
                else
                    for (std::int32_t b = band_ - 1; b > far; --b) emit(b, k, k, own);
                band_ = far;
                from_ = k;
                reach_ = own;
            }
            end_ = y2[j];
        }
    }
    if (added_ == edge_count_) close_chain();
}

bool ChainPieces::classify(const Edge *edges, const std::int32_t *ids, const float *x,
                           const float *y, std::int32_t count, std::int8_t *mask) {
    if (!complete() || classified_) return false;
    classified_ = true;
    if (count <= 0) return true;
    const std::int32_t nb = bands_.count;
    const std::int64_t total = total_;
    const float *const ylo = ylo_.data;
    for (std::int32_t b = 0; b < nb; ++b) start_[b + 1] += start_[b];
    const std::int32_t *const start = start_.data;
    Buffer<std::int32_t> cursor(nb, limit_);
    Buffer<Piece> pieces(total, limit_);
    // The points sorted by band.
    Buffer<std::int32_t> point_start(std::int64_t{nb} + 1, limit_), order(count, limit_);
    Buffer<std::int32_t> point_band(count, limit_);
    Buffer<float> px(count, limit_), py(count, limit_);
    if (!cursor || !pieces || !point_start || !order || !point_band || !px || !py) return false;
    std::copy(start, start + nb, cursor.data);
    for (std::int64_t q = 0; q < total; ++q) pieces[cursor[walked_[q].band]++] = walked_[q];
    walked_.release();
    std::fill(point_start.data, point_start.data + nb + 1, 0);
    for (std::int32_t j = 0; j < count; ++j) {
        point_band[j] = bands_.band_of(y[j]);
        ++point_start[point_band[j] + 1];
    }
    for (std::int32_t b = 0; b < nb; ++b) point_start[b + 1] += point_start[b];
    std::copy(point_start.data, point_start.data + nb, cursor.data);
    for (std::int32_t j = 0; j < count; ++j) {
        const std::int32_t to = cursor[point_band[j]]++;
        order[to] = ids[j];
        px[to] = x[j];
        py[to] = y[j];
    }
    point_band.release();
    const std::int64_t pairs_cap =
        std::min<std::int64_t>(slot_cap_, std::numeric_limits<std::int32_t>::max());
    std::int64_t pairs = 0;
    for (std::int32_t b = 0; b < nb; ++b)
        pairs += std::int64_t{point_start[b + 1] - point_start[b]} * (start[b + 1] - start[b]);
    if (pairs > pairs_cap) return false;
    // Each point of a band against each piece of it: settled by the piece's
    // bounds, or listed with its candidate edge, found by the search.  Then
    // the candidates' exact tests in the same order with the edges fetched
    // ahead: they are scattered over the edge table, a line each.
    Buffer<std::int32_t> found(pairs, limit_, false), pair_point(pairs, limit_, false);
    Buffer<std::uint8_t> inside(count, limit_, false);
    Buffer<float> searched_y(count, limit_, false);
    if (!inside || !searched_y || (pairs > 0 && (!found || !pair_point))) return false;
    std::fill(inside.data, inside.data + count, std::uint8_t{0});
    std::int64_t f = 0;
    for (std::int32_t b = 0; b < nb; ++b) {
        const std::int32_t p0 = point_start[b], p1 = point_start[b + 1];
        for (std::int32_t q = start[b]; q < start[b + 1]; ++q) {
            const Piece piece = pieces[q];
            // The heights of the piece after next fetched at once: the
            // search's probes would otherwise wait for each line in turn.
            if (q + 2 < total)
                for (std::int32_t k = pieces[q + 2].first; k <= pieces[q + 2].last; k += 16)
                    __builtin_prefetch(ylo + k);
            // (Without branches: which way a point goes is as likely as
            // not.  The slot past the listed ones is written and then
            // overwritten or left; it lies within the pairs counted.)
            std::int32_t listed = 0;
            for (std::int32_t p = p0; p < p1; ++p) {
                const float u = px[p], v = py[p];
                const bool sure = u <= piece.left, searched = !sure & (u <= piece.right);
                inside[p] ^= static_cast<std::uint8_t>(sure & (v > piece.ylo) & (v <= piece.yhi));
                pair_point[f + listed] = p;
                searched_y[listed] = v;
                listed += searched ? 1 : 0;
            }
            candidates(ylo, piece.rising, piece.first, piece.last, piece.ylo, piece.yhi,
                       searched_y.data, listed, found.data + f);
            f += listed;
        }
    }
    constexpr std::int64_t ahead = 16;
    for (std::int64_t g = 0; g < f; ++g) {
        if (g + ahead < f) __builtin_prefetch(edges + found[g + ahead]);
        const std::int32_t p = pair_point[g];
        const Edge &e = edges[found[g]];
        inside[p] ^= edge_crosses(px[p], py[p], e.x1, e.y1, e.x2, e.y2) ? 1 : 0;
    }
    for (std::int32_t p = 0; p < count; ++p) mask[order[p]] = static_cast<std::int8_t>(inside[p]);
    return true;
}

}  // namespace vartelon
