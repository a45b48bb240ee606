// Pieces of 256 consecutive edges (8 KiB) against chunks of 1024 points: the
// crossing count of a point is the sum of its counts against the pieces, so
// its parity is the XOR of theirs.  Consecutive edges of an outline tend to
// share a narrow height range, so only the chunk's points within the piece's
// heights are gathered and classified against it; the others are spanned by
// none of its edges.  About 21 KiB of stack in all.
#include "edge_pieces.h"

#include <cstring>

#include "edge_table.h"

namespace vartelon {

void classify_in_edge_pieces(std::int32_t count, const float *x, const float *y,
                             std::int32_t m, const double *poly, std::int8_t *mask,
                             const SimdWidth &width) {
    constexpr std::int32_t piece_edges = 256;
    constexpr std::int32_t chunk_points = 1024;
    Edge piece[piece_edges];
    float px[chunk_points], py[chunk_points];
    std::int32_t where[chunk_points];
    std::int8_t parity[chunk_points];
    std::memset(mask, 0, static_cast<std::size_t>(count));
    for (std::int32_t first = 0; first < m; first += piece_edges) {
        const std::int32_t take = m - first < piece_edges ? m - first : piece_edges;
        const Outline o = prepare_edges(m, poly, first, take, piece);
        if (o.count == 0) continue;
        for (std::int32_t i = 0; i < count; i += chunk_points) {
            const std::int32_t len = count - i < chunk_points ? count - i : chunk_points;
            // A point no edge of the piece spans has y at or below every
            // lower end, above every upper end, or NaN.
            std::int32_t kept = 0;
            for (std::int32_t j = 0; j < len; ++j) {
                const float v = y[i + j];
                px[kept] = x[i + j];
                py[kept] = v;
                where[kept] = i + j;
                kept += (v > o.ylo_min) & (v <= o.yhi_max);
            }
            if (kept == 0) continue;
            width.classify_points(px, py, kept, piece, nullptr, o.count, parity);
            for (std::int32_t j = 0; j < kept; ++j) mask[where[j]] ^= parity[j];
        }
    }
}

}  // namespace vartelon
