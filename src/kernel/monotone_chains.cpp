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
#include "monotone_chains.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "band_index.h"
#include "buffer.h"

namespace vartelon {
namespace {

// Does edge k + 1 continue the chain of edge k?  (With `fault` 1, also where
// one rises and the other falls.)
inline bool continues(const Edge &e, const Edge &next, int fault = 0) {
    return ((e.dy > 0) == (next.dy > 0) || fault == 1) && e.y2 == next.y1;
}

struct Piece {
    std::int32_t band, first, last;
};

// Calls emit(band, first, last) for every piece of every chain, the chains
// in walk order and each chain's pieces in its order.
// Each edge's ylo goes to ylo[k] on the way.
template <class Emit>
void for_each_piece(const Edge *edges, std::int32_t ne, const Bands &bands, float *ylo, int fault,
                    Emit emit) {
    std::int32_t k = 0;
    while (k < ne) {
        const bool rising = edges[k].dy > 0;
        // The band of the chain's current height, where the piece open
        // since `from` lies.
        std::int32_t from = k;
        std::int32_t band = bands.band_of(rising ? edges[k].ylo : edges[k].yhi);
        for (;;) {
            const Edge &e = edges[k];
            ylo[k] = e.ylo;
            const std::int32_t far = bands.band_of(rising ? e.yhi : e.ylo);
            if (far != band) {
                emit(band, from, k);
                // The bands strictly between the edge's ends hold it alone.
                if (rising)
                    for (std::int32_t b = band + 1; b < far; ++b) emit(b, k, k);
                else
                    for (std::int32_t b = band - 1; b > far; --b) emit(b, k, k);
                band = far;
                from = k;
            }
            if (k + 1 == ne || !continues(e, edges[k + 1], fault)) break;
            ++k;
        }
        emit(band, from, k);
        ++k;
    }
}

// found[j] = the edge of piece first .. last that can span py[j] (see the
// top), for j < count, from the edges' ylo: where a test on ylo < py first
// fails along the piece (for a falling chain, where ylo >= py first fails),
// the points searched in step: the halvings depend on the piece's length
// alone, so the points' loads are independent of each other.
void candidates(const float *ylo, bool rising, std::int32_t first, std::int32_t last,
                const float *py, std::int32_t count, std::int32_t *found) {
    for (std::int32_t j = 0; j < count; ++j) found[j] = first;
    std::int32_t len = last - first + 1;
    while (len > 1) {
        const std::int32_t half = len / 2;
        if (rising) {
            for (std::int32_t j = 0; j < count; ++j)
                found[j] = ylo[found[j] + half - 1] < py[j] ? found[j] + half : found[j];
        } else {
            for (std::int32_t j = 0; j < count; ++j)
                found[j] = ylo[found[j] + half - 1] >= py[j] ? found[j] + half : found[j];
        }
        len -= half;
    }
    // found[j] is now the last place the test may hold; past it when it
    // does.  A rising chain's edge is the one before (or first), a falling
    // chain's that one (or last).
    for (std::int32_t j = 0; j < count; ++j) {
        const std::int32_t at = found[j];
        if (rising) {
            found[j] = ylo[at] < py[j] ? at : (at > first ? at - 1 : first);
        } else {
            found[j] = ylo[at] >= py[j] && at < last ? at + 1 : at;
        }
    }
}

}  // namespace

double edges_per_chain_piece(const Edge *edges, const Outline &o, std::int32_t bands,
                             double crossings) {
    if (o.count < 2) return 1;
    // Chain breaks among about 4096 neighbour pairs spread along the walk.
    const std::int32_t step = std::max<std::int32_t>(1, (o.count - 1) / 4096);
    std::int32_t breaks = 0, sampled = 0;
    for (std::int32_t k = 0; k + 1 < o.count; k += step, ++sampled)
        breaks += continues(edges[k], edges[k + 1]) ? 0 : 1;
    // Pieces: one per chain and band it passes, about a crossing's worth
    // per band plus one more where a chain starts.
    const double chains = 1.0 + static_cast<double>(breaks) * (o.count - 1) / sampled;
    const double pieces = std::max(1.0, crossings) * bands + chains;
    return (static_cast<double>(o.count) + crossings * bands) / pieces;
}

bool classify_by_chains(const Edge *edges, const Outline &o, const float *x, const float *y,
                        const std::int32_t *ids, std::int32_t count, std::int8_t *mask,
                        std::int32_t band_count, std::int64_t slot_cap, std::int64_t limit_bytes,
                        int fault) {
    if (count <= 0) return true;
    const Bands bands(o, band_count);
    const std::int32_t nb = bands.count;
    // One pass over the edges: the pieces in walk order, counted per band,
    // and every edge's ylo in a column of its own, which the searches read
    // (a twelfth of the edge table's lines).
    Buffer<std::int32_t> start(std::int64_t{nb} + 1, limit_bytes);
    Buffer<float> ylo(o.count, limit_bytes);
    // Room for the pieces grows as they come (most outlines have a few per
    // band), up to slot_cap.
    std::int64_t room = std::min<std::int64_t>(slot_cap, 4 * std::int64_t{nb} + 1024);
    Buffer<Piece> walked(room, limit_bytes, false);
    if (!start || !ylo || !walked) return false;
    std::fill(start.data, start.data + nb + 1, 0);
    std::int64_t total = 0;
    bool fits = true;
    auto keep = [&](std::int32_t b, std::int32_t first, std::int32_t last) {
        if (total == room) {
            const std::int64_t more = std::min<std::int64_t>(slot_cap, 2 * room);
            Buffer<Piece> wider(more > room ? more : 0, limit_bytes, false);
            fits = fits && wider;
            if (!fits) return;
            std::copy(walked.data, walked.data + total, wider.data);
            walked.swap(wider);
            room = more;
        }
        walked[total++] = Piece{b, first, last};
        ++start[b + 1];
    };
    for_each_piece(edges, o.count, bands, ylo.data, fault, keep);
    if (!fits) return false;
    for (std::int32_t b = 0; b < nb; ++b) start[b + 1] += start[b];
    Buffer<std::int32_t> cursor(nb, limit_bytes);
    Buffer<Piece> pieces(total, limit_bytes);
    // The points sorted by band, their coordinates read in the order of
    // the ids (ascending, as the cells list them).
    Buffer<std::int32_t> point_start(std::int64_t{nb} + 1, limit_bytes), order(count, limit_bytes);
    Buffer<std::int32_t> point_band(count, limit_bytes);
    Buffer<float> px(count, limit_bytes), py(count, limit_bytes);
    if (!cursor || !pieces || !point_start || !order || !point_band || !px || !py) return false;
    std::copy(start.data, start.data + nb, cursor.data);
    for (std::int64_t q = 0; q < total; ++q) pieces[cursor[walked[q].band]++] = walked[q];
    walked.release();
    std::fill(point_start.data, point_start.data + nb + 1, 0);
    for (std::int32_t j = 0; j < count; ++j) {
        point_band[j] = bands.band_of(y[ids[j]]);
        ++point_start[point_band[j] + 1];
    }
    for (std::int32_t b = 0; b < nb; ++b) point_start[b + 1] += point_start[b];
    std::copy(point_start.data, point_start.data + nb, cursor.data);
    for (std::int32_t j = 0; j < count; ++j) {
        const std::int32_t i = ids[j], to = cursor[point_band[j]]++;
        order[to] = i;
        px[to] = x[i];
        py[to] = y[i];
    }
    point_band.release();
    // Each point's candidate edge in each piece of its band, in the order
    // of the bands, then their exact tests in the same order with the
    // edges fetched ahead: the candidates are scattered over the edge
    // table, a line each.
    const std::int64_t pairs_cap =
        std::min<std::int64_t>(slot_cap, std::numeric_limits<std::int32_t>::max());
    std::int64_t pairs = 0;
    for (std::int32_t b = 0; b < nb; ++b)
        pairs += std::int64_t{point_start[b + 1] - point_start[b]} * (start[b + 1] - start[b]);
    if (pairs > pairs_cap) return false;
    Buffer<std::int32_t> found(pairs, limit_bytes, false);
    if (pairs > 0 && !found) return false;
    std::int64_t f = 0;
    for (std::int32_t b = 0; b < nb; ++b) {
        for (std::int32_t q = start[b]; q < start[b + 1]; ++q) {
            const Piece piece = pieces[q];
            const bool rising = edges[piece.first].dy > 0;
            const std::int32_t p0 = point_start[b];
            candidates(ylo.data, rising, piece.first, piece.last, py.data + p0,
                       point_start[b + 1] - p0, found.data + f);
            f += point_start[b + 1] - p0;
        }
    }
    constexpr std::int64_t ahead = 16;
    f = 0;
    for (std::int32_t b = 0; b < nb; ++b) {
        const std::int32_t p0 = point_start[b], p1 = point_start[b + 1];
        for (std::int32_t p = p0; p < p1; ++p) mask[order[p]] = 0;
        for (std::int32_t q = start[b]; q < start[b + 1]; ++q) {
            for (std::int32_t p = p0; p < p1; ++p, ++f) {
                if (f + ahead < pairs) __builtin_prefetch(edges + found[f + ahead]);
                mask[order[p]] ^= prepared_edge_crosses(edges[found[f]], px[p], py[p]) ? 1 : 0;
            }
        }
    }
    return true;
}

}  // namespace vartelon
