// Cells of sure parity: a grid of rows (bands in y) and columns (bands in
// x) over the outline, each cell either known to hold only points of one
// parity, which is then the cell's result for every point in it without a
// test, or mixed, whose points take the exact test.  Away from the outline
// most cells are sure, so most scattered points are settled by a lookup.
//
// Why a sure cell's parity holds for every float point (px, py) in its box
// (the floats band_of puts in its row and column, infinities included):
// take the edges that can span a height of the row.  Each is, for the whole
// box, either
// - right of it: it crosses no ray from the box (every px is past xhi, or
//   past the largest crossing abscissa over the row), or
// - left of it: it crosses the ray from every point of the box it spans
//   (every px is at or left of xhi and of the smallest crossing abscissa),
//   so that it counts exactly where py lies in its half-open span,
// and no edge is neither (an edge that is neither makes the cell mixed).
// (An edge within one row may instead be bounded by its sure-left bound,
// which lies at or left of its abscissa wherever it spans, and by xhi.)
// The crossing abscissa is monotone in py on a finite edge (every rounded
// step of it is), so its extremes over a row are at the two ends of the
// row's heights within the edge's y-range.  The count of left edges
// spanning py changes only where py passes an end height h of one of them
// (from h to the next float), by the number of left edges ending or
// starting at h.  Consecutive edges of the walk that meet at one height
// (directly or through horizontal edges, which never count) change their
// spans there together, so where both are left of the box the count
// changes by two and the parity not at all; a cell where an end height lies
// within the row and only one edge at it is left of the cell is mixed.  So
// the parity is the same at every point of the box: the parity of one
// representative point, which is computed by the plain rule's steps.
#ifndef VARTELON_KERNEL_SURE_CELLS_H
#define VARTELON_KERNEL_SURE_CELLS_H

#include <cstdint>

#include "band_index.h"
#include "buffer.h"
#include "edge_table.h"

namespace vartelon {

class ChainPieces;

// The cells each edge reaches, one entry per edge and row: the cell of the
// row at the left end of the edge's reach over it (the row's columns from
// there to the right end's are all mixed, for this edge), as the key
// row x row_bits(columns) + column.  Recorded while the cells of sure
// parity are built, for the runs of mixed cells.
struct EdgeCells {
    // A row's columns rounded up to whole words of 64 bits.
    static std::int32_t row_bits(std::int32_t columns) { return (columns + 63) / 64 * 64; }

    Buffer<std::int32_t> edge, cell;
    std::int64_t count = 0;
    bool complete = true;  // false once an entry found no room

    // Room for `room` entries to start with, more as they come; arrays
    // above limit_bytes are refused (see Buffer).
    EdgeCells(std::int64_t room, std::int64_t limit_bytes);
    void add(std::int32_t k, std::int32_t c) {
        if (count == room_ && !grow()) return;
        edge[count] = k;
        cell[count] = c;
        ++count;
    }
    // Room for `more` entries after count, for keep() without a check;
    // false when it cannot be had.
    bool make_room(std::int64_t more) {
        while (count + more > room_)
            if (!grow()) return false;
        return true;
    }
    // The entry written in any case and kept where `kept` (room made).
    void keep(std::int32_t k, std::int32_t c, bool kept) {
        edge[count] = k;
        cell[count] = c;
        count += kept;
    }

  private:
    bool grow();
    std::int64_t room_, limit_;
};

struct SureCells {
    static constexpr std::uint8_t mixed = 2;  // a cell's state: 0, 1 or mixed

    Bands rows, cols;
    // Row-major, rows.count x cols.count, and the extra cell; then
    // state_padding bytes, readable, so that four bytes can be read at any
    // cell.
    Buffer<std::uint8_t> state;
    static constexpr std::int32_t state_padding = 3;
    bool complete = true;

    // About `wanted_rows` x `wanted_cols` cells over the edges' finite
    // extent.  Refused (complete false) for an outline with a non-finite
    // value among its edges', for a grid too fine for the floats of the
    // extent, or when an array would take more than limit_bytes.
    // `lanes` is the point blocks' lane count, whose instruction set the
    // pass over the edges takes (the cells are the same at every width).
    // `fault` 1 or 2 injects a known mistake for the exactness tests (see
    // FastOptions::sure_cells_fault); 0 in use.
    // Where `chains` is given, the edges are added to it in walk order on
    // the way (rows.count is then its bands'); where `touched` is given,
    // each edge's cells are recorded in it.
    SureCells(const Edge *edges, const Outline &o, std::int32_t wanted_rows,
              std::int32_t wanted_cols, std::int64_t limit_bytes, int lanes, int fault = 0,
              ChainPieces *chains = nullptr, EdgeCells *touched = nullptr);

    // The point's cell, or the extra cell past the last (always mixed) for
    // a NaN coordinate; written without branches, for vector code.
    std::int32_t cell_of(float px, float py) const {
        const std::int32_t cell = rows.band_of(py) * cols.count + cols.band_of(px);
        const std::int32_t nan = (px != px) | (py != py);
        const std::int32_t extra = rows.count * cols.count;
        return cell + ((extra - cell) & -nan);
    }
};

// Points listed by index, each with its coordinates beside it, so that
// the paths that take them read them in order.
struct ListedPoints {
    std::int32_t *ids;
    float *x, *y;
};

// The points i in [from, to) looked up: mask[i] gets the parity of a sure
// cell, and the points in mixed cells (their mask bytes written with any
// value) are appended to `unsure`, whose count is returned; each of its
// arrays needs room for settle_padding entries past that count.  In vector
// steps of `lanes` points at the AVX2 and AVX-512 widths, the same cells as
// cell_of otherwise.
constexpr std::int32_t settle_padding = 16;
std::int64_t settle_points(const SureCells &cells, const float *x, const float *y,
                           std::int32_t from, std::int32_t to, std::int8_t *mask,
                           const ListedPoints &unsure, int lanes);

}  // namespace vartelon

#endif
