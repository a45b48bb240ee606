// Scanline runs: consecutive points with bitwise-equal y (grid rows) share
// every edge's crossing abscissa, so a run computes each spanning edge's
// threshold once, sorts them, and counts per point.
#ifndef VARTELON_KERNEL_SCANLINE_RUNS_H
#define VARTELON_KERNEL_SCANLINE_RUNS_H

#include <cmath>
#include <cstdint>

#include "crossing.h"
#include "edge_table.h"

namespace vartelon {

struct Run {
    std::int32_t start, len;
};

// Stores in `out` (room for count / min_run + 1) the runs of at least
// min_run points among y[0 .. count-1], in order, and returns how many there
// are; `points` receives the number of points they hold.  `lanes` is the
// point blocks' lane count, whose instruction set compares the heights
// where it can (the runs are the same at every width).
std::int64_t find_runs(const float *y, std::int32_t count, std::int32_t min_run, Run *out,
                       std::int64_t &points, int lanes);

// The threshold t of an edge that spans the height py: a point (px, py)
// crosses it exactly when px <= t, with t = xhi for a vertical edge and
// t = min(xhi, xc) otherwise.  False where it crosses no ray at py (a NaN
// abscissa, from an infinite coordinate).
inline bool run_threshold(const Edge &e, float py, float &t) {
    if (e.dx == 0 || std::isnan(e.dx)) {  // x1 == x2, finite or infinite
        t = e.xhi;
        return true;
    }
    const float xc = crossing_abscissa(py, e.x1, e.y1, e.dx, e.dy);
    if (std::isnan(xc)) return false;
    t = e.xhi < xc ? e.xhi : xc;
    return true;
}

// Classifies one run of points x[0 .. len-1] sharing the y value py against
// edges[0 .. ne-1] (or edges[ids[0 .. ne-1]]), with room for ne thresholds.
void classify_run(const float *x, float py, std::int32_t len, const Edge *edges,
                  const std::int32_t *ids, std::int32_t ne, float *thresholds,
                  std::int8_t *out, int lanes);

// The same from the run's thresholds[0 .. k-1] (run_threshold of every edge
// that spans its height and crosses), which it may reorder.
// `lanes` is the point blocks' lane count, whose instruction set checks
// the row's order and places many thresholds on a grid row where it can
// (the results are the same at every width).
void classify_run_thresholds(const float *x, std::int32_t len, float *thresholds,
                             std::int32_t k, std::int8_t *out, int lanes);

}  // namespace vartelon

#endif
