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

#include "band_index.h"
#include "buffer.h"
#include "edge_table.h"

namespace vartelon {

// About how many edges of one chain a band of `bands` over the outline
// holds, from a sample of the edges, for the choice of path: the chains'
// pieces per band against the edges per band.
double edges_per_chain_piece(const Edge *edges, const Outline &o, std::int32_t bands,
                             double crossings);

struct ChainStepScan;

// The chains' pieces per band, formed while the edges are walked in order a
// piece at a time (by the cells of sure parity, which walk them anyway),
// then the points classified through them.
class ChainPieces {
  public:
    // For the `edge_count` edges of a table, in `bands`; at most slot_cap
    // pieces, no array above limit_bytes (-1: no limit).  `fault` 1 injects
    // a known mistake for the exactness tests (FastOptions::chains_fault);
    // 0 in use.
    // `lanes` is the point blocks' lane count, whose instruction set the
    // scan of the edges takes (the pieces are the same at every width).
    ChainPieces(const Bands &bands, std::int32_t edge_count, std::int64_t slot_cap,
                std::int64_t limit_bytes, int lanes, int fault = 0);
    ChainPieces(const ChainPieces &) = delete;
    ChainPieces &operator=(const ChainPieces &) = delete;

    // Edges k0 .. k0+len-1 of the table, the next ones in walk order, as
    // columns of their values.
    struct Columns {
        const float *ylo, *yhi, *xhi, *x1, *y1, *x2, *y2, *dx, *dy;
    };
    void add(std::int32_t k0, std::int32_t len, const Columns &c);

    // Whether the pieces are whole: every edge added, each once, and all
    // fit.
    bool complete() const { return fits_ && added_ == edge_count_; }

    // Classifies the points ids[0 .. count-1], at (x[j], y[j]), against the
    // table's edges and writes mask[i], the plain rule's byte; false, with
    // no mask byte written, when the pieces are not complete or an
    // allocation fails.  Called once.
    bool classify(const Edge *edges, const std::int32_t *ids, const float *x, const float *y,
                  std::int32_t count, std::int8_t *mask);

  private:
    // What is known of a run of a chain's edges without a search: the
    // smallest x1 or x2, the largest |dx| and xhi, the heights they span
    // together, (ylo, yhi], and whether sure_left_of_edges bounds them.
    struct Reach {
        float lo_x, widest, xhi, ylo, yhi;
        bool claimable;
        void merge(const Reach &r) {
            lo_x = r.lo_x < lo_x ? r.lo_x : lo_x;
            widest = widest < r.widest ? r.widest : widest;
            xhi = xhi < r.xhi ? r.xhi : xhi;
            ylo = r.ylo < ylo ? r.ylo : ylo;
            yhi = yhi < r.yhi ? r.yhi : yhi;
            claimable = claimable && r.claimable;
        }
    };
    static Reach reach_of(float x1, float x2, float xhi, float dx, float dy, float ylo,
                          float yhi);
    // A piece: a point of its band at or left of `left` crosses the one
    // edge spanning its height if there is one (py in (ylo, yhi]), one right
    // of `right` crosses none, and one between meets the search.
    struct Piece {
        std::int32_t band, first, last;
        bool rising;
        float left, right, ylo, yhi;
    };
    void emit(std::int32_t band, std::int32_t first, std::int32_t last, const Reach &reach);
    void close_chain() {
        if (open_) emit(band_, from_, added_ - 1, reach_);
        open_ = false;
    }

    Bands bands_;
    std::int32_t edge_count_;
    std::int64_t slot_cap_, limit_;
    int fault_;
    void (*scan_step_)(const Bands &, const Columns &, std::int32_t, int, ChainStepScan &);
    bool fits_ = true, classified_ = false;
    std::int32_t added_ = 0;
    // The open chain: its direction, the band of its present height, where
    // its open piece starts, and the height where its last edge ends.
    bool open_ = false, rising_ = false;
    std::int32_t band_ = 0, from_ = 0;
    float end_ = 0;
    Reach reach_{};  // of the open piece
    Buffer<std::int32_t> start_;  // pieces per band, counted
    Buffer<float> ylo_;           // every edge's ylo, in a column of its own
    Buffer<Piece> walked_;        // the pieces in walk order
    std::int64_t room_ = 0, total_ = 0;
};

}  // namespace vartelon

#endif
