// The kernel entry the module calls: arguments by address, as its routine
// table stores them, passed on to the choice of path.
#include "path_choice.h"
#include "vartelon.h"

extern "C" void vartelon_(const std::int32_t *n, const float *x,
                          const float *y, const std::int32_t *m,
                          const double *poly, std::int8_t *mask) {
    vartelon::classify_fast(*n, x, y, *m, poly, mask, vartelon::FastOptions{});
}
