// The runs of mixed cells: found row by row, each cell an edge touched
// ranked to its run; the points gathered by run and tested entry by entry.
#include "mixed_runs.h"

#include <algorithm>
#include <cstring>
#include <limits>

// (A baseline x86-64 build has no POPCNT: the loops over many ranks are
// compiled for it as well, and inlined there.)
#if defined(__GNUC__)
#define VARTELON_ALWAYS_INLINE __attribute__((always_inline))
#else
#define VARTELON_ALWAYS_INLINE
#endif
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__POPCNT__)
#define VARTELON_POPCNT_TARGET __attribute__((target("popcnt")))
#else
#define VARTELON_POPCNT_TARGET
#endif

namespace vartelon {

template <bool hardware>
VARTELON_ALWAYS_INLINE inline std::int32_t MixedRuns::rank_cells(const std::int32_t *cell,
                                                                 std::int64_t n,
                                                                 std::int32_t *run) const {
    std::int32_t outside = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        const std::int32_t k = rank<hardware>(cell[j]);
        outside |= k < 0;
        run[j] = k;
    }
    return outside;
}

template <bool hardware>
VARTELON_ALWAYS_INLINE inline void MixedRuns::code_points(const float *x, const float *y,
                                                          std::int32_t n, std::int32_t *run,
                                                          std::int32_t *counts) const {
    for (std::int32_t j = 0; j < n; ++j) {
        const std::int32_t k = code<hardware>(x[j], y[j]);
        run[j] = k;
        ++counts[k + 1];
    }
}

// The same loops compiled for POPCNT, for CPUs that have it.
VARTELON_POPCNT_TARGET std::int32_t MixedRuns::rank_cells_popcnt(const std::int32_t *cell,
                                                                 std::int64_t n,
                                                                 std::int32_t *run) const {
    return rank_cells<true>(cell, n, run);
}

VARTELON_POPCNT_TARGET void MixedRuns::code_points_popcnt(const float *x, const float *y,
                                                          std::int32_t n, std::int32_t *run,
                                                          std::int32_t *counts) const {
    code_points<true>(x, y, n, run, counts);
}

MixedRuns::MixedRuns(const SureCells &cells, EdgeCells &touched, const Outline &o,
                     std::int64_t limit_bytes, bool popcount, int fault)
    : rows_(cells.rows), cols_(cells.cols), ylo_min_(o.ylo_min), yhi_max_(o.yhi_max),
      popcount_(popcount) {
    const std::int32_t nr = rows_.count, nc = cols_.count;
    row_bits_ = EdgeCells::row_bits(nc);
    const std::int32_t words_per_row = row_bits_ / 64;
    const std::int64_t words = std::int64_t{nr} * words_per_row;
    // A row holds at most (nc + 1) / 2 runs.
    const std::int64_t most_runs = std::int64_t{nr} * ((nc + 1) / 2);
    first_cells_.allocate(words, limit_bytes, false);
    runs_before_.allocate(words, limit_bytes, false);
    base.allocate(most_runs, limit_bytes, false);
    Buffer<std::int32_t> cells_of_run(most_runs, limit_bytes, false);
    if (!touched.complete || !first_cells_ || !runs_before_ || !base || !cells_of_run) {
        complete = false;
        return;
    }
    std::fill(first_cells_.data, first_cells_.data + words, std::uint64_t{0});
    const std::uint8_t *const state = cells.state.data;
    // Row by row, left to right, skipping sure cells eight at a time (the
    // mixed state is the only one with bit 1 set).
    std::int32_t runs = 0, first_row_runs = 0, last_row_run = 0;
    for (std::int32_t r = 0; r < nr; ++r) {
        if (r == 1) first_row_runs = runs;
        if (r == nr - 1) last_row_run = runs;
        const std::uint8_t *const row_state = state + std::int64_t{r} * nc;
        std::uint64_t *const row_bits = first_cells_.data + std::int64_t{r} * words_per_row;
        std::int32_t c = 0;
        while (c < nc) {
            if (nc - c >= 8) {
                std::uint64_t word;
                std::memcpy(&word, row_state + c, sizeof word);
                if ((word & 0x0202020202020202u) == 0) {
                    c += 8;
                    continue;
                }
            }
            if (row_state[c] != SureCells::mixed) {
                ++c;
                continue;
            }
            const std::int32_t from = c;
            row_bits[from >> 6] |= std::uint64_t{1} << (from & 63);
            while (c < nc && row_state[c] == SureCells::mixed) ++c;
            // The parity of the sure cell after the run, or 0 past the
            // grid's right end (fault 2: of the cell before it).
            std::uint8_t b = c < nc ? row_state[c] & 1 : 0;
            if (fault == 2) b = from > 0 ? row_state[from - 1] & 1 : 0;
            base[runs] = b;
            cells_of_run[runs] = c - from;
            ++runs;
        }
    }
    count = runs;
    for (std::int64_t w = 0, before = 0; w < words; ++w) {
        runs_before_[w] = static_cast<std::int32_t>(before);
        before += bits_set<false>(first_cells_[w]);
    }
    const std::int64_t entries = touched.count;
    // The entries per run, in four interleaved tallies of runs + 1 each:
    // consecutive entries are mostly one run's, and a single tally would
    // wait on its last increment.
    const std::int64_t tally = std::int64_t{runs} + 1;
    Buffer<std::int32_t> edges_of_run(4 * tally, limit_bytes, false);
    entry_run_.allocate(entries, limit_bytes, false);
    if (!edges_of_run || (entries > 0 && !entry_run_)) {
        complete = false;
        return;
    }
    // Each entry's run.  (fault 1: an edge listed for the first row it
    // reaches alone.)  Every entry's cell is mixed, the reach's columns
    // being marked, so its rank is its run's; one before the grid's first
    // run would rank -1, and is refused rather than read out of place.
    const std::int32_t *const cell = touched.cell.data, *const edge = touched.edge.data;
    std::int32_t *const run_of = entry_run_.data;
    if ((popcount_ ? rank_cells_popcnt(cell, entries, run_of)
                   : rank_cells<false>(cell, entries, run_of)) != 0) {
        complete = false;
        return;
    }
    if (fault == 1)
        for (std::int64_t j = entries - 1; j > 0; --j)
            if (edge[j] == edge[j - 1]) run_of[j] = runs;
    std::fill(edges_of_run.data, edges_of_run.data + 4 * tally, 0);
    std::int64_t j = 0;
    for (; entries - j >= 4; j += 4)
        for (int q = 0; q < 4; ++q) ++edges_of_run[q * tally + run_of[j + q]];
    for (; j < entries; ++j) ++edges_of_run[run_of[j]];
    // The first and the last row reach to -inf and +inf: their mixed cells
    // hold the points below and above the outline, which meet no edge, and
    // are left out of the mean.
    double pairs = 0, mixed = 0;
    for (std::int32_t k = first_row_runs; k < last_row_run; ++k) {
        const std::int32_t edges_k = edges_of_run[k] + edges_of_run[tally + k] +
                                     edges_of_run[2 * tally + k] + edges_of_run[3 * tally + k];
        pairs += static_cast<double>(cells_of_run[k]) * edges_k;
        mixed += cells_of_run[k];
    }
    edges_per_cell_ = mixed > 0 ? pairs / mixed : 0;
    entries_ = entries;
    entry_edge_.swap(touched.edge);
}

bool MixedRuns::classify(const std::int32_t *ids, const float *x, const float *y,
                         std::int32_t points, const Edge *edges,
                         classify_entries_fn classify_entries, int lanes,
                         std::int64_t limit_bytes, std::int8_t *mask) const {
    // Run `count` takes the points no edge spans: no vector, no entry.
    Buffer<std::int32_t> run_of_point(points, limit_bytes, false);
    Buffer<std::int32_t> vector_first(std::int64_t{count} + 2, limit_bytes, false);
    if (!run_of_point || !vector_first) return false;
    std::int32_t *const first = vector_first.data;
    std::fill(first, first + count + 2, 0);
    if (popcount_)
        code_points_popcnt(x, y, points, run_of_point.data, first);
    else
        code_points<false>(x, y, points, run_of_point.data, first);
    // Counts to vectors, and to the first vector of each run; the last
    // holds none.
    std::int64_t vectors = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int64_t n = (first[k + 1] + lanes - 1) / lanes;
        first[k] = static_cast<std::int32_t>(vectors);
        vectors += n;
    }
    first[count] = first[count + 1] = static_cast<std::int32_t>(vectors);
    const std::int64_t slots = vectors * lanes;
    Buffer<float> vx(slots, limit_bytes, false), vy(slots, limit_bytes, false);
    Buffer<std::int32_t> slot_of_point(points, limit_bytes, false), next(count, limit_bytes, false);
    Buffer<unsigned> parity(std::max<std::int64_t>(vectors, 1), limit_bytes, false);
    if (!vx || !vy || !slot_of_point || (count > 0 && !next) || !parity) return false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::fill(vx.data, vx.data + slots, nan);
    std::fill(vy.data, vy.data + slots, nan);
    std::fill(parity.data, parity.data + vectors, 0u);
    for (std::int32_t k = 0; k < count; ++k) next[k] = first[k] * lanes;
    for (std::int32_t j = 0; j < points; ++j) {
        const std::int32_t k = run_of_point[j];
        std::int32_t slot = -1;
        if (k < count) {
            slot = next[k]++;
            vx[slot] = x[j];
            vy[slot] = y[j];
        }
        slot_of_point[j] = slot;
    }
    classify_entries(vx.data, vy.data, first, entry_run_.data, entry_edge_.data, entries_, edges,
                     parity.data);
    for (std::int32_t j = 0; j < points; ++j) {
        const std::int32_t slot = slot_of_point[j];
        std::int8_t bit = 0;
        if (slot >= 0)
            bit = static_cast<std::int8_t>(((parity[slot / lanes] >> (slot % lanes)) & 1u) ^
                                           base[run_of_point[j]]);
        mask[ids[j]] = bit;
    }
    return true;
}

}  // namespace vartelon
