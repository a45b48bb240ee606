// Finding the runs of equal y and classifying each run from its sorted
// thresholds.
#include "scanline_runs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "crossing.h"
#include "simd_primitives.h"

namespace vartelon {
namespace {

// Runs of consecutive points with bitwise-equal y share every edge's
// crossing abscissa.  (+0 and -0 could share a run too, since a zero's sign
// reaches xc only as the sign of a zero xc, which no comparison sees; runs of
// identical bits need no such argument.)
inline std::uint32_t bits_of(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

#if defined(__x86_64__)
// Whether the width of `lanes` lanes has AVX2's instructions: the AVX2 and
// AVX-512 widths.
inline bool has_avx2(int lanes) { return lanes >= 8; }

// run_end's comparisons with AVX2: 32 values at a time while all match,
// then eight, the first that differs found from the vector's mask of
// equal lanes, and one at a time in the last seven (with
// ascending_row_avx2, grids of 1024 rows at m = 4 took 0.75-0.84x the
// time of the baseline's loops in paired calls).
VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
std::int32_t run_end_avx2(const float *y, std::int32_t count, std::int32_t i) {
    const std::uint32_t b = bits_of(y[i]);
    const __m256i bits = _mm256_set1_epi32(static_cast<int>(b));
    const auto equal = [&](std::int32_t at) {
        return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(y + at)),
                                  bits);
    };
    std::int32_t j = i + 1;
    for (; count - j >= 32; j += 32) {
        const __m256i all = _mm256_and_si256(_mm256_and_si256(equal(j), equal(j + 8)),
                                             _mm256_and_si256(equal(j + 16), equal(j + 24)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(all)) != 0xff) break;
    }
    for (; count - j >= 8; j += 8) {
        const unsigned same =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal(j))));
        if (same != 0xffu) return j + __builtin_ctz(~same);
    }
    while (j < count && bits_of(y[j]) == b) ++j;
    return j;
}
VARTELON_TARGET_END
#endif

// The end of the run of y values with the bits of y[i], from i; `lanes` as
// for find_runs.
std::int32_t run_end(const float *y, std::int32_t count, std::int32_t i, int lanes) {
#if defined(__x86_64__)
    if (has_avx2(lanes)) return run_end_avx2(y, count, i);
#endif
    (void)lanes;
    const std::uint32_t b = bits_of(y[i]);
    std::int32_t j = i + 1;
    // 64 at a time while all match (vector compares), then eight, then
    // one at a time.
    while (count - j >= 64) {
        std::uint32_t differ = 0;
        for (int k = 0; k < 64; ++k) differ |= bits_of(y[j + k]) ^ b;
        if (differ != 0) break;
        j += 64;
    }
    while (count - j >= 8) {
        std::uint32_t differ = 0;
        for (int k = 0; k < 8; ++k) differ |= bits_of(y[j + k]) ^ b;
        if (differ != 0) break;
        j += 8;
    }
    while (j < count && bits_of(y[j]) == b) ++j;
    return j;
}

}  // namespace

// i is always the start of a run.  When none of the 64 pairs of neighbours
// from i on share their bits, the 64 points from i are runs of one and
// i + 64 starts a run: skipped in one step, in code the compiler turns into
// vector compares.
std::int64_t find_runs(const float *y, std::int32_t count, std::int32_t min_run, Run *out,
                       std::int64_t &points, int lanes) {
    constexpr std::int32_t skip = 64;
    std::int64_t runs = 0;
    points = 0;
    for (std::int32_t i = 0; i < count;) {
        while (count - i > skip) {
            std::uint32_t same = 0;
            for (std::int32_t k = 0; k < skip; ++k)
                same |= static_cast<std::uint32_t>(bits_of(y[i + k]) == bits_of(y[i + k + 1]));
            if (same != 0) break;
            i += skip;
        }
        const std::int32_t j = run_end(y, count, i, lanes);
        if (j - i >= min_run) {
            out[runs++] = Run{i, j - i};
            points += j - i;
        }
        i = j;
    }
    return runs;
}

namespace {

// The number of points x[0 .. len-1] (ascending, no NaN) at or left of t,
// where x[0] <= t < x[len-1], searched first near the guess g (in 1 ..
// len-1) and otherwise by bisection: only comparisons decide, the guess
// only saves steps.
std::int32_t at_or_left_count(const float *x, std::int32_t len, float t, std::int32_t g) {
    if (x[g] > t) {
        if (x[g - 1] <= t) return g;
        return static_cast<std::int32_t>(std::upper_bound(x + 1, x + g - 1, t) - x);
    }
    if (x[g + 1] > t) return g + 1;
    return static_cast<std::int32_t>(std::upper_bound(x + g + 2, x + len - 1, t) - x);
}

// Rows meeting at most this many thresholds are filled segment by segment.
constexpr std::int32_t few_thresholds = 64;

// Mask bytes 0/1 to their running XOR from the start, each XOR-ed with
// `start` (0 or 1): eight bytes at a time, as a 64-bit word.  The first byte
// in memory is the word's lowest on a little-endian CPU and its highest on a
// big-endian one, so the XOR runs up or down the word accordingly.
void running_parity(std::int8_t *out, std::int32_t len, unsigned start) {
    constexpr bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    constexpr std::uint64_t ones = 0x0101010101010101u;
    std::uint64_t carry = start != 0 ? ones : 0;
    std::int32_t i = 0;
    for (; len - i >= 8; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, out + i, sizeof w);
        if (big_endian) {
            w ^= w >> 8;  // byte j in memory: XOR of bytes 0 .. j
            w ^= w >> 16;
            w ^= w >> 32;
        } else {
            w ^= w << 8;
            w ^= w << 16;
            w ^= w << 32;
        }
        w ^= carry;
        std::memcpy(out + i, &w, sizeof w);
        carry = (big_endian ? w & 0xffu : w >> 56) * ones;
    }
    std::int8_t run = static_cast<std::int8_t>(carry & 1u);
    for (; i < len; ++i) {
        run ^= out[i];
        out[i] = run;
    }
}

// Whether x[0 .. len-1] ascends (each x[i] <= x[i + 1], which no NaN
// passes): 64 neighbour pairs at a time, in code the compiler turns into
// vector compares, stopping at the first piece with a pair out of order.
bool ascending_row(const float *x, std::int32_t len) {
    if (std::isnan(x[0])) return false;
    constexpr std::int32_t piece = 64;
    std::int32_t i = 0;
    for (; len - 1 - i >= piece; i += piece) {
        std::uint32_t out_of_order = 0;
        for (std::int32_t j = 0; j < piece; ++j)
            out_of_order |= static_cast<std::uint32_t>(!(x[i + j] <= x[i + j + 1]));
        if (out_of_order != 0) return false;
    }
    for (; i + 1 < len; ++i)
        if (!(x[i] <= x[i + 1])) return false;
    return true;
}

#if defined(__x86_64__)
// The same with AVX2, 32 pairs at a time: x[i + j] <= x[i + j + 1] as an
// ordered comparison, false for a NaN on either side; the last pairs, fewer
// than 32, from x[i] on, by ascending_row.
VARTELON_TARGET_BEGIN(VARTELON_AVX2_TARGET)
bool ascending_row_avx2(const float *x, std::int32_t len) {
    const auto in_order = [&](std::int32_t at) {
        return _mm256_cmp_ps(_mm256_loadu_ps(x + at), _mm256_loadu_ps(x + at + 1), _CMP_LE_OQ);
    };
    std::int32_t i = 0;
    for (; len - 1 - i >= 32; i += 32) {
        const __m256 all = _mm256_and_ps(_mm256_and_ps(in_order(i), in_order(i + 8)),
                                         _mm256_and_ps(in_order(i + 16), in_order(i + 24)));
        if (_mm256_movemask_ps(all) != 0xff) return false;
    }
    return ascending_row(x + i, len - i);
}

// The places of many thresholds on an ascending row, eight at a time:
// place[j] for t[j], j < k, is the guess g that at_or_left_of forms (one
// more than where t would fall were the points evenly spaced: `first` is
// x[0], per_unit (len - 1) / (x[len - 1] - x[0]), the place clamped to 0 ..
// most = len - 2), where x[g - 1] <= t[j] < x[g] confirms it (exactly then
// g points lie at or left of t[j], x being ascending), and -1 otherwise,
// as for the last k mod 8, which are left to at_or_left_of.
void guess_places_avx2(const float *x, const float *t, std::int32_t k, double first,
                       double per_unit, double most, std::int32_t *place) {
    const __m256d origin = _mm256_set1_pd(first), scale = _mm256_set1_pd(per_unit),
                  zero = _mm256_setzero_pd(), top = _mm256_set1_pd(most);
    const __m256i one = _mm256_set1_epi32(1), none = _mm256_set1_epi32(-1);
    // Four lanes at a time, in double.  (No place is NaN: t never is, and
    // an infinite t gives an infinite place, clamped.)
    const auto guesses = [&](__m128 q) {
        __m256d g = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(q), origin), scale);
        g = _mm256_min_pd(_mm256_max_pd(g, zero), top);
        return _mm256_cvttpd_epi32(g);
    };
    std::int32_t j = 0;
    for (; k - j >= 8; j += 8) {
        const __m256 v = _mm256_loadu_ps(t + j);
        const __m256i below = _mm256_set_m128i(guesses(_mm256_extractf128_ps(v, 1)),
                                               guesses(_mm256_castps256_ps128(v)));
        const __m256i g = _mm256_add_epi32(below, one);
        const __m256 before = _mm256_i32gather_ps(x, below, 4), at = _mm256_i32gather_ps(x, g, 4);
        const __m256 confirmed = _mm256_and_ps(_mm256_cmp_ps(before, v, _CMP_LE_OQ),
                                               _mm256_cmp_ps(at, v, _CMP_GT_OQ));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(place + j),
                            _mm256_blendv_epi8(none, g, _mm256_castps_si256(confirmed)));
    }
    for (; j < k; ++j) place[j] = -1;
}
VARTELON_TARGET_END
#endif

}  // namespace

// Classifies one run of points x[0 .. len-1] sharing the y value py: each
// spanning edge's test reduces to px <= t, with t = xhi for a vertical edge
// and t = min(xhi, xc) otherwise (an edge whose xc is NaN never crosses).
// A point's crossing count is the number of thresholds at or right of it.
void classify_run(const float *x, float py, std::int32_t len, const Edge *edges,
                  const std::int32_t *ids, std::int32_t ne, float *thresholds,
                  std::int8_t *out, int lanes) {
    std::int32_t k = 0;
    for (std::int32_t c = 0; c < ne; ++c) {
        const Edge &e = edges[ids != nullptr ? ids[c] : c];
        if (spans(e, py) && run_threshold(e, py, thresholds[k])) ++k;
    }
    classify_run_thresholds(x, len, thresholds, k, out, lanes);
}

void classify_run_thresholds(const float *x, std::int32_t len, float *thresholds,
                             std::int32_t k, std::int8_t *out, int lanes) {
#if defined(__x86_64__)
    const bool ascending = has_avx2(lanes) ? ascending_row_avx2(x, len) : ascending_row(x, len);
#else
    const bool ascending = ascending_row(x, len);
#endif
    if (ascending) {
        // A grid row: threshold t counts for the points before the first
        // point right of it, u(t) = the number at or left of t.  So the
        // count at point i is k minus the number of thresholds with
        // u(t) <= i: one toggle at u(t) per threshold, then a running XOR.
        // No sort.  On evenly spaced rows u(t) is guessed from t's place
        // between the row's ends and confirmed by two comparisons.
        const float first = x[0], last = x[len - 1];
        const bool spread = std::isfinite(first) && std::isfinite(last) && first < last;
        const double per_unit =
            spread ? static_cast<double>(len - 1) /
                         (static_cast<double>(last) - static_cast<double>(first))
                   : 0.0;
        auto at_or_left_of = [&](float t) -> std::int32_t {
            if (!(first <= t)) return 0;  // no point at or left of t
            if (last <= t) return len;    // every point
            // first <= t < last, so both are finite and len >= 2.
            std::int32_t guess = 1;
            if (spread) {
                const double place = (static_cast<double>(t) - first) * per_unit;
                if (place >= 1.0)
                    guess = (place >= len - 2 ? len - 2 : static_cast<std::int32_t>(place)) + 1;
            }
            return at_or_left_count(x, len, t, guess);
        };
        if (k <= few_thresholds) {
            // Few: the row is filled segment by segment between the sorted
            // places, the parity dropping by one at each.
            std::int32_t place[few_thresholds];
            for (std::int32_t j = 0; j < k; ++j) place[j] = at_or_left_of(thresholds[j]);
            std::sort(place, place + k);
            std::int32_t from = 0;
            for (std::int32_t j = 0; j <= k; ++j) {
                const std::int32_t to = j < k ? place[j] : len;
                std::memset(out + from, (k - j) & 1, static_cast<std::size_t>(to - from));
                from = to;
            }
            return;
        }
        std::memset(out, 0, static_cast<std::size_t>(len));
#if defined(__x86_64__)
        // Where the CPU has AVX2, the guesses are confirmed eight at a
        // time, a piece of thresholds after another, and only the few not
        // confirmed (those at or past the row's ends among them) searched
        // one by one (stars on a grid of 1024 rows: 16,384 vertices, 2600
        // thresholds a row, 0.85-0.88x the time; 65,536 vertices
        // 0.89-0.94x; 1024 and 4096 vertices level).
        if (has_avx2(lanes) && spread) {
            constexpr std::int32_t piece = 256;
            std::int32_t place[piece];
            for (std::int32_t j0 = 0; j0 < k; j0 += piece) {
                const std::int32_t n = k - j0 < piece ? k - j0 : piece;
                guess_places_avx2(x, thresholds + j0, n, first, per_unit,
                                  static_cast<double>(len - 2), place);
                for (std::int32_t j = 0; j < n; ++j) {
                    const std::int32_t u = place[j] >= 0 ? place[j] : at_or_left_of(thresholds[j0 + j]);
                    if (u < len) out[u] ^= 1;  // u == len: every point, in k alone
                }
            }
            running_parity(out, len, static_cast<unsigned>(k) & 1u);
            return;
        }
#endif
        (void)lanes;
        for (std::int32_t j = 0; j < k; ++j) {
            const std::int32_t u = at_or_left_of(thresholds[j]);
            if (u < len) out[u] ^= 1;  // u == len: every point, in k alone
        }
        running_parity(out, len, static_cast<unsigned>(k) & 1u);
        return;
    }
    std::sort(thresholds, thresholds + k);
    for (std::int32_t i = 0; i < len; ++i) {
        const float px = x[i];
        if (std::isnan(px)) {
            out[i] = 0;
            continue;
        }
        const auto left = std::lower_bound(thresholds, thresholds + k, px) - thresholds;
        out[i] = static_cast<std::int8_t>((k - left) & 1);
    }
}

}  // namespace vartelon
