// Monotone chains: the outline's walk cut into runs of consecutive edges
// along which y only rises or only falls, listed per y-band.  A chain's
// edges span disjoint heights, so a point meets at most one edge of each
// chain in its band, found by a search over the chain's heights instead of a
// test of every edge: for long outlines of short edges (smooth curves
// sampled finely, contours traced on fine grids), whose bands hold many
// edges of few chains.
#ifndef VARTELON_KERNEL_MONOTONE_CHAINS_H
#define VARTELON_KERNEL_MONOTONE_CHAINS_H

#include <cstdint>

#include "edge_table.h"

namespace vartelon {

// About how many edges of one chain a band of `bands` over the outline
// holds, from a sample of the edges, for the choice of path: the chains'
// pieces per band against the edges per band.
double edges_per_chain_piece(const Edge *edges, const Outline &o, std::int32_t bands,
                             double crossings);

// Classifies the points ids[0 .. count-1] against the live edges through
// the chains' pieces in `bands` bands and writes mask[i], the plain rule's
// byte.  Scratch memory: at most slot_cap pieces, no array above
// limit_bytes (-1: no limit); returns false, having written no mask byte,
// when they do not fit or an allocation fails.  `fault` 1 injects a known
// mistake for the exactness tests (FastOptions::chains_fault); 0 in use.
bool classify_by_chains(const Edge *edges, const Outline &o, const float *x, const float *y,
                        const std::int32_t *ids, std::int32_t count, std::int8_t *mask,
                        std::int32_t bands, std::int64_t slot_cap, std::int64_t limit_bytes,
                        int fault = 0);

}  // namespace vartelon

#endif
