// Argument conversions of the call wrapper: interpreter objects to the
// 32-bit counts and the NumPy arrays that the kernel reads and writes.
#ifndef VARTELON_MODULE_CONVERSIONS_H
#define VARTELON_MODULE_CONVERSIONS_H

// Sources other than the module's main file define NO_IMPORT_ARRAY before
// including this header, so that NumPy's interface table is defined once.
#include "fortranobject.h"

// The module's error class `vartelon.error`, raised when a conversion fails
// without raising anything itself.  Set once by module initialisation.
extern "C" PyObject *vartelon_error;

namespace capi {

// Converts obj to a 32-bit signed integer in *v.  Returns 1 on success; on
// failure returns 0 with an exception whose message is errmess and whose
// type is that of the last exception raised on the way (`vartelon.error`
// when there was none).
int int_from_pyobj(int *v, PyObject *obj, const char *errmess);

// Converts obj to an array of NumPy type type_num, column-major, matching
// the required extents dims[0 .. rank-1] (>= 0 fixed, < 0 free and filled in).
// With F2PY_INTENT_OUT in intent the result is always a new reference;
// otherwise it is obj itself (borrowed) or a new array.  Returns null with
// an exception set on failure.
PyArrayObject *array_from_pyobj(int type_num, npy_intp *dims, int rank,
                                int intent, PyObject *obj);

}  // namespace capi

#endif
