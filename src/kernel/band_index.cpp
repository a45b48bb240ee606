// Building the y-band index: a counting pass, a prefix sum, a filling pass.
#include "band_index.h"

#include <algorithm>

namespace vartelon {

std::int64_t slots_needed(const Edge *edges, const Outline &o, const Bands &bands) {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < o.count; ++k)
        total += bands.band_of(edges[k].yhi) - bands.band_of(edges[k].ylo) + 1;
    return total;
}

EdgeIndex::EdgeIndex(const Edge *edges, const Outline &o, Bands b, std::int64_t slot_count,
                     std::int64_t limit_bytes)
    : bands(b), start(std::int64_t{b.count} + 1, limit_bytes), slots(slot_count, limit_bytes) {
    Buffer<std::int32_t> fill(bands.count, limit_bytes);
    if (!start || !slots || !fill) {
        complete = false;
        return;
    }
    std::fill(start.data, start.data + bands.count + 1, 0);
    for (std::int32_t k = 0; k < o.count; ++k) {
        const std::int32_t lo = bands.band_of(edges[k].ylo);
        const std::int32_t hi = bands.band_of(edges[k].yhi);
        for (std::int32_t band = lo; band <= hi; ++band) ++start[band + 1];
    }
    for (std::int32_t band = 0; band < bands.count; ++band) start[band + 1] += start[band];
    std::copy(start.data, start.data + bands.count, fill.data);
    for (std::int32_t k = 0; k < o.count; ++k) {
        const std::int32_t lo = bands.band_of(edges[k].ylo);
        const std::int32_t hi = bands.band_of(edges[k].yhi);
        for (std::int32_t band = lo; band <= hi; ++band) slots[fill[band]++] = k;
    }
}

}  // namespace vartelon
