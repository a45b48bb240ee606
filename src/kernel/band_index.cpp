// Building the y-band index: a counting pass, a prefix sum, a filling pass.
#include "band_index.h"

#include <algorithm>

namespace vartelon {

EdgeIndex::EdgeIndex(const Edge *edges, const Outline &o, Bands b, std::int64_t slot_cap,
                     std::int64_t limit_bytes)
    : bands(b), start(std::int64_t{b.count} + 1, limit_bytes) {
    if (!start) {
        complete = false;
        return;
    }
    // An edge is listed in the bands lo .. hi: counted as +1 at lo and -1
    // past hi, so that a running sum gives each band's count, in one pass
    // over the edges whatever their spans; the slots needed come with it.
    // The band ranges are kept for the filling pass where there is room,
    // which then reads them instead of the whole edge table again.
    std::fill(start.data, start.data + bands.count + 1, 0);
    Buffer<std::int32_t> ranges(2 * std::int64_t{o.count}, limit_bytes);
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < o.count; ++k) {
        const std::int32_t lo = bands.band_of(edges[k].ylo);
        const std::int32_t hi = bands.band_of(edges[k].yhi);
        ++start[lo];
        --start[hi + 1];
        total += hi - lo + 1;
        if (ranges) {
            ranges[2 * k] = lo;
            ranges[2 * k + 1] = hi;
        }
    }
    if (total > slot_cap) {
        complete = false;
        return;
    }
    // Counts to first slots: start[b] becomes the sum of the counts below b.
    std::int32_t running = 0, position = 0;
    for (std::int32_t band = 0; band < bands.count; ++band) {
        running += start[band];
        start[band] = position;
        position += running;
    }
    start[bands.count] = position;
    slots.allocate(total, limit_bytes);
    Buffer<std::int32_t> fill(bands.count, limit_bytes);
    if (!slots || !fill) {
        complete = false;
        return;
    }
    std::copy(start.data, start.data + bands.count, fill.data);
    for (std::int32_t k = 0; k < o.count; ++k) {
        const std::int32_t lo = ranges ? ranges[2 * k] : bands.band_of(edges[k].ylo);
        const std::int32_t hi = ranges ? ranges[2 * k + 1] : bands.band_of(edges[k].yhi);
        for (std::int32_t band = lo; band <= hi; ++band) slots[fill[band]++] = k;
    }
}

}  // namespace vartelon
