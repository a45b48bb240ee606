// The SIMD widths of the point-block classifier, each compiled for its own
// instruction set, and the choice among them for this CPU.
#ifndef VARTELON_KERNEL_SIMD_WIDTHS_H
#define VARTELON_KERNEL_SIMD_WIDTHS_H

#include <cstdint>

#include "edge_table.h"

namespace vartelon {

// Classifies the points (px[j], py[j]), j < count, against edges[0 .. ne-1]
// (or, with `ids`, against edges[ids[0 .. ne-1]]) and writes the crossing
// parity, 0 or 1, to out[j].  Reads and writes nothing beyond count.
using classify_points_fn = void (*)(const float *px, const float *py,
                                    std::int32_t count, const Edge *edges,
                                    const std::int32_t *ids, std::int32_t ne,
                                    std::int8_t *out);

struct SimdWidth {
    const char *name;
    int lanes;
    bool (*supported)();  // may this CPU run it?
    classify_points_fn classify_points;
};

// Every width compiled into this build, narrowest first.
extern const SimdWidth simd_widths[];
extern const int simd_width_count;

// The width named `forced` when this CPU runs it, else the widest supported
// one; nullptr or an unknown name: the widest.
const SimdWidth &choose_width(const char *forced);

// Environment variable that names the width to use instead of the widest,
// for benchmarks comparing widths on one machine.  Results never depend on
// the width.
constexpr const char *width_variable = "VARTELON_SIMD_WIDTH";

// choose_width(getenv(width_variable)), chosen on first use and kept for the
// process.
const SimdWidth &dispatched_width();

}  // namespace vartelon

#endif
