// Building the lists of thresholds per run height: the distinct heights, a
// counting pass over the vertices, a prefix sum, a filling pass over the
// edges that span some height.
#include "height_lists.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "crossing.h"
#include "simd_primitives.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vartelon {

#if defined(__x86_64__)
namespace {

// Eight vertices placed at a time where the CPU has AVX2: the heights
// rounded as vertex_coordinate rounds them (cvtpd2ps and the conversion
// both round to nearest), the bin as band_of finds it, and the place as
// at_or_below takes it from a bin with at most one height (its first plus
// whether that height is at or below).  A NaN's place is -1.  False, with
// the places partly written, where some bin holds more heights, to be
// searched: the block is then placed one vertex at a time.  `bin` is the
// bins' array, each a float height and an int32 first, eight bytes.
VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
bool place_block_avx2(const double *y, std::int32_t count, const Bands &bins, const void *bin,
                      std::int32_t *places) {
    for (std::int32_t k = 0; k < count; k += 8) {
        const __m256 h = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_loadu_pd(y + k + 4)),
                                         _mm256_cvtpd_ps(_mm256_loadu_pd(y + k)));
        const __m256i index = avx2::bands_of(bins, h);
        // Each bin, a float and an int32, as one eight-byte element (half
        // the gathered elements of one gather per field), then the fields
        // apart and back in lane order.
        const long long *const bins8 = static_cast<const long long *>(bin);
        const __m256i a = _mm256_i32gather_epi64(bins8, _mm256_castsi256_si128(index), 8);
        const __m256i b = _mm256_i32gather_epi64(bins8, _mm256_extracti128_si256(index, 1), 8);
        // (shuffle_ps takes lanes 0 and 2 of each 128-bit half of a, then of
        // b: bins 0 1 4 5 | 2 3 6 7; the permute puts them in order.)
        const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
        const __m256 height = _mm256_permutevar8x32_ps(
            _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88), order);
        const __m256i first = _mm256_castps_si256(_mm256_permutevar8x32_ps(
            _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xdd), order));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(first)) != 0) return false;
        const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(height, h, _CMP_LE_OQ));
        const __m256i place = _mm256_sub_epi32(first, below);
        const __m256 nan = _mm256_cmp_ps(h, h, _CMP_UNORD_Q);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(places + k),
                            _mm256_castps_si256(_mm256_blendv_ps(
                                _mm256_castsi256_ps(place),
                                _mm256_castsi256_ps(_mm256_set1_epi32(-1)), nan)));
    }
    return true;
}
VARTELON_TARGET_END

}  // namespace
#endif

std::int32_t HeightLists::search_bin(const Bin &bin, float t) const {
    const std::int32_t from = ~bin.first, next = (&bin)[1].first;
    const std::int32_t to = next < 0 ? ~next : next;
    return static_cast<std::int32_t>(std::upper_bound(heights_.data + from, heights_.data + to, t) -
                                     heights_.data);
}

HeightLists::HeightLists(std::int32_t m, const double *poly, const float *y, const Run *runs,
                         std::int64_t run_count, std::int64_t slot_cap, int lanes,
                         std::int64_t limit_bytes) {
    // The distinct heights, ascending, and each run's place among them:
    // in one pass where the runs come in ascending order (the rows of a
    // grid), by a sort otherwise.  Equal heights share a list; +0 and -0
    // compare equal and may share one, as a zero's sign reaches an abscissa
    // only as the sign of a zero, which no comparison sees.
    heights_.allocate(run_count, limit_bytes);
    height_of_run_.allocate(run_count, limit_bytes);
    if (!heights_ || !height_of_run_) return;
    // (A NaN height's place, -1 for now, becomes the empty list past the
    // last height.)
    std::int32_t count = 0;
    bool ascending = true;
    for (std::int64_t r = 0; r < run_count && ascending; ++r) {
        const float h = y[runs[r].start];
        if (std::isnan(h)) {
            height_of_run_[r] = -1;
            continue;
        }
        if (count == 0 || heights_[count - 1] < h)
            heights_[count++] = h;
        else
            ascending = h == heights_[count - 1];
        height_of_run_[r] = count - 1;
    }
    if (!ascending) {
        count = 0;
        for (std::int64_t r = 0; r < run_count; ++r) {
            const float h = y[runs[r].start];
            if (!std::isnan(h)) heights_[count++] = h;
        }
        std::sort(heights_.data, heights_.data + count);
        count = static_cast<std::int32_t>(std::unique(heights_.data, heights_.data + count) -
                                          heights_.data);
        // A run's height is among them: the last one at or below it.
        for (std::int64_t r = 0; r < run_count; ++r) {
            const float h = y[runs[r].start];
            height_of_run_[r] =
                std::isnan(h) ? -1
                              : static_cast<std::int32_t>(
                                    std::upper_bound(heights_.data, heights_.data + count, h) -
                                    heights_.data) -
                                    1;
        }
    }
    for (std::int64_t r = 0; r < run_count; ++r)
        if (height_of_run_[r] < 0) height_of_run_[r] = count;
    // Bins over the finite heights, about four per height.
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::int32_t h = 0; h < count; ++h) {
        if (std::isfinite(heights_[h])) {
            lo = std::min(lo, static_cast<double>(heights_[h]));
            hi = std::max(hi, static_cast<double>(heights_[h]));
        }
    }
    const std::int64_t wanted = std::min<std::int64_t>(4 * std::int64_t{count}, std::int64_t{1} << 20);
    bins_ = Bands(lo, hi, static_cast<std::int32_t>(std::max<std::int64_t>(wanted, 1)));
    bin_.allocate(std::int64_t{bins_.count} + 1, limit_bytes);
    counts_.allocate(std::int64_t{count} + 2, limit_bytes);
    start_.allocate(std::int64_t{count} + 1, limit_bytes);
    filled_.allocate(std::int64_t{count} + 1, limit_bytes);
    spanning_.allocate(m, limit_bytes);
    if (!bin_ || !counts_ || !start_ || !filled_ || !spanning_) return;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::int32_t b = 0, h = 0; b <= bins_.count; ++b) {
        const std::int32_t first = h;
        while (h < count && bins_.band_of(heights_[h]) == b) ++h;
        bin_[b] = h - first == 1 ? Bin{heights_[first], first}
                                 : Bin{nan, h - first > 1 ? ~first : first};
    }

    // An edge spans the heights above its ylo and at or below its yhi, the
    // places [i, j) between its two vertices' places: counted as +1 at i
    // and -1 at j, and the edge listed with them.  Each vertex is placed
    // once.  An edge with a NaN y is no edge (it never crosses); one with a
    // NaN x is counted but gets no threshold (a list may end short of its
    // room), and a horizontal one spans nothing (its places are equal).
    // The vertices come a block at a time, the block's spanning edges as
    // the bits of a word: whether an edge spans a height follows the
    // outline, not a pattern, and a branch on each edge would mispredict as
    // often (a coastline's edges span some row of a grid about a third of
    // the time).
    poly_x_ = poly;
    poly_y_ = poly + m;
    m_ = m;
    std::int32_t *const counts = counts_.data;
    std::fill(counts, counts + count + 2, 0);
    const auto place = [&](double v) {
        const float h = vertex_coordinate(v);
        return std::isnan(h) ? -1 : at_or_below(h);
    };
    constexpr std::int32_t block = 32;
    static_assert(block <= 32, "a block's edges are bits of a word");
    // (Widths of eight lanes or more run where the CPU has AVX2.)
    [[maybe_unused]] const bool wide = lanes >= 8;
    std::int32_t places[block + 1];
    places[0] = place(poly_y_[m - 1]);
    for (std::int32_t first = 0; first < m; first += block) {
        const std::int32_t len = std::min(block, m - first);
        bool placed = false;
#if defined(__x86_64__)
        if (wide && len == block) {
            static_assert(sizeof(Bin) == 8 && offsetof(Bin, height) == 0 &&
                              offsetof(Bin, first) == 4,
                          "a bin is eight bytes");
            placed = place_block_avx2(poly_y_ + first, block, bins_, bin_.data, places + 1);
        }
#endif
        if (!placed)
            for (std::int32_t t = 0; t < len; ++t) places[t + 1] = place(poly_y_[first + t]);
        // (Edge t spans some height where its places differ and neither
        // is a NaN's -1.)
        std::uint32_t bits = 0;
#if defined(__SSE2__)
        if (len == block) {
            for (std::int32_t t = 0; t < block; t += 4) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(places + t)),
                              b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(places + t + 1));
                const __m128i off = _mm_or_si128(_mm_cmpeq_epi32(a, b),
                                                 _mm_srai_epi32(_mm_or_si128(a, b), 31));
                bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(off)) ^ 15)
                        << t;
            }
        } else
#endif
            for (std::int32_t t = 0; t < len; ++t)
                bits |= static_cast<std::uint32_t>((places[t] != places[t + 1]) &
                                                   ((places[t] | places[t + 1]) >= 0))
                        << t;
        for (; bits != 0; bits &= bits - 1) {
            const std::int32_t t = __builtin_ctz(bits);
            const std::int32_t i = std::min(places[t], places[t + 1]),
                               j = std::max(places[t], places[t + 1]);
            ++counts[i];
            --counts[j];
            spanning_[listed_++] = Spanning{first + t, i, j};
        }
        places[0] = places[len];
    }
    // The counts per height, and the heights cut into chunks whose lists
    // fit in slot_cap slots together (a height alone that does not fit
    // leaves the lists incomplete); the NaN heights' list, past the last,
    // is empty and stays so.
    chunk_first_.allocate(std::int64_t{count} + 2, limit_bytes);
    if (!chunk_first_) return;
    std::int64_t running = 0, in_chunk = 0, most = 1;
    chunk_first_[0] = 0;
    chunks_ = 1;
    for (std::int32_t h = 0; h < count; ++h) {
        running += counts[h];
        counts[h] = static_cast<std::int32_t>(running);
        if (running > slot_cap) return;
        if (in_chunk + running > slot_cap) {
            chunk_first_[chunks_++] = h;
            in_chunk = 0;
        }
        in_chunk += running;
        most = std::max(most, in_chunk);
    }
    chunk_first_[chunks_] = count;
    start_[count] = filled_[count] = 0;
    // Room for the largest chunk, taken before any list is filled (or any
    // mask byte written).
    slots_.allocate(most, limit_bytes);
    if (!slots_) return;
    complete_ = true;
}

void HeightLists::fill(std::int32_t c) {
    const std::int32_t from = chunk_first_[c], to = chunk_first_[c + 1];
    std::int32_t position = 0;
    for (std::int32_t h = from; h < to; ++h) {
        start_[h] = position;
        filled_[h] = position;
        position += counts_[h];
    }
    for (std::int32_t s = 0; s < listed_; ++s) {
        const std::int32_t i = std::max(spanning_[s].i, from), j = std::min(spanning_[s].j, to);
        if (i >= j) continue;
        const std::int32_t v = spanning_[s].end, u = v > 0 ? v - 1 : m_ - 1;
        const float x1 = vertex_coordinate(poly_x_[u]), x2 = vertex_coordinate(poly_x_[v]);
        if (std::isnan(x1) || std::isnan(x2)) continue;
        const Edge e = unbounded_edge(x1, vertex_coordinate(poly_y_[u]), x2,
                                      vertex_coordinate(poly_y_[v]));
        std::int32_t h = i;
#if defined(__x86_64__)
        // Four heights at a time (the baseline's width): the abscissa per
        // lane, and min(xhi, xc) as run_threshold takes it (smaller is
        // a < b ? a : b).  A vertical edge, or lanes with a NaN abscissa,
        // from an infinite coordinate, go on one height at a time below.
        if (j - i >= 4 && e.dx != 0 && !std::isnan(e.dx)) {
            using namespace sse2;
            const V ex1 = splat(e.x1), ey1 = splat(e.y1), edx = splat(e.dx), edy = splat(e.dy),
                    exhi = splat(e.xhi);
            for (; j - h >= 4; h += 4) {
                const V xc = abscissa(load(heights_.data + h), ex1, ey1, edx, edy);
                if (_mm_movemask_ps(_mm_cmpunord_ps(xc, xc)) != 0) break;
                alignas(16) float t[4];
                _mm_store_ps(t, smaller(exhi, xc));
                for (int k = 0; k < 4; ++k) slots_[filled_[h + k]++] = t[k];
            }
        }
#endif
        // (Only an infinite coordinate gives no threshold: the branch
        // keeps the next edge's place in the same list from waiting on
        // this one's division.)
        for (; h < j; ++h) {
            float t;
            if (__builtin_expect(run_threshold(e, heights_[h], t), 1)) slots_[filled_[h]++] = t;
        }
    }
    // filled_[h] now ends list h; as a count from its start:
    for (std::int32_t h = from; h < to; ++h) filled_[h] -= start_[h];
}

}  // namespace vartelon
