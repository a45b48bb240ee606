// Building the cells of sure parity: per edge and row it reaches, the
// columns it is neither left nor right of are marked mixed and its crossing
// of the row's representative height is counted; per meeting of two edges
// at a height inside a row, the columns left of one but not the other are
// marked mixed.  Marks and counts go into per-row difference arrays, summed
// once at the end.
#include "sure_cells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "crossing.h"
#include "monotone_chains.h"
#include "simd_primitives.h"

namespace vartelon {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

// Floats in order as integers: the key of a float is below the key of every
// larger one (-0 and +0 have neighbouring keys).  NaN has none.
std::int64_t key_of(float v) {
    std::int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits >= 0 ? std::int64_t{bits} : -(std::int64_t{bits} & 0x7fffffff) - 1;
}
float float_of(std::int64_t key) {
    const std::int32_t bits = key >= 0 ? static_cast<std::int32_t>(key)
                                       : static_cast<std::int32_t>((-key - 1) | 0x80000000u);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The smallest float band_of puts in band c or above: -inf for band 0, and
// otherwise the float whose band is c or above while the float below it
// has a lower band (band_of is non-decreasing, so there is one such float).
// It is sought from lo + c / scale, where it nearly always lies within a
// few floats, and found by bisection over the floats in order where the
// walk from there runs long.
float first_of(const Bands &b, std::int32_t c) {
    if (c <= 0) return -inf;
    // band_of(-inf) is 0 < c and band_of(+inf) the last band >= c.
    const float guess =
        static_cast<float>(static_cast<double>(b.lo) + static_cast<double>(c) / b.scale);
    if (guess == guess) {
        constexpr int most_steps = 64;
        std::int64_t k = key_of(guess);
        const std::int64_t k_lo = key_of(-inf), k_hi = key_of(inf);
        int steps = 0;
        if (b.band_of(float_of(k)) >= c) {
            while (k > k_lo && steps < most_steps && b.band_of(float_of(k - 1)) >= c) {
                --k;
                ++steps;
            }
        } else {
            while (k < k_hi && steps < most_steps && b.band_of(float_of(k)) < c) {
                ++k;
                ++steps;
            }
        }
        if (steps < most_steps) return float_of(k);
    }
    std::int64_t below = key_of(-inf), at = key_of(inf);
    while (at - below > 1) {
        const std::int64_t mid = below + (at - below) / 2;
        if (b.band_of(float_of(mid)) >= c)
            at = mid;
        else
            below = mid;
    }
    return float_of(at);
}

// Bit j set where v[j] >= 0, for j < len <= 64: the sign bits of four
// entries at a time with SSE2, a plain loop otherwise.
std::uint64_t not_negative_bits(const std::int32_t *v, std::int32_t len) {
    std::uint64_t bits = 0;
    std::int32_t j = 0;
#if defined(__SSE2__)
    for (; j + 4 <= len; j += 4) {
        const __m128 four = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v + j)));
        bits |= static_cast<std::uint64_t>(_mm_movemask_ps(four) ^ 15) << j;
    }
#endif
    for (; j < len; ++j) bits |= static_cast<std::uint64_t>(v[j] >= 0) << j;
    return bits;
}

bool finite_edge(const Edge &e) {
    return std::isfinite(e.ylo) && std::isfinite(e.yhi) && std::isfinite(e.xhi) &&
           std::isfinite(e.x1) && std::isfinite(e.y1) && std::isfinite(e.x2) &&
           std::isfinite(e.dx) && std::isfinite(e.dy);
}

// The reach of a finite edge over the heights a <= py <= b within its
// y-range: every point there it spans with px <= lo crosses, and none with
// px > hi does (the abscissa is monotone in py, so its extremes are at a
// and b; a vertical edge crosses exactly up to xhi).
struct Reach {
    float lo, hi;
};
// The crossing abscissa of a finite edge; at the start height it is x1,
// without the division: the rise is +0, its product with the finite dx and
// quotient by the finite non-zero dy a zero, which added to x1 compares as
// x1.  (An edge within one row reaches from one of its ends to the other,
// so one of its two abscissas comes free.)
inline float abscissa_of(const Edge &e, float py) {
    return py == e.y1 ? e.x1 : crossing_abscissa(py, e.x1, e.y1, e.dx, e.dy);
}
inline Reach reach(const Edge &e, float a, float b) {
    if (e.x1 == e.x2) return {e.xhi, e.xhi};
    const float ta = abscissa_of(e, a);
    const float tb = abscissa_of(e, b);
    const float tmin = ta < tb ? ta : tb, tmax = ta < tb ? tb : ta;
    return {std::min(e.xhi, tmin), std::min(e.xhi, tmax)};
}

// The height where the edge starts and where it ends in walk order.
float start_height(const Edge &e) { return e.y1; }
float end_height(const Edge &e) { return e.dy > 0 ? e.yhi : e.ylo; }

// A piece of edges side by side, for the columns of the edges within one
// row above the first (see the constructor).
struct EdgePiece {
    static constexpr std::int32_t size = 64;
    float ylo[size], yhi[size], xhi[size], sure_left[size], x1[size], y1[size], x2[size],
        dx[size], dy[size];
    // Out: the edge's row, or -1 for an edge that is not finite, spans
    // rows or lies in the first; the columns of its reach's ends; the
    // height where it ends in walk order and the abscissa there.
    std::int32_t row[size], lo_col[size], hi_col[size];
    float end[size], end_x[size];
    // Edges in two rows: the first of them, or -1 for any other edge (not
    // finite, in one row, in more than two, or starting from the first
    // row); the first row's last float and the second's first, filled in
    // for them (the others keep any value: their columns from the pass are
    // never read); out, the columns of the reach's ends in each row and the
    // column of the bound at the second row's representative height.
    std::int32_t two_rows[size], first_lo[size], first_hi[size], second_lo[size],
        second_hi[size], flip_col[size];
    float row_top[size], next_bottom[size];
    // Out, where the edge starts and ends on the walk: the row, and the
    // column left of which the edge counts there (-1: the end is at the
    // row's last float, where no span changes within the row), for the
    // edges in one row or two.
    std::int32_t start_row[size], end_row[size], start_left[size], end_left[size];
    // Out, -1 for an edge within the row and the columns of the one before
    // it, starting where that one ends, 0 for the others (and the first).
    std::int32_t same[size];

    void load(const Edge *edges, std::int32_t len) {
        std::int32_t j = 0;
#if defined(__SSE2__)
        // Four edges at a time: each record is three aligned quads of
        // floats, and a 4 x 4 transpose of the first two quads of four
        // records gives eight of the columns (a quarter of the stores of
        // the copy field by field); x2 is lane 2 of the third.
        static_assert(sizeof(Edge) == 48, "an edge is three quads of floats");
        // (One quad of four records, from f, into four columns at j.)
        const auto columns = [&](const float *f, float *c0, float *c1, float *c2, float *c3) {
            __m128 v0 = _mm_load_ps(f), v1 = _mm_load_ps(f + 12), v2 = _mm_load_ps(f + 24),
                   v3 = _mm_load_ps(f + 36);
            _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
            _mm_storeu_ps(c0 + j, v0);
            _mm_storeu_ps(c1 + j, v1);
            _mm_storeu_ps(c2 + j, v2);
            _mm_storeu_ps(c3 + j, v3);
        };
        for (; j + 4 <= len; j += 4) {
            const float *const f = reinterpret_cast<const float *>(edges + j);
            columns(f, ylo, yhi, xhi, sure_left);
            columns(f + 4, x1, y1, dx, dy);
            const __m128 c01 = _mm_unpackhi_ps(_mm_load_ps(f + 8), _mm_load_ps(f + 20)),
                         c23 = _mm_unpackhi_ps(_mm_load_ps(f + 32), _mm_load_ps(f + 44));
            _mm_storeu_ps(x2 + j, _mm_movelh_ps(c01, c23));
        }
#endif
        for (; j < len; ++j) {
            const Edge &e = edges[j];
            ylo[j] = e.ylo;
            yhi[j] = e.yhi;
            xhi[j] = e.xhi;
            sure_left[j] = e.sure_left;
            x1[j] = e.x1;
            y1[j] = e.y1;
            x2[j] = e.x2;
            dx[j] = e.dx;
            dy[j] = e.dy;
        }
    }
};

#define VARTELON_WIDTH_BODY "cell_columns_body.inc"
#include "per_width.inc"

// The cells of the piece's edges in one row, from edge `from` on, appended
// to `touched`, which has room for len entries past its count: one edge at
// a time, without a branch.
void keep_one_row_from(EdgeCells &touched, const EdgePiece &p, std::int32_t k0,
                       std::int32_t from, std::int32_t len, std::int32_t row_bits) {
    for (std::int32_t j = from; j < len; ++j)
        touched.keep(k0 + j, p.row[j] * row_bits + p.lo_col[j], p.row[j] >= 0);
}
void keep_one_row(EdgeCells &touched, const EdgePiece &p, std::int32_t k0, std::int32_t len,
                  std::int32_t row_bits) {
    keep_one_row_from(touched, p, k0, 0, len, row_bits);
}

#if defined(__x86_64__)
// The same eight edges at a time: the entries of the edges in one row
// packed to the front of a vector (avx2::packed_selectors) and stored
// whole (the room for len entries holds them).
VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
void keep_one_row_avx2(EdgeCells &touched, const EdgePiece &p, std::int32_t k0,
                       std::int32_t len, std::int32_t row_bits) {
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    std::int32_t *const edge = touched.edge.data, *const cell = touched.cell.data;
    std::int64_t at = touched.count;
    std::int32_t j = 0;
    for (; len - j >= 8; j += 8) {
        const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.row + j));
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.lo_col + j));
        const __m256i keys = _mm256_add_epi32(_mm256_mullo_epi32(row, _mm256_set1_epi32(row_bits)), lo);
        const __m256i ks = _mm256_add_epi32(_mm256_set1_epi32(k0 + j), steps);
        // (A row of -1, for the other edges, has its sign bit set.)
        const unsigned kept =
            ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(row))) & 0xffu;
        const __m256i pick = avx2::packed_selectors(kept);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(edge + at),
                            _mm256_permutevar8x32_epi32(ks, pick));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(cell + at),
                            _mm256_permutevar8x32_epi32(keys, pick));
        at += __builtin_popcount(kept);
    }
    touched.count = at;
    keep_one_row_from(touched, p, k0, j, len, row_bits);
}
VARTELON_TARGET_END
#endif

// The column passes at the instruction set of the point blocks' width, told
// apart by its lane count (as the slab steps are).
struct ColumnPasses {
    std::int32_t (*one_row)(const Bands &, const Bands &, EdgePiece &, std::int32_t);
    void (*two_rows)(const Bands &, EdgePiece &, std::int32_t);
    void (*keep_one_row)(EdgeCells &, const EdgePiece &, std::int32_t, std::int32_t,
                         std::int32_t);
};
ColumnPasses column_passes_for(int lanes) {
#if defined(__x86_64__)
    if (lanes == avx512::lanes)
        return {avx512::one_row_columns, avx512::two_row_columns, keep_one_row_avx2};
    if (lanes == avx2::lanes)
        return {avx2::one_row_columns, avx2::two_row_columns, keep_one_row_avx2};
    if (lanes == sse2::lanes)
        return {sse2::one_row_columns, sse2::two_row_columns, keep_one_row};
#endif
#if defined(__aarch64__)
    if (lanes == neon::lanes) return {neon::one_row_columns, neon::two_row_columns, keep_one_row};
#endif
    return {scalar::one_row_columns, scalar::two_row_columns, keep_one_row};
}

}  // namespace

EdgeCells::EdgeCells(std::int64_t room, std::int64_t limit_bytes)
    : edge(room, limit_bytes), cell(room, limit_bytes), room_(room), limit_(limit_bytes) {
    complete = room > 0 && edge && cell;
}

bool EdgeCells::grow() {
    if (!complete) return false;
    const std::int64_t more = 2 * room_;
    Buffer<std::int32_t> wider_edge(more, limit_), wider_cell(more, limit_);
    if (!wider_edge || !wider_cell) {
        complete = false;
        return false;
    }
    std::memcpy(wider_edge.data, edge.data, static_cast<std::size_t>(count) * 4);
    std::memcpy(wider_cell.data, cell.data, static_cast<std::size_t>(count) * 4);
    edge.swap(wider_edge);
    cell.swap(wider_cell);
    room_ = more;
    return true;
}

SureCells::SureCells(const Edge *edges, const Outline &o, std::int32_t wanted_rows,
                     std::int32_t wanted_cols, std::int64_t limit_bytes, int lanes, int fault,
                     ChainPieces *chains, EdgeCells *touched)
    : rows(o, wanted_rows), cols(0.0, 0.0, 1) {
    // The columns span the x range of about 4096 of the edges, spread
    // along the walk: any partition into columns gives exact cells, and a
    // pass over every edge just for its range would cost as much as the
    // rest at large m.  (A non-finite edge is refused in the pass below.)
    double x_lo = HUGE_VAL, x_hi = -HUGE_VAL;
    const std::int32_t sample_step = std::max<std::int32_t>(1, o.count / 4096);
    for (std::int32_t k = 0; k < o.count; k += sample_step) {
        for (const float v : {edges[k].x1, edges[k].x2}) {
            if (std::isfinite(v)) {
                x_lo = std::min(x_lo, static_cast<double>(v));
                x_hi = std::max(x_hi, static_cast<double>(v));
            }
        }
    }
    cols = Bands(x_lo, x_hi, wanted_cols);
    const std::int32_t nr = rows.count, nc = cols.count;
    const std::int32_t row_bits = EdgeCells::row_bits(nc);
    if (o.count == 0 || nr < 2 || nc < 2) {
        complete = false;
        return;
    }
    // Row r holds the floats ya[r] .. yb[r], column c those from xa[c] on;
    // each must hold one at least, so that its representative lies in it.
    Buffer<float> ya(nr, limit_bytes), yb(nr, limit_bytes), xa(nc, limit_bytes);
    const std::int64_t stride = std::int64_t{nc} + 1;
    Buffer<std::int32_t> marks(nr * stride, limit_bytes);
    Buffer<std::uint8_t> flips(nr * stride, limit_bytes);
    state.allocate(std::int64_t{nr} * nc + 1 + state_padding, limit_bytes);
    if (!ya || !yb || !xa || !marks || !flips || !state) {
        complete = false;
        return;
    }
    for (std::int32_t r = 0; r < nr; ++r) ya[r] = first_of(rows, r);
    for (std::int32_t r = 0; r + 1 < nr; ++r) yb[r] = std::nextafter(ya[r + 1], -inf);
    yb[nr - 1] = inf;
    for (std::int32_t r = 0; r < nr; ++r) {
        if (!(ya[r] <= yb[r]) || rows.band_of(ya[r]) != r || rows.band_of(yb[r]) != r) {
            complete = false;
            return;
        }
    }
    for (std::int32_t c = 0; c < nc; ++c) {
        xa[c] = first_of(cols, c);
        if (!(xa[c] == xa[c]) || cols.band_of(xa[c]) != c) {
            complete = false;
            return;
        }
    }
    // A row's representative height: its lowest float, or for the first
    // row (which starts at -inf) its highest.
    auto representative = [&](std::int32_t r) { return r > 0 ? ya[r] : yb[r]; };
    std::fill(marks.data, marks.data + nr * stride, 0);
    std::fill(flips.data, flips.data + nr * stride, std::uint8_t{0});
    auto mark = [&](std::int32_t r, std::int32_t from, std::int32_t to) {
        if (from >= to) return;
        ++marks[r * stride + from];
        --marks[r * stride + to];
    };
    // Each end height of an edge changes its span there.  Edge k's end is
    // matched with edge k+1's start when they are at one height; otherwise
    // each stands alone.  Only heights below a row's last float change a
    // span within the row.  Left of an edge in its end's row are the
    // columns below `left` there (-1: the end is at a row's last float).
    auto meet = [&](std::int32_t r_end, std::int32_t left_end, std::int32_t r_start,
                    std::int32_t left_start, bool same_height) {
        if (fault == 1) return;
        if (same_height) {
            if (left_end >= 0) {
                // Without a branch on whether the columns differ: where they
                // do not, the two counts cancel.  (At one height both ends
                // lie in one row, both below its last float or neither; the
                // bound keeps the count inside the row all the same.)
                marks[r_end * stride + std::max(0, std::min(left_end, left_start))] += 1;
                marks[r_end * stride + std::max(left_end, left_start)] -= 1;
            }
        } else {
            if (left_end >= 0) mark(r_end, 0, left_end);
            if (left_start >= 0) mark(r_start, 0, left_start);
        }
    };
    // (Zeroed, so that no column of it is ever read unset.)
    EdgePiece p{};
    // Edge j of the piece p, in rows r0 .. r1 and reaching from columns lo0
    // of r0 and lo1 of r1, starts and ends (EdgePiece::start_row ...) where
    // set: the start and the end are the lower and the upper end in some
    // order, so their rows are the first and the last of the edge's.  (The
    // column passes set the same for the edges in one row or two.)
    std::int32_t first_row = 0, first_left = -1, last_row = 0, last_left = -1;
    float last_height = 0;
    auto set_ends = [&](std::int32_t j, bool rising, std::int32_t r0, std::int32_t r1,
                        std::int32_t lo0, std::int32_t lo1, float h_start, float h_end) {
        const std::int32_t r_start = rising ? r0 : r1, r_end = rising ? r1 : r0;
        p.start_row[j] = r_start;
        p.end_row[j] = r_end;
        p.start_left[j] = h_start < yb[r_start] ? (rising ? lo0 : lo1) : -1;
        p.end_left[j] = h_end < yb[r_end] ? (rising ? lo1 : lo0) : -1;
    };
    // Edge k reaches columns c_lo .. c_hi of row r: they are mixed.
    auto reached = [&](std::int32_t k, std::int32_t r, std::int32_t c_lo, std::int32_t c_hi) {
        mark(r, c_lo, c_hi + 1);
        if (touched != nullptr) touched->add(k, r * row_bits + c_lo);
    };
    // Any edge, k0 + j, row by row, its ends set; false for a non-finite
    // one.
    auto any_edge = [&](std::int32_t k0, std::int32_t j) {
        const std::int32_t k = k0 + j;
        const Edge &e = edges[k];
        if (!finite_edge(e)) return false;
        const std::int32_t r0 = rows.band_of(e.ylo), r1 = rows.band_of(e.yhi);
        std::int32_t lo0 = 0, lo1 = 0;
        for (std::int32_t r = r0; r <= r1; ++r) {
            // An edge within one row reaches from its sure-left bound (at or
            // left of the abscissa wherever it spans, see edge_table.cpp) to
            // xhi, without a division; others over the row's part.
            Reach q = r0 == r1 && e.sure_left == e.sure_left
                          ? Reach{std::min(e.xhi, e.sure_left), e.xhi}
                          : reach(e, std::max(e.ylo, ya[r]), std::min(e.yhi, yb[r]));
            if (fault == 2) q = reach(e, std::max(e.ylo, ya[r]), std::max(e.ylo, ya[r]));
            const std::int32_t c_lo = cols.band_of(q.lo);
            reached(k, r, c_lo, cols.band_of(q.hi));
            if (r == r0) lo0 = c_lo;
            if (r == r1) lo1 = c_lo;
            // The representative point of column c, (xa[c], py), crosses
            // exactly when xa[c] <= bound, i.e. for c up to bound's column.
            const float py = representative(r);
            if (spans(e, py)) {
                const float bound =
                    e.x1 == e.x2
                        ? e.xhi
                        : std::min(e.xhi, crossing_abscissa(py, e.x1, e.y1, e.dx, e.dy));
                flips[r * stride + cols.band_of(bound)] ^= 1;
            }
        }
        set_ends(j, e.dy > 0, r0, r1, lo0, lo1, start_height(e), end_height(e));
        return true;
    };
    // Most edges of a long outline lie within one row above the first.
    // Their reach and columns are found for a piece of edges at a time, in
    // vector steps (cell_columns_body.inc), the same columns as any_edge
    // finds; the edge spans no row's representative height (its lowest
    // float, at or below ylo).
    // Then the marks, which commute, in any order.  The same columns
    // marked again for the same row change no cell: a cell is mixed where
    // its count is above zero.
    // Edges in two rows (the next most common) get their columns in vector
    // steps too, with the same abscissas (two_row_columns).
    const ColumnPasses columns = column_passes_for(lanes);
    for (std::int32_t k0 = 0; k0 < o.count; k0 += EdgePiece::size) {
        const std::int32_t len = std::min(EdgePiece::size, o.count - k0);
        p.load(edges + k0, len);
        // The next piece's records asked for a cache line at a time while
        // this one is worked on: the loads of a piece waited on memory
        // (about a third of this pass at m = 262,144), the marks between
        // them keeping the hardware prefetcher behind (uniform points,
        // coastline and circle of 262,144 vertices 0.94-0.97x the time in
        // paired calls; two pieces ahead, no better).
        if (o.count - k0 > 2 * EdgePiece::size) {
            const char *const next = reinterpret_cast<const char *>(edges + k0 + EdgePiece::size);
            for (std::size_t b = 0; b < EdgePiece::size * sizeof(Edge); b += 64)
                __builtin_prefetch(next + b);
        }
        std::int32_t two = columns.one_row(rows, cols, p, len);
        if (fault == 2) {
            // Every edge edge by edge, where the fault is.
            std::fill(p.row, p.row + len, -1);
            std::fill(p.two_rows, p.two_rows + len, -1);
            std::fill(p.same, p.same + len, 0);
            two = 0;
        }
        if (two > 0) {
            // The row ends of the edges in two rows alone, by the bits of a
            // word: a branch on each edge took a wrong turn at about one in
            // six.
            for (std::uint64_t b = not_negative_bits(p.two_rows, len); b != 0; b &= b - 1) {
                const std::int32_t j = __builtin_ctzll(b), r = p.two_rows[j];
                p.row_top[j] = yb[r];
                p.next_bottom[j] = ya[r + 1];
            }
            columns.two_rows(cols, p, len);
        }
        // (p.end is every edge's y2: its end height in walk order.)
        if (chains != nullptr)
            chains->add(k0, len,
                        ChainPieces::Columns{p.ylo, p.yhi, p.xhi, p.x1, p.y1, p.x2, p.end, p.dx,
                                             p.dy});
        // The cells of the edges within one row, in one pass without
        // branches (the entries of the others follow the piece's).
        if (touched != nullptr && touched->make_room(len))
            columns.keep_one_row(*touched, p, k0, len, row_bits);
        // Then each kind of edge in a loop of its own, by the bits of a
        // word, without a branch on each edge: the marks and flips commute,
        // and each meeting needs only the ends of two edges.
        static_assert(EdgePiece::size <= 64, "a piece's edges are bits of a word");
        const std::uint64_t piece_bits = len == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << len) - 1;
        const std::uint64_t in_one = not_negative_bits(p.row, len),
                            in_two = two > 0 ? not_negative_bits(p.two_rows, len) : 0;
        for (std::uint64_t b = piece_bits & ~(in_one | in_two); b != 0; b &= b - 1) {
            if (!any_edge(k0, __builtin_ctzll(b))) {
                complete = false;
                return;
            }
        }
        // The edges in two rows as any_edge takes them, without its
        // divisions: their cells first (in a loop of their own, which
        // keeps the count in a register), then their marks and flips.
        if (touched != nullptr && in_two != 0 && touched->make_room(2 * len)) {
            for (std::uint64_t b = in_two; b != 0; b &= b - 1) {
                const std::int32_t j = __builtin_ctzll(b), k = k0 + j, r0 = p.two_rows[j];
                touched->keep(k, r0 * row_bits + p.first_lo[j], true);
                touched->keep(k, (r0 + 1) * row_bits + p.second_lo[j], true);
            }
        }
        for (std::uint64_t b = in_two; b != 0; b &= b - 1) {
            const std::int32_t j = __builtin_ctzll(b), r0 = p.two_rows[j], r1 = r0 + 1;
            mark(r0, p.first_lo[j], p.first_hi[j] + 1);
            mark(r1, p.second_lo[j], p.second_hi[j] + 1);
            flips[r1 * stride + p.flip_col[j]] ^= 1;
        }
        // An edge the same as the one before it (p.same) leaves every count
        // as it is: its columns are marked already, and its start meets the
        // end before it at one height in one column.  Such edges are passed
        // over; each is still recorded in its cell, where the edges' cells
        // are.
        std::uint64_t walked = not_negative_bits(p.same, len);
        for (std::uint64_t b = walked & in_one; b != 0; b &= b - 1) {
            const std::int32_t j = __builtin_ctzll(b);
            mark(p.row[j], p.lo_col[j], p.hi_col[j] + 1);
        }
        // Each start met with the end before it (edge 0's, the first of
        // the walk, at the end).
        if (k0 == 0) {
            first_row = p.start_row[0];
            first_left = p.start_left[0];
        } else {
            meet(last_row, last_left, p.start_row[0], p.start_left[0], last_height == p.y1[0]);
        }
        // Two edges meeting at one height with the same left column there
        // change no count.  Where many edges are walked (a winding
        // outline), the others are found for the piece at once (a flag per
        // edge, taken into bits four at a time) and met one by one; where
        // few are, each walked edge is met.
        std::uint64_t meeting = walked & ~std::uint64_t{1};
        if (__builtin_popcountll(meeting) > len / 4) {
            std::int32_t still[EdgePiece::size];
            still[0] = -1;
            for (std::int32_t j = 1; j < len; ++j)
                still[j] = -((p.end[j - 1] == p.y1[j]) & (p.end_left[j - 1] == p.start_left[j]));
            meeting &= not_negative_bits(still, len);
        }
        for (std::uint64_t b = meeting; b != 0; b &= b - 1) {
            const std::int32_t j = __builtin_ctzll(b);
            meet(p.end_row[j - 1], p.end_left[j - 1], p.start_row[j], p.start_left[j],
                 p.end[j - 1] == p.y1[j]);
        }
        last_row = p.end_row[len - 1];
        last_left = p.end_left[len - 1];
        last_height = p.end[len - 1];
    }
    meet(last_row, last_left, first_row, first_left, last_height == start_height(edges[0]));
    state[std::int64_t{nr} * nc] = mixed;
    std::fill(state.data + std::int64_t{nr} * nc + 1,
              state.data + std::int64_t{nr} * nc + 1 + state_padding, mixed);
    for (std::int32_t r = 0; r < nr; ++r) {
        std::uint8_t *const row_state = state.data + std::int64_t{r} * nc;
        const std::int32_t *const row_marks = marks.data + r * stride;
        const std::uint8_t *const row_flips = flips.data + r * stride;
        // Left to right: a cell's parity is that of the flips at or right
        // of it, the row's whole parity less those left of it.
        std::uint8_t parity = 0;
        for (std::int32_t c = 0; c < nc; ++c) parity ^= row_flips[c];
        // Most of a row's columns carry no mark and no flip: there the
        // state stays that of the cell before, eight cells at a time.
        std::int32_t open = 0;
        std::uint8_t now = 0;
        std::int32_t c = 0;
        while (c < nc) {
            if (c > 0 && nc - c >= 8) {
                std::uint64_t m[4], f;
                std::memcpy(m, row_marks + c, sizeof m);
                std::memcpy(&f, row_flips + c, sizeof f);
                if ((m[0] | m[1] | m[2] | m[3] | f) == 0) {
                    std::memset(row_state + c, now, 8);
                    c += 8;
                    continue;
                }
            }
            open += row_marks[c];
            now = open > 0 ? mixed : parity;
            row_state[c] = now;
            parity ^= row_flips[c];
            ++c;
        }
    }
}

namespace {

// Point i, at (px, py), with its cell state s taken: its parity to
// mask[i], and the point listed as unsure, the count moving on only for a
// mixed cell.
inline void settle(std::uint8_t s, std::int32_t i, float px, float py, std::int8_t *mask,
                   const ListedPoints &unsure, std::int64_t &found) {
    mask[i] = static_cast<std::int8_t>(s & 1);
    unsure.ids[found] = i;
    unsure.x[found] = px;
    unsure.y[found] = py;
    found += s >> 1;
}

// The lookups one point at a time, from `from` on; returns the new count.
std::int64_t settle_each(const SureCells &cells, const float *x, const float *y,
                         std::int32_t from, std::int32_t to, std::int8_t *mask,
                         const ListedPoints &unsure, std::int64_t found) {
    for (std::int32_t i = from; i < to; ++i)
        settle(cells.state[cells.cell_of(x[i], y[i])], i, x[i], y[i], mask, unsure, found);
    return found;
}

// Pieces of points: first their cells, in a loop the compiler turns into
// vector code at the baseline width, then the lookups.
std::int64_t settle_pieces(const SureCells &cells, const float *x, const float *y,
                           std::int32_t from, std::int32_t to, std::int8_t *mask,
                           const ListedPoints &unsure) {
    constexpr std::int32_t piece = 256;
    std::int32_t cell[piece];
    const std::uint8_t *const state = cells.state.data;
    std::int64_t found = 0;
    std::int32_t first = from;
    for (; to - first >= piece; first += piece) {
        for (std::int32_t j = 0; j < piece; ++j) cell[j] = cells.cell_of(x[first + j], y[first + j]);
        for (std::int32_t j = 0; j < piece; ++j)
            settle(state[cell[j]], first + j, x[first + j], y[first + j], mask, unsure, found);
    }
    return settle_each(cells, x, y, first, to, mask, unsure, found);
}

#if defined(__x86_64__)
// The vector form of cell_of, from avx2::bands_of; a NaN coordinate's cell
// is the extra one.  A state's bit 0 is the parity, bit 1 mixed; a gathered
// state is read as the low byte of four (the padding keeps the read inside
// the array).
VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
// The states got[0 .. len-1] of the points at `first` on (len a multiple of
// 8), 32 or 8 at a time: their bits 0 stored as the mask, and the points
// of their bits 1 appended to the list, their indices packed to the front
// of a vector by packed_lanes and stored whole (the lists have room for a
// vector past their count), their x and y packed beside them with `pack`,
// else copied by index at the end.
template <bool pack>
inline void finish_piece_avx2(const std::uint8_t *got, std::int32_t len, std::int32_t first,
                              const float *x, const float *y, std::int8_t *mask,
                              const ListedPoints &list, std::int64_t &found) {
    constexpr int lanes = 8;
    constexpr std::uint64_t low_bits = 0x0101010101010101u;
    const std::int64_t listed = found;
    // The points of the mixed lanes `these` of the vector at `at`.
    const auto list_mixed = [&](std::int32_t at, unsigned these) {
        const __m256i pick = avx2::packed_selectors(these);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(list.ids + found),
                            _mm256_add_epi32(_mm256_set1_epi32(at), pick));
        if (pack) {
            _mm256_storeu_ps(list.x + found,
                             _mm256_permutevar8x32_ps(_mm256_loadu_ps(x + at), pick));
            _mm256_storeu_ps(list.y + found,
                             _mm256_permutevar8x32_ps(_mm256_loadu_ps(y + at), pick));
        }
        found += __builtin_popcount(these);
    };
    std::int32_t j = 0;
    for (; len - j >= 4 * lanes; j += 4 * lanes) {
        const __m256i s = _mm256_load_si256(reinterpret_cast<const __m256i *>(got + j));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(mask + first + j),
                            _mm256_and_si256(s, _mm256_set1_epi8(1)));
        // Bit 1 of each byte moved to its top bit.
        const unsigned mixed = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_slli_epi16(s, 6)));
        _Pragma("GCC unroll 4")
        for (int g = 0; g < 4; ++g)
            list_mixed(first + j + g * lanes, (mixed >> (g * lanes)) & 0xffu);
    }
    for (; j < len; j += lanes) {
        std::uint64_t states;
        std::memcpy(&states, got + j, sizeof states);
        const std::uint64_t parity = states & low_bits;
        std::memcpy(mask + first + j, &parity, sizeof parity);
        const __m128i tops = _mm_slli_epi64(_mm_cvtsi64_si128(static_cast<long long>(states)), 6);
        list_mixed(first + j, static_cast<unsigned>(_mm_movemask_epi8(tops)) & 0xffu);
    }
    if (!pack) {
        for (std::int64_t k = listed; k < found; ++k) {
            list.x[k] = x[list.ids[k]];
            list.y[k] = y[list.ids[k]];
        }
    }
}

// The states are read one byte at a time, not gathered: on some CPUs
// (AMD's Zen 3) a gather waits several times as long as its eight loads.
// In pieces of up to 256 points (whole vectors): their cells in vector
// steps, then their states in a plain loop of loads, then the mask and the
// list (finish_piece_avx2).
std::int64_t settle_avx2(const SureCells &cells, const float *x, const float *y,
                         std::int32_t from, std::int32_t to, std::int8_t *mask,
                         const ListedPoints &unsure) {
    constexpr int lanes = 8;
    constexpr std::int32_t piece = 256, prefetch_ahead = 1024;
    const std::uint8_t *const state = cells.state.data;
    const __m256i columns = _mm256_set1_epi32(cells.cols.count);
    const __m256i extra = _mm256_set1_epi32(cells.rows.count * cells.cols.count);
    // Locals (see settle_avx512).
    const Bands rows = cells.rows, cols = cells.cols;
    const ListedPoints list = unsure;
    alignas(32) std::int32_t cell[piece];
    alignas(32) std::uint8_t got[piece];
    std::int64_t found = 0;
    bool pack = false;
    std::int32_t i = from;
    while (to - i >= lanes) {
        const std::int32_t len = std::min(piece, (to - i) & ~(lanes - 1));
        // The coordinates 4 KiB ahead asked for a cache line at a time (up
        // to the last point): on AMD's Zen 3 the hardware prefetcher left
        // these loads waiting on memory, and the prefetches took 0.86-0.99x
        // the time at circles of 64 vertices and coastlines of 64 to 16,384
        // on uniform points, the gain moving with the machine's state.
        for (std::int32_t j = 0; j < len; j += 16) {
            const std::int32_t ahead = std::min(i + j + prefetch_ahead, to - 1);
            _mm_prefetch(reinterpret_cast<const char *>(x + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(y + ahead), _MM_HINT_T0);
        }
        for (std::int32_t j = 0; j < len; j += lanes) {
            const __m256 px = _mm256_loadu_ps(x + i + j), py = _mm256_loadu_ps(y + i + j);
            __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(avx2::bands_of(rows, py), columns),
                                         avx2::bands_of(cols, px));
            const __m256 nan = _mm256_or_ps(_mm256_cmp_ps(px, px, _CMP_UNORD_Q),
                                            _mm256_cmp_ps(py, py, _CMP_UNORD_Q));
            c = _mm256_blendv_epi8(c, extra, _mm256_castps_si256(nan));
            _mm256_store_si256(reinterpret_cast<__m256i *>(cell + j), c);
        }
        _Pragma("GCC unroll 8")
        for (std::int32_t j = 0; j < len; ++j) got[j] = state[cell[j]];
        // The piece's mixed points listed with their coordinates packed
        // beside their indices where they are many, else their coordinates
        // copied by index afterwards: packing costs about as much for every
        // vector as copying for every listed point.  Many: more than a
        // quarter of the piece before, which tells without a pass to count
        // them (the share changes little from piece to piece).
        const std::int64_t listed = found;
        if (pack)
            finish_piece_avx2<true>(got, len, i, x, y, mask, list, found);
        else
            finish_piece_avx2<false>(got, len, i, x, y, mask, list, found);
        pack = 4 * (found - listed) > len;
        i += len;
    }
    return settle_each(cells, x, y, i, to, mask, unsure, found);
}
VARTELON_TARGET_END

VARTELON_TARGET_BEGIN("avx512f")
inline __m512i bands_avx512(const Bands &b, __m512 v) {
    __m512 t = _mm512_mul_ps(_mm512_sub_ps(v, _mm512_set1_ps(b.lo)), _mm512_set1_ps(b.scale));
    t = _mm512_max_ps(t, _mm512_setzero_ps());
    t = _mm512_min_ps(t, _mm512_set1_ps(b.last));
    return _mm512_cvttps_epi32(t);
}
std::int64_t settle_avx512(const SureCells &cells, const float *x, const float *y,
                           std::int32_t from, std::int32_t to, std::int8_t *mask,
                           const ListedPoints &unsure) {
    constexpr int lanes = 16;
    const __m512i columns = _mm512_set1_epi32(cells.cols.count);
    const __m512i extra = _mm512_set1_epi32(cells.rows.count * cells.cols.count);
    const __m512i one = _mm512_set1_epi32(1), two = _mm512_set1_epi32(2);
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Locals, so that the stores below (which may alias anything) do not
    // make the compiler reload the grid's fields at every vector.
    const Bands rows = cells.rows, cols = cells.cols;
    const std::uint8_t *const state = cells.state.data;
    const ListedPoints list = unsure;
    std::int64_t found = 0;
    std::int32_t i = from;
    for (; to - i >= lanes; i += lanes) {
        const __m512 px = _mm512_loadu_ps(x + i), py = _mm512_loadu_ps(y + i);
        __m512i cell = _mm512_add_epi32(_mm512_mullo_epi32(bands_avx512(rows, py), columns),
                                        bands_avx512(cols, px));
        const __mmask16 nan = static_cast<__mmask16>(_mm512_cmp_ps_mask(px, px, _CMP_UNORD_Q) |
                                                     _mm512_cmp_ps_mask(py, py, _CMP_UNORD_Q));
        cell = _mm512_mask_mov_epi32(cell, nan, extra);
        const __m512i s = _mm512_i32gather_epi32(cell, state, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mask + i),
                         _mm512_cvtepi32_epi8(_mm512_and_si512(s, one)));
        // The points of mixed cells packed in registers and stored whole
        // (the lists have room for a vector past their count): a
        // compressing store to memory is slow on some CPUs.
        const __mmask16 mixed = _mm512_test_epi32_mask(s, two);
        _mm512_storeu_si512(list.ids + found,
                            _mm512_maskz_compress_epi32(
                                mixed, _mm512_add_epi32(_mm512_set1_epi32(i), steps)));
        _mm512_storeu_ps(list.x + found, _mm512_maskz_compress_ps(mixed, px));
        _mm512_storeu_ps(list.y + found, _mm512_maskz_compress_ps(mixed, py));
        found += __builtin_popcount(mixed);
    }
    return settle_each(cells, x, y, i, to, mask, unsure, found);
}
VARTELON_TARGET_END
#endif

}  // namespace

std::int64_t settle_points(const SureCells &cells, const float *x, const float *y,
                           std::int32_t from, std::int32_t to, std::int8_t *mask,
                           const ListedPoints &unsure, int lanes) {
#if defined(__x86_64__)
    if (lanes == 16) return settle_avx512(cells, x, y, from, to, mask, unsure);
    if (lanes == 8) return settle_avx2(cells, x, y, from, to, mask, unsure);
#endif
    (void)lanes;
    return settle_pieces(cells, x, y, from, to, mask, unsure);
}

}  // namespace vartelon
