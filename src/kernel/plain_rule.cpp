// Even-odd point-in-polygon classification.
//
// Crossing-number method (Shimrat 1962, Hacker's refinement; see also
// Haines, "Point in Polygon Strategies", Graphics Gems IV): a point is inside
// when a ray from it in the +x direction crosses the outline an odd number of
// times.  The polygon is closed implicitly by the edge from the last vertex
// back to the first.
#include "vartelon.h"

namespace vartelon {

void classify_reference(std::int32_t n, const float *x, const float *y,
                        std::int32_t m, const double *poly,
                        std::int8_t *mask) {
    if (n <= 0) return;
    // Never write past the caller's mask, whatever n claims.
    const std::int32_t count = n < mask_capacity ? n : mask_capacity;
    const double *poly_x = poly;
    const double *poly_y = poly + (m > 0 ? m : 0);
    for (std::int32_t i = 0; i < count; ++i) {
        mask[i] = 0;
        if (m <= 0) continue;
        const float px = x[i];
        const float py = y[i];
        float x1 = vertex_coordinate(poly_x[m - 1]);
        float y1 = vertex_coordinate(poly_y[m - 1]);
        std::int8_t inside = 0;
        for (std::int32_t k = 0; k < m; ++k) {
            const float x2 = vertex_coordinate(poly_x[k]);
            const float y2 = vertex_coordinate(poly_y[k]);
            if (edge_crosses(px, py, x1, y1, x2, y2)) inside ^= 1;
            x1 = x2;
            y1 = y2;
        }
        mask[i] = inside;
    }
}

}  // namespace vartelon
