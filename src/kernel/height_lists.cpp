// Building the lists of thresholds per run height: the distinct heights, a
// counting pass over the vertices, a prefix sum, a filling pass over the
// edges that span some height.
#include "height_lists.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "crossing.h"

namespace vartelon {

std::int32_t HeightLists::search_bin(const Bin &bin, float t) const {
    const std::int32_t from = ~bin.first, next = (&bin)[1].first;
    const std::int32_t to = next < 0 ? ~next : next;
    return static_cast<std::int32_t>(std::upper_bound(heights_.data + from, heights_.data + to, t) -
                                     heights_.data);
}

HeightLists::HeightLists(std::int32_t m, const double *poly, const float *y, const Run *runs,
                         std::int64_t run_count, std::int64_t slot_cap,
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
    start_.allocate(std::int64_t{count} + 2, limit_bytes);
    filled_.allocate(std::int64_t{count} + 1, limit_bytes);
    Buffer<std::int32_t> spanning(m, limit_bytes);
    if (!bin_ || !start_ || !filled_ || !spanning) return;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::int32_t b = 0, h = 0; b <= bins_.count; ++b) {
        const std::int32_t first = h;
        while (h < count && bins_.band_of(heights_[h]) == b) ++h;
        bin_[b] = h - first == 1 ? Bin{heights_[first], first}
                                 : Bin{nan, h - first > 1 ? ~first : first};
    }

    // An edge spans the heights above its ylo and at or below its yhi, the
    // places [i, j) between its two vertices' places: counted as +1 at i
    // and -1 at j, and its end vertex noted.  Each vertex is placed once.
    // An edge with a NaN y is no edge (it never crosses); one with a NaN x
    // is counted but gets no threshold (a list may end short of its room),
    // and a horizontal one spans nothing (its places are equal).  The
    // count stops as soon as the lists pass the cap.
    const double *const poly_x = poly, *const poly_y = poly + m;
    std::fill(start_.data, start_.data + count + 2, 0);
    std::int64_t total = 0;
    std::int32_t listed = 0;
    const auto place = [&](float v) { return std::isnan(v) ? -1 : at_or_below(v); };
    std::int32_t before = place(vertex_coordinate(poly_y[m - 1]));
    for (std::int32_t v = 0; v < m; ++v) {
        const std::int32_t here = place(vertex_coordinate(poly_y[v]));
        const std::int32_t i = std::min(before, here), j = std::max(before, here);
        before = here;
        if (j <= i || i < 0) continue;
        ++start_[i];
        --start_[j];
        total += j - i;
        spanning[listed++] = v;
        if (total + listed > slot_cap) return;
    }
    // Counts to first slots; the NaN heights' list, past the last, is empty.
    std::int32_t running = 0, position = 0;
    for (std::int32_t h = 0; h <= count; ++h) {
        running += start_[h];
        start_[h] = position;
        filled_[h] = position;
        position += running;
    }
    slots_.allocate(std::max<std::int64_t>(total, 1), limit_bytes);
    if (!slots_) return;
    for (std::int32_t s = 0; s < listed; ++s) {
        const std::int32_t v = spanning[s], u = v > 0 ? v - 1 : m - 1;
        const float x1 = vertex_coordinate(poly_x[u]), x2 = vertex_coordinate(poly_x[v]);
        if (std::isnan(x1) || std::isnan(x2)) continue;
        const Edge e = unbounded_edge(x1, vertex_coordinate(poly_y[u]), x2,
                                      vertex_coordinate(poly_y[v]));
        const std::int32_t i = at_or_below(e.ylo), j = at_or_below(e.yhi);
        for (std::int32_t h = i; h < j; ++h)
            if (run_threshold(e, heights_[h], slots_[filled_[h]])) ++filled_[h];
    }
    // filled_[h] now ends list h; as a count from its start:
    for (std::int32_t h = 0; h <= count; ++h) filled_[h] -= start_[h];
    complete_ = true;
}

}  // namespace vartelon
