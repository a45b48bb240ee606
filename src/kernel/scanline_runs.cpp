// Finding the runs of equal y and classifying each run from its sorted
// thresholds.
#include "scanline_runs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "crossing.h"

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

// The end of the run of y values with the bits of y[i], from i.
std::int32_t run_end(const float *y, std::int32_t count, std::int32_t i) {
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
                       std::int64_t &points) {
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
        const std::int32_t j = run_end(y, count, i);
        if (j - i >= min_run) {
            out[runs++] = Run{i, j - i};
            points += j - i;
        }
        i = j;
    }
    return runs;
}

// Classifies one run of points x[0 .. len-1] sharing the y value py: each
// spanning edge's test reduces to px <= t, with t = xhi for a vertical edge
// and t = min(xhi, xc) otherwise (an edge whose xc is NaN never crosses).
// The thresholds are sorted once; a point's crossing count is the number of
// thresholds at or right of it.
void classify_run(const float *x, float py, std::int32_t len, const Edge *edges,
                  const std::int32_t *ids, std::int32_t ne, float *thresholds,
                  std::int8_t *out) {
    std::int32_t k = 0;
    for (std::int32_t c = 0; c < ne; ++c) {
        const Edge &e = edges[ids != nullptr ? ids[c] : c];
        if (!spans(e, py)) continue;
        if (e.dx == 0 || std::isnan(e.dx)) {  // x1 == x2, finite or infinite
            thresholds[k++] = e.xhi;
            continue;
        }
        const float xc = crossing_abscissa(py, e.x1, e.y1, e.dx, e.dy);
        if (std::isnan(xc)) continue;
        thresholds[k++] = e.xhi < xc ? e.xhi : xc;
    }
    std::sort(thresholds, thresholds + k);

    bool ascending = !std::isnan(x[0]);
    {
        // 64 neighbour pairs at a time, in code the compiler turns into
        // vector compares, stopping at the first pair out of order (or with
        // a NaN, which no ordered comparison passes).
        constexpr std::int32_t piece = 64;
        std::int32_t i = 0;
        for (; ascending && len - 1 - i >= piece; i += piece) {
            std::uint32_t out_of_order = 0;
            for (std::int32_t j = 0; j < piece; ++j)
                out_of_order |= static_cast<std::uint32_t>(!(x[i + j] <= x[i + j + 1]));
            ascending = out_of_order == 0;
        }
        for (; ascending && i + 1 < len; ++i) ascending = x[i] <= x[i + 1];
    }
    if (ascending && k >= len / 8) {
        // A grid row crossing many edges: one merge of points and thresholds;
        // before point i come the thresholds left of it.
        std::int32_t j = 0;
        for (std::int32_t i = 0; i < len; ++i) {
            while (j < k && thresholds[j] < x[i]) ++j;
            out[i] = static_cast<std::int8_t>((k - j) & 1);
        }
        return;
    }
    if (ascending) {
        // A grid row crossing few edges: the parity is constant between
        // consecutive thresholds, so the row is filled segment by segment.
        std::int32_t from = 0;
        for (std::int32_t j = 0; j <= k && from < len; ++j) {
            const std::int32_t to =
                j == k ? len
                       : static_cast<std::int32_t>(
                             std::upper_bound(x + from, x + len, thresholds[j]) - x);
            std::memset(out + from, (k - j) & 1, static_cast<std::size_t>(to - from));
            from = to;
        }
        return;
    }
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
