// The runs of mixed cells: found row by row, their edges listed by a
// counting sort of the cells the edges touched.
#include "mixed_runs.h"

#include <algorithm>
#include <cstring>

namespace vartelon {

MixedRuns::MixedRuns(const SureCells &cells, const EdgeCells &touched, const Outline &o,
                     std::int64_t limit_bytes, int fault)
    : rows_(cells.rows), cols_(cells.cols), ylo_min_(o.ylo_min), yhi_max_(o.yhi_max) {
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
        before += bits_set(first_cells_[w]);
    }
    start.allocate(std::int64_t{runs} + 1, limit_bytes, false);
    slots.allocate(std::max<std::int64_t>(touched.count, 1), limit_bytes, false);
    Buffer<std::int32_t> run_of_entry(touched.count, limit_bytes, false);
    if (!start || !slots || (touched.count > 0 && !run_of_entry)) {
        complete = false;
        return;
    }
    // Each entry's run, counted, then the edges placed in walk order.
    // (fault 1: an edge listed for the first row it reaches alone.)  Every
    // entry's cell is mixed, the reach's columns being marked, so its rank
    // is its run's; one before the grid's first run would rank -1, and is
    // refused rather than written out of place.
    std::int32_t *const first = start.data;
    std::fill(first, first + runs + 1, 0);
    const std::int64_t entries = touched.count;
    const std::int32_t *const cell = touched.cell.data, *const edge = touched.edge.data;
    std::int32_t outside = 0;
    for (std::int64_t j = 0; j < entries; ++j) {
        const std::int32_t k = rank(cell[j]);
        outside |= k < 0;
        run_of_entry[j] = k;
    }
    if (outside) {
        complete = false;
        return;
    }
    auto skipped = [&](std::int64_t j) { return fault == 1 && j > 0 && edge[j] == edge[j - 1]; };
    for (std::int64_t j = 0; j < entries; ++j)
        if (!skipped(j)) ++first[run_of_entry[j] + 1];
    for (std::int32_t k = 0; k < runs; ++k) first[k + 1] += first[k];
    // The first and the last row reach to -inf and +inf: their mixed cells
    // hold the points below and above the outline, which meet no edge, and
    // are left out of the mean.
    double pairs = 0, mixed = 0;
    for (std::int32_t k = first_row_runs; k < last_row_run; ++k) {
        pairs += static_cast<double>(cells_of_run[k]) * (first[k + 1] - first[k]);
        mixed += cells_of_run[k];
    }
    edges_per_cell_ = mixed > 0 ? pairs / mixed : 0;
    // (first[k] moves on to run k's end as its edges are placed, and then
    // back by one run.)
    for (std::int64_t j = 0; j < entries; ++j)
        if (!skipped(j)) slots[first[run_of_entry[j]]++] = edge[j];
    for (std::int32_t k = runs; k > 0; --k) first[k] = first[k - 1];
    first[0] = 0;
}

}  // namespace vartelon
