// The counts n and m: any object with an integer meaning, down to 32 bits.
#define NO_IMPORT_ARRAY
#include "conversions.h"

#include <climits>

namespace capi {

namespace {

// Re-raises the pending exception's type with errmess as its message, or
// raises `vartelon.error` when nothing is pending.  Always returns 0.
int fail_with(const char *errmess) {
    PyObject *type = PyErr_Occurred();
    if (type == nullptr) {
        PyErr_SetString(vartelon_error, errmess);
        return 0;
    }
    Py_INCREF(type);
    PyErr_Clear();
    PyErr_SetString(type, errmess);
    Py_DECREF(type);
    return 0;
}

// Stores the value of an int object in *v when it fits in 32 bits.
// Returns 0 with OverflowError (or the int's own error) pending otherwise.
int store_int(int *v, PyObject *value) {
    int overflow = 0;
    const long long found = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow == 0 && found == -1 && PyErr_Occurred()) return 0;
    if (overflow != 0 || found < INT_MIN || found > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError,
                        "value out of the 32-bit signed integer range");
        return 0;
    }
    *v = static_cast<int>(found);
    return 1;
}

}  // namespace

// The most items a count may be nested in: a sequence whose first item is a
// sequence, and so on, is followed this many levels down and no further, so
// that an object that contains itself ends in RecursionError with the count's
// message.  The descent is a loop, not a recursion, so this bound alone ends
// it: the interpreter's own recursion accounting for C code differs between
// Python versions (3.12 and later count C calls separately and may refuse to
// create the very exception that reports the limit).  1000 is the
// interpreter's default recursion limit.
constexpr int max_nesting = 1000;

int int_from_pyobj(int *v, PyObject *obj, const char *errmess) {
    int ok = 0;
    Py_INCREF(obj);
    PyObject *current = obj;
    for (int depth = 0;; ++depth) {
        if (PyLong_Check(current)) {
            ok = store_int(v, current);
            break;
        }
        PyObject *as_int = PyNumber_Long(current);
        if (as_int != nullptr) {
            ok = store_int(v, as_int);
            Py_DECREF(as_int);
            break;
        }
        // int(current) failed: fall back on a complex's real part or a
        // sequence's first item.  int()'s exception is set aside while the
        // candidate is looked up: the lookup runs the object's own code (a
        // NumPy scalar's `real`, an item getter), which must not start with
        // an exception pending.  It comes back when there is no candidate
        // and the lookup raised nothing new.
        PyObject *int_type = nullptr, *int_value = nullptr, *int_tb = nullptr;
        PyErr_Fetch(&int_type, &int_value, &int_tb);
        PyObject *candidate = nullptr;
        if (PyComplex_Check(current)) {
            candidate = PyObject_GetAttrString(current, "real");
        } else if (!PyBytes_Check(current) && !PyUnicode_Check(current) &&
                   PySequence_Check(current)) {
            candidate = PySequence_GetItem(current, 0);
        }
        if (candidate == nullptr && !PyErr_Occurred()) {
            PyErr_Restore(int_type, int_value, int_tb);
        } else {
            Py_XDECREF(int_type);
            Py_XDECREF(int_value);
            Py_XDECREF(int_tb);
        }
        if (candidate == nullptr) break;
        Py_DECREF(current);
        current = candidate;
        if (depth == max_nesting) {
            PyErr_SetNone(PyExc_RecursionError);
            break;
        }
    }
    Py_DECREF(current);
    return ok ? 1 : fail_with(errmess);
}

}  // namespace capi
