// Scanline runs: consecutive points with bitwise-equal y (grid rows) share
// every edge's crossing abscissa, so a run computes each spanning edge's
// threshold once, sorts them, and counts per point.
#ifndef VARTELON_KERNEL_SCANLINE_RUNS_H
#define VARTELON_KERNEL_SCANLINE_RUNS_H

#include <cstdint>

#include "edge_table.h"

namespace vartelon {

struct Run {
    std::int32_t start, len;
};

// Stores in `out` (room for count / min_run + 1) the runs of at least
// min_run points among y[0 .. count-1], in order, and returns how many there
// are; `points` receives the number of points they hold.
std::int64_t find_runs(const float *y, std::int32_t count, std::int32_t min_run, Run *out,
                       std::int64_t &points);

// Classifies one run of points x[0 .. len-1] sharing the y value py against
// edges[0 .. ne-1] (or edges[ids[0 .. ne-1]]), with room for ne thresholds.
void classify_run(const float *x, float py, std::int32_t len, const Edge *edges,
                  const std::int32_t *ids, std::int32_t ne, float *thresholds,
                  std::int8_t *out);

}  // namespace vartelon

#endif
